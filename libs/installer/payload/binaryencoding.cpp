/*
 * Reads and writes the payload's basic fields on a QIODevice: an integer is 8 bytes little-endian,
 * a byte array or string is an 8-byte length followed by its bytes (strings as UTF-8), and lists
 * and dictionaries are an 8-byte count followed by their entries. The append functions write these
 * forms and the retrieve functions read them back in the same order. Each length or count is
 * checked against the bytes left on the device before anything is allocated, and a short read
 * throws Error rather than yielding zeros.
 */
#include "installer/payload/binaryencoding.h"

#include "installer/payload/errors.h"
#include "installer/payload/fileutils.h"

#include "installer/payload/utils.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QtEndian>

#include <limits>

namespace Pakmor {

namespace {

// Both checks report through this, so the message gives the value, the bytes left and the device
// position just after the field was read.
void throwInvalidLength(QIODevice *in, qint64 value, qint64 left, const char *what)
{
    throw Error(trObject("Invalid %1 %2 at position %3: only %4 bytes are left.")
                    .arg(QLatin1String(what), QString::number(value), QString::number(in->pos()),
                         QString::number(left)));
}

// Throws when a count of entries read from the device claims more than the device holds.
// Every entry costs list memory of its own, so counts stay well below what an int allows.
void checkLength(QIODevice *in, qint64 value, qint64 unitSize, const char *what)
{
    const qint64 left = bytesLeft(in);
    // Dividing by at least 32 leaves each entry room for its own list memory, so with unitSize 8
    // the cap is INT_MAX/32, about 67 million. On small devices left/unitSize limits the count
    // first: 100 bytes left allow at most 12 entries of 8 bytes.
    const qint64 maxCount = std::numeric_limits<int>::max() / qMax<qint64>(unitSize, 32);
    if (value < 0 || value > left / unitSize || value > maxCount)
        throwInvalidLength(in, value, left, what);
}

// The same for a length in bytes, which may reach what one QByteArray holds: the operation
// list of a large installation and the metadata resource are read whole and can grow well
// past a few dozen MiB.
void checkByteLength(QIODevice *in, qint64 value, const char *what)
{
    const qint64 left = bytesLeft(in);
    // Staying 64 below INT_MAX means the int conversions that size the callers' QByteArray always
    // fit.
    const qint64 maxSize = qint64(std::numeric_limits<int>::max()) - 64;
    if (value < 0 || value > left || value > maxSize)
        throwInvalidLength(in, value, left, what);
}

// Reads exactly size bytes into buffer. A device that ends before them gives no value: read
// as zeros, a field cut off by damage (an operation list's length set to 0) would pass for
// an empty list.
void readExactly(QIODevice *in, char *buffer, qint64 size)
{
    const qint64 start = in->pos();
    // A size of zero or less reads nothing and never throws.
    if (size > 0 && blockingRead(in, buffer, size) != size) {
        throw Error(trObject("The data ends at position %1, where %2 more bytes were expected.")
                        .arg(QString::number(start), QString::number(size)));
    }
}

} // namespace

qint64 bytesLeft(QIODevice *in)
{
    // A sequential device has no size, so only what is already buffered counts as left. A
    // random-access device never reports a negative amount, even when positioned past its end.
    if (in->isSequential())
        return in->bytesAvailable();
    return qMax<qint64>(0, in->size() - in->pos());
}

void appendInt64(QIODevice *out, qint64 n)
{
    // The bytes are stored little-endian whatever the host's byte order, and retrieveInt64 undoes
    // this.
    const qint64 le = qToLittleEndian(n);
    blockingWrite(out, reinterpret_cast<const char *>(&le), sizeof(le));
}

void appendInt64Range(QIODevice *out, const Range<qint64> &r)
{
    // The start is written before the length, the order in which retrieveInt64Range reads them
    // back.
    appendInt64(out, r.start());
    appendInt64(out, r.length());
}

void appendByteArray(QIODevice *out, const QByteArray &ba)
{
    // The length prefix comes first so retrieveByteArray can check it before it allocates.
    appendInt64(out, ba.size());
    blockingWrite(out, ba);
}

void appendString(QIODevice *out, const QString &str)
{
    appendByteArray(out, str.toUtf8());
}

void appendStringList(QIODevice *out, const QStringList &list)
{
    appendInt64(out, list.size());
    for (const QString &s : list)
        appendString(out, s);
}

void appendDictionary(QIODevice *out, const QHash<QString, QString> &dict)
{
    appendInt64(out, dict.size());
    for (auto it = dict.cbegin(); it != dict.cend(); ++it) {
        appendString(out, it.key());
        appendString(out, it.value());
    }
}

void appendData(QIODevice *out, QIODevice *in, qint64 size)
{
    // Data is copied through one reused buffer in 16 KiB pieces, so a size of 40000 moves as
    // 16384, 16384 and 7232 bytes. The buffer is static, so it grows once and is kept for later
    // calls.
    static const qint64 chunkSize = 16384;
    static QByteArray buffer;
    qint64 done = 0;
    while (size > 0) {
        const qint64 chunk = qMin(chunkSize, size);
        if (buffer.size() < chunk)
            buffer.resize(int(chunk));
        if (blockingRead(in, buffer.data(), chunk) != chunk) {
            throw Error(trObject("Read failed after %1 bytes: %2")
                            .arg(QString::number(0), in->errorString()));
        }
        blockingWrite(out, buffer.constData(), chunk, done);
        done += chunk;
        size -= chunk;
    }
}

void appendFileData(QIODevice *out, QIODevice *in)
{
    // This copies in->size() bytes from the current position, so a device not at its start runs
    // out of data and throws.
    appendData(out, in, in->size());
}

qint64 appendCompressedData(QIODevice *out, QIODevice *in, qint64 size)
{
    QByteArray data(int(size), Qt::Uninitialized);
    if (size > 0 && blockingRead(in, data.data(), size) != size)
        throw Error(
            trObject("Read failed after %1 bytes: %2").arg(QString::number(0), in->errorString()));
    // qCompress puts the uncompressed size in front as 4 big-endian bytes, which
    // retrieveCompressedData checks. The return value is the number of bytes written.
    const QByteArray compressed = qCompress(data);
    blockingWrite(out, compressed);
    return compressed.size();
}

qint64 retrieveInt64(QIODevice *in)
{
    qint64 le = 0;
    readExactly(in, reinterpret_cast<char *>(&le), sizeof(le));
    return qFromLittleEndian(le);
}

qint64 retrieveCount(QIODevice *in, qint64 minEntrySize)
{
    const qint64 count = retrieveInt64(in);
    // A minimum entry size of 0 is raised to 1 so the check never divides by zero.
    checkLength(in, count, qMax<qint64>(1, minEntrySize), "count");
    return count;
}

Range<qint64> retrieveInt64Range(QIODevice *in)
{
    const qint64 start = retrieveInt64(in);
    const qint64 length = retrieveInt64(in);
    // A range whose end, start + length, would overflow qint64 is rejected. The position reported
    // is the range's first byte, 16 bytes back.
    if (start < 0 || length < 0 || start > std::numeric_limits<qint64>::max() - length) {
        throw Error(trObject("Invalid range (%1, %2) at position %3.")
                        .arg(QString::number(start), QString::number(length),
                             QString::number(in->pos() - 16)));
    }
    return Range<qint64>::fromStartAndLength(start, length);
}

QByteArray retrieveByteArray(QIODevice *in)
{
    const qint64 n = retrieveInt64(in);
    checkByteLength(in, n, "byte array length");
    QByteArray ba(int(n), Qt::Uninitialized);
    readExactly(in, ba.data(), n);
    return ba;
}

QByteArray retrieveStringBytes(QIODevice *in)
{
    QByteArray ba = retrieveByteArray(in);
    // Everything from the first NUL byte on is dropped, so stored "ab\0cd" reads as "ab".
    const int nul = ba.indexOf('\0');
    if (nul >= 0)
        ba.truncate(nul);
    return ba;
}

QString retrieveString(QIODevice *in)
{
    return QString::fromUtf8(retrieveStringBytes(in));
}

QStringList retrieveStringList(QIODevice *in)
{
    const qint64 count = retrieveInt64(in);
    // Each string costs at least its 8-byte length field, so 8 is the smallest size an entry can
    // have.
    checkLength(in, count, 8, "string count");
    QStringList list;
    list.reserve(int(count));
    for (qint64 i = 0; i < count; ++i)
        list.append(retrieveString(in));
    return list;
}

QHash<QString, QString> retrieveDictionary(QIODevice *in)
{
    const qint64 count = retrieveInt64(in);
    // An entry is a key and a value, each with at least an 8-byte length, hence 16.
    checkLength(in, count, 16, "dictionary size");
    QHash<QString, QString> dict;
    for (qint64 i = 0; i < count; ++i) {
        // The key is read into its own variable first because two calls passed as arguments to
        // insert would have no fixed order of evaluation.
        const QString key = retrieveString(in);
        dict.insert(key, retrieveString(in));
    }
    return dict;
}

QByteArray retrieveData(QIODevice *in, qint64 size)
{
    checkByteLength(in, size, "data size");
    QByteArray ba(int(size), Qt::Uninitialized);
    readExactly(in, ba.data(), size);
    return ba;
}

QByteArray retrieveCompressedData(QIODevice *in, qint64 size)
{
    const QByteArray compressed = retrieveData(in, size);
    // An empty stored block stands for empty data and has no size header to check.
    if (compressed.isEmpty())
        return QByteArray();
    // zlib never expands more than about 1:1032; a header that claims more is damaged and
    // must not make qUncompress allocate it.
    if (compressed.size() < 4)
        throw Error(trObject("Invalid compressed data at position %1.").arg(in->pos() - size));
    const quint32 expected = qFromBigEndian<quint32>(compressed.constData());
    // The claimed size is bounded by the compressed length: 100 stored bytes may claim at most 100
    // * 1040 + 64 = 104064.
    if (qint64(expected) > qint64(compressed.size()) * 1040 + 64)
        throw Error(trObject("Invalid compressed data at position %1.").arg(in->pos() - size));
    const QByteArray data = qUncompress(compressed);
    // qUncompress returns an empty array when decoding fails, so empty output is accepted only
    // when the header claimed zero bytes.
    if (data.isEmpty() && expected != 0)
        throw Error(trObject("Invalid compressed data at position %1.").arg(in->pos() - size));
    return data;
}

} // namespace Pakmor
