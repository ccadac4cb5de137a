// Unattended runs as a build machine makes them: the built setuphost in the demo kit's bundle,
// driven by demo/install.qs on the offscreen platform, against a repository this test serves
// over HTTP. Each row breaks one thing: a damaged configuration in installer.dat, too little
// room on the target's volume, a folder the installation cannot use, a callback that throws, a
// fetch or a download that fails (a repository that asks for credentials nobody can give among
// them), an archive that is damaged or altered. Every run must end by
// itself, long before the kill limit, with its exit code and the reason on standard error, and
// leave the target as it was. The wizard's idle limit is shortened to a few seconds; downloads that
// stall wait longer than that, so a run in progress is seen not to count as standing still. A
// script that cancels gets exit code 3, and one that leaves the finished page open keeps its
// installation and success. A repository whose HTTPS certificate is not trusted ends the run
// with the certificate's errors, asked for once.
//
// The command line, the updater and the home folders: a value that holds "=" is the whole
// value, a control script that cannot be used is named with the reason, the maintenance tool
// refuses a TargetDir that is not its installation's folder, a start that nobody can answer (no
// window, no control script) says so and ends at the idle limit, a maintenance tool given an
// option it does not know ends without touching the installation, an updater with nothing to
// update ends at once as a success, an updater whose repository asks for credentials it does not
// have ends at once as a failure, and the home folders the user database gives are refused and
// kept whatever HOME says (a copy of the database that only the run sees stands for it).
//
// Interrupts: SIGTERM, SIGINT or SIGHUP while a step of the demo kit's packages holds the run
// (KW_DEMO_HOLD), or while the repository is read, is the user's cancel. The run rolls back, also
// through a second signal, and ends with exit code 3 and one line naming the signal; the target
// and TMPDIR are as they were, and the same command then does its work. A signal that comes as
// the perform page is about to start the run (its callback holds the event loop until the signal
// is in) cancels it before it starts, a removal too; one that comes as the maintenance tool is
// being written (the title that announces it holds the run) is too late to cancel, and its
// line says that the outcome stands.
#include "common/archivefaults.h"
#include "common/demokit.h"
#include "common/httptestserver.h"
#include "common/repobuilder.h"
#include "common/serverthread.h"
#include "common/smalldisk.h"
#include "common/testfolder.h"
#include "common/testutils.h"
#include "installer/config/repository.h"
#include "setuphost/setuphostrun.h"

#include <QRegularExpression>
#include <QSettings>
#include <QSslCertificate>
#include <QSslKey>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

const QString scSelection = QStringLiteral("demokit.base,demokit.extra.p0");

// Where the signal meets the run.
enum InterruptPoint {
    InAStep, // a step of the demo kit's packages holds the run (KW_DEMO_HOLD)
    WhileFetching, // the run waits for the repository's Updates.xml, which never comes
    AtTheRunStart, // the perform page's callback holds the event loop, and the run's start
    AtTheToolWrite, // all steps done, the run holds as it starts writing the maintenance tool
};

// Control-script callbacks that hold the run where the signal is to come, until the folder named
// by the value "Hold" has "go" in it. They wait without running events, so that nothing the
// event loop would do next (the run's delayed start, the signal's own event) runs before.
const QByteArray scHoldAtTheRunStart = R"(
Controller.prototype.PerformInstallationPageCallback = function()
{
    var end = Date.now() + 120000;
    while (!installer.fileExists(installer.value("Hold") + "/go") && Date.now() < end) {}
}
)";
const QByteArray scHoldAtTheToolWrite = R"(
var demoReady = Controller.prototype.ReadyForInstallationPageCallback;
Controller.prototype.ReadyForInstallationPageCallback = function()
{
    installer.titleMessageChanged.connect(function(title) {
        if (title != "Creating Uninstaller")
            return;
        installer.execute("/bin/touch", [installer.value("Hold") + "/held"]);
        var end = Date.now() + 120000;
        while (!installer.fileExists(installer.value("Hold") + "/go") && Date.now() < end) {}
    });
    demoReady.call(this);
}
)";
// The archive the download rows break.
const QString scArchive = QStringLiteral("demokit.extra.p0/1.0.0data0.7z");
// The stall limit of every run: longer than the idle limit.
const int scStallSeconds = 6;

// Every component of the repository states an uncompressed size of 1 PiB, more than any volume
// the test may run on has free: too little room where no small file system can be mounted.
bool stateEndlessSizes(const QString &repository)
{
    const QString path = repository + QStringLiteral("/Updates.xml");
    QString updates = QString::fromUtf8(KwTest::readFile(path));
    const int replaced = updates.count(QStringLiteral("UncompressedSize=\""));
    updates.replace(QRegularExpression(QStringLiteral("UncompressedSize=\"\\d+\"")),
                    QStringLiteral("UncompressedSize=\"1125899906842624\""));
    return replaced > 0 && KwTest::writeFile(path, updates.toUtf8());
}

} // namespace

class tst_Unattended : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void runEndsAndSaysWhy_data();
    void runEndsAndSaysWhy();
    void finishedPageLeftOpen();
    void untrustedCertificate();

    // The command line, the updater and the home folders.
    void valueHoldingEquals();
    void choicesHoldForOneRun();
    void maintenanceToolKeepsItsTarget_data();
    void maintenanceToolKeepsItsTarget();
    void controlScriptCannotBeUsed_data();
    void controlScriptCannotBeUsed();
    void nobodyCanAnswer_data();
    void nobodyCanAnswer();
    void maintenanceToolUnknownOption_data();
    void maintenanceToolUnknownOption();
    void nothingToUpdate();
    void updaterAskedForCredentials();
    void homeFoldersAreRefused_data();
    void homeFoldersAreRefused();
    void removalKeepsTheDatabaseHome();

    // SIGTERM, SIGINT and SIGHUP are the user's cancel.
    void interruptedInstallation_data();
    void interruptedInstallation();
    void interruptedMaintenance_data();
    void interruptedMaintenance();
    void interruptedAsTheToolIsWritten();

private:
    // demo/install.qs (or the demo's script of that name), with the callbacks in replaced put
    // over its own.
    QString controlScript(const QByteArray &replaced,
                          const QString &demoScript = QStringLiteral("install.qs")) const;
    KwTest::InstallerRun runScript(const QString &program, const QString &script,
                                   const QString &target) const;
    // What every run of this test gets: the offscreen platform and the short limits.
    QProcessEnvironment runEnvironment() const;
    // runEnvironment() with TMPDIR and the XDG folders in the test's folder (made here), for
    // the rows that check that a run leaves nothing in TMPDIR, and that may unset HOME.
    QProcessEnvironment ownTmpEnvironment() const;
    QString tmpFolder() const { return m_folder.filePath(QStringLiteral("tmp")); }
    // What the runs left in tmpFolder() besides what stays there by design: Qt's runtime folder
    // (where XDG_RUNTIME_DIR is unset).
    QStringList leftInTmp() const;
    // The demo kit's installer of three components, two files each; empty when it cannot be
    // written.
    QString writeDemoKit() const;
    // The demo kit with its two components installed into target; its maintenance tool.
    QString installDemoKit(const QString &target);
    // A copy of the user database in which the effective user's home is rootHome, with a user
    // "kwcaller" whose home is callerHome; empty when there is none. Runs see it through
    // runWithUserDatabase().
    QString writeUserDatabase(const QString &rootHome, const QString &callerHome) const;
    // Runs the program in a mount namespace of its own in which database stands for
    // /etc/passwd, so that the user database's home folders are the test's own and nothing
    // outside the test's folder is ever at stake.
    static KwTest::InstallerRun runWithUserDatabase(const QString &database, const QString &program,
                                                    const QStringList &arguments,
                                                    const QProcessEnvironment &environment);

    // ownTmpEnvironment(), and when hold is not empty, the run held in each step of the demo
    // kit's packages (KW_DEMO_HOLD).
    QProcessEnvironment interruptEnvironment(const QString &hold) const;
    // Runs program until reached(its standard output so far) holds, then sends signalNumber.
    // When the rollback holds in the undo of a step (hold not empty), sends secondSignal (0:
    // none) and lets the rollback go on once the run has taken it in (the run must be verbose
    // for that). A release file that is not empty is written right after the signal.
    KwTest::InstallerRun interruptRun(const QString &program, const QStringList &arguments,
                                      const QString &hold,
                                      const std::function<bool(const QByteArray &)> &reached,
                                      int signalNumber, int secondSignal,
                                      const QString &release = QString()) const;
    // The same, at the point given. AtTheRunStart and AtTheToolWrite need a control script with
    // the hold of that point, holdArgument() and, for AtTheRunStart, a verbose run.
    KwTest::InstallerRun interruptRunAt(InterruptPoint at, const QString &program,
                                        const QStringList &arguments, int signalNumber,
                                        int secondSignal);
    QString holdArgument() const
    {
        return QStringLiteral("Hold=") + m_folder.filePath(QStringLiteral("hold"));
    }

    KwTest::TestFolder m_folder;
    std::unique_ptr<KwTest::ServerThread> m_serverThread;
    KwTest::HttpTestServer *m_server = nullptr;
};

void tst_Unattended::initTestCase()
{
    // A suite started as a script's background job, or under nohup, inherits SIGINT or SIGHUP
    // ignored, and so would every run started here: the interrupt rows need the signals to
    // reach the program as they do from a terminal.
    for (int signalNumber : { SIGINT, SIGTERM, SIGHUP })
        QVERIFY(::signal(signalNumber, SIG_DFL) != SIG_ERR);
    m_serverThread = std::make_unique<KwTest::ServerThread>();
    m_server = m_serverThread->server();
    QVERIFY(m_serverThread->start());
}

void tst_Unattended::cleanupTestCase()
{
    m_serverThread.reset();
    m_server = nullptr;
}

void tst_Unattended::init()
{
    QVERIFY(m_folder.renew());
    m_server->clearResponses();
    m_server->clearRequests();
}

QString tst_Unattended::controlScript(const QByteArray &replaced, const QString &demoScript) const
{
    const QString demo = QStringLiteral(KW_SOURCE_DIR "/demo/") + demoScript;
    if (replaced.isEmpty())
        return demo;
    const QString path = m_folder.filePath(QStringLiteral("control.qs"));
    return KwTest::writeFile(path, KwTest::readFile(demo) + '\n' + replaced) ? path : QString();
}

KwTest::InstallerRun tst_Unattended::runScript(const QString &program, const QString &script,
                                               const QString &target) const
{
    return KwTest::runInstaller(
        program,
        { QStringLiteral("--script"), script, QStringLiteral("TargetDir=") + target,
          QStringLiteral("Select=") + scSelection, QStringLiteral("Overwrite=true") },
        m_folder.path(), runEnvironment());
}

QProcessEnvironment tst_Unattended::runEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("KITWARDEN_UNATTENDED_IDLE_TIMEOUT"), QStringLiteral("3"));
    environment.insert(QStringLiteral("KITWARDEN_DOWNLOAD_STALL_TIMEOUT"),
                       QString::number(scStallSeconds));
    return environment;
}

void tst_Unattended::runEndsAndSaysWhy_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("targetExists"); // with the user's own files in it
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("reasons"); // each on standard error

    // The run ended because of what the page refused: at once where the page refused the
    // script's Next, at the idle limit where nobody can tell (not while it was fetching).
    const QString idle = QStringLiteral("The wizard stayed on the page %1 for 3 seconds with "
                                        "nothing under way, and nobody can see it: the run "
                                        "ends. The page did not go on: ");
    const QString refused = QStringLiteral("The wizard cannot go on from the page %1, and nobody "
                                           "can answer it: the run ends. The page did not go "
                                           "on: ");
    const QString failed = QStringLiteral("FinishedPage: The Demo Kit Wizard failed.");

    // One letter of installer.dat damaged (a bad copy of the installer): the run ends before
    // the first page.
    QTest::newRow("damaged config.xml")
        << "config" << true << 1
        << QStringList { QStringLiteral("Could not parse Config: Xml parse error") };
    QTest::newRow("too little space")
        << "space" << false << 1
        << QStringList { QStringLiteral("ReadyForInstallationPage: Not enough disk space to store"),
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
                         idle.arg(QStringLiteral("IntroductionPage")) };
    QTest::newRow("fetch fails") << "fetch 500" << false << 1
                                 << QStringList { QStringLiteral("IntroductionPage: "),
                                                  QStringLiteral("Internal Server Error"),
                                                  refused.arg(QStringLiteral("IntroductionPage")) };
    // No dialog waits for credentials nobody can give.
    QTest::newRow("fetch asks for credentials")
        << "fetch credentials" << false << 1
        << QStringList { QStringLiteral("IntroductionPage: "),
                         QStringLiteral("Host requires authentication"),
                         refused.arg(QStringLiteral("IntroductionPage")) };
    QTest::newRow("fetch stalls")
        << "fetch stall" << false << 1
        << QStringList { QStringLiteral("IntroductionPage: "),
                         QStringLiteral("No data received for %1 seconds").arg(scStallSeconds),
                         refused.arg(QStringLiteral("IntroductionPage")) };
    // A failed download, and a step that fails, are answered Cancel without a user.
    const QVector<KwTest::ArchiveFault> faults
        = KwTest::archiveFaults(QStringLiteral("demokit.extra.p0"), scStallSeconds,
                                QStringLiteral("Cancel"), QStringLiteral("Cancel"));
    for (const KwTest::ArchiveFault &fault : faults) {
        QTest::newRow(fault.row) << fault.failure << fault.targetExists << 1
                                 << (QStringList(fault.reasons) << failed);
    }
    // A cancel the script asks for is a cancel.
    QTest::newRow("script cancels") << "cancel" << false << 3 << QStringList();
}

void tst_Unattended::runEndsAndSaysWhy()
{
    QFETCH(QString, failure);
    QFETCH(bool, targetExists);
    QFETCH(int, exitCode);
    QFETCH(QStringList, reasons);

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
        smallDisk = disk.mount(targetVolume, 256 * 1024);
    }
    options.plainConfig = failure == QLatin1String("config");
    const QString installer = KwTest::writeDemoKitInstaller(m_folder.path(), options, m_server);
    QVERIFY(!installer.isEmpty());
    if (options.plainConfig) {
        const QString payloadPath
            = m_folder.filePath(QStringLiteral("DemoKit.app/Contents/Resources/installer.dat"));
        QByteArray payload = KwTest::readFile(payloadPath);
        const int root = payload.indexOf("<Installer>");
        QVERIFY(root >= 0);
        payload[root + 1] = char(~payload.at(root + 1));
        QVERIFY(KwTest::writeFile(payloadPath, payload));
    }
    const QString repository = m_folder.filePath(QStringLiteral("repository"));
    if (failure == QLatin1String("space") && !smallDisk)
        QVERIFY(stateEndlessSizes(repository));

    const QString archive = repository + QLatin1Char('/') + scArchive;
    const QString archiveUrl = QStringLiteral("/repository/") + scArchive;
    const QString updatesUrl = QStringLiteral("/repository/Updates.xml");
    if (KwTest::isArchiveFault(failure)) {
        QVERIFY(KwTest::applyArchiveFault(failure, archive, m_server, archiveUrl));
    } else if (failure == QLatin1String("fetch 500")) {
        m_server->setResponse(updatesUrl, KwTest::HttpTestServer::failing(500));
    } else if (failure == QLatin1String("fetch credentials")) {
        m_server->setResponse(
            updatesUrl,
            KwTest::HttpTestServer::secured(
                KwTest::readFile(repository + QStringLiteral("/Updates.xml")), "kim", "pw"));
    } else if (failure == QLatin1String("fetch stall")) {
        m_server->setResponse(
            updatesUrl,
            KwTest::HttpTestServer::stallHalfway(repository + QStringLiteral("/Updates.xml")));
    }

    QByteArray replaced;
    if (failure == QLatin1String("throws")) {
        replaced = "Controller.prototype.IntroductionPageCallback = function()\n"
                   "{\n    throw new Error(\"boom\");\n}\n";
    } else if (failure == QLatin1String("cancel")) {
        replaced = "Controller.prototype.IntroductionPageCallback = function()\n"
                   "{\n    gui.rejectWithoutPrompt();\n}\n";
    }
    const QString script = controlScript(replaced);
    QVERIFY(!script.isEmpty());

    const QString parent = failure == QLatin1String("blank")
        ? m_folder.filePath(QStringLiteral("Ziel mit Leerzeichen"))
        : targetVolume;
    const QString target = parent + QStringLiteral("/Kit");
    if (targetExists) {
        QVERIFY(KwTest::writeFile(target + QLatin1String("/mine.txt"), "mine"));
        QVERIFY(KwTest::writeFile(target + QLatin1String("/p0/notes.txt"), "notes"));
        QVERIFY(KwTest::writeFile(target + QLatin1String("/.hidden"), "hidden"));
    }
    const QMap<QString, QByteArray> before = KwTest::folderSnapshot(target);

    const KwTest::InstallerRun run = runScript(installer, script, target);
    QVERIFY2(run.finished, qPrintable(KwTest::describeRun(run)));
    QVERIFY2(run.exitCode == exitCode, qPrintable(KwTest::describeRun(run)));
    const QString err = QString::fromLocal8Bit(run.err);
    // What a page shows is written once, however often the page looks at it again.
    static const QRegularExpression pageLine(QStringLiteral("^\\w+Page: "));
    for (const QString &reason : qAsConst(reasons)) {
        QVERIFY2(err.contains(reason), qPrintable(reason + QLatin1String(" not in:\n") + err));
        if (reason.contains(pageLine))
            QVERIFY2(err.count(reason) == 1,
                     qPrintable(reason + QLatin1String(" repeated:\n") + err));
    }
    // Nothing to wait for: no page was shown.
    if (failure == QLatin1String("config"))
        QVERIFY2(!err.contains(QLatin1String("IntroductionPage")), qPrintable(err));
    if (targetExists) {
        const QMap<QString, QByteArray> after = KwTest::folderSnapshot(target);
        QCOMPARE(after.keys(), before.keys());
        QCOMPARE(after, before);
    } else {
        QVERIFY2(!QFileInfo::exists(target), qPrintable(KwTest::describeRun(run)));
    }
}

// A script that never presses Finish: the run is over, and so is the waiting, but the
// installation stands and so does its success.
void tst_Unattended::finishedPageLeftOpen()
{
    const QString installer = writeDemoKit();
    QVERIFY(!installer.isEmpty());
    const QString script
        = controlScript("Controller.prototype.FinishedPageCallback = function()\n{\n}\n");
    QVERIFY(!script.isEmpty());
    const QString target = m_folder.filePath(QStringLiteral("Kit"));

    const KwTest::InstallerRun run = runScript(installer, script, target);
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(KwTest::describeRun(run)));
    QVERIFY2(run.err.contains("The wizard stayed on the page FinishedPage for 3 seconds"),
             qPrintable(KwTest::describeRun(run)));
    QVERIFY(QFileInfo::exists(target + QStringLiteral("/components.xml")));
    QVERIFY(QFileInfo::exists(target + QStringLiteral("/p0/a0/file0.bin")));
}

// A repository over HTTPS whose certificate nobody trusts: the line that ends the run names
// the host and what the verification found, without -v, and the certificate is not asked for
// again and again before the run gives up.
void tst_Unattended::untrustedCertificate()
{
    QSslCertificate certificate;
    QSslKey key;
    QVERIFY(KwTest::HttpTestServer::makeCertificate(m_folder.path(), &certificate, &key));
    KwTest::ServerThread secure;
    QVERIFY(secure.startTls(certificate, key));
    const QList<QSslError> expected = QSslCertificate::verify({ certificate }, "127.0.0.1");
    QVERIFY(!expected.isEmpty());

    KwTest::DemoKitOptions options;
    const QString installer
        = KwTest::writeDemoKitInstaller(m_folder.path(), options, secure.server());
    QVERIFY(!installer.isEmpty());
    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    const KwTest::InstallerRun run = runScript(installer, controlScript(QByteArray()), target);
    QVERIFY2(run.finished && run.exitCode == 1, qPrintable(KwTest::describeRun(run)));

    const QStringList lines = QString::fromLocal8Bit(run.err).split(QLatin1Char('\n'));
    const auto last = std::find_if(lines.crbegin(), lines.crend(), [](const QString &line) {
        return line.startsWith(
            QLatin1String("The wizard cannot go on from the page IntroductionPage"));
    });
    QVERIFY2(last != lines.crend(), qPrintable(KwTest::describeRun(run)));
    QVERIFY2(last->contains(QLatin1String("SSL handshake failed: the certificate of 127.0.0.1 "
                                          "was refused: ")),
             qPrintable(*last));
    for (const QSslError &error : expected)
        QVERIFY2(last->contains(error.errorString()), qPrintable(*last));
    // One handshake, for the first request: a retry would be shown the same certificate.
    QCOMPARE(secure.server()->connectionCount(), 1);
    QVERIFY(!QFileInfo::exists(target));
}

// -- The command line, the updater and the home folders

QProcessEnvironment tst_Unattended::ownTmpEnvironment() const
{
    QDir().mkpath(tmpFolder());
    QProcessEnvironment environment = runEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), tmpFolder());
    KwTest::setOwnXdgFolders(&environment, m_folder.path());
    return environment;
}

QStringList tst_Unattended::leftInTmp() const
{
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

QString tst_Unattended::writeDemoKit() const
{
    KwTest::DemoKitOptions options;
    options.packages = 2;
    options.filesPerArchive = 2;
    return KwTest::writeDemoKitInstaller(m_folder.path(), options, m_server);
}

QString tst_Unattended::installDemoKit(const QString &target)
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

QString tst_Unattended::writeUserDatabase(const QString &rootHome, const QString &callerHome) const
{
    QByteArray database;
    const QList<QByteArray> lines = KwTest::readFile(QStringLiteral("/etc/passwd")).split('\n');
    const QByteArray self = QByteArray::number(uint(::geteuid()));
    bool found = false;
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        QList<QByteArray> fields = line.split(':');
        if (fields.size() == 7 && fields.at(2) == self) {
            fields[5] = QFile::encodeName(rootHome);
            found = true;
        }
        database += fields.join(':') + '\n';
    }
    database += "kwcaller:x:4242:4242::" + QFile::encodeName(callerHome) + ":/bin/false\n";
    const QString path = m_folder.filePath(QStringLiteral("passwd"));
    return found && KwTest::writeFile(path, database) ? path : QString();
}

KwTest::InstallerRun tst_Unattended::runWithUserDatabase(const QString &database,
                                                         const QString &program,
                                                         const QStringList &arguments,
                                                         const QProcessEnvironment &environment)
{
    return KwTest::runInstaller(
        QStringLiteral("unshare"),
        QStringList { QStringLiteral("--mount"), QStringLiteral("--propagation"),
                      QStringLiteral("private"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                      QStringLiteral("mount --bind \"$0\" /etc/passwd && exec \"$@\""), database,
                      program }
            + arguments,
        QString(), environment);
}

// The whole value after the first "=": the installation goes into the folder named, and its
// removal takes out that folder alone, never the one where the value would have been cut.
void tst_Unattended::valueHoldingEquals()
{
    const QString target = m_folder.filePath(QStringLiteral("builds/job=1/Kit"));
    const QString cut = m_folder.filePath(QStringLiteral("builds/job"));
    const QString beside = m_folder.filePath(QStringLiteral("builds/job=1/keep.txt"));
    QVERIFY(KwTest::writeFile(beside, "keep"));
    const QString tool = installDemoKit(target);
    QVERIFY(!tool.isEmpty());
    QVERIFY(QFileInfo::exists(target + QStringLiteral("/components.xml")));
    QVERIFY(QFileInfo::exists(target + QStringLiteral("/p0/a0/file0.bin")));
    QVERIFY(!QFileInfo::exists(cut));

    const KwTest::InstallerRun run = KwTest::runInstaller(
        tool, { QStringLiteral("--script"), QStringLiteral(KW_SOURCE_DIR "/demo/maintain.qs") },
        m_folder.path(), ownTmpEnvironment());
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(KwTest::describeRun(run)));
    QVERIFY2(!QFileInfo::exists(target), qPrintable(KwTest::describeRun(run)));
    QCOMPARE(KwTest::readFile(beside), QByteArray("keep"));
    QVERIFY(!QFileInfo::exists(cut));
    QCOMPARE(leftInTmp(), QStringList());
}

// The maintenance tool starts every run with the values of the runs before it; the demo
// scripts' choices are for their own run, so a component removed is added again as typed.
void tst_Unattended::choicesHoldForOneRun()
{
    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    const QString tool = installDemoKit(target);
    QVERIFY(!tool.isEmpty());
    const QString p0 = target + QStringLiteral("/p0/a0/file0.bin");
    QVERIFY(QFileInfo::exists(p0));

    const struct
    {
        const char *choice;
        bool installed;
    } steps[] = { { "Remove=demokit.extra.p0", false }, { "Add=demokit.extra.p0", true } };
    for (const auto &step : steps) {
        const KwTest::InstallerRun run = KwTest::runInstaller(
            tool,
            { QStringLiteral("--manage-packages"), QStringLiteral("--script"),
              QStringLiteral(KW_SOURCE_DIR "/demo/maintain.qs"), QString::fromLatin1(step.choice) },
            m_folder.path(), ownTmpEnvironment());
        QVERIFY2(
            run.finished && run.exitCode == 0,
            qPrintable(QLatin1String(step.choice) + QLatin1Char('\n') + KwTest::describeRun(run)));
        QCOMPARE(QFileInfo::exists(p0), step.installed);
    }
    QCOMPARE(leftInTmp(), QStringList());
}

// The maintenance tool acts on the installation it belongs to. A TargetDir on its command line
// that is that folder, however spelt, changes nothing; one that names another folder ends the
// run before anything is done, with one line naming the tool's folder, and every file around
// stays as it was.
void tst_Unattended::maintenanceToolKeepsItsTarget_data()
{
    // TargetDir; relative to the test's folder, the working folder. "{t}" is the test's folder
    QTest::addColumn<QString>("requested");
    QTest::addColumn<QString>("mode"); // the maintenance tool's mode; the removal when empty
    // Whether the tool's INI file names its target; the record without one is refused whatever
    // the command line says, and the line names the tool's folder, not the configured default.
    QTest::addColumn<bool>("recorded");
    QTest::addColumn<bool>("refused");

    const QString manage = QStringLiteral("--manage-packages");
    QTest::newRow("another folder") << "{t}/other" << QString() << true << true;
    QTest::newRow("another folder, relative") << "other" << QString() << true << true;
    QTest::newRow("another folder, managing packages") << "{t}/other" << manage << true << true;
    QTest::newRow("the folder that holds the installation") << "{t}" << QString() << true << true;
    QTest::newRow("a folder that does not exist") << "{t}/none" << QString() << true << true;
    QTest::newRow("the installation with a trailing slash")
        << "{t}/Kit/" << QString() << true << false;
    QTest::newRow("the installation, relative") << "Kit" << QString() << true << false;
    QTest::newRow("the installation through a link") << "{t}/link" << QString() << true << false;
    QTest::newRow("the installation, its record without a target")
        << "{t}/Kit" << QString() << false << true;
    QTest::newRow("another folder, the record without a target")
        << "{t}/other" << manage << false << true;
}

void tst_Unattended::maintenanceToolKeepsItsTarget()
{
    QFETCH(QString, requested);
    QFETCH(QString, mode);
    QFETCH(bool, recorded);
    QFETCH(bool, refused);

    requested.replace(QLatin1String("{t}"), m_folder.path());
    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    QVERIFY(KwTest::writeFile(m_folder.filePath(QStringLiteral("other/notes.txt")), "notes\n"));
    QVERIFY(KwTest::writeFile(m_folder.filePath(QStringLiteral("other/.ssh/id_rsa")), "key\n"));
    QVERIFY(QFile::link(target, m_folder.filePath(QStringLiteral("link"))));
    const QString tool = installDemoKit(target);
    QVERIFY(!tool.isEmpty());
    QVERIFY(QFileInfo::exists(target + QStringLiteral("/p0/a0/file0.bin")));
    if (!recorded) {
        Pakmor::Repository::registerMetaType();
        QSettings ini(target + QStringLiteral("/DemoKitMaintenanceTool.ini"), QSettings::IniFormat);
        QVariantHash variables = ini.value(QStringLiteral("Variables")).toHash();
        QVERIFY(variables.remove(QStringLiteral("TargetDir")) == 1);
        ini.setValue(QStringLiteral("Variables"), variables);
        ini.sync();
        QCOMPARE(ini.status(), QSettings::NoError);
    }
    const QProcessEnvironment environment = ownTmpEnvironment();
    // The whole folder around the installation, but for the run's own TMPDIR and XDG folders
    // (leftInTmp() looks at TMPDIR); without the installation when it is removed.
    const auto around = [this](bool withTarget) {
        QMap<QString, QByteArray> entries = KwTest::folderSnapshot(m_folder.path());
        for (auto it = entries.begin(); it != entries.end();) {
            const QString top = it.key().section(QLatin1Char('/'), 0, 0);
            const bool skipped = top == QLatin1String("tmp") || top == QLatin1String("xdg")
                || (!withTarget && top == QLatin1String("Kit"));
            it = skipped ? entries.erase(it) : std::next(it);
        }
        return entries;
    };
    const QMap<QString, QByteArray> before = around(refused);

    QStringList arguments { QStringLiteral("--script"),
                            QStringLiteral(KW_SOURCE_DIR "/demo/maintain.qs"),
                            QStringLiteral("TargetDir=") + requested };
    if (!mode.isEmpty())
        arguments.prepend(mode);
    const KwTest::InstallerRun run
        = KwTest::runInstaller(tool, arguments, m_folder.path(), environment);
    if (refused) {
        QVERIFY2(run.finished && run.exitCode == 1, qPrintable(KwTest::describeRun(run)));
        const QString refusal = QStringLiteral("Refusing TargetDir=\"%1\": the maintenance tool "
                                               "acts only on the installation it belongs to, in "
                                               "\"%2\".")
                                    .arg(requested, target);
        QVERIFY2(QString::fromLocal8Bit(run.err).split(QLatin1Char('\n')).contains(refusal),
                 qPrintable(KwTest::describeRun(run)));
    } else {
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(KwTest::describeRun(run)));
        QVERIFY2(!QFileInfo::exists(target), qPrintable(KwTest::describeRun(run)));
    }
    QMap<QString, QByteArray> after = around(refused);
    // A run in a mode that keeps the installation adds its part to the installation's log.
    const QString log = QStringLiteral("Kit/InstallationLog.txt");
    if (refused && after.value(log).startsWith(before.value(log)))
        after.insert(log, before.value(log));
    QCOMPARE(after.keys(), before.keys());
    QCOMPARE(after, before);
    QCOMPARE(leftInTmp(), QStringList());
}

// A script that cannot be used ends the run before the first page, with one line that names
// it and says why, verbose or not.
void tst_Unattended::controlScriptCannotBeUsed_data()
{
    QTest::addColumn<QString>("script"); // "{t}" stands for the test's folder; empty: none given
    QTest::addColumn<bool>("verbose");
    QTest::addColumn<QString>("line");

    const QString line = QStringLiteral("Cannot use the control script \"%1\": %2.");
    QTest::newRow("missing") << "{t}/missing.qs" << false
                             << line.arg(QStringLiteral("{t}/missing.qs"),
                                         QStringLiteral("the file does not exist"));
    QTest::newRow("missing, verbose")
        << "{t}/missing.qs" << true
        << line.arg(QStringLiteral("{t}/missing.qs"), QStringLiteral("the file does not exist"));
    QTest::newRow("a folder") << "{t}/scripts" << false
                              << line.arg(QStringLiteral("{t}/scripts"),
                                          QStringLiteral("it is a folder, not a file"));
    QTest::newRow("unreadable") << "{t}/unreadable.qs" << false
                                << line.arg(QStringLiteral("{t}/unreadable.qs"),
                                            QStringLiteral(
                                                "the file cannot be read: Permission denied"));
    QTest::newRow("none given") << QString() << true
                                << QStringLiteral("No control script specified");
    // Its text follows on the next lines; the first names the file and the line.
    QTest::newRow("syntax error")
        << "{t}/syntax.qs" << false
        << QStringLiteral("Exception while loading the control script {t}/syntax.qs:4");
}

void tst_Unattended::controlScriptCannotBeUsed()
{
    QFETCH(QString, script);
    QFETCH(bool, verbose);
    QFETCH(QString, line);

    script.replace(QLatin1String("{t}"), m_folder.path());
    line.replace(QLatin1String("{t}"), m_folder.path());
    if (script.endsWith(QLatin1String("unreadable.qs"))) {
        if (::geteuid() == 0)
            QSKIP("Permissions do not stop root.");
        QVERIFY(KwTest::writeFile(script, KwTest::readFile(controlScript(QByteArray()))));
        QVERIFY(QFile::setPermissions(script, QFile::Permissions()));
    } else if (script.endsWith(QLatin1String("syntax.qs"))) {
        QVERIFY(KwTest::writeFile(script,
                                  "function Controller()\n{\n}\n"
                                  "Controller.prototype.IntroductionPageCallback = (;\n"));
    }
    QVERIFY(QDir().mkpath(m_folder.filePath(QStringLiteral("scripts"))));
    KwTest::DemoKitOptions options;
    const QString installer = KwTest::writeDemoKitInstaller(m_folder.path(), options, m_server);
    QVERIFY(!installer.isEmpty());

    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    QStringList arguments { QStringLiteral("TargetDir=") + target };
    if (verbose)
        arguments << QStringLiteral("-v");
    arguments << QStringLiteral("--script");
    if (!script.isEmpty())
        arguments << script;
    const KwTest::InstallerRun run
        = KwTest::runInstaller(installer, arguments, m_folder.path(), ownTmpEnvironment());
    QVERIFY2(run.finished && run.exitCode == 1, qPrintable(KwTest::describeRun(run)));
    const QStringList lines = QString::fromLocal8Bit(run.err).split(QLatin1Char('\n'));
    QVERIFY2(lines.contains(line), qPrintable(line + QLatin1String(" not in:\n") + run.err));
    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(leftInTmp(), QStringList());
    // No page was shown.
    QVERIFY2(!run.err.contains("Page: "), qPrintable(KwTest::describeRun(run)));
}

// No window and no control script: nobody can answer the wizard. The start says so and ends
// at the idle limit, whether no script was meant or "--script=FILE" made it a value.
void tst_Unattended::nobodyCanAnswer_data()
{
    QTest::addColumn<QStringList>("arguments"); // "{s}" stands for demo/install.qs
    QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM; none when empty

    QTest::newRow("offscreen") << QStringList() << QStringLiteral("offscreen");
    QTest::newRow("minimal") << QStringList() << QStringLiteral("minimal");
    QTest::newRow("-platform offscreen")
        << QStringList { QStringLiteral("-platform"), QStringLiteral("offscreen") } << QString();
    QTest::newRow("--script=FILE")
        << QStringList { QStringLiteral("--script={s}") } << QStringLiteral("offscreen");
}

void tst_Unattended::nobodyCanAnswer()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, platform);

    const QString script = controlScript(QByteArray());
    arguments.replaceInStrings(QStringLiteral("{s}"), script);
    KwTest::DemoKitOptions options;
    const QString installer = KwTest::writeDemoKitInstaller(m_folder.path(), options, m_server);
    QVERIFY(!installer.isEmpty());
    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    QProcessEnvironment environment = ownTmpEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (!platform.isEmpty())
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);

    const KwTest::InstallerRun run = KwTest::runInstaller(
        installer, arguments + QStringList { QStringLiteral("TargetDir=") + target },
        m_folder.path(), environment);
    QVERIFY2(run.finished && run.exitCode == 1, qPrintable(KwTest::describeRun(run)));
    const QByteArray nobody = QStringLiteral("Nobody can answer the wizard: no window can be seen "
                                             "on the platform %1 and no control script was given "
                                             "(--script FILE). A run that stays on one page for 3 "
                                             "seconds with nothing under way ends.\n")
                                  .arg(platform.isEmpty() ? QStringLiteral("offscreen") : platform)
                                  .toLocal8Bit();
    QVERIFY2(run.err.count(nobody) == 1, qPrintable(KwTest::describeRun(run)));
    QVERIFY2(run.err.contains("The wizard stayed on the page IntroductionPage for 3 seconds with "
                              "nothing under way, and nobody can see it: the run ends."),
             qPrintable(KwTest::describeRun(run)));
    const QByteArray asValue
        = QStringLiteral("\"--script=%1\" is taken as the value \"--script\" set to \"%1\", not "
                         "as an option: an option and its argument are written apart (--script "
                         "%1).\n")
              .arg(script)
              .toLocal8Bit();
    QCOMPARE(run.err.count(asValue), arguments.contains(QStringLiteral("--script=") + script));
    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(leftInTmp(), QStringList());
}

// A maintenance tool does not fall back to its default mode, the removal, for an option it does
// not know: it ends with the option named and the installation as it was. The options Qt reads
// itself are no unknown options.
void tst_Unattended::maintenanceToolUnknownOption_data()
{
    QTest::addColumn<QStringList>("arguments"); // each run ends with --script demo/maintain.qs
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("line"); // on standard error

    QTest::newRow("--update for --updater") << QStringList { QStringLiteral("--update") } << 1
                                            << QByteArray("Unknown option: --update\n");
    QTest::newRow("--manage-package for --manage-packages")
        << QStringList { QStringLiteral("--manage-package"),
                         QStringLiteral("Add=demokit.extra.p1") }
        << 1 << QByteArray("Unknown option: --manage-package\n");
    QTest::newRow("Qt's own options")
        << QStringList { QStringLiteral("-platform"), QStringLiteral("offscreen"),
                         QStringLiteral("-style"), QStringLiteral("Fusion"),
                         QStringLiteral("--updater") }
        << 0 << QByteArray("IntroductionPage: No updates available.\n");
}

void tst_Unattended::maintenanceToolUnknownOption()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, line);

    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    const QString tool = installDemoKit(target);
    QVERIFY(!tool.isEmpty());
    const QMap<QString, QByteArray> before = KwTest::folderSnapshot(target);
    QProcessEnvironment environment = ownTmpEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (!arguments.contains(QStringLiteral("-platform")))
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    const KwTest::InstallerRun run = KwTest::runInstaller(
        tool,
        arguments
            + QStringList { QStringLiteral("--script"),
                            QStringLiteral(KW_SOURCE_DIR "/demo/maintain.qs") },
        m_folder.path(), environment);
    QVERIFY2(run.finished && run.exitCode == exitCode, qPrintable(KwTest::describeRun(run)));
    QVERIFY2(run.err.count(line) == 1, qPrintable(KwTest::describeRun(run)));
    QMap<QString, QByteArray> after = KwTest::folderSnapshot(target);
    // A run that went on adds its part to the installation's log.
    const QString log = QStringLiteral("InstallationLog.txt");
    if (exitCode == 0) {
        QVERIFY(after.value(log).startsWith(before.value(log)));
        after.insert(log, before.value(log));
    }
    QCOMPARE(after.keys(), before.keys());
    QCOMPARE(after, before);
    QCOMPARE(leftInTmp(), QStringList());
}

// The updater finds nothing to update: the run says so and ends at once as a success, the
// installation as it was.
void tst_Unattended::nothingToUpdate()
{
    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    const QString tool = installDemoKit(target);
    QVERIFY(!tool.isEmpty());
    const QMap<QString, QByteArray> before = KwTest::folderSnapshot(target);

    const KwTest::InstallerRun run
        = KwTest::runInstaller(tool,
                               { QStringLiteral("--updater"), QStringLiteral("--script"),
                                 QStringLiteral(KW_SOURCE_DIR "/demo/maintain.qs") },
                               m_folder.path(), ownTmpEnvironment());
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(KwTest::describeRun(run)));
    QCOMPARE(run.err.count("IntroductionPage: No updates available.\n"), 1);
    // It ended, it was not ended for standing still.
    QVERIFY2(!run.err.contains("The wizard stayed on the page"),
             qPrintable(KwTest::describeRun(run)));
    // Every run adds its part to the installation's log; nothing else changed.
    QMap<QString, QByteArray> after = KwTest::folderSnapshot(target);
    const QString log = QStringLiteral("InstallationLog.txt");
    QVERIFY(after.value(log).startsWith(before.value(log)));
    after.insert(log, before.value(log));
    QCOMPARE(after.keys(), before.keys());
    QCOMPARE(after, before);
    QCOMPARE(leftInTmp(), QStringList());
}

// The repository asks for credentials after the installation (its password changed): the
// updater cannot ask anybody for them, ends at once with the reason, and changes nothing.
void tst_Unattended::updaterAskedForCredentials()
{
    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    const QString tool = installDemoKit(target);
    QVERIFY(!tool.isEmpty());
    const QString updates = m_folder.filePath(QStringLiteral("repository/Updates.xml"));
    m_server->setResponse(
        QStringLiteral("/repository/Updates.xml"),
        KwTest::HttpTestServer::secured(KwTest::readFile(updates), "kim", "changed"));
    const QMap<QString, QByteArray> before = KwTest::folderSnapshot(target);

    const KwTest::InstallerRun run
        = KwTest::runInstaller(tool,
                               { QStringLiteral("--updater"), QStringLiteral("--script"),
                                 QStringLiteral(KW_SOURCE_DIR "/demo/maintain.qs") },
                               m_folder.path(), ownTmpEnvironment());
    QVERIFY2(run.finished && run.exitCode == 1, qPrintable(KwTest::describeRun(run)));
    QVERIFY2(run.err.contains("Host requires authentication"),
             qPrintable(KwTest::describeRun(run)));
    QMap<QString, QByteArray> after = KwTest::folderSnapshot(target);
    const QString log = QStringLiteral("InstallationLog.txt");
    after.insert(log, before.value(log));
    QCOMPARE(after, before);
    QCOMPARE(leftInTmp(), QStringList());
}

// The home folders of the user database are the user's whatever HOME says: a folder page
// refuses them as target. The user database is the test's own copy (runWithUserDatabase()).
void tst_Unattended::homeFoldersAreRefused_data()
{
    QTest::addColumn<QString>("home"); // HOME; "unset": none. "{t}" stands for the test's folder
    // What the launcher leaves for the program it starts (NAME=VALUE, space between two), none
    // when empty
    QTest::addColumn<QString>("caller");
    QTest::addColumn<QString>("target");

    // The effective user's home in the test's user database is {t}/roothome, kwcaller's is
    // {t}/callerhome.
    QTest::newRow("HOME unset") << "unset" << QString() << "{t}/roothome";
    QTest::newRow("HOME elsewhere") << "{t}/elsewhere" << QString() << "{t}/roothome";
    QTest::newRow("sudo, the caller's home") << "{t}/roothome"
                                             << "SUDO_USER=kwcaller SUDO_UID=4242"
                                             << "{t}/callerhome";
    QTest::newRow("pkexec, the caller's home") << "{t}/roothome"
                                               << "PKEXEC_UID=4242"
                                               << "{t}/callerhome";
}

void tst_Unattended::homeFoldersAreRefused()
{
    QFETCH(QString, home);
    QFETCH(QString, caller);
    QFETCH(QString, target);

    home.replace(QLatin1String("{t}"), m_folder.path());
    target.replace(QLatin1String("{t}"), m_folder.path());
    const QString database = writeUserDatabase(m_folder.filePath(QStringLiteral("roothome")),
                                               m_folder.filePath(QStringLiteral("callerhome")));
    QVERIFY(!database.isEmpty());
    if (runWithUserDatabase(database, QStringLiteral("/bin/true"), {}, runEnvironment()).exitCode
        != 0) {
        QSKIP("No mount namespace can be made here (it needs root and unshare).");
    }
    for (const char *folder : { "roothome", "callerhome", "elsewhere" }) {
        QVERIFY(KwTest::writeFile(
            m_folder.filePath(QString::fromLatin1(folder) + QStringLiteral("/.ssh/id_rsa")),
            "key\n"));
        QVERIFY(KwTest::writeFile(
            m_folder.filePath(QString::fromLatin1(folder) + QStringLiteral("/notes.txt")),
            "notes\n"));
    }
    KwTest::DemoKitOptions options;
    const QString installer = KwTest::writeDemoKitInstaller(m_folder.path(), options, m_server);
    QVERIFY(!installer.isEmpty());
    const QMap<QString, QByteArray> before = KwTest::folderSnapshot(target);

    QProcessEnvironment environment = ownTmpEnvironment();
    if (home == QLatin1String("unset"))
        environment.remove(QStringLiteral("HOME"));
    else
        environment.insert(QStringLiteral("HOME"), home);
    for (const char *variable : { "SUDO_USER", "SUDO_UID", "PKEXEC_UID" })
        environment.remove(QString::fromLatin1(variable));
    const QStringList assignments = caller.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &assignment : assignments)
        environment.insert(assignment.section(QLatin1Char('='), 0, 0),
                           assignment.section(QLatin1Char('='), 1));
    // Overwrite=true: only the home folder rule stands between the run and the folder.
    const KwTest::InstallerRun run = runWithUserDatabase(
        database, installer,
        { QStringLiteral("--script"), controlScript(QByteArray()),
          QStringLiteral("TargetDir=") + target, QStringLiteral("Overwrite=true") },
        environment);
    QVERIFY2(run.finished && run.exitCode == 1, qPrintable(KwTest::describeRun(run)));
    const QString refusal
        = QStringLiteral("Error (ForbiddenTargetDirectory, answered Ok without a user): As the "
                         "install directory is completely deleted installing in %1 is forbidden.")
              .arg(target);
    QVERIFY2(run.err.contains(refusal.toLocal8Bit()), qPrintable(KwTest::describeRun(run)));
    const QMap<QString, QByteArray> after = KwTest::folderSnapshot(target);
    QCOMPARE(after.keys(), before.keys());
    QCOMPARE(after, before);
    QCOMPARE(leftInTmp(), QStringList());
}

// An installation whose recorded target is what the user database gives as the home folder
// (made where that was not known): removed with HOME unset, the folder stays with the user's
// files, and what the installation wrote goes.
void tst_Unattended::removalKeepsTheDatabaseHome()
{
    const QString home = m_folder.filePath(QStringLiteral("roothome"));
    const QString database = writeUserDatabase(home, m_folder.filePath(QStringLiteral("caller")));
    QVERIFY(!database.isEmpty());
    if (runWithUserDatabase(database, QStringLiteral("/bin/true"), {}, runEnvironment()).exitCode
        != 0) {
        QSKIP("No mount namespace can be made here (it needs root and unshare).");
    }
    QVERIFY(KwTest::writeFile(home + QStringLiteral("/.ssh/id_rsa"), "key\n"));
    QVERIFY(KwTest::writeFile(home + QStringLiteral("/notes.txt"), "notes\n"));
    const QString tool = installDemoKit(home);
    QVERIFY(!tool.isEmpty());
    QVERIFY(QFileInfo::exists(home + QStringLiteral("/p0/a0/file0.bin")));

    QProcessEnvironment environment = ownTmpEnvironment();
    environment.remove(QStringLiteral("HOME"));
    for (const char *variable : { "SUDO_USER", "SUDO_UID", "PKEXEC_UID" })
        environment.remove(QString::fromLatin1(variable));
    const KwTest::InstallerRun run
        = runWithUserDatabase(database, tool,
                              { QStringLiteral("--verbose"), QStringLiteral("--script"),
                                QStringLiteral(KW_SOURCE_DIR "/demo/maintain.qs") },
                              environment);
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(KwTest::describeRun(run)));
    QVERIFY2(QString::fromLocal8Bit(run.out + run.err)
                 .contains(QStringLiteral("Not removing the folder \"%1\" with everything in it: "
                                          "that would delete the root folder or the home folder "
                                          "\"%1\".")
                               .arg(home)),
             qPrintable(KwTest::describeRun(run)));
    QCOMPARE(KwTest::readFile(home + QStringLiteral("/.ssh/id_rsa")), QByteArray("key\n"));
    QCOMPARE(KwTest::readFile(home + QStringLiteral("/notes.txt")), QByteArray("notes\n"));
    QVERIFY(!QFileInfo::exists(home + QStringLiteral("/p0/a0/file0.bin")));
    QVERIFY(!QFileInfo::exists(home + QStringLiteral("/components.xml")));
    QVERIFY(!QFileInfo::exists(home + QStringLiteral("/DemoKitMaintenanceTool.app")));
    QCOMPARE(leftInTmp(), QStringList());
}

// -- interrupts

QProcessEnvironment tst_Unattended::interruptEnvironment(const QString &hold) const
{
    QProcessEnvironment environment = ownTmpEnvironment();
    // A repository that does not answer is waited for until the signal comes, however late.
    environment.insert(QStringLiteral("KITWARDEN_DOWNLOAD_STALL_TIMEOUT"),
                       QString::number(KwTest::scInstallerRunTimeout / 1000));
    environment.remove(QStringLiteral("KW_DEMO_HOLD"));
    if (!hold.isEmpty())
        environment.insert(QStringLiteral("KW_DEMO_HOLD"), hold);
    return environment;
}

KwTest::InstallerRun
tst_Unattended::interruptRun(const QString &program, const QStringList &arguments,
                             const QString &hold,
                             const std::function<bool(const QByteArray &)> &reached,
                             int signalNumber, int secondSignal, const QString &release) const
{
    if (!hold.isEmpty() && !QDir().mkpath(hold))
        return KwTest::InstallerRun();
    const QString held = hold + QStringLiteral("/held");
    QProcess process;
    if (!KwTest::startInstaller(&process, program, arguments, m_folder.path(),
                                interruptEnvironment(hold))) {
        return KwTest::InstallerRun();
    }
    const auto running = [&process]() {
        return process.state() != QProcess::NotRunning;
    };

    QByteArray out;
    if (QTest::qWaitFor(
            [&]() {
                out += process.readAllStandardOutput();
                return reached(out) || !running();
            },
            KwTest::scInstallerRunTimeout)
        && running()) {
        QFile::remove(held);
        ::kill(pid_t(process.processId()), signalNumber);
        if (!release.isEmpty())
            KwTest::writeFile(release, QByteArray());
        // The undo of the step that was held holds the rollback in turn.
        if (!hold.isEmpty()
            && QTest::qWaitFor([&]() { return QFileInfo::exists(held) || !running(); },
                               KwTest::scInstallerRunTimeout)
            && running()) {
            if (secondSignal != 0) {
                ::kill(pid_t(process.processId()), secondSignal);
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
            KwTest::writeFile(hold + QStringLiteral("/go"), QByteArray());
        }
    }
    KwTest::InstallerRun run = KwTest::finishInstallerRun(&process);
    run.out.prepend(out);
    return run;
}

KwTest::InstallerRun tst_Unattended::interruptRunAt(InterruptPoint at, const QString &program,
                                                    const QStringList &arguments, int signalNumber,
                                                    int secondSignal)
{
    const QString hold = m_folder.filePath(QStringLiteral("hold"));
    const QString held = hold + QStringLiteral("/held");
    if (at == InAStep) {
        return interruptRun(
            program, arguments, hold,
            [&held](const QByteArray &) { return QFileInfo::exists(held); }, signalNumber,
            secondSignal);
    }
    if (at == AtTheRunStart || at == AtTheToolWrite) {
        if (!QDir().mkpath(hold))
            return KwTest::InstallerRun();
        const auto reached = [at, &held](const QByteArray &out) {
            return at == AtTheRunStart ? out.contains("\"PerformInstallationPageCallback\"")
                                       : QFileInfo::exists(held);
        };
        return interruptRun(program, arguments, QString(), reached, signalNumber, secondSignal,
                            hold + QStringLiteral("/go"));
    }
    const QByteArray updates = "/repository/Updates.xml";
    KwTest::HttpTestServer::Response silent;
    silent.silent = true;
    m_server->setResponse(QString::fromLatin1(updates), silent);
    m_server->clearRequests();
    KwTest::HttpTestServer *const server = m_server;
    const auto asked = [server, &updates]() {
        const QList<KwTest::HttpTestServer::Request> requests = server->requests();
        return std::any_of(requests.cbegin(), requests.cend(),
                           [&updates](const KwTest::HttpTestServer::Request &request) {
                               return request.path.startsWith(updates);
                           });
    };
    const KwTest::InstallerRun run = interruptRun(
        program, arguments, QString(), [&asked](const QByteArray &) { return asked(); },
        signalNumber, secondSignal);
    m_server->clearResponses();
    m_server->serveFolder(QStringLiteral("/repository"),
                          m_folder.filePath(QStringLiteral("repository")));
    return run;
}

void tst_Unattended::interruptedInstallation_data()
{
    QTest::addColumn<int>("at"); // InterruptPoint
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QByteArray>("signalName");
    QTest::addColumn<int>("secondSignal"); // during the rollback; 0: none
    QTest::addColumn<bool>("targetExists"); // with the user's own files in it

    QTest::newRow("SIGTERM in a step, new target")
        << int(InAStep) << int(SIGTERM) << QByteArray("SIGTERM") << 0 << false;
    QTest::newRow("SIGINT in a step, existing target")
        << int(InAStep) << int(SIGINT) << QByteArray("SIGINT") << 0 << true;
    QTest::newRow("SIGHUP in a step, then SIGINT during the rollback")
        << int(InAStep) << int(SIGHUP) << QByteArray("SIGHUP") << int(SIGINT) << false;
    // Nothing installed yet: the run just ends as canceled.
    QTest::newRow("SIGTERM while the repository is read")
        << int(WhileFetching) << int(SIGTERM) << QByteArray("SIGTERM") << 0 << false;
    // The fetch before has ended with success, the run has not begun: it never does.
    QTest::newRow("SIGTERM as the run is about to start")
        << int(AtTheRunStart) << int(SIGTERM) << QByteArray("SIGTERM") << 0 << false;
    QTest::newRow("SIGINT as the run is about to start, existing target")
        << int(AtTheRunStart) << int(SIGINT) << QByteArray("SIGINT") << 0 << true;
}

// The run stops where it is, rolls back and ends as canceled, with the target and the temporary
// folder as they were; the same command then installs.
void tst_Unattended::interruptedInstallation()
{
    QFETCH(int, at);
    QFETCH(int, signalNumber);
    QFETCH(QByteArray, signalName);
    QFETCH(int, secondSignal);
    QFETCH(bool, targetExists);

    const QString installer = writeDemoKit();
    QVERIFY(!installer.isEmpty());
    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    const QString script = controlScript(at == AtTheRunStart ? scHoldAtTheRunStart : QByteArray());
    QVERIFY(!script.isEmpty());
    QStringList arguments { QStringLiteral("--script"), script,
                            QStringLiteral("TargetDir=") + target,
                            QStringLiteral("Select=") + scSelection };
    if (at == AtTheRunStart)
        arguments << QStringLiteral("-v") << holdArgument();
    if (targetExists) {
        arguments << QStringLiteral("Overwrite=true");
        QVERIFY(KwTest::writeFile(target + QLatin1String("/mine.txt"), "mine"));
        QVERIFY(KwTest::writeFile(target + QLatin1String("/p0/notes.txt"), "notes"));
    }
    if (secondSignal != 0)
        arguments << QStringLiteral("-v");
    const QMap<QString, QByteArray> before = KwTest::folderSnapshot(target);

    const KwTest::InstallerRun run
        = interruptRunAt(InterruptPoint(at), installer, arguments, signalNumber, secondSignal);
    QVERIFY2(run.finished && run.exitCode == 3, qPrintable(KwTest::describeRun(run)));
    const QByteArray line
        = "Interrupted by " + signalName + ": the run is canceled, as with Cancel.\n";
    QVERIFY2(run.err.contains(line), qPrintable(KwTest::describeRun(run)));
    QVERIFY2(run.err.count("Interrupted") == 1, qPrintable(KwTest::describeRun(run)));
    // A canceled run did not fail.
    QVERIFY2(!run.err.contains("Wizard failed"), qPrintable(KwTest::describeRun(run)));
    if (targetExists)
        QCOMPARE(KwTest::folderSnapshot(target), before);
    else
        QVERIFY2(!QFileInfo::exists(target), qPrintable(KwTest::describeRun(run)));
    QCOMPARE(leftInTmp(), QStringList());

    const KwTest::InstallerRun again
        = KwTest::runInstaller(installer, arguments, m_folder.path(), interruptEnvironment({}));
    QVERIFY2(again.finished && again.exitCode == 0, qPrintable(KwTest::describeRun(again)));
    QVERIFY(QFileInfo::exists(target + QStringLiteral("/components.xml")));
    QCOMPARE(KwTest::readFile(target + QStringLiteral("/demokit/README")),
             QByteArray("Demo kit 1.0.0.\n"));
}

void tst_Unattended::interruptedMaintenance_data()
{
    QTest::addColumn<QStringList>("mode"); // none: the removal of everything
    QTest::addColumn<int>("at"); // InterruptPoint
    QTest::addColumn<QByteArray>("line");

    const QByteArray canceled = "Interrupted by SIGTERM: the run is canceled, as with Cancel.\n";
    const QStringList update { QStringLiteral("--updater") };
    QTest::newRow("update, held in a step") << update << int(InAStep) << canceled;
    QTest::newRow("update, while the repository is read")
        << update << int(WhileFetching) << canceled;
    QTest::newRow("package manager adding, while the repository is read")
        << QStringList { QStringLiteral("--manage-packages"),
                         QStringLiteral("Add=demokit.extra.p1") }
        << int(WhileFetching) << canceled;
    QTest::newRow("removal, as the run is about to start")
        << QStringList() << int(AtTheRunStart)
        << QByteArray("Interrupted by SIGTERM: the removal is canceled, as with Cancel: what it "
                      "had not removed yet stays installed, with the maintenance tool.\n");
}

// The maintenance tool interrupted keeps the installation as it was, as a canceled run does: an
// update held while it removes the old version keeps the old version. The same command then
// does its work.
void tst_Unattended::interruptedMaintenance()
{
    QFETCH(QStringList, mode);
    QFETCH(int, at);
    QFETCH(QByteArray, line);

    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    const QString tool = installDemoKit(target);
    QVERIFY(!tool.isEmpty());

    KwTest::DemoKitOptions options;
    options.packages = 2;
    options.filesPerArchive = 2;
    options.versions.insert(QStringLiteral("demokit.base"), QStringLiteral("1.1.0"));
    QString error;
    QVERIFY2(KwTest::writeDemoKitRepository(m_folder.path(), options, &error), qPrintable(error));
    m_server->serveFolder(QStringLiteral("/repository"),
                          m_folder.filePath(QStringLiteral("repository")));
    // The log of each run of the maintenance tool goes into the target.
    const QString log = QStringLiteral("InstallationLog.txt");
    QMap<QString, QByteArray> before = KwTest::folderSnapshot(target);
    before.remove(log);

    const QString script = controlScript(at == AtTheRunStart ? scHoldAtTheRunStart : QByteArray(),
                                         QStringLiteral("maintain.qs"));
    QVERIFY(!script.isEmpty());
    QStringList arguments = mode + QStringList { QStringLiteral("--script"), script };
    if (at == AtTheRunStart)
        arguments << QStringLiteral("-v") << holdArgument();
    const KwTest::InstallerRun run
        = interruptRunAt(InterruptPoint(at), tool, arguments, SIGTERM, 0);
    QVERIFY2(run.finished && run.exitCode == 3, qPrintable(KwTest::describeRun(run)));
    QMap<QString, QByteArray> after = KwTest::folderSnapshot(target);
    after.remove(log);
    QCOMPARE(after.keys(), before.keys());
    QCOMPARE(after, before);
    QVERIFY2(run.err.contains(line), qPrintable(KwTest::describeRun(run)));
    QVERIFY2(run.err.count("Interrupted") == 1, qPrintable(KwTest::describeRun(run)));
    QCOMPARE(leftInTmp(), QStringList());

    const KwTest::InstallerRun again
        = KwTest::runInstaller(tool, arguments, m_folder.path(), interruptEnvironment({}));
    QVERIFY2(again.finished && again.exitCode == 0, qPrintable(KwTest::describeRun(again)));
    if (mode.isEmpty()) {
        QVERIFY2(!QFileInfo::exists(target), qPrintable(KwTest::describeRun(again)));
    } else if (mode.contains(QStringLiteral("--updater"))) {
        QCOMPARE(KwTest::readFile(target + QStringLiteral("/demokit/README")),
                 QByteArray("Demo kit 1.1.0.\n"));
    } else {
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/p1/a0/file0.bin")));
    }
}

// All steps have run when the signal comes, as the maintenance tool is being written: too late
// to cancel. The installation completes, and the line says that its outcome stands.
void tst_Unattended::interruptedAsTheToolIsWritten()
{
    const QString installer = writeDemoKit();
    QVERIFY(!installer.isEmpty());
    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    const QString script = controlScript(scHoldAtTheToolWrite);
    QVERIFY(!script.isEmpty());
    const QStringList arguments { QStringLiteral("--script"), script,
                                  QStringLiteral("TargetDir=") + target,
                                  QStringLiteral("Select=") + scSelection, holdArgument() };

    const KwTest::InstallerRun run
        = interruptRunAt(AtTheToolWrite, installer, arguments, SIGTERM, 0);
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(KwTest::describeRun(run)));
    QVERIFY2(run.err.contains("Interrupted by SIGTERM as the run was ending: it was not canceled, "
                              "and its outcome stands.\n"),
             qPrintable(KwTest::describeRun(run)));
    QVERIFY2(run.err.count("Interrupted") == 1, qPrintable(KwTest::describeRun(run)));
    QVERIFY(QFileInfo::exists(target + QStringLiteral("/components.xml")));
    QVERIFY(QFileInfo::exists(target + QStringLiteral("/p0/a0/file0.bin")));
    QCOMPARE(KwTest::readFile(target + QStringLiteral("/demokit/README")),
             QByteArray("Demo kit 1.0.0.\n"));
    QVERIFY(QFileInfo(target
                      + QStringLiteral("/DemoKitMaintenanceTool.app/Contents/MacOS/"
                                       "DemoKitMaintenanceTool"))
                .isExecutable());
    QCOMPARE(leftInTmp(), QStringList());
}

QTEST_GUILESS_MAIN(tst_Unattended)
#include "tst_unattended.moc"
