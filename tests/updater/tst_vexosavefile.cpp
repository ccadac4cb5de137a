/*
 * Tests VexoSaveFile, a write-only device that writes into a temporary file beside its target and
 * replaces the target only in commit(). commit() can keep the old target as a backup, whose name
 * is the target plus the backup extension, with a number added when that name is taken. init()
 * renews the folder before every slot, and entries() then shows any temporary or backup file left
 * behind. save() is the open-write-commit path that several tests share. Each failure path must
 * leave the target's old contents in place.
 */
#include "updater/files/vexosavefile.h"

#include "common/testfolder.h"
#include "common/testutils.h"
#include "updater/system/processlimits.h"

#include <QFileInfo>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include <sys/stat.h>

using KwTest::readFile;
using KwTest::writeFile;

class tst_VexoSaveFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void newTarget();
    void backups_data();
    void backups();
    void leftoverTemporaryFile();
    void openModes_data();
    void openModes();
    void permissions();
    void relativeName();
    void commitTwice();
    void discardWithoutCommit_data();
    void discardWithoutCommit();
    void seekThenWrite();
    void readersNeverSeeHalfFiles();
    void failedRenameRestoresTarget();
    void failedBackupKeepsTarget();
    void temporaryFileCannotBeCreated();
    void fullDiskSaysWhy_data();
    void fullDiskSaysWhy();

private:
    // Joins with '/' without normalising, so path("file/x") names an entry below the regular file
    // "file".
    QString path(const QString &name) const { return m_dir.path() + QLatin1Char('/') + name; }
    // Short-circuits: a failed open skips the write, and a short write skips the commit. The
    // device is destroyed on return, which discards an uncommitted temporary file, as
    // discardWithoutCommit shows.
    bool save(const QString &target, const QByteArray &data, VexoSaveFile::CommitMode mode)
    {
        VexoSaveFile file(target);
        return file.open(QIODevice::WriteOnly) && file.write(data) == data.size()
            && file.commit(mode);
    }
    // Files only, sorted by name, so every expected list must be in sorted order, e.g. "x", "x~",
    // "x~1".
    QStringList entries() const
    {
        return QDir(m_dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    }

    // Emptied before every slot by init(), so no slot sees another's files.
    KwTest::TestFolder m_dir;
};

void tst_VexoSaveFile::init()
{
    QVERIFY(m_dir.renew());
}

void tst_VexoSaveFile::newTarget()
{
    VexoSaveFile file(path("x"));
    QCOMPARE(file.fileName(), path("x"));
    QVERIFY(!QFileInfo::exists(path("xtmp.dsfdf.1"))); // nothing on disk before open()
    QVERIFY(file.open(QIODevice::WriteOnly));
    // open() creates the temporary file at once, named after the target with a counter starting at
    // 1; the target does not exist until commit().
    QCOMPARE(entries(), QStringList { "xtmp.dsfdf.1" });
    QCOMPARE(file.write("abc"), qint64(3));
    QVERIFY(!QFileInfo::exists(path("x")));
    QVERIFY(file.commit(VexoSaveFile::RemoveBackup));
    QCOMPARE(readFile(path("x")), QByteArray("abc"));
    QCOMPARE(entries(), QStringList { "x" });
    QVERIFY(file.isOpen()); // committed, yet still marked open
    // After commit() the device refuses further writes with -1.
    QCOMPARE(file.write("more"), qint64(-1));
    QCOMPARE(file.errorString(), QStringLiteral("TODO"));
}

void tst_VexoSaveFile::backups_data()
{
    QTest::addColumn<bool>("oldBackup"); // an "x~" from an earlier save lies there
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("files");

    // With no earlier backup, KeepBackup leaves the old target as "x~". When "x~" is already
    // taken, the backup becomes "x~1" and the earlier "x~" is left untouched.
    QTest::newRow("keep") << false << int(VexoSaveFile::KeepBackup) << QStringList { "x", "x~" };
    QTest::newRow("remove") << false << int(VexoSaveFile::RemoveBackup) << QStringList { "x" };
    QTest::newRow("keep next to old backup")
        << true << int(VexoSaveFile::KeepBackup) << QStringList { "x", "x~", "x~1" };
    // RemoveBackup deletes only the backup this commit made, so the earlier "x~" survives with
    // "older".
    QTest::newRow("remove next to old backup")
        << true << int(VexoSaveFile::RemoveBackup) << QStringList { "x", "x~" };
}

void tst_VexoSaveFile::backups()
{
    QFETCH(bool, oldBackup);
    QFETCH(int, mode);
    QFETCH(QStringList, files);

    QVERIFY(writeFile(path("x"), "old"));
    if (oldBackup)
        QVERIFY(writeFile(path("x~"), "older"));
    QVERIFY(save(path("x"), "new", VexoSaveFile::CommitMode(mode)));

    QCOMPARE(entries(), files);
    QCOMPARE(readFile(path("x")), QByteArray("new"));
    const QString backup = oldBackup ? path("x~1") : path("x~");
    // Under RemoveBackup no backup file exists, so its contents are checked only when kept.
    if (mode == VexoSaveFile::KeepBackup)
        QCOMPARE(readFile(backup), QByteArray("old"));
    if (oldBackup)
        QCOMPARE(readFile(path("x~")), QByteArray("older"));
}

void tst_VexoSaveFile::leftoverTemporaryFile()
{
    // The leftover occupies counter 1, so open() moves on to counter 2 instead of reusing it.
    QVERIFY(writeFile(path("xtmp.dsfdf.1"), "crashed"));
    VexoSaveFile file(path("x"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(QFileInfo::exists(path("xtmp.dsfdf.2")));
    file.write("abc");
    QVERIFY(file.commit(VexoSaveFile::RemoveBackup));
    // commit() neither overwrites nor removes the leftover.
    QCOMPARE(readFile(path("xtmp.dsfdf.1")), QByteArray("crashed"));
    QCOMPARE(readFile(path("x")), QByteArray("abc"));
}

void tst_VexoSaveFile::openModes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("error"); // empty: the open succeeds

    // Open modes without write access, and Append, are refused with a fixed message, and no
    // temporary file is made.
    QTest::newRow("read only") << int(QIODevice::ReadOnly)
                               << QStringLiteral("Read-only access not supported.");
    QTest::newRow("append") << int(QIODevice::WriteOnly | QIODevice::Append)
                            << QStringLiteral("Append mode not supported.");
    QTest::newRow("write only") << int(QIODevice::WriteOnly) << QString();
    QTest::newRow("read write") << int(QIODevice::ReadWrite) << QString();
}

void tst_VexoSaveFile::openModes()
{
    QFETCH(int, mode);
    QFETCH(QString, error);
    VexoSaveFile file(path("x"));
    // open() succeeds exactly when no error is expected, and isOpen() agrees with it.
    QCOMPARE(file.open(QIODevice::OpenMode(mode)), error.isEmpty());
    QCOMPARE(file.isOpen(), error.isEmpty());
    if (!error.isEmpty()) {
        QCOMPARE(file.errorString(), error);
        QVERIFY(entries().isEmpty());
    }
}

void tst_VexoSaveFile::permissions()
{
    // Under umask 022 a file created with mode 0666 would be group-readable. The ReadGroup check
    // below therefore shows that the temporary file gets owner-only bits.
    const mode_t oldMask = ::umask(022);
    VexoSaveFile file(path("tool"));
    QCOMPARE(file.permissions(), QFile::ReadUser | QFile::WriteUser);
    QVERIFY(!file.setPermissions(file.permissions())); // no temporary file yet
    QVERIFY(file.open(QIODevice::WriteOnly));
    ::umask(oldMask);
    // Once open, permissions() reports the temporary file's bits.
    QCOMPARE(file.permissions(), QFileInfo(path("tooltmp.dsfdf.1")).permissions());
    QVERIFY(file.permissions() & QFile::WriteUser);
    QVERIFY(!(file.permissions() & QFile::ReadGroup));

    // What the maintenance tool writer does: readable for all, executable.
    const QFile::Permissions executable = file.permissions() | QFile::ReadGroup | QFile::ReadOther
        | QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther;
    // The bits set on the open device are carried over to the target by commit().
    QVERIFY(file.setPermissions(executable));
    file.write("#!/bin/sh\n");
    QVERIFY(file.commit(VexoSaveFile::RemoveBackup));
    QCOMPARE(QFileInfo(path("tool")).permissions(), executable);
}

void tst_VexoSaveFile::relativeName()
{
    const QString saved = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir.path()));
    // The relative name is resolved against the current directory at construction, so changing
    // back before open() does not move the file.
    VexoSaveFile file("rel.dat");
    QVERIFY(QDir::setCurrent(saved));
    QCOMPARE(file.fileName(), QFileInfo(path("rel.dat")).absoluteFilePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // commit() with no argument and no bytes written still produces the target.
    QVERIFY(file.commit());
    QVERIFY(QFileInfo::exists(path("rel.dat")));
}

void tst_VexoSaveFile::commitTwice()
{
    VexoSaveFile file(path("x"));
    QVERIFY(!file.commit()); // never opened
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("one");
    QVERIFY(file.commit(VexoSaveFile::RemoveBackup));
    // A second commit fails and changes neither the target nor the folder.
    QVERIFY(!file.commit(VexoSaveFile::RemoveBackup));
    QCOMPARE(readFile(path("x")), QByteArray("one"));
    QCOMPARE(entries(), QStringList { "x" });
}

void tst_VexoSaveFile::discardWithoutCommit_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("destroy") << "destroy";
    QTest::newRow("close") << "close";
    QTest::newRow("rename") << "rename";
}

void tst_VexoSaveFile::discardWithoutCommit()
{
    QFETCH(QString, how);
    QVERIFY(writeFile(path("x"), "keep me"));
    std::unique_ptr<VexoSaveFile> file(new VexoSaveFile(path("x")));
    QVERIFY(file->open(QIODevice::WriteOnly));
    file->write("half of something");
    file->flush();
    // Destroying, closing or renaming an uncommitted device each removes the temporary file and
    // leaves the target's old contents.
    if (how == QLatin1String("destroy")) {
        file.reset();
    } else if (how == QLatin1String("close")) {
        file->close();
        QVERIFY(!file->isOpen());
    } else {
        // setFileName() on an open device closes it and takes the new name.
        file->setFileName(path("y"));
        QCOMPARE(file->fileName(), path("y"));
        QVERIFY(!file->isOpen());
    }
    QCOMPARE(entries(), QStringList { "x" });
    QCOMPARE(readFile(path("x")), QByteArray("keep me"));
}

void tst_VexoSaveFile::seekThenWrite()
{
    VexoSaveFile file(path("x"));
    QVERIFY(file.open(QIODevice::ReadWrite));
    file.write("hello world");
    QCOMPARE(file.pos(), qint64(11));
    QCOMPARE(file.size(), qint64(11));
    // Writes after seek overwrite in place: "J" at 0 turns "hello world" into "Jello world".
    // ReadWrite also allows reading back before commit.
    QVERIFY(file.seek(0));
    file.write("J");
    QCOMPARE(file.pos(), qint64(1));
    QVERIFY(file.seek(6));
    QCOMPARE(file.read(5), QByteArray("world"));
    QVERIFY(file.commit());
    QCOMPARE(readFile(path("x")), QByteArray("Jello world"));
}

void tst_VexoSaveFile::readersNeverSeeHalfFiles()
{
    // A reader on another thread opens the target over and over while it is saved again and
    // again; every read must find the target and see one whole version of it.
    const int versions = 20;
    // Every version is one byte repeated, so a read is a whole version exactly when it has this
    // length and every byte equals its first.
    const int length = 256 * 1024;
    const QString target = path("data.bin");
    QVERIFY(writeFile(target, QByteArray(length, 'a')));

    std::atomic<bool> done { false };
    std::atomic<int> reads { 0 };
    std::atomic<bool> failed { false };
    QString failure; // written by the reader only, read after it has ended
    std::thread reader([&] {
        // Stops on done or on the first failure; failed also ends the writer's wait below.
        while (!done && !failed) {
            QFile file(target);
            if (!file.open(QIODevice::ReadOnly)) {
                failure = QStringLiteral("target missing: ") + file.errorString();
                failed = true;
                break;
            }
            const QByteArray data = file.readAll();
            // An empty read fails the size test first, so at(0) is never reached on empty data.
            if (data.size() != length || data.count(data.at(0)) != length) {
                failure = QStringLiteral("read %1 bytes of mixed content").arg(data.size());
                failed = true;
            }
            ++reads;
        }
    });
    for (int i = 1; i <= versions; ++i) {
        // Version i is filled with 'a' + i, so after 20 saves the target holds 'u'. A failed save
        // stops the loop, and the final comparison then fails.
        if (!save(target, QByteArray(length, char('a' + i)), VexoSaveFile::RemoveBackup))
            break;
    }
    // Give the reader a fair share of the run even on a loaded machine.
    QElapsedTimer clock;
    clock.start();
    while (reads < 5 && clock.elapsed() < 10000 && !failed)
        QThread::msleep(1);
    // The reader writes failure unguarded; join() before reading it makes those writes visible
    // here.
    done = true;
    reader.join();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(readFile(target), QByteArray(length, char('a' + versions)));
    // Twenty RemoveBackup saves leave no temporary or backup file.
    QCOMPARE(entries(), QStringList { "data.bin" });
}

void tst_VexoSaveFile::failedRenameRestoresTarget()
{
    QVERIFY(writeFile(path("x"), "old"));
    VexoSaveFile file(path("x"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("new");
    // The temporary file vanishes under the device, so the final rename fails.
    QVERIFY(QFile::remove(path("xtmp.dsfdf.1")));
    // Even with KeepBackup, a failed commit leaves only the original target, with no "x~" kept.
    QVERIFY(!file.commit(VexoSaveFile::KeepBackup));
    QVERIFY(!file.errorString().isEmpty());
    QCOMPARE(readFile(path("x")), QByteArray("old"));
    QCOMPARE(entries(), QStringList { "x" });
}

void tst_VexoSaveFile::failedBackupKeepsTarget()
{
    QVERIFY(writeFile(path("x"), "old"));
    VexoSaveFile file(path("x"));
    file.setBackupExtension("/bak"); // a backup below a regular file cannot be made
    QCOMPARE(file.backupExtension(), QStringLiteral("/bak"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("new");
    // The error names the target's absolute path, and neither a backup nor the temporary file is
    // left.
    QVERIFY(!file.commit(VexoSaveFile::RemoveBackup));
    QVERIFY2(file.errorString().startsWith(
                 QStringLiteral("Could not backup existing file %1: ").arg(path("x"))),
             qPrintable(file.errorString()));
    QCOMPARE(readFile(path("x")), QByteArray("old"));
    QCOMPARE(entries(), QStringList { "x" });
}

void tst_VexoSaveFile::temporaryFileCannotBeCreated()
{
    QVERIFY(writeFile(path("file"), "regular"));
    // The parent of "x" is a regular file, so the temporary file cannot be created.
    VexoSaveFile file(path("file/x"));
    QVERIFY(!file.open(QIODevice::WriteOnly));
    QVERIFY(!file.isOpen());
    // A failed open leaves no handle, and commit() then fails too.
    QCOMPARE(file.handle(), -1);
    QVERIFY(!file.commit());
    QCOMPARE(entries(), QStringList { "file" });
}

void tst_VexoSaveFile::fullDiskSaysWhy_data()
{
    QTest::addColumn<int>("block");
    // Small writes gather in the file's buffer, which fails as a whole; large ones go out
    // directly.
    QTest::newRow("small writes") << 1000;
    QTest::newRow("large writes") << 40000;
}

// A write that finds no more room fails with the system's reason, never "Unknown error", and
// names the limit of file size that it met; the target stays as it was.
void tst_VexoSaveFile::fullDiskSaysWhy()
{
    QFETCH(int, block);
    QVERIFY(writeFile(path("x"), "old"));
    // Exceeding the process's file size limit makes writes fail with EFBIG, so that error's text
    // is the expected reason.
    const QString reason = QString::fromLocal8Bit(std::strerror(EFBIG));
    VexoSaveFile file(path("x"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QByteArray data(block, 'd');
    bool failed = false;
    QString limitText;
    {
        // The 100000-byte limit is in force only inside this block, and its text is taken while it
        // is active.
        const KwTest::FileSizeLimit limit(100000);
        QVERIFY(limit.isActive());
        limitText = VexoUpdater::fileSizeLimitText();
        // A write cut short is no failure yet; the next one is.
        for (qint64 written = 0; written < 400000 && !failed;) {
            const qint64 count = file.write(data);
            failed = count <= 0;
            written += count;
        }
    }
    QVERIFY(failed);
    QVERIFY2(limitText.startsWith(reason + QLatin1String(": ")), qPrintable(limitText));
    // The device's error string equals fileSizeLimitText(): the system's reason, then ": ", then
    // the limit.
    QCOMPARE(file.errorString(), limitText);
    QVERIFY(!file.commit(VexoSaveFile::RemoveBackup));
    // A commit after a failed write fails, and its message still ends with the system's reason.
    QVERIFY2(file.errorString().endsWith(reason), qPrintable(file.errorString()));
    QCOMPARE(readFile(path("x")), QByteArray("old"));
    QCOMPARE(entries(), QStringList { "x" });
}

QTEST_MAIN(tst_VexoSaveFile)

#include "tst_vexosavefile.moc"
