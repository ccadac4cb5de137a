// The window system acting on a run from outside, as a desktop does it: the built setuphost in
// the demo kit's bundle shows real windows on an X server this test starts (Xvfb), driven by the
// demo's control script. The X server ends (the user logs out), the program's connection is
// killed (xkill) or its window is destroyed without a close request (xdotool windowclose), while
// an archive of many files is extracted, while a step of the demo kit's packages holds the
// installation (KW_DEMO_HOLD), or on the introduction page. Each time the run is canceled as an
// interrupt cancels it: it rolls back, leaves no target, ends with exit code 3 and says why in one
// line. And in the maintenance tool, a second pass after Restart that is canceled ends with exit
// code 3, whatever the first did.
//
// Skipped where no Xvfb can be started.
#include "common/demokit.h"
#include "common/httptestserver.h"
#include "common/installerrun.h"
#include "common/serverthread.h"
#include "common/testfolder.h"
#include "common/testutils.h"
#include "setuphost/setuphostrun.h"

#include <QDeadlineTimer>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

const QString scSelection = QStringLiteral("demokit.base,demokit.extra.p0");

// Where the event meets the run.
enum RunPoint {
    InAnExtraction, // demokit.extra.p0's many files are being extracted
    InAStep, // a step of the demo kit's packages holds the run (KW_DEMO_HOLD)
    OnTheIntroduction, // the introduction page, which the control script does not leave
};
// demokit.extra.p0's archive in the extraction rows: enough files that its extraction is seen
// under way.
const int scManyFiles = 6000;

class VirtualDisplay;
bool runTool(const VirtualDisplay &display, const QString &program, const QStringList &arguments,
             QByteArray *output = nullptr);

// A virtual X server of the test's own. Other programs of the machine start and end X servers
// of their own, and some take a display number without looking, so the server chooses a free
// number itself and takes only clients that show the cookie of its own authority file: a client
// of another program that took the number for its own server's is refused, and so is a client of
// this test that finds another server there. Another server on the same number (one in a network
// of its own, as a sandbox's, or one that was ending as this one started) may remove the socket
// file in /tmp/.X11-unix that this one made; a server that resets when its last client leaves
// makes that file anew then and takes no client from that moment on, so this one never resets.
// Its clients connect through the socket that no file names. A row asks servesStill() where it
// relies on its server; onOwnDisplay() runs a row whose server stopped serving once more on a
// fresh one.
class VirtualDisplay
{
public:
    ~VirtualDisplay() { stop(); }

    // True once a client has connected to the server. A server that reported its display but
    // takes no client (seen once on a loaded machine) is stopped and another one started.
    bool start()
    {
        if (!m_folder.isValid() || !writeAuthority())
            return false;
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (startServer() && serves())
                return true;
            m_log += "Xvfb (attempt " + QByteArray::number(attempt + 1) + ") did not serve "
                + m_name.toLatin1() + ".\n";
            stop();
        }
        return false;
    }

    void stop()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        m_server.terminate();
        if (!m_server.waitForFinished(30000)) {
            m_server.kill();
            m_server.waitForFinished(30000);
        }
        m_log += m_server.readAllStandardError();
    }

    QString name() const { return m_name; }

    // The environment of a client of this server: its display and its authority file.
    QProcessEnvironment clientEnvironment(QProcessEnvironment environment) const
    {
        environment.insert(QStringLiteral("DISPLAY"), m_name);
        environment.insert(QStringLiteral("XAUTHORITY"), authorityFile());
        return environment;
    }

    // Whether the server still serves: it runs and takes a client of this test. Asked right
    // before a row's program connects, and where a row fails in a way that a server that went
    // away explains; false notes the loss, which lost() tells.
    bool servesStill()
    {
        if (serves())
            return true;
        m_lost = true;
        m_log += "Xvfb on " + m_name.toLatin1() + " no longer served.\n";
        return false;
    }
    bool lost() const { return m_lost; }

    // How the server stands and what it printed, for a failure's message.
    QByteArray describe()
    {
        QByteArray text = "Xvfb on " + m_name.toLatin1()
            + (m_server.state() == QProcess::Running ? " runs" : " has ended") + ".\n";
        if (m_server.state() == QProcess::Running)
            m_log += m_server.readAllStandardError();
        return text + m_log.right(4000);
    }

private:
    QString authorityFile() const { return m_folder.filePath(QStringLiteral("Xauthority")); }

    // One entry of a random cookie for any host and display, which the server and its clients
    // read alike.
    bool writeAuthority()
    {
        const auto field = [](const QByteArray &bytes) {
            return QByteArray(1, char(bytes.size() >> 8)) + char(bytes.size() & 0xff) + bytes;
        };
        quint32 cookie[4];
        QRandomGenerator::system()->fillRange(cookie);
        const QByteArray entry = QByteArray("\xff\xff", 2) + field(QByteArray())
            + field(QByteArray()) + field("MIT-MAGIC-COOKIE-1")
            + field(QByteArray(reinterpret_cast<const char *>(cookie), sizeof(cookie)));
        QFile file(authorityFile());
        return file.open(QIODevice::WriteOnly)
            && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
            && file.write(entry) == entry.size() && file.flush();
    }

    bool startServer()
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (program.isEmpty())
            return false;
        m_server.setProgram(program);
        // It writes the display number it took to the descriptor given.
        m_server.setArguments({ QStringLiteral("-displayfd"), QStringLiteral("1"),
                                QStringLiteral("-auth"), authorityFile(),
                                QStringLiteral("-noreset"), QStringLiteral("-screen"),
                                QStringLiteral("0"), QStringLiteral("1024x768x24"),
                                QStringLiteral("-nolisten"), QStringLiteral("tcp") });
        m_server.setProcessChannelMode(QProcess::SeparateChannels);
        m_server.start();
        if (!m_server.waitForStarted(30000))
            return false;
        QByteArray output;
        QDeadlineTimer deadline(60000);
        while (!output.contains('\n') && m_server.state() == QProcess::Running
               && !deadline.hasExpired()) {
            m_server.waitForReadyRead(1000);
            output += m_server.readAllStandardOutput();
        }
        bool ok = false;
        const int number = output.trimmed().toInt(&ok);
        if (!ok)
            return false;
        m_name = QStringLiteral(":%1").arg(number);
        return true;
    }

    // A client's connection, tried while the server runs.
    bool serves()
    {
        QDeadlineTimer deadline(60000);
        while (m_server.state() == QProcess::Running && !deadline.hasExpired()) {
            if (runTool(*this, QStringLiteral("xdotool"), { QStringLiteral("getdisplaygeometry") }))
                return true;
            m_server.waitForFinished(200);
        }
        return false;
    }

    QTemporaryDir m_folder;
    QProcess m_server;
    QString m_name;
    QByteArray m_log;
    bool m_lost = false;
};

// A check of a row that relies on its X server (a window shown, a tool's request served, a run
// that was not interrupted): where it fails while the server no longer serves, the row ends here
// without a verdict, and onOwnDisplay() runs it once more on a fresh server. Where the server
// still serves, the failure stands.
#define DISPLAY_VERIFY2(display, condition, message)                                               \
    do {                                                                                           \
        const bool displayCheck = bool(condition);                                                 \
        if (!displayCheck && !(display).servesStill())                                             \
            return;                                                                                \
        if (!QTest::qVerify(displayCheck, #condition, message, __FILE__, __LINE__))                \
            return;                                                                                \
    } while (false)
#define DISPLAY_VERIFY(display, condition) DISPLAY_VERIFY2(display, condition, "")

// Runs an X client tool against display; true when it exited with 0.
bool runTool(const VirtualDisplay &display, const QString &program, const QStringList &arguments,
             QByteArray *output)
{
    QProcess process;
    process.setProcessEnvironment(
        display.clientEnvironment(QProcessEnvironment::systemEnvironment()));
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        return false;
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The id of the visible window of process on display, waited for while the process runs; empty
// without one. With a title, the window whose title is exactly that. A sanitizer build on a
// loaded machine may take a minute to show its first window.
QString windowOf(const VirtualDisplay &display, QProcess *process, const QString &title = QString())
{
    QStringList arguments
        = { QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
            QStringLiteral("--pid"), QString::number(process->processId()) };
    if (!title.isEmpty())
        arguments << QStringLiteral("--name") << QLatin1Char('^') + title + QLatin1Char('$');
    QDeadlineTimer deadline(KwTest::scInstallerRunTimeout);
    while (!deadline.hasExpired() && process->state() == QProcess::Running) {
        QByteArray output;
        if (runTool(display, QStringLiteral("xdotool"), arguments, &output)) {
            const QList<QByteArray> ids = output.trimmed().split('\n');
            if (!ids.isEmpty() && !ids.first().isEmpty())
                return QString::fromLatin1(ids.first());
        }
        process->waitForFinished(100);
    }
    return QString();
}

// Why a window of process did not show: how the process and the X server stand and what they
// printed.
QByteArray noWindowReason(QProcess *process, VirtualDisplay *display)
{
    QByteArray reason = "The wizard's window did not show. ";
    if (process->state() == QProcess::Running)
        reason += "The installer still runs.";
    else
        reason += "The installer ended with " + QByteArray::number(process->exitCode()) + '.';
    return reason + "\nstderr:\n" + process->readAllStandardError().right(4000) + '\n'
        + display->describe();
}

// The ids of the visible windows titled title of process pid on display.
QStringList windowsTitled(const VirtualDisplay &display, qint64 pid, const QString &title)
{
    QByteArray output;
    runTool(display, QStringLiteral("xdotool"),
            { QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
              QStringLiteral("--pid"), QString::number(pid), QStringLiteral("--name"),
              QLatin1Char('^') + title + QLatin1Char('$') },
            &output);
    return QString::fromLatin1(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The id of a visible window titled title of process, other than except, waited for while the
// process runs; empty without one. While waiting, Escape is pressed on pressEscapeOn (a window
// id) now and then: one pressed while a modal dialog still blocks that window is lost. Not too
// often: a press after the window sought has come would go to it.
QString windowTitled(const VirtualDisplay &display, QProcess *process, const QString &title,
                     const QString &except = QString(), const QString &pressEscapeOn = QString())
{
    QDeadlineTimer deadline(KwTest::scInstallerRunTimeout);
    QDeadlineTimer nextPress(0);
    while (process->state() == QProcess::Running && !deadline.hasExpired()) {
        if (!pressEscapeOn.isEmpty() && nextPress.hasExpired()) {
            runTool(display, QStringLiteral("xdotool"),
                    { QStringLiteral("key"), QStringLiteral("--window"), pressEscapeOn,
                      QStringLiteral("Escape") });
            nextPress.setRemainingTime(15000);
        }
        const QStringList ids = windowsTitled(display, process->processId(), title);
        for (const QString &id : ids) {
            if (id != except)
                return id;
        }
        process->waitForFinished(100);
    }
    return QString();
}

// Whether process ends while Escape is pressed on window (an id) now and then, as in
// windowTitled().
bool endsPressingEscape(const VirtualDisplay &display, QProcess *process, const QString &window)
{
    QDeadlineTimer deadline(KwTest::scInstallerRunTimeout);
    QDeadlineTimer nextPress(0);
    while (process->state() == QProcess::Running && !deadline.hasExpired()) {
        if (nextPress.hasExpired()) {
            runTool(display, QStringLiteral("xdotool"),
                    { QStringLiteral("key"), QStringLiteral("--window"), window,
                      QStringLiteral("Escape") });
            nextPress.setRemainingTime(15000);
        }
        process->waitForFinished(100);
    }
    return process->state() == QProcess::NotRunning;
}

// In the settings dialog (a window id on display), by keyboard: from the tab bar to the proxy
// choice, one down to the system proxy, and OK.
bool chooseSystemProxy(const VirtualDisplay &display, const QString &dialog)
{
    return runTool(display, QStringLiteral("xdotool"),
                   { QStringLiteral("windowfocus"), QStringLiteral("--sync"), dialog })
        && runTool(display, QStringLiteral("xdotool"),
                   { QStringLiteral("key"), QStringLiteral("Tab"), QStringLiteral("Down"),
                     QStringLiteral("Return") });
}

// Waits until the folder p0 of target holds files, or the run has gone past the extraction.
bool waitForExtraction(const QString &target, const QString &held, QProcess *process)
{
    QDeadlineTimer deadline(KwTest::scInstallerRunTimeout);
    while (process->state() == QProcess::Running && !deadline.hasExpired()) {
        if (QFileInfo::exists(held))
            return true;
        QDir folder(target + QStringLiteral("/p0/a0"));
        if (folder.exists() && folder.entryList(QDir::Files).size() > 10)
            return true;
        QThread::msleep(5);
    }
    return false;
}

bool waitForFile(const QString &path, QProcess *process)
{
    QDeadlineTimer deadline(KwTest::scInstallerRunTimeout);
    while (!QFileInfo::exists(path) && process->state() == QProcess::Running
           && !deadline.hasExpired()) {
        process->waitForFinished(100);
    }
    return QFileInfo::exists(path);
}

} // namespace

class tst_WindowSystem : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void runEndsAsInterrupted_data();
    void runEndsAsInterrupted();
    void runEndsAsInterruptedWithoutGlib_data();
    void runEndsAsInterruptedWithoutGlib();
    void restartThenCancel();
    void targetDirStandsAfterASettingsChange();
    void licenceAcceptedAnewForOtherTerms();
    void destroyedDialogIsCanceled_data();
    void destroyedDialogIsCanceled();
    void reportedInGlibMainLoop_data();
    void reportedInGlibMainLoop();

private:
    void onOwnDisplay(const std::function<void(VirtualDisplay &display)> &row);
    QString writeInstaller(int filesPerArchive = 3);
    QProcessEnvironment environment(const VirtualDisplay &display) const;

    KwTest::TestFolder m_folder;
    std::unique_ptr<KwTest::ServerThread> m_serverThread;
    KwTest::HttpTestServer *m_server = nullptr;
    // The runs are started with QT_NO_GLIB: Qt's event dispatcher without GLib.
    bool m_withoutGlib = false;
};

void tst_WindowSystem::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        QSKIP("No Xvfb to show the windows on (scripts/install-deps installs it).");
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()
                 && !QStandardPaths::findExecutable(QStringLiteral("xkill")).isEmpty(),
             "xdotool and xkill are needed beside Xvfb (scripts/install-deps installs them).");
    m_serverThread = std::make_unique<KwTest::ServerThread>();
    m_server = m_serverThread->server();
    QVERIFY(m_serverThread->start());
}

void tst_WindowSystem::cleanupTestCase()
{
    m_serverThread.reset();
    m_server = nullptr;
}

void tst_WindowSystem::init()
{
    m_withoutGlib = false;
    QVERIFY(m_folder.renew());
}

// Runs row on an X server of its own. A row whose server stopped serving where the row relied
// on it (another program of the machine ended it or took it over) ends without a verdict and
// runs once more, in a fresh folder on a fresh server; a second loss fails it.
void tst_WindowSystem::onOwnDisplay(const std::function<void(VirtualDisplay &display)> &row)
{
    QByteArray lost;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0) {
            qWarning("%s", (lost + "The row runs again on a fresh X server.").constData());
            QVERIFY(m_folder.renew());
        }
        VirtualDisplay display;
        QVERIFY2(display.start(), display.describe().constData());
        row(display);
        if (QTest::currentTestFailed() || !display.lost())
            return;
        lost = display.describe();
    }
    QFAIL(("The X server stopped serving in both tries.\n" + lost).constData());
}

QString tst_WindowSystem::writeInstaller(int filesPerArchive)
{
    KwTest::DemoKitOptions options;
    options.filesPerArchive = filesPerArchive;
    options.fileSize = 256;
    return KwTest::writeDemoKitInstaller(m_folder.filePath(QStringLiteral("kit")), options,
                                         m_server);
}

QProcessEnvironment tst_WindowSystem::environment(const VirtualDisplay &display) const
{
    QProcessEnvironment environment
        = display.clientEnvironment(QProcessEnvironment::systemEnvironment());
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (m_withoutGlib)
        environment.insert(QStringLiteral("QT_NO_GLIB"), QStringLiteral("1"));
    KwTest::setOwnXdgFolders(&environment, m_folder.path());
    return environment;
}

void tst_WindowSystem::runEndsAsInterrupted_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<int>("point");
    QTest::addColumn<QString>("line");

    const QString lost = QStringLiteral(
        "Interrupted by the loss of the display: the run is canceled, as with Cancel.");
    const QString destroyed = QStringLiteral(
        "Interrupted by the destruction of its window: the run is canceled, as with Cancel.");
    QTest::newRow("X server ends during an extraction")
        << "server ends" << int(InAnExtraction) << lost;
    QTest::newRow("X server ends in a step") << "server ends" << int(InAStep) << lost;
    QTest::newRow("connection killed during an extraction")
        << "xkill" << int(InAnExtraction) << lost;
    QTest::newRow("connection killed on the introduction page")
        << "xkill" << int(OnTheIntroduction) << lost;
    QTest::newRow("window destroyed in a step") << "windowclose" << int(InAStep) << destroyed;
    QTest::newRow("window destroyed on the introduction page")
        << "windowclose" << int(OnTheIntroduction) << destroyed;
}

void tst_WindowSystem::runEndsAsInterrupted()
{
    QFETCH(QString, event);
    QFETCH(int, point);
    QFETCH(QString, line);

    onOwnDisplay([&](VirtualDisplay &display) {
        const QString installer = writeInstaller(point == InAnExtraction ? scManyFiles : 3);
        QVERIFY(!installer.isEmpty());

        // The introduction page stays until something else happens.
        QString script = KwTest::demoScript(QStringLiteral("install.qs"));
        if (point == OnTheIntroduction) {
            script = m_folder.filePath(QStringLiteral("stay.qs"));
            QVERIFY(KwTest::writeFile(
                script,
                KwTest::readFile(KwTest::demoScript(QStringLiteral("install.qs")))
                    + "\nController.prototype.IntroductionPageCallback = function() {}\n"));
        }
        const QString hold = m_folder.filePath(QStringLiteral("hold"));
        QVERIFY(QDir().mkpath(hold));
        QProcessEnvironment runEnvironment = environment(display);
        runEnvironment.insert(QStringLiteral("KW_DEMO_HOLD"), hold);
        const QString target = m_folder.filePath(QStringLiteral("Kit"));

        if (!display.servesStill())
            return;
        QProcess process;
        QVERIFY(KwTest::startInstaller(&process, installer,
                                       { QStringLiteral("--script"), script,
                                         QStringLiteral("TargetDir=") + target,
                                         QStringLiteral("Select=") + scSelection },
                                       m_folder.path(), runEnvironment));
        const QString window = windowOf(display, &process);
        DISPLAY_VERIFY2(display, !window.isEmpty(), noWindowReason(&process, &display).constData());
        // The hold after the extraction keeps a run that extracted faster than it was seen under
        // way.
        if (point == InAnExtraction) {
            DISPLAY_VERIFY2(display,
                            waitForExtraction(target, hold + QStringLiteral("/held"), &process),
                            "The extraction was not seen.");
        } else if (point == InAStep) {
            DISPLAY_VERIFY2(display, waitForFile(hold + QStringLiteral("/held"), &process),
                            "The run was not held.");
        }

        if (event == QLatin1String("server ends"))
            display.stop();
        else if (event == QLatin1String("xkill"))
            DISPLAY_VERIFY(
                display,
                runTool(display, QStringLiteral("xkill"), { QStringLiteral("-id"), window }));
        else
            DISPLAY_VERIFY(display,
                           runTool(display, QStringLiteral("xdotool"),
                                   { QStringLiteral("windowclose"), window }));
        // The held step goes on, and so does its undo in the rollback.
        QVERIFY(KwTest::writeFile(hold + QStringLiteral("/go"), "go"));

        const KwTest::InstallerRun run = KwTest::finishInstallerRun(&process);
        QVERIFY2(run.exitCode == 3, qPrintable(KwTest::describeRun(run)));
        const QString err = QString::fromLocal8Bit(run.err);
        QVERIFY2(err.contains(line), qPrintable(KwTest::describeRun(run)));
        QVERIFY2(!err.contains(QLatin1String("X11 connection broke")),
                 qPrintable(KwTest::describeRun(run)));
        QVERIFY2(!QFileInfo::exists(target), qPrintable(KwTest::describeRun(run)));
    });
}

// The same where the program runs Qt's event dispatcher without GLib, as a user may ask.
void tst_WindowSystem::runEndsAsInterruptedWithoutGlib_data()
{
    runEndsAsInterrupted_data();
}

void tst_WindowSystem::runEndsAsInterruptedWithoutGlib()
{
    m_withoutGlib = true;
    runEndsAsInterrupted();
}

// The maintenance tool adds a component, Restart starts the wizard over, and the second pass is
// closed on its introduction page, as Escape closes it: canceled, exit code 3.
void tst_WindowSystem::restartThenCancel()
{
    onOwnDisplay([&](VirtualDisplay &display) {
        const QString installer = writeInstaller();
        QVERIFY(!installer.isEmpty());
        const QString target = m_folder.filePath(QStringLiteral("Kit"));
        const QProcessEnvironment runEnvironment = environment(display);
        if (!display.servesStill())
            return;
        KwTest::InstallerRun run = KwTest::runInstaller(
            installer,
            { QStringLiteral("--script"), KwTest::demoScript(QStringLiteral("install.qs")),
              QStringLiteral("TargetDir=") + target, QStringLiteral("Select=demokit.base") },
            m_folder.path(), runEnvironment);
        DISPLAY_VERIFY2(display, run.exitCode == 0, qPrintable(KwTest::describeRun(run)));

        // maintain.qs for the first pass; the second pass's introduction page is closed.
        const QString script = m_folder.filePath(QStringLiteral("restart.qs"));
        QVERIFY(KwTest::writeFile(
            script, KwTest::readFile(KwTest::demoScript(QStringLiteral("maintain.qs"))) + R"(
var passes = 0;
var firstIntroduction = Controller.prototype.IntroductionPageCallback;
Controller.prototype.IntroductionPageCallback = function()
{
    ++passes;
    if (passes == 1)
        firstIntroduction.call(this);
    else
        gui.reject();
}
Controller.prototype.FinishedPageCallback = function()
{
    gui.clickButton(buttons.CommitButton);
}
)"));
        const QString tool = target
            + QStringLiteral("/DemoKitMaintenanceTool.app/Contents/MacOS/DemoKitMaintenanceTool");
        if (!display.servesStill())
            return;
        run = KwTest::runInstaller(tool,
                                   { QStringLiteral("--manage-packages"),
                                     QStringLiteral("--script"), script,
                                     QStringLiteral("Add=demokit.extra.p0") },
                                   m_folder.path(), runEnvironment);
        DISPLAY_VERIFY2(display, run.exitCode == 3, qPrintable(KwTest::describeRun(run)));
        // The first pass did its work, and the maintenance tool knows it. (A run that lost its
        // server ends with exit code 3 too, maybe before the first pass was done.)
        DISPLAY_VERIFY(
            display,
            KwTest::installedComponents(target).contains(QStringLiteral("demokit.extra.p0")));
    });
}

// Given a target folder on its command line, the user opens the settings dialog on the
// introduction page and chooses the system proxy by keyboard; the wizard starts again with the new
// settings. The installation goes where the command line said, not to the configured default
// (a folder in the home folder), and it keeps the new proxy setting.
void tst_WindowSystem::targetDirStandsAfterASettingsChange()
{
    onOwnDisplay([&](VirtualDisplay &display) {
        const QString installer = writeInstaller();
        QVERIFY(!installer.isEmpty());
        // install.qs, with Settings pressed on the first pass of the introduction page.
        const QString script = m_folder.filePath(QStringLiteral("settings.qs"));
        QVERIFY(KwTest::writeFile(
            script, KwTest::readFile(KwTest::demoScript(QStringLiteral("install.qs"))) + R"(
var introductions = 0;
Controller.prototype.IntroductionPageCallback = function()
{
    ++introductions;
    press(introductions == 1 ? buttons.CustomButton1 : buttons.NextButton);
}
)"));
        QProcessEnvironment runEnvironment = environment(display);
        const QString home = m_folder.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(home));
        runEnvironment.insert(QStringLiteral("HOME"), home);
        const QString target = m_folder.filePath(QStringLiteral("Kit"));

        if (!display.servesStill())
            return;
        QProcess process;
        QVERIFY(KwTest::startInstaller(&process, installer,
                                       { QStringLiteral("--script"), script,
                                         QStringLiteral("TargetDir=") + target,
                                         QStringLiteral("Select=demokit.base") },
                                       m_folder.path(), runEnvironment));
        const QString dialog = windowOf(display, &process, QStringLiteral("Settings"));
        DISPLAY_VERIFY2(display, !dialog.isEmpty(), "The settings dialog did not show.");
        DISPLAY_VERIFY(display, chooseSystemProxy(display, dialog));

        const KwTest::InstallerRun run = KwTest::finishInstallerRun(&process);
        DISPLAY_VERIFY2(display, run.exitCode == 0, qPrintable(KwTest::describeRun(run)));
        QVERIFY2(KwTest::installedComponents(target).contains(QStringLiteral("demokit.base")),
                 qPrintable(KwTest::describeRun(run)));
        QVERIFY2(!QFileInfo::exists(home + QStringLiteral("/DemoKit")),
                 qPrintable(KwTest::describeRun(run)));
        QVERIFY2(KwTest::readFile(target + QStringLiteral("/network.xml"))
                     .contains("<ProxyType>1</ProxyType>"),
                 qPrintable(KwTest::describeRun(run)));
    });
}

// The user accepts the licence, goes back to the introduction page and opens the settings; the
// repository now offers base 2.0.0, whose licence of the same name has other terms. The user
// chooses the system proxy by keyboard and goes forth again: the licence page shows the new terms
// with "I do not accept" chosen and Next waiting. The control script is a careful user there: it
// quits when the page shows the new terms accepted already or lets them through, and otherwise
// accepts them and installs, so that the installation holds the terms the user accepted.
void tst_WindowSystem::licenceAcceptedAnewForOtherTerms()
{
    onOwnDisplay([&](VirtualDisplay &display) {
        const QString kit = m_folder.filePath(QStringLiteral("kit"));
        KwTest::DemoKitOptions options;
        options.fileSize = 256;
        const QString installer = KwTest::writeDemoKitInstaller(kit, options, m_server);
        QVERIFY(!installer.isEmpty());
        const QString script = m_folder.filePath(QStringLiteral("licence.qs"));
        QVERIFY(KwTest::writeFile(
            script, KwTest::readFile(KwTest::demoScript(QStringLiteral("install.qs"))) + R"(
var introductions = 0;
var licences = 0;
function goingBack()
{
    return licences == 1 && introductions == 1;
}
Controller.prototype.IntroductionPageCallback = function()
{
    ++introductions;
    press(introductions == 2 ? buttons.CustomButton1 : buttons.NextButton);
}
Controller.prototype.TargetDirectoryPageCallback = function()
{
    press(goingBack() ? buttons.BackButton : buttons.NextButton);
}
Controller.prototype.ComponentSelectionPageCallback = function()
{
    press(goingBack() ? buttons.BackButton : buttons.NextButton);
}
Controller.prototype.LicenseAgreementPageCallback = function()
{
    ++licences;
    var page = gui.currentPageWidget();
    var accept = page.findChild("AcceptLicenseRadioButton");
    if (licences == 1) {
        accept.checked = true;
        press(buttons.BackButton);
        return;
    }
    var text = page.findChild("LicenseTextBrowser").plainText;
    if (accept.checked || !page.findChild("RejectLicenseRadioButton").checked
        || gui.isButtonEnabled(buttons.NextButton) || text.indexOf("NEW TERMS 2.0") < 0) {
        installer.setMessageBoxAutomaticAnswer("cancelInstallation", QMessageBox.Yes);
        press(buttons.CancelButton);
        return;
    }
    accept.checked = true;
    press(buttons.NextButton);
}
)"));
        const QString target = m_folder.filePath(QStringLiteral("Kit"));

        if (!display.servesStill())
            return;
        QProcess process;
        QVERIFY(KwTest::startInstaller(
            &process, installer,
            { QStringLiteral("--script"), script, QStringLiteral("TargetDir=") + target },
            m_folder.path(), environment(display)));
        const QString dialog = windowOf(display, &process, QStringLiteral("Settings"));
        DISPLAY_VERIFY2(display, !dialog.isEmpty(), "The settings dialog did not show.");
        // While the dialog shows, the repository comes to offer the new version under other terms.
        options.url = m_server->url(QStringLiteral("/repository"));
        options.versions.insert(QStringLiteral("demokit.base"), QStringLiteral("2.0.0"));
        options.baseLicense = "NEW TERMS 2.0: by installing you agree to pay 1000 EUR.\n";
        QString error;
        QVERIFY2(KwTest::writeDemoKitRepository(kit, options, &error), qPrintable(error));
        m_server->serveFolder(QStringLiteral("/repository"), kit + QStringLiteral("/repository"));
        DISPLAY_VERIFY(display, chooseSystemProxy(display, dialog));

        const KwTest::InstallerRun run = KwTest::finishInstallerRun(&process);
        DISPLAY_VERIFY2(display, run.exitCode == 0, qPrintable(KwTest::describeRun(run)));
        QCOMPARE(KwTest::installedComponents(target).value(QStringLiteral("demokit.base")),
                 QStringLiteral("2.0.0"));
        QVERIFY2(KwTest::readFile(target + QStringLiteral("/Licenses/demokit.base/license.txt"))
                     .startsWith("NEW TERMS 2.0"),
                 qPrintable(KwTest::describeRun(run)));
    });
}

// A modal dialog of the wizard whose window another client destroys (xdotool windowclose) is
// taken as closed by the window manager: the settings dialog as canceled, a question as answered
// with its Escape button (No), a box that no close may end as answered by nobody. The wizard
// beneath answers again at once: Escape closes it on the introduction page, and asks its
// question whether to quit anew on the target page, which Return answers Yes; a script that
// asked goes on with the answer and closes it. Each way the run ends canceled (exit code 3), and
// not as interrupted.
enum AfterDialog {
    EscapeCloses, // Escape on the wizard's window closes it
    EscapeAsksAgain, // Escape asks whether to quit, Return answers Yes
    ScriptCloses, // the script closes the wizard
};

void tst_WindowSystem::destroyedDialogIsCanceled_data()
{
    QTest::addColumn<QByteArray>("callbacks");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("after");
    QTest::addColumn<QString>("printed");

    // A script's question, whose answer it prints before it closes the wizard.
    const auto scriptAsks = [](const QByteArray &buttons) {
        return "Controller.prototype.IntroductionPageCallback = function()\n{\n"
               "    var answer = QMessageBox.question(\"choice\", \"Choice\", \"Which?\", "
            + buttons
            + ");\n"
              "    print(\"answer \" + answer);\n"
              "    gui.clickButton(buttons.CancelButton);\n}\n";
    };
    QTest::newRow("settings dialog")
        << QByteArray("Controller.prototype.IntroductionPageCallback = function()\n"
                      "{\n    gui.clickButton(buttons.CustomButton1);\n}\n")
        << "Settings" << int(EscapeCloses) << QString();
    QTest::newRow("question whether to quit")
        << QByteArray("Controller.prototype.TargetDirectoryPageCallback = function()\n"
                      "{\n    gui.clickButton(buttons.CancelButton);\n}\n")
        << "Question" << int(EscapeAsksAgain) << QString();
    QTest::newRow("script's question, No its Escape button")
        << scriptAsks("QMessageBox.Yes | QMessageBox.No") << "Choice" << int(ScriptCloses)
        << QStringLiteral("answer %1").arg(int(QMessageBox::No));
    // Retry and Ignore: nothing answers Escape, the window manager's close is refused.
    QTest::newRow("script's box without an Escape button")
        << scriptAsks("QMessageBox.Retry | QMessageBox.Ignore") << "Choice" << int(ScriptCloses)
        << QStringLiteral("answer %1").arg(int(QMessageBox::NoButton));
}

void tst_WindowSystem::destroyedDialogIsCanceled()
{
    QFETCH(QByteArray, callbacks);
    QFETCH(QString, title);
    QFETCH(int, after);
    QFETCH(QString, printed);

    onOwnDisplay([&](VirtualDisplay &display) {
        const QString installer = writeInstaller();
        QVERIFY(!installer.isEmpty());
        const QString script = m_folder.filePath(QStringLiteral("dialog.qs"));
        QVERIFY(KwTest::writeFile(script,
                                  KwTest::readFile(KwTest::demoScript(QStringLiteral("install.qs")))
                                      + '\n' + callbacks));
        const QString target = m_folder.filePath(QStringLiteral("Kit"));

        if (!display.servesStill())
            return;
        QProcess process;
        QVERIFY(KwTest::startInstaller(&process, installer,
                                       { QStringLiteral("--verbose"), QStringLiteral("--script"),
                                         script, QStringLiteral("TargetDir=") + target },
                                       m_folder.path(), environment(display)));
        const QString window = windowOf(display, &process);
        DISPLAY_VERIFY2(display, !window.isEmpty(), noWindowReason(&process, &display).constData());
        const QString dialog = windowTitled(display, &process, title);
        DISPLAY_VERIFY2(display, !dialog.isEmpty(), "The dialog did not show.");
        DISPLAY_VERIFY(
            display,
            runTool(display, QStringLiteral("xdotool"), { QStringLiteral("windowclose"), dialog }));

        if (after == EscapeAsksAgain) {
            const QString question = windowTitled(display, &process, title, dialog, window);
            DISPLAY_VERIFY2(display, !question.isEmpty(), "The wizard did not ask again.");
            // Its key release may find the window gone already: the run's end says what counts.
            runTool(display, QStringLiteral("xdotool"),
                    { QStringLiteral("key"), QStringLiteral("--window"), question,
                      QStringLiteral("Return") });
        } else if (after == EscapeCloses) {
            DISPLAY_VERIFY2(display, endsPressingEscape(display, &process, window),
                            "Escape did not close the wizard.");
        }

        const KwTest::InstallerRun run = KwTest::finishInstallerRun(&process);
        // A run that lost its server ends with exit code 3 too, as interrupted.
        DISPLAY_VERIFY2(display,
                        !QString::fromLocal8Bit(run.err).contains(QLatin1String("Interrupted")),
                        qPrintable(KwTest::describeRun(run)));
        QVERIFY2(run.exitCode == 3, qPrintable(KwTest::describeRun(run)));
        const QString out = QString::fromLocal8Bit(run.out);
        QVERIFY2(out.contains(printed), qPrintable(KwTest::describeRun(run)));
        // Qt's requests on the window that is gone fail, as expected; the log says nothing of it.
        QVERIFY2(!out.contains(QLatin1String("XCB error")), qPrintable(KwTest::describeRun(run)));
        QVERIFY2(!QFileInfo::exists(target), qPrintable(KwTest::describeRun(run)));
    });
}

// While another library runs GLib's main loop (a native file dialog of GTK's platform theme), the
// watch reads the window system's events there: a connection killed or a window destroyed is
// reported from within that loop, not once it returns (kw-windowsystemloop runs it).
void tst_WindowSystem::reportedInGlibMainLoop_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("line");

    QTest::newRow("connection killed") << "xkill"
                                       << "display went away";
    QTest::newRow("window destroyed") << "windowclose"
                                      << "window destroyed";
}

void tst_WindowSystem::reportedInGlibMainLoop()
{
#ifndef KW_WINDOWSYSTEMLOOP
    QSKIP("Built without GLib.");
#else
    QFETCH(QString, event);
    QFETCH(QString, line);

    onOwnDisplay([&](VirtualDisplay &display) {
        if (!display.servesStill())
            return;
        QProcess process;
        process.setProcessEnvironment(environment(display));
        process.start(QStringLiteral(KW_WINDOWSYSTEMLOOP), QStringList());
        QVERIFY(process.waitForStarted(60000));
        QByteArray output;
        QDeadlineTimer deadline(KwTest::scInstallerRunTimeout);
        while (!output.contains('\n') && process.state() == QProcess::Running
               && !deadline.hasExpired()) {
            process.waitForReadyRead(1000);
            output += process.readAllStandardOutput();
        }
        DISPLAY_VERIFY2(display, output.startsWith("window "),
                        (output + process.readAllStandardError()).constData());
        const QString window = QString::fromLatin1(output.mid(7).trimmed());
        if (event == QLatin1String("xkill"))
            DISPLAY_VERIFY(
                display,
                runTool(display, QStringLiteral("xkill"), { QStringLiteral("-id"), window }));
        else
            DISPLAY_VERIFY(display,
                           runTool(display, QStringLiteral("xdotool"),
                                   { QStringLiteral("windowclose"), window }));

        const KwTest::InstallerRun run = KwTest::finishInstallerRun(&process);
        QVERIFY2(run.exitCode == 0, qPrintable(KwTest::describeRun(run)));
        QVERIFY2((output + run.out).contains(line.toLatin1()),
                 qPrintable(KwTest::describeRun(run)));
    });
#endif
}

QTEST_GUILESS_MAIN(tst_WindowSystem)
#include "tst_windowsystem.moc"
