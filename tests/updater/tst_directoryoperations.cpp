/*
 * Tests MkdirOperation and RmdirOperation inside a folder that init() renews and cleanup() removes
 * for every test function and data row. For mkdir, backup() stores in the "createddir" value the
 * first folder the step has to make, or "/" when the whole path exists. undoOperation() then uses
 * that value together with "forceremoval" and "uninstall-only" to decide what goes. The tests
 * check the error codes and messages of failures and removal through links, where
 * FileAccess::takeLeftEntries collects what was left. Rmdir keeps a "removed" value and restores
 * the folder and its permissions on undo, also after a round trip through toXml and fromXml.
 */
#include "updater/operations/mkdiroperation.h"
#include "updater/operations/rmdiroperation.h"
#include "updater/files/fileaccess.h"

#include "common/smalldisk.h"
#include "common/testfolder.h"
#include "common/testutils.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>

#include <cerrno>
#include <cstring>

#include <unistd.h>

using namespace VexoUpdater;

class tst_DirectoryOperations : public QObject
{
    Q_OBJECT

    KwTest::TestFolder m_dir;

    // Resolves a name relative to the per-test folder.
    QString path(const QString &name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    // A fresh folder for every row, so folders from an earlier row cannot make a later row's path
    // already exist.
    void init() { QVERIFY(m_dir.renew()); }
    void cleanup() { m_dir.remove(); }

    void mkdirCreatedDir_data()
    {
        QTest::addColumn<QString>("existing");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("createdDir");
        // Only "a" exists, so a/b is the first folder the step must make, and it is recorded even
        // though c is made too.
        QTest::newRow("two levels missing") << "a"
                                            << "a/b/c"
                                            << "a/b";
        QTest::newRow("one level missing") << "a/b"
                                           << "a/b/c"
                                           << "a/b/c";
        // Backslashes split the path just as slashes do, so the row gives the same result as
        // a/b/c.
        QTest::newRow("backslashes") << "a"
                                     << "a\\b\\c"
                                     << "a/b";
        // Nothing was missing, so "/" is recorded instead of a path.
        QTest::newRow("whole path exists") << "a/b/c"
                                           << "a/b/c"
                                           << "/";
    }

    void mkdirCreatedDir()
    {
        QFETCH(QString, existing);
        QFETCH(QString, argument);
        QFETCH(QString, createdDir);
        QVERIFY(QDir().mkpath(path(existing)));

        MkdirOperation op;
        // The argument is appended as written, so the backslash row reaches the operation
        // untouched.
        op.setArguments({ QDir::fromNativeSeparators(m_dir.path()) + QLatin1Char('/') + argument });
        op.backup();
        // The "/" marker stays literal; every other expected folder lies inside the test folder.
        const QString expected
            = createdDir == QLatin1String("/") ? QStringLiteral("/") : path(createdDir);
        QCOMPARE(op.value(QStringLiteral("createddir")).toString(), expected);
    }

    // Undo without force removes each folder the step made, the deepest first, each only when
    // it is empty; what holds anything stays with the folders above it, and the undo says why.
    void mkdirUndoRemovesEachFolderItMade_data()
    {
        QTest::addColumn<QString>("leftOver");
        QTest::addColumn<QString>("failsAt");
        QTest::addColumn<QStringList>("kept");
        // A leading '-' in leftOver removes that folder instead of writing a file. An empty
        // failsAt means the undo succeeds, and kept lists what must remain below base.
        QTest::newRow("three folders made") << ""
                                            << "" << QStringList();
        // A .DS_Store file does not count as content, so all three folders still go.
        QTest::newRow("file manager's files") << "a/b/c/.DS_Store"
                                              << "" << QStringList();
        // A folder already gone is skipped, and the ones above it are still removed.
        QTest::newRow("deepest gone already") << "-a/b/c"
                                              << "" << QStringList();
        // The deepest folder holds a file, so the undo stops there and every folder above stays
        // too.
        QTest::newRow("a file in the deepest")
            << "a/b/c/f"
            << "a/b/c" << QStringList { "a", "a/b", "a/b/c", "a/b/c/f" };
        // c goes, but b holds a file, so b and a stay and the error names a/b.
        QTest::newRow("a file in the middle") << "a/b/f"
                                              << "a/b" << QStringList { "a", "a/b", "a/b/f" };
    }

    void mkdirUndoRemovesEachFolderItMade()
    {
        QFETCH(QString, leftOver);
        QFETCH(QString, failsAt);
        QFETCH(QStringList, kept);
        const QString base = path(QStringLiteral("base"));
        QVERIFY(QDir().mkpath(base));
        MkdirOperation op;
        op.setArguments({ base + QStringLiteral("/a/b/c") });
        op.backup();
        QVERIFY(op.performOperation());
        QVERIFY(QFileInfo(base + QStringLiteral("/a/b/c")).isDir());
        if (leftOver.startsWith(QLatin1Char('-')))
            QVERIFY(QDir(base + QLatin1Char('/') + leftOver.mid(1)).removeRecursively());
        else if (!leftOver.isEmpty())
            QVERIFY(KwTest::writeFile(base + QLatin1Char('/') + leftOver, "x"));

        // The undo reports success exactly when no folder is expected to block it.
        QCOMPARE(op.undoOperation(), failsAt.isEmpty());
        if (!failsAt.isEmpty()) {
            QCOMPARE(op.error(), 128);
            QCOMPARE(op.errorString(),
                     QStringLiteral("Cannot remove directory %1/%2: Directory not empty")
                         .arg(base, failsAt));
        }
        QCOMPARE(KwTest::entriesBelow(base).keys(), kept);
    }

    void mkdirUndoWithForce()
    {
        QVERIFY(QDir().mkpath(path(QStringLiteral("a"))));
        MkdirOperation op;
        op.setArguments({ path(QStringLiteral("a/b/c")) });
        op.backup();
        QVERIFY(op.performOperation());
        QVERIFY(QFileInfo(path(QStringLiteral("a/b/c"))).isDir());

        // A tree with a file, a hidden file and a link out of it: the link goes, its
        // target stays.
        QVERIFY(KwTest::writeFile(path(QStringLiteral("a/b/c/f")), "x"));
        QVERIFY(KwTest::writeFile(path(QStringLiteral("a/b/.hidden")), "x"));
        QVERIFY(KwTest::writeFile(path(QStringLiteral("outside/keep")), "x"));
        // The link leads out of the tree. A forced undo removes the link but must not follow it
        // into "outside".
        QVERIFY(QFile::link(path(QStringLiteral("outside")), path(QStringLiteral("a/b/c/link"))));
        // With force, folders that hold files, hidden files and links are removed as well.
        op.setValue(QStringLiteral("forceremoval"), true);
        QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("a/b"))));
        // "a" existed before the step, so only a/b, the recorded folder, and everything below it
        // go.
        QVERIFY(QFileInfo(path(QStringLiteral("a"))).isDir());
        QVERIFY(QFileInfo::exists(path(QStringLiteral("outside/keep"))));
    }

    void mkdirForcedUndoThroughALinkAbove_data()
    {
        // -1 keeps the link as this process's user made it; any other value is the uid given to
        // the link.
        QTest::addColumn<int>("linkOwner"); // -1: this process's user
        QTest::addColumn<bool>("othersWrite"); // in the folder that holds the link
        QTest::addColumn<bool>("removed");
        // A link another user may have planted or changed on the way to a folder a package
        // registered to be wiped (a cache outside the installation): what it leads to is
        // somebody else's, and stays.
        QTest::newRow("a link in a folder everybody may write") << -1 << true << false;
        QTest::newRow("another user's link") << 4242 << false << false;
        // The user's own link in a folder of theirs leads to their own cache: it goes.
        QTest::newRow("the user's own link") << -1 << false << true;
    }

    // The step a package's registered wipe path leaves in the record: the folder, with all it
    // holds, goes when the package is removed, but only as reached through links its user made.
    void mkdirForcedUndoThroughALinkAbove()
    {
        QFETCH(int, linkOwner);
        QFETCH(bool, othersWrite);
        QFETCH(bool, removed);
        if (linkOwner >= 0 && ::geteuid() != 0)
            QSKIP("giving a link to another user needs root");
        QVERIFY(KwTest::writeFile(path(QStringLiteral("elsewhere/cache/data")), "somebody's"));
        QVERIFY(QDir().mkpath(path(QStringLiteral("home"))));
        const QString link = path(QStringLiteral("home/app"));
        QVERIFY(QFile::link(path(QStringLiteral("elsewhere")), link));
        if (linkOwner >= 0) {
            // lchown changes the owner of the link itself, not of the folder it leads to.
            QCOMPARE(
                ::lchown(QFile::encodeName(link).constData(), uid_t(linkOwner), gid_t(linkOwner)),
                0);
        }
        // Group and others get no write permission; the othersWrite rows add it, making "home"
        // writable by everybody.
        const QFile::Permissions own = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
            | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
        QVERIFY(
            QFile::setPermissions(path(QStringLiteral("home")),
                                  othersWrite ? own | QFile::WriteGroup | QFile::WriteOther : own));
        // The wiped folder is reached only through the link home/app, which leads to "elsewhere".
        const QString wiped = link + QStringLiteral("/cache");
        // Drops entries left by earlier tests, so the take after the undo sees only this undo's
        // entries.
        FileAccess::takeLeftEntries();

        MkdirOperation op;
        op.setArguments({ wiped });
        // The values are set as a stored record would hold them, without backup() or
        // performOperation().
        op.setValue(QStringLiteral("createddir"), wiped);
        op.setValue(QStringLiteral("forceremoval"), true);
        const bool undone = op.undoOperation();
        // Expected empty when the removal goes ahead, and not empty when the undo refuses to go
        // through the link.
        const QList<FileAccess::LeftEntry> left = FileAccess::takeLeftEntries();
        if (removed) {
            QVERIFY2(undone, qPrintable(op.errorString()));
            QVERIFY(!QFileInfo::exists(path(QStringLiteral("elsewhere/cache"))));
            QVERIFY(left.isEmpty());
            return;
        }
        QVERIFY(!undone);
        QCOMPARE(KwTest::readFile(path(QStringLiteral("elsewhere/cache/data"))),
                 QByteArray("somebody's"));
        // The message names the registered path, so the user can see which folder was kept.
        QVERIFY2(op.errorString().contains(wiped), qPrintable(op.errorString()));
        QVERIFY(!left.isEmpty());
    }

    void mkdirUndoRemovesNothing_data()
    {
        QTest::addColumn<QVariant>("createdDir");
        // "/" means nothing was made. An absent or empty value must not be read as a path either,
        // because an empty path can resolve to the current directory.
        QTest::newRow("whole path existed") << QVariant(QStringLiteral("/"));
        QTest::newRow("no createddir") << QVariant();
        QTest::newRow("empty createddir") << QVariant(QString());
    }

    void mkdirUndoRemovesNothing()
    {
        // Undo without a recorded directory must not fall back to the current directory.
        QFETCH(QVariant, createdDir);
        QVERIFY(KwTest::writeFile(path(QStringLiteral("cwd/file")), "x"));
        const QString oldCwd = QDir::currentPath();
        // A file in the current directory shows any fallback to it: the file would be gone.
        QVERIFY(QDir::setCurrent(path(QStringLiteral("cwd"))));

        MkdirOperation op;
        op.setArguments({ path(QStringLiteral("cwd")) });
        if (createdDir.isValid())
            op.setValue(QStringLiteral("createddir"), createdDir);
        op.setValue(QStringLiteral("forceremoval"), true);
        const bool undone = op.undoOperation();
        // The directory is restored before the checks, so a failing check does not leave later
        // tests running inside the test folder.
        QDir::setCurrent(oldCwd);
        QVERIFY(undone);
        QVERIFY(QFileInfo::exists(path(QStringLiteral("cwd/file"))));
    }

    void mkdirUninstallOnlyRemovesWholePath()
    {
        QVERIFY(KwTest::writeFile(path(QStringLiteral("target/sub/f")), "x"));
        MkdirOperation op;
        op.setArguments({ path(QStringLiteral("target")) });
        op.backup();
        // The target existed before, so nothing counts as made by the step.
        QCOMPARE(op.value(QStringLiteral("createddir")).toString(), QStringLiteral("/"));
        QVERIFY(op.performOperation());
        // With uninstall-only and force, the undo removes the whole argument path even though
        // createddir is "/".
        op.setValue(QStringLiteral("uninstall-only"), true);
        op.setValue(QStringLiteral("forceremoval"), true);
        QVERIFY(op.undoOperation());
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("target"))));
    }

    void mkdirUndoRemovesDsStoreOnly()
    {
        MkdirOperation op;
        op.setArguments({ path(QStringLiteral("d")) });
        op.backup();
        QVERIFY(op.performOperation());
        QVERIFY(KwTest::writeFile(path(QStringLiteral("d/.DS_Store")), "x"));
        QVERIFY(op.undoOperation());
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("d"))));
    }

    // A folder that cannot be made says the system's reason.
    void mkdirPerformFailure_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<int>("systemError");

        QTest::newRow("a file in the way") << QStringLiteral("file") << ENOTDIR;
        QTest::newRow("read-only file system") << QStringLiteral("read-only") << EROFS;
        QTest::newRow("no permission") << QStringLiteral("permission") << EACCES;
    }

    void mkdirPerformFailure()
    {
        QFETCH(QString, obstacle);
        QFETCH(int, systemError);

        const QString parent = path(QStringLiteral("parent"));
        // For the read-only row, the small file system is mounted at "parent", so the new folder
        // would have to be made on it.
        KwTest::SmallDisk disk;
        if (obstacle == QLatin1String("file")) {
            QVERIFY(KwTest::writeFile(parent, "x"));
        } else if (obstacle == QLatin1String("read-only")) {
            if (!disk.mount(parent, 64 * 1024, KwTest::SmallDisk::ReadOnly))
                QSKIP("No read-only file system can be mounted here (it needs root).");
        } else {
            // Root is not stopped by permission bits, so this row would not fail.
            if (::geteuid() == 0)
                QSKIP("Permissions do not stop root.");
            QVERIFY(QDir().mkpath(parent));
            // Read and execute only: entering works, but making Kit inside fails with EACCES.
            QVERIFY(QFile::setPermissions(parent, QFile::ReadOwner | QFile::ExeOwner));
        }

        const QString folder = parent + QStringLiteral("/Kit/sub");
        MkdirOperation op;
        op.setArguments({ folder });
        const bool made = op.performOperation();
        // Write permission comes back before the checks, so cleanup can remove the folder even
        // when a check fails.
        QFile::setPermissions(parent, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(!made);
        QCOMPARE(op.error(), 128);
        QCOMPARE(op.errorString(),
                 QStringLiteral("Could not create folder %1: %2")
                     .arg(folder, QString::fromLocal8Bit(strerror(systemError))));
    }

    void mkdirWithoutArgument()
    {
        MkdirOperation op;
        // An empty argument list fails before anything on disk is touched.
        op.setArguments({});
        QVERIFY(!op.performOperation());
        QCOMPARE(op.error(), 1);
        QCOMPARE(op.errorString(),
                 QStringLiteral("Invalid arguments: 0 arguments given, 1 expected."));
    }

    void rmdir()
    {
        const QString dir = path(QStringLiteral("x/y"));
        QVERIFY(QDir().mkpath(dir));
        RmdirOperation op;
        // Nothing has been removed yet, so the undo has nothing to restore and succeeds.
        QCOMPARE(op.value(QStringLiteral("removed")), QVariant(false));
        QVERIFY(op.undoOperation());
        op.setArguments({ dir });
        QVERIFY(op.performOperation());
        QVERIFY(!QFileInfo::exists(dir));
        QCOMPARE(op.value(QStringLiteral("removed")), QVariant(true));
        QVERIFY(op.undoOperation());
        QVERIFY(QFileInfo(dir).isDir());

        // A private folder comes back private, whatever the umask makes of a new folder.
        QVERIFY(QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(op.performOperation());
        QVERIFY(op.undoOperation());
        // Only the masked permission bits are compared; this folder would not come back with them
        // without the recorded permissions.
        QCOMPARE(QFileInfo(dir).permissions() & 0x7077,
                 QFile::Permissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // As it is kept in the record.
        RmdirOperation stored;
        stored.setArguments({ dir });
        // The round trip through the record keeps the permissions along with "removed".
        QVERIFY(stored.fromXml(op.toXml()));
        // The folder is removed so that the undo of the restored operation has to recreate it.
        QVERIFY(QDir().rmdir(dir));
        QVERIFY(stored.undoOperation());
        QCOMPARE(QFileInfo(dir).permissions() & 0x7077,
                 QFile::Permissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        // The parent is gone: undo cannot recreate the folder.
        QVERIFY(op.performOperation());
        // Removing "x" takes away the parent that the recreation needs.
        QVERIFY(QDir(path(QStringLiteral("x"))).removeRecursively());
        QVERIFY(!op.undoOperation());
        // The message names only the folder's own name, not its full path.
        QCOMPARE(op.errorString(),
                 QStringLiteral("Cannot recreate directory y: No such file or directory"));
    }

    void rmdirFailures()
    {
        RmdirOperation op;
        op.setArguments({ path(QStringLiteral("missing")) });
        QVERIFY(!op.performOperation());
        QCOMPARE(op.error(), 128);
        QCOMPARE(op.errorString(),
                 QStringLiteral("Could not remove folder %1: The folder does not exist.")
                     .arg(path(QStringLiteral("missing"))));

        QVERIFY(KwTest::writeFile(path(QStringLiteral("full/f")), "x"));
        op.setArguments({ path(QStringLiteral("full")) });
        QVERIFY(!op.performOperation());
        QCOMPARE(op.errorString(),
                 QStringLiteral("Could not remove folder %1: Directory not empty")
                     .arg(path(QStringLiteral("full"))));
        // A failed removal leaves "removed" false, so the undo afterwards is a no-op that
        // succeeds.
        QCOMPARE(op.value(QStringLiteral("removed")), QVariant(false));
        QVERIFY(op.undoOperation());
    }
};

QTEST_GUILESS_MAIN(tst_DirectoryOperations)
#include "tst_directoryoperations.moc"
