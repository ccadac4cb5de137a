// The undo of the operations that remove or write back recorded paths, after a folder they made
// or wrote into inside the target was replaced by a link to a folder outside it (as another
// tool, or a later component's archive, may do: the folder moved away, a link in its place).
// The undo leaves alone what the link leads to and the link itself: nothing outside the target
// is deleted, moved or written, and the whole fixture folder is as it was before the undo, byte
// for byte.
#include "installer/operations/copydirectoryoperation.h"
#include "installer/operations/extractarchiveoperation.h"
#include "installer/operations/simplemovefileoperation.h"
#include "updater/files/fileaccess.h"
#include "updater/files/removalbackup.h"
#include "updater/operations/updateoperationfactory.h"
#include "common/archivefixture.h"
#include "common/testfolder.h"
#include "common/testutils.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>

#include <memory>

#include <unistd.h>

using KwTest::ArchiveItem;
using Tree = QMap<QString, QByteArray>;

Q_DECLARE_METATYPE(QVector<KwTest::ArchiveItem>)

namespace {

// targetDir named as the installation folder and the undo target, as a run names them, until the
// guard goes; nothing noted as left before.
auto confinedTo(const QString &targetDir)
{
    FileAccess::setInstallationFolder(targetDir);
    FileAccess::setUndoTarget(targetDir);
    FileAccess::takeLeftEntries();
    return qScopeGuard([] {
        FileAccess::setUndoTarget(QString());
        FileAccess::setInstallationFolder(QString());
    });
}

} // namespace

class tst_UndoConfinement : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { QVERIFY(m_dir.renew()); }

    void undoLeavesWhatALinkLeadsTo_data()
    {
        // The operation and its arguments (%a the archive, %t the target, %s a folder beside
        // it), values set before its backup, and the files in the target and outside before
        // it is performed. After the perform, "d" in the target is moved out of it, and a link
        // in its place leads to outside, or (toMoved) to the folder moved out, with the
        // backups the operation keeps beside its files. undoTarget: the undo runs with the
        // target named as the undo target, as the engine's runs do; without, an extraction's
        // undo still keeps to the folder it extracted into.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QVariantMap>("values");
        QTest::addColumn<Tree>("target");
        QTest::addColumn<Tree>("outside");
        QTest::addColumn<bool>("withBackup");
        QTest::addColumn<bool>("toMoved");
        QTest::addColumn<bool>("undoTarget");

        const Tree kept { { QStringLiteral("keep"), "kept" } };
        const Tree outsideX { { QStringLiteral("x"), "outside's x" } };
        for (const bool withBackup : { false, true }) {
            const char *const suffix = withBackup ? ", into a backup" : "";
            QTest::addRow("Extract%s", suffix)
                << "Extract" << QStringList { "%a", "%t" } << QVariantMap() << kept << outsideX
                << withBackup << false << true;
            QTest::addRow("Copy%s", suffix)
                << "Copy" << QStringList { "%s/source", "%t/d/x" } << QVariantMap()
                << Tree { { QStringLiteral("d/"), QByteArray() } } << outsideX << withBackup
                << false << true;
        }
        QTest::newRow("Extract, without an undo target")
            << "Extract" << QStringList { "%a", "%t" } << QVariantMap() << kept << outsideX << false
            << false << false;
        QTest::newRow("Move") << "Move" << QStringList { "%t/source", "%t/d/x" } << QVariantMap()
                              << Tree { { QStringLiteral("source"), "moved" },
                                        { QStringLiteral("d/"), QByteArray() } }
                              << outsideX << false << false << true;
        QTest::newRow("CopyDirectory")
            << "CopyDirectory" << QStringList { "%s/", "%t/d/" } << QVariantMap()
            << Tree { { QStringLiteral("d/"), QByteArray() } }
            << Tree { { QStringLiteral("source"), "outside's source" } } << false << false << true;
        QTest::newRow("Mkdir, the folder it made")
            << "Mkdir" << QStringList { "%t/d/sub" }
            << QVariantMap { { QStringLiteral("forceremoval"), true } } << kept << outsideX << false
            << false << true;
        QTest::newRow("Mkdir, a link above the folder it made")
            << "Mkdir" << QStringList { "%t/d/sub" }
            << QVariantMap { { QStringLiteral("forceremoval"), true } }
            << Tree { { QStringLiteral("d/keep"), "kept" } }
            << Tree { { QStringLiteral("sub/x"), "outside's x" } } << false << false << true;
        QTest::newRow("Delete") << "Delete" << QStringList { "%t/d/x" } << QVariantMap()
                                << Tree { { QStringLiteral("d/x"), "deleted" } }
                                << Tree { { QStringLiteral("y"), "outside's y" } } << false << true
                                << true;
        QTest::newRow("Rmdir") << "Rmdir" << QStringList { "%t/d/sub" } << QVariantMap()
                               << Tree { { QStringLiteral("d/sub/"), QByteArray() } }
                               << Tree { { QStringLiteral("y"), "outside's y" } } << false << false
                               << true;
        // The file the user has at the name in their folder is neither moved into the target
        // nor taken from theirs.
        QTest::newRow("SimpleMoveFile")
            << "SimpleMoveFile" << QStringList { "%t/payload.txt", "%t/d/x" } << QVariantMap()
            << Tree { { QStringLiteral("payload.txt"), "moved" },
                      { QStringLiteral("d/"), QByteArray() } }
            << outsideX << false << false << true;
        QTest::newRow("AppendFile")
            << "AppendFile" << QStringList { "%t/d/x", "more" } << QVariantMap()
            << Tree { { QStringLiteral("d/x"), "installed" } } << outsideX << false << true << true;
    }

    void undoLeavesWhatALinkLeadsTo()
    {
        QFETCH(QString, operation);
        QFETCH(QStringList, arguments);
        QFETCH(QVariantMap, values);
        QFETCH(Tree, target);
        QFETCH(Tree, outside);
        QFETCH(bool, withBackup);
        QFETCH(bool, toMoved);
        QFETCH(bool, undoTarget);

        const QString targetDir = m_dir.filePath(QStringLiteral("target"));
        const QString outsideDir = m_dir.filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(targetDir));
        QVERIFY(writeTree(targetDir, target));
        QVERIFY(writeTree(outsideDir, outside));
        QVERIFY(KwTest::writeFile(m_dir.filePath(QStringLiteral("side/source")), "copied"));
        const QByteArray archive = KwTest::makeArchive(
            QStringLiteral("tar"), { ArchiveItem::file(QStringLiteral("d/x"), "extracted") });
        QVERIFY(KwTest::writeFile(m_dir.filePath(QStringLiteral("archive.tar")), archive));

        std::unique_ptr<VexoUpdater::UpdateOperation> op;
        if (operation == QLatin1String("Extract"))
            op = std::make_unique<Pakmor::ExtractArchiveOperation>();
        else if (operation == QLatin1String("CopyDirectory"))
            op = std::make_unique<Pakmor::CopyDirectoryOperation>();
        else if (operation == QLatin1String("SimpleMoveFile"))
            op = std::make_unique<Pakmor::SimpleMoveFileOperation>();
        else
            op.reset(VexoUpdater::UpdateOperationFactory::instance().create(operation));
        QVERIFY(op);
        for (QString &argument : arguments) {
            argument.replace(QLatin1String("%a"), m_dir.filePath(QStringLiteral("archive.tar")))
                .replace(QLatin1String("%t"), targetDir)
                .replace(QLatin1String("%s"), m_dir.filePath(QStringLiteral("side")));
        }
        op->setArguments(arguments);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            op->setValue(it.key(), it.value());
        op->backup();
        QVERIFY2(op->performOperation(), qPrintable(op->errorString()));

        // Moved out of the target after the perform, with what the operation made in it and
        // the backups it keeps beside its files, and a link put in its place.
        const QString d = targetDir + QStringLiteral("/d");
        const QString moved = m_dir.filePath(QStringLiteral("moved"));
        QVERIFY(QDir().rename(d, moved));
        QVERIFY(QFile::link(toMoved ? moved : outsideDir, d));

        std::unique_ptr<VexoUpdater::RemovalBackup> backup;
        if (withBackup) {
            backup = std::make_unique<VexoUpdater::RemovalBackup>(
                m_dir.filePath(QStringLiteral("backup")));
            QVERIFY(backup->create());
            backup->setActive(true);
        }
        const Tree before = KwTest::folderSnapshot(m_dir.path());
        QVERIFY(before.contains(QStringLiteral("outside/") + outside.firstKey()));

        FileAccess::setUndoTarget(undoTarget ? targetDir : QString());
        const auto unset = qScopeGuard([] { FileAccess::setUndoTarget(QString()); });
        const bool undone = op->undoOperation();
        backup.reset();

        const Tree after = KwTest::folderSnapshot(m_dir.path());
        QCOMPARE(after.keys(), before.keys());
        QCOMPARE(after, before);
        // Leaving alone what is not the operation's is no failure of its undo.
        QVERIFY2(undone, qPrintable(op->errorString()));
    }

    void undoKeepsALinkInAFolderItemsPlace_data()
    {
        QTest::addColumn<QVector<ArchiveItem>>("items");
        QTest::addColumn<bool>("performs");
        using I = ArchiveItem;
        // The extraction refuses to write through the link and fails: its rollback.
        QTest::newRow("the extraction fails")
            << QVector<I> { I::directory("d"), I::file("d/x", "extracted") } << false;
        // The folder item alone: the link stays in its place, and the archive's other items
        // are removed again.
        QTest::newRow("the extraction succeeds")
            << QVector<I> { I::directory("d"), I::file("e", "extracted") } << true;
    }

    // The user replaced the folder "d" by a link to a folder of theirs before an archive with
    // the folder item "d" is extracted into the target: the link is not what the extraction made,
    // and its undo leaves it, and what it leads to, as they were.
    void undoKeepsALinkInAFolderItemsPlace()
    {
        QFETCH(QVector<ArchiveItem>, items);
        QFETCH(bool, performs);
        const QString targetDir = m_dir.filePath(QStringLiteral("target"));
        const QString outsideDir = m_dir.filePath(QStringLiteral("outside"));
        QVERIFY(writeTree(targetDir, { { QStringLiteral("keep"), "kept" } }));
        QVERIFY(writeTree(outsideDir, { { QStringLiteral("x"), "outside's x" } }));
        QVERIFY(QFile::link(outsideDir, targetDir + QStringLiteral("/d")));
        const QString archive = m_dir.filePath(QStringLiteral("archive.tar"));
        QVERIFY(KwTest::writeFile(archive, KwTest::makeArchive(QStringLiteral("tar"), items)));
        const Tree before = KwTest::folderSnapshot(m_dir.path());

        Pakmor::ExtractArchiveOperation op;
        op.setArguments({ archive, targetDir });
        op.backup();
        QCOMPARE(op.performOperation(), performs);
        FileAccess::setUndoTarget(targetDir);
        const auto unset = qScopeGuard([] { FileAccess::setUndoTarget(QString()); });
        QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));

        const Tree after = KwTest::folderSnapshot(m_dir.path());
        QCOMPARE(after.keys(), before.keys());
        QCOMPARE(after, before);
    }

    void moveBackLeavesWhatIsNotItsOwn_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("movesLink"); // the perform moved a link itself
        // What is at the target then: a link to this path, or a file of this user (-1 for the
        // test's own).
        QTest::addColumn<QString>("linked");
        QTest::addColumn<int>("owner");
        QTest::addColumn<bool>("movedBack");
        for (const char *operation : { "SimpleMoveFile", "Move" }) {
            const auto row = [operation](const char *what) -> QTestData & {
                return QTest::addRow("%s: %s", operation, what) << QString::fromLatin1(operation);
            };
            // Another user who may rename in the target's folder put a link, or a file of
            // theirs, in the place of the file moved there: it is not moved into the source's
            // place, and is noted as left.
            row("a link to a file outside") << false << "outside/theirs" << -1 << false;
            row("a link to a file inside") << false << "target/shared/theirs" << -1 << false;
            row("another user's file") << false << QString() << 4242 << false;
            // The file rewritten by its own user goes back.
            row("the user's own file") << false << QString() << -1 << true;
        }
        // The package's own link, moved by the perform, goes back (a Move copies no link).
        QTest::newRow("SimpleMoveFile: the link it moved")
            << QStringLiteral("SimpleMoveFile") << true << "outside/theirs" << -1 << true;
    }

    void moveBackLeavesWhatIsNotItsOwn()
    {
        QFETCH(QString, operation);
        QFETCH(bool, movesLink);
        QFETCH(QString, linked);
        QFETCH(int, owner);
        QFETCH(bool, movedBack);
        if (owner >= 0 && ::geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        const QString targetDir = m_dir.filePath(QStringLiteral("target"));
        QVERIFY(writeTree(targetDir,
                          { { QStringLiteral("p0/a0/file1.bin"), "the package's" },
                            { QStringLiteral("shared/theirs"), "theirs" } }));
        QVERIFY(writeTree(m_dir.filePath(QStringLiteral("outside")),
                          { { QStringLiteral("theirs"), "theirs" } }));
        const QString source = targetDir + QStringLiteral("/p0/a0/file1.bin");
        const QString moved = targetDir + QStringLiteral("/shared/smf");
        const QString link = linked.isEmpty() ? QString() : m_dir.filePath(linked);
        if (movesLink)
            QVERIFY(QFile::remove(source) && QFile::link(link, source));
        const auto unset = confinedTo(targetDir);

        std::unique_ptr<VexoUpdater::UpdateOperation> op;
        if (operation == QLatin1String("SimpleMoveFile"))
            op.reset(new Pakmor::SimpleMoveFileOperation);
        else
            op.reset(VexoUpdater::UpdateOperationFactory::instance().create(operation));
        QVERIFY(op);
        op->setArguments({ source, moved });
        op->backup();
        QVERIFY2(op->performOperation(), qPrintable(op->errorString()));
        QVERIFY(QFile::remove(moved));
        if (link.isEmpty()) {
            QVERIFY(KwTest::writeFile(moved, "rewritten"));
            if (owner >= 0)
                QCOMPARE(::chown(QFile::encodeName(moved).constData(), uid_t(owner), gid_t(owner)),
                         0);
        } else {
            QVERIFY(QFile::link(link, moved));
        }
        const QString shared = targetDir + QStringLiteral("/shared");
        const QByteArray found = KwTest::folderSnapshot(shared).value(QStringLiteral("smf"));
        QVERIFY2(op->undoOperation(), qPrintable(op->errorString()));

        const QList<FileAccess::LeftEntry> left = FileAccess::takeLeftEntries();
        const QStringList inSource
            = QDir(targetDir + QStringLiteral("/p0/a0"))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        if (movedBack) {
            QCOMPARE(inSource, QStringList(QStringLiteral("file1.bin")));
            QVERIFY(!FileAccess::exists(moved));
            QVERIFY(left.isEmpty());
            return;
        }
        QCOMPARE(inSource, QStringList());
        QCOMPARE(KwTest::folderSnapshot(shared).value(QStringLiteral("smf")), found);
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.first().path, moved);
        QVERIFY(!left.first().kept);
        QCOMPARE(KwTest::readFile(m_dir.filePath(QStringLiteral("outside/theirs"))),
                 QByteArray("theirs"));
    }

    void undoRemovesOnlyTheCopyItMade_data()
    {
        // The operation; the entry of the copy looked at (below the target); whether a file was
        // at a Copy's destination before; what is put in the copy's place after the perform:
        // nothing (the copy as made), "file" (a file of another user), "link" (another user's
        // link to a file of the copier's outside); and whether the undo removes the entry.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("earlier");
        QTest::addColumn<QString>("replaced");
        QTest::addColumn<bool>("removed");
        for (const bool earlier : { false, true }) {
            const char *const suffix = earlier ? ", over an earlier file" : "";
            QTest::addRow("Copy%s, the copy", suffix) << "Copy"
                                                      << "copy.txt" << earlier << QString() << true;
            QTest::addRow("Copy%s, another user's file", suffix)
                << "Copy"
                << "copy.txt" << earlier << "file" << false;
        }
        QTest::newRow("Copy, another user's link") << "Copy"
                                                   << "copy.txt" << false << "link" << false;
        QTest::newRow("CopyDirectory, the copy") << "CopyDirectory"
                                                 << "b/one.txt" << false << QString() << true;
        QTest::newRow("CopyDirectory, another user's file")
            << "CopyDirectory"
            << "b/one.txt" << false << "file" << false;
        QTest::newRow("CopyDirectory, the link it made") << "CopyDirectory"
                                                         << "b/ln" << false << QString() << true;
        QTest::newRow("CopyDirectory, another user's link") << "CopyDirectory"
                                                            << "b/ln" << false << "link" << false;
    }

    // Whoever may write in the target's folders (its owner, when root installs there, or the
    // user a folder is lent to) may put a file of their own at the name of a copy: the undo
    // leaves it, noted as left, and keeps what was at the name before.
    void undoRemovesOnlyTheCopyItMade()
    {
        QFETCH(QString, operation);
        QFETCH(QString, entry);
        QFETCH(bool, earlier);
        QFETCH(QString, replaced);
        QFETCH(bool, removed);
        if (!replaced.isEmpty() && ::geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        const QString targetDir = m_dir.filePath(QStringLiteral("target"));
        const QString sourceDir = m_dir.filePath(QStringLiteral("source"));
        QVERIFY(writeTree(targetDir, { { QStringLiteral("b/"), QByteArray() } }));
        QVERIFY(writeTree(sourceDir, { { QStringLiteral("b/one.txt"), "copied" } }));
        QVERIFY(QFile::link(QStringLiteral("one.txt"), sourceDir + QStringLiteral("/b/ln")));
        QVERIFY(writeTree(m_dir.filePath(QStringLiteral("outside")),
                          { { QStringLiteral("theirs"), "theirs" } }));
        const QString copied = targetDir + QLatin1Char('/') + entry;
        if (earlier)
            QVERIFY(KwTest::writeFile(copied, "earlier"));
        const auto unset = confinedTo(targetDir);

        const bool copy = operation == QLatin1String("Copy");
        std::unique_ptr<VexoUpdater::UpdateOperation> op(
            copy ? VexoUpdater::UpdateOperationFactory::instance().create(operation)
                 : new Pakmor::CopyDirectoryOperation);
        QVERIFY(op);
        op->setArguments(copy ? QStringList { sourceDir + QStringLiteral("/b/one.txt"), copied }
                              : QStringList { sourceDir + QStringLiteral("/b"),
                                              targetDir + QStringLiteral("/b") });
        op->backup();
        QVERIFY2(op->performOperation(), qPrintable(op->errorString()));
        if (!replaced.isEmpty()) {
            QVERIFY(QFile::remove(copied));
            if (replaced == QLatin1String("link"))
                QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("outside/theirs")), copied));
            else
                QVERIFY(KwTest::writeFile(copied, "theirs"));
            QCOMPARE(::lchown(QFile::encodeName(copied).constData(), 4242, 4242), 0);
        }
        const QString folder = QFileInfo(copied).absolutePath();
        const QMap<QString, QByteArray> found = KwTest::folderSnapshot(folder);
        QVERIFY2(op->undoOperation(), qPrintable(op->errorString()));
        const QList<FileAccess::LeftEntry> left = FileAccess::takeLeftEntries();
        QCOMPARE(KwTest::readFile(m_dir.filePath(QStringLiteral("outside/theirs"))),
                 QByteArray("theirs"));
        if (removed) {
            QVERIFY(left.isEmpty());
            QCOMPARE(FileAccess::exists(copied), earlier);
            if (earlier)
                QCOMPARE(KwTest::readFile(copied), QByteArray("earlier"));
            return;
        }
        QCOMPARE(KwTest::folderSnapshot(folder).value(QFileInfo(copied).fileName()),
                 found.value(QFileInfo(copied).fileName()));
        QVERIFY(!left.isEmpty());
        QCOMPARE(left.first().path, copied);
        // Theirs: kept also from the removal of the installation's folder.
        QVERIFY(left.first().foreign && left.first().onlyCopy);
        // The earlier file stays in its backup beside it, which the object no longer deletes.
        op.reset();
        const QStringList beside
            = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
        QCOMPARE(std::count_if(beside.cbegin(), beside.cend(),
                               [&folder](const QString &name) {
                                   return KwTest::readFile(folder + QLatin1Char('/') + name)
                                       == "earlier";
                               }),
                 earlier ? 1L : 0L);
    }

private:
    // Writes each entry below dir; a name ending in "/" is an empty folder.
    static bool writeTree(const QString &dir, const Tree &tree)
    {
        for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
            const QString path = dir + QLatin1Char('/') + it.key();
            if (it.key().endsWith(QLatin1Char('/')) ? !QDir().mkpath(path)
                                                    : !KwTest::writeFile(path, it.value())) {
                return false;
            }
        }
        return QDir().mkpath(dir);
    }

    KwTest::TestFolder m_dir;
};

QTEST_GUILESS_MAIN(tst_UndoConfinement)
#include "tst_undoconfinement.moc"
