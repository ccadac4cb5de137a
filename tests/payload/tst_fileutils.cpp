/*
 * Tests the file helpers used by the installer payload code: size formatting, turning URLs into
 * paths, temporary file and folder names with their owner marks, and folder creation, removal,
 * copying and moving. It also covers blocking reads, writes and copies with their error messages,
 * and the TempDirDeleter guard that deletes the folders it still holds when it goes out of scope.
 * Failures are thrown as Pakmor::Error, and the tests check the start of each message, which names
 * the path or byte count involved. blockingReadAndCopy sets a process file size limit so that a
 * write to a real file fails.
 */
#include "installer/payload/errors.h"
#include "installer/payload/fileutils.h"
#include "installer/payload/tempdirdeleter.h"
#include "updater/system/processlimits.h"
#include "common/testutils.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

using namespace Pakmor;

class tst_FileUtils : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void humanReadableSize_data();
    void humanReadableSize();
    void pathFromUrl_data();
    void pathFromUrl();
    void temporaryFileName();
    void temporaryDirectory();
    void temporaryDirectoryOwnerMark();
    void mkpathUnderRegularFile();
    void removeDirectoryKeepsLinkTargets();
    void removeDirectoryOfNothing();
    void removeDirectoryThreaded();
    void blockingReadAndCopy();
    void moveDirectoryContents();
    void tempDirDeleter();
};

void tst_FileUtils::humanReadableSize_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "0.00 bytes";
    QTest::newRow("1023") << qint64(1023) << "1023.00 bytes";
    // The unit changes at 1024, and the value is divided by it: 1536 / 1024 gives 1.50.
    QTest::newRow("1024") << qint64(1024) << "1.00 KiB";
    QTest::newRow("1536") << qint64(1536) << "1.50 KiB";
    QTest::newRow("MiB") << qint64(1048576) << "1.00 MiB";
    // Negative sizes are not scaled and stay in bytes.
    QTest::newRow("negative") << qint64(-5000) << "-5000.00 bytes";
    // 2^62 bytes is 4 × 2^60, so four EiB.
    QTest::newRow("EiB") << (qint64(1) << 62) << "4.00 EiB";
}

void tst_FileUtils::humanReadableSize()
{
    QFETCH(qint64, size);
    QFETCH(QString, text);
    QCOMPARE(Pakmor::humanReadableSize(size, 2), text);
}

void tst_FileUtils::pathFromUrl_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("local");
    QTest::newRow("file") << QUrl::fromLocalFile("/tmp/a") << "/tmp/a" << true;
    // The scheme is matched without regard to case.
    QTest::newRow("FILE") << QUrl("FILE:///tmp/b") << "/tmp/b" << true;
    QTest::newRow("bare") << QUrl("/tmp/c") << "/tmp/c" << true;
    // A resource URL becomes a Qt resource path with a leading colon and does not count as local.
    QTest::newRow("resource") << QUrl("resource:/data/x") << ":/data/x" << false;
    // Other schemes come back as the full URL text, query included.
    QTest::newRow("http") << QUrl("http://example.com/x?y=1") << "http://example.com/x?y=1"
                          << false;
}

void tst_FileUtils::pathFromUrl()
{
    QFETCH(QUrl, url);
    QFETCH(QString, path);
    QFETCH(bool, local);
    QCOMPARE(Pakmor::pathFromUrl(url), path);
    QCOMPARE(Pakmor::isLocalUrl(url), local);
}

void tst_FileUtils::temporaryFileName()
{
    QTemporaryDir dir;
    const QString templ = dir.filePath("x");
    const QString first = generateTemporaryFileName(templ);
    // Name form: the template, ".tmp.", five letters or digits, then a counter starting at 1.
    const QRegularExpression pattern(QRegularExpression::escape(templ)
                                     + QLatin1String("\\.tmp\\.([a-zA-Z0-9]{5})\\.1$"));
    const QRegularExpressionMatch match = pattern.match(first);
    QVERIFY2(match.hasMatch(), qPrintable(first));
    // Only a name is produced; no file is created.
    QVERIFY(!QFileInfo::exists(first));

    // The name is taken: the next number follows (the five characters may be drawn anew, but
    // a taken name is never returned).
    QVERIFY(KwTest::writeFile(first, "taken"));
    const QString second = generateTemporaryFileName(templ);
    QVERIFY(second != first);
    QVERIFY(!QFileInfo::exists(second));
    QCOMPARE(KwTest::readFile(first), QByteArray("taken"));

    // Six literal X stay in the name.
    QVERIFY(generateTemporaryFileName(dir.filePath("iconXXXXXX")).contains("iconXXXXXX.tmp."));

    const QString plain = generateTemporaryFileName();
    QVERIFY(!plain.isEmpty());
    QVERIFY(!QFileInfo::exists(plain));

    try {
        // A template in a missing folder fails, and the message names the template before further
        // text after the colon.
        generateTemporaryFileName(QLatin1String("/nonexistent-folder-kw/x"));
        QFAIL("no error");
    } catch (const Error &e) {
        QVERIFY(e.message().startsWith("Could not open temporary file for template "
                                       "/nonexistent-folder-kw/x: "));
    }
}

void tst_FileUtils::temporaryDirectoryOwnerMark()
{
    const QString path = createTemporaryDirectory(QLatin1String("remoterepo"));
    // Beside the folder, its owner mark, locked while the folder is this process's: a later
    // run takes only folders with a free mark for leftovers.
    const QString mark = path.chopped(4);
    {
        TempDirDeleter guard(path);
        const int fd = ::open(QFile::encodeName(mark).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        // flock locks belong to the open file, so even this process's second descriptor is refused
        // while the guard's folder holds the mark.
        QVERIFY(::flock(fd, LOCK_EX | LOCK_NB) != 0);
        ::close(fd);
        // A locked mark means the folder is in use, so none is removed as stale.
        QCOMPARE(removeStaleTemporaryDirectories(QLatin1String("remoterepo")), 0);
        QVERIFY(QFileInfo(path).isDir());
    }
    // The guard's destructor removes both the folder and its mark.
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(!QFileInfo::exists(mark));
}

void tst_FileUtils::temporaryDirectory()
{
    const QString path = createTemporaryDirectory(QLatin1String("remoterepo"));
    TempDirDeleter guard(path);
    const QFileInfo fi(path);
    QVERIFY(fi.isDir());
    QVERIFY(fi.fileName().startsWith("remoterepo"));
    QVERIFY(fi.fileName().endsWith("meta"));
    // The folder is created directly in the system temporary folder.
    QCOMPARE(fi.absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    // Group and others get no permission bits.
    QCOMPARE(int(fi.permissions()
                 & (QFile::ReadOther | QFile::WriteOther | QFile::ExeOther | QFile::ReadGroup
                    | QFile::WriteGroup | QFile::ExeGroup)),
             0);
    QVERIFY(QDir(path).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
}

void tst_FileUtils::mkpathUnderRegularFile()
{
    QTemporaryDir dir;
    QVERIFY(KwTest::writeFile(dir.filePath("file"), "x"));
    const QString target = dir.filePath("file/sub/dir");
    try {
        Pakmor::mkpath(target);
        QFAIL("no error");
    } catch (const Error &e) {
        QVERIFY2(e.message().startsWith(QLatin1String("Could not create folder ") + target
                                        + QLatin1String(": ")),
                 qPrintable(e.message()));
    }
    // Missing parents are created in one call.
    Pakmor::mkpath(dir.filePath("a/b/c"));
    QVERIFY(QFileInfo(dir.filePath("a/b/c")).isDir());
}

void tst_FileUtils::removeDirectoryKeepsLinkTargets()
{
    QTemporaryDir outside;
    QVERIFY(KwTest::writeFile(outside.filePath("keep/precious.txt"), "data"));

    QTemporaryDir dir;
    const QString root = dir.filePath("tree");
    QVERIFY(KwTest::writeFile(root + "/a/b/c/deep.txt", "1"));
    QVERIFY(KwTest::writeFile(root + "/.hidden/.file", "2"));
    QVERIFY(KwTest::writeFile(root + "/top.txt", "3"));
    // The link points outside the tree: removal must delete the link without following it.
    QVERIFY(QFile::link(outside.filePath("keep"), root + "/a/linkdir"));
    // A dangling link must not stop the removal.
    QVERIFY(QFile::link(root + "/missing", root + "/a/b/dangling"));

    removeDirectory(root);
    QVERIFY(!QFileInfo::exists(root));
    QCOMPARE(KwTest::readFile(outside.filePath("keep/precious.txt")), QByteArray("data"));
}

void tst_FileUtils::removeDirectoryOfNothing()
{
    // Empty and missing paths return without throwing; reaching the end of the test is the check.
    removeDirectory(QString());
    removeDirectory(QLatin1String("/nonexistent-folder-kw/sub"));
    removeDirectory(QLatin1String("/nonexistent-folder-kw/sub"), true);
    removeFiles(QLatin1String("/nonexistent-folder-kw"));
    removeSystemGeneratedFiles(QString());
}

void tst_FileUtils::removeDirectoryThreaded()
{
    QTemporaryDir dir;
    const QString root = dir.filePath("tree");
    for (int i = 0; i < 20; ++i)
        QVERIFY(KwTest::writeFile(QString("%1/d%2/f%3").arg(root).arg(i % 4).arg(i), "x"));
    Pakmor::removeDirectoryThreaded(root);
    QVERIFY(!QFileInfo::exists(root));

    // An error on the worker reaches the caller: a "folder" that is a file is not removable
    // as a folder.
    QVERIFY(KwTest::writeFile(dir.filePath("plain"), "x"));
    QVERIFY_EXCEPTION_THROWN(Pakmor::removeDirectoryThreaded(dir.filePath("plain")), Error);
    // With true as the second argument, the same call does not throw.
    Pakmor::removeDirectoryThreaded(dir.filePath("plain"), true);
}

void tst_FileUtils::blockingReadAndCopy()
{
    QByteArray data("0123456789");
    QBuffer in(&data);
    in.open(QIODevice::ReadOnly);
    char buffer[16];
    memset(buffer, 'z', sizeof buffer);
    QCOMPARE(blockingRead(&in, buffer, 8), qint64(8));
    QCOMPARE(QByteArray(buffer, 8), QByteArray("01234567"));

    // Two bytes short: the count reached is reported.
    try {
        // Eight of the ten bytes are already read, so only 2 of the 4 requested remain.
        blockingRead(&in, buffer, 4);
        QFAIL("no error");
    } catch (const Error &e) {
        QVERIFY2(e.message().startsWith("Read failed after 2 bytes: "), qPrintable(e.message()));
    }
    // At the end nothing is read and the buffer stays as it is.
    memset(buffer, 'z', sizeof buffer);
    // At the end the call returns 0 rather than throwing.
    QCOMPARE(blockingRead(&in, buffer, 4), qint64(0));
    QCOMPARE(buffer[0], 'z');

    in.seek(0);
    QByteArray copied;
    QBuffer out(&copied);
    out.open(QIODevice::WriteOnly);
    // Copies exactly the count given: 6 of the 10 bytes.
    blockingCopy(&in, &out, 6);
    QCOMPARE(copied, QByteArray("012345"));

    // A copy whose source ends early fails instead of writing stale buffer content.
    QByteArray big(10000, 'a');
    QBuffer bigIn(&big);
    bigIn.open(QIODevice::ReadOnly);
    QByteArray bigOut;
    QBuffer bigOutDev(&bigOut);
    bigOutDev.open(QIODevice::WriteOnly);
    try {
        blockingCopy(&bigIn, &bigOutDev, 20000);
        QFAIL("no error");
    } catch (const Error &e) {
        QVERIFY2(e.message().startsWith("Read failed after "), qPrintable(e.message()));
    }
    // Copying goes in 8192-byte chunks: the first chunk is written, and the second read gets only
    // 1808 of 8192 bytes and throws before writing.
    QCOMPARE(bigOut, big.left(8192)); // whole chunks only, nothing stale

    QBuffer readOnly(&data);
    readOnly.open(QIODevice::ReadOnly);
    // Writing to a device opened read-only throws.
    QVERIFY_EXCEPTION_THROWN(blockingWrite(&readOnly, QByteArray("x")), Error);

    // A file that finds no more room: the copy names the bytes it wrote in all and the
    // system's reason.
    QTemporaryDir dir;
    QByteArray large(200000, 'l');
    QBuffer largeIn(&large);
    largeIn.open(QIODevice::ReadOnly);
    QFile full(dir.filePath("full"));
    QVERIFY(full.open(QIODevice::WriteOnly));
    QString message;
    // The reason names the limit that was met, and which it is.
    QString limitText;
    {
        // The limit lasts while this object lives; 100000 bytes is about 97.66 KiB, given as 97
        // KiB.
        const KwTest::FileSizeLimit limit(100000);
        QVERIFY(limit.isActive());
        limitText = VexoUpdater::fileSizeLimitText();
        try {
            // 200000 bytes cannot fit under the limit, so the write fails part way.
            blockingCopy(&largeIn, &full, large.size());
        } catch (const Error &e) {
            message = e.message();
        }
    }
    const QRegularExpression failure(QStringLiteral("^Write failed after (\\d+) bytes: (.*)$"));
    const QRegularExpressionMatch match = failure.match(message);
    QVERIFY2(match.hasMatch(), qPrintable(message));
    // At least 90000 bytes are written before the limit stops the writes.
    QVERIFY2(match.captured(1).toLongLong() >= 90000, qPrintable(message));
    QVERIFY2(limitText.contains(QLatin1String("(ulimit -f) is 97 KiB")), qPrintable(limitText));
    // The reason in the message is exactly the limit text.
    QCOMPARE(match.captured(2), limitText);
}

void tst_FileUtils::moveDirectoryContents()
{
    QTemporaryDir dir;
    const QString source = dir.filePath("src");
    const QString target = dir.filePath("dst");
    QVERIFY(KwTest::writeFile(source + "/a.txt", "a"));
    QVERIFY(KwTest::writeFile(source + "/sub/b.txt", "b"));
    QVERIFY(KwTest::writeFile(source + "/.hidden", "h"));

    // Hidden entries are not copied.
    copyDirectoryContents(source, target);
    QCOMPARE(KwTest::readFile(target + "/sub/b.txt"), QByteArray("b"));
    QVERIFY(!QFileInfo::exists(target + "/.hidden"));

    // The target already holds the files: the move stops at the first, naming both paths.
    try {
        Pakmor::moveDirectoryContents(source, target);
        QFAIL("no error");
    } catch (const Error &e) {
        // Either a.txt or sub/b.txt may fail first; the back-references make the target path
        // repeat the source's relative path.
        const QRegularExpression message(
            QString("^Could not move file from %1(/sub)?/(a|b).txt to %2\\1/\\2.txt: ")
                .arg(QRegularExpression::escape(source), QRegularExpression::escape(target)));
        QVERIFY2(message.match(e.message()).hasMatch(), qPrintable(e.message()));
    }

    const QString fresh = dir.filePath("fresh");
    // Into a missing target the move succeeds, and hidden entries stay in the source.
    Pakmor::moveDirectoryContents(source, fresh);
    QCOMPARE(KwTest::readFile(fresh + "/a.txt"), QByteArray("a"));
    QCOMPARE(KwTest::readFile(fresh + "/sub/b.txt"), QByteArray("b"));
    QVERIFY(!QFileInfo::exists(source + "/a.txt"));
    QVERIFY(QFileInfo::exists(source + "/.hidden"));

    // A link to a folder elsewhere moves as a link: the folder it points to keeps its files.
    QTemporaryDir outside;
    QVERIFY(KwTest::writeFile(outside.filePath("keep/precious.txt"), "data"));
    const QString linking = dir.filePath("linking");
    QVERIFY(KwTest::writeFile(linking + "/a.txt", "a"));
    QVERIFY(QFile::link(outside.filePath("keep"), linking + "/linkdir"));
    const QString moved = dir.filePath("moved");
    Pakmor::moveDirectoryContents(linking, moved);
    QCOMPARE(KwTest::readFile(outside.filePath("keep/precious.txt")), QByteArray("data"));
    // The moved entry is still a link and still reaches the outside folder.
    QVERIFY(QFileInfo(moved + "/linkdir").isSymLink());
    QCOMPARE(KwTest::readFile(moved + "/linkdir/precious.txt"), QByteArray("data"));
    QVERIFY(!QFileInfo(linking + "/linkdir").exists());
}

void tst_FileUtils::tempDirDeleter()
{
    QTemporaryDir base;
    const QString a = base.filePath("a");
    const QString b = base.filePath("b");
    const QString c = base.filePath("c");
    for (const QString &p : { a, b, c })
        QVERIFY(KwTest::writeFile(p + "/f", "x"));

    TempDirDeleter receiver;
    {
        TempDirDeleter deleter(QStringList { a, b });
        deleter.add(c);
        // The paths from the constructor list and from add are held together: three in all.
        QCOMPARE(deleter.paths().size(), 3);
        // b goes to receiver and is no longer this deleter's to delete.
        deleter.passAndRelease(receiver, b);
        // release forgets c without deleting it.
        deleter.release(c);
        // A path that was never held is accepted without an error.
        deleter.releaseAndDelete(base.filePath("not-held"));
    }
    // Only a, still held when the scope ended, was deleted.
    QVERIFY(!QFileInfo::exists(a));
    QVERIFY(QFileInfo::exists(b));
    QVERIFY(QFileInfo::exists(c));
    QCOMPARE(receiver.paths(), QStringList { b });

    TempDirDeleter other(c);
    receiver.passAndReleaseAll(other); // c is forgotten by other, not deleted
    QVERIFY(receiver.paths().isEmpty());
    QCOMPARE(other.paths(), QStringList { b });
    // Deletes every path still held; c, which other had forgotten, survives.
    other.releaseAndDeleteAll();
    QVERIFY(!QFileInfo::exists(b));
    QVERIFY(QFileInfo::exists(c));
}

QTEST_GUILESS_MAIN(tst_FileUtils)
#include "tst_fileutils.moc"
