// Removing a folder of an installation with everything in it (FileAccess::removeTree(), as the
// undo of a wiped folder and the complete removal do): a folder inside that holds another
// installation, its maintenance tool beside the tool's record, stays whole and is noted as kept;
// what merely looks like part of one goes. The same when the backup of an update takes the
// folder, which moves a folder with everything below it: the kept one stays where it is, and
// the rest comes back with the backup's restore. The removal's own folder (the installation's,
// with its own tool) is not judged, but a folder removed inside the undo target is. Other file
// systems mounted inside, and files that cannot be deleted, need a mount namespace or a flag of
// the file system: tests/setuphost/tst_removalleaves.cpp runs those removals. A folder judged
// once and exchanged for a link afterwards is acted on through no link. A tree deeper than the
// system takes a whole path goes through the walk, and what a removal could not look at or reach
// it leaves, noted, and judges left.
#include "updater/files/fileaccess.h"
#include "updater/files/removalbackup.h"
#include "updater/operations/deleteoperation.h"
#include "common/openfilelimit.h"
#include "common/payloadbuilder.h"
#include "common/testfolder.h"
#include "common/testutils.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QtTest>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

using Tree = QMap<QString, QByteArray>;

namespace {

// While it lives, the permissions of files hold for the calling thread even where it runs as
// root: root's rights to pass them (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) are out of its
// effective set, and come back at the end.
class PermissionsHold
{
    Q_DISABLE_COPY(PermissionsHold)

public:
    PermissionsHold()
    {
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0;
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct lowered[2] = { m_saved[0], m_saved[1] };
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_lowered = ::syscall(SYS_capset, &m_header, lowered) == 0;
    }
    ~PermissionsHold()
    {
        if (m_lowered)
            ::syscall(SYS_capset, &m_header, m_saved);
    }

private:
    __user_cap_header_struct m_header {};
    __user_cap_data_struct m_saved[2] {};
    bool m_lowered = false;
};

} // namespace

class tst_TreeRemoval : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_folder.renew());
        QVERIFY(m_backupFolder.renew());
        FileAccess::takeLeftEntries();
    }

    void otherInstallationsStay_data()
    {
        // Below the test's folder: the files ("name" -> content; "name/" an empty folder, "name
        // -> target" a link), the folder removed, the undo target, and the folders that stay
        // kept with everything in them (empty: the removed folder goes whole). Each once deleted
        // and once taken by the backup of an update, which puts it all back.
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QString>("undoTarget");
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<bool>("intoBackup");

        for (const bool intoBackup : { false, true }) {
            const char *const how = intoBackup ? ", into a backup" : "";
            QTest::addRow("a bundle beside its record%s", how)
                << QStringList { "t/a/x", "t/sub/Tool.app/Contents/MacOS/Tool", "t/sub/Tool.dat",
                                 "t/sub/data/y" }
                << "t" << QString() << QStringList("t/sub") << intoBackup;
            QTest::addRow("a program beside its record%s", how)
                << QStringList { "t/a/x", "t/sub/Tool", "t/sub/Tool.dat" } << "t" << QString()
                << QStringList("t/sub") << intoBackup;
            QTest::addRow("deeper down%s", how)
                << QStringList { "t/a/b/sub/Tool.app/Contents/", "t/a/b/sub/Tool.dat", "t/a/z",
                                 "t/a/b/w" }
                << "t" << QString() << QStringList("t/a/b/sub") << intoBackup;
            QTest::addRow("two of them%s", how)
                << QStringList { "t/one/K.app/", "t/one/K.dat", "t/two/L", "t/two/L.dat", "t/x" }
                << "t" << QString() << QStringList { "t/one", "t/two" } << intoBackup;
            QTest::addRow("a record alone%s", how)
                << QStringList { "t/sub/Tool.dat", "t/sub/Tool.ini" } << "t" << QString()
                << QStringList() << intoBackup;
            // Any two files may have such names: only a record that reads as one is an
            // installation's.
            QTest::addRow("a program beside a plain .dat%s", how)
                << QStringList { "t/a/x", "t/examples/run", "t/examples/run.dat (plain)" } << "t"
                << QString() << QStringList() << intoBackup;
            QTest::addRow("a bundle beside a plain .dat%s", how)
                << QStringList { "t/sub/Tool.app/Contents/MacOS/Tool", "t/sub/Tool.dat (plain)" }
                << "t" << QString() << QStringList() << intoBackup;
            QTest::addRow("a tool of another name%s", how)
                << QStringList { "t/sub/Tool.dat", "t/sub/Other.app/Contents/" } << "t" << QString()
                << QStringList() << intoBackup;
            // What a link leads to is not in the folder; the link goes, and what it leads to
            // stays.
            QTest::addRow("a link named as the tool%s", how)
                << QStringList { "t/sub/Tool.dat", "t/sub/Tool.app -> ../../elsewhere",
                                 "elsewhere/Contents/" }
                << "t" << QString() << QStringList() << intoBackup;
            QTest::addRow("the removal's own installation%s", how)
                << QStringList { "t/Tool.app/Contents/", "t/Tool.dat", "t/x" } << "t"
                << "t" << QStringList() << intoBackup;
            QTest::addRow("a folder of the undo target that holds one%s", how)
                << QStringList { "t/w/Tool.app/Contents/", "t/w/Tool.dat", "t/x" } << "t/w"
                << "t" << QStringList("t/w") << intoBackup;
        }
    }

    void otherInstallationsStay()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, removed);
        QFETCH(QString, undoTarget);
        QFETCH(QStringList, kept);
        QFETCH(bool, intoBackup);

        // A ".dat" is a maintenance tool's record, one marked " (plain)" a file of that name.
        const QString plain = QStringLiteral(" (plain)");
        for (const QString &file : qAsConst(files)) {
            const QString name = file.section(QStringLiteral(" -> "), 0, 0).remove(plain);
            const QString path = m_folder.filePath(name);
            if (file.contains(QStringLiteral(" -> "))) {
                QVERIFY(QDir().mkpath(QFileInfo(path).path()));
                QVERIFY(QFile::link(file.section(QStringLiteral(" -> "), 1), path));
            } else if (file.endsWith(QLatin1Char('/'))) {
                QVERIFY(QDir().mkpath(path));
            } else if (file.endsWith(QLatin1String(".dat"))) {
                QVERIFY(KwTest::writeFile(path, KwTest::PayloadBuilder::emptyMaintenanceData()));
            } else {
                QVERIFY(KwTest::writeFile(path, file.toUtf8()));
            }
        }
        const Tree before = KwTest::folderSnapshot(m_folder.path());
        if (!undoTarget.isEmpty())
            FileAccess::setUndoTarget(m_folder.filePath(undoTarget));
        const auto unset = qScopeGuard([] { FileAccess::setUndoTarget(QString()); });

        VexoUpdater::RemovalBackup backup(m_backupFolder.filePath(QStringLiteral("backup")));
        if (intoBackup) {
            QVERIFY(backup.create());
            QVERIFY(backup.setMark(0));
            backup.setActive(true);
        }
        QString error;
        QVERIFY2(FileAccess::removeTree(m_folder.filePath(removed), &error), qPrintable(error));
        backup.setActive(false);

        // Whatever is not below the removed folder, the kept folders with everything in them,
        // and the folders that hold them.
        Tree expected;
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            const QString &path = it.key();
            bool stays = path != removed && !path.startsWith(removed + QLatin1Char('/'));
            for (const QString &folder : qAsConst(kept)) {
                stays = stays || path == folder || path.startsWith(folder + QLatin1Char('/'))
                    || folder.startsWith(path + QLatin1Char('/'));
            }
            if (stays)
                expected.insert(path, it.value());
        }
        const Tree after = KwTest::folderSnapshot(m_folder.path());
        QCOMPARE(after.keys(), expected.keys());
        QCOMPARE(after, expected);

        QStringList noted;
        const QList<FileAccess::LeftEntry> entries = FileAccess::takeLeftEntries();
        for (const FileAccess::LeftEntry &entry : entries) {
            QVERIFY(entry.kept);
            QCOMPARE(entry.reason, QStringLiteral("it holds an installation of its own"));
            noted.append(QDir(m_folder.path()).relativeFilePath(entry.path));
        }
        noted.sort();
        QCOMPARE(noted, kept);

        if (intoBackup) {
            QVERIFY(backup.restore(0));
            QCOMPARE(KwTest::folderSnapshot(m_folder.path()), before);
            QVERIFY(backup.discard());
        }
    }

    // What a removal keeps for last (the running maintenance tool and its records) stays where
    // it is, and its removal counts as done: the rest goes, and nothing is noted as left.
    void keptForLastStays()
    {
        const QString t = m_folder.filePath(QStringLiteral("t"));
        for (const QString &file :
             { QStringLiteral("Tool.app/Contents/MacOS/Tool"), QStringLiteral("Tool.dat"),
               QStringLiteral("x"), QStringLiteral("a/y") }) {
            QVERIFY(KwTest::writeFile(t + QLatin1Char('/') + file, "x"));
        }
        FileAccess::setKeptForLast(
            { t + QStringLiteral("/Tool.app"), t + QStringLiteral("/./Tool.dat") });
        const auto unset = qScopeGuard([] { FileAccess::setKeptForLast({}); });
        FileAccess::setUndoTarget(t);
        const auto unsetTarget = qScopeGuard([] { FileAccess::setUndoTarget(QString()); });

        QVERIFY(FileAccess::remove(t + QStringLiteral("/Tool.dat")));
        QVERIFY(FileAccess::removeDir(t + QStringLiteral("/Tool.app/Contents/MacOS")));
        // Removed together, as the undo of an extraction removes a folder's files: the kept one
        // stays, and so does everything in a kept folder; all count as removed.
        QCOMPARE(
            FileAccess::Judged::removeEach(t, { QStringLiteral("Tool.dat"), QStringLiteral("x") }),
            QVector<int>());
        QVERIFY(!QFileInfo::exists(t + QStringLiteral("/x")));
        QCOMPARE(FileAccess::Judged::removeEach(t + QStringLiteral("/Tool.app/Contents/MacOS"),
                                                { QStringLiteral("Tool") }),
                 QVector<int>());
        QVERIFY(FileAccess::removeTree(t));
        QCOMPARE(KwTest::folderSnapshot(t).keys(),
                 QStringList({ "Tool.app", "Tool.app/Contents", "Tool.app/Contents/MacOS",
                               "Tool.app/Contents/MacOS/Tool", "Tool.dat" }));
        QVERIFY(FileAccess::takeLeftEntries().isEmpty());

        // Once they are no longer kept, they go like the rest.
        FileAccess::setKeptForLast({});
        QVERIFY(FileAccess::removeTree(t));
        QVERIFY(!QFileInfo::exists(t));
    }

    // An undo leaves what lies in a folder of the target that holds another installation (made
    // there after the target's files were put in it), as a removal of the tree leaves that
    // folder: noted as kept, not as something the undo failed to do. A folder that merely holds
    // a program and a plain ".dat" of its name is the installation's own.
    void undoLeavesAnInstallationInside_data()
    {
        QTest::addColumn<bool>("record"); // the ".dat" reads as a maintenance tool's record
        QTest::newRow("an installation made inside") << true;
        QTest::newRow("a program and a plain .dat") << false;
    }

    void undoLeavesAnInstallationInside()
    {
        QFETCH(bool, record);
        const QString t = m_folder.filePath(QStringLiteral("t"));
        const QString file = t + QStringLiteral("/examples/deep/file");
        QVERIFY(KwTest::writeFile(file, "the installation's"));
        QVERIFY(KwTest::writeFile(t + QStringLiteral("/examples/run"), "program"));
        QVERIFY(KwTest::writeFile(t + QStringLiteral("/examples/run.dat"),
                                  record ? KwTest::PayloadBuilder::emptyMaintenanceData()
                                         : QByteArray("notes")));
        FileAccess::setUndoTarget(t);
        const auto unset = qScopeGuard([] { FileAccess::setUndoTarget(QString()); });

        QString reason;
        QCOMPARE(FileAccess::staysInUndoTarget(file, &reason), !record);
        QCOMPARE(FileAccess::remove(file), !record);
        QCOMPARE(QFileInfo::exists(file), record);
        const QList<FileAccess::LeftEntry> entries = FileAccess::takeLeftEntries();
        if (record) {
            QCOMPARE(reason,
                     QStringLiteral("%1 lies in %2, which holds an installation of its own.")
                         .arg(file, t + QStringLiteral("/examples")));
            QCOMPARE(entries.size(), 1);
            QCOMPARE(entries.first().path, t + QStringLiteral("/examples"));
            QVERIFY(entries.first().kept);
        } else {
            QVERIFY(entries.isEmpty());
        }
    }

    // A removal judged before (Judged::, as the undo of an extraction judges each folder once),
    // after which another user who may rename in a folder of the target swapped one of its
    // folders for a link to a folder outside: nothing outside goes, nor is it moved into or
    // copied into the update's backup; the removal fails with the reason and leaves the rest.
    // The folder d of the installation, judged, is then swapped for a link to a folder outside,
    // or to another folder of the installation ("other", which holds files of the same names),
    // as another user who may rename in the target does: no removal deletes or moves anything
    // through the link, wherever it leads, and the reason names it.
    void judgedRemovalsStayInside_data()
    {
        QTest::addColumn<QString>("removal");
        QTest::addColumn<QString>("path"); // below the target
        QTest::addColumn<bool>("intoBackup");
        QTest::addColumn<bool>("toOther");
        for (const bool toOther : { false, true }) {
            for (const bool intoBackup : { false, true }) {
                const QByteArray how = QByteArray(toOther ? ", to another folder inside" : "")
                    + (intoBackup ? ", into a backup" : "");
                QTest::addRow("a file%s", how.constData()) << "remove"
                                                           << "d/x" << intoBackup << toOther;
                QTest::addRow("an empty folder%s", how.constData())
                    << "removeDir"
                    << "d/empty" << intoBackup << toOther;
                QTest::addRow("a tree%s", how.constData()) << "removeTree"
                                                           << "d/sub" << intoBackup << toOther;
                QTest::addRow("files of a folder%s", how.constData())
                    << "removeEach"
                    << "d/x" << intoBackup << toOther;
            }
            QTest::addRow("a tree that never was the installation's%s",
                          toOther ? ", to another folder inside" : "")
                << "deleteTree"
                << "d/sub" << false << toOther;
        }
    }

    void judgedRemovalsStayInside()
    {
        QFETCH(QString, removal);
        QFETCH(QString, path);
        QFETCH(bool, intoBackup);
        QFETCH(bool, toOther);
        const QString t = m_folder.filePath(QStringLiteral("t"));
        const QString outside
            = toOther ? t + QStringLiteral("/other") : m_folder.filePath(QStringLiteral("outside"));
        QVERIFY(KwTest::writeFile(outside + QStringLiteral("/x"), "outside's x"));
        QVERIFY(KwTest::writeFile(outside + QStringLiteral("/sub/y"), "outside's y"));
        QVERIFY(QDir().mkpath(outside + QStringLiteral("/empty")));
        QVERIFY(KwTest::writeFile(t + QStringLiteral("/d/x"), "the installation's x"));
        QVERIFY(QDir().mkpath(t + QStringLiteral("/d/empty")));
        QVERIFY(KwTest::writeFile(t + QStringLiteral("/d/sub/y"), "the installation's y"));
        FileAccess::setUndoTarget(t);
        const auto unset = qScopeGuard([] { FileAccess::setUndoTarget(QString()); });
        const QString full = t + QLatin1Char('/') + path;
        // Judged while the folder is the installation's, then swapped.
        QVERIFY(FileAccess::staysInUndoTarget(full));
        QVERIFY(QDir().rename(t + QStringLiteral("/d"), t + QStringLiteral("/d.moved")));
        QVERIFY(QFile::link(outside, t + QStringLiteral("/d")));
        const QMap<QString, QByteArray> before = KwTest::folderSnapshot(m_folder.path());
        VexoUpdater::RemovalBackup backup(t + QStringLiteral("/.backup"));
        if (intoBackup) {
            QVERIFY(backup.create());
            QVERIFY(backup.setMark(0));
            backup.setActive(true);
        }
        // All but the backup's journal, which notes each entry before it moves.
        const auto snapshot = [this] {
            QMap<QString, QByteArray> entries = KwTest::folderSnapshot(m_folder.path());
            entries.remove(QStringLiteral("t/.backup/journal"));
            return entries;
        };
        const QMap<QString, QByteArray> withBackup = snapshot();

        QString error;
        bool removed = false;
        if (removal == QLatin1String("remove"))
            removed = FileAccess::Judged::remove(full, &error);
        else if (removal == QLatin1String("removeDir"))
            removed = FileAccess::Judged::removeDir(full, &error);
        else if (removal == QLatin1String("removeTree"))
            removed = FileAccess::Judged::removeTree(full, &error);
        else if (removal == QLatin1String("removeEach"))
            removed = FileAccess::Judged::removeEach(QFileInfo(full).path(),
                                                     { QFileInfo(full).fileName() })
                          .isEmpty();
        else
            removed = FileAccess::deleteTree(full, &error);
        backup.setActive(false);
        QVERIFY(!removed);
        QCOMPARE(snapshot(), withBackup);
        // The files of a folder removed together say nothing: whoever removed them takes each
        // one left, one by one, which says why.
        QVERIFY2(
            removal == QLatin1String("removeEach")
                || error.contains(
                    QStringLiteral(" is reached through the link %1/d, and no link below %1 is "
                                   "followed.")
                        .arg(t)),
            qPrintable(error));
        if (intoBackup) {
            QVERIFY(backup.restore(0));
            QVERIFY(backup.discard());
        }
        QCOMPARE(KwTest::folderSnapshot(m_folder.path()), before);
        FileAccess::takeLeftEntries();
    }

    // A tree 60 folders deep, with files at its bottom, made and removed below the undo target
    // by a process that may have 64 files open: the walk keeps a few folders open, whatever
    // the depth.
    void deepTreeUnderALimitOfOpenFiles()
    {
        const QString t = m_folder.filePath(QStringLiteral("t"));
        QVERIFY(QDir().mkpath(t));
        QString deep = t;
        for (int level = 0; level < 60; ++level)
            deep += QStringLiteral("/d%1").arg(level);
        QVERIFY(QDir().mkpath(deep));
        FileAccess::setUndoTarget(t);
        const auto unset = qScopeGuard([] { FileAccess::setUndoTarget(QString()); });
        KwTest::OpenFileLimit limit;
        QVERIFY(limit.lower(64));

        QString error;
        QVERIFY2(FileAccess::Confined::makeDir(t, deep + QStringLiteral("/e/f"), true, &error),
                 qPrintable(error));
        for (int f = 0; f < 20; ++f) {
            const int descriptor
                = FileAccess::Confined::createNew(t, deep + QStringLiteral("/file%1").arg(f),
                                                  QFile::ReadOwner | QFile::WriteOwner, &error);
            QVERIFY2(descriptor >= 0, qPrintable(error));
            ::close(descriptor);
        }
        QVERIFY2(FileAccess::removeTree(t + QStringLiteral("/d0"), &error), qPrintable(error));
        QVERIFY(FileAccess::takeLeftEntries().isEmpty());
        QVERIFY(QDir(t).isEmpty());
    }

    // What an undo judged about a folder (its verdict is kept per thread) is no licence to act
    // on a file in it by name later: the folder is exchanged for a link to a folder of the
    // user's, which holds files of the same names, right after the first file went. Deleting the
    // next file (and moving it aside where it cannot be deleted) then leaves the user's file as
    // it is, under its own name, lists nothing for the next start, and notes the link as left;
    // the same while a backup takes what the run removes.
    void verdictIsNoLicenceAfterAnExchange_data()
    {
        QTest::addColumn<bool>("intoBackup");
        QTest::newRow("deleted") << false;
        QTest::newRow("into a backup") << true;
    }

    void verdictIsNoLicenceAfterAnExchange()
    {
        QFETCH(bool, intoBackup);
        const QString target = m_folder.filePath(QStringLiteral("kit"));
        const QString folder = target + QStringLiteral("/d");
        const QString theirs = m_folder.filePath(QStringLiteral("theirs"));
        for (const char *name : { "x1", "x2", "x3" }) {
            QVERIFY(KwTest::writeFile(folder + QLatin1Char('/') + QLatin1String(name), "kit's"));
            QVERIFY(KwTest::writeFile(theirs + QLatin1Char('/') + QLatin1String(name), "theirs"));
        }
        const Tree before = KwTest::folderSnapshot(theirs);
        FileAccess::setUndoTarget(target);
        auto noTarget = qScopeGuard([] { FileAccess::setUndoTarget(QString()); });
        VexoUpdater::RemovalBackup backup(m_backupFolder.filePath(QStringLiteral("backup")));
        if (intoBackup) {
            QVERIFY(backup.create());
            backup.setActive(true);
        }
        auto inactive = qScopeGuard([&backup] { backup.setActive(false); });

        QVERIFY(FileAccess::staysInUndoTarget(folder + QStringLiteral("/x2")));
        QVERIFY(FileAccess::remove(folder + QStringLiteral("/x1")));
        QVERIFY(QDir().rename(folder, folder + QStringLiteral(".moved")));
        QVERIFY(QFile::link(theirs, folder));

        VexoUpdater::DeleteOperation op;
        op.setArguments({ folder + QStringLiteral("/x2") });
        QVERIFY(!op.performOperation());
        QString movedTo;
        QString error;
        QCOMPARE(FileAccess::Judged::removeOrMoveAside(folder + QStringLiteral("/x3"), true,
                                                       &movedTo, &error),
                 FileAccess::Removal::ThroughLink);
        QVERIFY(movedTo.isEmpty());
        QCOMPARE(error,
                 QStringLiteral("%1/x3 is reached through the link %1, and no link below %2 is "
                                "followed.")
                     .arg(folder, target));

        QCOMPARE(KwTest::folderSnapshot(theirs), before);
        QVERIFY(op.filesForDelayedDeletion().isEmpty());
        const QList<FileAccess::LeftEntry> left = FileAccess::takeLeftEntries();
        QVERIFY(std::any_of(left.cbegin(), left.cend(), [&folder](const FileAccess::LeftEntry &e) {
            return e.path == folder && !e.kept;
        }));
    }

    // A tree 24 folders deep, each named with 250 characters: its paths are longer than the
    // system takes whole, and the removal walks it from folder to folder, with what is in it.
    void treeBeyondPathMax()
    {
        const QString t = m_folder.filePath(QStringLiteral("t"));
        const QString tree = t + QStringLiteral("/deep");
        QVERIFY(QDir().mkpath(tree));
        const auto removed = qScopeGuard([&tree] { KwTest::removeDeepTree(tree); });
        QVERIFY(!KwTest::makeDeepTree(tree, 24, "at the bottom").isEmpty());
        FileAccess::setUndoTarget(t);
        const auto unset = qScopeGuard([] { FileAccess::setUndoTarget(QString()); });

        QString error;
        QVERIFY2(FileAccess::removeTree(tree, &error), qPrintable(error));
        QVERIFY(FileAccess::takeLeftEntries().isEmpty());
        QVERIFY(QDir(t).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }

    // What a removal of a tree cannot look at or reach stays, noted, and is judged left
    // (mayBeLeft()), with the reason where it cannot be looked at: a folder without search
    // permission, and a folder beyond PATH_MAX whose files may not be removed, which only a walk
    // from folder to folder sees. A path that is gone, or never was, is not left.
    void unseenEntriesAreLeft_data()
    {
        QTest::addColumn<int>("depth"); // folders of 250 characters above the files
        QTest::addColumn<uint>("mode"); // of the folder that holds them
        QTest::addColumn<QString>("reason"); // why a file there cannot be looked at
        QTest::newRow("a folder without search permission") << 1 << 0600u << "Permission denied";
        QTest::newRow("a folder beyond PATH_MAX that may not be written")
            << 24 << 0555u << QString();
    }

    void unseenEntriesAreLeft()
    {
        QFETCH(int, depth);
        QFETCH(uint, mode);
        QFETCH(QString, reason);
        const QString t = m_folder.filePath(QStringLiteral("t"));
        const QString tree = t + QStringLiteral("/deep");
        QVERIFY(QDir().mkpath(tree));
        const auto removed = qScopeGuard([&tree] { KwTest::removeDeepTree(tree); });
        const QString folder = KwTest::makeDeepTree(tree, depth, "stays", mode);
        QVERIFY(!folder.isEmpty());
        const QString file = folder + QStringLiteral("/bottom.txt");
        FileAccess::setUndoTarget(t);
        const auto unset = qScopeGuard([] { FileAccess::setUndoTarget(QString()); });
        const PermissionsHold permissions;

        QString error;
        QVERIFY(!FileAccess::removeTree(tree, &error));
        QCOMPARE(error, QStringLiteral("Permission denied"));
        QStringList noted;
        for (const FileAccess::LeftEntry &entry : FileAccess::takeLeftEntries()) {
            QVERIFY(!entry.kept);
            noted.append(entry.path);
        }
        QCOMPARE(noted, QStringList(file));
        QString unseen;
        QVERIFY(FileAccess::mayBeLeft(file, &unseen));
        QCOMPARE(unseen, reason);
        QVERIFY(FileAccess::mayBeLeft(folder, &unseen));
        QVERIFY(unseen.isEmpty());
        QVERIFY(!FileAccess::mayBeLeft(t + QStringLiteral("/never/there"), &unseen));
        QVERIFY(unseen.isEmpty());
    }

private:
    KwTest::TestFolder m_folder;
    KwTest::TestFolder m_backupFolder;
};

QTEST_GUILESS_MAIN(tst_TreeRemoval)
#include "tst_treeremoval.moc"
