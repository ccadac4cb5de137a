// Internal to the archive facade: one read pass of libarchive over a QIODevice, and the
// process-wide table that remembers, per device, that it holds an archive and what it holds.
#ifndef KW_INSTALLER_PAYLOAD_ARCHIVEREADER_P_H
#define KW_INSTALLER_PAYLOAD_ARCHIVEREADER_P_H

#include <QByteArray>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <memory>

#include <locale.h>

#include <archive.h>

class QIODevice;

namespace Lib7z {
namespace Internal {

// libarchive converts item names through the locale of the calling thread; a process started
// in the C locale would lose every non-ASCII name. While alive, this makes the thread's
// character type UTF-8 (the encoding QString's file names use here).
class Utf8LocaleScope
{
    Q_DISABLE_COPY(Utf8LocaleScope)

public:
    Utf8LocaleScope();
    ~Utf8LocaleScope();

private:
    locale_t m_previous = nullptr;
};

class ArchiveReader
{
    Q_DISABLE_COPY(ArchiveReader)

public:
    explicit ArchiveReader(QIODevice *device);
    ~ArchiveReader();

    // Opens the archive at the device's start and reads the first item's header. False when
    // no known format recognises the data (or it is a lone uncompressed stream), and for a 7z
    // archive whose header claims more than it can describe (inspectSevenZipHeader()).
    bool open();

    // The next item's header; the first call returns the header open() read. Returns
    // libarchive's status (ARCHIVE_OK, ARCHIVE_WARN, ARCHIVE_EOF or a failure).
    int next(archive_entry **entry);

    archive *handle() const { return m_archive; }
    QString errorString() const;
    // Why the data of the item at path could not be read: its compression method (or filter)
    // is one libarchive does not have, or the data is damaged. The two ask different things of
    // a vendor (to repack, or to download again), so the text says which.
    QString dataErrorString(const QString &path) const;
    // Bytes of the device that the extraction has taken so far. Finer than what was read:
    // the device is read a large block at a time, and the block a small archive of many items
    // fits in would leave no progress to report between its first read and its end.
    qint64 consumed() const;
    bool isLoneStream() const;
    // Reads what is left of a gzip stream after the last item, so that its checksum is
    // verified; false when the stream is damaged.
    bool finish();

private:
    struct Gzip;
    la_ssize_t readGzip(const void **buffer);
    qint64 readDevice(char *data, qint64 size);
    static la_ssize_t readCallback(archive *, void *client, const void **buffer);
    static la_int64_t seekCallback(archive *, void *client, la_int64_t offset, int whence);
    static la_int64_t skipCallback(archive *, void *client, la_int64_t request);
    bool syncPosition();

    QPointer<QIODevice> m_device;
    archive *m_archive = nullptr;
    archive_entry *m_firstEntry = nullptr;
    int m_firstStatus = 0;
    bool m_firstPending = false;
    qint64 m_position = 0;
    QByteArray m_buffer;
    // libarchive's gzip filter does not check the stream's checksum: gzip is inflated here.
    std::unique_ptr<Gzip> m_gzip;
};

// Whether libarchive may read a device as 7z. libarchive sizes its tables by the counts a 7z
// header claims (packed streams, folders, coder and unpacked streams, items) before it reads
// what they describe: a header of some dozens of bytes that claims a hundred million folders
// made it take 10 GB and two minutes. The counts together must fit the header: one entry per
// byte of a plain header, 64 per byte of a compressed one (honest listings of empty files come
// to about 20), and the header must lie inside the device. Only a seekable device that holds the
// archive at its start, or behind a self-extracting executable, can be checked; 7z is not read
// elsewhere (libarchive could read it through a compression filter or pipe only while it fits in
// its read-ahead anyway). The device's position is left anywhere.
enum class SevenZipHeader {
    None, // not a 7z archive that the facade reads
    Plausible,
    Excessive, // refused, and the reason logged
};
SevenZipHeader inspectSevenZipHeader(QIODevice *device);

// What the facade knows of one item, in archive order.
struct ItemInfo
{
    QString path; // as itemPath() gives it
    bool isDirectory = false;
    bool isSymLink = false;
    bool hasMode = false;
    quint32 mode = 0;
    // Seconds since the epoch; 0 where the archive gives none. Made a local time only where it
    // is shown (listArchive()): that looks at the system's time zone, once per item.
    qint64 mtime = 0;
    quint64 size = 0;
    // The target of a symbolic link as stored, or, for a hard link, the path of the item it
    // repeats in the form of path.
    QString linkTarget;
    bool isHardLink = false;
};

// One entry of the open-archive table: created the first time a device is used, dropped when
// the device is destroyed. The first read pass is kept for the next call, so opening the
// archive and extracting it read its headers once.
class OpenArchive
{
public:
    explicit OpenArchive(QIODevice *device);

    // An opened reader at the archive's first item: the one kept from the last opening, or
    // a new pass from the device's start. Throws "Could not open archive".
    std::unique_ptr<ArchiveReader> takeReader();
    // Every item; read once (a full pass over the archive) and kept.
    const QVector<ItemInfo> &items();

    static QSharedPointer<OpenArchive> forDevice(QIODevice *device);

private:
    QPointer<QIODevice> m_device;
    std::unique_ptr<ArchiveReader> m_spare;
    bool m_indexed = false;
    QVector<ItemInfo> m_items;
};

// The name libarchive has for an item, decoded, without trailing '/'; a null string when the
// archive gives no name at all. In a name decoded to Unicode '\' is turned into '/'; a name
// stored in a code page libarchive cannot convert to UTF-8 is taken byte for byte, backslashes
// included (see archivereader.cpp).
QString itemPath(archive_entry *entry);
// The item's facts; hasMode is false when the archive stored no Unix mode for it.
ItemInfo itemInfo(archive *archive, archive_entry *entry);
// Qt's permission flags for a Unix mode (set-id and sticky bits dropped).
int permissionsFromMode(quint32 mode);

QString tr(const char *text);

} // namespace Internal
} // namespace Lib7z

#endif // KW_INSTALLER_PAYLOAD_ARCHIVEREADER_P_H
