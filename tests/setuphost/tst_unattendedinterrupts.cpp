// Unattended runs that are interrupted, as a build machine or a user at a terminal interrupts
// them (see unattendedruns.h): the built setuphost in the demo kit's bundle, driven by the demo's
// control scripts on the offscreen platform, against a repository this test serves over HTTP.
// SIGTERM, SIGINT or SIGHUP while a step of the demo kit's packages holds the run (KW_DEMO_HOLD),
// or while the repository is read (its answer held until the signal was sent), is the user's
// cancel. The run rolls back, also through a second signal, and ends with exit code 3 and one
// line naming the signal; the target and TMPDIR are as they were, and the same command then does
// its work. A signal before the run cancels it before it starts, a removal too, and asks no
// repository anything: as the window is made, before it takes any request; as the control script
// is loaded; as the first page is shown, its Next still to come; as the fetch prepares the
// network; as the perform page is about to start the run (its callback holds the event loop until
// the signal is in). One that comes as the maintenance tool is being written (the title that
// announces it holds the run) is too late to cancel, and its line says that the outcome stands;
// signals after the end leave the run's outcome and exit code as they were. The console modes
// (the update check, the operation runner, the replacement of the program) are canceled the same
// way: exit code 3, nothing left in TMPDIR, no program of theirs left running. A run killed with
// SIGKILL in a step leaves no step's program running.
#include "setuphost/unattendedruns.h"

#include "common/demokit.h"
#include "common/testutils.h"
#include "setuphost/setuphostrun.h"

#include <QtTest>

#include <algorithm>

#include <csignal>

using KwTest::AfterTheEnd;
using KwTest::AsTheFetchBegins;
using KwTest::AsTheFirstPageShows;
using KwTest::AsTheScriptLoads;
using KwTest::AsTheWizardIsMade;
using KwTest::AtTheRunStart;
using KwTest::AtTheToolWrite;
using KwTest::InAStep;
using KwTest::WhileFetching;

namespace {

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

// The Controller of the demo's script, made once the run has touched "held" and found "go".
const QByteArray scHoldAsTheScriptLoads = R"(
var demoController = Controller;
Controller = function()
{
    installer.execute("/bin/touch", [installer.value("Hold") + "/held"]);
    var end = Date.now() + 120000;
    while (!installer.fileExists(installer.value("Hold") + "/go") && Date.now() < end) {}
    demoController.call(this);
}
Controller.prototype = demoController.prototype;
)";

// The first page change holds the run (the page's callback, which presses Next, is queued),
// once.
const QByteArray scHoldAsTheFirstPageShows = R"(
var demoController = Controller;
Controller = function()
{
    demoController.call(this);
    var held = false;
    installer.currentPageChanged.connect(function(page) {
        if (held)
            return;
        held = true;
        print("Holding as the first page shows");
        var end = Date.now() + 120000;
        while (!installer.fileExists(installer.value("Hold") + "/go") && Date.now() < end) {}
    });
}
Controller.prototype = demoController.prototype;
)";

// The control-script callbacks and the arguments that the point needs.
QByteArray holdScript(int at)
{
    if (at == AtTheRunStart)
        return scHoldAtTheRunStart;
    if (at == AsTheScriptLoads)
        return scHoldAsTheScriptLoads;
    if (at == AsTheFirstPageShows)
        return scHoldAsTheFirstPageShows;
    return QByteArray();
}

QStringList pointArguments(int at, const QString &hold)
{
    QStringList arguments;
    if (at == AtTheRunStart || at == AsTheFirstPageShows || at == AsTheFetchBegins
        || at == AfterTheEnd) {
        arguments << QStringLiteral("-v");
    }
    if (at == AtTheRunStart || at == AsTheScriptLoads || at == AsTheFirstPageShows)
        arguments << hold;
    return arguments;
}

// Points before the fetch: a run canceled there asks no repository anything.
bool beforeTheFetch(int at)
{
    return at == AsTheWizardIsMade || at == AsTheScriptLoads || at == AsTheFirstPageShows
        || at == AsTheFetchBegins;
}

bool askedTheRepository(const KwTest::HttpTestServer &server)
{
    const QList<KwTest::HttpTestServer::Request> requests = server.requests();
    return std::any_of(requests.cbegin(), requests.cend(),
                       [](const KwTest::HttpTestServer::Request &request) {
                           return request.path.startsWith("/repository/");
                       });
}

} // namespace

class tst_UnattendedInterrupts : public KwTest::UnattendedRuns
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { startServer(); }
    void cleanupTestCase() { stopServer(); }
    void init() { renew(); }

    // SIGTERM, SIGINT and SIGHUP are the user's cancel.
    void interruptedInstallation_data();
    void interruptedInstallation();
    void interruptedMaintenance_data();
    void interruptedMaintenance();
    void interruptedAsTheToolIsWritten();
    void interruptedAfterTheEnd_data();
    void interruptedAfterTheEnd();
    void interruptedConsoleMode_data();
    void interruptedConsoleMode();
    // SIGKILL: nothing of the run can act, its step's program ends with it.
    void killedInAStep();
};

void tst_UnattendedInterrupts::interruptedInstallation_data()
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
    // Before the window takes the request, and before its loop runs.
    QTest::newRow("SIGTERM as the window is made")
        << int(AsTheWizardIsMade) << int(SIGTERM) << QByteArray("SIGTERM") << 0 << false;
    QTest::newRow("SIGINT as the control script is loaded, existing target")
        << int(AsTheScriptLoads) << int(SIGINT) << QByteArray("SIGINT") << 0 << true;
    QTest::newRow("SIGTERM as the first page is shown")
        << int(AsTheFirstPageShows) << int(SIGTERM) << QByteArray("SIGTERM") << 0 << false;
    QTest::newRow("SIGHUP as the fetch begins")
        << int(AsTheFetchBegins) << int(SIGHUP) << QByteArray("SIGHUP") << 0 << false;
}

// The run stops where it is, rolls back and ends as canceled, with the target and the temporary
// folder as they were; the same command then installs.
void tst_UnattendedInterrupts::interruptedInstallation()
{
    QFETCH(int, at);
    QFETCH(int, signalNumber);
    QFETCH(QByteArray, signalName);
    QFETCH(int, secondSignal);
    QFETCH(bool, targetExists);

    const QString installer = writeDemoKit();
    QVERIFY(!installer.isEmpty());
    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    const QString script = controlScript(holdScript(at));
    QVERIFY(!script.isEmpty());
    QStringList arguments { QStringLiteral("--script"), script,
                            QStringLiteral("TargetDir=") + target,
                            QStringLiteral("Select=") + KwTest::scUnattendedSelection };
    arguments << pointArguments(at, holdArgument());
    if (targetExists) {
        arguments << QStringLiteral("Overwrite=true");
        QVERIFY(KwTest::writeFile(target + QLatin1String("/mine.txt"), "mine"));
        QVERIFY(KwTest::writeFile(target + QLatin1String("/p0/notes.txt"), "notes"));
    }
    if (secondSignal != 0)
        arguments << QStringLiteral("-v");
    const QMap<QString, QByteArray> before = KwTest::folderSnapshot(target);

    m_server->clearRequests();
    const KwTest::InstallerRun run = interruptRunAt(KwTest::InterruptPoint(at), installer,
                                                    arguments, signalNumber, secondSignal);
    QVERIFY2(run.finished && run.exitCode == 3, qPrintable(KwTest::describeRun(run)));
    if (beforeTheFetch(at))
        QVERIFY(!askedTheRepository(*m_server));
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
    // The second signal, sent to the run's whole process group, reached the run and not the
    // undo's program: the undo the rollback waited for ran to its end.
    if (secondSignal != 0) {
        QCOMPARE(KwTest::readFile(m_folder.filePath(QStringLiteral("hold/undone"))),
                 QByteArray("\n"));
    }

    const KwTest::InstallerRun again
        = KwTest::runInstaller(installer, arguments, m_folder.path(), interruptEnvironment({}));
    QVERIFY2(again.finished && again.exitCode == 0, qPrintable(KwTest::describeRun(again)));
    QVERIFY(QFileInfo::exists(target + QStringLiteral("/components.xml")));
    QCOMPARE(KwTest::readFile(target + QStringLiteral("/demokit/README")),
             QByteArray("Demo kit 1.0.0.\n"));
}

void tst_UnattendedInterrupts::interruptedMaintenance_data()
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
    const QByteArray removalCanceled
        = "Interrupted by SIGTERM: the removal is canceled, as with Cancel: what it had not "
          "removed yet stays installed, with the maintenance tool.\n";
    QTest::newRow("removal, as the run is about to start")
        << QStringList() << int(AtTheRunStart) << removalCanceled;
    QTest::newRow("removal, as the window is made")
        << QStringList() << int(AsTheWizardIsMade) << removalCanceled;
    QTest::newRow("removal, as the control script is loaded")
        << QStringList() << int(AsTheScriptLoads) << removalCanceled;
    QTest::newRow("update, as the fetch begins") << update << int(AsTheFetchBegins) << canceled;
}

// The maintenance tool interrupted keeps the installation as it was, as a canceled run does: an
// update held while it removes the old version keeps the old version. The same command then
// does its work.
void tst_UnattendedInterrupts::interruptedMaintenance()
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

    const QString script = controlScript(holdScript(at), QStringLiteral("maintain.qs"));
    QVERIFY(!script.isEmpty());
    QStringList arguments = mode + QStringList { QStringLiteral("--script"), script };
    arguments << pointArguments(at, holdArgument());
    m_server->clearRequests();
    const KwTest::InstallerRun run
        = interruptRunAt(KwTest::InterruptPoint(at), tool, arguments, SIGTERM, 0);
    QVERIFY2(run.finished && run.exitCode == 3, qPrintable(KwTest::describeRun(run)));
    if (beforeTheFetch(at))
        QVERIFY(!askedTheRepository(*m_server));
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
void tst_UnattendedInterrupts::interruptedAsTheToolIsWritten()
{
    const QString installer = writeDemoKit();
    QVERIFY(!installer.isEmpty());
    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    const QString script = controlScript(scHoldAtTheToolWrite);
    QVERIFY(!script.isEmpty());
    const QStringList arguments { QStringLiteral("--script"), script,
                                  QStringLiteral("TargetDir=") + target,
                                  QStringLiteral("Select=") + KwTest::scUnattendedSelection,
                                  holdArgument() };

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

void tst_UnattendedInterrupts::interruptedAfterTheEnd_data()
{
    QTest::addColumn<QStringList>("mode"); // for the maintenance tool; none: the removal
    QTest::addColumn<bool>("maintenance"); // false: the installation

    QTest::newRow("installation") << QStringList() << false;
    QTest::newRow("update") << QStringList { QStringLiteral("--updater") } << true;
    QTest::newRow("removal") << QStringList() << true;
}

// Signals one after the other from the finished page to the program's last instruction: the run's
// outcome stands, and so does its exit code; no signal ends the process.
void tst_UnattendedInterrupts::interruptedAfterTheEnd()
{
    QFETCH(QStringList, mode);
    QFETCH(bool, maintenance);

    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    QString program;
    QStringList arguments;
    if (maintenance) {
        program = installDemoKit(target);
        QVERIFY(!program.isEmpty());
        KwTest::DemoKitOptions options;
        options.packages = 2;
        options.filesPerArchive = 2;
        options.versions.insert(QStringLiteral("demokit.base"), QStringLiteral("1.1.0"));
        QString error;
        QVERIFY2(KwTest::writeDemoKitRepository(m_folder.path(), options, &error),
                 qPrintable(error));
        m_server->serveFolder(QStringLiteral("/repository"),
                              m_folder.filePath(QStringLiteral("repository")));
        arguments = mode
            + QStringList { QStringLiteral("--script"),
                            controlScript({}, QStringLiteral("maintain.qs")) };
    } else {
        program = writeDemoKit();
        QVERIFY(!program.isEmpty());
        arguments = QStringList { QStringLiteral("--script"), controlScript({}),
                                  QStringLiteral("TargetDir=") + target,
                                  QStringLiteral("Select=") + KwTest::scUnattendedSelection };
    }
    arguments << pointArguments(AfterTheEnd, holdArgument());

    const KwTest::InstallerRun run = interruptRunAt(AfterTheEnd, program, arguments, SIGTERM, 0);
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(KwTest::describeRun(run)));
    QVERIFY2(!run.err.contains("canceled"), qPrintable(KwTest::describeRun(run)));
    if (maintenance && mode.isEmpty()) {
        QVERIFY2(!QFileInfo::exists(target), qPrintable(KwTest::describeRun(run)));
    } else {
        QCOMPARE(KwTest::readFile(target + QStringLiteral("/demokit/README")),
                 QByteArray(maintenance ? "Demo kit 1.1.0.\n" : "Demo kit 1.0.0.\n"));
        QVERIFY(QFileInfo(target
                          + QStringLiteral("/DemoKitMaintenanceTool.app/Contents/MacOS/"
                                           "DemoKitMaintenanceTool"))
                    .isExecutable());
    }
    QCOMPARE(leftInTmp(), QStringList());
}

void tst_UnattendedInterrupts::killedInAStep()
{
    const QString installer = writeDemoKit();
    QVERIFY(!installer.isEmpty());
    const QStringList arguments { QStringLiteral("--script"), controlScript({}),
                                  QStringLiteral("TargetDir=") + m_folder.filePath("Kit"),
                                  QStringLiteral("Select=") + KwTest::scUnattendedSelection };

    const KwTest::InstallerRun run = interruptRunAt(InAStep, installer, arguments, SIGKILL, 0);
    QVERIFY2(run.finished && run.exitCode == -1, qPrintable(KwTest::describeRun(run)));
    const QString hold = m_folder.filePath(QStringLiteral("hold"));
    const QList<QByteArray> programs
        = KwTest::readFile(hold + QStringLiteral("/programs")).trimmed().split('\n');
    QVERIFY(!programs.first().isEmpty());
    // Gone, or ended and not yet collected by whoever inherited it.
    const auto ended = [](const QByteArray &pid) {
        const QByteArray stat
            = KwTest::readFile(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid)));
        return stat.isEmpty() || stat.contains(") Z ");
    };
    const bool allEnded = QTest::qWaitFor(
        [&]() { return std::all_of(programs.cbegin(), programs.cend(), ended); }, 60000);
    // Lets a program that outlived the run end its wait.
    KwTest::writeFile(hold + QStringLiteral("/go"), QByteArray());
    QVERIFY2(allEnded, programs.join(' ').constData());
}

void tst_UnattendedInterrupts::interruptedConsoleMode_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("signalNumber");
    // While the repository's Updates.xml is held.
    QTest::newRow("update check, SIGTERM") << QStringLiteral("--checkupdates") << int(SIGTERM);
    QTest::newRow("update check, SIGHUP") << QStringLiteral("--checkupdates") << int(SIGHUP);
    // While the program that an Execute step started runs.
    QTest::newRow("operation runner, SIGTERM") << QStringLiteral("--runoperation") << int(SIGTERM);
    QTest::newRow("operation runner, SIGINT") << QStringLiteral("--runoperation") << int(SIGINT);
    // While the new program's download is held.
    QTest::newRow("replacement, SIGTERM") << QStringLiteral("--update-setuphost") << int(SIGTERM);
}

// A console mode of the maintenance tool interrupted ends as canceled, with its line: nothing of
// it stays in TMPDIR, the program an operation started has ended, the tool is as it was.
void tst_UnattendedInterrupts::interruptedConsoleMode()
{
    QFETCH(QString, mode);
    QFETCH(int, signalNumber);
    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    const QString tool = installDemoKit(target);
    QVERIFY(!tool.isEmpty());
    const QByteArray program = KwTest::readFile(tool);

    KwTest::DemoKitOptions options;
    options.versions.insert(QStringLiteral("demokit.base"), QStringLiteral("1.1.0"));
    QString error;
    QVERIFY2(KwTest::writeDemoKitRepository(m_folder.path(), options, &error), qPrintable(error));
    m_server->serveFolder(QStringLiteral("/repository"),
                          m_folder.filePath(QStringLiteral("repository")));

    KwTest::InstallerRun run;
    const QString pidFile = m_folder.filePath(QStringLiteral("program.pid"));
    if (mode == QLatin1String("--checkupdates")) {
        run = interruptRunAt(WhileFetching, tool, { mode }, signalNumber, 0);
    } else if (mode == QLatin1String("--runoperation")) {
        const QStringList arguments { mode, QStringLiteral("Execute"), QStringLiteral("/bin/sh"),
                                      QStringLiteral("-c"),
                                      QStringLiteral("echo $$ >'%1.new'; mv '%1.new' '%1'; "
                                                     "exec sleep 600")
                                          .arg(pidFile) };
        run = interruptRun(
            tool, arguments, QString(),
            [&pidFile](const QByteArray &) { return QFileInfo::exists(pidFile); }, signalNumber, 0);
    } else {
        KwTest::HttpTestServer::Response held = KwTest::HttpTestServer::ok(program);
        held.held = true;
        m_server->setResponse(QStringLiteral("/base/DemoKitMaintenanceTool"), held);
        m_server->clearRequests();
        KwTest::HttpTestServer *const server = m_server;
        const auto asked = [server](const QByteArray &) {
            const QList<KwTest::HttpTestServer::Request> requests = server->requests();
            return std::any_of(requests.cbegin(), requests.cend(),
                               [](const KwTest::HttpTestServer::Request &request) {
                                   return request.path.startsWith("/base/");
                               });
        };
        run = interruptRun(
            tool,
            { mode, m_server->url(QStringLiteral("/base/DemoKitMaintenanceTool")).toString() },
            QString(), asked, signalNumber, 0, [server]() { server->releaseHeld(); });
        m_server->clearResponses();
    }
    QVERIFY2(run.finished && run.exitCode == 3, qPrintable(KwTest::describeRun(run)));
    const QByteArray name = signalNumber == SIGTERM ? "SIGTERM"
        : signalNumber == SIGINT                    ? "SIGINT"
                                                    : "SIGHUP";
    QVERIFY2(
        run.err.contains("Interrupted by " + name + ": the run is canceled, as with Cancel.\n"),
        qPrintable(KwTest::describeRun(run)));
    QVERIFY2(!run.out.contains("<update "), qPrintable(KwTest::describeRun(run)));
    QCOMPARE(leftInTmp(), QStringList());
    QCOMPARE(KwTest::readFile(tool), program);
    if (mode == QLatin1String("--runoperation")) {
        const qint64 started = KwTest::readFile(pidFile).trimmed().toLongLong();
        QVERIFY(started > 0);
        const auto endIt = qScopeGuard([started] { ::kill(pid_t(started), SIGKILL); });
        QVERIFY2(KwTest::processEndsWithin(started, 30000), "the operation's program still runs");
    }
}

QTEST_GUILESS_MAIN(tst_UnattendedInterrupts)
#include "tst_unattendedinterrupts.moc"
