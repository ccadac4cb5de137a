// Unattended runs as a build machine makes them: the built setuphost in the demo kit's bundle,
// driven by demo/install.qs on the offscreen platform, against a repository this test serves
// over HTTP. Each row breaks one thing: a damaged configuration in installer.dat, too little
// room on the target's volume, a folder the installation cannot use, a callback that throws, a
// fetch or a download that fails, an archive that is damaged or altered. Every run must end by
// itself, long before the kill limit, with its exit code and the reason on standard error, and
// leave the target as it was. The wizard's idle limit is shortened to a few seconds; downloads that
// stall wait longer than that, so a run in progress is seen not to count as standing still. A
// script that cancels gets exit code 3, and one that leaves the finished page open keeps its
// installation and success.
#include "common/archivefaults.h"
#include "common/demokit.h"
#include "common/httptestserver.h"
#include "common/repobuilder.h"
#include "common/serverthread.h"
#include "common/smalldisk.h"
#include "common/testfolder.h"
#include "common/testutils.h"
#include "setuphost/setuphostrun.h"

#include <QRegularExpression>
#include <QtTest>

#include <memory>

namespace {

const QString scSelection = QStringLiteral("demokit.base,demokit.extra.p0");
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

private:
    // demo/install.qs, with the callbacks in replaced put over its own.
    QString controlScript(const QByteArray &replaced) const;
    KwTest::InstallerRun runScript(const QString &program, const QString &script,
                                   const QString &target) const;

    KwTest::TestFolder m_folder;
    std::unique_ptr<KwTest::ServerThread> m_serverThread;
    KwTest::HttpTestServer *m_server = nullptr;
};

void tst_Unattended::initTestCase()
{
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

QString tst_Unattended::controlScript(const QByteArray &replaced) const
{
    const QString demo = QStringLiteral(KW_SOURCE_DIR "/demo/install.qs");
    if (replaced.isEmpty())
        return demo;
    const QString path = m_folder.filePath(QStringLiteral("control.qs"));
    return KwTest::writeFile(path, KwTest::readFile(demo) + '\n' + replaced) ? path : QString();
}

KwTest::InstallerRun tst_Unattended::runScript(const QString &program, const QString &script,
                                               const QString &target) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("KITWARDEN_UNATTENDED_IDLE_TIMEOUT"), QStringLiteral("3"));
    environment.insert(QStringLiteral("KITWARDEN_DOWNLOAD_STALL_TIMEOUT"),
                       QString::number(scStallSeconds));
    return KwTest::runInstaller(
        program,
        { QStringLiteral("--script"), script, QStringLiteral("TargetDir=") + target,
          QStringLiteral("Select=") + scSelection, QStringLiteral("Overwrite=true") },
        m_folder.path(), environment);
}

void tst_Unattended::runEndsAndSaysWhy_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("targetExists"); // with the user's own files in it
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("reasons"); // each on standard error

    // The run ended because of what the page refused, not while it was fetching.
    const QString idle = QStringLiteral("The wizard stayed on the page %1 for 3 seconds with "
                                        "nothing under way, and nobody can see it: the run "
                                        "ends. The page did not go on: ");
    const QString failed = QStringLiteral("FinishedPage: The Demo Kit Wizard failed.");

    // One letter of installer.dat damaged (a bad copy of the installer): the run ends before
    // the first page.
    QTest::newRow("damaged config.xml")
        << "config" << true << 1
        << QStringList { QStringLiteral("Could not parse Config: Xml parse error") };
    QTest::newRow("too little space")
        << "space" << false << 1
        << QStringList { QStringLiteral("ReadyForInstallationPage: Not enough disk space to store"),
                         idle.arg(QStringLiteral("ReadyForInstallationPage")) };
    QTest::newRow("blank in the path")
        << "blank" << false << 1
        << QStringList { QStringLiteral("TargetDirectoryPage: The installation path must not "
                                        "contain [<>|?*!@#$%^&:,; ], please specify a valid "
                                        "folder."),
                         idle.arg(QStringLiteral("TargetDirectoryPage")) };
    QTest::newRow("callback throws")
        << "throws" << false << 1
        << QStringList { QStringLiteral("IntroductionPage: The control script's "
                                        "IntroductionPageCallback failed: Error: boom"),
                         idle.arg(QStringLiteral("IntroductionPage")) };
    QTest::newRow("fetch fails") << "fetch 500" << false << 1
                                 << QStringList { QStringLiteral("IntroductionPage: "),
                                                  QStringLiteral("Internal Server Error"),
                                                  idle.arg(QStringLiteral("IntroductionPage")) };
    QTest::newRow("fetch stalls")
        << "fetch stall" << false << 1
        << QStringList { QStringLiteral("IntroductionPage: "),
                         QStringLiteral("No data received for %1 seconds").arg(scStallSeconds),
                         idle.arg(QStringLiteral("IntroductionPage")) };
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
    KwTest::DemoKitOptions options;
    options.packages = 2;
    options.filesPerArchive = 2;
    const QString installer = KwTest::writeDemoKitInstaller(m_folder.path(), options, m_server);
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

QTEST_GUILESS_MAIN(tst_Unattended)
#include "tst_unattended.moc"
