// How a run ends, as a build machine sees it: the built setuphost in the demo kit's bundle and
// the maintenance tool it installs, on the offscreen platform, driven by the demo's control
// scripts against a repository this test serves over HTTP.
//
// The exit code is the run's outcome, whatever closes the finished page (Finish, Cancel, which
// the maintenance tool labels Finish, or the close box), after an installation, an update or an
// Add that succeeded or failed; a successful installation writes its log. The maintenance tool
// takes its mode options as written, the same one twice too, and refuses one written with "="
// or two different ones before anything changes; Qt's own options are Qt's in either spelling.
// And with the default idle limit, a failure that is certain where nobody can answer (a
// repository that cannot be read, a folder that is a file, a licence not accepted, a component
// nobody offers) ends the run at once with its reason.
#include "common/demokit.h"
#include "common/httptestserver.h"
#include "common/serverthread.h"
#include "common/testfolder.h"
#include "common/testutils.h"
#include "setuphost/setuphostrun.h"

#include <QtTest>

#include <memory>

namespace {

const QString scTool
    = QStringLiteral("/DemoKitMaintenanceTool.app/Contents/MacOS/DemoKitMaintenanceTool");
const QString scInstallScript = QStringLiteral(KW_SOURCE_DIR "/demo/install.qs");
const QString scMaintainScript = QStringLiteral(KW_SOURCE_DIR "/demo/maintain.qs");
// A certain failure ends within seconds; without that it would wait for the 30 s idle limit.
// The run is killed here, so that a run that waits fails the test instead of holding it.
const int scCertainFailureLimit = 20000;

// What a run ended as, read from the target afterwards.
QByteArray readme(const QString &target)
{
    return KwTest::readFile(target + QStringLiteral("/demokit/README"));
}

} // namespace

class tst_RunEnds : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void finishedPageClosed_data();
    void finishedPageClosed();
    void modeOptions_data();
    void modeOptions();
    void certainFailureEndsAtOnce_data();
    void certainFailureEndsAtOnce();

private:
    // The offscreen platform, TMPDIR and the XDG folders in the test's folder; the idle limit
    // the wizard has unless idleSeconds is given.
    QProcessEnvironment environment(int idleSeconds = 0) const;
    // The demo kit's installation of the base and the first extra, as installed once for the
    // whole test, back in its folder; its maintenance tool.
    QString restoreInstallation() const;
    // The installer's control script, or the maintenance tool's, with finishedPage as its
    // FinishedPageCallback's body when given.
    QString script(const QString &demoScript, const QByteArray &finishedPage) const;

    KwTest::TestFolder m_folder;
    // The demo kit, its repositories (1.0.0, and one that offers demokit.base 1.1.0) and the
    // installation taken as it was after the installer's run.
    KwTest::TestFolder m_kit;
    std::unique_ptr<KwTest::ServerThread> m_serverThread;
    KwTest::HttpTestServer *m_server = nullptr;
    QString m_installer;
};

void tst_RunEnds::initTestCase()
{
    m_serverThread = std::make_unique<KwTest::ServerThread>();
    m_server = m_serverThread->server();
    QVERIFY(m_serverThread->start());
    QVERIFY(m_kit.renew());
    QVERIFY(m_folder.renew());

    KwTest::DemoKitOptions options;
    options.packages = 2;
    options.filesPerArchive = 2;
    m_installer = KwTest::writeDemoKitInstaller(m_kit.path(), options, m_server);
    QVERIFY(!m_installer.isEmpty());
    options.versions.insert(QStringLiteral("demokit.base"), QStringLiteral("1.1.0"));
    QString error;
    QVERIFY2(
        KwTest::writeDemoKitRepository(m_kit.filePath(QStringLiteral("update")), options, &error),
        qPrintable(error));

    const QString target = m_kit.filePath(QStringLiteral("Kit"));
    const KwTest::InstallerRun run = KwTest::runInstaller(
        m_installer,
        { QStringLiteral("--script"), scInstallScript, QStringLiteral("TargetDir=") + target,
          QStringLiteral("Select=demokit.base,demokit.extra.p0") },
        m_folder.path(), environment());
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(KwTest::describeRun(run)));
    const KwTest::InstallerRun copy = KwTest::runInstaller(
        QStringLiteral("cp"),
        { QStringLiteral("-a"), target, target + QStringLiteral(".installed") });
    QVERIFY2(copy.exitCode == 0, qPrintable(KwTest::describeRun(copy)));
}

void tst_RunEnds::cleanupTestCase()
{
    m_serverThread.reset();
    m_server = nullptr;
}

void tst_RunEnds::init()
{
    QVERIFY(m_folder.renew());
    m_server->clearResponses();
    m_server->serveFolder(QStringLiteral("/repository"),
                          m_kit.filePath(QStringLiteral("repository")));
}

QProcessEnvironment tst_RunEnds::environment(int idleSeconds) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.remove(QStringLiteral("KITWARDEN_UNATTENDED_IDLE_TIMEOUT"));
    if (idleSeconds > 0) {
        environment.insert(QStringLiteral("KITWARDEN_UNATTENDED_IDLE_TIMEOUT"),
                           QString::number(idleSeconds));
    }
    const QString tmp = m_folder.filePath(QStringLiteral("tmp"));
    QDir().mkpath(tmp);
    environment.insert(QStringLiteral("TMPDIR"), tmp);
    KwTest::setOwnXdgFolders(&environment, m_folder.path());
    return environment;
}

QString tst_RunEnds::restoreInstallation() const
{
    const QString target = m_kit.filePath(QStringLiteral("Kit"));
    if (!QDir(target).removeRecursively())
        return QString();
    const KwTest::InstallerRun copy = KwTest::runInstaller(
        QStringLiteral("cp"),
        { QStringLiteral("-a"), target + QStringLiteral(".installed"), target });
    return copy.exitCode == 0 ? target + scTool : QString();
}

QString tst_RunEnds::script(const QString &demoScript, const QByteArray &finishedPage) const
{
    if (finishedPage.isEmpty())
        return demoScript;
    const QString path = m_folder.filePath(QStringLiteral("control.qs"));
    const QByteArray callback = "\nController.prototype.FinishedPageCallback = function()\n{\n    "
        + finishedPage + "\n}\n";
    return KwTest::writeFile(path, KwTest::readFile(demoScript) + callback) ? path : QString();
}

// -- the finished page

void tst_RunEnds::finishedPageClosed_data()
{
    QTest::addColumn<QString>("task"); // "install", "update" or "add"
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QByteArray>("close"); // the finished page's callback

    const QByteArray finish = "gui.clickButton(buttons.FinishButton);";
    const QByteArray cancel = "gui.clickButton(buttons.CancelButton);";
    for (const bool succeeds : { true, false }) {
        const char *const outcome = succeeds ? "succeeds" : "fails";
        // The installer's Finish, and its Cancel, hidden there, which a script can press still.
        QTest::addRow("install %s, Finish", outcome) << "install" << succeeds << finish;
        QTest::addRow("install %s, Cancel", outcome) << "install" << succeeds << cancel;
        // The maintenance tool's Finish is its Cancel button (Restart, beside it, starts
        // another task).
        QTest::addRow("update %s, Cancel", outcome) << "update" << succeeds << cancel;
        QTest::addRow("add %s, Cancel", outcome) << "add" << succeeds << cancel;
    }
    // The window's close box and Escape, and the script's own close, take the same way as
    // Cancel (tst_packagemanagergui has each after either outcome).
    QTest::newRow("install succeeds, close box")
        << QStringLiteral("install") << true << QByteArray("gui.reject();");
    QTest::newRow("add fails, close box")
        << QStringLiteral("add") << false << QByteArray("gui.reject();");
    QTest::newRow("install succeeds, rejectWithoutPrompt")
        << QStringLiteral("install") << true << QByteArray("gui.rejectWithoutPrompt();");
}

void tst_RunEnds::finishedPageClosed()
{
    QFETCH(QString, task);
    QFETCH(bool, succeeds);
    QFETCH(QByteArray, close);

    const bool install = task == QLatin1String("install");
    const QString target = install ? m_folder.filePath(QStringLiteral("Kit"))
                                   : m_kit.filePath(QStringLiteral("Kit"));
    QString program = m_installer;
    QStringList arguments;
    QString broken; // the archive the server does not have
    if (install) {
        arguments << QStringLiteral("TargetDir=") + target
                  << QStringLiteral("Select=demokit.base,demokit.extra.p0");
        broken = QStringLiteral("demokit.extra.p0/1.0.0data0.7z");
    } else {
        program = restoreInstallation();
        QVERIFY(!program.isEmpty());
        if (task == QLatin1String("update")) {
            m_server->serveFolder(QStringLiteral("/repository"),
                                  m_kit.filePath(QStringLiteral("update/repository")));
            arguments << QStringLiteral("--updater");
            broken = QStringLiteral("demokit.base/1.1.0base.7z");
        } else {
            arguments << QStringLiteral("--manage-packages")
                      << QStringLiteral("Add=demokit.extra.p1");
            broken = QStringLiteral("demokit.extra.p1/1.0.0data0.7z");
        }
    }
    if (!succeeds) {
        m_server->setResponse(QStringLiteral("/repository/") + broken,
                              KwTest::HttpTestServer::failing(404));
    }
    const QString control = script(install ? scInstallScript : scMaintainScript, close);
    QVERIFY(!control.isEmpty());
    const QByteArray logBefore = KwTest::readFile(target + QStringLiteral("/InstallationLog.txt"));

    // The idle limit is short, and a press that closes nothing shows as a run that stood still.
    const KwTest::InstallerRun run = KwTest::runInstaller(
        program, QStringList { QStringLiteral("--script"), control } + arguments, m_folder.path(),
        environment(3));
    QVERIFY2(run.finished, qPrintable(KwTest::describeRun(run)));
    QVERIFY2(run.exitCode == (succeeds ? 0 : 1), qPrintable(KwTest::describeRun(run)));
    QVERIFY2(!run.err.contains("The wizard stayed on the page"),
             qPrintable(KwTest::describeRun(run)));

    // What the run did is there, and its log beside it.
    const QByteArray log = KwTest::readFile(target + QStringLiteral("/InstallationLog.txt"));
    if (install && !succeeds) {
        QVERIFY(!QFileInfo::exists(target));
    } else {
        QVERIFY2(log.size() > logBefore.size() && log.startsWith(logBefore),
                 qPrintable(KwTest::describeRun(run)));
    }
    if (install && succeeds)
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/p0/a0/file0.bin")));
    if (task == QLatin1String("update"))
        QCOMPARE(readme(target), succeeds ? QByteArray("Demo kit 1.1.0.\n") : "Demo kit 1.0.0.\n");
    if (task == QLatin1String("add"))
        QCOMPARE(QFileInfo::exists(target + QStringLiteral("/p1/a0/file0.bin")), succeeds);
}

// -- the maintenance tool's mode options

void tst_RunEnds::modeOptions_data()
{
    QTest::addColumn<QStringList>("arguments"); // before --script demo/maintain.qs
    QTest::addColumn<bool>("display"); // false: no display and no platform chosen beforehand
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("line"); // on standard error, once
    QTest::addColumn<bool>("added"); // demokit.extra.p1 is installed afterwards

    const QByteArray noUpdates = "IntroductionPage: No updates available.\n";
    const QString add = QStringLiteral("Add=demokit.extra.p1");
    QTest::newRow("--updater=true")
        << QStringList { QStringLiteral("--updater=true") } << true << 1
        << QByteArray("Refusing \"--updater=true\": --updater chooses the maintenance tool's mode "
                      "and takes no value (written alone: --updater).\n")
        << false;
    QTest::newRow("--manage-packages=1")
        << QStringList { QStringLiteral("--manage-packages=1"), add } << true << 1
        << QByteArray("Refusing \"--manage-packages=1\": --manage-packages chooses the "
                      "maintenance tool's mode and takes no value (written alone: "
                      "--manage-packages).\n")
        << false;
    QTest::newRow("Updater=true, the spelling without dashes")
        << QStringList { QStringLiteral("Updater=true") } << true << 1
        << QByteArray("Refusing \"Updater=true\": Updater chooses the maintenance tool's mode and "
                      "takes no value (written alone: Updater).\n")
        << false;
    QTest::newRow("--updater twice")
        << QStringList { QStringLiteral("--updater"), QStringLiteral("--updater") } << true << 0
        << noUpdates << false;
    QTest::newRow("--manage-packages twice, spelt both ways")
        << QStringList { QStringLiteral("--manage-packages"), add,
                         QStringLiteral("ManagePackages") }
        << true << 0 << QByteArray() << true;
    QTest::newRow("--manage-packages --updater")
        << QStringList { QStringLiteral("--manage-packages"), QStringLiteral("--updater") } << true
        << 1
        << QByteArray("Refusing --updater after --manage-packages: the maintenance tool runs in "
                      "one mode at a time.\n")
        << false;
    QTest::newRow("--updater Updater=1")
        << QStringList { QStringLiteral("--updater"), QStringLiteral("Updater=1") } << true << 1
        << QByteArray("Refusing \"Updater=1\": Updater chooses the maintenance tool's mode and "
                      "takes no value (written alone: Updater).\n")
        << false;
    // The options that choose another program mode than the wizard's, written with '='.
    QTest::newRow("--checkupdates=1")
        << QStringList { QStringLiteral("--checkupdates=1") } << true << 1
        << QByteArray("Refusing \"--checkupdates=1\": --checkupdates chooses what the program "
                      "does and is written alone, apart from its arguments, not with \"=\".\n")
        << false;
    QTest::newRow("--update-setuphost=base")
        << QStringList { QStringLiteral("--update-setuphost=base") } << true << 1
        << QByteArray("Refusing \"--update-setuphost=base\": --update-setuphost chooses what the "
                      "program does and is written alone, apart from its arguments, not with "
                      "\"=\".\n")
        << false;
    QTest::newRow("--platform offscreen --style Fusion, no display")
        << QStringList { QStringLiteral("--platform"), QStringLiteral("offscreen"),
                         QStringLiteral("--style"), QStringLiteral("Fusion"),
                         QStringLiteral("--updater") }
        << false << 0 << noUpdates << false;
}

void tst_RunEnds::modeOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, display);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, line);
    QFETCH(bool, added);

    const QString tool = restoreInstallation();
    QVERIFY(!tool.isEmpty());
    const QString target = m_kit.filePath(QStringLiteral("Kit"));
    const QMap<QString, QByteArray> before = KwTest::folderSnapshot(target);
    QProcessEnvironment env = environment(3);
    if (!display) {
        for (const char *name : { "QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY" })
            env.remove(QString::fromLatin1(name));
    }

    const KwTest::InstallerRun run = KwTest::runInstaller(
        tool, arguments + QStringList { QStringLiteral("--script"), scMaintainScript },
        m_folder.path(), env);
    QVERIFY2(run.finished && run.exitCode == exitCode, qPrintable(KwTest::describeRun(run)));
    if (!line.isEmpty())
        QVERIFY2(run.err.count(line) == 1, qPrintable(KwTest::describeRun(run)));
    QVERIFY2(!run.err.contains("Unknown option"), qPrintable(KwTest::describeRun(run)));
    QCOMPARE(QFileInfo::exists(target + QStringLiteral("/p1/a0/file0.bin")), added);
    if (added)
        return;
    // Nothing else changed; a run that went on adds its part to the log.
    QMap<QString, QByteArray> after = KwTest::folderSnapshot(target);
    const QString log = QStringLiteral("InstallationLog.txt");
    QVERIFY(after.value(log).startsWith(before.value(log)));
    after.insert(log, before.value(log));
    QCOMPARE(after.keys(), before.keys());
    QCOMPARE(after, before);
}

// -- certain failures where nobody can answer

void tst_RunEnds::certainFailureEndsAtOnce_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("reason"); // after the page's name; "{t}" stands for the folder

    QTest::newRow("Updates.xml is no XML") << "no XML"
                                           << "IntroductionPage"
                                           << "Could not fetch a valid version of Updates.xml";
    QTest::newRow("the repository is gone") << "gone"
                                            << "IntroductionPage"
                                            << "Not Found";
    QTest::newRow("the updater's repository is gone") << "updater, gone"
                                                      << "IntroductionPage"
                                                      << "Not Found";
    QTest::newRow("TargetDir is a file") << "file"
                                         << "TargetDirectoryPage"
                                         << "{t}/Kit is a file, not a folder.";
    QTest::newRow("the licence not accepted") << "licence"
                                              << "LicenseAgreementPage"
                                              << "the licence agreement is not accepted.";
    QTest::newRow("Add= of a component nobody offers")
        << "add"
        << "ComponentSelectionPage"
        << "no repository offers the component demokit.nosuch.";
    // One of them is offered: adding it alone would be less than was asked, and called success.
    QTest::newRow("Add= of one offered, one nobody offers")
        << "add some"
        << "ComponentSelectionPage"
        << "no repository offers the component demokit.nosuch.";
}

void tst_RunEnds::certainFailureEndsAtOnce()
{
    QFETCH(QString, failure);
    QFETCH(QString, page);
    QFETCH(QString, reason);
    reason.replace(QLatin1String("{t}"), m_folder.path());

    const QString updates = QStringLiteral("/repository/Updates.xml");
    if (failure == QLatin1String("no XML"))
        m_server->setResponse(updates, KwTest::HttpTestServer::ok("this is no XML <"));
    else if (failure.endsWith(QLatin1String("gone")))
        m_server->setResponse(updates, KwTest::HttpTestServer::failing(404));

    QString program = m_installer;
    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    QStringList arguments { QStringLiteral("--script"), scInstallScript,
                            QStringLiteral("TargetDir=") + target };
    if (failure == QLatin1String("file"))
        QVERIFY(KwTest::writeFile(target, "a file\n"));
    if (failure == QLatin1String("licence")) {
        // Next without accepting it: the button is off.
        const QString path = m_folder.filePath(QStringLiteral("licence.qs"));
        QVERIFY(KwTest::writeFile(path,
                                  KwTest::readFile(scInstallScript)
                                      + "\nController.prototype.LicenseAgreementPageCallback = "
                                        "function()\n{\n    gui.clickButton(buttons.NextButton);"
                                        "\n}\n"));
        arguments[1] = path;
    }
    const bool adds = failure.startsWith(QLatin1String("add"));
    QMap<QString, QByteArray> installed;
    if (failure == QLatin1String("updater, gone") || adds) {
        program = restoreInstallation();
        QVERIFY(!program.isEmpty());
        installed = KwTest::folderSnapshot(m_kit.filePath(QStringLiteral("Kit")));
        arguments = QStringList { QStringLiteral("--script"), scMaintainScript };
        if (failure == QLatin1String("add")) {
            arguments << QStringLiteral("--manage-packages")
                      << QStringLiteral("Add=demokit.nosuch");
        } else if (adds) {
            arguments << QStringLiteral("--manage-packages")
                      << QStringLiteral("Add=demokit.extra.p1,demokit.nosuch");
        } else {
            arguments << QStringLiteral("--updater");
        }
    }

    QProcess process;
    QVERIFY(KwTest::startInstaller(&process, program, arguments, m_folder.path(), environment()));
    const KwTest::InstallerRun run = KwTest::finishInstallerRun(&process, scCertainFailureLimit);
    QVERIFY2(run.finished && run.exitCode == 1, qPrintable(KwTest::describeRun(run)));
    const QString line = QStringLiteral("The wizard cannot go on from the page %1, and nobody can "
                                        "answer it: the run ends. The page did not go on: ")
                             .arg(page);
    const QStringList lines = QString::fromLocal8Bit(run.err).split(QLatin1Char('\n'));
    const QStringList ending = lines.filter(line);
    QVERIFY2(ending.size() == 1, qPrintable(KwTest::describeRun(run)));
    QVERIFY2(ending.first().startsWith(line) && ending.first().contains(reason),
             qPrintable(reason + QLatin1String(" not in:\n") + ending.first()));
    QVERIFY2(!run.err.contains("The wizard stayed on the page"),
             qPrintable(KwTest::describeRun(run)));
    if (failure == QLatin1String("file"))
        QCOMPARE(KwTest::readFile(target), QByteArray("a file\n"));
    else if (program == m_installer)
        QVERIFY(!QFileInfo::exists(target));
    if (adds) {
        // The run ended before it changed anything; only the log has a part more.
        QMap<QString, QByteArray> after
            = KwTest::folderSnapshot(m_kit.filePath(QStringLiteral("Kit")));
        const QString log = QStringLiteral("InstallationLog.txt");
        if (installed.contains(log))
            after.insert(log, installed.value(log));
        else
            after.remove(log);
        QCOMPARE(after.keys(), installed.keys());
        QCOMPARE(after, installed);
    }
}

QTEST_GUILESS_MAIN(tst_RunEnds)
#include "tst_runends.moc"
