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

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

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

// kit.f makes the folder "f" of a few files, then fails: its rollback removes them.
const QByteArray scFailingAfterFilesScript = R"(function Component() {}

Component.prototype.createOperations = function()
{
    component.createOperations();
    component.addOperation("Execute", "/bin/false");
}
)";

// The group of a group-shared installation, and another user of it.
const uint scGroup = 4242;
const uint scOtherUser = 4243;

// The files of a folder that a run removes one after the other, by their names in it.
const QStringList scFolderFiles { QStringLiteral("x1"), QStringLiteral("x2"), QStringLiteral("x3"),
                                  QStringLiteral("x4") };

// The files of folder in a data archive as the repository's own format (7z) writes it: the
// folder comes before its files, and the extraction records it so, as in the archives of a kit.
// An empty folder: the files lie in the target itself.
QMap<QString, QByteArray> folderFiles(const QString &folder, const QByteArray &text)
{
    QMap<QString, QByteArray> files;
    for (const QString &name : scFolderFiles)
        files.insert(folder.isEmpty() ? name : folder + QLatin1Char('/') + name,
                     text + name.toUtf8());
    return files;
}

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

// kit.a at version, its archive of aItems (by default "d/x" alone) or, where aItems is empty,
// of aFiles in the repository's own format; kit.b, kit.r, kit.f and kit.m as above.
bool writeRepository(const QString &dir, const QString &version = QStringLiteral("1.0.0"),
                     const QVector<ArchiveItem> &aItems
                     = { ArchiveItem::file(QStringLiteral("d/x"), "kit.a's x") },
                     const QMap<QString, QByteArray> &aFiles = {})
{
    KwTest::RepoPackage a;
    a.name = QStringLiteral("kit.a");
    a.version = version;
    a.isDefault = QStringLiteral("true");
    a.archives.insert(QStringLiteral("content.7z"),
                      aItems.isEmpty()
                          ? aFiles
                          : QMap<QString, QByteArray> { { QStringLiteral("d/x"), "kit.a's x" } });
    KwTest::RepoPackage b;
    b.name = QStringLiteral("kit.b");
    b.isDefault = QStringLiteral("true");
    b.archives.insert(QStringLiteral("content.7z"), { { QStringLiteral("b/y"), "kit.b's y" } });
    KwTest::RepoPackage r;
    r.name = QStringLiteral("kit.r");
    r.archives.insert(QStringLiteral("content.7z"), { { QStringLiteral("r/x"), "kit.r's x" } });
    r.scriptName = QStringLiteral("installscript.qs");
    r.script = scFailingScript;
    KwTest::RepoPackage f;
    f.name = QStringLiteral("kit.f");
    f.archives.insert(QStringLiteral("content.7z"),
                      folderFiles(QStringLiteral("f"), QByteArrayLiteral("kit.f's ")));
    f.scriptName = QStringLiteral("installscript.qs");
    f.script = scFailingAfterFilesScript;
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
    builder.addPackage(f);
    builder.addPackage(m);
    QDir(dir).removeRecursively();
    return builder.write(dir)
        && (aItems.isEmpty() || replaceArchive(dir, a.name, a.version, aItems))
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
    void exchangeRightAfterTheFirstDelete_data();
    void exchangeRightAfterTheFirstDelete();

    void targetExchangedByAnotherUser_data();
    void targetExchangedByAnotherUser();

private:
    // The installation's folders become a group's (setgid, the group may write) and the folder
    // that holds the test's places leads to them for everybody; the user's own folder beside the
    // installation (outside()) is private.
    bool shareTargetWithGroup() const;
    // Another user of that group renames folder away and puts a link to outside() at its name.
    bool exchangeAsGroupMember(const QString &folder) const;
    QProcessEnvironment environment() const;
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

bool tst_UndoThroughLinks::shareTargetWithGroup() const
{
    if (::chmod(QFile::encodeName(m_folder.path()).constData(), 0711) != 0
        || ::chmod(QFile::encodeName(outside()).constData(), 0700) != 0
        || !QDir().mkpath(target())) {
        return false;
    }
    QStringList folders { target() };
    QDirIterator it(target(), QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!it.fileInfo().isSymLink())
            folders.append(path);
    }
    for (const QString &path : qAsConst(folders)) {
        const QByteArray name = QFile::encodeName(path);
        struct stat status;
        if (::stat(name.constData(), &status) != 0
            || ::chown(name.constData(), uid_t(-1), gid_t(scGroup)) != 0
            || ::chmod(name.constData(), (status.st_mode & 07777) | S_ISGID | S_IRWXG) != 0) {
            return false;
        }
    }
    return true;
}

bool tst_UndoThroughLinks::exchangeAsGroupMember(const QString &folder) const
{
    return QProcess::execute(QStringLiteral("setpriv"),
                             { QStringLiteral("--reuid=%1").arg(scOtherUser),
                               QStringLiteral("--regid=%1").arg(scGroup),
                               QStringLiteral("--clear-groups"), QStringLiteral("/bin/sh"),
                               QStringLiteral("-c"),
                               QStringLiteral("mv -T -- \"$0\" \"$0.moved\" && "
                                              "ln -s -- \"$1\" \"$0\""),
                               folder, outside() })
        == 0;
}

QProcessEnvironment tst_UndoThroughLinks::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("KW_TEST_OUTSIDE"), outside());
    return environment;
}

KwTest::InstallerRun tst_UndoThroughLinks::run(const QString &program,
                                               const QStringList &arguments) const
{
    return KwTest::runInstaller(program, arguments, m_folder.path(), environment());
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

void tst_UndoThroughLinks::exchangeRightAfterTheFirstDelete_data()
{
    QTest::addColumn<QString>("kind");
    // The installation's folders are a group's (setgid, the group may write), and another
    // user of that group makes the exchange.
    QTest::addColumn<bool>("shared");
    for (const bool shared : { false, true }) {
        const char *const who = shared ? ", another user of a group-shared installation" : "";
        QTest::addRow("a removal%s", who) << QStringLiteral("removal") << shared;
        QTest::addRow("an update%s", who) << QStringLiteral("update") << shared;
        QTest::addRow("a rollback%s", who) << QStringLiteral("rollback") << shared;
    }
}

// Right after the run deleted the first file of a folder (a removal of kit.a, the update of
// kit.a, which takes the old files into its backup, and the rollback of kit.f, which failed after
// its files were written), the folder is moved away and a link to a folder of the user's own,
// which holds files of the same names, is put in its place, once. The rest of the run reaches
// those names only through the link: it neither deletes nor moves aside any of them (no hidden
// name appears there), the user's folder stays byte for byte as it was, and the run ends with
// its exit code, 1: not everything could be done.
void tst_UndoThroughLinks::exchangeRightAfterTheFirstDelete()
{
    QFETCH(QString, kind);
    QFETCH(bool, shared);
    const bool rollback = kind == QLatin1String("rollback");
    if (shared
        && (::geteuid() != 0
            || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()))
        QSKIP("The other user's exchange needs root and setpriv.");
    const QString repository = m_folder.filePath(QStringLiteral("repository"));
    QVERIFY(writeRepository(repository, QStringLiteral("1.0.0"), {},
                            folderFiles(QStringLiteral("d"), QByteArrayLiteral("kit.a's "))));
    const QString folder = target() + (rollback ? QStringLiteral("/f") : QStringLiteral("/d"));
    for (const QString &name : scFolderFiles) {
        QVERIFY(KwTest::writeFile(outside() + QLatin1Char('/') + name,
                                  "the user's own " + name.toUtf8()));
    }
    if (!rollback)
        QVERIFY(installKit());
    if (kind == QLatin1String("update")) {
        QVERIFY(writeRepository(repository, QStringLiteral("2.0.0"), {},
                                folderFiles(QStringLiteral("d"), QByteArrayLiteral("new "))));
    }

    if (shared) {
        // The folders lead to the installation for the other user; the user's own folder beside
        // it is private.
        QCOMPARE(::chmod(QFile::encodeName(place()).constData(), 0711), 0);
        QVERIFY(shareTargetWithGroup());
    }
    const Tree before = KwTest::folderSnapshot(outside());

    QProcessEnvironment stopping = environment();
    stopping.insert(QStringLiteral("KITWARDEN_TEST_STOP_AFTER_FIRST_REMOVAL"), folder);
    const QString script = QStringLiteral(KW_SOURCE_DIR "/demo/maintain.qs");
    const QString program = rollback ? m_installer : target() + QLatin1Char('/') + scTool;
    const QStringList arguments = rollback
        ? QStringList { QStringLiteral("--script"),
                        QStringLiteral(KW_SOURCE_DIR "/demo/install.qs"),
                        QStringLiteral("TargetDir=") + target(), QStringLiteral("Select=kit.f"),
                        QStringLiteral("Overwrite=true") }
        : kind == QLatin1String("update")
        ? QStringList { QStringLiteral("--updater"), QStringLiteral("--script"), script }
        : QStringList { QStringLiteral("--manage-packages"), QStringLiteral("Remove=kit.a"),
                        QStringLiteral("--script"), script };
    QProcess process;
    QVERIFY(KwTest::startInstaller(&process, program, arguments, m_folder.path(), stopping));
    auto resume = qScopeGuard([&process] { ::kill(pid_t(process.processId()), SIGCONT); });
    QVERIFY2(KwTest::waitUntilStopped(&process), process.readAllStandardError().constData());

    if (shared) {
        QVERIFY(exchangeAsGroupMember(folder));
    } else {
        QVERIFY(QDir().rename(folder, folder + QStringLiteral(".moved")));
        QVERIFY(QFile::link(outside(), folder));
    }
    resume.dismiss();
    QCOMPARE(::kill(pid_t(process.processId()), SIGCONT), 0);

    const KwTest::InstallerRun done = KwTest::finishInstallerRun(&process);
    QVERIFY2(done.finished && done.exitCode == 1, qPrintable(KwTest::describeRun(done)));
    const Tree after = KwTest::folderSnapshot(outside());
    QCOMPARE(after.keys(), before.keys());
    QCOMPARE(after, before);
}

void tst_UndoThroughLinks::targetExchangedByAnotherUser_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a removal") << QStringLiteral("removal");
    QTest::newRow("a removal of a component") << QStringLiteral("component");
    QTest::newRow("an update") << QStringLiteral("update");
}

// The installation and the folder that holds it are a group's (setgid, the group may write, not
// sticky); the owner's private folder beside it holds files at the names of kit.a's files in the
// target and one that the installation never named. Right after the run deleted the first file of
// the target itself, another user of the group renames the target away and puts a link to the
// private folder at its name, once. The run goes on in the folder it opened, which holds the
// installation now under its new name, and changes nothing through the link: the private folder
// stays byte for byte as it was. Neither the target folder (a removal of everything) nor the
// installation's records (a removal of kit.a, an update) can go where the target's name leads
// now: the run ends with exit code 1 and says why.
void tst_UndoThroughLinks::targetExchangedByAnotherUser()
{
    QFETCH(QString, kind);
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("The other user's exchange needs root and setpriv.");
    const QString repository = m_folder.filePath(QStringLiteral("repository"));
    QVERIFY(writeRepository(repository, QStringLiteral("1.0.0"), {},
                            folderFiles(QString(), QByteArrayLiteral("kit.a's "))));
    for (const QString &name : scFolderFiles) {
        QVERIFY(KwTest::writeFile(outside() + QLatin1Char('/') + name,
                                  "the owner's own " + name.toUtf8()));
    }
    QVERIFY(KwTest::writeFile(outside() + QStringLiteral("/private.txt"), "the owner's alone"));
    QVERIFY(installKit());
    if (kind == QLatin1String("update")) {
        QVERIFY(writeRepository(repository, QStringLiteral("2.0.0"), {},
                                folderFiles(QString(), QByteArrayLiteral("new "))));
    }
    QVERIFY(shareTargetWithGroup());
    QCOMPARE(::chown(QFile::encodeName(place()).constData(), uid_t(-1), gid_t(scGroup)), 0);
    QCOMPARE(::chmod(QFile::encodeName(place()).constData(), 02775), 0);
    const Tree before = KwTest::folderSnapshot(outside());

    QProcessEnvironment stopping = environment();
    stopping.insert(QStringLiteral("KITWARDEN_TEST_STOP_AFTER_FIRST_REMOVAL"), target());
    const QString script = QStringLiteral(KW_SOURCE_DIR "/demo/maintain.qs");
    const QStringList arguments = kind == QLatin1String("update")
        ? QStringList { QStringLiteral("--updater"), QStringLiteral("--script"), script }
        : kind == QLatin1String("component")
        ? QStringList { QStringLiteral("--manage-packages"), QStringLiteral("Remove=kit.a"),
                        QStringLiteral("--script"), script }
        : QStringList { QStringLiteral("--script"), script };
    QProcess process;
    QVERIFY(KwTest::startInstaller(&process, target() + QLatin1Char('/') + scTool, arguments,
                                   m_folder.path(), stopping));
    auto resume = qScopeGuard([&process] { ::kill(pid_t(process.processId()), SIGCONT); });
    QVERIFY2(KwTest::waitUntilStopped(&process), process.readAllStandardError().constData());
    QVERIFY(exchangeAsGroupMember(target()));
    resume.dismiss();
    QCOMPARE(::kill(pid_t(process.processId()), SIGCONT), 0);

    const KwTest::InstallerRun done = KwTest::finishInstallerRun(&process);
    const Tree after = KwTest::folderSnapshot(outside());
    QCOMPARE(after.keys(), before.keys());
    QCOMPARE(after, before);
    QVERIFY2(done.finished && done.exitCode == 1, qPrintable(KwTest::describeRun(done)));
    QVERIFY2(done.err.contains(QFile::encodeName(
                 QStringLiteral("%1 is no longer the folder this run works in").arg(target()))),
             qPrintable(KwTest::describeRun(done)));
    // The folder the run opened holds what the run left of the installation: after a removal of
    // everything the maintenance tool, which can end it; else kit.a's files, put back or kept in
    // the update's backup for the next start to put back.
    const QString opened = target() + QStringLiteral(".moved");
    QVERIFY(QFileInfo::exists(opened + QLatin1Char('/') + scTool));
    const QList<QByteArray> contents = KwTest::folderSnapshot(opened).values();
    for (const QString &name : scFolderFiles) {
        QCOMPARE(contents.contains("kit.a's " + name.toUtf8()), kind != QLatin1String("removal"));
    }
}

QTEST_GUILESS_MAIN(tst_UndoThroughLinks)
#include "tst_undothroughlinks.moc"
