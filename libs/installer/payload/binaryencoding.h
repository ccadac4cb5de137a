// The encodings the payload is built from: little-endian 64-bit integers, ranges stored as
// start and length, length-prefixed byte arrays and UTF-8 strings, raw and compressed data.
// The append functions write at the device's position, the retrieve functions read from it.
// Every length and count read is checked against what the device still holds, so a damaged
// payload throws Pakmor::Error instead of allocating what it claims.
#ifndef KW_INSTALLER_PAYLOAD_BINARYENCODING_H
#define KW_INSTALLER_PAYLOAD_BINARYENCODING_H

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

class QIODevice;

template<typename T> class Range
{
public:
    static Range<T> fromStartAndEnd(const T &start, const T &end)
    {
        Range<T> r;
        r.m_start = start;
        r.m_end = end;
        return r;
    }
    static Range<T> fromStartAndLength(const T &start, const T &length)
    {
        return fromStartAndEnd(start, start + length);
    }

    T start() const { return m_start; }
    T end() const { return m_end; }
    T length() const { return m_end - m_start; }
    // The caller bounds the range first: start and end moved must stay within T.
    void moveStart(const T &offset)
    {
        m_start += offset;
        m_end += offset;
    }

    bool operator==(const Range<T> &other) const
    {
        return m_start == other.m_start && m_end == other.m_end;
    }
    bool operator!=(const Range<T> &other) const { return !(*this == other); }

private:
    T m_start = T();
    T m_end = T();
};

namespace Pakmor {

// Bytes that can still be read from the device.
qint64 bytesLeft(QIODevice *in);

void appendInt64(QIODevice *out, qint64 n);
void appendInt64Range(QIODevice *out, const Range<qint64> &r);
void appendByteArray(QIODevice *out, const QByteArray &ba);
void appendString(QIODevice *out, const QString &str);
void appendStringList(QIODevice *out, const QStringList &list);
void appendDictionary(QIODevice *out, const QHash<QString, QString> &dict);
void appendData(QIODevice *out, QIODevice *in, qint64 size);
void appendFileData(QIODevice *out, QIODevice *in);
qint64 appendCompressedData(QIODevice *out, QIODevice *in, qint64 size);

// The retrieving functions read whole values or throw: a device that ends before a value's
// last byte never gives a value (not 0, not an empty or shorter array).
qint64 retrieveInt64(QIODevice *in);
// An int64 count of entries that take at least minEntrySize bytes each; throws when the
// device cannot hold that many.
qint64 retrieveCount(QIODevice *in, qint64 minEntrySize);
Range<qint64> retrieveInt64Range(QIODevice *in);
QByteArray retrieveByteArray(QIODevice *in);
// A string's UTF-8 bytes up to its first NUL, which is all retrieveString() decodes.
QByteArray retrieveStringBytes(QIODevice *in);
QString retrieveString(QIODevice *in);
QStringList retrieveStringList(QIODevice *in);
QHash<QString, QString> retrieveDictionary(QIODevice *in);
QByteArray retrieveData(QIODevice *in, qint64 size);
QByteArray retrieveCompressedData(QIODevice *in, qint64 size);

} // namespace Pakmor

#endif // KW_INSTALLER_PAYLOAD_BINARYENCODING_H
