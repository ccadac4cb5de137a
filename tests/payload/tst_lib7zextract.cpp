// Reading and extracting archives through Lib7z: formats, the callback's view, permissions and
// links, errors, and the safety of extraction against hostile archives.
#include "common/archivefixture.h"
#include "common/openfilelimit.h"
#include "installer/payload/lib7z.h"
#include "common/testutils.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "updater/files/fileaccess.h"
#include "updater/files/filenamecodec.h"

#include <cerrno>
#include <cstring>
#include <new>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

using KwTest::ArchiveItem;

Q_DECLARE_METATYPE(KwTest::ArchiveItem)

namespace {

class RecordingCallback : public Lib7z::ExtractCallback
{
public:
    bool prepareForFile(const QString &filePath) override
    {
        events << QStringLiteral("prepare ") + filePath;
        return ++prepared != refuseAt;
    }
    void setCurrentFile(const QString &filePath) override
    {
        events << QStringLiteral("current ") + filePath;
    }
    Lib7z::HRESULT setCompleted(quint64 completed, quint64 total) override
    {
        if (completed < lastCompleted || completed > total)
            progressBroken = true;
        lastCompleted = completed;
        lastTotal = total;
        return result;
    }

    QStringList events;
    int prepared = 0;
    int refuseAt = -1;
    Lib7z::HRESULT result = Lib7z::S_OK;
    quint64 lastCompleted = 0;
    quint64 lastTotal = 0;
    bool progressBroken = false;
};

QString extractMessage(QIODevice *device, const QString &target,
                       Lib7z::ExtractCallback *callback = nullptr)
{
    try {
        Lib7z::extractArchive(device, target, callback);
    } catch (const Lib7z::SevenZipException &e) {
        return e.message();
    }
    return QString();
}

QString extractMessage(const QByteArray &data, const QString &target,
                       Lib7z::ExtractCallback *callback = nullptr)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    return extractMessage(&buffer, target, callback);
}

// Item names of archives made on systems with a legacy code page: "Privet" in Cyrillic as KOI8-R
// and as CP866 store it, "Nihongo" in Japanese as CP932 (Shift-JIS) and "Nihon" as EUC-JP.
const QByteArray Koi8r("\xf0\xd2\xc9\xd7\xc5\xd4");
const QByteArray Cp866("\x8f\xe0\xa8\xa2\xa5\xe2");
const QByteArray Cp932("\x93\xfa\x96\x7b\x8c\xea");
// "Hyou" (U+8868), whose second byte in CP932 is 0x5C.
const QByteArray Cp932Hyou("\x95\x5c");
const QByteArray EucJp("\xc6\xfc\xcb\xdc");

// The path the facade gives an item whose name is stored in a legacy code page: its bytes
// decoded as a file name, which gives the same bytes back when a file is made with it.
QString decodedPath(const ArchiveItem &item)
{
    QString path = item.storedPath.isEmpty() ? item.path : QFile::decodeName(item.storedPath);
    while (path.endsWith('/'))
        path.chop(1);
    return path;
}

QString decodedLinkTarget(const ArchiveItem &item)
{
    return item.storedLinkTarget.isEmpty() ? item.linkTarget
                                           : QFile::decodeName(item.storedLinkTarget);
}

// The names below dir as the system has them (relative, '/' between levels), read with
// readdir(3): no decoding of ours or of Qt's stands between them and the test.
QList<QByteArray> namesOnDisk(const QByteArray &dir, const QByteArray &prefix = QByteArray())
{
    QList<QByteArray> names;
    DIR *handle = ::opendir(dir.constData());
    if (!handle)
        return names;
    while (const dirent *entry = ::readdir(handle)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        names << prefix + name;
        struct stat status;
        if (::lstat((dir + '/' + name).constData(), &status) == 0 && S_ISDIR(status.st_mode))
            names << namesOnDisk(dir + '/' + name, prefix + name + '/');
    }
    ::closedir(handle);
    return names;
}

// The paths below a folder that extracting items with these paths leaves there: each path and
// the folders on its way, the folder's own levels (prefix, '/' between them) first, sorted.
QList<QByteArray> pathsWithFolders(const QByteArray &prefix, const QList<QByteArray> &paths)
{
    QList<QByteArray> result;
    for (int slash = prefix.indexOf('/'); slash > 0; slash = prefix.indexOf('/', slash + 1))
        result << prefix.left(slash);
    for (QByteArray path : paths) {
        while (path.endsWith('/'))
            path.chop(1);
        path.prepend(prefix);
        result << path;
        for (int slash = path.indexOf('/', prefix.size()); slash > 0;
             slash = path.indexOf('/', slash + 1))
            result << path.left(slash);
    }
    std::sort(result.begin(), result.end());
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
}

// The bytes of a literal, zeros included.
template<int N> QByteArray bytes(const char (&literal)[N])
{
    return QByteArray(literal, N - 1);
}

// A number as a 7z header writes it: one byte below 128, else 0xFF and eight bytes.
QByteArray sevenZipNumber(quint64 value)
{
    if (value < 0x80)
        return QByteArray(1, char(value));
    QByteArray bytes(1, char(0xFF));
    for (int i = 0; i < 8; ++i)
        bytes.append(char(value >> (8 * i)));
    return bytes;
}

QByteArray littleEndian(quint64 value, int size)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes.append(char(value >> (8 * i)));
    return bytes;
}

// A 7z archive made of packed data and a header written by hand, with the checksums libarchive
// verifies.
QByteArray sevenZip(const QByteArray &header, const QByteArray &packed)
{
    auto crc = [](const QByteArray &data) {
        return quint64(
            crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
    };
    const QByteArray next = littleEndian(quint64(packed.size()), 8)
        + littleEndian(quint64(header.size()), 8) + littleEndian(crc(header), 4);
    return QByteArray("7z\xBC\xAF\x27\x1C\x00\x04", 8) + littleEndian(crc(next), 4) + next + packed
        + header;
}

void verifyTree(const QString &root)
{
    QCOMPARE(KwTest::readFile(root + "/tree/run.sh"), QByteArray("#!/bin/sh\necho hi\n"));
    const QFile::Permissions perms = QFile::permissions(root + "/tree/run.sh");
    const QFile::Permissions expected = QFile::ReadUser | QFile::WriteUser | QFile::ExeUser
        | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    QCOMPARE(perms & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner), expected);
    QVERIFY(QFileInfo(root + "/tree/empty.txt").isFile());
    QCOMPARE(QFileInfo(root + "/tree/empty.txt").size(), 0);
    QCOMPARE(KwTest::readFile(root + "/tree/.hidden"), QByteArray("hidden"));
    QCOMPARE(QFileInfo(root + "/tree/sub/data.bin").size(), 70000);
    QVERIFY(QFileInfo(root + "/tree/emptydir").isDir());
    QVERIFY(QFileInfo(root + "/tree/link").isSymLink());
    QCOMPARE(QFile::symLinkTarget(root + "/tree/link"), root + "/tree/run.sh");
    QCOMPARE(QString::fromUtf8(QFile::encodeName(root + "/tree/link")), root + "/tree/link");
}

} // namespace

class tst_Lib7zExtract : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void extractFormats_data();
    void extractFormats();
    void callbackOrder();
    void fromPipe();
    void dotEntries();

    void isSupportedArchive_data();
    void isSupportedArchive();
    void isSupportedArchivePath();

    void errors_data();
    void errors();
    void refusedFileKeepsEarlierOnes();
    void limits_data();
    void limits();
    void abortByProgress();
    void targetParentRemovedOnFailure();
    void emptyArchiveCreatesNothing();

    void legacyNames_data();
    void legacyNames();

    void hostileArchives_data();
    void hostileArchives();
    void linkReplacedNotFollowed();
    void existingLinkAtItemPathIsReplaced();
    void existingLinkOutOfTargetIsNotFollowed();
    void aliasOfReplacedLink_data();
    void aliasOfReplacedLink();
    void deepTreeUnderALimitOfOpenFiles();
    void noDescriptorLeft_data();
    void noDescriptorLeft();

    void damagedData_data();
    void damagedData();
    void unsupportedMethod_data();
    void unsupportedMethod();
    void excessiveSevenZipHeaders_data();
    void excessiveSevenZipHeaders();
    void sevenZipBehindExecutable();

    void singleItem();
    void singleItemErrors();
    void singleItemStoredNames_data();
    void singleItemStoredNames();
    void deviceEntryDiesWithDevice();
    void unixModeOnlyWhenStored();

private:
    QTemporaryDir m_dir;
    QString m_tree;
};

void tst_Lib7zExtract::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // As the program does at start: file names that are not UTF-8 convert without loss.
    FileNameCodec::install();
    m_tree = m_dir.path() + "/source";
    QVERIFY(KwTest::makeSampleTree(m_tree));
    // Archives of the tree made by the usual tools.
    QVERIFY(KwTest::runProgram("7z", { "a", "-bd", m_dir.path() + "/tree.7z", "tree" }, m_tree));
    QVERIFY(KwTest::runProgram("zip", { "-qry", m_dir.path() + "/tree.zip", "tree" }, m_tree));
    QVERIFY(
        KwTest::runProgram("bsdtar", { "-czf", m_dir.path() + "/tree.tar.gz", "tree" }, m_tree));
    QVERIFY(
        KwTest::runProgram("bsdtar", { "-cjf", m_dir.path() + "/tree.tar.bz2", "tree" }, m_tree));
    QVERIFY(
        KwTest::runProgram("bsdtar", { "-cJf", m_dir.path() + "/tree.tar.xz", "tree" }, m_tree));
    QVERIFY(KwTest::runProgram("bsdtar", { "-cf", m_dir.path() + "/tree.tar", "tree" }, m_tree));
}

void tst_Lib7zExtract::extractFormats_data()
{
    QTest::addColumn<QString>("archive");
    QTest::newRow("7z") << "tree.7z";
    QTest::newRow("zip") << "tree.zip";
    QTest::newRow("tar") << "tree.tar";
    QTest::newRow("tar.gz") << "tree.tar.gz";
    QTest::newRow("tar.bz2") << "tree.tar.bz2";
    QTest::newRow("tar.xz") << "tree.tar.xz";
}

void tst_Lib7zExtract::extractFormats()
{
    QFETCH(QString, archive);
    QFile file(m_dir.path() + "/" + archive);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(Lib7z::isSupportedArchive(&file));
    const QString target = m_dir.path() + "/out-" + archive + "/deeper";
    RecordingCallback callback;
    Lib7z::extractArchive(&file, target, &callback);
    verifyTree(target);
    QVERIFY(!callback.progressBroken);
    QCOMPARE(callback.lastCompleted, quint64(file.size()));

    // The same device again (its archive is kept open) gives the same tree.
    QVERIFY(file.seek(17));
    const QString again = m_dir.path() + "/again-" + archive;
    Lib7z::extractArchive(&file, again, nullptr);
    verifyTree(again);
}

void tst_Lib7zExtract::callbackOrder()
{
    const QByteArray data = KwTest::makeArchive(
        "tar",
        { ArchiveItem::directory("a"), ArchiveItem::file("a/b/c.txt", "c"),
          ArchiveItem::file("a/d.txt", "d"), ArchiveItem::symLink("a/l", "d.txt") });
    const QString target = m_dir.path() + "/order/target";
    RecordingCallback callback;
    QCOMPARE(extractMessage(data, target, &callback), QString());
    const QString t = target;
    QCOMPARE(callback.events,
             QStringList({ "current " + t, "current " + t + "/a", "current " + t + "/a/b",
                           "prepare " + t + "/a/b/c.txt", "current " + t + "/a/b/c.txt",
                           "prepare " + t + "/a/d.txt", "current " + t + "/a/d.txt",
                           "prepare " + t + "/a/l", "current " + t + "/a/l" }));
}

void tst_Lib7zExtract::fromPipe()
{
    // A tarball needs no seeking: it extracts from a device that cannot seek.
    QProcess cat;
    cat.start("cat", { m_dir.path() + "/tree.tar.gz" }, QIODevice::ReadOnly);
    QVERIFY(cat.waitForStarted(30000));
    const QString target = m_dir.path() + "/from-pipe";
    Lib7z::extractArchive(&cat, target, nullptr);
    verifyTree(target);
    cat.waitForFinished(30000);
}

void tst_Lib7zExtract::dotEntries()
{
    // Archives packed from inside a folder ("tar -C folder .") name the target itself.
    const QByteArray data = KwTest::makeArchive("tar",
                                                { ArchiveItem::directory("./", 0750),
                                                  ArchiveItem::file("./a.txt", "a"),
                                                  ArchiveItem::file("b//c/./d.txt", "d") });
    const QString target = m_dir.path() + "/dots";
    QCOMPARE(extractMessage(data, target), QString());
    QCOMPARE(KwTest::readFile(target + "/a.txt"), QByteArray("a"));
    QCOMPARE(KwTest::readFile(target + "/b/c/d.txt"), QByteArray("d"));
    QCOMPARE(QFile::permissions(target) & 0x777, QFile::Permissions(0x750));
}

void tst_Lib7zExtract::isSupportedArchive_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("supported");
    const QVector<ArchiveItem> items = { ArchiveItem::file("a.txt", "hello") };
    QTest::newRow("7z") << KwTest::makeArchive("7z", items) << true;
    QTest::newRow("zip") << KwTest::makeArchive("zip", items) << true;
    QTest::newRow("tar") << KwTest::makeArchive("tar", items) << true;
    QTest::newRow("tar.xz") << KwTest::makeArchive("tar.xz", items) << true;
    QTest::newRow("lone gzip stream") << KwTest::makeArchive("gz", items) << true;
    QTest::newRow("plain text") << QByteArray(4000, 'x') << false;
    QByteArray binary;
    for (int i = 0; i < 5000; ++i)
        binary.append(char(i * 31 + 7));
    QTest::newRow("binary") << binary << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void tst_Lib7zExtract::isSupportedArchive()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, supported);
    QBuffer buffer(&data);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QVERIFY(buffer.seek(qMin(100, data.size())));
    const qint64 position = buffer.pos();
    QCOMPARE(Lib7z::isSupportedArchive(&buffer), supported);
    QCOMPARE(buffer.pos(), position);
}

void tst_Lib7zExtract::isSupportedArchivePath()
{
    QVERIFY(Lib7z::isSupportedArchive(m_dir.path() + "/tree.7z"));
    QVERIFY(!Lib7z::isSupportedArchive(m_dir.path() + "/does-not-exist.7z"));
    QVERIFY(KwTest::writeFile(m_dir.path() + "/empty.7z", QByteArray()));
    QVERIFY(!Lib7z::isSupportedArchive(m_dir.path() + "/empty.7z"));
}

void tst_Lib7zExtract::errors_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("message");
    const QByteArray archive = KwTest::makeArchive("7z", { ArchiveItem::file("a.txt", "hello") });
    const QString file = m_dir.path() + "/regular-file";
    QVERIFY(KwTest::writeFile(file, "x"));
    QTest::newRow("target's parent is a file") << archive << file + "/target"
                                               << "Path exists but is not a folder: " + file;
    QTest::newRow("target is a file") << archive << file << "Extraction failed.";
    // A folder that cannot be made is named, the level that failed, with the system's reason.
    const QString notFolder = QString::fromLocal8Bit(strerror(ENOTDIR));
    QTest::newRow("target's folder below a file")
        << archive << file + "/sub/target"
        << "Could not create folder " + file + "/sub: " + notFolder;
    QTest::newRow("item's folder below a file")
        << KwTest::makeArchive("tar",
                               { ArchiveItem::file("x", "x"), ArchiveItem::file("x/y/z", "z") })
        << m_dir.path() + "/e8"
        << "Extraction failed: Could not create folder " + m_dir.path() + "/e8/x/y: " + notFolder;
    QTest::newRow("no archive") << QByteArray(3000, 'x') << m_dir.path() + "/e1"
                                << "Could not open archive";
    QTest::newRow("truncated 7z") << archive.left(archive.size() - 20) << m_dir.path() + "/e2"
                                  << "Could not open archive";
    const QByteArray tarball = KwTest::makeArchive(
        "tar.gz",
        { ArchiveItem::file("a.txt", QByteArray(300000, 'a')), ArchiveItem::file("b.txt", "b") });
    QTest::newRow("truncated tar.gz") << tarball.left(tarball.size() / 2) << m_dir.path() + "/e3"
                                      << "Extraction failed.";
    // The gzip inflater starts without input of its own: the first read must not take
    // whatever the fresh stream state held as data.
    QTest::newRow("gzip magic only") << QByteArray("\x1f\x8b", 2) << m_dir.path() + "/e4"
                                     << "Could not open archive";
    QByteArray varied;
    for (int i = 0; i < 200000; ++i)
        varied.append(char((i * 7919) >> 3));
    const QByteArray lone = KwTest::makeArchive("gz", { ArchiveItem::file("v.bin", varied) });
    QTest::newRow("gzip header only") << lone.left(10) << m_dir.path() + "/e5"
                                      << "Could not open archive";
    QTest::newRow("truncated gzip") << lone.left(lone.size() / 2) << m_dir.path() + "/e6"
                                    << "Extraction failed.";
    // Flagged as UTF-8 but in a legacy code page, a zip name is one libarchive gives no form of
    // at all: such an item cannot be named, so the extraction fails (bsdtar skips it and fails).
    QByteArray flagged = KwTest::makeArchive(
        "zip",
        { ArchiveItem::stored(ArchiveItem::file("f", "x"), Koi8r), ArchiveItem::file("b", "b") });
    flagged[flagged.indexOf("PK\x03\x04") + 7]
        = char(flagged.at(flagged.indexOf("PK\x03\x04") + 7) | 0x08);
    QTest::newRow("zip name flagged UTF-8 but is not") << flagged << m_dir.path() + "/e7"
                                                       << "Extraction failed.";
}

void tst_Lib7zExtract::errors()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, target);
    QFETCH(QString, message);
    QCOMPARE(extractMessage(data, target), message);
}

// The files before a refused one stay; the folders made for the refused one go.
void tst_Lib7zExtract::refusedFileKeepsEarlierOnes()
{
    const QByteArray data = KwTest::makeArchive(
        "7z", { ArchiveItem::file("first.txt", "1"), ArchiveItem::file("a/b/second.txt", "2") });
    const QString target = m_dir.path() + "/refused";
    RecordingCallback callback;
    callback.refuseAt = 2;
    QCOMPARE(extractMessage(data, target, &callback), QString("Extraction failed."));
    QCOMPARE(KwTest::readFile(target + "/first.txt"), QByteArray("1"));
    QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList { "first.txt" });
}

void tst_Lib7zExtract::limits_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QVector<ArchiveItem>>("items");
    QTest::addColumn<quint64>("maxBytes");
    QTest::addColumn<quint64>("maxItems");
    QTest::addColumn<QString>("message");

    using I = ArchiveItem;
    const QVector<I> three = { I::file("a", QByteArray(1000, 'a')), I::directory("d"),
                               I::file("d/b", QByteArray(1000, 'b')) };
    QTest::newRow("at both bounds") << "7z" << three << quint64(2000) << quint64(3) << QString();
    QTest::newRow("a byte more")
        << "7z" << three << quint64(1999) << quint64(3)
        << "Extraction failed: The archive unpacks to more than 1.95 KiB, more than it may.";
    QTest::newRow("an item more")
        << "7z" << three << quint64(2000) << quint64(2)
        << "Extraction failed: The archive holds more than 2 items, more than it may.";
    // Some kilobytes of archive: refused before anything of the file is written.
    const QVector<I> zeros = { I::file("zeros", QByteArray(8 << 20, '\0')) };
    QTest::newRow("many zeros") << "7z" << zeros << quint64(1 << 20) << quint64(0)
                                << "Extraction failed: The archive unpacks to more than 1.00 MiB, "
                                   "more than it may.";
    QTest::newRow("many zeros, no bound") << "7z" << zeros << quint64(0) << quint64(0) << QString();
    // The copy a hard link becomes is a file of its own.
    QTest::newRow("a hard link's copy")
        << "tar" << QVector<I> { I::file("a", QByteArray(1000, 'a')), I::hardLink("b", "a") }
        << quint64(1500) << quint64(0)
        << "Extraction failed: The archive unpacks to more than 1.46 KiB, more than it may.";

    // Folders that only paths name are made all the same, and count as items.
    const auto deepFiles = [](int files, int depth) {
        return KwTest::deepFiles("", files, depth);
    };
    const QString tooMany
        = "Extraction failed: The archive holds more than %1 items, more than it may.";
    // 10 files, each with 4 folders above it that no item names.
    QTest::newRow("folders of paths")
        << "tar.gz" << deepFiles(10, 5) << quint64(0) << quint64(49) << tooMany.arg(49);
    QTest::newRow("folders of paths, at the bound")
        << "tar.gz" << deepFiles(10, 5) << quint64(0) << quint64(50) << QString();
    // A folder that a path made and an item names later is one item.
    QTest::newRow("a folder named after its path made it")
        << "zip" << QVector<I> { I::file("d/e/f", "x"), I::directory("d/e"), I::directory("d") }
        << quint64(0) << quint64(3) << QString();
    // Some kilobytes of archive: 50 empty files, each 2,000 folders deep, with the bounds of a
    // repository's metadata.
    const QString tooDeep = "Extraction failed: The archive holds a path more than 64 folders "
                            "deep, more than it may.";
    QTest::newRow("50 paths 2,000 folders deep")
        << "tar.gz" << deepFiles(50, 2000) << quint64(64 << 20) << quint64(4096) << tooDeep;
    QTest::newRow("a path at the depth bound")
        << "tar.gz" << deepFiles(1, 64) << quint64(1) << quint64(0) << QString();
    QTest::newRow("a level deeper")
        << "tar.gz" << deepFiles(1, 65) << quint64(1) << quint64(0) << tooDeep;
    QTest::newRow("a level deeper, no bound")
        << "tar.gz" << deepFiles(1, 65) << quint64(0) << quint64(0) << QString();
    // Five levels of long names: 1,024 characters, then one more.
    const QString name(204, 'n');
    const QString longPath = (name + '/').repeated(4) + name;
    QTest::newRow("a path at the length bound") << "tar.gz" << QVector<I> { I::file(longPath, "x") }
                                                << quint64(0) << quint64(10) << QString();
    QTest::newRow("a character longer")
        << "tar.gz" << QVector<I> { I::file(longPath + "1", "x") } << quint64(0) << quint64(10)
        << "Extraction failed: The archive holds a path longer than 1024 characters, more than "
           "it may.";
}

// An archive nobody vouches for is held to what its caller allows, in bytes written and in
// items, and nothing beyond it is on disk.
void tst_Lib7zExtract::limits()
{
    QFETCH(QString, format);
    QFETCH(QVector<ArchiveItem>, items);
    QFETCH(quint64, maxBytes);
    QFETCH(quint64, maxItems);
    QFETCH(QString, message);

    const QString target = m_dir.path() + "/limits-" + QTest::currentDataTag();
    Lib7z::ExtractCallback callback;
    callback.setLimits(maxBytes, maxItems);
    QCOMPARE(extractMessage(KwTest::makeArchive(format, items), target, &callback), message);
    quint64 written = 0;
    QDirIterator files(target, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext())
        written += quint64(QFileInfo(files.next()).size());
    QVERIFY2(maxBytes == 0 || written <= maxBytes, qPrintable(QString::number(written)));
    // Every folder on disk is an item, and none goes beyond the depth a bound allows.
    int folders = 0;
    int depth = 0;
    QDirIterator dirs(target, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (dirs.hasNext()) {
        ++folders;
        depth = qMax(depth, dirs.next().mid(target.size()).count('/'));
    }
    QVERIFY2(maxItems == 0 || quint64(folders) <= maxItems, qPrintable(QString::number(folders)));
    QVERIFY2((maxBytes == 0 && maxItems == 0) || depth < Lib7z::ExtractCallback::MaxPathDepth,
             qPrintable(QString::number(depth)));
}

void tst_Lib7zExtract::abortByProgress()
{
    const QByteArray data
        = KwTest::makeArchive("zip", { ArchiveItem::file("big.bin", QByteArray(2 << 20, 'b')) });
    RecordingCallback callback;
    callback.result = Lib7z::E_ABORT;
    QCOMPARE(extractMessage(data, m_dir.path() + "/aborted", &callback),
             QString("Extraction failed."));
}

// A failed extraction takes away every folder it made on the way, not only the deepest.
void tst_Lib7zExtract::targetParentRemovedOnFailure()
{
    const QString parent = m_dir.path() + "/new-parent";
    QCOMPARE(extractMessage(QByteArray(3000, 'x'), parent + "/deeper/target"),
             QString("Could not open archive"));
    QVERIFY(!QFileInfo::exists(parent));
}

void tst_Lib7zExtract::emptyArchiveCreatesNothing()
{
    const QString parent = m_dir.path() + "/empty-parent";
    QCOMPARE(extractMessage(KwTest::makeArchive("7z", {}), parent + "/target"), QString());
    QVERIFY(QFileInfo(parent).isDir());
    QVERIFY(!QFileInfo::exists(parent + "/target"));
}

void tst_Lib7zExtract::legacyNames_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QVector<ArchiveItem>>("items");
    using I = ArchiveItem;
    QTest::newRow("ustar KOI8-R") << "ustar"
                                  << QVector<I> { I::stored(I::directory("d"), Koi8r + "/"),
                                                  I::stored(I::file("f", "koi8-r"),
                                                            Koi8r + "/" + Koi8r + ".txt") };
    QTest::newRow("ustar EUC-JP") << "ustar"
                                  << QVector<I> { I::stored(I::file("f", "euc-jp"), EucJp) };
    // Hard and symbolic links name their targets in the same code page.
    QTest::newRow("gnutar CP866 with links")
        << "gnutar"
        << QVector<I> { I::stored(I::file("f", "cp866"), Cp866 + ".txt"),
                        I::stored(I::hardLink("copy", "f"), "copy", Cp866 + ".txt"),
                        I::stored(I::symLink("link", "f"), Cp866 + ".lnk", Cp866 + ".txt") };
    QTest::newRow("gnutar CP932") << "gnutar"
                                  << QVector<I> { I::stored(I::file("f", "cp932"), Cp932) };
    // Bytes that are two different names must stay two files.
    QTest::newRow("zip CP932 and KOI8-R")
        << "zip"
        << QVector<I> { I::stored(I::file("f", "cp932"), Cp932 + ".txt"),
                        I::stored(I::file("g", "koi8-r"), Koi8r + ".txt"),
                        I::file("plain.txt", "plain") };
    QTest::newRow("zip CP866 folder")
        << "zip" << QVector<I> { I::stored(I::file("f", "cp866"), Cp866 + "/" + EucJp + ".txt") };
    // A Shift-JIS character may end in 0x5C, a backslash in ASCII: the name is one file with
    // every byte of it, not a folder and a hidden file. So is a name in which a backslash
    // would lead out of the target, were it a separator.
    for (const QString &format : { QStringLiteral("zip"), QStringLiteral("gnutar") }) {
        QTest::newRow(qPrintable(format + " CP932 0x5C"))
            << format << QVector<I> { I::stored(I::file("f", "cp932"), Cp932Hyou + ".txt") };
        QTest::newRow(qPrintable(format + " CP932 backslashes up"))
            << format << QVector<I> { I::stored(I::file("f", "cp932"), Cp932 + "\\..\\..\\evil") };
        // The folders of an item are made under the same bytes as the checks judged.
        QTest::newRow(qPrintable(format + " CP932 backslashes up, then a folder"))
            << format
            << QVector<I> { I::stored(I::file("f", "cp932"),
                                      Cp932.left(4) + "\\..\\..\\outside1\\outside2/f.txt") };
        QTest::newRow(qPrintable(format + " CP932 0x5C folder"))
            << format << QVector<I> { I::stored(I::file("f", "hyou"), Cp932Hyou + "/f.txt") };
        QTest::newRow(qPrintable(format + " CP932 0x5C folder with its entry"))
            << format
            << QVector<I> { I::stored(I::directory("d"), Cp932Hyou + "/"),
                            I::stored(I::file("f", "hyou"), Cp932Hyou + "/f.txt") };
        QTest::newRow(qPrintable(format + " CP932 0x5C on several levels"))
            << format
            << QVector<I> { I::stored(I::file("f", "levels"),
                                      Cp932Hyou + "/" + Cp932Hyou + Cp932Hyou + "/x" + Cp932Hyou
                                          + "/" + Cp932Hyou + ".txt") };
        // "Hyou da yo" holding "Ichiranhyou.txt" and "Kokugiri.txt", as Windows archivers in
        // Japan write them.
        const QByteArray folder("\x95\x5c\x82\xbe\x82\xe6/");
        QTest::newRow(qPrintable(format + " CP932 folder of two files"))
            << format
            << QVector<I> { I::stored(I::file("f", "one"), folder + "\x88\xea\x97\x97\x95\x5c.txt"),
                            I::stored(I::file("g", "two"),
                                      folder + "\x8f\xac\x8b\xe6\x90\xd8\x82\xe8.txt") };
    }
}

void tst_Lib7zExtract::legacyNames()
{
    QFETCH(QString, format);
    QFETCH(QVector<ArchiveItem>, items);
    QBuffer buffer;
    buffer.setData(KwTest::makeArchive(format, items));
    QVERIFY(!buffer.data().isEmpty());
    QVERIFY(buffer.open(QIODevice::ReadOnly));

    QStringList expected;
    for (const ArchiveItem &item : items)
        expected << decodedPath(item);
    QStringList listed;
    try {
        for (const Lib7z::File &file : Lib7z::listArchive(&buffer))
            listed << file.path;
    } catch (const Lib7z::SevenZipException &e) {
        QFAIL(qPrintable(e.message()));
    }
    QCOMPARE(listed, expected);

    // Below a folder of its own: nothing may appear beside the target either.
    QTemporaryDir dir;
    const QString target = dir.path() + "/outer/target";
    QCOMPARE(extractMessage(&buffer, target), QString());
    QStringList written;
    QDirIterator it(dir.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        written << it.next().mid(dir.path().size() + 1);
    QStringList expectedOnDisk { "outer", "outer/target" };
    for (const QString &path : expected) {
        expectedOnDisk << "outer/target/" + path;
        for (int slash = path.indexOf('/'); slash > 0; slash = path.indexOf('/', slash + 1))
            expectedOnDisk << "outer/target/" + path.left(slash);
    }
    expectedOnDisk.removeDuplicates();
    expectedOnDisk.sort();
    written.sort();
    QCOMPARE(written, expectedOnDisk);

    // On disk each name has the archive's own bytes, as other archivers write it here.
    QList<QByteArray> storedPaths;
    for (const ArchiveItem &item : items)
        storedPaths << (item.storedPath.isEmpty() ? item.path.toUtf8() : item.storedPath);
    const QList<QByteArray> expectedBytes = pathsWithFolders("outer/target/", storedPaths);
    QList<QByteArray> onDisk = namesOnDisk(QFile::encodeName(dir.path()));
    std::sort(onDisk.begin(), onDisk.end());
    QCOMPARE(onDisk, expectedBytes);

    for (const ArchiveItem &item : items) {
        const QString path = target + "/" + decodedPath(item);
        const QString linkTarget = target + "/" + decodedLinkTarget(item);
        switch (item.type) {
        case ArchiveItem::File:
            QCOMPARE(KwTest::readFile(path), item.data);
            break;
        case ArchiveItem::Directory:
            QVERIFY(QFileInfo(path).isDir());
            break;
        case ArchiveItem::SymLink: {
            QCOMPARE(QFileInfo(path).symLinkTarget(), linkTarget);
            QVERIFY(QFileInfo(path).isFile());
            // The link holds the archive's bytes as well.
            char stored[256];
            const ssize_t length
                = ::readlink(QFile::encodeName(path).constData(), stored, sizeof(stored));
            QCOMPARE(QByteArray(stored, int(qMax(length, ssize_t(0)))),
                     item.storedLinkTarget.isEmpty() ? item.linkTarget.toUtf8()
                                                     : item.storedLinkTarget);
            break;
        }
        case ArchiveItem::HardLink:
            QVERIFY(!QFileInfo(path).isSymLink());
            QCOMPARE(KwTest::readFile(path), KwTest::readFile(linkTarget));
            QVERIFY(!KwTest::readFile(path).isEmpty());
            break;
        }
    }
}

void tst_Lib7zExtract::hostileArchives_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QVector<ArchiveItem>>("items");
    const QStringList formats = { "7z", "zip", "tar.gz" };
    for (const QString &format : formats) {
        const QByteArray f = format.toLatin1();
        QTest::newRow(f + " ../evil") << format
                                      << QVector<ArchiveItem> { ArchiveItem::file("ok.txt", "ok"),
                                                                ArchiveItem::file("../evil", "x") };
        QTest::newRow(f + " a/../../evil")
            << format << QVector<ArchiveItem> { ArchiveItem::file("a/../../evil", "x") };
        QTest::newRow(f + " /abs/evil")
            << format << QVector<ArchiveItem> { ArchiveItem::file("/abs/evil", "x") };
        QTest::newRow(f + " file through link")
            << format
            << QVector<ArchiveItem> { ArchiveItem::symLink("escape", ".."),
                                      ArchiveItem::file("escape/evil", "x") };
        QTest::newRow(f + " folder through link")
            << format
            << QVector<ArchiveItem> { ArchiveItem::symLink("escape", "../outside"),
                                      ArchiveItem::directory("escape/evil") };
        QTest::newRow(f + " link through link")
            << format
            << QVector<ArchiveItem> { ArchiveItem::symLink("escape", ".."),
                                      ArchiveItem::symLink("escape/evil", "/etc/passwd") };
        // A link in place of the target would take every later item wherever it points.
        QTest::newRow(f + " link as the target")
            << format
            << QVector<ArchiveItem> { ArchiveItem::symLink(".", "../outside"),
                                      ArchiveItem::file("evil", "x") };
        QTest::newRow(f + " link as the target, dotted")
            << format
            << QVector<ArchiveItem> { ArchiveItem::symLink("a/..", "../outside"),
                                      ArchiveItem::file("evil", "x") };
        QTest::newRow(f + " file as the target")
            << format << QVector<ArchiveItem> { ArchiveItem::file(".", "x") };
        if (format.startsWith("tar")) {
            QTest::newRow(f + " hard link out")
                << format
                << QVector<ArchiveItem> { ArchiveItem::hardLink("evil", "../outside/secret") };
        }
    }
    // A name in a legacy code page goes through the same checks once it is decoded.
    using I = ArchiveItem;
    const QStringList legacyFormats = { "ustar", "gnutar", "zip" };
    for (const QString &format : legacyFormats) {
        const QByteArray f = format.toLatin1();
        QTest::newRow(f + " legacy ../evil")
            << format << QVector<I> { I::stored(I::file("f", "x"), "../" + Koi8r) };
        // Unflagged but UTF-8 after all, the name is decoded, and a backslash separates.
        QTest::newRow(f + " unflagged a\\..\\..\\evil")
            << format << QVector<I> { I::stored(I::file("f", "x"), "a\\..\\..\\evil") };
        QTest::newRow(f + " legacy /abs/evil")
            << format << QVector<I> { I::stored(I::file("f", "x"), "/abs/evil/" + Cp866) };
        QTest::newRow(f + " legacy file through link")
            << format
            << QVector<I> { I::stored(I::symLink("l", ".."), EucJp),
                            I::stored(I::file("f", "x"), EucJp + "/evil") };
    }
}

void tst_Lib7zExtract::hostileArchives()
{
    QFETCH(QString, format);
    QFETCH(QVector<ArchiveItem>, items);
    const QByteArray data = KwTest::makeArchive(format, items);
    QVERIFY(!data.isEmpty());

    QTemporaryDir dir;
    const QString outside = dir.path() + "/outside";
    QVERIFY(KwTest::writeFile(outside + "/secret", "secret"));
    const QString target = dir.path() + "/base/target";
    QCOMPARE(extractMessage(data, target), QString("Extraction failed."));

    // Nothing was written anywhere but below the target.
    QStringList written;
    QDirIterator it(dir.path(),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.startsWith(target + "/") && path != target && path != dir.path() + "/base")
            written << path;
    }
    written.sort();
    QCOMPARE(written, QStringList({ outside, outside + "/secret" }));
    QCOMPARE(KwTest::readFile(outside + "/secret"), QByteArray("secret"));
    QVERIFY(!QFileInfo::exists("/abs/evil"));
}

void tst_Lib7zExtract::linkReplacedNotFollowed()
{
    // A later item at the link's own path replaces the link; items below it are then fine.
    const QByteArray data = KwTest::makeArchive(
        "tar",
        { ArchiveItem::symLink("dir", "../outside"), ArchiveItem::file("file", "old"),
          ArchiveItem::symLink("file", "/etc/passwd"), ArchiveItem::directory("dir"),
          ArchiveItem::file("dir/inner", "inner") });
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.path() + "/outside"));
    const QString target = dir.path() + "/target";
    QCOMPARE(extractMessage(data, target), QString());
    QVERIFY(!QFileInfo(target + "/dir").isSymLink());
    QCOMPARE(KwTest::readFile(target + "/dir/inner"), QByteArray("inner"));
    QVERIFY(QDir(dir.path() + "/outside").isEmpty());
    QCOMPARE(QFileInfo(target + "/file").symLinkTarget(), QString("/etc/passwd"));
}

void tst_Lib7zExtract::existingLinkAtItemPathIsReplaced()
{
    QTemporaryDir dir;
    const QString target = dir.path() + "/target";
    QVERIFY(KwTest::writeFile(dir.path() + "/victim", "victim"));
    QVERIFY(QDir().mkpath(target));
    QVERIFY(QFile::link(dir.path() + "/victim", target + "/a.txt"));
    QCOMPARE(
        extractMessage(KwTest::makeArchive("tar", { ArchiveItem::file("a.txt", "new") }), target),
        QString());
    QVERIFY(!QFileInfo(target + "/a.txt").isSymLink());
    QCOMPARE(KwTest::readFile(target + "/a.txt"), QByteArray("new"));
    QCOMPARE(KwTest::readFile(dir.path() + "/victim"), QByteArray("victim"));

    // A folder link that was in the target before stays in the archive's folder's place, also
    // one that leads inside, but takes nothing: an item below it fails the extraction.
    QVERIFY(QDir().mkpath(target + "/lib64"));
    QVERIFY(QFile::link("lib64", target + "/lib"));
    QCOMPARE(extractMessage(
                 KwTest::makeArchive(
                     "tar", { ArchiveItem::directory("lib"), ArchiveItem::file("lib/x.so", "x") }),
                 target),
             QString("Extraction failed: %1/lib/x.so is reached through the link %1/lib, and no "
                     "link below %1 is followed.")
                 .arg(target));
    QVERIFY(QFileInfo(target + "/lib").isSymLink());
    QVERIFY(QDir(target + "/lib64").isEmpty());
}

void tst_Lib7zExtract::existingLinkOutOfTargetIsNotFollowed()
{
    // A link to elsewhere, here left by an earlier archive, must not take a later one's items.
    QTemporaryDir dir;
    const QString target = dir.path() + "/target";
    QVERIFY(QDir().mkpath(dir.path() + "/outside"));
    QVERIFY(QDir().mkpath(dir.path() + "/elsewhere"));
    QCOMPARE(extractMessage(KwTest::makeArchive("tar",
                                                { ArchiveItem::symLink("up", "../outside"),
                                                  ArchiveItem::symLink("dangling", "../missing") }),
                            target),
             QString());
    QVERIFY(QFile::link(dir.path() + "/elsewhere", target + "/absolute"));
    QVERIFY(QFile::link("up/..", target + "/twice"));

    const QStringList paths
        = { "up/evil", "absolute/evil", "twice/evil", "dangling/evil", "up/sub/evil" };
    for (const QString &path : paths) {
        QCOMPARE(
            extractMessage(KwTest::makeArchive("tar", { ArchiveItem::file(path, "x") }), target),
            QString("Extraction failed: %1/%2 is reached through the link %1/%3, and no link "
                    "below %1 is followed.")
                .arg(target, path, path.section(QLatin1Char('/'), 0, 0)));
    }
    QVERIFY(KwTest::writeFile(dir.path() + "/elsewhere/secret", "secret"));
    QCOMPARE(extractMessage(
                 KwTest::makeArchive("tar", { ArchiveItem::hardLink("copy", "absolute/secret") }),
                 target),
             QString("Extraction failed."));
    QVERIFY(!QFileInfo::exists(target + "/copy"));
    QVERIFY(QDir(dir.path() + "/outside").isEmpty());
    QCOMPARE(QDir(dir.path() + "/elsewhere").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList("secret"));
    QVERIFY(!QFileInfo::exists(dir.path() + "/missing"));
}

// The target holds a link b -> a, so b/c and a/c name one folder. Whatever the archive makes of
// a/c (a link inside, then one out of the target), nothing is written, read or changed
// through b: no link below the target is followed.
void tst_Lib7zExtract::aliasOfReplacedLink_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QVector<ArchiveItem>>("items");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("targetAfter");
    using I = ArchiveItem;
    const QVector<I> inside { I::directory("a/d"), I::symLink("a/c", "d"), I::file("b/c/x", "x") };
    const I out = I::symLink("a/c", "../../outside");
    const QString through("Extraction failed: %t/b/c/%1 is reached through the link %t/b, and no "
                          "link below %t is followed.");
    for (const QString &format : { QString("tar"), QString("zip") }) {
        const QByteArray f = format.toLatin1();
        QTest::newRow(f + " write")
            << format << (inside + QVector<I> { out, I::file("b/c/y", "y") }) << through.arg("x")
            << QStringList { "a", "a/c", "a/d", "b" };
        QTest::newRow(f + " folder permissions")
            << format
            << QVector<I> { I::directory("a/e/d", 0700), I::symLink("a/c", "e"),
                            I::directory("b/c/d", 0777), out }
            << through.arg("d") << QStringList { "a", "a/c", "a/e", "a/e/d", "b" };
    }
    // Zip archives hold no hard links.
    QTest::newRow("tar read") << "tar"
                              << (inside + QVector<I> { out, I::hardLink("stolen", "b/c/secret") })
                              << through.arg("x") << QStringList { "a", "a/c", "a/d", "b" };
}

void tst_Lib7zExtract::aliasOfReplacedLink()
{
    QFETCH(QString, format);
    QFETCH(QVector<ArchiveItem>, items);
    QFETCH(QString, message);
    QFETCH(QStringList, targetAfter);
    QTemporaryDir dir;
    const QString target = dir.path() + "/target";
    const QByteArray secret("outside, never to be read by an extraction");
    QVERIFY(KwTest::writeFile(dir.path() + "/outside/secret", secret));
    QVERIFY(QDir().mkpath(dir.path() + "/outside/d"));
    QVERIFY(QFile::setPermissions(dir.path() + "/outside/d",
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(QDir().mkpath(target + "/a"));
    QVERIFY(QFile::link("a", target + "/b"));
    const QMap<QString, QString> outsideBefore = KwTest::entriesBelowExcept(dir.path(), target);

    QCOMPARE(extractMessage(KwTest::makeArchive(format, items), target),
             QString(message).replace(QLatin1String("%t"), target));

    // The whole folder: outside the target each entry as it was, inside only the archive's
    // and nothing that holds what lies outside.
    QCOMPARE(KwTest::entriesBelowExcept(dir.path(), target), outsideBefore);
    const QMap<QString, QString> inside = KwTest::entriesBelow(target);
    for (auto it = inside.cbegin(); it != inside.cend(); ++it)
        QVERIFY2(!it.value().endsWith(QString::fromLatin1(secret.toHex())), qPrintable(it.key()));
    QCOMPARE(inside.keys(), targetAfter);
}

// Many small files at the bottom of 60 folders, extracted into an installation's folder by a
// process that may have 64 files open (as tar extracts them there): the walk to each file keeps
// a few folders open, and the writer a few files, whatever the archive holds; the removal of
// the tree does too.
void tst_Lib7zExtract::deepTreeUnderALimitOfOpenFiles()
{
    QTemporaryDir dir;
    const QString target = dir.path() + "/target";
    QString folder;
    for (int level = 0; level < 60; ++level)
        folder += QStringLiteral("d/");
    QVector<ArchiveItem> items;
    // More than the writer writes before it goes on a thread of its own.
    for (int f = 0; f < 2000; ++f)
        items.append(
            ArchiveItem::file(folder + QStringLiteral("f%1").arg(f), QByteArray(512, 'x')));
    const QByteArray archive = KwTest::makeArchive("tar", items);
    QVERIFY(QDir().mkpath(target));
    FileAccess::setInstallationFolder(target);
    const auto unset = qScopeGuard([] { FileAccess::setInstallationFolder(QString()); });
    KwTest::OpenFileLimit limit;
    QVERIFY(limit.lower(64));

    QCOMPARE(extractMessage(archive, target), QString());
    QString error;
    const bool removed = FileAccess::removeTree(target + "/d", &error);
    limit.restore();
    QVERIFY2(removed, qPrintable(error));
    QVERIFY(QDir(target).isEmpty());
}

void tst_Lib7zExtract::noDescriptorLeft_data()
{
    QTest::addColumn<QVector<ArchiveItem>>("items");
    QTest::addColumn<QString>("there"); // a file in the target before
    using I = ArchiveItem;
    // Folders and links in a folder below the installation's: the run holds the installation's
    // folder open, and makes one or the other right in it without a descriptor of its own.
    QTest::newRow("a file") << QVector<I> { I::file("f", "x") } << QString();
    QTest::newRow("a file in new folders") << QVector<I> { I::file("a/b/f", "x") } << QString();
    QTest::newRow("a file in the place of one") << QVector<I> { I::file("f", "x") } << "f";
    QTest::newRow("a folder") << QVector<I> { I::directory("a/d") } << QString();
    QTest::newRow("a link") << QVector<I> { I::symLink("a/l", "f") } << QString();
    QTest::newRow("a link in the place of a file")
        << QVector<I> { I::symLink("a/l", "f") } << "a/l";
}

// An extraction into an installation's folder by a process that has no descriptor left fails,
// and its message says why: the user is told what to change, not only that it failed.
void tst_Lib7zExtract::noDescriptorLeft()
{
    QFETCH(QVector<ArchiveItem>, items);
    QFETCH(QString, there);
    QTemporaryDir dir;
    const QString target = dir.path() + "/target";
    QVERIFY(QDir().mkpath(target));
    if (!there.isEmpty())
        QVERIFY(KwTest::writeFile(target + '/' + there, "there"));
    const QByteArray archive = KwTest::makeArchive("tar", items);
    FileAccess::setInstallationFolder(target);
    const auto unset = qScopeGuard([] { FileAccess::setInstallationFolder(QString()); });
    KwTest::OpenFileLimit limit;
    QVERIFY(limit.lower(64));
    limit.takeAll();

    const QString message = extractMessage(archive, target);
    limit.restore();
    QVERIFY2(message.contains(QString::fromLocal8Bit(std::strerror(EMFILE))), qPrintable(message));
}

void tst_Lib7zExtract::damagedData_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("7z") << "7z";
    QTest::newRow("zip") << "zip";
    QTest::newRow("tar.gz") << "tar.gz";
    QTest::newRow("tar.xz") << "tar.xz";
}

void tst_Lib7zExtract::damagedData()
{
    QFETCH(QString, format);
    // Incompressible content keeps the damaged byte inside the item's data.
    QByteArray content;
    quint32 x = 12345;
    for (int i = 0; i < 200000; ++i) {
        x = x * 1103515245 + 12345;
        content.append(char(x >> 24));
    }
    QByteArray data = KwTest::makeArchive(format, { ArchiveItem::file("data.bin", content) });
    QVERIFY(!data.isEmpty());
    QBuffer intact(&data);
    QVERIFY(intact.open(QIODevice::ReadOnly));
    Lib7z::testArchive(&intact); // reads through without a word
    intact.close();

    data[data.size() / 2] = char(data.at(data.size() / 2) ^ 0x55);
    const QString message = extractMessage(data, m_dir.path() + "/damaged-" + format);
    QVERIFY2(message == "Extraction failed." || message == "Could not open archive",
             qPrintable(message));
    // The test read finds what the extraction finds, without writing anything.
    QBuffer damaged(&data);
    QVERIFY(damaged.open(QIODevice::ReadOnly));
    QVERIFY_EXCEPTION_THROWN(Lib7z::testArchive(&damaged), Lib7z::SevenZipException);
}

void tst_Lib7zExtract::unsupportedMethod_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("damage");
    QTest::addColumn<QString>("reason");
    // Deflate64, which 7z writes into both formats, is a method libarchive does not have.
    QTest::newRow("7z Deflate64") << QStringList { "-m0=Deflate64" } << false
                                  << "Unsupported compression method in data.bin: ";
    QTest::newRow("zip Deflate64") << QStringList { "-tzip", "-mm=Deflate64" } << false
                                   << "Unsupported compression method in data.bin: ";
    QTest::newRow("7z damaged LZMA") << QStringList() << true << "Damaged data in data.bin: ";
}

void tst_Lib7zExtract::unsupportedMethod()
{
    QFETCH(QStringList, options);
    QFETCH(bool, damage);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QByteArray content;
    quint32 x = 4711;
    for (int i = 0; i < 100000; ++i) {
        x = x * 1103515245 + 12345;
        content.append(char('a' + (x >> 28)));
    }
    QVERIFY(KwTest::writeFile(dir.path() + "/data.bin", content));
    QVERIFY(KwTest::runProgram(
        "7z", QStringList { "a", "-bd" } + options + QStringList { "archive", "data.bin" },
        dir.path()));
    QFile file(dir.path() + "/archive." + (options.contains("-tzip") ? "zip" : "7z"));
    QVERIFY(file.open(QIODevice::ReadWrite));
    if (damage) {
        QVERIFY(file.seek(file.size() / 3));
        const char byte = file.peek(1).at(0);
        QVERIFY(file.putChar(char(byte ^ 0x55)));
    }

    // The caller gets the usual failure; the log says why, as it does for damaged data.
    const QRegularExpression logged("^Extraction failed: " + QRegularExpression::escape(reason));
    QTest::ignoreMessage(QtWarningMsg, logged);
    QCOMPARE(extractMessage(&file, dir.path() + "/out"), QString("Extraction failed."));
    QTest::ignoreMessage(QtWarningMsg, logged);
    QBuffer out;
    try {
        Lib7z::extractArchive(&file, Lib7z::listArchive(&file).value(0), &out, nullptr);
        QFAIL("The item was extracted");
    } catch (const Lib7z::SevenZipException &e) {
        QCOMPARE(e.message(), QString("Extracting data.bin failed."));
    }
}

void tst_Lib7zExtract::excessiveSevenZipHeaders_data()
{
    // Headers of some dozens of bytes that claim a million of something libarchive sizes a
    // table by before it reads them (at its maximum of a hundred million, such a header made
    // the facade take 10 GB and two minutes).
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("reason");
    const QByteArray many = sevenZipNumber(1000000);
    const QByteArray packed(16, 'x');
    // Header, main streams: one packed stream of 16 bytes at 0, ...
    const QByteArray packInfo = bytes("\x01\x04\x06\x00\x01\x09\x10\x00");
    // ... one folder of one coder, "copy" (id 0), unpacking to 16 bytes, ...
    const QByteArray folder = bytes("\x07\x0B\x01\x00\x01\x01\x00\x0C\x10\x00");
    // ... and the items.
    const QByteArray items = bytes("\x08\x00\x00\x05") + many + bytes("\x00\x00");

    QTest::newRow("items") << sevenZip(packInfo + folder + items, packed)
                           << "its header claims 1000000 items in 33 bytes";
    QTest::newRow("folders") << sevenZip(packInfo + bytes("\x07\x0B") + many + bytes("\x00"),
                                         packed)
                             << "its header claims 1000000 folders in 20 bytes";
    QTest::newRow("packed streams")
        << sevenZip(bytes("\x01\x04\x06\x00") + many + bytes("\x09\x10"), packed)
        << "its header claims 1000000 packed streams in 15 bytes";
    QTest::newRow("unpacked streams") << sevenZip(
        packInfo + folder + bytes("\x08\x0D") + many + bytes("\x00\x00\x05\x01\x00\x00"), packed)
                                      << "its header claims 1000000 unpacked streams in 35 bytes";
    // A coder with a million input streams: libarchive allocates an entry for each.
    QTest::newRow("coder streams")
        << sevenZip(packInfo + bytes("\x07\x0B\x01\x00\x01\x11\x00") + many + bytes("\x01"), packed)
        << "its header claims 1000000 coder streams in 25 bytes";
    // The same claim inside a compressed header (stored with "copy", which libarchive unpacks
    // as any other codec).
    const QByteArray inner = packInfo + folder + items;
    const QByteArray encoded = bytes("\x17\x06\x10\x01\x09") + sevenZipNumber(quint64(inner.size()))
        + bytes("\x00\x07\x0B\x01\x00\x01\x01\x00\x0C") + sevenZipNumber(quint64(inner.size()))
        + bytes("\x00\x00");
    QTest::newRow("items in a compressed header")
        << sevenZip(encoded, packed + inner)
        << QString("its compressed header claims 1000000 items in %1 bytes").arg(inner.size());
    QByteArray beyond = sevenZip(packInfo + folder + bytes("\x00\x00"), packed);
    beyond.replace(20, 8, littleEndian(1 << 30, 8));
    QTest::newRow("header beyond the end")
        << beyond << "its header lies beyond the end of the archive";
}

void tst_Lib7zExtract::excessiveSevenZipHeaders()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, reason);
    QBuffer buffer(&data);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    const QString logged = "Refusing a 7z archive: " + reason;
    QTest::ignoreMessage(QtWarningMsg, qPrintable(logged));
    QVERIFY(!Lib7z::isSupportedArchive(&buffer));
    QTest::ignoreMessage(QtWarningMsg, qPrintable(logged));
    QCOMPARE(extractMessage(&buffer, m_dir.path() + "/excessive"),
             QString("Could not open archive"));
}

void tst_Lib7zExtract::sevenZipBehindExecutable()
{
    // A self-extracting archive: libarchive finds the 7z archive behind the executable's code,
    // and its header is checked there.
    const QByteArray executable = "\x7F"
                                  "ELF"
        + QByteArray(0x30000, '\0');
    QByteArray data
        = executable + KwTest::makeArchive("7z", { ArchiveItem::file("a.txt", "hello") });
    QBuffer buffer(&data);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QVERIFY(Lib7z::isSupportedArchive(&buffer));
    const QString target = m_dir.path() + "/sfx";
    QCOMPARE(extractMessage(&buffer, target), QString());
    QCOMPARE(KwTest::readFile(target + "/a.txt"), QByteArray("hello"));

    QByteArray hostile = executable
        + sevenZip(bytes("\x01\x04\x06\x00") + sevenZipNumber(1000000) + bytes("\x09\x10"),
                   QByteArray(16, 'x'));
    QBuffer hostileBuffer(&hostile);
    QVERIFY(hostileBuffer.open(QIODevice::ReadOnly));
    QTest::ignoreMessage(QtWarningMsg,
                         "Refusing a 7z archive: its header claims 1000000 packed streams in 15 "
                         "bytes");
    QCOMPARE(extractMessage(&hostileBuffer, m_dir.path() + "/sfx-hostile"),
             QString("Could not open archive"));
}

void tst_Lib7zExtract::singleItem()
{
    QFile file(m_dir.path() + "/tree.7z");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QVector<Lib7z::File> items = Lib7z::listArchive(&file);
    int script = -1;
    int link = -1;
    for (int i = 0; i < items.size(); ++i) {
        if (items.at(i).path == "tree/run.sh")
            script = i;
        if (items.at(i).path == "tree/link")
            link = i;
    }
    QVERIFY(script >= 0 && link >= 0);

    QBuffer out;
    Lib7z::extractArchive(&file, items.at(script), &out, nullptr);
    QCOMPARE(out.data(), QByteArray("#!/bin/sh\necho hi\n"));
    QVERIFY(!out.isOpen());
    QBuffer linkData;
    QVERIFY(linkData.open(QIODevice::WriteOnly));
    Lib7z::extractArchive(&file, items.at(link), &linkData, nullptr);
    QCOMPARE(linkData.data(), QByteArray("run.sh"));

    const QString target = m_dir.path() + "/single";
    Lib7z::extractArchive(&file, items.at(script), target, nullptr);
    QCOMPARE(KwTest::readFile(target + "/tree/run.sh"), QByteArray("#!/bin/sh\necho hi\n"));
    QVERIFY(QFileInfo(target + "/tree/run.sh").isExecutable());
}

void tst_Lib7zExtract::singleItemErrors()
{
    QFile file(m_dir.path() + "/tree.zip");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const int count = Lib7z::listArchive(&file).size();
    auto message = [&](const Lib7z::File &item, const QString &target) {
        try {
            if (target.isEmpty()) {
                QBuffer out;
                Lib7z::extractArchive(&file, item, &out, nullptr);
            } else {
                Lib7z::extractArchive(&file, item, target, nullptr);
            }
        } catch (const Lib7z::SevenZipException &e) {
            return e.message();
        }
        return QString();
    };
    Lib7z::File item;
    item.itemIndex = count;
    QCOMPARE(message(item, QString()),
             QString("Item index %1 out of bounds [0, %2]").arg(count).arg(count - 1));
    item.itemIndex = -1;
    QCOMPARE(message(item, QString()),
             QString("Item index -1 out of bounds [0, %1]").arg(count - 1));
    item.itemIndex = 0;
    item.layerIndex = 1;
    QCOMPARE(message(item, QString()), QString("CArc index 1 out of bounds [0, 0]"));
    item.layerIndex = 0;
    item.path = "../evil";
    QCOMPARE(message(item, m_dir.path() + "/single-evil"), QString("Extracting ../evil failed."));
    QVERIFY(!QFileInfo::exists(m_dir.path() + "/evil"));

    // A folder link already in the target takes no item and gets no folder made through it,
    // whether it leads elsewhere, nowhere or inside.
    const QVector<Lib7z::File> items = Lib7z::listArchive(&file);
    const auto script = std::find_if(items.cbegin(), items.cend(), [](const Lib7z::File &f) {
        return f.path == QLatin1String("tree/run.sh");
    });
    QVERIFY(script != items.cend());
    QTemporaryDir dir;
    const QString outside = dir.path() + "/outside";
    QVERIFY(QDir().mkpath(outside));
    QVERIFY(QDir().mkpath(dir.path() + "/a/inner"));
    QVERIFY(QFile::link(outside, dir.path() + "/a/tree"));
    QCOMPARE(message(*script, dir.path() + "/a"), QString("Extracting tree/run.sh failed."));
    QVERIFY(QDir().mkpath(dir.path() + "/b"));
    QVERIFY(QFile::link(dir.path() + "/missing", dir.path() + "/b/tree"));
    QCOMPARE(message(*script, dir.path() + "/b"), QString("Extracting tree/run.sh failed."));
    QVERIFY(QDir(outside).isEmpty());
    QVERIFY(!QFileInfo::exists(dir.path() + "/missing"));
    QVERIFY(QFile::link("inner", dir.path() + "/a/in"));
    QVERIFY(QFile::remove(dir.path() + "/a/tree"));
    QVERIFY(QFile::link("in", dir.path() + "/a/tree"));
    QCOMPARE(message(*script, dir.path() + "/a"), QString("Extracting tree/run.sh failed."));
    QVERIFY(QDir(dir.path() + "/a/inner").isEmpty());
}

// One item extracted into a folder: the folders of its path are made under the bytes it is
// listed with, backslashes included, and nothing appears beside the target.
void tst_Lib7zExtract::singleItemStoredNames_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("storedPath");
    for (const QString &format : { QStringLiteral("zip"), QStringLiteral("gnutar") }) {
        QTest::newRow(qPrintable(format + " backslashes up, then a folder"))
            << format << QByteArray(Cp932 + "\\..\\..\\outside1\\outside2/f.txt");
        QTest::newRow(qPrintable(format + " 0x5C folder"))
            << format << QByteArray(Cp932Hyou + "/f.txt");
    }
}

void tst_Lib7zExtract::singleItemStoredNames()
{
    QFETCH(QString, format);
    QFETCH(QByteArray, storedPath);
    QBuffer buffer;
    buffer.setData(KwTest::makeArchive(
        format, { ArchiveItem::stored(ArchiveItem::file("f", "x"), storedPath) }));
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QTemporaryDir dir;
    try {
        const QVector<Lib7z::File> items = Lib7z::listArchive(&buffer);
        QCOMPARE(items.size(), 1);
        Lib7z::extractArchive(&buffer, items.first(), dir.path() + "/outer/target", nullptr);
    } catch (const Lib7z::SevenZipException &e) {
        QFAIL(qPrintable(e.message()));
    }
    QList<QByteArray> onDisk = namesOnDisk(QFile::encodeName(dir.path()));
    std::sort(onDisk.begin(), onDisk.end());
    QCOMPARE(onDisk, pathsWithFolders("outer/target/", { storedPath }));
    QCOMPARE(KwTest::readFile(
                 QFile::decodeName(QFile::encodeName(dir.path()) + "/outer/target/" + storedPath)),
             QByteArray("x"));
}

void tst_Lib7zExtract::deviceEntryDiesWithDevice()
{
    // A device created later at the same address must not find the earlier device's archive.
    const QByteArray first = KwTest::makeArchive("7z", { ArchiveItem::file("first.txt", "1") });
    const QByteArray second = KwTest::makeArchive("tar", { ArchiveItem::file("second.txt", "2") });
    alignas(QBuffer) unsigned char storage[sizeof(QBuffer)];
    auto *buffer = new (storage) QBuffer;
    buffer->setData(first);
    QVERIFY(buffer->open(QIODevice::ReadOnly));
    QCOMPARE(Lib7z::listArchive(buffer).value(0).path, QString("first.txt"));
    buffer->~QBuffer();

    buffer = new (storage) QBuffer;
    buffer->setData(second);
    QVERIFY(buffer->open(QIODevice::ReadOnly));
    QCOMPARE(Lib7z::listArchive(buffer).value(0).path, QString("second.txt"));
    const QString target = m_dir.path() + "/reused";
    Lib7z::extractArchive(buffer, target, nullptr);
    QCOMPARE(KwTest::readFile(target + "/second.txt"), QByteArray("2"));
    buffer->~QBuffer();
}

void tst_Lib7zExtract::unixModeOnlyWhenStored()
{
    // A zip written on another system stores no Unix mode: its items keep the defaults.
    QByteArray data = KwTest::makeArchive("zip", { ArchiveItem::file("plain.txt", "x", 0777) });
    for (int i = data.indexOf("PK\x01\x02"); i >= 0; i = data.indexOf("PK\x01\x02", i + 4)) {
        data[i + 5] = 0; // made by: MS-DOS
        data[i + 38] = 0x20;
        data[i + 39] = data[i + 40] = data[i + 41] = 0;
    }
    const QString target = m_dir.path() + "/dos";
    QCOMPARE(extractMessage(data, target), QString());
    const QFile::Permissions perms = QFile::permissions(target + "/plain.txt");
    QVERIFY(!(perms & QFile::WriteOther));
    QVERIFY(!(perms & QFile::ExeUser));
}

QTEST_GUILESS_MAIN(tst_Lib7zExtract)

#include "tst_lib7zextract.moc"
