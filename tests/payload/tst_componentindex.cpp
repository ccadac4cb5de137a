/*
 * Tests how components and their archives are written as a data block plus an index, how
 * ComponentIndex::read reads them back, and how Archive objects open, read, detect zipped content
 * and copy themselves. The helper writeIndexFile lays out leading bytes, then component data, then
 * the index, with positions stored relative to the data start, and leaves the file at the index
 * where read begins. Archives read back share one QFile but each reads only its own range of it.
 * initTestCase must run first, because it points the temporary folder at a private directory that
 * directoryArchive watches for packed files.
 */
#include "installer/payload/binaryencoding.h"
#include "installer/payload/componentindex.h"
#include "installer/payload/errors.h"
#include "installer/payload/lib7z.h"
#include "installer/payload/payloadarchive.h"
#include "common/payloadbuilder.h"
#include "common/testutils.h"

#include <QBuffer>
#include <QDir>
#include <QProcess>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Pakforge;

class tst_ComponentIndex : public QObject
{
    Q_OBJECT

private:
    // Writes some leading bytes, the component data and the index as the build tool does
    // (positions relative to the data start) and returns the file, positioned at the index.
    QSharedPointer<QFile> writeIndexFile(ComponentIndex index, qint64 *dataStart)
    {
        QSharedPointer<QFile> file(new QFile(m_dir.filePath(QStringLiteral("index.bin"))));
        if (!file->open(QIODevice::ReadWrite | QIODevice::Truncate))
            return {};
        file->write("leading executable bytes");
        *dataStart = file->pos();
        // The negative offset makes stored positions relative to the data start: after the 24
        // leading bytes, data at file byte 30 is stored as 6.
        index.writeComponentData(file.data(), -*dataStart);
        const qint64 indexPos = file->pos();
        index.writeIndex(file.data(), -*dataStart);
        // ComponentIndex::read starts at the current position, so the file must sit at the index
        // start; if the file cannot be opened, an empty pointer is returned instead, which
        // roundTrip checks.
        file->seek(indexPos);
        return file;
    }

    // Holds every file this test writes and, through initTestCase, its temporary folder;
    // QTemporaryDir removes it with its contents when the test object is destroyed.
    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase()
    {
        // Packed directories go to the temporary folder: a private one, so that runs of this
        // test beside others do not see each other's files.
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("tmp"))));
        // QDir::temp() on Unix follows TMPDIR, so packed directories made later land under
        // m_dir/tmp.
        qputenv("TMPDIR", QFile::encodeName(m_dir.filePath(QStringLiteral("tmp"))));
    }

    void roundTrip()
    {
        ComponentIndex index;
        Component a;
        a.setName("a");
        a.appendArchive(QSharedPointer<Archive>(new Archive("one.7z", QByteArray("first"))));
        // The empty middle archive must not shift the ranges of its neighbours, as the reads of
        // one and three below show.
        a.appendArchive(QSharedPointer<Archive>(new Archive("two.7z", QByteArray())));
        a.appendArchive(QSharedPointer<Archive>(new Archive("three.7z", QByteArray("third!"))));
        index.insertComponent(a);
        Component b;
        b.setName("b");
        // b has no archives and must still come back as a component with an empty list.
        index.insertComponent(b);

        qint64 dataStart = 0;
        const QSharedPointer<QFile> file = writeIndexFile(index, &dataStart);
        QVERIFY(file);
        const qint64 indexPos = file->pos();
        const ComponentIndex read = ComponentIndex::read(file, dataStart);
        QCOMPARE(read.componentCount(), 2);

        const Component ra = read.componentByName("a");
        QCOMPARE(ra.name(), QByteArray("a"));
        QCOMPARE(ra.archives().count(), 3);
        QCOMPARE(ra.archives().at(0)->name(), QByteArray("one.7z"));
        QCOMPARE(ra.archives().at(2)->name(), QByteArray("three.7z"));
        // read turns the relative positions back into file positions, so no segment can start
        // inside the leading bytes.
        QVERIFY(ra.binarySegment().start() >= dataStart);

        // Archives of one file read independently of each other and of the file position.
        QSharedPointer<Archive> one = ra.archiveByName("one.7z");
        QSharedPointer<Archive> three = ra.archiveByName("three.7z");
        QVERIFY(one->open(QIODevice::ReadOnly));
        QVERIFY(three->open(QIODevice::ReadOnly));
        // Reads alternate between one and three: each archive keeps its own position in the shared
        // file, so one continues with "rst" after three was read in full.
        QCOMPARE(one->read(2), QByteArray("fi"));
        QCOMPARE(three->readAll(), QByteArray("third!"));
        QCOMPARE(one->readAll(), QByteArray("rst"));
        QCOMPARE(one->read(10), QByteArray());
        // Seeks are relative to the archive's range: position 1 is the second byte of "first".
        QVERIFY(one->seek(1));
        QCOMPARE(one->read(3), QByteArray("irs"));
        // The component data lies before the index, so a position past the index start shows the
        // archive reads did not leave the shared file inside the data.
        QVERIFY(file->pos() > indexPos); // after the index and its repeated count

        // A zero-length archive opens and reads nothing.
        QSharedPointer<Archive> two = ra.archiveByName("two.7z");
        QCOMPARE(two->size(), qint64(0));
        QVERIFY(two->open(QIODevice::ReadOnly));
        QCOMPARE(two->read(16), QByteArray());
        QVERIFY(two->atEnd());

        QVERIFY(read.componentByName("b").archives().isEmpty());
        // An unknown component name gives a default Component with an empty name and no archives
        // rather than an error; an unknown archive name gives a null pointer.
        const Component missing = read.componentByName("c");
        QVERIFY(missing.name().isEmpty());
        QVERIFY(missing.archives().isEmpty());
        QVERIFY(!ra.archiveByName("four.7z"));
    }

    void emptyIndex()
    {
        QBuffer buffer;
        buffer.open(QIODevice::ReadWrite);
        ComponentIndex().writeIndex(&buffer, 0);
        // An empty index is the component count and its repeated copy, 8 bytes each, with no
        // entries between them.
        QCOMPARE(buffer.size(), qint64(16)); // the form of the maintenance data file

        qint64 dataStart = 0;
        const QSharedPointer<QFile> file = writeIndexFile(ComponentIndex(), &dataStart);
        QCOMPARE(ComponentIndex::read(file, dataStart).componentCount(), 0);
    }

    void repeatedNameKeepsTheLater()
    {
        QSharedPointer<QFile> file(new QFile(m_dir.filePath(QStringLiteral("twice.bin"))));
        QVERIFY(file->open(QIODevice::ReadWrite | QIODevice::Truncate));
        // Two data blocks, then an index naming "x" twice.
        Component first;
        first.setName("x");
        first.appendArchive(QSharedPointer<Archive>(new Archive("first.7z", QByteArray("1"))));
        // Data is written at offset 0, so stored positions equal file positions and read is given
        // 0 as the data start.
        first.writeData(file.data(), 0);
        Component second;
        second.setName("x");
        second.appendArchive(QSharedPointer<Archive>(new Archive("second.7z", QByteArray("2"))));
        second.writeData(file.data(), 0);
        const qint64 indexPos = file->pos();
        // The count goes before and after the entries, as writeIndex writes it; both say 2
        // although only one name results.
        Pakmor::appendInt64(file.data(), 2);
        first.writeIndexEntry(file.data(), 0);
        second.writeIndexEntry(file.data(), 0);
        Pakmor::appendInt64(file.data(), 2);
        file->seek(indexPos);

        const ComponentIndex index = ComponentIndex::read(file, 0);
        // An entry whose name was already read replaces the earlier one, so only second.7z
        // remains.
        QCOMPARE(index.componentCount(), 1);
        QCOMPARE(index.componentByName("x").archives().count(), 1);
        QCOMPARE(index.componentByName("x").archives().at(0)->name(), QByteArray("second.7z"));
    }

    void damagedIndex_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QString>("message");
        // Fields of a one-component index with one archive; see the layout in the test.
        QTest::newRow("negative component count") << 0 << qint64(-1) << "Invalid count -1";
        QTest::newRow("huge component count") << 0 << (qint64(1) << 40) << "Invalid count";
        QTest::newRow("huge name length") << 1 << (qint64(1) << 40) << "Invalid byte array length";
        // For field 2 the value given here is replaced in damagedIndex by the buffer size.
        QTest::newRow("segment past the end") << 2 << qint64(1) << "lies outside the file";
        QTest::newRow("negative segment length") << 3 << qint64(-8) << "Invalid range";
        QTest::newRow("negative archive count") << 4 << qint64(-3) << "Invalid count -3";
        QTest::newRow("archive past the segment") << 5 << qint64(1000) << "lies outside the";
    }

    void damagedIndex()
    {
        QFETCH(int, field);
        QFETCH(qint64, value);
        QFETCH(QString, message);

        ComponentIndex index;
        Component c;
        c.setName("c");
        c.appendArchive(QSharedPointer<Archive>(new Archive("a", QByteArray("data"))));
        index.insertComponent(c);

        QBuffer buffer;
        buffer.open(QIODevice::ReadWrite);
        index.writeComponentData(&buffer, 0);
        const qint64 indexPos = buffer.pos();
        index.writeIndex(&buffer, 0);
        QByteArray bytes = buffer.data();
        // Component data: count(0) | archive count(8) | name len(16) "a"(24) | start(25) |
        // length(33) | data(41). Index: count | name len | "c" | start | length | count.
        const qint64 positions[]
            = { indexPos, indexPos + 8, indexPos + 17, indexPos + 25, 8, 25 + 8 };
        // A start at the file size puts the segment, whose length stays positive, past the end of
        // the file.
        if (field == 2)
            value = bytes.size(); // a start beyond the file
        // With the data block ending at 41 plus the four data bytes, indexPos is 45, so the index
        // count sits at 45, the name length at 53, the start at 62 after the one-byte "c", and the
        // length at 70.
        KwTest::patchInt64(&bytes, positions[field], value);
        QVERIFY(KwTest::writeFile(m_dir.filePath(QStringLiteral("damaged.bin")), bytes));

        QSharedPointer<QFile> file(new QFile(m_dir.filePath(QStringLiteral("damaged.bin"))));
        QVERIFY(file->open(QIODevice::ReadOnly));
        // read begins at the index; the data before it is reached only through the stored
        // positions.
        file->seek(indexPos);
        try {
            ComponentIndex::read(file, 0);
            QFAIL("a damaged index was accepted");
        } catch (const Pakmor::Error &e) {
            // Only part of each message is compared, so the check holds whatever numbers or paths
            // the full text adds; the full message is shown on failure.
            QVERIFY2(e.message().contains(message), qPrintable(e.message()));
        }
    }

    void archiveOpenRules()
    {
        QSharedPointer<QFile> file(new QFile(m_dir.filePath(QStringLiteral("open.bin"))));
        QVERIFY(file->open(QIODevice::ReadWrite | QIODevice::Truncate));
        file->write("0123456789");
        // The archive sees bytes 2 up to 6 of the file, end excluded, which is why readAll gives
        // four bytes.
        Archive archive("x", file, Range<qint64>::fromStartAndEnd(2, 6));
        // Only plain ReadOnly is accepted; a write or append flag makes open fail.
        QVERIFY(!archive.open(QIODevice::WriteOnly));
        QVERIFY(!archive.open(QIODevice::ReadWrite));
        QVERIFY(!archive.open(QIODevice::ReadOnly | QIODevice::Append));
        QVERIFY(archive.open(QIODevice::ReadOnly));
        // A second open of an archive that is already open fails.
        QVERIFY(!archive.open(QIODevice::ReadOnly));
        QCOMPARE(archive.readAll(), QByteArray("2345"));

        Archive missing(m_dir.filePath(QStringLiteral("does-not-exist.7z")));
        // An archive made from a path takes its name from the last path component, even when
        // nothing exists there.
        QCOMPARE(missing.name(), QByteArray("does-not-exist.7z"));
        QVERIFY(!missing.open(QIODevice::ReadOnly));
        QVERIFY(missing.errorString().contains(QLatin1String("Not a file")));
        QCOMPARE(missing.size(), qint64(0));
    }

    void fileAndMemoryArchives()
    {
        const QString path = m_dir.filePath(QStringLiteral("plain.7z"));
        QVERIFY(KwTest::writeFile(path, "file bytes"));
        Archive fromFile(path);
        QCOMPARE(fromFile.name(), QByteArray("plain.7z"));
        QCOMPARE(fromFile.size(), qint64(10));
        QVERIFY(!fromFile.isZippedDirectory());
        QVERIFY(fromFile.open(QIODevice::ReadOnly));
        QVERIFY(fromFile.seek(5));
        QCOMPARE(fromFile.readAll(), QByteArray("bytes"));
        fromFile.close();

        QString temporary;
        {
            Archive inMemory("mem.7z", QByteArray("PK\x03\x04 zipped", 11));
            QCOMPARE(inMemory.name(), QByteArray("mem.7z"));
            QCOMPARE(inMemory.size(), qint64(11));
            QVERIFY(inMemory.open(QIODevice::ReadOnly));
            QCOMPARE(inMemory.readAll(), QByteArray("PK\x03\x04 zipped", 11));
            inMemory.close();

            // Copies go to the given name, or into a folder under the archive's name, and
            // never over an existing file.
            const QString copy = m_dir.filePath(QStringLiteral("copy.7z"));
            // copy writes to the given path while nothing exists there yet.
            QVERIFY(fromFile.copy(copy));
            QCOMPARE(KwTest::readFile(copy), QByteArray("file bytes"));
            // The target now exists, so the memory archive refuses and the earlier copy keeps its
            // content.
            QVERIFY(!inMemory.copy(copy));
            QCOMPARE(KwTest::readFile(copy), QByteArray("file bytes"));
            // Given a folder, the copy is placed inside it under the archive's name, mem.7z.
            QVERIFY(inMemory.copy(m_dir.path()));
            temporary = m_dir.filePath(QStringLiteral("mem.7z"));
            QCOMPARE(KwTest::readFile(temporary).size(), 11);
        }
    }

    void directoryArchive()
    {
        const QString source = m_dir.filePath(QStringLiteral("tree"));
        QVERIFY(KwTest::writeFile(source + QStringLiteral("/top.txt"), "top"));
        QVERIFY(KwTest::writeFile(source + QStringLiteral("/sub/inner.txt"), "inner"));
        const auto packedFiles = [] {
            // Packed forms appear in the temporary folder under this prefix; with TMPDIR set in
            // initTestCase, only this test's files are counted.
            return QDir::temp().entryList({ QStringLiteral("packeddirectory-*") }, QDir::Files);
        };
        const QStringList before = packedFiles();

        Archive archive(source);
        QCOMPARE(archive.name(), QByteArray("tree"));
        QVERIFY(archive.isZippedDirectory());
        // size() has to pack the folder to know its length; the packed file is gone again after
        // close, as the comparison with before checks.
        const qint64 size = archive.size(); // packs
        QVERIFY(size > 0);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        QByteArray packed = archive.readAll();
        QCOMPARE(packed.size(), int(size));
        archive.close();
        QCOMPARE(packedFiles(), before);

        QBuffer buffer(&packed);
        buffer.open(QIODevice::ReadOnly);
        QStringList paths;
        // The packed bytes list as an archive whose entries start with the folder name.
        for (const Lib7z::File &file : Lib7z::listArchive(&buffer))
            paths.append(file.path);
        QVERIFY2(paths.contains(QStringLiteral("tree/sub/inner.txt")), qPrintable(paths.join(',')));

        // Every open packs anew (the packed form need not be byte-identical).
        QVERIFY(archive.open(QIODevice::ReadOnly));
        QVERIFY(archive.size() > 0);
        // While the archive is open, exactly one packed file exists; close removes it.
        QCOMPARE(packedFiles().count(), before.count() + 1);
        archive.close();
        QCOMPARE(packedFiles(), before);

        const QString copy = m_dir.filePath(QStringLiteral("tree-copy"));
        // Copying a folder archive recreates the folder's contents at the target, not the packed
        // file.
        QVERIFY(archive.copy(copy));
        QCOMPARE(KwTest::readFile(copy + QStringLiteral("/sub/inner.txt")), QByteArray("inner"));
    }

    void zippedArchiveCopyUnpacks()
    {
        const QString source = m_dir.filePath(QStringLiteral("zipsource"));
        QVERIFY(KwTest::writeFile(source + QStringLiteral("/dir/file.txt"), "zipped"));
        QProcess zip;
        zip.setWorkingDirectory(source);
        // Needs a zip program on the PATH; the archive is written beside the source folder as
        // tree.zip.
        zip.start(QStringLiteral("zip"),
                  { QStringLiteral("-qr"), QStringLiteral("../tree.zip"), QStringLiteral("dir") });
        QVERIFY(zip.waitForFinished(60000));
        QCOMPARE(zip.exitCode(), 0);

        QSharedPointer<QFile> payload(new QFile(m_dir.filePath(QStringLiteral("tree.zip"))));
        QVERIFY(payload->open(QIODevice::ReadOnly));
        // The range covers the whole file, so the archive is the zip file itself.
        Archive archive("tree.zip", payload, Range<qint64>::fromStartAndEnd(0, payload->size()));
        QVERIFY(archive.isZippedDirectory());
        const QString target = m_dir.filePath(QStringLiteral("unzipped/deeper"));
        // copy unpacks into the target and creates the missing unzipped/deeper folders.
        QVERIFY(archive.copy(target));
        QCOMPARE(KwTest::readFile(target + QStringLiteral("/dir/file.txt")), QByteArray("zipped"));

        // A file in the way is refused.
        const QString blocker = m_dir.filePath(QStringLiteral("blocker"));
        QVERIFY(KwTest::writeFile(blocker, "x"));
        QVERIFY(!archive.copy(blocker));
        QCOMPARE(KwTest::readFile(blocker), QByteArray("x"));
    }

    void zippedPayloadArchive()
    {
        QSharedPointer<QFile> file(new QFile(m_dir.filePath(QStringLiteral("zip.bin"))));
        QVERIFY(file->open(QIODevice::ReadWrite | QIODevice::Truncate));
        // Two dots come first, so the four marker bytes start at offset 2.
        file->write(QByteArray("..PK\x03\x04rest", 10));
        Archive zipped("z", file, Range<qint64>::fromStartAndEnd(2, 10));
        Archive plain("p", file, Range<qint64>::fromStartAndEnd(0, 10));
        // Detection looks at the start of the archive's own range: zipped starts at the marker,
        // plain starts at the dots.
        QVERIFY(zipped.isZippedDirectory());
        // Detecting does not open the archive.
        QVERIFY(!zipped.isOpen());
        QVERIFY(!plain.isZippedDirectory());
        QVERIFY(plain.open(QIODevice::ReadOnly));
        plain.seek(3);
        // Checking an archive that is open leaves its read position where it was.
        QVERIFY(!plain.isZippedDirectory());
        QCOMPARE(plain.pos(), qint64(3));
    }
};

QTEST_GUILESS_MAIN(tst_ComponentIndex)
#include "tst_componentindex.moc"
