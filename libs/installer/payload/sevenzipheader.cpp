#include "installer/payload/archivereader_p.h"

#include <QDebug>
#include <QIODevice>
#include <QVector>

#include <archive.h>
#include <archive_entry.h>

#include <limits>

#include <zlib.h>

namespace Lib7z {
namespace Internal {

namespace {

const char Signature[] = "7z\xBC\xAF\x27\x1C";
const int SignatureSize = 6;
const int StartHeaderSize = 32;
// libarchive looks for the archive of a self-extracting executable from this offset on, as
// far as its read-ahead reaches (a block of the reader, 1 MiB, at most).
const qint64 SelfExtractorStart = 0x27000;
const qint64 SelfExtractorReach = 2 * 1024 * 1024;
// libarchive refuses larger counts itself.
const quint64 MaxEntries = 100000000;
// Entries (items, folders and streams together) a compressed header may claim per byte it
// takes. The most densely packed honest listings come to about 20: a million empty files named
// by a counter take 13 per byte as 7z packs them, and their names alone 19 at most. libarchive
// keeps up to about 100 bytes per entry, so a header claiming the most it may costs some
// kilobytes per byte it takes.
const quint64 EntriesPerPackedByte = 64;

enum PropertyId : quint8 {
    End = 0x00,
    Header = 0x01,
    ArchiveProperties = 0x02,
    MainStreamsInfo = 0x04,
    FilesInfo = 0x05,
    PackInfo = 0x06,
    UnpackInfo = 0x07,
    SubStreamsInfo = 0x08,
    Size = 0x09,
    Crc = 0x0A,
    Folder = 0x0B,
    CodersUnpackSize = 0x0C,
    NumUnpackStream = 0x0D,
    EncodedHeader = 0x17,
};

quint64 readLittleEndian64(const char *data)
{
    quint64 value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | quint8(data[i]);
    return value;
}

void appendLittleEndian(QByteArray *out, quint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out->append(char(quint8(value >> (8 * i))));
}

quint32 crc(const QByteArray &data)
{
    return quint32(crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
}

QByteArray readAt(QIODevice *device, qint64 position, qint64 size)
{
    if (!device->seek(position))
        return QByteArray();
    return device->read(size);
}

// The bytes of a header, read in order from wherever they come from.
class HeaderReader
{
    Q_DISABLE_COPY(HeaderReader)

public:
    HeaderReader() = default;
    virtual ~HeaderReader() = default;

    bool byte(quint8 *value)
    {
        if (!ensure())
            return false;
        *value = quint8(m_buffer.at(m_next++));
        ++m_position;
        return true;
    }

    // A 7z number: each leading one bit of the first byte adds a following byte (lowest
    // first); the first byte's bits below them are the highest ones.
    bool number(quint64 *value)
    {
        quint8 first;
        if (!byte(&first))
            return false;
        *value = 0;
        quint8 mask = 0x80;
        for (int i = 0; i < 8; ++i) {
            if (!(first & mask)) {
                *value += quint64(first & (mask - 1)) << (8 * i);
                break;
            }
            quint8 next;
            if (!byte(&next))
                return false;
            *value |= quint64(next) << (8 * i);
            mask >>= 1;
        }
        return true;
    }

    bool skip(quint64 count)
    {
        while (count > 0) {
            if (!ensure())
                return false;
            const int step = int(qMin<quint64>(count, quint64(m_buffer.size() - m_next)));
            m_next += step;
            m_position += quint64(step);
            count -= quint64(step);
        }
        return true;
    }

    // Bytes read so far.
    quint64 position() const { return m_position; }

protected:
    // The next bytes of the header; empty at its end or on an error.
    virtual QByteArray more() = 0;

private:
    bool ensure()
    {
        if (m_next < m_buffer.size())
            return true;
        m_buffer = more();
        m_next = 0;
        return !m_buffer.isEmpty();
    }

    QByteArray m_buffer;
    int m_next = 0;
    quint64 m_position = 0;
};

// A header stored as it is in the device.
class PlainHeaderReader : public HeaderReader
{
public:
    PlainHeaderReader(QIODevice *device, qint64 start, qint64 size)
        : m_device(device)
        , m_next(start)
        , m_end(start + size)
    { }

private:
    QByteArray more() override
    {
        const QByteArray data = readAt(m_device, m_next, qMin<qint64>(m_end - m_next, 65536));
        m_next += data.size();
        return data;
    }

    QIODevice *const m_device;
    qint64 m_next;
    const qint64 m_end;
};

// A compressed header as libarchive unpacks it: the data of the one item of an archive made up
// around it (see decodedHeaderCheck()).
class DecodedHeaderReader : public HeaderReader
{
public:
    explicit DecodedHeaderReader(archive *a)
        : m_archive(a)
    { }

private:
    QByteArray more() override
    {
        QByteArray data(65536, Qt::Uninitialized);
        const la_ssize_t read = archive_read_data(m_archive, data.data(), size_t(data.size()));
        data.resize(read > 0 ? int(read) : 0);
        return data;
    }

    archive *const m_archive;
};

// What the stream description of a compressed header says of the data it unpacks from.
struct StreamsSummary
{
    quint64 packedSize = 0;
    quint64 folders = 0;
    // Where the description of the folders ends (what follows describes unpacked streams).
    quint64 foldersEnd = 0;
};

// Walks a header in the order libarchive reads it, up to the item count, and checks the counts
// libarchive sizes its tables by, all together, against the limit before libarchive would
// allocate by the next one.
// Everything after the item count is sized by it or read byte by byte. Where the walk cannot
// go on (a header that ends early, a structure libarchive refuses), libarchive stops as well,
// having allocated no more than the counts checked so far.
class CountCheck
{
public:
    CountCheck(HeaderReader &in, quint64 limit)
        : m_in(in)
        , m_limit(limit)
    { }

    // The header after its first byte. packedLimit is where its packed streams must end (the
    // header's offset), as libarchive requires.
    void header(quint64 packedLimit)
    {
        quint8 id;
        if (!m_in.byte(&id))
            return;
        if (id == ArchiveProperties) {
            for (;;) {
                quint8 type;
                quint64 size;
                if (!m_in.byte(&type))
                    return;
                if (type == End)
                    break;
                if (!m_in.number(&size))
                    return;
            }
            if (!m_in.byte(&id))
                return;
        }
        if (id == MainStreamsInfo) {
            StreamsSummary ignored;
            if (!streamsInfo(packedLimit, &ignored) || !m_in.byte(&id))
                return;
        }
        quint64 files;
        if (id == FilesInfo && m_in.number(&files))
            claim(files, "items");
    }

    // A stream description; false where the walk ends.
    bool streamsInfo(quint64 packedLimit, StreamsSummary *summary)
    {
        quint8 id;
        if (!m_in.byte(&id))
            return false;
        if (id == PackInfo) {
            quint64 position;
            quint64 streams;
            if (!m_in.number(&position) || !m_in.number(&streams) || streams == 0
                || !claim(streams, "packed streams") || !m_in.byte(&id) || id != Size) {
                return false;
            }
            quint64 end = position;
            for (quint64 i = 0; i < streams; ++i) {
                quint64 size;
                if (!m_in.number(&size) || end + size < end || end + size > packedLimit)
                    return false;
                end += size;
                summary->packedSize += size;
            }
            if (!m_in.byte(&id))
                return false;
            if (id == Crc && (!digests(streams, nullptr) || !m_in.byte(&id)))
                return false;
            if (id != End || !m_in.byte(&id))
                return false;
        }
        QVector<FolderInfo> folders;
        if (id == UnpackInfo) {
            if (!codersInfo(&folders))
                return false;
            summary->folders = quint64(folders.size());
            summary->foldersEnd = m_in.position();
            if (!m_in.byte(&id))
                return false;
        }
        if (id == SubStreamsInfo) {
            if (!subStreamsInfo(&folders) || !m_in.byte(&id))
                return false;
        }
        return id == End;
    }

    // What was claimed beyond the limit, for the log; empty when nothing was.
    QString excess() const { return m_excess; }

private:
    struct FolderInfo
    {
        quint64 outStreams = 0;
        bool hasDigest = false;
        quint64 unpackStreams = 1;
    };

    // Adds a count to those claimed so far; false once they exceed the limit.
    bool claim(quint64 value, const char *what)
    {
        if (value <= m_limit && m_claimed <= m_limit - value) {
            m_claimed += value;
            return true;
        }
        m_excess = QStringLiteral("%1 %2").arg(value).arg(QLatin1String(what));
        return false;
    }

    bool skipNumbers(quint64 number)
    {
        quint64 ignored;
        for (quint64 i = 0; i < number; ++i) {
            if (!m_in.number(&ignored))
                return false;
        }
        return true;
    }

    bool digests(quint64 number, QVector<FolderInfo> *folders)
    {
        quint8 allDefined;
        if (number == 0 || !m_in.byte(&allDefined))
            return false;
        quint64 defined = number;
        if (!allDefined) {
            defined = 0;
            quint8 bits = 0;
            for (quint64 i = 0; i < number; ++i) {
                if (i % 8 == 0 && !m_in.byte(&bits))
                    return false;
                const bool isSet = bits & (0x80 >> (i % 8));
                defined += isSet ? 1 : 0;
                if (folders && i < quint64(folders->size()))
                    (*folders)[int(i)].hasDigest = isSet;
            }
        } else if (folders) {
            for (FolderInfo &folder : *folders)
                folder.hasDigest = true;
        }
        return m_in.skip(4 * defined);
    }

    bool codersInfo(QVector<FolderInfo> *folders)
    {
        quint8 id;
        quint64 number;
        quint8 external;
        if (!m_in.byte(&id) || id != Folder || !m_in.number(&number) || !claim(number, "folders")
            || number > MaxEntries || !m_in.byte(&external)) {
            return false;
        }
        if (external == 0) {
            for (quint64 i = 0; i < number; ++i) {
                FolderInfo folder;
                if (!readFolder(&folder))
                    return false;
                folders->append(folder);
            }
        } else {
            quint64 dataStreamIndex;
            if (external != 1 || !m_in.number(&dataStreamIndex) || number > 0)
                return false;
        }
        if (!m_in.byte(&id) || id != CodersUnpackSize)
            return false;
        for (const FolderInfo &folder : qAsConst(*folders)) {
            if (!skipNumbers(folder.outStreams)) // the sizes of its output streams
                return false;
        }
        if (!m_in.byte(&id))
            return false;
        if (id == Crc && (!digests(number, folders) || !m_in.byte(&id)))
            return false;
        return id == End;
    }

    bool readFolder(FolderInfo *folder)
    {
        quint64 coders;
        if (!m_in.number(&coders) || coders > 4)
            return false;
        quint64 inStreams = 0;
        quint64 outStreams = 0;
        for (quint64 i = 0; i < coders; ++i) {
            quint8 flags;
            if (!m_in.byte(&flags) || (flags & 0x80) || !m_in.skip(flags & 0x0F))
                return false;
            quint64 in = 1;
            quint64 out = 1;
            if ((flags & 0x10)
                && (!m_in.number(&in) || in > MaxEntries || !m_in.number(&out)
                    || out > MaxEntries)) {
                return false;
            }
            quint64 propertiesSize;
            if ((flags & 0x20) && (!m_in.number(&propertiesSize) || !m_in.skip(propertiesSize)))
                return false;
            inStreams += in;
            outStreams += out;
        }
        if (!claim(inStreams, "coder streams") || !claim(outStreams, "coder streams")
            || outStreams == 0 || inStreams < outStreams - 1) {
            return false;
        }
        // The pairs of streams bound to each other, and the indexes of the packed streams
        // unless there is one.
        const quint64 bindPairs = outStreams - 1;
        const quint64 packedStreams = inStreams - bindPairs;
        if (!skipNumbers(2 * bindPairs) || (packedStreams != 1 && !skipNumbers(packedStreams)))
            return false;
        folder->outStreams = outStreams;
        return true;
    }

    bool subStreamsInfo(QVector<FolderInfo> *folders)
    {
        quint8 id;
        if (!m_in.byte(&id))
            return false;
        if (id == NumUnpackStream) {
            for (FolderInfo &folder : *folders) {
                if (!m_in.number(&folder.unpackStreams) || folder.unpackStreams > MaxEntries
                    || !claim(folder.unpackStreams, "unpacked streams")) {
                    return false;
                }
            }
            if (!m_in.byte(&id))
                return false;
        }
        if (id == Size) {
            // The sizes of each folder's streams but the last.
            for (const FolderInfo &folder : qAsConst(*folders)) {
                if (folder.unpackStreams > 1 && !skipNumbers(folder.unpackStreams - 1))
                    return false;
            }
            if (!m_in.byte(&id))
                return false;
        }
        if (id == Crc) {
            // libarchive counts these in 32 bits.
            quint32 number = 0;
            for (const FolderInfo &folder : qAsConst(*folders)) {
                if (folder.unpackStreams != 1 || !folder.hasDigest)
                    number += quint32(folder.unpackStreams);
            }
            if (!digests(number, nullptr) || !m_in.byte(&id))
                return false;
        }
        return id == End;
    }

    HeaderReader &m_in;
    const quint64 m_limit;
    quint64 m_claimed = 0;
    QString m_excess;
};

// An archive made up around a compressed header, for libarchive to unpack it: the device's
// start header and packed data as they are, followed by a plain header that lists one item
// made of the compressed header's first folder. The description of the packed streams and
// folders is copied as it was checked; the part about unpacked streams is left out, so that
// the item holds the folder's whole output.
struct MadeUpArchive
{
    QIODevice *device;
    qint64 base; // where the archive starts in the device
    QByteArray startHeader;
    qint64 dataEnd; // the end of the packed data, where the made-up header starts
    QByteArray header;
    qint64 position = 0;
    QByteArray buffer;

    qint64 size() const { return dataEnd + header.size(); }

    static la_ssize_t read(archive *, void *client, const void **out)
    {
        auto *self = static_cast<MadeUpArchive *>(client);
        const qint64 at = self->position;
        if (at < StartHeaderSize) {
            *out = self->startHeader.constData() + at;
            self->position = StartHeaderSize;
        } else if (at < self->dataEnd) {
            self->buffer
                = readAt(self->device, self->base + at, qMin<qint64>(self->dataEnd - at, 65536));
            if (self->buffer.isEmpty())
                return -1;
            *out = self->buffer.constData();
            self->position += self->buffer.size();
        } else if (at < self->size()) {
            *out = self->header.constData() + (at - self->dataEnd);
            self->position = self->size();
        }
        return la_ssize_t(self->position - at);
    }

    static la_int64_t seek(archive *, void *client, la_int64_t offset, int whence)
    {
        auto *self = static_cast<MadeUpArchive *>(client);
        const qint64 target = offset
            + (whence == SEEK_CUR       ? self->position
                   : whence == SEEK_END ? self->size()
                                        : 0);
        if (target < 0)
            return ARCHIVE_FATAL;
        self->position = target;
        return target;
    }

    static la_int64_t skip(archive *, void *client, la_int64_t request)
    {
        auto *self = static_cast<MadeUpArchive *>(client);
        const qint64 step = qBound<qint64>(0, request, self->size() - self->position);
        self->position += step;
        return step;
    }
};

// Checks the header a compressed header unpacks to; libarchive unpacks it, with the codecs it
// would use itself. An empty result when the header is plausible or cannot be unpacked (then
// libarchive cannot read the archive either).
QString decodedHeaderCheck(QIODevice *device, qint64 base, quint64 headerOffset,
                           const QByteArray &foldersDescription, quint64 packedSize)
{
    MadeUpArchive made;
    made.device = device;
    made.base = base;
    made.dataEnd = qint64(StartHeaderSize + headerOffset);
    made.header = QByteArray(1, char(Header)) + char(MainStreamsInfo) + foldersDescription
        + char(SubStreamsInfo) + char(End) + char(End);
    // One item named "h": its name (UTF-16, not external) and the ends of the lists.
    made.header += QByteArray("\x05\x01\x11\x05\x00h\x00\x00\x00\x00\x00", 11);
    QByteArray next;
    appendLittleEndian(&next, headerOffset, 8);
    appendLittleEndian(&next, quint64(made.header.size()), 8);
    appendLittleEndian(&next, crc(made.header), 4);
    made.startHeader = QByteArray(Signature, SignatureSize) + QByteArray("\x00\x04", 2);
    appendLittleEndian(&made.startHeader, crc(next), 4);
    made.startHeader += next;

    archive *a = archive_read_new();
    archive_read_support_format_7zip(a);
    archive_read_set_callback_data(a, &made);
    archive_read_set_read_callback(a, MadeUpArchive::read);
    archive_read_set_seek_callback(a, MadeUpArchive::seek);
    archive_read_set_skip_callback(a, MadeUpArchive::skip);
    QString excess;
    archive_entry *entry = nullptr;
    if (archive_read_open1(a) == ARCHIVE_OK && archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        DecodedHeaderReader in(a);
        const quint64 limit
            = packedSize > std::numeric_limits<quint64>::max() / EntriesPerPackedByte
            ? std::numeric_limits<quint64>::max()
            : packedSize * EntriesPerPackedByte;
        CountCheck check(in, limit);
        quint8 id;
        if (in.byte(&id) && id == Header) {
            check.header(headerOffset);
            excess = check.excess();
        }
    }
    archive_read_free(a);
    if (excess.isEmpty())
        return QString();
    return QStringLiteral("its compressed header claims %1 in %2 bytes")
        .arg(excess)
        .arg(packedSize);
}

// Why libarchive must not read the 7z archive at base; empty when it may.
QString headerCheck(QIODevice *device, qint64 base)
{
    const QByteArray start = readAt(device, base, StartHeaderSize);
    if (start.size() < StartHeaderSize)
        return QString();
    const quint64 offset = readLittleEndian64(start.constData() + 12);
    const quint64 size = readLittleEndian64(start.constData() + 20);
    if (size == 0)
        return QString(); // no items
    const quint64 available = quint64(device->size() - base - StartHeaderSize);
    if (offset > available || size > available - offset)
        return QStringLiteral("its header lies beyond the end of the archive");
    const qint64 headerStart = base + StartHeaderSize + qint64(offset);

    PlainHeaderReader in(device, headerStart, qint64(size));
    // Each entry of a plain header takes a byte at least (an item's name takes four).
    CountCheck check(in, size);
    quint8 id;
    if (!in.byte(&id))
        return QString();
    if (id == Header) {
        check.header(offset);
        if (!check.excess().isEmpty())
            return QStringLiteral("its header claims %1 in %2 bytes").arg(check.excess()).arg(size);
        return QString();
    }
    if (id != EncodedHeader)
        return QString();
    StreamsSummary summary;
    if (!check.streamsInfo(offset, &summary)) {
        if (!check.excess().isEmpty())
            return QStringLiteral("its header claims %1 in %2 bytes").arg(check.excess()).arg(size);
        return QString();
    }
    if (summary.folders == 0 || summary.packedSize == 0)
        return QString();
    const QByteArray folders = readAt(device, headerStart + 1, qint64(summary.foldersEnd) - 1);
    return decodedHeaderCheck(device, base, offset, folders, summary.packedSize);
}

} // namespace

SevenZipHeader inspectSevenZipHeader(QIODevice *device)
{
    if (!device || device->isSequential())
        return SevenZipHeader::None;
    const QByteArray start = readAt(device, 0, SignatureSize);
    qint64 base = -1;
    if (start == QByteArray(Signature, SignatureSize)) {
        base = 0;
    } else if (start.startsWith("MZ") || start.startsWith("\x7F\x45LF")) {
        // A self-extracting executable: libarchive takes the first start header (whose
        // checksum holds) after the executable's code.
        const QByteArray data = readAt(device, SelfExtractorStart, SelfExtractorReach);
        for (int i = data.indexOf(Signature); i >= 0 && i + StartHeaderSize <= data.size();
             i = data.indexOf(Signature, i + 1)) {
            const QByteArray next = data.mid(i + 12, StartHeaderSize - 12);
            quint32 stored = 0;
            for (int b = 3; b >= 0; --b)
                stored = (stored << 8) | quint8(data.at(i + 8 + b));
            if (crc(next) == stored) {
                base = SelfExtractorStart + i;
                break;
            }
        }
    }
    if (base < 0)
        return SevenZipHeader::None;
    const QString refusal = headerCheck(device, base);
    if (refusal.isEmpty())
        return SevenZipHeader::Plausible;
    qWarning().noquote() << "Refusing a 7z archive:" << refusal;
    return SevenZipHeader::Excessive;
}

} // namespace Internal
} // namespace Lib7z
