/*
 * Tests the payload's binary encoding by writing values with the append functions, checking the
 * exact bytes, reading them back with the retrieve functions, and feeding truncated or damaged
 * input that must throw Error. Each integer is eight little-endian bytes, and each block or string
 * is a length followed by its bytes. GeneratedBlock stands in for a device holding one such block,
 * producing its bytes on demand so a 65 MiB block can be read without first building it in memory.
 */
#include "installer/payload/binaryencoding.h"
#include "installer/payload/errors.h"

#include <QBuffer>
#include <QList>
#include <QtEndian>
#include <QtTest>

#include <functional>

using namespace Pakmor;

namespace {

// Returns the eight little-endian bytes of v, the form in which the encoding writes every int64,
// so expected input can be put together by hand; for example 15 gives 0f followed by seven zero
// bytes.
QByteArray int64Bytes(qint64 v)
{
    const qint64 le = qToLittleEndian(v);
    return QByteArray(reinterpret_cast<const char *>(&le), sizeof le);
}

// The encoding of one byte block (its length, then its bytes) whose bytes are made as they
// are read: a block past any size cap costs only the memory of what reads it, not a copy of
// the input as well.
class GeneratedBlock : public QIODevice
{
public:
    // The pattern is 251 * 256 bytes, a whole number of 251-byte periods, so it ends where byteAt
    // starts over and readData can copy long runs from it. Opening unbuffered makes each read
    // reach readData at the device's real position.
    explicit GeneratedBlock(qint64 blockSize)
        : m_blockSize(blockSize)
        , m_header(int64Bytes(blockSize))
        , m_pattern(251 * 256, Qt::Uninitialized)
    {
        for (int i = 0; i < m_pattern.size(); ++i)
            m_pattern[i] = byteAt(i);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    // The byte at an offset into the block.
    static char byteAt(qint64 offset) { return char(offset % 251); }

    // The eight-byte header plus the block, which lets atEnd and seek work on the generated
    // content.
    qint64 size() const override { return m_header.size() + m_blockSize; }

protected:
    // Clips the read to what is left, copies header bytes first, then copies pattern runs. Because
    // the pattern repeats every 251 bytes, the run for block position p starts at p % 251.
    qint64 readData(char *data, qint64 maxlen) override
    {
        const qint64 start = pos();
        const qint64 length = qBound(qint64(0), maxlen, size() - start);
        qint64 done = 0;
        for (; done < length && start + done < m_header.size(); ++done)
            data[done] = m_header.at(int(start + done));
        while (done < length) {
            // For example, reading from device position 10 gives block position 2, so the copy
            // starts at pattern[2]. A full run of 64256 bytes leaves the next offset at 64256 %
            // 251 = 0.
            const int offset = int((start + done - m_header.size()) % 251);
            const qint64 n = qMin(length - done, qint64(m_pattern.size() - offset));
            memcpy(data + done, m_pattern.constData() + offset, size_t(n));
            done += n;
        }
        return length;
    }

    // The device is read-only, so every write is refused.
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const qint64 m_blockSize;
    const QByteArray m_header;
    QByteArray m_pattern;
};

} // namespace

class tst_BinaryEncoding : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void layout();
    void roundTrip();
    void endOfDevice();
    void largeBlocks();
    void damagedInput_data();
    void damagedInput();
};

// Checks that a range is written as its start and then its length (25 - 10 = 15), and that a
// string is written as its UTF-8 byte count followed by its bytes: a two-byte character gives a
// length of 2.
void tst_BinaryEncoding::layout()
{
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    appendInt64(&out, 0x0102030405060708LL);
    appendInt64Range(&out, Range<qint64>::fromStartAndEnd(10, 25));
    appendString(&out, QString());
    appendString(&out, QString::fromUtf8("\xc3\xa4"));
    QCOMPARE(bytes,
             QByteArray::fromHex("0807060504030201") + int64Bytes(10)
                 + int64Bytes(15) // start and length
                 + int64Bytes(0) // empty string: the length alone
                 + int64Bytes(2) + QByteArray("\xc3\xa4"));
}

// Everything goes into one buffer and is read back in the same order, so each retrieve must
// consume exactly what its append wrote, and atEnd at the end proves that no byte is left over.
void tst_BinaryEncoding::roundTrip()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadWrite);

    const QStringList list { QLatin1String("a"), QString(), QString::fromUtf8("\xe2\x82\xac") };
    QHash<QString, QString> dict;
    dict.insert(QLatin1String("key"), QLatin1String("value"));
    dict.insert(QLatin1String("empty"), QString());
    QByteArray rawSource("raw-data-raw-data");
    QBuffer raw(&rawSource);
    raw.open(QIODevice::ReadOnly);
    QByteArray compressSource(5000, 'z');
    QBuffer compressIn(&compressSource);
    compressIn.open(QIODevice::ReadOnly);

    appendInt64(&buffer, -42);
    appendByteArray(&buffer, QByteArray("with\0nul", 8));
    appendString(&buffer, QString::fromLatin1("before\0after", 12));
    appendStringList(&buffer, list);
    appendDictionary(&buffer, dict);
    appendData(&buffer, &raw, 8);
    // The returned compressed size is what retrieveCompressedData needs to read the block back.
    // 5000 identical bytes must shrink below 5000.
    const qint64 compressedSize = appendCompressedData(&buffer, &compressIn, compressSource.size());
    QVERIFY(compressedSize > 0 && compressedSize < 5000);

    buffer.seek(0);
    QCOMPARE(retrieveInt64(&buffer), qint64(-42));
    QCOMPARE(retrieveByteArray(&buffer), QByteArray("with\0nul", 8));
    QCOMPARE(retrieveString(&buffer), QLatin1String("before")); // decoded up to the NUL
    QCOMPARE(retrieveStringList(&buffer), list);
    QCOMPARE(retrieveDictionary(&buffer), dict);
    QCOMPARE(retrieveData(&buffer, 8), QByteArray("raw-data"));
    QCOMPARE(retrieveCompressedData(&buffer, compressedSize), compressSource);
    QVERIFY(buffer.atEnd());
}

void tst_BinaryEncoding::endOfDevice()
{
    // A value the device ends before is no value: nothing reads as 0 or as empty there (an
    // operation list whose length was set to 0 would read as a list without operations).
    const QList<std::function<void(QIODevice *)>> retrievals {
        [](QIODevice *in) { retrieveInt64(in); },
        [](QIODevice *in) { retrieveByteArray(in); },
        [](QIODevice *in) { retrieveString(in); },
        [](QIODevice *in) { retrieveInt64Range(in); },
        [](QIODevice *in) { retrieveStringList(in); },
    };
    // Every retrieval first reads an eight-byte value or length, so on an empty buffer all five
    // fail with the same message at position 0.
    for (const auto &retrieve : retrievals) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        try {
            retrieve(&buffer);
            QFAIL("no error");
        } catch (const Error &e) {
            QCOMPARE(e.message(),
                     QStringLiteral("The data ends at position 0, where 8 more bytes were "
                                    "expected."));
        }
    }

    // A device that holds some bytes, but fewer than eight, fails with a different message that
    // gives the count that was read.
    QByteArray three("abc");
    QBuffer shortDevice(&three);
    shortDevice.open(QIODevice::ReadOnly);
    try {
        retrieveInt64(&shortDevice);
        QFAIL("no error");
    } catch (const Error &e) {
        QVERIFY2(e.message().startsWith("Read failed after 3 bytes: "), qPrintable(e.message()));
    }
}

// The operation list of a big installation and its metadata resource are read as one block
// each; a block of many MiB (past the 64 MiB that once was a limit) is no damage.
void tst_BinaryEncoding::largeBlocks()
{
    // The block is 65 MiB. The probes cover both ends of the block, the 251-byte pattern boundary
    // and both sides of 64 MiB.
    const qint64 size = qint64(65) << 20;
    const QList<qint64> probes {
        0, 1, 250, 251, (qint64(64) << 20) - 1, qint64(64) << 20, size - 1
    };
    GeneratedBlock in(size);
    QByteArray read = retrieveByteArray(&in);
    QCOMPARE(qint64(read.size()), size);
    for (const qint64 at : probes)
        QCOMPARE(read.at(int(at)), GeneratedBlock::byteAt(at));
    QVERIFY(in.atEnd());
    // Frees the first 65 MiB copy before the second read, so that only one copy is held at a time.
    read.clear();

    // Skipping the eight-byte header lets retrieveData read the raw bytes, with their count given
    // by the caller.
    QVERIFY(in.seek(8));
    const QByteArray data = retrieveData(&in, size);
    QCOMPARE(qint64(data.size()), size);
    for (const qint64 at : probes)
        QCOMPARE(data.at(int(at)), GeneratedBlock::byteAt(at));
}

// Selects the retrieve function that damagedInput calls. RangeKind keeps clear of the name of the
// Range template.
enum Kind { ByteArray, String, StringList, Dictionary, Data, Compressed, RangeKind };
Q_DECLARE_METATYPE(Kind)

void tst_BinaryEncoding::damagedInput_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Kind>("kind");

    // A length of 2^40 with only three bytes after it must be refused.
    QTest::newRow("huge byte array") << int64Bytes(Q_INT64_C(1) << 40) + "abc" << ByteArray;
    QTest::newRow("negative byte array") << int64Bytes(-1) + "abc" << ByteArray;
    QTest::newRow("byte array past the end") << int64Bytes(10) + "abc" << ByteArray;
    QTest::newRow("string past the end") << int64Bytes(4) + "ab" << String;
    // The counts claim far more entries than follow: one empty string here, one for the dictionary
    // below.
    QTest::newRow("huge list") << int64Bytes(1000000000) + int64Bytes(0) << StringList;
    QTest::newRow("negative list") << int64Bytes(-3) << StringList;
    QTest::newRow("huge dictionary") << int64Bytes(5) + int64Bytes(0) << Dictionary;
    // Three bytes, while damagedInput asks retrieveData for 100.
    QTest::newRow("data past the end") << QByteArray("abc") << Data;
    QTest::newRow("negative range") << int64Bytes(-1) + int64Bytes(5) << RangeKind;
    QTest::newRow("negative range length") << int64Bytes(100) + int64Bytes(-5) << RangeKind;
    // A start at the int64 maximum plus a length of 10 overflows the end of the range.
    QTest::newRow("overflowing range")
        << int64Bytes(std::numeric_limits<qint64>::max()) + int64Bytes(10) << RangeKind;
    // A four-byte prefix followed by 16 filler bytes, which must be refused as compressed input.
    QByteArray bomb = QByteArray::fromHex("7fffffff") + QByteArray(16, 'x');
    QTest::newRow("compressed size claim") << bomb << Compressed;
    QTest::newRow("compressed garbage")
        << QByteArray::fromHex("00000010") + "garbage!" << Compressed;
}

// Every row must throw an Error with a message; a retrieval that returns normally fails the test.
void tst_BinaryEncoding::damagedInput()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Kind, kind);
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    try {
        switch (kind) {
        case ByteArray:
            retrieveByteArray(&in);
            break;
        case String:
            retrieveString(&in);
            break;
        case StringList:
            retrieveStringList(&in);
            break;
        case Dictionary:
            retrieveDictionary(&in);
            break;
        case Data:
            retrieveData(&in, 100);
            break;
        case Compressed:
            // The whole input counts as the compressed block.
            retrieveCompressedData(&in, bytes.size());
            break;
        case RangeKind:
            retrieveInt64Range(&in);
            break;
        }
        QFAIL("damaged input was accepted");
    } catch (const Error &e) {
        QVERIFY(!e.message().isEmpty());
    }
}

QTEST_GUILESS_MAIN(tst_BinaryEncoding)
#include "tst_binaryencoding.moc"
