#include "installer/payload/lib7z.h"

#include "installer/payload/archivereader_p.h"
#include "installer/payload/errors.h"
#include "installer/payload/fileutils.h"
#include "updater/common/sizeformat.h"
#include "updater/files/fileaccess.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QSet>
#include <QSharedPointer>

#include <archive.h>
#include <archive_entry.h>

#include <condition_variable>
#include <csignal>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace Lib7z {

using namespace Internal;

namespace {

// A failure whose reason the caller is told, unlike the facade's other failures inside an
// extraction: a file's data or a folder could not be written (the message names it and the
// system's reason), or an item would take the place of a folder that holds files. Each is
// something the user can act on.
class ToldFailure : public SevenZipException
{
public:
    using SevenZipException::SevenZipException;
};

// Makes the folder at path, never through a link on the way (FileAccess::makeDir()): true when
// this call made it, false when someone else made it meanwhile (theirs to keep). Otherwise the
// message names the folder that could not be made and why (no descriptor left, a file or link
// in its place).
bool makeExtractionFolder(const QString &path)
{
    QString reason;
    if (FileAccess::makeDir(path, &reason))
        return true;
    const QFileInfo made(path);
    if (!made.isDir() || made.isSymLink())
        throw ToldFailure(tr("Could not create folder %1: %2").arg(path, reason));
    return false;
}

// Creates the missing levels of a folder, one at a time, and, unless released, removes every
// level it created again, deepest first and only while empty: a failed extraction leaves no
// folder of its own behind. The path is split at '/' only: a backslash is a byte of a name here
// (a Shift-JIS character may end in 0x5C), and were it taken for a separator, a name that the
// path checks judged as one folder inside the target could lead out of it.
class DirectoryGuard
{
    Q_DISABLE_COPY(DirectoryGuard)

public:
    explicit DirectoryGuard(const QString &path)
        : m_path(path)
    { }

    ~DirectoryGuard()
    {
        if (m_released)
            return;
        for (int i = m_created.size() - 1; i >= 0; --i) {
            if (!FileAccess::deleteEntry(m_created.at(i))) {
                qWarning() << "Could not delete directory " << m_created.at(i);
                return;
            }
        }
    }

    // The folders created, outermost first.
    QStringList tryCreate()
    {
        findMissing();
        return create();
    }

    // The levels of the folder that are not there yet, outermost first; create() makes them.
    const QStringList &findMissing()
    {
        m_missing.clear();
        if (m_path.isEmpty())
            return m_missing;
        const QFileInfo fi(m_path);
        if (fi.exists() && fi.isDir())
            return m_missing;
        if (fi.exists()) {
            throw SevenZipException(
                tr("Path exists but is not a folder: %1").arg(QDir::toNativeSeparators(m_path)));
        }
        for (QFileInfo level(m_path); !level.exists(); level = QFileInfo(level.absolutePath())) {
            m_missing.prepend(level.absoluteFilePath());
            if (level.isRoot())
                break;
        }
        return m_missing;
    }

    QStringList create()
    {
        for (const QString &level : qAsConst(m_missing)) {
            if (makeExtractionFolder(level))
                m_created.append(level);
        }
        return m_created;
    }

    void release() { m_released = true; }

private:
    const QString m_path;
    QStringList m_missing;
    QStringList m_created;
    bool m_released = false;
};

QString directoryPart(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

// The caller's target folder, which may be written with backslashes; never a path of the
// archive, whose names keep theirs.
QString absoluteCleanPath(const QString &path)
{
    return QDir::cleanPath(
        QDir(QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'))).absolutePath());
}

// The item's path below the target: empty for the target itself, null when it is absolute or
// leaves the target after cleaning. Such items are refused, whatever their archive says.
QString relativeItemPath(const QString &path)
{
    if (path.startsWith(QLatin1Char('/')))
        return QString();
    const QString cleaned = QDir::cleanPath(path);
    if (cleaned == QLatin1String(".."))
        return QString();
    if (cleaned.startsWith(QLatin1String("../")))
        return QString();
    if (cleaned.isEmpty() || cleaned == QLatin1String("."))
        return QLatin1String("");
    return cleaned;
}

bool isSymLink(const QString &path)
{
    return QFileInfo(path).isSymLink();
}

// Writes the files' data on a thread of its own, so that writing overlaps decompression. The
// queue holds 1 MiB at most: enough to keep writing going, and a bound on what a writer that
// falls behind (a loaded machine) adds to the installer's memory; and a few files at most, each
// of which is open until it is written: an archive of many small files must not need more
// descriptors than a small limit of open files allows. A write error is reported at the next
// call. A file whose engine is the privileged helper's must be used by the thread that opened
// it (its connection belongs to that thread): in the foreground, each task is done at once.
class BackgroundWriter
{
    Q_DISABLE_COPY(BackgroundWriter)

public:
    explicit BackgroundWriter(bool inBackground)
        : m_inBackground(inBackground)
    { }

    // Files still queued after a failure are closed (and destroyed) with their tasks.
    ~BackgroundWriter() { stop(); }

    // Waits until another file may be opened for the writer (see MaxOpenFiles).
    void waitForRoom()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_idle.wait(lock, [this] { return m_openFiles < MaxOpenFiles || !m_error.isEmpty(); });
        if (!m_error.isEmpty())
            throw ToldFailure(m_error);
    }

    void open(std::unique_ptr<QFile> file, const QString &path)
    {
        m_file = std::move(file);
        m_path = path;
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_openFiles;
    }

    void write(qint64 offset, const void *data, size_t size)
    {
        Task task { Task::Write,
                    m_file,
                    m_path,
                    offset,
                    QByteArray(static_cast<const char *>(data), int(size)),
                    -1 };
        push(std::move(task), size);
    }

    // Ends the current file: extends it to size when its end is a hole, sets Qt's permission
    // flags unless they are -1, and closes it.
    void close(quint64 size, int permissions)
    {
        push(Task { Task::Close, std::move(m_file), m_path, qint64(size), QByteArray(),
                    permissions },
             0);
    }

    // Waits until everything queued is on disk; throws the first write error.
    void finish()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_idle.wait(lock, [this] { return (m_tasks.empty() && !m_busy) || !m_error.isEmpty(); });
        if (!m_error.isEmpty())
            throw ToldFailure(m_error);
    }

private:
    struct Task
    {
        enum Kind { Write, Close } kind;
        std::shared_ptr<QFile> file;
        QString path;
        qint64 offset; // or the size, for Close
        QByteArray data;
        int permissions;
    };

    void push(Task &&task, size_t size)
    {
        // Small archives (metadata, a few files) are written at once: a thread of their own
        // costs more than the overlap gains. Until the thread starts nothing is queued, so the
        // order of the writes holds.
        if (!m_inBackground
            || (!m_thread.joinable() && m_foregroundBytes + size < ForegroundLimit)) {
            if (m_inBackground)
                m_foregroundBytes += size;
            const QString error = perform(task);
            if (task.kind == Task::Close) {
                std::lock_guard<std::mutex> lock(m_mutex);
                --m_openFiles;
            }
            if (!error.isEmpty())
                throw ToldFailure(error);
            return;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        m_idle.wait(lock, [this] { return m_queued < MaxQueued || !m_error.isEmpty(); });
        if (!m_error.isEmpty())
            throw ToldFailure(m_error);
        m_queued += size;
        m_tasks.push_back(std::move(task));
        m_wake.notify_one();
    }

    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
            m_wake.notify_one();
        }
        if (m_thread.joinable())
            m_thread.join();
    }

    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return !m_tasks.empty() || m_stopping; });
            if (m_tasks.empty() || (m_stopping && !m_error.isEmpty()))
                return;
            Task task = std::move(m_tasks.front());
            m_tasks.pop_front();
            m_busy = true;
            const bool failed = !m_error.isEmpty();
            lock.unlock();
            const QString error = failed ? QString() : perform(task);
            const size_t size = size_t(task.data.size());
            const bool closes = task.kind == Task::Close;
            task = Task(); // a file's last task closes it here, not under the lock
            lock.lock();
            m_busy = false;
            if (closes)
                --m_openFiles;
            if (m_error.isEmpty() && !error.isEmpty())
                m_error = error;
            m_queued -= size;
            m_idle.notify_all();
        }
    }

    static QString perform(const Task &task)
    {
        const QString failure = QStringLiteral("Could not write %1: %2");
        QFile &file = *task.file;
        if (task.kind == Task::Write) {
            // The file is unbuffered: each write goes to the system (or the helper) at once.
            if (file.pos() != task.offset && !file.seek(task.offset))
                return failure.arg(task.path, file.errorString());
            // A short write (a disk that fills up) sets no error of its own: the write of the
            // rest then fails with the system's reason, which is what the user is told.
            const char *data = task.data.constData();
            qint64 left = task.data.size();
            while (left > 0) {
                const qint64 written = file.write(data, left);
                if (written <= 0)
                    return failure.arg(task.path, file.errorString());
                data += written;
                left -= written;
            }
            return QString();
        }
        QString error;
        if (file.size() < task.offset && !file.resize(task.offset))
            error = failure.arg(task.path, file.errorString());
        // Set on the open file, never on whatever the name leads to by now.
        if (task.permissions >= 0)
            file.setPermissions(QFile::Permissions(task.permissions));
        file.close();
        if (file.error() != QFile::NoError && error.isEmpty())
            error = failure.arg(task.path, file.errorString());
        return error;
    }

    static const size_t MaxQueued = 1024 * 1024;
    static const size_t ForegroundLimit = 256 * 1024;
    // Files opened and not closed yet, the one being written included.
    static const int MaxOpenFiles = 8;

    const bool m_inBackground;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Task> m_tasks;
    std::thread m_thread;
    size_t m_queued = 0;
    size_t m_foregroundBytes = 0;
    int m_openFiles = 0;
    bool m_busy = false;
    bool m_stopping = false;
    QString m_error;
    std::shared_ptr<QFile> m_file;
    QString m_path;
};

// One pass that writes every item below a target directory.
class Extractor
{
public:
    Extractor(ExtractCallback *callback, const QString &target, quint64 total)
        // Where the privileged helper writes into the target, it is asked for everything in
        // turn; here, the data is written while the next block is decompressed.
        : m_writer(!FileAccess::isForwarded(target))
        , m_callback(callback)
        , m_target(target)
        , m_total(total)
        , m_maxBytes(callback->maxBytes())
        , m_maxItems(callback->maxItems())
        , m_bounded(m_maxBytes > 0 || m_maxItems > 0)
        , m_boundary(target)
    { }

    void run(ArchiveReader &reader)
    {
        archive_entry *entry = nullptr;
        int status;
        int index = 0;
        while ((status = reader.next(&entry)) == ARCHIVE_OK || status == ARCHIVE_WARN) {
            extractItem(reader, entry, index);
            ++index;
        }
        if (status != ARCHIVE_EOF || !reader.finish())
            throw SevenZipException(
                QStringLiteral("Damaged archive: %1").arg(reader.errorString()));
        // The last files may still be queued: only once they are on disk has the extraction
        // succeeded. A write that failed there (a disk that filled up) fails it.
        m_writer.finish();
        applyDirectoryPermissions();
        if (m_total > 0)
            reportProgress(m_total);
    }

private:
    [[noreturn]] void refuse(const QString &path, const char *why)
    {
        throw SevenZipException(
            QStringLiteral("Refusing to extract %1: %2").arg(path, QString::fromLatin1(why)));
    }

    bool throughCreatedLink(const QString &relative) const
    {
        if (m_links.isEmpty())
            return false;
        for (int slash = relative.indexOf(QLatin1Char('/')); slash > 0;
             slash = relative.indexOf(QLatin1Char('/'), slash + 1)) {
            if (m_links.contains(relative.left(slash)))
                return true;
        }
        return false;
    }

    // A link made, or a link or folder gone from an item's path, changes where names lead,
    // under every name that reaches the place (with b -> a, b/c is a/c): every folder is judged
    // again, and none is known to be there.
    void forgetFolders()
    {
        m_boundary.forgetFolders();
        m_madeFolders.clear();
    }

    void reportProgress(quint64 completed)
    {
        if (m_total == 0)
            return;
        completed = qMin(completed, m_total);
        if (completed < m_completed)
            return;
        m_completed = completed;
        const HRESULT result = m_callback->setCompleted(m_completed, m_total);
        if (result != S_OK)
            throw SevenZipException(QStringLiteral("Canceled by the extraction callback"));
    }

    // The callback's bounds (ExtractCallback::setLimits()): each item counts before anything
    // of it is written, each file with the size it ends with, and so does each folder that an
    // item's path makes though no item names it (a named folder counts once, made first by a
    // path or not).
    void countItems(int count)
    {
        m_items += quint64(count);
        if (m_maxItems > 0 && m_items > m_maxItems) {
            throw ToldFailure(
                tr("The archive holds more than %1 items, more than it may.").arg(m_maxItems));
        }
    }

    void countItem(const ItemInfo &info, const QString &path)
    {
        if (!(info.isDirectory && m_impliedFolders.remove(path)))
            countItems(1);
    }

    // The target itself is the caller's, not an item.
    void countImpliedFolders(const QStringList &folders)
    {
        if (m_maxItems == 0)
            return;
        const QString inside = m_target + QLatin1Char('/');
        for (const QString &folder : folders) {
            if (folder.startsWith(inside)) {
                countItems(1);
                m_impliedFolders.insert(folder);
            }
        }
    }

    // A bounded extraction holds each path to the depth and length of ExtractCallback, before
    // any folder of it is made: within the bound on items, one path of thousands of levels
    // would still make thousands of folders.
    void checkPath(const QString &relative) const
    {
        if (!m_bounded)
            return;
        if (relative.count(QLatin1Char('/')) + 1 > ExtractCallback::MaxPathDepth) {
            throw ToldFailure(tr("The archive holds a path more than %1 folders deep, more than "
                                 "it may.")
                                  .arg(ExtractCallback::MaxPathDepth));
        }
        if (relative.size() > ExtractCallback::MaxPathLength) {
            throw ToldFailure(tr("The archive holds a path longer than %1 characters, more than "
                                 "it may.")
                                  .arg(ExtractCallback::MaxPathLength));
        }
    }

    // Whether a file that ends with fileSize bytes still fits beside the files written before.
    void checkUnpacked(quint64 fileSize) const
    {
        if (m_maxBytes > 0 && (fileSize > m_maxBytes || m_unpacked > m_maxBytes - fileSize)) {
            throw ToldFailure(tr("The archive unpacks to more than %1, more than it may.")
                                  .arg(VexoUpdater::humanReadableSize(qint64(m_maxBytes))));
        }
    }

    void extractItem(ArchiveReader &reader, archive_entry *entry, int index)
    {
        if (m_target.isEmpty())
            throw SevenZipException(QStringLiteral("No target directory given"));
        const ItemInfo info = itemInfo(reader.handle(), entry);
        if (info.path.isNull())
            throw SevenZipException(tr("Could not retrieve path of archive item %1").arg(index));
        const QString relative = relativeItemPath(info.path);
        if (relative.isNull())
            refuse(info.path, "the path is absolute or leaves the target directory");
        checkPath(relative);
        // Only a folder may name the target itself: a link there would turn every later item
        // into a write wherever the link points, and a file would replace the target.
        if (relative.isEmpty() && !info.isDirectory)
            refuse(info.path, "the item would replace the target directory");
        if (throughCreatedLink(relative))
            refuse(info.path, "the path leads through a symbolic link of the archive");
        const QString path = relative.isEmpty() ? m_target : m_target + QLatin1Char('/') + relative;
        countItem(info, path);
        // The folder the item goes into, reached without a link (Boundary): nothing is written
        // where a link leads, whether in the target or out of it.
        QString outside;
        if (!m_boundary.staysInside(path, &outside))
            throw ToldFailure(outside);
        // One look at what is there (a link is not followed): an entry that does not exist
        // needs none further.
        const QFileInfo existing(path);
        const bool linkThere = existing.isSymLink();
        const bool anythingThere = linkThere || existing.exists();
        const bool folderThere = anythingThere && !linkThere && existing.isDir();
        if (!info.isDirectory && folderThere && Pakmor::holdsUserEntries(path)) {
            throw ToldFailure(tr("Could not replace the folder %1 by a file or link: the folder "
                                 "is not empty")
                                  .arg(QDir::toNativeSeparators(path)));
        }
        // A link or folder there goes: the callback may move it aside, the item takes its place.
        if (linkThere || (!info.isDirectory && folderThere))
            forgetFolders();

        const QString folder = directoryPart(path);
        DirectoryGuard guard(folder);
        QStringList createdDirectories;
        // A folder this extraction made or found before stands as long as no link or folder
        // went (forgetFolders()); were it gone, the file's creation below fails.
        if (!m_madeFolders.contains(folder)) {
            countImpliedFolders(guard.findMissing());
            createdDirectories = guard.create();
            m_madeFolders.insert(folder);
        }

        // A link that was there before the extraction (a user's, another user's, an earlier
        // component's) stays in a folder item's place: it is not the extraction's, nor is the
        // callback told of it as the item's own path. Nothing goes through it: an item below it
        // fails the extraction (Boundary).
        bool keptLink = false;
        if (info.isDirectory) {
            // A link the archive made is replaced by the folder.
            if (m_links.contains(relative)) {
                FileAccess::deleteEntry(path);
                m_links.remove(relative);
            } else {
                keptLink = linkThere;
            }
            if (!folderThere && !keptLink)
                makeExtractionFolder(path);
        }
        for (const QString &directory : qAsConst(createdDirectories))
            m_callback->setCurrentFile(directory);
        if (!info.isDirectory && !m_callback->prepareForFile(path))
            throw SevenZipException(QStringLiteral("Extraction of %1 was refused").arg(path));
        if (!keptLink)
            m_callback->setCurrentFile(path);

        if (info.isDirectory) {
            // Applied at the end: a read-only folder must still take the items inside it.
            if (info.hasMode && !keptLink)
                m_directoryPermissions.append(qMakePair(path, permissionsFromMode(info.mode)));
        } else if (info.isSymLink) {
            writeSymLink(info.linkTarget, path, relative, anythingThere);
        } else if (info.isHardLink) {
            writeHardLink(info.linkTarget, path, relative, anythingThere);
        } else {
            writeFile(reader, info, path, relative, anythingThere);
        }
        guard.release();
    }

    // Replaces whatever is at the item's own path, never writes through a link. What was there
    // is looked at again, as the callback may have moved it aside; where nothing was, anything
    // put there since makes the creation that follows fail.
    void removeExisting(const QString &path, const QString &relative, bool anythingThere)
    {
        if (anythingThere) {
            const QFileInfo fi(path);
            QString reason;
            if ((fi.isSymLink() || fi.isFile()) && !FileAccess::deleteEntry(path, &reason))
                throw ToldFailure(tr("Could not replace %1: %2").arg(path, reason));
        }
        m_links.remove(relative);
    }

    void writeSymLink(const QString &target, const QString &path, const QString &relative,
                      bool anythingThere)
    {
        removeExisting(path, relative, anythingThere);
        if (target.isNull())
            throw SevenZipException(tr("Could not create softlink at %1").arg(path));
        QString reason;
        if (!FileAccess::createSymLink(target, path, &reason))
            throw ToldFailure(tr("Could not create softlink at %1: %2").arg(path, reason));
        m_links.insert(relative);
        forgetFolders();
    }

    void writeHardLink(const QString &linkTarget, const QString &path, const QString &relative,
                       bool anythingThere)
    {
        // A hard link of the archive becomes a copy of an item it extracted before; the source
        // must lie below the target and must not be reached through one of the archive's links.
        QString source = relativeItemPath(linkTarget);
        if (source.isEmpty() || throughCreatedLink(source))
            refuse(path, "the hard link leaves the target directory");
        source = m_target + QLatin1Char('/') + source;
        m_writer.finish(); // the source must be complete on disk
        // Where the source is read is what the file system resolves now, whatever the name; a
        // link there is no extracted file.
        if (!m_boundary.staysInside(source))
            refuse(path, "the hard link leaves the target directory");
        const QFileInfo fi(source);
        if (fi.isSymLink() || !fi.isFile())
            refuse(path, "the hard link does not name an extracted file");
        // The copy is a file of its own on disk.
        checkUnpacked(quint64(fi.size()));
        removeExisting(path, relative, anythingThere);
        // Copied here, not by QFile::copy(): that makes its temporary file without asking the
        // privileged helper.
        QFile in(source);
        if (!in.open(QIODevice::ReadOnly))
            throw SevenZipException(QStringLiteral("Could not copy %1 to %2").arg(source, path));
        createFile(path);
        QByteArray block;
        qint64 offset = 0;
        while (!(block = in.read(ReadBlock)).isEmpty()) {
            checkUnpacked(quint64(offset + block.size()));
            m_writer.write(offset, block.constData(), size_t(block.size()));
            offset += block.size();
        }
        if (in.error() != QFile::NoError) {
            m_writer.close(0, -1);
            throw SevenZipException(
                QStringLiteral("Could not copy %1 to %2: %3").arg(source, path, in.errorString()));
        }
        m_writer.close(quint64(offset), int(in.permissions()));
        m_unpacked += quint64(offset);
    }

    // New files are created as a plain open() makes them (read and write for all, less the
    // umask); an item's own mode is set when its data is written.
    static QFile::Permissions newFilePermissions()
    {
        return QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser
            | QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
    }

    // A new file at path for the writer: never one that was there, nor through a link. The
    // writer writes it on the descriptor that made it (it knows the path itself).
    void createFile(const QString &path)
    {
        m_writer.waitForRoom();
        std::unique_ptr<QFile> file(new QFile(path));
        QString error;
        if (!FileAccess::openNewOnDescriptor(file.get(),
                                             QIODevice::WriteOnly | QIODevice::Unbuffered,
                                             newFilePermissions(), &error)) {
            // Why (no descriptor left, a link on the way) is what the user needs to know.
            throw ToldFailure(
                tr("Could not create %1: %2").arg(QDir::toNativeSeparators(path), error));
        }
        m_writer.open(std::move(file), path);
    }

    void writeFile(ArchiveReader &reader, const ItemInfo &info, const QString &path,
                   const QString &relative, bool anythingThere)
    {
        // What the archive claims is refused before anything is written; what it brings counts
        // as it comes, whatever it claimed.
        checkUnpacked(info.size);
        removeExisting(path, relative, anythingThere);
        createFile(path);
        const void *block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        quint64 end = 0;
        int status;
        while ((status = archive_read_data_block(reader.handle(), &block, &size, &offset))
               == ARCHIVE_OK) {
            end = qMax(end, quint64(qMax<la_int64_t>(0, offset)) + size);
            checkUnpacked(end);
            m_writer.write(offset, block, size);
            reportProgress(quint64(reader.consumed()));
        }
        // A checksum or data error of the item comes back as a warning or worse: the data on
        // disk is not what the archive holds.
        if (status != ARCHIVE_EOF) {
            m_writer.close(0, -1); // no extending of a damaged file to its claimed size
            throw SevenZipException(reader.dataErrorString(info.path));
        }
        m_writer.close(info.size, info.hasMode ? permissionsFromMode(info.mode & 0777) : -1);
        m_unpacked += qMax(end, info.size);
    }

    void applyDirectoryPermissions()
    {
        // Only on folders still reached without a link (a later item may have put one where a
        // level was), and set on the folder itself, reached anew without following a link: a
        // folder swapped meanwhile for a link, or anything but a folder, keeps its own mode.
        for (int i = m_directoryPermissions.size() - 1; i >= 0; --i) {
            const auto &entry = m_directoryPermissions.at(i);
            if (!m_boundary.staysInside(entry.first))
                continue;
            stopBeforeFolderModeForTests(entry.first);
            QString reason;
            if (!FileAccess::setFolderPermissions(entry.first, QFile::Permissions(entry.second),
                                                  &reason)) {
                qWarning().noquote() << "Left the mode of" << entry.first << "as it is:" << reason;
            }
        }
    }

    // Tests stop the run here, just before the folder's mode is set, to change the folder
    // meanwhile as another user may: the variable names the folder.
    static void stopBeforeFolderModeForTests(const QString &path)
    {
        static const QString folder
            = qEnvironmentVariable("KITWARDEN_TEST_STOP_BEFORE_FOLDER_MODE");
        if (!folder.isEmpty() && folder == path)
            std::raise(SIGSTOP);
    }

    static const qint64 ReadBlock = 1024 * 1024;

    BackgroundWriter m_writer;
    ExtractCallback *const m_callback;
    const QString m_target;
    const quint64 m_total;
    quint64 m_completed = 0;
    const quint64 m_maxBytes;
    const quint64 m_maxItems;
    const bool m_bounded;
    quint64 m_items = 0;
    // Folders that paths made and that no item has named yet, while items are counted.
    QSet<QString> m_impliedFolders;
    // The sizes of the files written so far, in all.
    quint64 m_unpacked = 0;
    QSet<QString> m_links;
    FileAccess::Boundary m_boundary;
    // Folders that items went into, made or found by this extraction (forgetFolders()).
    QSet<QString> m_madeFolders;
    QVector<QPair<QString, int>> m_directoryPermissions;
};

quint64 deviceSize(QIODevice *device)
{
    return device->isSequential() ? 0 : quint64(qMax<qint64>(0, device->size()));
}

QSharedPointer<OpenArchive> openArchive(QIODevice *archive)
{
    if (!archive)
        throw SevenZipException(tr("Could not open archive"));
    return OpenArchive::forDevice(archive);
}

} // namespace

bool isSupportedArchive(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return isSupportedArchive(&file);
}

bool isSupportedArchive(QIODevice *device)
{
    if (!device || !device->isOpen())
        return false;
    registerFormats();
    const qint64 position = device->pos();
    bool supported = false;
    {
        Utf8LocaleScope utf8;
        ArchiveReader reader(device);
        supported = reader.open();
    }
    if (!device->isSequential())
        device->seek(position);
    return supported;
}

void extractArchive(QIODevice *archive, const QString &targetDirectory, ExtractCallback *callback)
{
    ExtractCallback defaultCallback;
    if (!callback)
        callback = &defaultCallback;
    callback->setTarget(targetDirectory);

    const QString target
        = targetDirectory.isEmpty() ? QString() : absoluteCleanPath(targetDirectory);
    DirectoryGuard guard(directoryPart(target));
    guard.tryCreate();

    QSharedPointer<OpenArchive> entry = openArchive(archive);
    std::unique_ptr<ArchiveReader> reader = entry->takeReader();
    try {
        Utf8LocaleScope utf8;
        Extractor extractor(callback, target, deviceSize(archive));
        extractor.run(*reader);
    } catch (const ToldFailure &e) {
        // Why (a full disk, a folder of the user's in the way) is what the user needs to know.
        qWarning().noquote() << "Extraction failed:" << e.message();
        throw SevenZipException(tr("Extraction failed: %1").arg(e.message()));
    } catch (const SevenZipException &e) {
        qWarning().noquote() << "Extraction failed:" << e.message();
        throw SevenZipException(tr("Extraction failed."));
    }
    guard.release();
}

void extractArchive(QIODevice *archive, const File &item, const QString &targetDirectory,
                    ExtractCallback *callback)
{
    // The path as listArchive() gave it: its separators are '/' already, and a backslash left
    // in it is a byte of the name.
    const QString relative = relativeItemPath(item.path);
    if (relative.isEmpty()) {
        qWarning().noquote() << "Refusing to extract" << item.path
                             << "as its path does not lie below the target directory";
        throw SevenZipException(tr("Extracting %1 failed.").arg(item.path));
    }
    const QString target = absoluteCleanPath(targetDirectory);
    const QString path = target + QLatin1Char('/') + relative;
    // A folder link in the target that leads elsewhere takes no item, nor are folders made
    // through it.
    QString reason;
    if (!FileAccess::staysInside(path, target, &reason)) {
        qWarning().noquote() << "Refusing to extract" << item.path << "as" << reason;
        throw SevenZipException(tr("Extracting %1 failed.").arg(item.path));
    }
    DirectoryGuard guard(directoryPart(path));
    guard.tryCreate();

    if (isSymLink(path))
        QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw SevenZipException(
            tr("Could not create output file for writing: %1").arg(QDir::toNativeSeparators(path)));
    }
    if (item.permissions != 0)
        file.setPermissions(item.permissions);
    extractArchive(archive, item, &file, callback);
    guard.release();
}

void extractArchive(QIODevice *archive, const File &item, QIODevice *target,
                    ExtractCallback *callback)
{
    ExtractCallback defaultCallback;
    if (!callback)
        callback = &defaultCallback;

    QSharedPointer<OpenArchive> entry = openArchive(archive);
    if (item.layerIndex != 0)
        throw SevenZipException(
            tr("CArc index %1 out of bounds [0, %2]").arg(item.layerIndex).arg(0));
    const QVector<ItemInfo> &items = entry->items();
    if (item.itemIndex < 0 || item.itemIndex >= items.size()) {
        throw SevenZipException(
            tr("Item index %1 out of bounds [0, %2]").arg(item.itemIndex).arg(items.size() - 1));
    }
    const ItemInfo info = items.at(item.itemIndex);
    const SevenZipException failed(tr("Extracting %1 failed.").arg(info.path));

    callback->setTarget(target);
    std::unique_ptr<ArchiveReader> reader = entry->takeReader();
    Utf8LocaleScope utf8;
    archive_entry *e = nullptr;
    for (int i = 0; i <= item.itemIndex; ++i) {
        const int status = reader->next(&e);
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            qWarning().noquote() << "Extraction failed:" << reader->errorString();
            throw failed;
        }
    }

    const bool ownsOpen = target && !target->isOpen();
    if (ownsOpen)
        target->open(QIODevice::WriteOnly);
    struct Closer
    {
        QIODevice *device;
        ~Closer()
        {
            if (device)
                device->close();
        }
    } closer { ownsOpen ? target : nullptr };
    if (!target || !target->isWritable())
        throw failed;

    quint64 written = 0;
    auto write = [&](const char *data, qint64 size) {
        if (target->write(data, size) != size) {
            qWarning().noquote() << "Extraction failed:" << target->errorString();
            throw failed;
        }
        written += quint64(size);
        if (info.size > 0 && callback->setCompleted(written, info.size) != S_OK)
            throw failed;
    };
    if (info.isSymLink) {
        // The data of a link item is its target, as the item's own file shows it.
        const QByteArray linkTarget = QFile::encodeName(info.linkTarget);
        write(linkTarget.constData(), linkTarget.size());
        return;
    }
    const void *block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int status;
    while ((status = archive_read_data_block(reader->handle(), &block, &size, &offset))
           == ARCHIVE_OK) {
        if (quint64(offset) > written) {
            const QByteArray zeros(int(qMin<quint64>(quint64(offset) - written, 1 << 20)), '\0');
            while (quint64(offset) > written)
                write(zeros.constData(),
                      qint64(qMin<quint64>(quint64(offset) - written, zeros.size())));
        }
        write(static_cast<const char *>(block), qint64(size));
    }
    if (status != ARCHIVE_EOF || !reader->finish()) {
        qWarning().noquote() << "Extraction failed:" << reader->dataErrorString(info.path);
        throw failed;
    }
}

void testArchive(QIODevice *archive)
{
    QSharedPointer<OpenArchive> entry = openArchive(archive);
    std::unique_ptr<ArchiveReader> reader = entry->takeReader();
    Utf8LocaleScope utf8;
    archive_entry *e = nullptr;
    int status;
    while ((status = reader->next(&e)) == ARCHIVE_OK || status == ARCHIVE_WARN) {
        const char *const name = archive_entry_pathname_utf8(e);
        const QString path = name ? QString::fromUtf8(name) : QString();
        const void *block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int dataStatus;
        while ((dataStatus = archive_read_data_block(reader->handle(), &block, &size, &offset))
               == ARCHIVE_OK) { }
        if (dataStatus != ARCHIVE_EOF)
            throw SevenZipException(reader->dataErrorString(path));
        // Long archives must not freeze a user interface that waits for them.
        QCoreApplication::processEvents();
    }
    if (status != ARCHIVE_EOF)
        throw SevenZipException(reader->errorString());
    if (!reader->finish())
        throw SevenZipException(tr("The archive is damaged."));
}

QVector<File> listArchive(QIODevice *archive)
{
    QSharedPointer<OpenArchive> entry = openArchive(archive);
    const QVector<ItemInfo> &items = entry->items();
    QVector<File> files;
    files.reserve(items.size());
    for (int i = 0; i < items.size(); ++i) {
        const ItemInfo &info = items.at(i);
        File file;
        file.itemIndex = i;
        file.layerIndex = 0;
        file.path = info.path;
        file.isDirectory = info.isDirectory;
        if (info.hasMode)
            file.permissions = QFile::Permissions(permissionsFromMode(info.mode));
        if (info.mtime != 0)
            file.mtime = QDateTime::fromSecsSinceEpoch(info.mtime, Qt::LocalTime);
        file.uncompressedSize = info.size;
        files.append(file);
        // Long listings must not freeze a user interface that waits for them.
        QCoreApplication::processEvents();
    }
    return files;
}

QByteArray formatKeyValuePairs(const QList<QVariant> &list)
{
    Q_ASSERT(list.size() % 2 == 0);
    QByteArray result;
    for (int i = 0; i + 1 < list.size(); i += 2) {
        if (!result.isEmpty())
            result += ", ";
        result += list.at(i).toString().toLocal8Bit() + " = "
            + list.at(i + 1).toString().toLocal8Bit();
    }
    return result;
}

// --- File

QVector<File> File::subtreeInPreorder() const
{
    QVector<File> result;
    result.append(*this);
    for (const File &child : children)
        result += child.subtreeInPreorder();
    return result;
}

bool File::operator==(const File &other) const
{
    const QFile::Permissions any(-1);
    return mtime == other.mtime && path == other.path && uncompressedSize == other.uncompressedSize
        && compressedSize == other.compressedSize && isDirectory == other.isDirectory
        && children == other.children
        && (permissions == other.permissions || permissions == any || other.permissions == any);
}

bool File::operator<(const File &other) const
{
    if (path != other.path)
        return path < other.path;
    if (mtime != other.mtime)
        return mtime < other.mtime;
    if (uncompressedSize != other.uncompressedSize)
        return uncompressedSize < other.uncompressedSize;
    if (compressedSize != other.compressedSize)
        return compressedSize < other.compressedSize;
    if (isDirectory != other.isDirectory)
        return !isDirectory;
    return int(permissions) < int(other.permissions);
}

} // namespace Lib7z
