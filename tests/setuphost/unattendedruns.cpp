/*
 * Helpers for a suite that runs a demo installer unattended under a control script and checks how
 * each run ends. startServer and stopServer bracket a local HTTP server that serves the
 * repository, and renew gives each row a fresh folder and a server with no recorded answers or
 * requests. addRunEndRows lays out data rows whose failure names runEndsAndChecks turns into a
 * damaged kit, a server answer, a replaced script callback or an odd target path; it then runs the
 * installer and compares exit code, standard error and target folder. The interrupt helpers start
 * a run, wait for a chosen moment (a held step, a line on standard output, a FIFO the run opens, a
 * held server answer) and signal it there.
 */
#include "setuphost/unattendedruns.h"

#include "common/archivefaults.h"
#include "common/demokit.h"
#include "common/smalldisk.h"
#include "common/testutils.h"
#include "setuphost/setuphostrun.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace KwTest {

// Passed as Select= by runScript, so each scripted run selects both components; the archive-fault
// rows break an archive of the second one.
const QString scUnattendedSelection = QStringLiteral("demokit.base,demokit.extra.p0");

namespace {

// A run started as a shell starts a job: in a process group of its own, which a signal to the
// group (as a terminal sends it) reaches whole, and this test not.
class RunInItsOwnGroup : public QProcess
{
protected:
    // Runs in the child between fork and exec; setpgid(0, 0) makes the child the leader of a new
    // group whose id is its own pid, which is what lets interruptRun address the group as -pid.
    void setupChildProcess() override { ::setpgid(0, 0); }
};

// The archive the download rows break.
const QString scArchive = QStringLiteral("demokit.extra.p0/1.0.0data0.7z");
// Every component of the repository states an uncompressed size of 1 PiB, more than any volume
// the test may run on has free: too little room where no small file system can be mounted.
bool stateEndlessSizes(const QString &repository)
{
    const QString path = repository + QStringLiteral("/Updates.xml");
    QString updates = QString::fromUtf8(KwTest::readFile(path));
    // Counted before replacing, so an Updates.xml with no such attribute yields false and the row
    // fails instead of running with real sizes.
    const int replaced = updates.count(QStringLiteral("UncompressedSize=\""));
    // Each decimal value is swapped in place; the rest of the file is left as it was.
    updates.replace(QRegularExpression(QStringLiteral("UncompressedSize=\"\\d+\"")),
                    QStringLiteral("UncompressedSize=\"1125899906842624\""));
    return replaced > 0 && KwTest::writeFile(path, updates.toUtf8());
}
} // namespace

void UnattendedRuns::startServer()
{
    // A suite started as a script's background job, or under nohup, inherits SIGINT or SIGHUP
    // ignored, and so would every run started here: the interrupt rows need the signals to
    // reach the program as they do from a terminal.
    for (int signalNumber : { SIGINT, SIGTERM, SIGHUP })
        QVERIFY(::signal(signalNumber, SIG_DFL) != SIG_ERR);
    // m_server points into the thread object and is valid only while m_serverThread lives, which
    // is why stopServer clears both.
    m_serverThread = std::make_unique<KwTest::ServerThread>();
    m_server = m_serverThread->server();
    QVERIFY(m_serverThread->start());
}

void UnattendedRuns::stopServer()
{
    m_serverThread.reset();
    m_server = nullptr;
}

void UnattendedRuns::renew()
{
    // Clearing responses keeps a fault one row set (a 500 on Updates.xml, say) from reaching the
    // next row, and clearing requests keeps its request log apart.
    QVERIFY(m_folder.renew());
    m_server->clearResponses();
    m_server->clearRequests();
}

// runEnvironment reads these on every run and addRunEndRows builds its expected messages from
// them, so set them before the rows are added.
void UnattendedRuns::setLimits(int idleSeconds, int stallSeconds)
{
    m_idleSeconds = idleSeconds;
    m_stallSeconds = stallSeconds;
}

QString UnattendedRuns::controlScript(const QByteArray &replaced, const QString &demoScript) const
{
    const QString demo = QStringLiteral(KW_SOURCE_DIR "/demo/") + demoScript;
    // With no replacement the demo script is used as it stands.
    if (replaced.isEmpty())
        return demo;
    const QString path = m_folder.filePath(QStringLiteral("control.qs"));
    // The replacement is appended after the demo script, so its later assignment of the same
    // callback replaces the demo's; an empty path tells the caller the copy could not be written.
    return KwTest::writeFile(path, KwTest::readFile(demo) + '\n' + replaced) ? path : QString();
}

KwTest::InstallerRun UnattendedRuns::runScript(const QString &program, const QString &script,
                                               const QString &target) const
{
    // Overwrite=true lets the run install into a target folder that already exists, as the rows
    // with the user's own files need.
    return KwTest::runInstaller(
        program,
        { QStringLiteral("--script"), script, QStringLiteral("TargetDir=") + target,
          QStringLiteral("Select=") + scUnattendedSelection, QStringLiteral("Overwrite=true") },
        m_folder.path(), runEnvironment());
}

QProcessEnvironment UnattendedRuns::runEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the wizard come up with no display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Both limits go to the run as whole seconds; interruptEnvironment later raises the stall
    // limit again.
    environment.insert(QStringLiteral("KITWARDEN_UNATTENDED_IDLE_TIMEOUT"),
                       QString::number(m_idleSeconds));
    environment.insert(QStringLiteral("KITWARDEN_DOWNLOAD_STALL_TIMEOUT"),
                       QString::number(m_stallSeconds));
    return environment;
}

void UnattendedRuns::addRunEndRows(bool stalls) const
{
    // Column order must match the order runEndsAndChecks takes its arguments in.
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("targetExists"); // with the user's own files in it
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("reasons"); // each on standard error

    // The run ended because of what the page refused: at once where the page refused the
    // script's Next, at the idle limit where nobody can tell (not while it was fetching).
    const auto idle = [this](const QString &page) {
        // The idle message carries the limit in force when the row is added, since the lambda
        // reads m_idleSeconds each time it is called.
        return QStringLiteral("The wizard stayed on the page %1 for %2 seconds with nothing under "
                              "way, and nobody can see it: the run ends. The page did not go on: ")
            .arg(page)
            .arg(m_idleSeconds);
    };
    const QString refused = QStringLiteral("The wizard cannot go on from the page %1, and nobody "
                                           "can answer it: the run ends. The page did not go "
                                           "on: ");
    // Appended to the reasons of every archive-fault row below.
    const QString failed = QStringLiteral("FinishedPage: The Demo Kit Wizard failed.");

    // stalls splits the rows into two tables: with it, only the fetch stall row and the stall
    // faults; without it, everything else.
    if (stalls) {
        QTest::newRow("fetch stalls")
            << "fetch stall" << false << 1
            << QStringList { QStringLiteral("IntroductionPage: "),
                             QStringLiteral("No data received for %1 seconds").arg(m_stallSeconds),
                             refused.arg(QStringLiteral("IntroductionPage")) };
    }
    if (!stalls) {
        // One letter of installer.dat damaged (a bad copy of the installer): the run ends before
        // the first page.
        QTest::newRow("damaged config.xml")
            << "config" << true << 1
            << QStringList { QStringLiteral("Could not parse Config: Xml parse error") };
        // Exit code 1 for each failure, 3 only for the script's own cancel.
        QTest::newRow("too little space")
            << "space" << false << 1
            << QStringList { QStringLiteral(
                                 "ReadyForInstallationPage: Not enough disk space to store"),
                             refused.arg(QStringLiteral("ReadyForInstallationPage")) };
        QTest::newRow("blank in the path")
            << "blank" << false << 1
            << QStringList { QStringLiteral("TargetDirectoryPage: The installation path must not "
                                            "contain a space, please specify a valid folder."),
                             refused.arg(QStringLiteral("TargetDirectoryPage")) };
        QTest::newRow("callback throws")
            << "throws" << false << 1
            << QStringList { QStringLiteral("IntroductionPage: The control script's "
                                            "IntroductionPageCallback failed: Error: boom"),
                             idle(QStringLiteral("IntroductionPage")) };
        QTest::newRow("fetch fails")
            << "fetch 500" << false << 1
            << QStringList { QStringLiteral("IntroductionPage: "),
                             QStringLiteral("Internal Server Error"),
                             refused.arg(QStringLiteral("IntroductionPage")) };
        // No dialog waits for credentials nobody can give.
        QTest::newRow("fetch asks for credentials")
            << "fetch credentials" << false << 1
            << QStringList { QStringLiteral("IntroductionPage: "),
                             QStringLiteral("Host requires authentication"),
                             refused.arg(QStringLiteral("IntroductionPage")) };
        // A cancel the script asks for is a cancel.
        QTest::newRow("script cancels") << "cancel" << false << 3 << QStringList();
    }
    // A failed download, and a step that fails, are answered Cancel without a user.
    const QVector<KwTest::ArchiveFault> faults
        = KwTest::archiveFaults(QStringLiteral("demokit.extra.p0"), m_stallSeconds,
                                QStringLiteral("Cancel"), QStringLiteral("Cancel"));
    for (const KwTest::ArchiveFault &fault : faults) {
        // A fault is kept when its being a stall agrees with stalls: a "stall" fault is skipped
        // when stalls is false, and every other fault when it is true.
        if ((fault.failure == QLatin1String("stall")) != stalls)
            continue;
        // The fault decides whether a target with user files exists beforehand; the reasons are
        // copied before failed is appended, so faults is left unchanged.
        QTest::newRow(fault.row) << fault.failure << fault.targetExists << 1
                                 << (QStringList(fault.reasons) << failed);
    }
}

void UnattendedRuns::runEndsAndChecks(const QString &failure, bool targetExists, int exitCode,
                                      const QStringList &reasons)
{
    // The same small kit as writeDemoKit, unless the space row enlarges it.
    KwTest::DemoKitOptions options;
    options.packages = 2;
    options.filesPerArchive = 2;
    QString targetVolume = m_folder.path();
    KwTest::SmallDisk disk;
    bool smallDisk = false;
    if (failure == QLatin1String("space")) {
        // 384 KiB of incompressible files for demokit.extra.p0, stated as such, on a volume of
        // 256 KiB; where none can be mounted, the repository states sizes no volume has.
        options.filesPerArchive = 3;
        options.fileSize = 128 * 1024;
        targetVolume = m_folder.filePath(QStringLiteral("disk"));
        // mount reports whether a volume of that size could be mounted; without one, the target
        // stays on the test folder's volume.
        smallDisk = disk.mount(targetVolume, 256 * 1024);
    }
    // The damaged-config row needs the configuration stored plainly so that one byte of it can be
    // changed.
    options.plainConfig = failure == QLatin1String("config");
    const QString installer = KwTest::writeDemoKitInstaller(m_folder.path(), options, m_server);
    QVERIFY(!installer.isEmpty());
    if (options.plainConfig) {
        const QString payloadPath
            = m_folder.filePath(QStringLiteral("DemoKit.app/Contents/Resources/installer.dat"));
        QByteArray payload = KwTest::readFile(payloadPath);
        // The byte after '<' of the root tag is replaced by its bitwise complement: the file keeps
        // its length, but the root element can no longer be parsed.
        const int root = payload.indexOf("<Installer>");
        QVERIFY(root >= 0);
        payload[root + 1] = char(~payload.at(root + 1));
        QVERIFY(KwTest::writeFile(payloadPath, payload));
    }
    const QString repository = m_folder.filePath(QStringLiteral("repository"));
    // Only where no small volume was mounted are the sizes in the repository made larger than any
    // volume.
    if (failure == QLatin1String("space") && !smallDisk)
        QVERIFY(stateEndlessSizes(repository));

    const QString archive = repository + QLatin1Char('/') + scArchive;
    const QString archiveUrl = QStringLiteral("/repository/") + scArchive;
    const QString updatesUrl = QStringLiteral("/repository/Updates.xml");
    // Archive faults act on the archive file and its URL; the fetch rows instead change the answer
    // for Updates.xml.
    if (KwTest::isArchiveFault(failure)) {
        QVERIFY(KwTest::applyArchiveFault(failure, archive, m_server, archiveUrl));
    } else if (failure == QLatin1String("fetch 500")) {
        m_server->setResponse(updatesUrl, KwTest::HttpTestServer::failing(500));
    } else if (failure == QLatin1String("fetch credentials")) {
        // The real Updates.xml, but only behind credentials the run is never given.
        m_server->setResponse(
            updatesUrl,
            KwTest::HttpTestServer::secured(
                KwTest::readFile(repository + QStringLiteral("/Updates.xml")), "kim", "pw"));
    } else if (failure == QLatin1String("fetch stall")) {
        // The expected reason for this row is the no-data message after m_stallSeconds.
        m_server->setResponse(
            updatesUrl,
            KwTest::HttpTestServer::stallHalfway(repository + QStringLiteral("/Updates.xml")));
    }

    // Empty unless a row replaces the introduction callback, in which case controlScript writes a
    // combined script.
    QByteArray replaced;
    if (failure == QLatin1String("throws")) {
        replaced = "Controller.prototype.IntroductionPageCallback = function()\n"
                   "{\n    throw new Error(\"boom\");\n}\n";
    } else if (failure == QLatin1String("cancel")) {
        // The cancel row expects exit code 3 and no reasons on standard error.
        replaced = "Controller.prototype.IntroductionPageCallback = function()\n"
                   "{\n    gui.rejectWithoutPrompt();\n}\n";
    }
    const QString script = controlScript(replaced);
    QVERIFY(!script.isEmpty());

    // Only the blank row uses a parent with spaces in its name, which the target directory page
    // refuses.
    const QString parent = failure == QLatin1String("blank")
        ? m_folder.filePath(QStringLiteral("Ziel mit Leerzeichen"))
        : targetVolume;
    const QString target = parent + QStringLiteral("/Kit");
    // A nested file and a hidden file as well, so that the comparison after the run also covers
    // subfolders and dot files.
    if (targetExists) {
        QVERIFY(KwTest::writeFile(target + QLatin1String("/mine.txt"), "mine"));
        QVERIFY(KwTest::writeFile(target + QLatin1String("/p0/notes.txt"), "notes"));
        QVERIFY(KwTest::writeFile(target + QLatin1String("/.hidden"), "hidden"));
    }
    // Taken before the run so that afterwards the user's files can be compared byte for byte.
    const QMap<QString, QByteArray> before = KwTest::folderSnapshot(target);

    const KwTest::InstallerRun run = runScript(installer, script, target);
    // describeRun is shown on failure so the run's output explains a wrong exit or a timeout.
    QVERIFY2(run.finished, qPrintable(KwTest::describeRun(run)));
    QVERIFY2(run.exitCode == exitCode, qPrintable(KwTest::describeRun(run)));
    // Each expected reason is searched for in the whole standard error.
    const QString err = QString::fromLocal8Bit(run.err);
    // What a page shows is written once, however often the page looks at it again.
    static const QRegularExpression pageLine(QStringLiteral("^\\w+Page: "));
    // Reasons that begin with a page name must appear exactly once; for the fetch rows even the
    // bare "IntroductionPage: " prefix may occur only once in all of standard error.
    for (const QString &reason : qAsConst(reasons)) {
        QVERIFY2(err.contains(reason), qPrintable(reason + QLatin1String(" not in:\n") + err));
        if (reason.contains(pageLine))
            QVERIFY2(err.count(reason) == 1,
                     qPrintable(reason + QLatin1String(" repeated:\n") + err));
    }
    // Nothing to wait for: no page was shown.
    if (failure == QLatin1String("config"))
        QVERIFY2(!err.contains(QLatin1String("IntroductionPage")), qPrintable(err));
    // A failed run must leave an existing target exactly as it was, and must not create one that
    // did not exist.
    if (targetExists) {
        const QMap<QString, QByteArray> after = KwTest::folderSnapshot(target);
        QCOMPARE(after.keys(), before.keys());
        QCOMPARE(after, before);
    } else {
        QVERIFY2(!QFileInfo::exists(target), qPrintable(KwTest::describeRun(run)));
    }
}

// TMPDIR points at a folder of the test's own, created first, so that leftInTmp can list what a
// run left there; the XDG folders are moved into the test folder as well.
QProcessEnvironment UnattendedRuns::ownTmpEnvironment() const
{
    QDir().mkpath(tmpFolder());
    QProcessEnvironment environment = runEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), tmpFolder());
    KwTest::setOwnXdgFolders(&environment, m_folder.path());
    return environment;
}

QStringList UnattendedRuns::leftInTmp() const
{
    // Entries named runtime-<name> are allowed to remain and are not reported.
    static const QRegularExpression kept(QStringLiteral("^runtime-[^/]+$"));
    QStringList left;
    const QStringList entries
        = QDir(tmpFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        if (!kept.match(entry).hasMatch())
            left << entry;
    }
    return left;
}

// Writes the kit with two packages of two files each into the test folder and returns the
// installer path, or an empty string.
QString UnattendedRuns::writeDemoKit() const
{
    KwTest::DemoKitOptions options;
    options.packages = 2;
    options.filesPerArchive = 2;
    return KwTest::writeDemoKitInstaller(m_folder.path(), options, m_server);
}

// Installs the kit with the plain demo script and returns the path of the maintenance tool in the
// target; on any failure it returns an empty string and logs the run.
QString UnattendedRuns::installDemoKit(const QString &target)
{
    const QString installer = writeDemoKit();
    if (installer.isEmpty())
        return QString();
    const KwTest::InstallerRun run = runScript(installer, controlScript(QByteArray()), target);
    if (!run.finished || run.exitCode != 0) {
        qWarning().noquote() << KwTest::describeRun(run);
        return QString();
    }
    return target
        + QStringLiteral("/DemoKitMaintenanceTool.app/Contents/MacOS/DemoKitMaintenanceTool");
}

QString UnattendedRuns::writeUserDatabase(const QString &rootHome, const QString &callerHome) const
{
    QByteArray database;
    // Builds a copy of /etc/passwd whose entry for the effective user has rootHome as its home,
    // plus an extra user with callerHome.
    const QList<QByteArray> lines = KwTest::readFile(QStringLiteral("/etc/passwd")).split('\n');
    const QByteArray self = QByteArray::number(uint(::geteuid()));
    bool found = false;
    for (const QByteArray &line : lines) {
        // Skipping empty lines keeps the file's trailing newline from becoming a blank entry.
        if (line.isEmpty())
            continue;
        QList<QByteArray> fields = line.split(':');
        // The uid is the third of seven fields and the home the sixth; for example with euid 0,
        // "root:x:0:0:root:/root:/bin/sh" gets rootHome in place of /root.
        if (fields.size() == 7 && fields.at(2) == self) {
            fields[5] = QFile::encodeName(rootHome);
            found = true;
        }
        database += fields.join(':') + '\n';
    }
    // The extra user kwcaller has uid and gid 4242 and /bin/false as its shell.
    database += "kwcaller:x:4242:4242::" + QFile::encodeName(callerHome) + ":/bin/false\n";
    const QString path = m_folder.filePath(QStringLiteral("passwd"));
    // Without an entry for the effective user nothing is written and an empty path is returned.
    return found && KwTest::writeFile(path, database) ? path : QString();
}

KwTest::InstallerRun UnattendedRuns::runWithUserDatabase(const QString &database,
                                                         const QString &program,
                                                         const QStringList &arguments,
                                                         const QProcessEnvironment &environment)
{
    // unshare gives the run its own mount namespace with private propagation, so bind-mounting the
    // database over /etc/passwd changes it only for this run; in the sh -c script, $0 is the
    // database, "$@" is the program with its arguments, and exec replaces the shell with it.
    return KwTest::runInstaller(
        QStringLiteral("unshare"),
        QStringList { QStringLiteral("--mount"), QStringLiteral("--propagation"),
                      QStringLiteral("private"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                      QStringLiteral("mount --bind \"$0\" /etc/passwd && exec \"$@\""), database,
                      program }
            + arguments,
        QString(), environment);
}

QProcessEnvironment UnattendedRuns::interruptEnvironment(const QString &hold) const
{
    // Adds the hold folder to the private-temp environment that is used for runs interrupted by a
    // signal.
    QProcessEnvironment environment = ownTmpEnvironment();
    // A repository that does not answer is waited for until the signal comes, however late.
    environment.insert(QStringLiteral("KITWARDEN_DOWNLOAD_STALL_TIMEOUT"),
                       QString::number(KwTest::scInstallerRunTimeout / 1000));
    // An inherited KW_DEMO_HOLD is removed so that only the hold given here applies; an empty hold
    // sets none.
    environment.remove(QStringLiteral("KW_DEMO_HOLD"));
    if (!hold.isEmpty())
        environment.insert(QStringLiteral("KW_DEMO_HOLD"), hold);
    return environment;
}

// Order of events: start in a group of its own, wait for reached, remove held, send the signal,
// call release, then with a hold wait for held to appear again (the rollback holding), send the
// optional second signal to the group and write go so the rollback can continue.
KwTest::InstallerRun UnattendedRuns::interruptRun(
    const QString &program, const QStringList &arguments, const QString &hold,
    const std::function<bool(const QByteArray &)> &reached, int signalNumber, int secondSignal,
    const std::function<void()> &release) const
{
    // The hold folder is made only when one is given; failing to make it returns an empty run.
    if (!hold.isEmpty() && !QDir().mkpath(hold))
        return KwTest::InstallerRun();
    const QString held = hold + QStringLiteral("/held");
    RunInItsOwnGroup process;
    if (!KwTest::startInstaller(&process, program, arguments, m_folder.path(),
                                interruptEnvironment(hold))) {
        return KwTest::InstallerRun();
    }
    const auto running = [&process]() {
        return process.state() != QProcess::NotRunning;
    };

    QByteArray out;
    // The wait ends on reached or on the run's exit; the signal is only sent if the run is still
    // going.
    if (QTest::qWaitFor(
            [&]() {
                out += process.readAllStandardOutput();
                return reached(out) || !running();
            },
            KwTest::scInstallerRunTimeout)
        && running()) {
        // held is removed before the signal, so a held file seen afterwards can only come from the
        // rollback's hold.
        QFile::remove(held);
        ::kill(pid_t(process.processId()), signalNumber);
        // release lets the run go on after the signal, for example by writing go or by sending a
        // server answer that was held back.
        if (release)
            release();
        // The undo of the step that was held holds the rollback in turn.
        if (!hold.isEmpty()
            && QTest::qWaitFor([&]() { return QFileInfo::exists(held) || !running(); },
                               KwTest::scInstallerRunTimeout)
            && running()) {
            if (secondSignal != 0) {
                // As a terminal sends a second Ctrl-C: to the run's whole process group.
                ::kill(-pid_t(process.processId()), secondSignal);
                // The rollback goes on either way; the caller's checks say what the run made
                // of the second signal.
                if (!QTest::qWaitFor(
                        [&]() {
                            out += process.readAllStandardOutput();
                            return out.contains("Interrupted again by") || !running();
                        },
                        KwTest::scInstallerRunTimeout)) {
                    qWarning("The run did not take in the second signal within the limit.");
                }
            }
            // go is written only once the rollback is held, and also when no second signal was
            // sent.
            KwTest::writeFile(hold + QStringLiteral("/go"), QByteArray());
        }
    }
    // Standard output read during the waits is put back in front, so the result holds all of it in
    // order.
    KwTest::InstallerRun run = KwTest::finishInstallerRun(&process);
    run.out.prepend(out);
    return run;
}

KwTest::InstallerRun UnattendedRuns::interruptRunAt(InterruptPoint at, const QString &program,
                                                    const QStringList &arguments, int signalNumber,
                                                    int secondSignal)
{
    const QString hold = m_folder.filePath(QStringLiteral("hold"));
    const QString held = hold + QStringLiteral("/held");
    // For a step, the run itself holds in the hold folder and the moment is reached when held
    // appears.
    if (at == InAStep) {
        return interruptRun(
            program, arguments, hold,
            [&held](const QByteArray &) { return QFileInfo::exists(held); }, signalNumber,
            secondSignal);
    }
    // These points get no rollback hold from interruptRun; the hold folder is still made here,
    // because release writes go into it after the signal.
    if (at == AtTheRunStart || at == AtTheToolWrite || at == AsTheScriptLoads
        || at == AsTheFirstPageShows) {
        if (!QDir().mkpath(hold))
            return KwTest::InstallerRun();
        // At the run start and the first page the moment is a line on standard output; at the tool
        // write and the script load it is the held file.
        const auto reached = [at, &held](const QByteArray &out) {
            if (at == AtTheRunStart)
                return out.contains("\"PerformInstallationPageCallback\"");
            if (at == AsTheFirstPageShows)
                return out.contains("Holding as the first page shows");
            return QFileInfo::exists(held);
        };
        const QString go = hold + QStringLiteral("/go");
        return interruptRun(program, arguments, QString(), reached, signalNumber, secondSignal,
                            [go]() { KwTest::writeFile(go, QByteArray()); });
    }
    // The fontconfig file is read through a FIFO; its content, which only includes the system
    // configuration, is written after the signal is no longer pending.
    if (at == AsTheWizardIsMade) {
        // The system's own configuration, once the run has the signal.
        return interruptRunReadingFifo(
            program, arguments, QStringLiteral("FONTCONFIG_FILE"),
            "<?xml version=\"1.0\"?>\n<fontconfig><include ignore_missing=\"yes\">"
            "/etc/fonts/fonts.conf</include></fontconfig>\n",
            signalNumber, false);
    }
    // The OpenSSL configuration is read through a FIFO; it is answered empty once the run has
    // printed that it was interrupted.
    if (at == AsTheFetchBegins) {
        return interruptRunReadingFifo(program, arguments, QStringLiteral("OPENSSL_CONF"),
                                       QByteArray(), signalNumber, true);
    }
    if (at == AfterTheEnd)
        return interruptRunAfterTheEnd(program, arguments, signalNumber);

    // Every other point: the answer for Updates.xml is held back, and the moment is the run's
    // request for it.
    const QByteArray updates = "/repository/Updates.xml";
    KwTest::HttpTestServer::Response slow;
    slow.bodyFile = m_folder.filePath(QStringLiteral("repository/Updates.xml"));
    slow.held = true;
    m_server->setResponse(QString::fromLatin1(updates), slow);
    // Clearing the requests makes asked see only this run's requests.
    m_server->clearRequests();
    // The lambdas capture the server pointer by value.
    KwTest::HttpTestServer *const server = m_server;
    const auto asked = [server, &updates]() {
        const QList<KwTest::HttpTestServer::Request> requests = server->requests();
        return std::any_of(requests.cbegin(), requests.cend(),
                           [&updates](const KwTest::HttpTestServer::Request &request) {
                               // startsWith also matches a request that has a query string after
                               // the path.
                               return request.path.startsWith(updates);
                           });
    };
    // The answer comes once the signal was sent: the cancel must stand all the same.
    const KwTest::InstallerRun run = interruptRun(
        program, arguments, QString(), [&asked](const QByteArray &) { return asked(); },
        signalNumber, secondSignal, [server]() { server->releaseHeld(); });
    // After the run the held answer is dropped and the repository is served normally again for
    // later rows.
    m_server->clearResponses();
    m_server->serveFolder(QStringLiteral("/repository"),
                          m_folder.filePath(QStringLiteral("repository")));
    return run;
}

namespace {

// Whether the signal is still pending for the whole process: sent, and not yet handled by any
// of its threads.
bool signalPending(qint64 pid, int signalNumber)
{
    // ShdPnd in /proc/<pid>/status is a hex mask of signals pending for the whole process; signal
    // n is bit n - 1, so SIGINT (2) is mask 0x2.
    const QList<QByteArray> lines
        = KwTest::readFile(QStringLiteral("/proc/%1/status").arg(pid)).split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("ShdPnd:"))
            return line.mid(7).trimmed().toULongLong(nullptr, 16) & (1ULL << (signalNumber - 1));
    }
    // No such line, or no status file for a process that has gone, counts as not pending.
    return false;
}

} // namespace

KwTest::InstallerRun UnattendedRuns::interruptRunReadingFifo(const QString &program,
                                                             const QStringList &arguments,
                                                             const QString &variable,
                                                             const QByteArray &content,
                                                             int signalNumber, bool taken) const
{
    // The FIFO is named after the variable and lives in the test folder; the variable is pointed
    // at it.
    const QString fifo = m_folder.filePath(variable);
    // A failing mkfifo returns an empty run.
    if (::mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0)
        return KwTest::InstallerRun();
    QProcessEnvironment environment = interruptEnvironment(QString());
    environment.insert(variable, fifo);
    QProcess process;
    if (!KwTest::startInstaller(&process, program, arguments, m_folder.path(), environment))
        return KwTest::InstallerRun();
    const auto running = [&process]() {
        return process.state() != QProcess::NotRunning;
    };

    // A writer's open succeeds once the run opens the FIFO to read it; held open, it leaves the
    // run waiting for the content.
    int writer = -1;
    QByteArray out;
    if (QTest::qWaitFor(
            [&]() {
                // A non-blocking open for writing fails while no reader has the FIFO open, so each
                // poll retries until the run opens it to read.
                writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
                return writer >= 0 || !running();
            },
            KwTest::scInstallerRunTimeout)
        && writer >= 0) {
        ::kill(pid_t(process.processId()), signalNumber);
        // Kept before the wait: signalPending reads the status file by this pid.
        const qint64 pid = process.processId();
        // taken selects the evidence: a line from the run's own handler, or the signal leaving the
        // pending mask.
        const bool arrived = QTest::qWaitFor(
            [&]() {
                out += process.readAllStandardOutput();
                if (taken)
                    return out.contains("Interrupted by ") || !running();
                return !signalPending(pid, signalNumber) || !running();
            },
            KwTest::scInstallerRunTimeout);
        if (!arrived)
            qWarning("The run did not take in the signal within the limit.");
        // Closing after the write gives the reader end of file; empty content is seen at once as
        // an empty file.
        const ssize_t written = ::write(writer, content.constData(), size_t(content.size()));
        if (written != content.size())
            qWarning("The FIFO took %zd of %d bytes.", written, int(content.size()));
        ::close(writer);
    } else {
        // The run ended, or the limit passed, before it opened the FIFO; no signal was sent.
        qWarning("The run never read %s.", qPrintable(variable));
    }
    KwTest::InstallerRun run = KwTest::finishInstallerRun(&process);
    run.out.prepend(out);
    return run;
}

// Waits for the finished-page callback to show on standard output, then signals the run over and
// over until it exits or the limit passes.
KwTest::InstallerRun UnattendedRuns::interruptRunAfterTheEnd(const QString &program,
                                                             const QStringList &arguments,
                                                             int signalNumber) const
{
    QProcess process;
    if (!KwTest::startInstaller(&process, program, arguments, m_folder.path(),
                                interruptEnvironment(QString()))) {
        return KwTest::InstallerRun();
    }
    QByteArray out;
    if (QTest::qWaitFor(
            [&]() {
                out += process.readAllStandardOutput();
                return out.contains("\"FinishedPageCallback\"")
                    || process.state() == QProcess::NotRunning;
            },
            KwTest::scInstallerRunTimeout)) {
        // Every moment to the last: the one after the window has gone, too.
        QElapsedTimer limit;
        limit.start();
        while (process.state() != QProcess::NotRunning
               && !limit.hasExpired(KwTest::scInstallerRunTimeout)) {
            ::kill(pid_t(process.processId()), signalNumber);
            out += process.readAllStandardOutput();
            // Waiting at most one millisecond between signals spreads them over the shutdown, so
            // some arrive even after the window has gone.
            process.waitForFinished(1);
        }
    }
    // As in interruptRun, the output read in the loop is put in front of the rest.
    KwTest::InstallerRun run = KwTest::finishInstallerRun(&process);
    run.out.prepend(out);
    return run;
}

} // namespace KwTest
