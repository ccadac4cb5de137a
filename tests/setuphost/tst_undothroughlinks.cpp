// Removals and rollbacks that meet a link, run as a user runs them: the built setuphost in the
// demo kit's bundle, driven offscreen by demo/install.qs and demo/maintain.qs, against a
// repository in the test's folder. A folder that a component's archive made in the target is
// replaced by a link to a folder outside the target that holds a file of the same name, as
// another tool or a later component may do. Removing the component, removing everything, and
// the rollback of an installation that fails after the link was put there leave the folder
// outside byte for byte as it was; the link, which is not the installation's, stays where the
// installation stays, also when an update that cannot write through it fails and rolls back.
// A removal of the component says that the link stays where its folder was (exit code 1);
// removing everything, and the rollback, take the link with the target. A folder that holds only a
// file manager's files is no content of the user's: an update replaces it by a link.
#include "common/archivefixture.h"
#include "common/demokit.h"
#include "common/installerrun.h"
#include "common/repobuilder.h"
#include "common/testfolder.h"
#include "common/testutils.h"
#include "setuphost/setuphostrun.h"

#include <QtTest>

namespace {

using KwTest::ArchiveItem;
using Tree = QMap<QString, QByteArray>;

const QString scTool
    = QStringLiteral("DemoKitMaintenanceTool.app/Contents/MacOS/DemoKitMaintenanceTool");

// kit.a makes the folder "d" holding "x", kit.b a file of its own. kit.r makes "r" holding "x",
// then replaces "r" by a link to the folder named by KW_TEST_OUTSIDE, and then fails.
const QByteArray scFailingScript = R"(function Component() {}

Component.prototype.createOperations = function()
{
    component.createOperations();
    component.addOperation("Execute", "/bin/sh", "-c",
                           'rm -r "$0/r" && ln -s "$KW_TEST_OUTSIDE" "$0/r"', "@TargetDir@");
    component.addOperation("Execute", "/bin/false");
}
)";

// kit.m moves the file "payload.txt" of its archive into its folder "data", as "moved.txt".
const QByteArray scMovingScript = R"(function Component() {}

Component.prototype.createOperations = function()
{
    component.createOperations();
    component.addOperation("SimpleMoveFile", "@TargetDir@/payload.txt",
                           "@TargetDir@/data/moved.txt");
}
)";

// The data archive of package in the repository at dir, as a tar archive of items (the
// extraction reads it by its content): a tar archive lists no folder it does not hold, so the
// extraction records the file before the folder it made for it, and the undo meets the file
// first.
bool replaceArchive(const QString &dir, const QString &package, const QString &version,
                    const QVector<ArchiveItem> &items)
{
    return KwTest::RepoBuilder::replaceArchive(dir, package, version, QStringLiteral("content.7z"),
                                               KwTest::makeArchive(QStringLiteral("tar"), items));
}

// kit.a at version, its archive of aItems (by default "d/x" alone), kit.b, kit.r and kit.m as
// above.
bool writeRepository(const QString &dir, const QString &version = QStringLiteral("1.0.0"),
                     const QVector<ArchiveItem> &aItems
                     = { ArchiveItem::file(QStringLiteral("d/x"), "kit.a's x") })
{
    KwTest::RepoPackage a;
    a.name = QStringLiteral("kit.a");
    a.version = version;
    a.isDefault = QStringLiteral("true");
    a.archives.insert(QStringLiteral("content.7z"), { { QStringLiteral("d/x"), "kit.a's x" } });
    KwTest::RepoPackage b;
    b.name = QStringLiteral("kit.b");
    b.isDefault = QStringLiteral("true");
    b.archives.insert(QStringLiteral("content.7z"), { { QStringLiteral("b/y"), "kit.b's y" } });
    KwTest::RepoPackage r;
    r.name = QStringLiteral("kit.r");
    r.archives.insert(QStringLiteral("content.7z"), { { QStringLiteral("r/x"), "kit.r's x" } });
    r.scriptName = QStringLiteral("installscript.qs");
    r.script = scFailingScript;
    KwTest::RepoPackage m;
    m.name = QStringLiteral("kit.m");
    m.archives.insert(QStringLiteral("content.7z"),
                      { { QStringLiteral("payload.txt"), "kit.m's payload" },
                        { QStringLiteral("data/keep"), "kit.m's keep" } });
    m.scriptName = QStringLiteral("installscript.qs");
    m.script = scMovingScript;

    KwTest::RepoBuilder builder;
    builder.setApplication(QStringLiteral("Demo Kit"), QStringLiteral("1.0.0"));
    builder.setChecksum(true);
    builder.addPackage(a);
    builder.addPackage(b);
    builder.addPackage(r);
    builder.addPackage(m);
    QDir(dir).removeRecursively();
    return builder.write(dir) && replaceArchive(dir, a.name, a.version, aItems)
        && replaceArchive(dir, r.name, r.version,
                          { ArchiveItem::file(QStringLiteral("r/x"), "kit.r's x") });
}

} // namespace

class tst_UndoThroughLinks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void removalLeavesWhatALinkLeadsTo_data();
    void removalLeavesWhatALinkLeadsTo();
    void removalLeavesAFileMovedBehindALink();
    void removalFollowsNoLinkInside_data();
    void removalFollowsNoLinkInside();
    void rollbackLeavesWhatALinkLeadsTo();
    void failedUpdateKeepsTheUsersLink();
    void updateReplacesAFolderOfFileManagerFiles_data();
    void updateReplacesAFolderOfFileManagerFiles();

private:
    KwTest::InstallerRun run(const QString &program, const QStringList &arguments) const;
    // Installs the selection into target(); false, with the run's account, when that fails.
    bool installKit(const QString &selection = QStringLiteral("kit.a,kit.b")) const;
    KwTest::InstallerRun maintain(const QStringList &arguments) const;
    QString target() const { return m_folder.filePath(QStringLiteral("place/Kit")); }
    QString outside() const { return m_folder.filePath(QStringLiteral("place/outside")); }
    QString place() const { return m_folder.filePath(QStringLiteral("place")); }

    KwTest::TestFolder m_folder;
    QString m_installer;
};

void tst_UndoThroughLinks::init()
{
    QVERIFY(m_folder.renew());
    KwTest::DemoKitOptions options;
    QString error;
    QVERIFY2(!KwTest::writeDemoKit(m_folder.path(), options, &error).isEmpty(), qPrintable(error));
    QVERIFY(writeRepository(m_folder.filePath(QStringLiteral("repository"))));
    m_installer = m_folder.filePath(QStringLiteral("DemoKit.app/Contents/MacOS/DemoKit"));
    QFile::remove(m_installer);
    QVERIFY(KwTest::linkSetupHost(m_installer));
    QVERIFY(KwTest::writeFile(outside() + QStringLiteral("/x"), "outside's x\n"));
}

KwTest::InstallerRun tst_UndoThroughLinks::run(const QString &program,
                                               const QStringList &arguments) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("KW_TEST_OUTSIDE"), outside());
    return KwTest::runInstaller(program, arguments, m_folder.path(), environment);
}

bool tst_UndoThroughLinks::installKit(const QString &selection) const
{
    const KwTest::InstallerRun installed
        = run(m_installer,
              { QStringLiteral("--script"), QStringLiteral(KW_SOURCE_DIR "/demo/install.qs"),
                QStringLiteral("TargetDir=") + target(), QStringLiteral("Select=") + selection });
    if (installed.finished && installed.exitCode == 0)
        return true;
    qWarning().noquote() << KwTest::describeRun(installed);
    return false;
}

// The maintenance tool of the installation in target(), driven by demo/maintain.qs.
KwTest::InstallerRun tst_UndoThroughLinks::maintain(const QStringList &arguments) const
{
    return run(target() + QLatin1Char('/') + scTool,
               arguments
                   + QStringList { QStringLiteral("--script"),
                                   QStringLiteral(KW_SOURCE_DIR "/demo/maintain.qs") });
}

void tst_UndoThroughLinks::removalLeavesWhatALinkLeadsTo_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("everything");
    const QString script = QStringLiteral(KW_SOURCE_DIR "/demo/maintain.qs");
    QTest::newRow("the component")
        << QStringList { QStringLiteral("--manage-packages"), QStringLiteral("--script"), script,
                         QStringLiteral("Remove=kit.a") }
        << false;
    QTest::newRow("everything") << QStringList { QStringLiteral("--script"), script } << true;
}

void tst_UndoThroughLinks::removalLeavesWhatALinkLeadsTo()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, everything);

    QVERIFY(installKit());
    QCOMPARE(KwTest::readFile(target() + QStringLiteral("/d/x")), QByteArray("kit.a's x"));
    QVERIFY(QDir(target() + QStringLiteral("/d")).removeRecursively());
    QVERIFY(QFile::link(outside(), target() + QStringLiteral("/d")));

    const KwTest::InstallerRun removed = run(target() + QLatin1Char('/') + scTool, arguments);
    QVERIFY2(removed.finished && removed.exitCode == (everything ? 0 : 1),
             qPrintable(KwTest::describeRun(removed)));
    if (!everything) {
        QVERIFY2(removed.err.contains(QFile::encodeName(
                     QStringLiteral("Could not remove %1/d: a link is there, where the "
                                    "installation had a folder")
                         .arg(target()))),
                 qPrintable(KwTest::describeRun(removed)));
    }

    const Tree after = KwTest::folderSnapshot(place());
    Tree expected { { QStringLiteral("outside"), "<dir>" },
                    { QStringLiteral("outside/x"), "outside's x\n" } };
    if (!everything) {
        // The rest of the installation stays as it is: kit.b, the record that still lists it,
        // and the link.
        for (auto it = after.cbegin(); it != after.cend(); ++it) {
            if (it.key().startsWith(QLatin1String("Kit")))
                expected.insert(it.key(), it.value());
        }
    }
    QCOMPARE(after.keys(), expected.keys());
    QCOMPARE(after, expected);
    if (!everything) {
        QCOMPARE(after.value(QStringLiteral("Kit/d")), "<link> " + outside().toUtf8());
        QCOMPARE(after.value(QStringLiteral("Kit/b/y")), QByteArray("kit.b's y"));
        const QByteArray record = after.value(QStringLiteral("Kit/components.xml"));
        QVERIFY2(record.contains("<Name>kit.b</Name>") && !record.contains("<Name>kit.a</Name>"),
                 record.constData());
    }
}

// The user replaced the folder "data", into which kit.m moved a file, by a link to a folder of
// theirs that holds a file of that name: the removal neither moves the user's file into the
// target nor deletes it.
void tst_UndoThroughLinks::removalLeavesAFileMovedBehindALink()
{
    QVERIFY(installKit(QStringLiteral("kit.m")));
    QCOMPARE(KwTest::readFile(target() + QStringLiteral("/data/moved.txt")),
             QByteArray("kit.m's payload"));
    QVERIFY(KwTest::writeFile(outside() + QStringLiteral("/moved.txt"), "the user's moved.txt"));
    QVERIFY(QDir(target() + QStringLiteral("/data")).removeRecursively());
    QVERIFY(QFile::link(outside(), target() + QStringLiteral("/data")));

    const KwTest::InstallerRun removed = maintain({});
    QVERIFY2(removed.finished && removed.exitCode == 0, qPrintable(KwTest::describeRun(removed)));
    const Tree after = KwTest::folderSnapshot(place());
    const Tree expected { { QStringLiteral("outside"), "<dir>" },
                          { QStringLiteral("outside/moved.txt"), "the user's moved.txt" },
                          { QStringLiteral("outside/x"), "outside's x\n" } };
    QCOMPARE(after.keys(), expected.keys());
    QCOMPARE(after, expected);
}

void tst_UndoThroughLinks::removalFollowsNoLinkInside_data()
{
    QTest::addColumn<QString>("link");
    QTest::newRow("relative") << QStringLiteral("b");
    QTest::newRow("absolute") << QStringLiteral("%t/b");
}

// Another user with whom the target is shared (a group's folder) moves kit.a's folder "d" away
// and puts a link to kit.b's folder "b" in its place, where a file of the name that kit.a put
// into "d" lies: the removal of kit.a follows no link, leaves every file of "b" as it was, and
// says that the link stays where kit.a's folder was (exit code 1).
void tst_UndoThroughLinks::removalFollowsNoLinkInside()
{
    QFETCH(QString, link);
    QVERIFY(installKit());
    QVERIFY(KwTest::writeFile(target() + QStringLiteral("/b/x"), "a file of kit.b's folder"));
    QVERIFY(QDir().rename(target() + QStringLiteral("/d"), target() + QStringLiteral("/d.moved")));
    QVERIFY(
        QFile::link(link.replace(QLatin1String("%t"), target()), target() + QStringLiteral("/d")));
    const Tree before = KwTest::folderSnapshot(target() + QStringLiteral("/b"));

    const KwTest::InstallerRun removed
        = maintain({ QStringLiteral("--manage-packages"), QStringLiteral("Remove=kit.a") });
    QVERIFY2(removed.finished && removed.exitCode == 1, qPrintable(KwTest::describeRun(removed)));
    QVERIFY2(removed.err.contains(QFile::encodeName(
                 QStringLiteral("Could not remove %1/d: a link is there, where the installation "
                                "had a folder")
                     .arg(target()))),
             qPrintable(KwTest::describeRun(removed)));
    QCOMPARE(KwTest::folderSnapshot(target() + QStringLiteral("/b")), before);
    QCOMPARE(KwTest::readFile(target() + QStringLiteral("/d.moved/x")), QByteArray("kit.a's x"));
    const QByteArray record = KwTest::readFile(target() + QStringLiteral("/components.xml"));
    QVERIFY2(record.contains("<Name>kit.b</Name>"), record.constData());
}

void tst_UndoThroughLinks::rollbackLeavesWhatALinkLeadsTo()
{
    const KwTest::InstallerRun failed
        = run(m_installer,
              { QStringLiteral("--script"), QStringLiteral(KW_SOURCE_DIR "/demo/install.qs"),
                QStringLiteral("TargetDir=") + target(), QStringLiteral("Select=kit.r") });
    QVERIFY2(failed.finished && failed.exitCode == 1, qPrintable(KwTest::describeRun(failed)));
    // The new target goes with the rollback; the link in it is removed as a link.
    const Tree after = KwTest::folderSnapshot(place());
    const Tree expected { { QStringLiteral("outside"), "<dir>" },
                          { QStringLiteral("outside/x"), "outside's x\n" } };
    QCOMPARE(after.keys(), expected.keys());
    QCOMPARE(after, expected);
}

// The user replaced the folder "d" that kit.a made by a link to a folder of their own. The update
// of kit.a fails, as its extraction refuses to write through the link, and the rollback puts
// the old version back: the target is as it was, the link included, and the folder outside too.
void tst_UndoThroughLinks::failedUpdateKeepsTheUsersLink()
{
    QVERIFY(installKit());
    QVERIFY(QDir(target() + QStringLiteral("/d")).removeRecursively());
    QVERIFY(QFile::link(outside(), target() + QStringLiteral("/d")));
    // The new version's archive holds the folder itself, which the extraction finds the link
    // in the place of.
    QVERIFY(writeRepository(m_folder.filePath(QStringLiteral("repository")),
                            QStringLiteral("2.0.0"),
                            { ArchiveItem::directory(QStringLiteral("d")),
                              ArchiveItem::file(QStringLiteral("d/x"), "kit.a's new x") }));
    // The log of each run of the maintenance tool goes into the target.
    const QString log = QStringLiteral("Kit/InstallationLog.txt");
    Tree before = KwTest::folderSnapshot(place());
    before.remove(log);

    const KwTest::InstallerRun updated = maintain({ QStringLiteral("--updater") });
    // Failed or canceled, as the unattended answer to the failed step has it: not done.
    QVERIFY2(updated.finished && updated.exitCode != 0, qPrintable(KwTest::describeRun(updated)));
    Tree after = KwTest::folderSnapshot(place());
    after.remove(log);
    QCOMPARE(after.keys(), before.keys());
    QCOMPARE(after, before);
}

void tst_UndoThroughLinks::updateReplacesAFolderOfFileManagerFiles_data()
{
    QTest::addColumn<QString>("fileManagerFile");
    QTest::newRow(".DS_Store") << QStringLiteral(".DS_Store");
    QTest::newRow(".directory") << QStringLiteral(".directory");
}

// The new version of kit.a has a link "d" where the old one had a folder, which now holds only
// the file a file manager wrote into it: the folder is no content of the user's, and the link
// takes its place.
void tst_UndoThroughLinks::updateReplacesAFolderOfFileManagerFiles()
{
    QFETCH(QString, fileManagerFile);
    QVERIFY(installKit());
    QVERIFY(KwTest::writeFile(target() + QStringLiteral("/d/") + fileManagerFile, "view"));
    QVERIFY(writeRepository(m_folder.filePath(QStringLiteral("repository")),
                            QStringLiteral("2.0.0"),
                            { ArchiveItem::file(QStringLiteral("e/x"), "kit.a's new x"),
                              ArchiveItem::symLink(QStringLiteral("d"), QStringLiteral("e")) }));

    const KwTest::InstallerRun updated = maintain({ QStringLiteral("--updater") });
    QVERIFY2(updated.finished && updated.exitCode == 0, qPrintable(KwTest::describeRun(updated)));
    const Tree after = KwTest::folderSnapshot(target());
    QCOMPARE(after.value(QStringLiteral("d")), "<link> " + target().toUtf8() + "/e");
    QCOMPARE(after.value(QStringLiteral("e/x")), QByteArray("kit.a's new x"));
    QVERIFY(!after.contains(QStringLiteral("d/") + fileManagerFile));
    const QByteArray record = after.value(QStringLiteral("components.xml"));
    QVERIFY2(record.contains("<Version>2.0.0</Version>"), record.constData());
}

QTEST_GUILESS_MAIN(tst_UndoThroughLinks)
#include "tst_undothroughlinks.moc"
