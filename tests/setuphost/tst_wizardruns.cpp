// The wizards as a build machine drives them: the built setuphost in the demo kit's bundle, on
// the offscreen platform, each run steered by the control scripts in demo/. The demo
// repository is served over HTTP by this test. One installation of two of the three
// components, then its maintenance tool started again for each task: add the third, remove
// one, update after the repository offers a new version (and not when it cannot be read), and
// remove everything. A run that is canceled while it downloads rolls back and leaves no target
// behind. The folder page's checks as such a run meets them: the box it answers by itself (on
// standard error), the warning under the folder, and whether the run goes on to the component
// selection; a home folder with nothing but hidden entries in it is refused, and a removal
// whose recorded target is the home folder leaves it with the user's files. A control script
// that asks the wizard to move its own widgets is refused, says so, and installs all the same.
// Nor can a script have the wizard skip the run, start it twice or go on past its end: each
// such request is refused and said once, the installation happens once, and the program ends
// with the wizard, also when the script took a form out of the page it was on.
#include "common/demokit.h"
#include "common/httptestserver.h"
#include "common/serverthread.h"
#include "common/testfolder.h"
#include "common/testutils.h"
#include "setuphost/setuphostrun.h"

#include <QDeadlineTimer>
#include <QDirIterator>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

namespace {

const QString scBase = QStringLiteral("demokit.base");
const QString scFirst = QStringLiteral("demokit.extra.p0");
const QString scSecond = QStringLiteral("demokit.extra.p1");

// A form of the base package, which scripts may place in the wizard.
const QByteArray scFormB = R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>FormB</class>
 <widget class="QWidget" name="FormB">
  <layout class="QVBoxLayout" name="layout">
   <item>
    <widget class="QLabel" name="label">
     <property name="text">
      <string>A form of the base package.</string>
     </property>
    </widget>
   </item>
  </layout>
 </widget>
</ui>
)";

using KwTest::demoScript;
using KwTest::installedComponents;

// Runs the program until awaited appears on its standard error or it ends, whichever comes
// first; a program still running then is killed (finished stays false).
KwTest::InstallerRun runUntilSeen(const QString &program, const QStringList &arguments,
                                  const QProcessEnvironment &environment, const QByteArray &awaited)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(environment);
    process.setReadChannel(QProcess::StandardError);
    process.start();
    KwTest::InstallerRun run;
    if (!process.waitForStarted(KwTest::scInstallerRunTimeout))
        return run;
    process.closeWriteChannel();
    QDeadlineTimer deadline(KwTest::scInstallerRunTimeout);
    while (process.state() == QProcess::Running && !run.err.contains(awaited)
           && !deadline.hasExpired()) {
        process.waitForReadyRead(int(qBound<qint64>(1, deadline.remainingTime(), 1000)));
        run.err += process.readAllStandardError();
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(KwTest::scInstallerRunTimeout);
    } else {
        run.finished = true;
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    run.out = process.readAllStandardOutput();
    run.err += process.readAllStandardError();
    return run;
}

} // namespace

class tst_WizardRuns : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void installAndMaintain();
    void cancelAsTheRunStarts();
    void folderChecks_data();
    void folderChecks();
    void homeWithOnlyHiddenEntriesIsRefused();
    void removalKeepsTheHomeFolder();
    void scriptRequestsForTheWindowsWidgets();
    void scriptCannotSkipOrRepeatTheRun_data();
    void scriptCannotSkipOrRepeatTheRun();

private:
    // Writes the demo kit (its repository at the given versions) and places the built program
    // in its bundle; returns the installer's executable.
    QString writeInstaller(const QMap<QString, QString> &versions = {},
                           const QMap<QString, QByteArray> &baseForms = {});
    // A run on the offscreen platform in the test's folder; home replaces HOME when given.
    KwTest::InstallerRun run(const QString &program, const QStringList &arguments,
                             const QString &home = QString()) const;
    static QProcessEnvironment runEnvironment(const QString &home);
    // The demo's unattended installation of the base and the first component into target, with
    // the demo's control script or the given one.
    KwTest::InstallerRun installTwo(const QString &installer, const QString &target,
                                    const QString &script = QString()) const;

    KwTest::TestFolder m_folder;
    std::unique_ptr<KwTest::ServerThread> m_serverThread;
    KwTest::HttpTestServer *m_server = nullptr;
};

void tst_WizardRuns::initTestCase()
{
    m_serverThread = std::make_unique<KwTest::ServerThread>();
    m_server = m_serverThread->server();
    QVERIFY(m_serverThread->start());
}

void tst_WizardRuns::cleanupTestCase()
{
    m_serverThread.reset();
    m_server = nullptr;
}

void tst_WizardRuns::init()
{
    QVERIFY(m_folder.renew());
    m_server->clearResponses();
    m_server->clearRequests();
}

QString tst_WizardRuns::writeInstaller(const QMap<QString, QString> &versions,
                                       const QMap<QString, QByteArray> &baseForms)
{
    KwTest::DemoKitOptions options;
    options.packages = 2;
    options.filesPerArchive = 2;
    options.versions = versions;
    options.baseForms = baseForms;
    return KwTest::writeDemoKitInstaller(m_folder.path(), options, m_server);
}

QProcessEnvironment tst_WizardRuns::runEnvironment(const QString &home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // A run that cannot go on ends after this long; one that goes on never does.
    environment.insert(QStringLiteral("KITWARDEN_UNATTENDED_IDLE_TIMEOUT"), QStringLiteral("10"));
    if (!home.isEmpty())
        environment.insert(QStringLiteral("HOME"), home);
    return environment;
}

KwTest::InstallerRun tst_WizardRuns::run(const QString &program, const QStringList &arguments,
                                         const QString &home) const
{
    return KwTest::runInstaller(program, arguments, m_folder.path(), runEnvironment(home));
}

KwTest::InstallerRun tst_WizardRuns::installTwo(const QString &installer, const QString &target,
                                                const QString &script) const
{
    return run(installer,
               { QStringLiteral("--script"),
                 script.isEmpty() ? demoScript(QStringLiteral("install.qs")) : script,
                 QStringLiteral("TargetDir=") + target,
                 QStringLiteral("Select=") + scBase + QLatin1Char(',') + scFirst });
}

void tst_WizardRuns::installAndMaintain()
{
    const QString installer = writeInstaller();
    QVERIFY(!installer.isEmpty());
    const QString target = m_folder.filePath(QStringLiteral("installed/DemoKit"));
    const QString tool = target
        + QStringLiteral("/DemoKitMaintenanceTool.app/Contents/MacOS/DemoKitMaintenanceTool");

    // Two of three components.
    KwTest::InstallerRun result = installTwo(installer, target);
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(KwTest::describeRun(result)));
    QCOMPARE(installedComponents(target).keys(), QStringList({ scBase, scFirst }));
    QCOMPARE(KwTest::readFile(target + QStringLiteral("/demokit/README")),
             QByteArray("Demo kit 1.0.0.\n"));
    QVERIFY(QFileInfo::exists(target + QStringLiteral("/p0/a0/file0.bin")));
    QVERIFY(!QFileInfo::exists(target + QStringLiteral("/p1")));
    QVERIFY(QFileInfo(tool).isExecutable());

    // The third one added by the package manager.
    const QString maintain = demoScript(QStringLiteral("maintain.qs"));
    result = run(tool,
                 { QStringLiteral("--manage-packages"), QStringLiteral("--script"), maintain,
                   QStringLiteral("Add=") + scSecond });
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(KwTest::describeRun(result)));
    QCOMPARE(installedComponents(target).keys(), QStringList({ scBase, scFirst, scSecond }));
    QVERIFY(QFileInfo::exists(target + QStringLiteral("/p1/a0/file0.bin")));

    // One removed.
    result = run(tool,
                 { QStringLiteral("--manage-packages"), QStringLiteral("--script"), maintain,
                   QStringLiteral("Remove=") + scFirst });
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(KwTest::describeRun(result)));
    QCOMPARE(installedComponents(target).keys(), QStringList({ scBase, scSecond }));
    QVERIFY(!QFileInfo::exists(target + QStringLiteral("/p0")));
    QVERIFY(QFileInfo::exists(target + QStringLiteral("/p1/a0/file0.bin")));

    // The repository offers a new version of the base: the updater installs it.
    KwTest::DemoKitOptions newer;
    newer.packages = 2;
    newer.filesPerArchive = 2;
    newer.versions.insert(scBase, QStringLiteral("1.1.0"));
    QString error;
    QVERIFY2(KwTest::writeDemoKitRepository(m_folder.path(), newer, &error), qPrintable(error));
    m_server->serveFolder(QStringLiteral("/repository"),
                          m_folder.filePath(QStringLiteral("repository")));
    result = run(tool, { QStringLiteral("--updater"), QStringLiteral("--script"), maintain });
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(KwTest::describeRun(result)));
    QCOMPARE(installedComponents(target).value(scBase), QStringLiteral("1.1.0"));
    QCOMPARE(installedComponents(target).keys(), QStringList({ scBase, scSecond }));
    QCOMPARE(KwTest::readFile(target + QStringLiteral("/demokit/README")),
             QByteArray("Demo kit 1.1.0.\n"));

    // The repository cannot be read: the updater says why on standard error, and the run,
    // which nobody can take further, ends there as failed, with the installation as it was.
    m_server->setResponse(QStringLiteral("/repository/Updates.xml"),
                          KwTest::HttpTestServer::failing(404));
    result = run(tool, { QStringLiteral("--updater"), QStringLiteral("--script"), maintain });
    QVERIFY2(result.finished && result.exitCode == 1, qPrintable(KwTest::describeRun(result)));
    QVERIFY2(result.err.contains("IntroductionPage: Could not fetch Updates.xml from repository"),
             qPrintable(KwTest::describeRun(result)));
    QCOMPARE(installedComponents(target).value(scBase), QStringLiteral("1.1.0"));
    QCOMPARE(installedComponents(target).keys(), QStringList({ scBase, scSecond }));
    m_server->serveFolder(QStringLiteral("/repository"),
                          m_folder.filePath(QStringLiteral("repository")));

    // Everything removed, the maintenance tool with it.
    result = run(tool, { QStringLiteral("--script"), maintain });
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(KwTest::describeRun(result)));
    QVERIFY2(!QFileInfo::exists(target), qPrintable(KwTest::describeRun(result)));
}

void tst_WizardRuns::cancelAsTheRunStarts()
{
    const QString installer = writeInstaller();
    QVERIFY(!installer.isEmpty());
    // The second component's archive stops halfway, so a run that fetched it anyway would wait
    // there; the script presses Cancel and confirms as the run starts, before any download.
    const QString archive
        = QStringLiteral("/repository/") + scFirst + QStringLiteral("/1.0.0data0.7z");
    m_server->setResponse(
        archive,
        KwTest::HttpTestServer::stallHalfway(m_folder.filePath(
            QStringLiteral("repository/") + scFirst + QStringLiteral("/1.0.0data0.7z"))));
    // The demo's installation script, with a constructor that also cancels once the run has
    // started.
    const QString script = m_folder.filePath(QStringLiteral("cancel.qs"));
    QVERIFY(KwTest::writeFile(
        script,
        KwTest::readFile(demoScript(QStringLiteral("install.qs")))
            + "\nvar installController = Controller;\n"
              "Controller = function()\n{\n"
              "    installController.call(this);\n"
              "    installer.setMessageBoxAutomaticAnswer(\"cancelInstallation\", "
              "QMessageBox.Yes);\n"
              "    installer.installationStarted.connect(function() {\n"
              "        gui.clickButton(buttons.CancelButton);\n"
              "    });\n"
              "}\n"
              "Controller.prototype = installController.prototype;\n"));

    const QString target = m_folder.filePath(QStringLiteral("installed/DemoKit"));
    // Should the run still fetch, the stalled server holds it a few seconds rather than the
    // default half minute (twice over, as half the archive arrives in the first window).
    QProcessEnvironment environment = runEnvironment(QString());
    environment.insert(QStringLiteral("KITWARDEN_DOWNLOAD_STALL_TIMEOUT"), QStringLiteral("3"));
    const KwTest::InstallerRun result = KwTest::runInstaller(
        installer,
        { QStringLiteral("--script"), script, QStringLiteral("TargetDir=") + target,
          QStringLiteral("Select=") + scBase + QLatin1Char(',') + scFirst },
        m_folder.path(), environment);
    QVERIFY2(result.finished && result.exitCode == 3, qPrintable(KwTest::describeRun(result)));
    QVERIFY2(!QFileInfo::exists(target), qPrintable(KwTest::describeRun(result)));
    QVERIFY(!QFileInfo::exists(m_folder.filePath(QStringLiteral("installed"))
                               + QStringLiteral("/DemoKit/components.xml")));
    // A canceled run fetches no archive.
    for (const KwTest::HttpTestServer::Request &request : m_server->requests())
        QVERIFY2(!request.path.contains("data0.7z"), request.path.constData());
}

void tst_WizardRuns::folderChecks_data()
{
    QTest::addColumn<QString>("folder"); // "{t}" stands for the test's folder
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("seen"); // on standard output or error
    QTest::addColumn<bool>("movesOn");

    const QString invalid = QStringLiteral("Next disabled, warning: ");
    const QString error = QStringLiteral("Error (%1, answered Ok without a user): ");
    const QString question
        = QStringLiteral("Warning (OverwriteTargetDirectory, answered %1 without "
                         "a user): ");
    const QString wrong = error.arg(QStringLiteral("WrongTargetDirectory"))
        + QStringLiteral("You have selected an existing file or symlink, please choose a "
                         "different target for installation.");
    const QString wipe = QStringLiteral(
        "You have selected an existing, non-empty folder for installation.\nNote that it will be "
        "completely wiped on uninstallation of this application.");
    const QStringList none;
    const QStringList noChecks { QStringLiteral("RemoveTargetDir=False") };

    QTest::newRow("new folder") << QStringLiteral("{t}/new") << none
                                << QStringLiteral("Next enabled, warning: \n") << true;
    QTest::newRow("empty")
        << QString() << none
        << invalid
            + QStringLiteral(
                "The installation path cannot be empty, please specify a valid folder.")
        << false;
    QTest::newRow("relative") << QStringLiteral("installed/kit") << none
                              << invalid
            + QStringLiteral("The installation path cannot be relative, please specify an absolute "
                             "path.")
                              << false;
    QTest::newRow("forbidden character") << QStringLiteral("{t}/kit#1") << none
                                         << invalid
            + QStringLiteral("The installation path must not contain \"#\", please specify a "
                             "valid folder.")
                                         << false;
    QTest::newRow("non-ASCII") << QStringLiteral("{t}/Gr\u00fcn") << none
                               << error.arg(QStringLiteral("NonAsciiTarget"))
            + QStringLiteral("The path or installation directory contains non ASCII characters.")
                               << false;
    QTest::newRow("home")
        << QStringLiteral("{t}/home") << none
        << error.arg(QStringLiteral("ForbiddenTargetDirectory"))
            + QStringLiteral(
                "As the install directory is completely deleted installing in {t}/home "
                "is forbidden.")
        << false;
    QTest::newRow("root") << QStringLiteral("/") << none
                          << error.arg(QStringLiteral("ForbiddenTargetDirectory"))
            + QStringLiteral("As the install directory is completely deleted installing in / is "
                             "forbidden.")
                          << false;
    QTest::newRow("file") << QStringLiteral("{t}/home/notes.txt") << none << wrong << false;
    QTest::newRow("dangling link") << QStringLiteral("{t}/dangling") << none << wrong << false;
    QTest::newRow("non-empty folder, No")
        << QStringLiteral("{t}/full") << none << question.arg(QStringLiteral("No")) + wipe << false;
    QTest::newRow("earlier installation, No") << QStringLiteral("{t}/earlier") << none
                                              << question.arg(QStringLiteral("No"))
            + QStringLiteral("The folder you selected exists already and contains an "
                             "installation of Demo Kit.\nDo you want to overwrite it?")
                                              << false;
    QTest::newRow("earlier installation, Yes")
        << QStringLiteral("{t}/earlier") << QStringList { QStringLiteral("Overwrite=true") }
        << question.arg(QStringLiteral("Yes")) << true;
    // Hidden entries are the user's as much as any other: the folder is wiped on removal.
    QTest::newRow("hidden files only, No") << QStringLiteral("{t}/hidden") << none
                                           << question.arg(QStringLiteral("No")) + wipe << false;
    QTest::newRow("a .git folder only, No")
        << QStringLiteral("{t}/git") << none << question.arg(QStringLiteral("No")) + wipe << false;
    QTest::newRow("a .git folder only, Yes")
        << QStringLiteral("{t}/git") << QStringList { QStringLiteral("Overwrite=true") }
        << question.arg(QStringLiteral("Yes")) + wipe << true;
    QTest::newRow("a file manager's file only")
        << QStringLiteral("{t}/metadata") << none << QStringLiteral("Next enabled") << true;
    QTest::newRow("no checks, home")
        << QStringLiteral("{t}/home") << noChecks << QStringLiteral("Next enabled") << true;
    QTest::newRow("no checks, file") << QStringLiteral("{t}/home/notes.txt") << noChecks
                                     << QStringLiteral("Next enabled") << true;
}

void tst_WizardRuns::folderChecks()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, arguments);
    QFETCH(QString, seen);
    QFETCH(bool, movesOn);

    const QString installer = writeInstaller();
    QVERIFY(!installer.isEmpty());
    const QString home = m_folder.filePath(QStringLiteral("home"));
    QVERIFY(KwTest::writeFile(home + QStringLiteral("/notes.txt"), "notes\n"));
    QVERIFY(KwTest::writeFile(m_folder.filePath(QStringLiteral("full/readme.txt")), "readme\n"));
    QVERIFY(KwTest::writeFile(m_folder.filePath(QStringLiteral("hidden/.settings")), "x\n"));
    QVERIFY(KwTest::writeFile(m_folder.filePath(QStringLiteral("git/.git/HEAD")),
                              "ref: refs/heads/main\n"));
    QVERIFY(KwTest::writeFile(m_folder.filePath(QStringLiteral("metadata/.DS_Store")), "x"));
    QVERIFY(KwTest::writeFile(
        m_folder.filePath(QStringLiteral("earlier/DemoKitMaintenanceTool.app/Contents/MacOS/"
                                         "DemoKitMaintenanceTool")),
        "tool\n"));
    QVERIFY(QFile::link(m_folder.filePath(QStringLiteral("nowhere")),
                        m_folder.filePath(QStringLiteral("dangling"))));

    // Types the folder, says what the page shows, presses Next and then Cancel; the page that
    // is current after Next is printed.
    const QString script = m_folder.filePath(QStringLiteral("folder.qs"));
    QVERIFY(KwTest::writeFile(
        script,
        "function Controller()\n{\n"
        "    installer.setMessageBoxAutomaticAnswer(\"cancelInstallation\", QMessageBox.Yes);\n"
        "    if (installer.value(\"Overwrite\") == \"true\")\n"
        "        installer.setMessageBoxAutomaticAnswer(\"OverwriteTargetDirectory\", "
        "QMessageBox.Yes);\n"
        "    gui.currentIdChanged.connect(function(id) { print(\"page \" + id); });\n"
        "}\n"
        "Controller.prototype.IntroductionPageCallback = function()\n{\n"
        "    gui.clickButton(buttons.NextButton);\n}\n"
        "Controller.prototype.TargetDirectoryPageCallback = function()\n{\n"
        "    var page = gui.currentPageWidget();\n"
        "    page.findChild(\"TargetDirectoryLineEdit\").text = installer.value(\"Folder\");\n"
        "    print((gui.isButtonEnabled(buttons.NextButton) ? \"Next enabled\" : \"Next "
        "disabled\") + \", warning: \" + page.findChild(\"WarningLabel\").text + \"\\n\");\n"
        "    gui.clickButton(buttons.NextButton);\n"
        "    gui.clickButton(buttons.CancelButton);\n}\n"));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), home);
    folder.replace(QStringLiteral("{t}"), m_folder.path());
    seen.replace(QStringLiteral("{t}"), m_folder.path());
    const KwTest::InstallerRun result = KwTest::runInstaller(
        installer,
        QStringList { QStringLiteral("--verbose"), QStringLiteral("--script"), script,
                      QStringLiteral("Folder=") + folder }
            + arguments,
        m_folder.path(), environment);
    QVERIFY2(result.finished && result.exitCode == 3, qPrintable(KwTest::describeRun(result)));
    const QString output = QString::fromLocal8Bit(result.out + result.err);
    QVERIFY2(output.contains(seen), qPrintable(KwTest::describeRun(result)));
    const QString componentPage = QStringLiteral("page %1").arg(0x3000);
    QVERIFY2(output.contains(componentPage) == movesOn, qPrintable(KwTest::describeRun(result)));
    // One box of the folder page where one is expected, none otherwise.
    static const QRegularExpression box(
        QStringLiteral("\\((NonAsciiTarget|\\w+TargetDirectory), answered"));
    QCOMPARE(output.count(box), seen.contains(QLatin1String("answered")) ? 1 : 0);
    // Nothing was installed by a refused or canceled run.
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/components.xml")));
}

// A home folder that holds nothing but a key and a shell's settings, chosen as the target of the
// demo's unattended installation: the folder page refuses it with its error box (on standard
// error) and the run installs nothing. The page stays where it is, so the run is ended here once
// the box has been answered.
void tst_WizardRuns::homeWithOnlyHiddenEntriesIsRefused()
{
    const QString installer = writeInstaller();
    QVERIFY(!installer.isEmpty());
    const QString home = m_folder.filePath(QStringLiteral("home"));
    QVERIFY(KwTest::writeFile(home + QStringLiteral("/.ssh/id_rsa"), "key\n"));
    QVERIFY(KwTest::writeFile(home + QStringLiteral("/.bashrc"), "umask 022\n"));

    const QString refusal
        = QStringLiteral("Error (ForbiddenTargetDirectory, answered Ok without a user): As the "
                         "install directory is completely deleted installing in %1 is forbidden.")
              .arg(home);
    const KwTest::InstallerRun result
        = runUntilSeen(installer,
                       { QStringLiteral("--script"), demoScript(QStringLiteral("install.qs")),
                         QStringLiteral("TargetDir=") + home },
                       runEnvironment(home), refusal.toLocal8Bit());
    QVERIFY2(result.err.contains(refusal.toLocal8Bit()), qPrintable(KwTest::describeRun(result)));
    QVERIFY2(!result.finished || result.exitCode != 0, qPrintable(KwTest::describeRun(result)));
    QCOMPARE(KwTest::readFile(home + QStringLiteral("/.ssh/id_rsa")), QByteArray("key\n"));
    QCOMPARE(KwTest::readFile(home + QStringLiteral("/.bashrc")), QByteArray("umask 022\n"));
    QVERIFY(!QFileInfo::exists(home + QStringLiteral("/components.xml")));
    QVERIFY(!QFileInfo::exists(home + QStringLiteral("/DemoKitMaintenanceTool.app")));
}

// An installation whose recorded target is the home folder of the user who removes it (as one
// made before the folder page refused the home folder): the complete removal takes out what the
// installation wrote, leaves the folder with the user's own files and says why.
void tst_WizardRuns::removalKeepsTheHomeFolder()
{
    const QString installer = writeInstaller();
    QVERIFY(!installer.isEmpty());
    const QString target = m_folder.filePath(QStringLiteral("user"));
    KwTest::InstallerRun result = installTwo(installer, target);
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(KwTest::describeRun(result)));
    QVERIFY(QFileInfo::exists(target + QStringLiteral("/p0/a0/file0.bin")));
    QVERIFY(KwTest::writeFile(target + QStringLiteral("/.ssh/id_rsa"), "key\n"));
    QVERIFY(KwTest::writeFile(target + QStringLiteral("/notes.txt"), "notes\n"));

    result = run(
        target
            + QStringLiteral("/DemoKitMaintenanceTool.app/Contents/MacOS/DemoKitMaintenanceTool"),
        { QStringLiteral("--verbose"), QStringLiteral("--script"),
          demoScript(QStringLiteral("maintain.qs")) },
        target);
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(KwTest::describeRun(result)));
    QVERIFY2(QFileInfo::exists(target + QStringLiteral("/.ssh/id_rsa")),
             qPrintable(KwTest::describeRun(result)));
    QVERIFY(QFileInfo::exists(target + QStringLiteral("/notes.txt")));
    QVERIFY(!QFileInfo::exists(target + QStringLiteral("/p0/a0/file0.bin")));
    QVERIFY(!QFileInfo::exists(target + QStringLiteral("/demokit/README")));
    QVERIFY(!QFileInfo::exists(target + QStringLiteral("/components.xml")));
    QVERIFY(!QFileInfo::exists(target + QStringLiteral("/DemoKitMaintenanceTool.app")));
    QVERIFY2(QString::fromLocal8Bit(result.out + result.err)
                 .contains(QStringLiteral("Not removing the folder \"%1\" with everything in it: "
                                          "that would delete the root folder or the home folder")
                               .arg(target)),
             qPrintable(KwTest::describeRun(result)));
}

// The demo's unattended installation whose control script also asks, twice, for the window,
// a page, the current page and a button to be placed as component forms are, taken out, and
// for the current page to be hidden. None of it is done (the window into its own page hung the
// program): each request is named once on standard error, and the installation goes on.
void tst_WizardRuns::scriptRequestsForTheWindowsWidgets()
{
    const QString installer = writeInstaller();
    QVERIFY(!installer.isEmpty());
    const QString script = m_folder.filePath(QStringLiteral("requests.qs"));
    QVERIFY(KwTest::writeFile(
        script,
        KwTest::readFile(demoScript(QStringLiteral("install.qs")))
            + "\nvar demoIntroduction = Controller.prototype.IntroductionPageCallback;\n"
              "Controller.prototype.IntroductionPageCallback = function()\n{\n"
              "    var widgets = [gui, gui.pageWidgetByObjectName('TargetDirectoryPage'),\n"
              "        gui.currentPageWidget(), gui.findChild('__qt__passive_wizardbutton1')];\n"
              "    for (var twice = 0; twice < 2; ++twice) {\n"
              "        for (var i = 0; i < widgets.length; ++i) {\n"
              "            installer.wizardWidgetInsertionRequested(widgets[i], 0x2000);\n"
              "            installer.wizardPageInsertionRequested(widgets[i], 0x2000);\n"
              "            installer.wizardWidgetRemovalRequested(widgets[i]);\n"
              "            installer.wizardPageRemovalRequested(widgets[i]);\n"
              "        }\n"
              "        installer.setDefaultPageVisible(0x1000, false);\n"
              "    }\n"
              "    demoIntroduction.call(this);\n"
              "}\n"));

    const QString target = m_folder.filePath(QStringLiteral("installed/DemoKit"));
    const KwTest::InstallerRun result = installTwo(installer, target, script);
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(KwTest::describeRun(result)));
    QCOMPARE(installedComponents(target).keys(), QStringList({ scBase, scFirst }));

    const QString err = QString::fromLocal8Bit(result.err);
    const QStringList widgets { QStringLiteral("\"\" (InstallerGui)"),
                                QStringLiteral("\"TargetDirectoryPage\" (TargetDirectoryPageImpl)"),
                                QStringLiteral("\"IntroductionPage\" (IntroductionPageImpl)"),
                                QStringLiteral("\"__qt__passive_wizardbutton1\" (QPushButton)") };
    QStringList expected;
    for (const QString &widget : widgets) {
        for (const char *request :
             { "wizardWidgetInsertionRequested", "wizardPageInsertionRequested",
               "wizardWidgetRemovalRequested", "wizardPageRemovalRequested" }) {
            expected << QStringLiteral("%1: refused for the widget %2: only a form that a "
                                       "component loaded can be placed in the wizard or taken "
                                       "out of it.")
                            .arg(QLatin1String(request), widget);
        }
    }
    expected << QStringLiteral("wizardPageVisibilityChangeRequested: refused to hide the page "
                               "IntroductionPage: it is the current page.");
    for (const QString &line : qAsConst(expected))
        QVERIFY2(err.count(line + QLatin1Char('\n')) == 1,
                 qPrintable(line + QLatin1Char('\n') + KwTest::describeRun(result)));
}

void tst_WizardRuns::scriptCannotSkipOrRepeatTheRun_data()
{
    QTest::addColumn<QByteArray>("callbacks"); // put over those of demo/install.qs
    QTest::addColumn<QString>("refusal"); // once on standard error; empty: none

    const QString hidden = QStringLiteral("wizardPageVisibilityChangeRequested: refused to hide "
                                          "the page %1: every run goes through it.");
    const QString entered = QStringLiteral(
        "The page PerformInstallationPage was entered again: the run of this pass through the "
        "wizard is starting, under way or over, and no second run starts.");
    const QByteArray takeOutFormB = "    var base = installer.componentByName('demokit.base');\n"
                                    "    installer.addWizardPageItem(base, 'FormB', 0x6000);\n"
                                    "    installer.removeWizardPageItem(base, 'FormB');\n";

    QTest::newRow("perform page hidden before the run")
        << QByteArray("Controller.prototype.ReadyForInstallationPageCallback = function()\n{\n"
                      "    installer.setDefaultPageVisible(0x7000, false);\n"
                      "    press(buttons.NextButton);\n}\n")
        << hidden.arg(QStringLiteral("PerformInstallationPage"));
    QTest::newRow("finished page hidden during the run")
        << QByteArray("Controller.prototype.PerformInstallationPageCallback = function()\n{\n"
                      "    installer.setDefaultPageVisible(0x8000, false);\n}\n")
        << hidden.arg(QStringLiteral("FinishedPage"));
    // The second click comes while the wizard switches to the perform page.
    QTest::newRow("Next twice on the ready page")
        << QByteArray("Controller.prototype.ReadyForInstallationPageCallback = function()\n{\n"
                      "    press(buttons.NextButton);\n    press(buttons.NextButton);\n}\n")
        << entered;
    QTest::newRow("Next on the perform page before its run")
        << QByteArray("Controller.prototype.PerformInstallationPageCallback = function()\n{\n"
                      "    gui.next();\n}\n")
        << QStringLiteral("Next on the page PerformInstallationPage: refused until its run has "
                          "ended.");
    QTest::newRow("back from the finished page to the perform page")
        << QByteArray("var wentBack = false;\n"
                      "Controller.prototype.FinishedPageCallback = function()\n{\n"
                      "    if (wentBack)\n        press(buttons.FinishButton);\n"
                      "    wentBack = true;\n    gui.back();\n}\n"
                      "Controller.prototype.PerformInstallationPageCallback = function()\n{\n"
                      "    if (wentBack)\n        gui.next();\n}\n")
        << entered;
    // The wizard went back a page in the middle of the clicks, and on again: the run started
    // twice, or Qt's wizard crashed.
    QTest::newRow("page placed anew while it is the current page")
        << QByteArray("function addFormB()\n{\n"
                      "    installer.addWizardPage(installer.componentByName('demokit.base'), "
                      "'FormB', 0x7000);\n}\n"
                      "Controller.prototype.ReadyForInstallationPageCallback = function()\n{\n"
                      "    addFormB();\n    press(buttons.NextButton);\n}\n"
                      "Controller.prototype.DynamicFormBCallback = function()\n{\n"
                      "    addFormB();\n    press(buttons.NextButton);\n"
                      "    press(buttons.NextButton);\n}\n")
        << QStringLiteral("wizardPageInsertionRequested: refused for the page DynamicFormB: it "
                          "is the current page.");
    QTest::newRow("form taken out of the current page")
        << QByteArray("Controller.prototype.ReadyForInstallationPageCallback = function()\n{\n"
                      + takeOutFormB + "    press(buttons.NextButton);\n}\n")
        << QString();
    QTest::newRow("form taken out and shown as a window") << QByteArray(
        "Controller.prototype.ReadyForInstallationPageCallback = function()\n{\n" + takeOutFormB
        + "    base.userInterface('FormB').visible = true;\n"
          "    press(buttons.NextButton);\n}\n") << QString();
}

void tst_WizardRuns::scriptCannotSkipOrRepeatTheRun()
{
    QFETCH(QByteArray, callbacks);
    QFETCH(QString, refusal);

    const QString installer = writeInstaller({}, { { QStringLiteral("formb.ui"), scFormB } });
    QVERIFY(!installer.isEmpty());
    const QString script = m_folder.filePath(QStringLiteral("control.qs"));
    QVERIFY(KwTest::writeFile(
        script, KwTest::readFile(demoScript(QStringLiteral("install.qs"))) + '\n' + callbacks));

    const QString target = m_folder.filePath(QStringLiteral("installed/DemoKit"));
    const KwTest::InstallerRun result = installTwo(installer, target, script);
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(KwTest::describeRun(result)));
    QCOMPARE(installedComponents(target).keys(), QStringList({ scBase, scFirst }));
    QVERIFY(QFileInfo::exists(target + QStringLiteral("/p0/a0/file0.bin")));
    const QString err = QString::fromLocal8Bit(result.err);
    if (!refusal.isEmpty()) {
        QVERIFY2(err.count(refusal + QLatin1Char('\n')) == 1,
                 qPrintable(refusal + QLatin1Char('\n') + KwTest::describeRun(result)));
    }
    // Only the refusal, and nothing that a second run or a stalled wizard would say.
    QVERIFY2(!err.contains(QLatin1String("Error")) && !err.contains(QLatin1String("stayed on")),
             qPrintable(KwTest::describeRun(result)));
}

QTEST_GUILESS_MAIN(tst_WizardRuns)
#include "tst_wizardruns.moc"
