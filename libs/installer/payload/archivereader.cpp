#include "installer/payload/archivereader_p.h"

#include "installer/payload/lib7z.h"
#include "updater/files/filenamecodec.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QIODevice>
#include <QMutex>
#include <QMutexLocker>

#include <archive.h>
#include <archive_entry.h>

#include <mutex>

#include <zlib.h>

namespace Lib7z {

namespace {

// The formats and filters the facade reads, in the order they are registered. Nothing else
// is enabled: every further format would make more plain data look like an archive.
struct FormatTable
{
    QVector<int (*)(archive *)> formats;
    QVector<int (*)(archive *)> filters;
};

const FormatTable &formatTable()
{
    static FormatTable table;
    static std::once_flag once;
    std::call_once(once, [] {
        struct Entry
        {
            const char *name;
            int (*enable)(archive *);
        };
        const Entry filters[] = {
            { "bzip2", archive_read_support_filter_bzip2 },
            { "gzip", archive_read_support_filter_gzip },
            { "lzma", archive_read_support_filter_lzma },
            { "xz", archive_read_support_filter_xz },
            { "Z", archive_read_support_filter_compress },
        };
        const Entry formats[] = {
            { "7z", archive_read_support_format_7zip },
            { "cab", archive_read_support_format_cab },
            { "tar", archive_read_support_format_tar },
            { "zip", archive_read_support_format_zip },
            // A lone compressed stream (a gzip file, say) is one item; the reader refuses it
            // unless a compression filter was recognised.
            { "raw", archive_read_support_format_raw },
        };
        // Probe each one so that a libarchive built without a codec is noticed at start-up,
        // not at the first archive that needs it.
        archive *probe = archive_read_new();
        for (const Entry &e : filters) {
            const int result = e.enable(probe);
            if (result == ARCHIVE_OK)
                table.filters.append(e.enable);
            else
                qWarning("Archive filter %s is not available: %s", e.name,
                         archive_error_string(probe));
        }
        for (const Entry &e : formats) {
            if (e.enable(probe) == ARCHIVE_OK)
                table.formats.append(e.enable);
            else
                qWarning("Archive format %s is not available: %s", e.name,
                         archive_error_string(probe));
        }
        archive_read_free(probe);
    });
    return table;
}

} // namespace

void registerFormats()
{
    formatTable();
}

namespace Internal {

QString tr(const char *text)
{
    return QCoreApplication::translate("QObject", text);
}

Utf8LocaleScope::Utf8LocaleScope()
{
    static locale_t utf8 = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
        if (!l)
            l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", locale_t(0));
        return l;
    }();
    if (utf8)
        m_previous = uselocale(utf8);
}

Utf8LocaleScope::~Utf8LocaleScope()
{
    if (m_previous)
        uselocale(m_previous);
}

// --- ArchiveReader

static const int ReadBlockSize = 1024 * 1024;

struct ArchiveReader::Gzip
{
    Gzip()
    {
        stream.zalloc = Z_NULL;
        stream.zfree = Z_NULL;
        stream.opaque = Z_NULL;
        // zlib wants the input set before inflateInit2(), and readGzip() fetches input only
        // once avail_in is 0: left unset, the first inflate() would read from wherever the
        // fresh block pointed.
        stream.next_in = Z_NULL;
        stream.avail_in = 0;
        ready = inflateInit2(&stream, 15 + 16) == Z_OK;
    }
    ~Gzip()
    {
        if (ready)
            inflateEnd(&stream);
    }

    z_stream stream;
    bool ready = false;
    bool memberEnded = false;
    bool inputEnded = false;
    QByteArray input;
};

ArchiveReader::ArchiveReader(QIODevice *device)
    : m_device(device)
{ }

ArchiveReader::~ArchiveReader()
{
    if (m_archive)
        archive_read_free(m_archive);
}

la_ssize_t ArchiveReader::readGzip(const void **buffer)
{
    Gzip &gz = *m_gzip;
    z_stream &z = gz.stream;
    for (;;) {
        if (z.avail_in == 0 && !gz.inputEnded) {
            if (!syncPosition()) {
                archive_set_error(m_archive, EIO, "Could not seek in the archive device");
                return -1;
            }
            const qint64 read = readDevice(gz.input.data(), gz.input.size());
            if (read < 0) {
                archive_set_error(m_archive, EIO, "%s", qPrintable(m_device->errorString()));
                return -1;
            }
            m_position += read;
            gz.inputEnded = read == 0;
            z.next_in = reinterpret_cast<Bytef *>(gz.input.data());
            z.avail_in = uInt(read);
        }
        if (gz.memberEnded) {
            // Another member may follow; anything else after a complete member is ignored,
            // as gzip itself does with trailing zeros.
            if (z.avail_in == 0 && gz.inputEnded)
                return 0;
            if (z.avail_in == 0)
                continue;
            if (z.next_in[0] != 0x1f) {
                gz.inputEnded = true;
                z.avail_in = 0;
                return 0;
            }
            inflateReset(&z);
            gz.memberEnded = false;
        }
        z.next_out = reinterpret_cast<Bytef *>(m_buffer.data());
        z.avail_out = uInt(m_buffer.size());
        const int result = inflate(&z, Z_NO_FLUSH);
        const la_ssize_t produced = la_ssize_t(m_buffer.size()) - la_ssize_t(z.avail_out);
        if (result == Z_STREAM_END) {
            gz.memberEnded = true;
        } else if (result != Z_OK && !(result == Z_BUF_ERROR && z.avail_in == 0)) {
            archive_set_error(m_archive, EIO, "Damaged gzip data: %s",
                              z.msg ? z.msg : "inflate failed");
            return -1;
        } else if (produced == 0 && z.avail_in == 0 && gz.inputEnded) {
            archive_set_error(m_archive, EIO, "Truncated gzip data");
            return -1;
        }
        if (produced > 0) {
            *buffer = m_buffer.constData();
            return produced;
        }
    }
}

qint64 ArchiveReader::consumed() const
{
    // A gzip stream is inflated here: what zlib has not taken of the block read is not taken.
    if (m_gzip)
        return m_position - qint64(m_gzip->stream.avail_in);
    // libarchive's own position in the device: what its formats have decoded from.
    const la_int64_t taken = m_archive ? archive_filter_bytes(m_archive, -1) : -1;
    return taken >= 0 ? qMin<qint64>(taken, m_position) : m_position;
}

// Reads what the device has; a pipe is waited for until it delivers or ends.
qint64 ArchiveReader::readDevice(char *data, qint64 size)
{
    qint64 read = m_device->read(data, size);
    // atEnd() only says that nothing is buffered; a pipe has ended when waiting fails.
    while (read == 0 && m_device->isSequential() && m_device->waitForReadyRead(-1)) {
        read = m_device->read(data, size);
    }
    return read;
}

bool ArchiveReader::finish()
{
    if (!m_gzip)
        return true;
    const void *buffer = nullptr;
    la_ssize_t read;
    while ((read = readGzip(&buffer)) > 0) { }
    return read == 0;
}

bool ArchiveReader::open()
{
    if (!m_device || !m_device->isReadable())
        return false;
    const FormatTable &table = formatTable();
    m_archive = archive_read_new();
    for (auto enable : table.filters)
        enable(m_archive);
    for (auto enable : table.formats) {
        if (enable != archive_read_support_format_7zip) // once its header is known, below
            enable(m_archive);
    }

    m_position = 0;
    if (!m_device->isSequential() && !m_device->seek(0))
        return false;

    m_buffer.resize(ReadBlockSize);
    // A pipe may not have delivered the first bytes yet.
    while (m_device->isSequential() && m_device->bytesAvailable() < 2
           && m_device->waitForReadyRead(-1)) { }
    if (m_device->peek(2) == QByteArray("\x1f\x8b")) {
        m_gzip.reset(new Gzip);
        m_gzip->input.resize(ReadBlockSize);
        if (!m_gzip->ready)
            return false;
    }
    if (!m_gzip && table.formats.contains(archive_read_support_format_7zip)) {
        const SevenZipHeader sevenZip = inspectSevenZipHeader(m_device);
        if (sevenZip == SevenZipHeader::Excessive)
            return false;
        if (sevenZip == SevenZipHeader::Plausible)
            archive_read_support_format_7zip(m_archive);
        if (!m_device->isSequential() && !m_device->seek(0))
            return false;
    }

    archive_read_set_callback_data(m_archive, this);
    archive_read_set_read_callback(m_archive, readCallback);
    if (!m_gzip && !m_device->isSequential()) {
        archive_read_set_seek_callback(m_archive, seekCallback);
        archive_read_set_skip_callback(m_archive, skipCallback);
    }
    if (archive_read_open1(m_archive) != ARCHIVE_OK)
        return false;

    m_firstStatus = archive_read_next_header(m_archive, &m_firstEntry);
    if (m_firstStatus < ARCHIVE_WARN)
        return false;
    m_firstPending = true;
    return !isLoneStream();
}

bool ArchiveReader::isLoneStream() const
{
    if ((archive_format(m_archive) & ARCHIVE_FORMAT_BASE_MASK) != ARCHIVE_FORMAT_RAW)
        return false;
    if (m_gzip)
        return false;
    // Filter 0 is the outermost one; "none" there means no compression was recognised.
    return archive_filter_count(m_archive) < 2
        || archive_filter_code(m_archive, 0) == ARCHIVE_FILTER_NONE;
}

int ArchiveReader::next(archive_entry **entry)
{
    if (m_firstPending) {
        m_firstPending = false;
        *entry = m_firstEntry;
        return m_firstStatus;
    }
    return archive_read_next_header(m_archive, entry);
}

QString ArchiveReader::errorString() const
{
    const char *text = m_archive ? archive_error_string(m_archive) : nullptr;
    return text ? QString::fromUtf8(text) : QString();
}

QString ArchiveReader::dataErrorString(const QString &path) const
{
    // libarchive reports a codec it lacks with the same error numbers as damaged data; only
    // its texts (7z, zip and cab) tell the two apart.
    static const char *const unsupported[] = {
        "Unexpected codec ID",
        "Unknown codec ID",
        "codec is unsupported",
        "Unsupported filter",
        "is encoded with many filters",
        "Unsupported form of BCJ2",
        "Unsupported ZIP compression method",
        "Unsupported CAB compression",
    };
    const QString error = errorString();
    for (const char *text : unsupported) {
        if (error.contains(QLatin1String(text)))
            return QStringLiteral("Unsupported compression method in %1: %2").arg(path, error);
    }
    return QStringLiteral("Damaged data in %1: %2").arg(path, error);
}

// Someone else may have moved the device since our last read (p7zip-style callers share the
// device between calls); continue where this pass left off.
bool ArchiveReader::syncPosition()
{
    if (m_device->isSequential() || m_device->pos() == m_position)
        return true;
    return m_device->seek(m_position);
}

la_ssize_t ArchiveReader::readCallback(archive *a, void *client, const void **buffer)
{
    auto *self = static_cast<ArchiveReader *>(client);
    if (!self->m_device) {
        archive_set_error(a, EIO, "The archive device was destroyed");
        return -1;
    }
    if (!self->syncPosition()) {
        archive_set_error(a, EIO, "Could not seek in the archive device");
        return -1;
    }
    if (self->m_gzip)
        return self->readGzip(buffer);
    const qint64 read = self->readDevice(self->m_buffer.data(), ReadBlockSize);
    if (read < 0) {
        archive_set_error(a, EIO, "%s", qPrintable(self->m_device->errorString()));
        return -1;
    }
    self->m_position += read;
    *buffer = self->m_buffer.constData();
    return la_ssize_t(read);
}

la_int64_t ArchiveReader::seekCallback(archive *, void *client, la_int64_t offset, int whence)
{
    auto *self = static_cast<ArchiveReader *>(client);
    if (!self->m_device)
        return ARCHIVE_FATAL;
    qint64 target = offset;
    if (whence == SEEK_CUR)
        target += self->m_position;
    else if (whence == SEEK_END)
        target += self->m_device->size();
    else if (whence != SEEK_SET)
        return ARCHIVE_FATAL;
    if (target < 0)
        return ARCHIVE_FATAL;
    if (!self->m_device->seek(target))
        return ARCHIVE_FATAL;
    self->m_position = target;
    return target;
}

la_int64_t ArchiveReader::skipCallback(archive *, void *client, la_int64_t request)
{
    auto *self = static_cast<ArchiveReader *>(client);
    if (!self->m_device)
        return 0;
    const qint64 size = self->m_device->size();
    const qint64 skip = qMin<qint64>(request, qMax<qint64>(0, size - self->m_position));
    if (skip <= 0 || !self->m_device->seek(self->m_position + skip))
        return 0;
    self->m_position += skip;
    return skip;
}

// --- items

namespace {

// A name as the archive stores it. Archives made on older systems store names in the code page
// of the system that made them (KOI8-R, CP866, Shift-JIS, EUC-JP and more), and nothing in the
// archive says which one, so libarchive cannot convert them to UTF-8. Such a name is written
// with the archive's own bytes, as other archivers on this system write it: decoded as a file
// name, whose encoding gives those bytes back (FileNameCodec). Where the locale's encoding
// cannot do that, it is taken byte for byte as Latin-1, so that every name stays distinct (no
// two items fall onto one file). Either way '/' and '.' stay where the path checks look for
// them. *unicode tells whether the bytes were UTF-8 after all.
QString decodeStoredName(const char *stored, bool *unicode)
{
    const QByteArray bytes(stored);
    const QString utf8 = QString::fromUtf8(bytes);
    *unicode = utf8.toUtf8() == bytes;
    if (*unicode)
        return utf8;
    FileNameCodec::install();
    const QString name = QFile::decodeName(bytes);
    if (QFile::encodeName(name) == bytes)
        return name;
    return QString::fromLatin1(bytes);
}

// libarchive's UTF-8 form of a name, else its wide form, else the bytes as stored; a null
// string when the entry has no such name. *unicode tells whether the name was decoded to
// Unicode (false for stored bytes that are no UTF-8).
QString entryName(archive_entry *entry, const char *(*utf8)(archive_entry *),
                  const wchar_t *(*wide)(archive_entry *), const char *(*stored)(archive_entry *),
                  bool *unicode)
{
    *unicode = true;
    if (const char *name = utf8(entry))
        return QString::fromUtf8(name);
    if (const wchar_t *name = wide(entry))
        return QString::fromWCharArray(name);
    if (const char *name = stored(entry))
        return decodeStoredName(name, unicode);
    return QString();
}

// A path of the archive (an item's own or a hard link's target) with '/' between its levels.
// Archivers on Windows write a backslash between them, and in a name decoded to Unicode a
// backslash is nothing else. In stored bytes of an unknown code page it may be the second
// byte of a character (Shift-JIS writes U+8868 as 95 5C): such a name keeps every byte, as
// bsdtar keeps them, and is one file instead of a folder and a hidden file.
QString entryPath(archive_entry *entry, const char *(*utf8)(archive_entry *),
                  const wchar_t *(*wide)(archive_entry *), const char *(*stored)(archive_entry *))
{
    bool unicode = true;
    QString path = entryName(entry, utf8, wide, stored, &unicode);
    if (unicode)
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path;
}

} // namespace

QString itemPath(archive_entry *entry)
{
    QString path = entryPath(entry, archive_entry_pathname_utf8, archive_entry_pathname_w,
                             archive_entry_pathname);
    if (path.isNull())
        return QString();
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

ItemInfo itemInfo(archive *a, archive_entry *entry)
{
    ItemInfo info;
    info.path = itemPath(entry);
    const quint32 mode = archive_entry_mode(entry);
    const int type = archive_entry_filetype(entry);
    info.isDirectory = type == AE_IFDIR;
    info.isSymLink = type == AE_IFLNK;
    if (info.isSymLink) {
        // Written into the link as it stands.
        bool unicode = true;
        info.linkTarget = entryName(entry, archive_entry_symlink_utf8, archive_entry_symlink_w,
                                    archive_entry_symlink, &unicode);
    } else {
        info.linkTarget = entryPath(entry, archive_entry_hardlink_utf8, archive_entry_hardlink_w,
                                    archive_entry_hardlink);
        info.isHardLink = !info.linkTarget.isNull();
    }
    info.mode = mode;
    info.size = archive_entry_size_is_set(entry) ? quint64(archive_entry_size(entry)) : 0;
    if (archive_entry_mtime_is_set(entry))
        info.mtime = qint64(archive_entry_mtime(entry));

    // Where an archive has no Unix mode for an item, libarchive makes one up (rw for everyone
    // from 7z and cab, group-writable from zip). Those items keep the system's defaults.
    const quint32 perm = mode & 07777;
    switch (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) {
    case ARCHIVE_FORMAT_7ZIP:
        info.hasMode = !(info.isDirectory ? perm == 0777 : perm == 0666);
        break;
    case ARCHIVE_FORMAT_ZIP:
        info.hasMode = !(info.isDirectory ? perm == 0775 : perm == 0664);
        break;
    case ARCHIVE_FORMAT_CAB:
    case ARCHIVE_FORMAT_RAW:
        info.hasMode = false;
        break;
    default:
        info.hasMode = true;
        break;
    }
    // A link is recognised by its type; the mode of a link carries no permissions worth keeping.
    if (info.isSymLink)
        info.hasMode = true;
    return info;
}

int permissionsFromMode(quint32 mode)
{
    // Unix mode bits map onto Qt's user, group and other flags; the owner flags of Qt stay
    // unset as the mode says nothing of them.
    return int(((mode & 0700) << 2) | ((mode & 070) << 1) | (mode & 07));
}

// --- the open-archive table

namespace {

struct ArchiveTable
{
    QMutex mutex;
    QHash<QIODevice *, QSharedPointer<OpenArchive>> entries;
};

ArchiveTable &archiveTable()
{
    static ArchiveTable table;
    return table;
}

} // namespace

OpenArchive::OpenArchive(QIODevice *device)
    : m_device(device)
{ }

std::unique_ptr<ArchiveReader> OpenArchive::takeReader()
{
    if (m_spare)
        return std::move(m_spare);
    std::unique_ptr<ArchiveReader> reader(new ArchiveReader(m_device));
    Utf8LocaleScope utf8;
    if (!reader->open())
        throw SevenZipException(tr("Could not open archive"));
    return reader;
}

const QVector<ItemInfo> &OpenArchive::items()
{
    if (m_indexed)
        return m_items;
    std::unique_ptr<ArchiveReader> reader = takeReader();
    Utf8LocaleScope utf8;
    QVector<ItemInfo> items;
    archive_entry *entry = nullptr;
    int status;
    while ((status = reader->next(&entry)) == ARCHIVE_OK || status == ARCHIVE_WARN) {
        ItemInfo info = itemInfo(reader->handle(), entry);
        if (info.path.isNull()) {
            throw SevenZipException(
                tr("Could not retrieve path of archive item %1").arg(items.size()));
        }
        items.append(info);
    }
    if (status != ARCHIVE_EOF)
        throw SevenZipException(tr("Could not retrieve number of items in archive"));
    m_items = items;
    m_indexed = true;
    return m_items;
}

QSharedPointer<OpenArchive> OpenArchive::forDevice(QIODevice *device)
{
    registerFormats();
    ArchiveTable &table = archiveTable();
    QMutexLocker locker(&table.mutex);
    QSharedPointer<OpenArchive> entry = table.entries.value(device);
    if (entry)
        return entry;

    entry.reset(new OpenArchive(device));
    entry->m_spare.reset(new ArchiveReader(device));
    {
        Utf8LocaleScope utf8;
        if (!entry->m_spare->open())
            throw SevenZipException(tr("Could not open archive"));
    }
    // The entry lives as long as the device: a device created later at the same address
    // must not find this archive.
    QObject::connect(device, &QObject::destroyed, [device] {
        ArchiveTable &table = archiveTable();
        QSharedPointer<OpenArchive> gone;
        QMutexLocker locker(&table.mutex);
        gone = table.entries.take(device);
        locker.unlock();
    });
    table.entries.insert(device, entry);
    return entry;
}

} // namespace Internal
} // namespace Lib7z
