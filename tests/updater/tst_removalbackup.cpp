// The backup that takes what an update run removes: FileAccess's removals move into it while
// it is active, fail where a deletion would, and everything comes back, last first, also in a
// later process that only has the folder's journal.
#include "updater/files/fileaccess.h"
#include "updater/files/removalbackup.h"
#include "common/testfolder.h"
#include "common/testutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <sys/stat.h>

using VexoUpdater::RemovalBackup;

class tst_RemovalBackup : public QObject
{
    Q_OBJECT

private:
    KwTest::TestFolder m_folder;

    QString target() const { return m_folder.filePath(QStringLiteral("target")); }
    QString backupPath() const { return target() + QLatin1String("/.backup"); }

    // A small installation: files, a script, a link, nested and empty folders.
    void writeInstallation()
    {
        const QString t = target();
        QVERIFY(KwTest::writeFile(t + "/bin/run.sh", "#!/bin/sh\n"));
        QVERIFY(QFile::setPermissions(t + "/bin/run.sh",
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                          | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser));
        QVERIFY(KwTest::writeFile(t + "/lib/deep/data.bin", QByteArray(3000, '\x7f')));
        QVERIFY(KwTest::writeFile(t + "/notes.txt", "notes"));
        QVERIFY(QFile::link(QStringLiteral("notes.txt"), t + "/notes.link"));
        QVERIFY(QDir().mkpath(t + "/empty"));
        QVERIFY(KwTest::writeFile(t + "/settings.ini", "[General]\nkey=1\n"));
    }

    // The removals of one step each, as undo steps do them.
    void removeAll()
    {
        const QString t = target();
        QVERIFY(FileAccess::remove(t + "/bin/run.sh"));
        QVERIFY(FileAccess::removeDir(t + "/bin"));
        QVERIFY(FileAccess::removeTree(t + "/lib"));
        QVERIFY(FileAccess::remove(t + "/notes.link"));
        QVERIFY(FileAccess::remove(t + "/notes.txt"));
        QVERIFY(FileAccess::removePath(t + "/empty"));
    }

private Q_SLOTS:
    void init() { QVERIFY(m_folder.renew()); }

    void removalsFailWhereDeletionsWould_data()
    {
        QTest::addColumn<bool>("active");
        QTest::newRow("deleting") << false;
        QTest::newRow("into a backup") << true;
    }

    void removalsFailWhereDeletionsWould()
    {
        QFETCH(bool, active);
        writeInstallation();
        RemovalBackup backup(backupPath());
        QVERIFY(backup.create());
        backup.setActive(active);
        const QString t = target();
        QVERIFY(!FileAccess::remove(t + "/missing"));
        QVERIFY(!FileAccess::remove(t + "/lib"));
        QVERIFY(!FileAccess::removeDir(t + "/lib"));
        QVERIFY(!FileAccess::removeDir(t + "/notes.txt"));
        QVERIFY(!FileAccess::removeTree(t + "/notes.txt"));
        QVERIFY(QFileInfo::exists(t + "/lib/deep/data.bin"));
        QVERIFY(QFileInfo::exists(t + "/notes.txt"));
        removeAll();
        QCOMPARE(QDir(t).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList({ ".backup", "settings.ini" }));
        backup.setActive(false);
        QVERIFY(backup.discard());
    }

    // Everything taken comes back as it was: bytes, permissions, links. The restore works from
    // the journal in a later process as well, and replaces what a failed run put in the way.
    void everythingComesBack_data()
    {
        QTest::addColumn<bool>("laterProcess");
        QTest::newRow("same process") << false;
        QTest::newRow("later process, from the journal") << true;
    }

    void everythingComesBack()
    {
        QFETCH(bool, laterProcess);
        writeInstallation();
        const QString t = target();
        const QMap<QString, QString> before = KwTest::entriesBelow(t);

        auto backup = std::make_unique<RemovalBackup>(backupPath());
        QVERIFY(backup->create());
        QVERIFY(backup->setMark(3));
        QVERIFY(backup->keepCopy(t + "/settings.ini"));
        QVERIFY(KwTest::writeFile(t + "/settings.ini", "rewritten"));
        backup->setActive(true);
        removeAll();
        QVERIFY(backup->setMark(7));
        QVERIFY(backup->note("word", "data with\nlines and blanks"));
        backup->setActive(false);

        // What the failed new version left: a file and a folder where old entries go back.
        QVERIFY(KwTest::writeFile(t + "/notes.txt", "new version"));
        QVERIFY(KwTest::writeFile(t + "/lib/new.txt", "new version"));

        if (laterProcess) {
            backup = std::make_unique<RemovalBackup>(backupPath());
            QVERIFY(backup->load());
        }
        QCOMPARE(backup->marks(), QList<int>({ 3, 7 }));
        QCOMPARE(backup->notes("word"), QList<QByteArray>({ "data with\nlines and blanks" }));
        QVERIFY(backup->restore(7));
        QVERIFY(backup->restore(3));
        // A second restore finds everything back already.
        QVERIFY(backup->restore(3));
        QVERIFY(backup->discard());

        // The leftover in a folder that comes back stays with it; nothing else differs.
        QMap<QString, QString> after = KwTest::entriesBelow(t);
        QVERIFY(after.take("lib/new.txt").endsWith(QByteArray("new version").toHex()));
        QCOMPARE(after, before);
    }

    // A file outside the installation on another volume than the backup (a user's settings in
    // a tmpfs): the backup copies it in, as no rename reaches it, and it comes back by a copy
    // beside its place renamed over what is there, with its mode. A place where it cannot come
    // back keeps what is there, and the backup keeps its copy.
    void acrossVolumes_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("comesBack");
        QTest::newRow("file rewritten in place") << "rewritten" << true;
        QTest::newRow("file removed") << "removed" << true;
        QTest::newRow("link removed") << "link" << true;
        QTest::newRow("file removed, a folder in its place") << "folder in the way" << true;
        QTest::newRow("folder removed whole") << "tree" << true;
        QTest::newRow("file removed, a file where its folder was") << "parent is a file" << false;
    }

    void acrossVolumes()
    {
        QFETCH(QString, how);
        QFETCH(bool, comesBack);
        const QString volume = KwTest::otherVolumeThan(m_folder.path());
        if (volume.isEmpty())
            QSKIP("No folder on another file system than the test folder's here (/dev/shm).");
        QTemporaryDir outside(volume + QLatin1String("/tst_removalbackup-XXXXXX"));
        QVERIFY(outside.isValid());
        const QString o = outside.path();
        const QString file = o + QLatin1String("/user/cfg.ini");
        QVERIFY(KwTest::writeFile(file, "[sec]\nk=orig\nother=keepme\n"));
        QVERIFY(QFile::setPermissions(file,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser
                                          | QFile::WriteUser | QFile::ReadGroup));
        QVERIFY(KwTest::writeFile(o + "/user/sub/data.bin", QByteArray(5000, '\x3')));
        QVERIFY(QFile::link(QStringLiteral("cfg.ini"), o + "/user/cfg.link"));
        const QMap<QString, QString> before = KwTest::entriesBelow(o);

        QVERIFY(QDir().mkpath(target()));
        RemovalBackup backup(backupPath());
        QVERIFY(backup.create());
        QVERIFY(backup.setMark(1));
        QString error;
        if (how == QLatin1String("rewritten")) {
            QVERIFY2(backup.keepCopy(file, &error), qPrintable(error));
            QVERIFY(KwTest::writeFile(file, "[sec]\nk=new1\n"));
        } else {
            backup.setActive(true);
            if (how == QLatin1String("link"))
                QVERIFY2(FileAccess::remove(o + "/user/cfg.link", &error), qPrintable(error));
            else if (how == QLatin1String("tree"))
                QVERIFY2(FileAccess::removeTree(o + "/user", &error), qPrintable(error));
            else
                QVERIFY2(FileAccess::remove(file, &error), qPrintable(error));
            backup.setActive(false);
        }
        if (how == QLatin1String("folder in the way"))
            QVERIFY(KwTest::writeFile(file + "/new.txt", "new version"));
        QMap<QString, QString> expected = before;
        if (how == QLatin1String("parent is a file")) {
            QVERIFY(QDir(o + "/user").removeRecursively());
            QVERIFY(KwTest::writeFile(o + "/user", "in the way"));
            expected = KwTest::entriesBelow(o);
        }

        QStringList failed;
        QCOMPARE(backup.restore(1, &failed), comesBack);
        QCOMPARE(KwTest::entriesBelow(o), expected);
        // Nothing of the backup's own is left beside the places, and what could not come back
        // is still in the backup for the next try.
        const QStringList kept = QDir(backupPath()).entryList(QDir::Files | QDir::System);
        QCOMPARE(kept.size() > 1, !comesBack);
        QCOMPARE(failed.isEmpty(), comesBack);
        QVERIFY(backup.discard());
    }

    // The copy of a file a step changes keeps the file's holes: a sparse file of many megabytes
    // (which another user lent its folder makes at no cost) takes no more room in the backup
    // than where it lies, and comes back as it was.
    void sparseFileKeptSparse()
    {
        const QString file = target() + QStringLiteral("/settings.ini");
        const qint64 size = 64 * 1024 * 1024;
        QVERIFY(KwTest::writeFile(file, "[General]\nkey=1\n"));
        QVERIFY(QFile::resize(file, size));
        const auto allocated = [](const QString &path) {
            struct stat status;
            return ::stat(QFile::encodeName(path).constData(), &status) == 0
                ? qint64(status.st_blocks) * 512
                : -1;
        };
        if (allocated(file) > size / 4)
            QSKIP("The file system here keeps no holes in files.");
        const QByteArray content = KwTest::readFile(file);

        RemovalBackup backup(backupPath());
        QVERIFY(backup.create());
        QVERIFY(backup.setMark(0));
        QString error;
        QVERIFY2(backup.keepCopy(file, &error), qPrintable(error));
        qint64 kept = 0;
        const QStringList entries = QDir(backupPath()).entryList(QDir::Files);
        for (const QString &entry : entries)
            kept += allocated(backupPath() + QLatin1Char('/') + entry);
        QVERIFY2(kept <= allocated(file) + 64 * 1024, qPrintable(QString::number(kept)));
        QVERIFY(KwTest::writeFile(file, "rewritten"));
        QVERIFY(backup.restore(0));
        QCOMPARE(KwTest::readFile(file), content);
        QVERIFY(allocated(file) <= size / 4);
        QVERIFY(backup.discard());
    }

    // A folder of the installation replaced by a link to a folder elsewhere after its file was
    // taken: the file is not put back through the link, and stays in the backup.
    void noRestoreThroughALink()
    {
        writeInstallation();
        const QString t = target();
        const QString outside = m_folder.filePath(QStringLiteral("outside"));
        QVERIFY(KwTest::writeFile(outside + "/data.bin", "outside's"));
        RemovalBackup backup(m_folder.filePath(QStringLiteral("backup")));
        QVERIFY(backup.create());
        QVERIFY(backup.setMark(0));
        backup.setActive(true);
        QVERIFY(FileAccess::remove(t + "/lib/deep/data.bin"));
        backup.setActive(false);
        QVERIFY(QDir(t + "/lib/deep").removeRecursively());
        QVERIFY(QFile::link(outside, t + "/lib/deep"));
        const QMap<QString, QByteArray> before = KwTest::folderSnapshot(m_folder.path());

        FileAccess::setUndoTarget(t);
        QStringList failed;
        const bool restored = backup.restore(0, &failed);
        FileAccess::setUndoTarget(QString());
        QCOMPARE(KwTest::folderSnapshot(m_folder.path()), before);
        QVERIFY(!restored);
        QCOMPARE(failed, QStringList(t + "/lib/deep/data.bin"));
    }

    // A folder that holds the backup (a component that wipes the whole target) is emptied but
    // stays; the backup itself is never taken.
    void folderHoldingTheBackup()
    {
        writeInstallation();
        const QString t = target();
        const QMap<QString, QString> before = KwTest::entriesBelow(t);
        RemovalBackup backup(backupPath());
        QVERIFY(backup.create());
        QVERIFY(backup.setMark(0));
        backup.setActive(true);
        QVERIFY(FileAccess::removeTree(t));
        QVERIFY(!FileAccess::removeTree(backupPath()));
        backup.setActive(false);
        QCOMPARE(QDir(t).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList(".backup"));
        QVERIFY(backup.restore(0));
        QVERIFY(backup.discard());
        QCOMPARE(KwTest::entriesBelow(t), before);
    }
};

QTEST_GUILESS_MAIN(tst_RemovalBackup)

#include "tst_removalbackup.moc"
