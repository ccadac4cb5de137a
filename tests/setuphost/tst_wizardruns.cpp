// The wizards as a build machine drives them: the built setuphost in the demo kit's bundle, on
// the offscreen platform, each run steered by the control scripts in demo/. The demo
// repository is served over HTTP by this test. One installation of two of the three
// components, then its maintenance tool started again for each task: add the third, remove
// one, update after the repository offers a new version, and remove everything. A run that is
// canceled while it downloads rolls back and leaves no target behind.
#include "common/demokit.h"
#include "common/httptestserver.h"
#include "common/serverthread.h"
#include "common/testfolder.h"
#include "common/testutils.h"
#include "setuphost/setuphostrun.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

namespace {

const QString scBase = QStringLiteral("demokit.base");
const QString scFirst = QStringLiteral("demokit.extra.p0");
const QString scSecond = QStringLiteral("demokit.extra.p1");

QString demoScript(const QString &name)
{
    return QStringLiteral(KW_SOURCE_DIR "/demo/") + name;
}

// Name -> version of every component that components.xml records.
QMap<QString, QString> installedComponents(const QString &target)
{
    QMap<QString, QString> result;
    QFile file(target + QStringLiteral("/components.xml"));
    if (!file.open(QIODevice::ReadOnly))
        return result;
    const QString text = QString::fromUtf8(file.readAll());
    static const QRegularExpression package(
        QStringLiteral("<Package>.*?<Name>([^<]*)</Name>.*?<Version>([^<]*)</Version>"),
        QRegularExpression::DotMatchesEverythingOption);
    QRegularExpressionMatchIterator it = package.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        result.insert(match.captured(1), match.captured(2));
    }
    return result;
}

QString describe(const KwTest::SetupHostRun &run)
{
    return QStringLiteral("exit %1\nstdout:\n%2\nstderr:\n%3")
        .arg(run.exitCode)
        .arg(QString::fromLocal8Bit(run.out.right(6000)),
             QString::fromLocal8Bit(run.err.right(6000)));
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
    void cancelWhileDownloading();

private:
    // Writes the demo kit (its repository at the given versions) and places the built program
    // in its bundle; returns the installer's executable.
    QString writeInstaller(const QMap<QString, QString> &versions = {});
    KwTest::SetupHostRun run(const QString &program, const QStringList &arguments) const;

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

QString tst_WizardRuns::writeInstaller(const QMap<QString, QString> &versions)
{
    KwTest::DemoKitOptions options;
    options.packages = 2;
    options.filesPerArchive = 2;
    options.url = m_server->url(QStringLiteral("/repository"));
    options.versions = versions;
    QString error;
    if (KwTest::writeDemoKit(m_folder.path(), options, &error).isEmpty()) {
        qWarning().noquote() << error;
        return QString();
    }
    m_server->serveFolder(QStringLiteral("/repository"),
                          m_folder.filePath(QStringLiteral("repository")));
    const QString program = m_folder.filePath(QStringLiteral("DemoKit.app/Contents/MacOS/DemoKit"));
    QFile::remove(program);
    if (!KwTest::linkSetupHost(program))
        return QString();
    return program;
}

KwTest::SetupHostRun tst_WizardRuns::run(const QString &program, const QStringList &arguments) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return KwTest::runSetupHost(program, arguments, m_folder.path(), environment);
}

void tst_WizardRuns::installAndMaintain()
{
    const QString installer = writeInstaller();
    QVERIFY(!installer.isEmpty());
    const QString target = m_folder.filePath(QStringLiteral("installed/DemoKit"));
    const QString tool = target
        + QStringLiteral("/DemoKitMaintenanceTool.app/Contents/MacOS/DemoKitMaintenanceTool");

    // Two of three components.
    KwTest::SetupHostRun result
        = run(installer,
              { QStringLiteral("--script"), demoScript(QStringLiteral("install.qs")),
                QStringLiteral("TargetDir=") + target,
                QStringLiteral("Select=") + scBase + QLatin1Char(',') + scFirst });
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(describe(result)));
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
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(describe(result)));
    QCOMPARE(installedComponents(target).keys(), QStringList({ scBase, scFirst, scSecond }));
    QVERIFY(QFileInfo::exists(target + QStringLiteral("/p1/a0/file0.bin")));

    // One removed.
    result = run(tool,
                 { QStringLiteral("--manage-packages"), QStringLiteral("--script"), maintain,
                   QStringLiteral("Remove=") + scFirst });
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(describe(result)));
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
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(describe(result)));
    QCOMPARE(installedComponents(target).value(scBase), QStringLiteral("1.1.0"));
    QCOMPARE(installedComponents(target).keys(), QStringList({ scBase, scSecond }));
    QCOMPARE(KwTest::readFile(target + QStringLiteral("/demokit/README")),
             QByteArray("Demo kit 1.1.0.\n"));

    // Everything removed, the maintenance tool with it.
    result = run(tool, { QStringLiteral("--script"), maintain });
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(describe(result)));
    QVERIFY2(!QFileInfo::exists(target), qPrintable(describe(result)));
}

void tst_WizardRuns::cancelWhileDownloading()
{
    const QString installer = writeInstaller();
    QVERIFY(!installer.isEmpty());
    // The second component's archive stops halfway: the run waits in its download when the
    // script presses Cancel and confirms.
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
    const KwTest::SetupHostRun result
        = run(installer,
              { QStringLiteral("--script"), script, QStringLiteral("TargetDir=") + target,
                QStringLiteral("Select=") + scBase + QLatin1Char(',') + scFirst });
    QVERIFY2(result.finished && result.exitCode == 3, qPrintable(describe(result)));
    QVERIFY2(!QFileInfo::exists(target), qPrintable(describe(result)));
    QVERIFY(!QFileInfo::exists(m_folder.filePath(QStringLiteral("installed"))
                               + QStringLiteral("/DemoKit/components.xml")));
}

QTEST_GUILESS_MAIN(tst_WizardRuns)
#include "tst_wizardruns.moc"
