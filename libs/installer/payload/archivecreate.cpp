// Writing 7z archives (LZMA2) with libarchive, straight into the caller's device.
#include "installer/payload/lib7z.h"

#include "installer/payload/archivereader_p.h"
#include "installer/payload/errors.h"
#include "installer/payload/fileutils.h"
#include "updater/files/fileaccess.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QIODevice>

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>

namespace Lib7z {

using namespace Internal;

namespace {

// One thing to pack, as listed before anything is written: its status comes from lstat(), so a
// link describes itself, not its target.
struct SourceItem
{
    QString path; // on disk
    // Rooted at the source's base name: source /tmp/pkg gives pkg, and its child bin gives
    // pkg/bin.
    QString name; // in the archive
    struct stat status;
};

class Collector
{
public:
    // Every item of the sources in preorder; a source that is missing or cannot be read
    // throws: an archive that silently lacks part of its sources is worse than none.
    void addSource(const QString &source)
    {
        const QString path = QDir::cleanPath(QFileInfo(source).absoluteFilePath());
        add(path, QFileInfo(path).fileName());
    }

    QVector<SourceItem> items;
    // The reason of the last throw, kept so that createArchive() can word its own exception from
    // it.
    QString failure;

private:
    void fail(const QString &why)
    {
        failure = why;
        throw SevenZipException(why);
    }

    void add(const QString &path, const QString &name)
    {
        SourceItem item;
        item.path = path;
        item.name = name;
        // lstat() never follows a link, so a link is packed as a link and a loop of links cannot
        // recurse.
        if (::lstat(QFile::encodeName(path).constData(), &item.status) != 0)
            fail(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
        const mode_t type = item.status.st_mode & S_IFMT;
        // Sockets, pipes and devices are skipped with a warning, not thrown.
        if (type != S_IFREG && type != S_IFDIR && type != S_IFLNK) {
            qWarning().noquote() << "Not packing" << path << "as it is no file, folder or link";
            return;
        }
        items.append(item);
        if (type != S_IFDIR)
            return;
        // A folder that cannot be listed and entered throws, as entryList() would otherwise return
        // nothing and silently drop its content.
        if (::access(QFile::encodeName(path).constData(), R_OK | X_OK) != 0)
            fail(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
        // Sorted by name and including hidden entries, so the same tree yields the same item
        // order.
        const QStringList children = QDir(path).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &child : children)
            add(path + QLatin1Char('/') + child, name + QLatin1Char('/') + child);
    }
};

struct Output
{
    QIODevice *device = nullptr;
    QString error;
};

// libarchive's write callback: a failed write turns into -1, and its message is kept in the Output
// for the close step to report.
la_ssize_t writeToDevice(archive *, void *client, const void *buffer, size_t length)
{
    auto *output = static_cast<Output *>(client);
    try {
        Pakmor::blockingWrite(output->device, static_cast<const char *>(buffer), qint64(length));
    } catch (const Pakmor::Error &e) {
        output->error = e.message();
        return -1;
    }
    return la_ssize_t(length);
}

} // namespace

void createArchive(QIODevice *archive, const QStringList &sources, UpdateCallback *callback)
{
    // Used when the caller passes no callback, so the calls below need no null checks.
    UpdateCallback defaultCallback;
    if (!callback)
        callback = &defaultCallback;
    callback->setTarget(archive);
    callback->setSourcePaths(sources);

    QString archiveName;
    if (auto *file = qobject_cast<QFileDevice *>(archive))
        archiveName = QDir::toNativeSeparators(file->fileName());
    // The error names the archive when it is a file and otherwise gives the reason itself; the
    // reason always goes to the log.
    auto cannotCreate = [&](const QString &why) {
        qWarning().noquote() << "Could not create archive:" << why;
        return SevenZipException(
            tr("Could not create archive %1").arg(archiveName.isEmpty() ? why : archiveName));
    };

    Collector collector;
    try {
        for (const QString &source : sources)
            collector.addSource(source);
    } catch (const SevenZipException &) {
        throw cannotCreate(collector.failure);
    }

    // libarchive converts names through the thread's locale; this scope sets a UTF-8 one until the
    // function returns.
    Utf8LocaleScope utf8;
    Output output;
    output.device = archive;
    // Frees the libarchive handle on every way out, thrown exceptions included.
    struct Writer
    {
        ::archive *a = archive_write_new();
        ~Writer() { archive_write_free(a); }
    } writer;
    ::archive *a = writer.a;
    // Block size 0 turns off blocking, so what reaches writeToDevice() is not padded to a block
    // size.
    if (archive_write_set_format_7zip(a) != ARCHIVE_OK
        || archive_write_set_format_option(a, "7zip", "compression", "lzma2") != ARCHIVE_OK
        || archive_write_set_format_option(a, "7zip", "compression-level", "5") != ARCHIVE_OK
        || archive_write_set_bytes_per_block(a, 0) != ARCHIVE_OK
        || archive_write_open(a, &output, nullptr, writeToDevice, nullptr) != ARCHIVE_OK) {
        throw cannotCreate(QString::fromUtf8(archive_error_string(a)));
    }

    // Until the archive is closed nothing reaches the device, so a failure on the way leaves
    // the device untouched.
    auto abandon = [&](const QString &why) {
        // Marks the handle failed so that freeing it writes no half-made archive.
        archive_write_fail(a);
        return cannotCreate(why);
    };

    // One entry, cleared and refilled for each item.
    std::unique_ptr<archive_entry, void (*)(archive_entry *)> entry(archive_entry_new(),
                                                                    archive_entry_free);
    QByteArray buffer(1024 * 1024, Qt::Uninitialized);
    for (const SourceItem &item : qAsConst(collector.items)) {
        archive_entry_clear(entry.get());
        // Mode, size and modification time come from the stat taken while collecting, not from a
        // fresh look.
        archive_entry_copy_stat(entry.get(), &item.status);
        // Only the modification time is kept, as 7z archives usually do: the access time
        // changes with every packing, and the same tree should pack to the same bytes.
        archive_entry_unset_atime(entry.get());
        archive_entry_unset_ctime(entry.get());
        archive_entry_unset_birthtime(entry.get());
        // Owner zero, so the packer's user ids do not end up in the archive.
        archive_entry_set_uid(entry.get(), 0);
        archive_entry_set_gid(entry.get(), 0);
        archive_entry_update_pathname_utf8(entry.get(), item.name.toUtf8().constData());
        const mode_t type = item.status.st_mode & S_IFMT;
        // Declared outside the branch so that the opened file stays open for the data loop below.
        QFile file(item.path);
        if (type == S_IFLNK) {
            const QString target = FileAccess::linkText(item.path);
            // An empty link text counts as unreadable.
            if (target.isEmpty())
                throw abandon(item.path + QStringLiteral(": cannot read the link"));
            archive_entry_update_symlink_utf8(entry.get(), target.toUtf8().constData());
        } else if (type == S_IFREG) {
            // Read as every act below the installation reaches it: from the folder the run
            // opened, through no link, a folder on the way swapped for one included. What opens
            // must be the file listed, or the packing stops.
            QString reason;
            struct stat opened;
            if (!FileAccess::open(&file, QIODevice::ReadOnly, &reason))
                throw abandon(item.path + QStringLiteral(": ") + reason);
            // Device and inode of the opened file must match those listed; with no handle there is
            // nothing to compare.
            if (file.handle() >= 0
                && (::fstat(file.handle(), &opened) != 0 || opened.st_dev != item.status.st_dev
                    || opened.st_ino != item.status.st_ino)) {
                throw abandon(item.path + QStringLiteral(": changed while it was packed"));
            }
        }
        // Warnings pass; only errors stop the packing.
        if (archive_write_header(a, entry.get()) < ARCHIVE_WARN)
            throw abandon(QString::fromUtf8(archive_error_string(a)));
        if (type != S_IFREG)
            continue;
        // Exactly the size listed is read: 2.5 MiB goes as 1, 1 and 0.5 MiB. Bytes added since are
        // not packed, and an early end throws.
        qint64 left = item.status.st_size;
        while (left > 0) {
            const qint64 read = file.read(buffer.data(), qMin<qint64>(left, buffer.size()));
            if (read <= 0) {
                throw abandon(item.path + QStringLiteral(": ")
                              + (read < 0 ? file.errorString() : QStringLiteral("file shrank")));
            }
            // A short write counts as a failure.
            if (archive_write_data(a, buffer.constData(), size_t(read)) != la_ssize_t(read))
                throw abandon(QString::fromUtf8(archive_error_string(a)));
            left -= read;
        }
    }
    if (archive_write_close(a) != ARCHIVE_OK) {
        // The device's own error, from writeToDevice(), is thrown as it is, ahead of libarchive's
        // text.
        if (!output.error.isEmpty())
            throw SevenZipException(output.error);
        throw cannotCreate(QString::fromUtf8(archive_error_string(a)));
    }
}

} // namespace Lib7z
