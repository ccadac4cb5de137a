#include "installer/payload/fileutils.h"

#include "installer/payload/errors.h"
#include "updater/common/sizeformat.h"
#include "updater/common/urlpaths.h"
#include "updater/files/fileaccess.h"
#include "updater/system/processlimits.h"

#include "installer/payload/utils.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryFile>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace Pakmor {

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(strerror(error));
}

// The folders of createTemporaryDirectory() with the descriptor that locks their owner mark.
QMutex sOwnedDirectoriesMutex;
QHash<QString, int> sOwnedDirectories;

// Opens and locks the owner mark at path; -1 (errno set) when that fails. Close-on-exec: a
// program the installer starts must not keep the mark locked after the installer has gone.
int lockOwnerMark(const QString &path)
{
    const int fd
        = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Removes the mark while it is still locked, so that no other process takes it for the mark
// of an ended run in between, then lets it go.
void releaseOwnerMark(int fd, const QString &path)
{
    ::unlink(QFile::encodeName(path).constData());
    ::close(fd);
}

// Whether path is an entry of the kind (S_IFDIR, S_IFREG) that belongs to this process's
// effective user; a link never is.
bool ownedBySelf(const QString &path, mode_t kind)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0
        && (status.st_mode & S_IFMT) == kind && status.st_uid == ::geteuid();
}

const char s_alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";
const int s_alphabetSize = 62;

class RemoveDirectoryThread : public QThread
{
public:
    RemoveDirectoryThread(const QString &path, bool ignoreErrors)
        : m_path(path)
        , m_ignoreErrors(ignoreErrors)
    { }

    QString error() const { return m_error; }

protected:
    void run() override
    {
        try {
            removeDirectory(m_path, m_ignoreErrors);
        } catch (const Error &e) {
            m_error = e.message();
        }
    }

private:
    QString m_error;
    QString m_path;
    bool m_ignoreErrors;
};

void openDevice(QIODevice *device, QIODevice::OpenMode mode, const char *message,
                const QString &name)
{
    if (!device->open(mode))
        throw Error(trObject(message).arg(name, device->errorString()));
}

} // namespace

void openForRead(QIODevice *device, const QString &name)
{
    openDevice(device, QIODevice::ReadOnly, "Cannot open file %1 for reading: %2", name);
}

void openForWrite(QIODevice *device, const QString &name)
{
    openDevice(device, QIODevice::WriteOnly, "Cannot open file %1 for writing: %2", name);
}

void openForAppend(QIODevice *device, const QString &name)
{
    openDevice(device, QIODevice::ReadWrite | QIODevice::Append,
               "Cannot open file %1 for writing: %2", name);
}

QString generateTemporaryFileName(const QString &templ)
{
    if (templ.isEmpty()) {
        QTemporaryFile f;
        if (!f.open())
            throw Error(trObject("Could not open temporary file: %1").arg(f.errorString()));
        return f.fileName();
    }

    QRandomGenerator *random = QRandomGenerator::global();
    QString chars;
    for (int i = 0; i < 5; ++i)
        chars += QLatin1Char(s_alphabet[random->generate() % s_alphabetSize]);

    QString name;
    for (int n = 1;; ++n) {
        name = QString::fromLatin1("%1.tmp.%2.%3").arg(templ, chars, QString::number(n));
        if (!QFileInfo::exists(name) && !QFileInfo(name).isSymLink())
            break;
    }

    QFile f(name);
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw Error(trObject("Could not open temporary file for template %1: %2")
                        .arg(templ, f.errorString()));
    f.close();
    f.remove();
    return name;
}

QString createTemporaryDirectory(const QString &templ)
{
    const QString t = QDir::tempPath() + QLatin1String("/") + templ + QLatin1String("XXXXXX");
    QTemporaryFile f(t);
    // The file stays as the folder's owner mark, locked before the folder exists: a folder is
    // never seen without the lock of its live owner.
    f.setAutoRemove(false);
    if (!f.open())
        throw Error(trObject("Could not create temporary folder for template %1: %2")
                        .arg(t, f.errorString()));
    const QString mark = f.fileName();
    f.close();
    const int fd = lockOwnerMark(mark);
    if (fd < 0) {
        const int error = errno;
        QFile::remove(mark);
        throw Error(trObject("Could not create temporary folder for template %1: %2")
                        .arg(t, errnoText(error)));
    }
    const QString path = mark + QLatin1String("meta");
    qDebug() << "Creating meta data directory at" << path;
    // Created here with its final mode; an existing entry of that name is never reused.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0) {
        const int error = errno;
        releaseOwnerMark(fd, mark);
        throw Error(trObject("Could not create folder %1: %2").arg(path, errnoText(error)));
    }
    QMutexLocker locker(&sOwnedDirectoriesMutex);
    sOwnedDirectories.insert(path, fd);
    return path;
}

int removeStaleTemporaryDirectories(const QString &templ)
{
    // Read with the system's calls: a temporary folder may hold thousands of entries, and
    // Qt's listing would decode every name and look at every entry before any filter.
    const QByteArray prefix = QFile::encodeName(templ);
    const QString tempPath = QDir::tempPath();
    QStringList candidates;
    if (DIR *dir = ::opendir(QFile::encodeName(tempPath).constData())) {
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name.size() != prefix.size() + 10 || !name.startsWith(prefix)
                || !name.endsWith("meta")) {
                continue;
            }
            const QByteArray random = name.mid(prefix.size(), 6);
            if (std::all_of(random.cbegin(), random.cend(), [](char c) {
                    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
                        || (c >= '0' && c <= '9');
                })) {
                candidates.append(QFile::decodeName(name));
            }
        }
        ::closedir(dir);
    }
    candidates.sort();
    const QDir temp(tempPath);
    int removed = 0;
    for (const QString &candidate : qAsConst(candidates)) {
        const QString path = temp.absoluteFilePath(candidate);
        const QString mark = path.chopped(4);
        // Only this user's folders, and only with a mark of this user's beside them.
        if (!ownedBySelf(path, S_IFDIR) || !ownedBySelf(mark, S_IFREG))
            continue;
        const int fd = ::open(QFile::encodeName(mark).constData(),
                              O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
        if (fd < 0)
            continue;
        // Held: its process still runs (this one included).
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        removeDirectory(path, true);
        if (QFileInfo::exists(path)) {
            ::close(fd);
            continue;
        }
        releaseOwnerMark(fd, mark);
        qDebug().noquote()
            << QStringLiteral("Removed %1, left behind by a run that has ended.").arg(path);
        ++removed;
    }
    return removed;
}

// Why a folder could not be made. One made through the privileged helper leaves no errno here.
static QString folderErrorText(int error)
{
    return error != 0 ? errnoText(error) : trObject("Unknown error");
}

void mkpath(const QString &path)
{
    errno = 0;
    if (!QDir().mkpath(QFileInfo(path).absoluteFilePath()))
        throw Error(trObject("Could not create folder %1: %2").arg(path, folderErrorText(errno)));
}

void mkdir(const QString &path)
{
    errno = 0;
    if (!QDir().mkdir(QFileInfo(path).absoluteFilePath()))
        throw Error(trObject("Could not create folder %1: %2").arg(path, folderErrorText(errno)));
}

static void transferDirectoryContents(const QString &sourceDir, const QString &targetDir, bool move)
{
    qDebug() << (move ? "Moving" : "Copying") << sourceDir << "to" << targetDir;
    if (!QDir().mkpath(targetDir))
        throw Error(trObject("Could not create folder %1").arg(targetDir));

    QDirIterator it(sourceDir, QDir::NoDotAndDotDot | QDir::Dirs | QDir::Files);
    while (it.hasNext()) {
        const QString source = it.next();
        const QFileInfo fi = it.fileInfo();
        const QString target = targetDir + QLatin1Char('/') + fi.fileName();
        // A link to a folder elsewhere is moved as a link: following it would empty a
        // folder that is not part of the source.
        if (fi.isDir() && !(move && fi.isSymLink())) {
            transferDirectoryContents(source, target, move);
            continue;
        }
        QFile f(source);
        const bool ok = move ? f.rename(target) : f.copy(target);
        if (!ok) {
            throw Error((move ? trObject("Could not move file from %1 to %2: %3")
                              : trObject("Could not copy file from %1 to %2: %3"))
                            .arg(f.fileName(), target, f.errorString()));
        }
    }
}

void moveDirectoryContents(const QString &sourceDir, const QString &targetDir)
{
    transferDirectoryContents(sourceDir, targetDir, true);
}

void copyDirectoryContents(const QString &sourceDir, const QString &targetDir)
{
    transferDirectoryContents(sourceDir, targetDir, false);
}

void removeFiles(const QString &path, bool ignoreErrors)
{
    const QFileInfoList entries = QDir(path).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &fi : entries) {
        if (!fi.isSymLink() && !fi.isFile())
            continue;
        QFile f(fi.filePath());
        if (f.remove())
            continue;
        const QString message
            = trObject("Could not remove file %1: %2").arg(f.fileName(), f.errorString());
        if (!ignoreErrors)
            throw Error(message);
        qWarning() << message;
    }
}

void removeDirectory(const QString &path, bool ignoreErrors)
{
    if (path.isEmpty())
        return;

    QStringList dirs;
    QDirIterator it(path, QDir::AllDirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        dirs.prepend(it.next());
        removeFiles(dirs.first(), ignoreErrors);
    }
    dirs.append(path);
    removeFiles(path, ignoreErrors);

    QDir root;
    for (const QString &dir : qAsConst(dirs)) {
        errno = 0;
        if (!QFileInfo::exists(path))
            continue;
        if (root.rmdir(dir))
            continue;
        const QString message
            = trObject("Could not remove folder %1: %2").arg(dir, errnoText(errno));
        if (!ignoreErrors)
            throw Error(message);
        qWarning() << message;
    }

    // A temporary folder of this process that is gone needs its owner mark no more.
    if (!QFileInfo::exists(path)) {
        QMutexLocker locker(&sOwnedDirectoriesMutex);
        const auto owned = sOwnedDirectories.find(path);
        if (owned != sOwnedDirectories.end()) {
            releaseOwnerMark(owned.value(), path.chopped(4));
            sOwnedDirectories.erase(owned);
        }
    }
}

void removeDirectoryThreaded(const QString &path, bool ignoreErrors)
{
    // Where no descriptor is left for a thread's event loop, the removal runs here: slower for
    // a window, but it runs.
    if (!VexoUpdater::threadStartProblem().isEmpty()) {
        removeDirectory(path, ignoreErrors);
        return;
    }
    RemoveDirectoryThread thread(path, ignoreErrors);
    QEventLoop loop;
    QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit);
    thread.start(QThread::currentThread()->priority() == QThread::IdlePriority
                     ? QThread::IdlePriority
                     : QThread::InheritPriority);
    if (!thread.isFinished())
        loop.exec();
    thread.wait();
    if (!thread.error().isEmpty())
        throw Error(thread.error());
}

// What a file manager writes into every folder it shows: nobody misses it when the folder goes.
static const QLatin1String scFileManagerFiles[]
    = { QLatin1String(".DS_Store"), QLatin1String(".directory") };

bool holdsUserEntries(const QString &path)
{
    const QFileInfoList entries = QDir(path).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    return std::any_of(entries.cbegin(), entries.cend(), [](const QFileInfo &entry) {
        const QString name = entry.fileName();
        return !entry.isFile()
            || std::none_of(std::begin(scFileManagerFiles), std::end(scFileManagerFiles),
                            [&name](const QLatin1String &file) { return name == file; });
    });
}

void removeSystemGeneratedFiles(const QString &path)
{
    if (path.isEmpty())
        return;
    for (const QLatin1String &file : scFileManagerFiles)
        FileAccess::remove(path + QLatin1Char('/') + file);
}

qint64 blockingRead(QIODevice *in, char *buffer, qint64 size)
{
    if (in->atEnd())
        return 0;
    qint64 done = 0;
    while (done < size) {
        const qint64 r = in->read(buffer + done, size - done);
        if (r <= 0) {
            if (r == 0 && in->waitForReadyRead(-1) && in->bytesAvailable() > 0)
                continue;
            throw Error(trObject("Read failed after %1 bytes: %2")
                            .arg(QString::number(done), in->errorString()));
        }
        done += r;
    }
    return size;
}

qint64 blockingWrite(QIODevice *out, const char *data, qint64 size, qint64 alreadyWritten)
{
    qint64 done = 0;
    while (done < size) {
        const qint64 w = out->write(data + done, size - done);
        if (w <= 0) {
            // The system's reason is what the user is told, the limit of file size named.
            auto *file = qobject_cast<QFileDevice *>(out);
            if (file && VexoUpdater::retryBufferedWrite(file))
                continue;
            throw Error(trObject("Write failed after %1 bytes: %2")
                            .arg(QString::number(alreadyWritten + done),
                                 file ? VexoUpdater::writeFailureText(*file) : out->errorString()));
        }
        done += w;
    }
    return size;
}

qint64 blockingWrite(QIODevice *out, const QByteArray &data)
{
    return blockingWrite(out, data.constData(), data.size());
}

void blockingCopy(QIODevice *in, QIODevice *out, qint64 size)
{
    static const qint64 chunkSize = 4096;
    char buffer[chunkSize];
    qint64 copied = 0;
    while (copied < size) {
        const qint64 chunk = qMin(chunkSize, size - copied);
        // A source that ends early must not make us write stale buffer content.
        if (blockingRead(in, buffer, chunk) != chunk) {
            throw Error(trObject("Read failed after %1 bytes: %2")
                            .arg(QString::number(copied), in->errorString()));
        }
        blockingWrite(out, buffer, chunk, copied);
        copied += chunk;
    }
}

bool isPlainPathElement(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

bool leavesFolder(const QString &name)
{
    if (QDir::isAbsolutePath(name) || name.startsWith(QLatin1Char('/'))
        || name.startsWith(QLatin1Char('\\'))) {
        return true;
    }
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    return name.split(separators).contains(QStringLiteral(".."));
}

bool isLocalUrl(const QUrl &url)
{
    return url.scheme().isEmpty() || url.scheme().toLower() == QLatin1String("file");
}

QString pathFromUrl(const QUrl &url)
{
    if (url.scheme().isEmpty())
        return url.path(); // Qt 5 gives no local file for a URL without a scheme
    if (isLocalUrl(url))
        return VexoUpdater::localFileOf(url);
    const QString str = url.toString();
    if (url.scheme() == QLatin1String("resource"))
        return str.mid(8);
    return str;
}

bool isBundle(const QString &path)
{
    const QFileInfo fi(path);
    return fi.isDir() && fi.fileName().endsWith(QLatin1String(".app"))
        && QFileInfo(fi.absoluteFilePath() + QLatin1String("/Contents")).isDir();
}

QString humanReadableSize(const qint64 &size, int precision)
{
    return VexoUpdater::humanReadableSize(size, precision);
}

} // namespace Pakmor
