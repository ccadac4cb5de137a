// Paths that a package's script hands to a run, tried as root installing into a folder that
// another user owns: the built setuphost in the demo kit's bundle, offscreen, driven by
// demo/install.qs. The user has made "sub" in the target a link to a folder that only root may
// read, which holds root's files, and "lnk" beside the target, another one. A new maintenance
// tool named there (setSetupHostBinary()) and an archive extracted from there are read through
// the installation folder, where no link is followed, and a file that a Copy step names through
// the user's link outside the installation is read by root through no link either: root's files
// stay where they are as they were, and none of their text comes into the user's folder (a run
// whose step could not read its file fails). A new maintenance tool named outside the
// installation, a program of the user's, becomes the tool and stays where it is: a run removes
// only what it made. One that cannot be read, or is no program (a text of the user's), is not
// taken: standard error says so and why, and the tool is the program that ran. A link that only
// root can have made or changed (root's, in a folder of root's that nobody else may write, as the
// system's own links are) is followed.
#include "common/archivefixture.h"
#include "common/demokit.h"
#include "common/installerrun.h"
#include "common/testfolder.h"
#include "common/testutils.h"
#include "setuphost/setuphostrun.h"

#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const uint scOwner = 4243;
const QString scTool
    = QStringLiteral("DemoKitMaintenanceTool.app/Contents/MacOS/DemoKitMaintenanceTool");
const QByteArray scRootOnly = QByteArrayLiteral("root's text alone");
// A program of the user's, as far as its executable format's magic tells.
const QByteArray scUsersProgram = QByteArrayLiteral("\x7f"
                                                    "ELF the user's program");

// The base package hands in what the run's values KitBase, KitArchive and KitCopy name.
const QByteArray scHandingIn = R"(
    if (installer.value("KitBase") != "")
        installer.setSetupHostBinary(installer.value("KitBase"));
    if (installer.value("KitArchive") != "")
        component.addOperation("Extract", installer.value("KitArchive"), "@TargetDir@/unpacked");
    if (installer.value("KitCopy") != "")
        component.addOperation("Copy", installer.value("KitCopy"), "@TargetDir@/copied");
)";

} // namespace

class tst_HandedInPaths : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void rootReadsNothingThroughTheUsersLink_data();
    void rootReadsNothingThroughTheUsersLink();
    void rootFollowsOnlyItsOwnLinks_data();
    void rootFollowsOnlyItsOwnLinks();

private:
    QString owned() const { return m_folder.filePath(QStringLiteral("owned")); }
    QString target() const { return owned() + QStringLiteral("/Kit"); }
    QString secret() const { return m_folder.filePath(QStringLiteral("secret")); }
    KwTest::InstallerRun install(const QString &base, const QString &archive,
                                 const QString &copied);

    KwTest::TestFolder m_folder;
    QString m_installer;
};

void tst_HandedInPaths::init()
{
    if (::geteuid() != 0)
        QSKIP("Installing into another user's folder as root needs root.");
    QVERIFY(m_folder.renew());
    KwTest::DemoKitOptions options;
    options.packages = 0;
    options.holdStep = false;
    options.baseOperations = scHandingIn;
    QString error;
    QVERIFY2(!KwTest::writeDemoKit(m_folder.path(), options, &error).isEmpty(), qPrintable(error));
    m_installer = m_folder.filePath(QStringLiteral("DemoKit.app/Contents/MacOS/DemoKit"));
    QFile::remove(m_installer);
    QVERIFY(KwTest::linkSetupHost(m_installer));

    // Root's own folder, which only root may read, and the user's, in which they made the
    // target with a link to root's folder.
    QVERIFY(KwTest::writeFile(secret() + QStringLiteral("/newbase"), scRootOnly));
    QVERIFY(KwTest::writeFile(secret() + QStringLiteral("/inner.tar"),
                              KwTest::makeArchive(QStringLiteral("tar"),
                                                  { KwTest::ArchiveItem::file(
                                                      QStringLiteral("inner.txt"), scRootOnly) })));
    for (const QString &name : { QStringLiteral("newbase"), QStringLiteral("inner.tar") })
        QCOMPARE(::chmod(QFile::encodeName(secret() + QLatin1Char('/') + name).constData(), 0600),
                 0);
    QCOMPARE(::chmod(QFile::encodeName(secret()).constData(), 0700), 0);
    QVERIFY(KwTest::writeFile(owned() + QStringLiteral("/precious.txt"), "the user's own\n"));
    QVERIFY(KwTest::writeFile(owned() + QStringLiteral("/newtool"), scUsersProgram));
    QVERIFY(QDir().mkpath(target()));
    QVERIFY(QFile::link(secret(), target() + QStringLiteral("/sub")));
    QVERIFY(QFile::link(secret(), owned() + QStringLiteral("/lnk")));
    for (const QString &path :
         { owned(), owned() + QStringLiteral("/precious.txt"), owned() + QStringLiteral("/newtool"),
           owned() + QStringLiteral("/lnk"), target(), target() + QStringLiteral("/sub") }) {
        QCOMPARE(::lchown(QFile::encodeName(path).constData(), scOwner, scOwner), 0);
    }
}

void tst_HandedInPaths::rootReadsNothingThroughTheUsersLink_data()
{
    QTest::addColumn<QString>("base"); // relative to owned(): the new maintenance tool
    QTest::addColumn<QString>("archive"); // relative to owned(): an archive to extract
    QTest::addColumn<QString>("copied"); // relative to owned(): a file to copy
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("taken"); // the new maintenance tool becomes the tool
    QTest::newRow("a new maintenance tool through the link")
        << QStringLiteral("Kit/sub/newbase") << QString() << QString() << 0 << false;
    QTest::newRow("an archive through the link")
        << QString() << QStringLiteral("Kit/sub/inner.tar") << QString() << 1 << false;
    QTest::newRow("a copy's source through a link outside the installation")
        << QString() << QString() << QStringLiteral("lnk/newbase") << 1 << false;
    QTest::newRow("a program of the user's as the new maintenance tool")
        << QStringLiteral("newtool") << QString() << QString() << 0 << true;
    QTest::newRow("a text file of the user's as the new maintenance tool")
        << QStringLiteral("precious.txt") << QString() << QString() << 0 << false;
}

void tst_HandedInPaths::rootReadsNothingThroughTheUsersLink()
{
    QFETCH(QString, base);
    QFETCH(QString, archive);
    QFETCH(QString, copied);
    QFETCH(int, exitCode);
    QFETCH(bool, taken);
    const QMap<QString, QString> rootsBefore = KwTest::entriesBelow(secret());
    const QByteArray precious = KwTest::readFile(owned() + QStringLiteral("/precious.txt"));

    const auto inOwned = [this](const QString &path) {
        return path.isEmpty() ? QString() : owned() + QLatin1Char('/') + path;
    };
    const KwTest::InstallerRun run = install(inOwned(base), inOwned(archive), inOwned(copied));
    QVERIFY2(run.finished && run.exitCode == exitCode, qPrintable(KwTest::describeRun(run)));

    // Root's files are where they were, as they were, and none of their text is in the user's
    // folder.
    QCOMPARE(KwTest::entriesBelow(secret()), rootsBefore);
    QDirIterator it(owned(), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!it.fileInfo().isSymLink())
            QVERIFY2(!KwTest::readFile(path).contains(scRootOnly), qPrintable(path));
    }
    // The user's files stay where they are. A program the script named is the tool; anything
    // else is refused, which standard error says, and the tool is the program that ran.
    QCOMPARE(KwTest::readFile(owned() + QStringLiteral("/precious.txt")), precious);
    QCOMPARE(KwTest::readFile(owned() + QStringLiteral("/newtool")), scUsersProgram);
    if (base.isEmpty())
        return;
    const QByteArray tool = KwTest::readFile(target() + QLatin1Char('/') + scTool);
    if (taken) {
        QCOMPARE(tool, scUsersProgram);
        return;
    }
    QVERIFY(tool.startsWith(KwTest::readFile(KwTest::setupHostPath()).left(64)));
    QVERIFY2(run.err.contains(QFile::encodeName(inOwned(base)) + " is not used"),
             qPrintable(KwTest::describeRun(run)));
}

KwTest::InstallerRun tst_HandedInPaths::install(const QString &base, const QString &archive,
                                                const QString &copied)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    KwTest::setOwnXdgFolders(&environment, m_folder.filePath(QStringLiteral("home")));
    return KwTest::runInstaller(
        m_installer,
        { QStringLiteral("--script"), QStringLiteral(KW_SOURCE_DIR "/demo/install.qs"),
          QStringLiteral("TargetDir=") + target(), QStringLiteral("Overwrite=true"),
          QStringLiteral("KitBase=") + base, QStringLiteral("KitArchive=") + archive,
          QStringLiteral("KitCopy=") + copied },
        m_folder.path(), environment);
}

void tst_HandedInPaths::rootFollowsOnlyItsOwnLinks_data()
{
    QTest::addColumn<QString>("folder"); // where root's link to its published folder lies
    QTest::addColumn<bool>("followed");
    QTest::newRow("in a folder of root's that nobody else may write")
        << QStringLiteral("rootsown") << true;
    QTest::newRow("in the user's folder") << QStringLiteral("owned") << false;
}

void tst_HandedInPaths::rootFollowsOnlyItsOwnLinks()
{
    QFETCH(QString, folder);
    QFETCH(bool, followed);
    // Root's folder for everybody to read, reached through a link of root's.
    const QByteArray published = QByteArrayLiteral("root's text for everybody");
    const QString shared = m_folder.filePath(QStringLiteral("published"));
    QVERIFY(KwTest::writeFile(shared + QStringLiteral("/copied.txt"), published));
    QVERIFY(KwTest::writeFile(shared + QStringLiteral("/inner.tar"),
                              KwTest::makeArchive(QStringLiteral("tar"),
                                                  { KwTest::ArchiveItem::file(
                                                      QStringLiteral("inner.txt"), published) })));
    QVERIFY(QDir().mkpath(m_folder.filePath(QStringLiteral("rootsown"))));
    for (const QString &path : { m_folder.path(), m_folder.filePath(QStringLiteral("rootsown")) })
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0755), 0);
    const QString link = m_folder.filePath(folder) + QStringLiteral("/published");
    QVERIFY(QFile::link(shared, link));

    const KwTest::InstallerRun run = install(QString(), link + QStringLiteral("/inner.tar"),
                                             link + QStringLiteral("/copied.txt"));
    QVERIFY2(run.finished && run.exitCode == (followed ? 0 : 1),
             qPrintable(KwTest::describeRun(run)));
    if (followed) {
        QCOMPARE(KwTest::readFile(target() + QStringLiteral("/unpacked/inner.txt")), published);
        QCOMPARE(KwTest::readFile(target() + QStringLiteral("/copied")), published);
    }
}

QTEST_GUILESS_MAIN(tst_HandedInPaths)
#include "tst_handedinpaths.moc"
