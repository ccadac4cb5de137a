// FileAccess on Linux: the file systems of folders, and the acts confined below a folder.
// The file systems are asked locally also while the privileged helper removes: looking at a
// folder needs no rights of its own, and where it is refused the mount table, which every
// process may read, still lists the mounts. The confined acts walk a path name by name with
// openat(2) and act with the *at(2) calls on the folder reached, never letting the system
// follow a link below the folder they are confined to.
#include "updater/files/fileaccess.h"
#include "updater/files/fileaccess_p.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// Newer than some system headers: the kernel has said so since 5.8.
#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif

namespace FileAccess {
namespace Internal {

namespace {

bool lookAtFolder(const QString &path, bool followLink, struct statx *status)
{
    return ::statx(AT_FDCWD, QFile::encodeName(path).constData(),
                   (followLink ? 0 : AT_SYMLINK_NOFOLLOW) | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_INO,
                   status)
        == 0;
}

// A mount point as the mount table writes it: blanks, tabs, line breaks and backslashes as
// octal escapes.
QByteArray mountTableUnescaped(const QByteArray &field)
{
    QByteArray result;
    result.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        if (field.at(i) == '\\' && i + 3 < field.size() && field.at(i + 1) >= '0'
            && field.at(i + 1) <= '7') {
            result.append(char(field.mid(i + 1, 3).toInt(nullptr, 8)));
            i += 3;
        } else {
            result.append(field.at(i));
        }
    }
    return result;
}

// Whether the mount table of this process lists the folder at path as a mount point.
bool listedAsMountPoint(const QString &path)
{
    const QFileInfo info(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    const QString parent = info.dir().canonicalPath();
    const QByteArray wanted = QFile::encodeName(
        parent.isEmpty() ? info.absoluteFilePath()
                         : QDir::cleanPath(parent + QLatin1Char('/') + info.fileName()));
    FILE *const table = std::fopen("/proc/self/mountinfo", "re");
    if (!table)
        return false;
    bool listed = false;
    char *line = nullptr;
    size_t capacity = 0;
    while (!listed && ::getline(&line, &capacity, table) > 0) {
        // "id parent major:minor root mount-point options ...": the fifth field.
        const QList<QByteArray> fields = QByteArray(line).split(' ');
        listed = fields.size() > 4 && mountTableUnescaped(fields.at(4)) == wanted;
    }
    std::free(line);
    std::fclose(table);
    return listed;
}

} // namespace

bool folderDevice(const QString &path, quint64 *device)
{
    struct statx status;
    if (!lookAtFolder(path, true, &status))
        return false;
    *device = makedev(status.stx_dev_major, status.stx_dev_minor);
    return true;
}

bool isMountedFolder(const QString &path, quint64 parentDevice, quint64 *device)
{
    *device = parentDevice;
    struct statx status;
    if (lookAtFolder(path, false, &status)) {
        *device = makedev(status.stx_dev_major, status.stx_dev_minor);
        if (*device != parentDevice)
            return true;
        if (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
            return (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    } else if (errno == ENOENT || errno == ENOTDIR) {
        return false;
    }
    return listedAsMountPoint(path);
}

bool fileGroup(const QString &path, uint *group, bool *reads)
{
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    *group = uint(status.st_gid);
    *reads = (status.st_mode & S_IRGRP) != 0;
    return true;
}

} // namespace Internal
} // namespace FileAccess

namespace FileAccess {
namespace Confined {

namespace {

// Links followed on the way to one entry, as the system allows.
const int scConfinedLinksAtMost = 40;
// New names tried for a copy before it gets its own.
const int scConfinedCopyNameAttempts = 100;

// Why an act failed: the system's error, or a path that leads out of the root.
struct ConfinedFailure
{
    int code = 0;
    bool outside = false;
};

// Where an act takes place: the folder that holds the entry, opened, and the entry's name in
// it. Not confined, the folder is the working folder and the name the whole path.
class ConfinedPlace
{
    Q_DISABLE_COPY(ConfinedPlace)

public:
    ConfinedPlace() = default;
    ~ConfinedPlace()
    {
        if (folder >= 0)
            ::close(folder);
    }

    int folder = AT_FDCWD;
    QByteArray name;
    bool confined = false;
};

bool confinedFail(ConfinedFailure *failure, int code)
{
    failure->code = code;
    return false;
}

// The clean absolute form of path; only its text is looked at (a relative path is taken from
// the working folder), so no file engine of the process is asked.
QString confinedAbsolute(const QString &path)
{
    if (path.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(path);
    return QDir::cleanPath(QDir::currentPath() + QLatin1Char('/') + path);
}

// The names of path below the clean absolute folder; false when it does not lie below it.
bool confinedNamesBelow(const QString &path, const QString &folder, QString *relative)
{
    if (folder.isEmpty())
        return false;
    const int start = folder == QLatin1String("/") ? 1 : folder.size() + 1;
    if (path.size() <= start || !path.startsWith(folder)
        || (folder != QLatin1String("/") && path.at(folder.size()) != QLatin1Char('/'))) {
        return false;
    }
    *relative = path.mid(start);
    return true;
}

QByteArray confinedResolved(const QString &folder)
{
    char *resolved = ::realpath(QFile::encodeName(folder).constData(), nullptr);
    if (!resolved)
        return QByteArray();
    const QByteArray result(resolved);
    std::free(resolved);
    return result;
}

// The rest of an absolute link target below root (empty for root itself); false when it does
// not lie there by its names.
bool confinedTargetBelow(const QByteArray &target, const QByteArray &root, QByteArray *rest)
{
    if (root.isEmpty())
        return false;
    if (root == "/") {
        *rest = target.mid(1);
        return true;
    }
    if (target == root) {
        rest->clear();
        return true;
    }
    if (target.size() > root.size() && target.startsWith(root) && target.at(root.size()) == '/') {
        *rest = target.mid(root.size() + 1);
        return true;
    }
    return false;
}

QByteArray confinedReadLink(int folder, const QByteArray &name)
{
    QByteArray target(256, Qt::Uninitialized);
    forever {
        const ssize_t length
            = ::readlinkat(folder, name.constData(), target.data(), size_t(target.size()));
        if (length < 0)
            return QByteArray();
        if (length < target.size()) {
            target.truncate(int(length));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

// The folders of path one after the other by their names, as mkdir -p makes them.
bool makePathByName(const QByteArray &path, int *code)
{
    for (int slash = 0;;) {
        slash = path.indexOf('/', slash + 1);
        const QByteArray level = slash < 0 ? path : path.left(slash);
        if (::mkdir(level.constData(), 0777) != 0 && errno != EEXIST) {
            *code = errno;
            return false;
        }
        if (slash < 0)
            break;
    }
    struct stat status;
    if (::stat(path.constData(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        *code = ENOTDIR;
        return false;
    }
    return true;
}

// Opens the folder that holds path (clean absolute) below the root, walking from root; see
// fileaccess.h. followLast: a link at the last name is resolved as those on the way are, and
// place names what it leads to. createFolders: missing folders on the way are made (with the
// last name too when followLast).
bool reachBelow(const QString &root, const QString &relative, bool followLast, bool createFolders,
                ConfinedPlace *place, ConfinedFailure *failure)
{
    const QByteArray rootName = QFile::encodeName(root);
    int rootFolder = ::open(rootName.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // The folder itself is made as its path leads, where folders are made on the way.
    int made = 0;
    if (rootFolder < 0 && errno == ENOENT && createFolders && makePathByName(rootName, &made))
        rootFolder = ::open(rootName.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootFolder < 0)
        return confinedFail(failure, made ? made : errno);
    QByteArray resolvedRoot;
    bool resolvedRootKnown = false;

    std::vector<int> folders { rootFolder };
    const auto closeAll = [&folders] {
        for (const int folder : folders)
            ::close(folder);
        folders.clear();
    };
    // The entry name in folder top, the last folder reached, which the place keeps open.
    const auto arrive = [&](int top, const QByteArray &name) {
        folders.pop_back();
        closeAll();
        place->folder = top;
        place->name = name;
        place->confined = true;
        return true;
    };
    const auto backToRoot = [&folders] {
        while (folders.size() > 1) {
            ::close(folders.back());
            folders.pop_back();
        }
    };
    std::deque<QByteArray> pending;
    for (const QByteArray &name : QFile::encodeName(relative).split('/'))
        pending.push_back(name);
    int links = 0;
    while (!pending.empty()) {
        const QByteArray name = pending.front();
        pending.pop_front();
        const bool last = pending.empty();
        const int top = folders.back();
        if (name.isEmpty() || name == ".") {
            if (!last)
                continue;
            closeAll();
            return confinedFail(failure, EINVAL);
        }
        if (name == "..") {
            if (folders.size() == 1) {
                closeAll();
                failure->outside = true;
                return false;
            }
            if (last) {
                closeAll();
                return confinedFail(failure, EINVAL);
            }
            ::close(top);
            folders.pop_back();
            continue;
        }
        if (last && !followLast) {
            return arrive(top, name);
        }
        struct stat status;
        if (::fstatat(top, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            const int code = errno;
            if (code == ENOENT && createFolders && ++links <= scConfinedLinksAtMost) {
                if (::mkdirat(top, name.constData(), 0777) != 0 && errno != EEXIST) {
                    const int made = errno;
                    closeAll();
                    return confinedFail(failure, made);
                }
                pending.push_front(name);
                continue;
            }
            if (code == ENOENT && last) {
                return arrive(top, name);
            }
            closeAll();
            return confinedFail(failure, code);
        }
        if (S_ISLNK(status.st_mode)) {
            const QByteArray target = confinedReadLink(top, name);
            if (++links > scConfinedLinksAtMost || target.isEmpty()) {
                closeAll();
                return confinedFail(failure, target.isEmpty() ? ENOENT : ELOOP);
            }
            QByteArray rest = target;
            if (target.startsWith('/')) {
                if (!resolvedRootKnown) {
                    resolvedRoot = confinedResolved(root);
                    resolvedRootKnown = true;
                }
                if (!confinedTargetBelow(target, rootName, &rest)
                    && !confinedTargetBelow(target, resolvedRoot, &rest)) {
                    closeAll();
                    failure->outside = true;
                    return false;
                }
                backToRoot();
            }
            // Its names take the link's place, from the folder that holds it (from root for an
            // absolute one). One that names no entry of its own ("." as the last name) fails
            // below.
            const QList<QByteArray> names = rest.split('/');
            for (int i = names.size() - 1; i >= 0; --i) {
                if (!names.at(i).isEmpty() && names.at(i) != ".")
                    pending.push_front(names.at(i));
            }
            continue;
        }
        if (last) {
            return arrive(top, name);
        }
        if (!S_ISDIR(status.st_mode)) {
            closeAll();
            return confinedFail(failure, ENOTDIR);
        }
        const int next
            = ::openat(top, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            const int code = errno;
            // Replaced since it was looked at: looked at again.
            if ((code == ENOTDIR || code == ELOOP || code == ENOENT)
                && ++links <= scConfinedLinksAtMost) {
                pending.push_front(name);
                continue;
            }
            closeAll();
            return confinedFail(failure, code);
        }
        folders.push_back(next);
    }
    closeAll();
    return confinedFail(failure, EINVAL);
}

// Where path is acted on: below root, the folder that holds it reached from root; elsewhere
// the path itself, by its name.
// The names of path below root (clean absolute), by root's own path or, where a path is spelt
// as root resolves (a link on root's way), by where root leads: false for a path below
// neither. Where root leads is asked once per root and thread, once root is there.
bool confinedRelative(const QString &root, const QString &path, QString *relative)
{
    if (root.isEmpty())
        return false;
    if (confinedNamesBelow(path, root, relative))
        return true;
    // A root that is not there yet is looked at again the next time.
    thread_local QString lastRoot;
    thread_local QString lastResolved;
    if (root != lastRoot || lastResolved.isEmpty()) {
        lastResolved = QFile::decodeName(confinedResolved(root));
        lastRoot = root;
    }
    return !lastResolved.isEmpty() && lastResolved != root
        && confinedNamesBelow(path, lastResolved, relative);
}

bool reach(const QString &root, const QString &path, bool followLast, bool createFolders,
           ConfinedPlace *place, ConfinedFailure *failure)
{
    const QString clean = confinedAbsolute(path);
    const QString folder = root.isEmpty() ? QString() : confinedAbsolute(root);
    QString relative;
    if (confinedRelative(folder, clean, &relative))
        return reachBelow(folder, relative, followLast, createFolders, place, failure);
    place->name = QFile::encodeName(clean);
    return true;
}

bool confinedReport(QString *error, const ConfinedFailure &failure, const QString &path,
                    const QString &root)
{
    if (error) {
        *error = failure.outside ? Internal::outsideText(path, root)
                                 : QString::fromLocal8Bit(std::strerror(failure.code));
    }
    return false;
}

// reach() for the entry at path, without making folders; a failure's reason goes to error.
bool reachEntry(const QString &root, const QString &path, bool followLast, ConfinedPlace *place,
                QString *error)
{
    ConfinedFailure failure;
    return reach(root, path, followLast, false, place, &failure)
        || confinedReport(error, failure, path, root);
}

// reachEntry() for two entries; a link as the last element of either is not followed.
bool reachEntries(const QString &root, const QString &first, const QString &second,
                  ConfinedPlace *firstPlace, ConfinedPlace *secondPlace, QString *error)
{
    return reachEntry(root, first, false, firstPlace, error)
        && reachEntry(root, second, false, secondPlace, error);
}

bool confinedSystemFailure(QString *error, int code)
{
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(code));
    return false;
}

QFile::Permissions confinedPermissions(mode_t mode)
{
    QFile::Permissions permissions;
    if (mode & S_IRUSR)
        permissions |= QFile::ReadOwner | QFile::ReadUser;
    if (mode & S_IWUSR)
        permissions |= QFile::WriteOwner | QFile::WriteUser;
    if (mode & S_IXUSR)
        permissions |= QFile::ExeOwner | QFile::ExeUser;
    if (mode & S_IRGRP)
        permissions |= QFile::ReadGroup;
    if (mode & S_IWGRP)
        permissions |= QFile::WriteGroup;
    if (mode & S_IXGRP)
        permissions |= QFile::ExeGroup;
    if (mode & S_IROTH)
        permissions |= QFile::ReadOther;
    if (mode & S_IWOTH)
        permissions |= QFile::WriteOther;
    if (mode & S_IXOTH)
        permissions |= QFile::ExeOther;
    return permissions;
}

// Flags for openat(2): never follow a link at the last name where it was resolved already.
int lastNameFlags(const ConfinedPlace &place)
{
    return place.confined ? O_NOFOLLOW : 0;
}

// Opens path below root with flags (O_CLOEXEC added); a link at the last name is followed as
// those on the way are where followLast says so, never by the system. The descriptor, or -1.
int openBelow(const QString &root, const QString &path, bool followLast, int flags, mode_t mode,
              QString *error)
{
    ConfinedPlace place;
    if (!reachEntry(root, path, followLast, &place, error))
        return -1;
    const int descriptor
        = ::openat(place.folder, place.name.constData(),
                   flags | O_CLOEXEC | (followLast ? lastNameFlags(place) : O_NOFOLLOW), mode);
    if (descriptor < 0)
        confinedSystemFailure(error, errno);
    return descriptor;
}

int openFlags(QIODevice::OpenMode mode)
{
    // As QFile takes a mode: Append and NewOnly write, WriteOnly alone empties the file.
    if (mode & (QIODevice::Append | QIODevice::NewOnly))
        mode |= QIODevice::WriteOnly;
    if ((mode & QIODevice::WriteOnly)
        && !(mode & (QIODevice::ReadOnly | QIODevice::Append | QIODevice::NewOnly))) {
        mode |= QIODevice::Truncate;
    }
    int flags = O_RDONLY;
    if ((mode & QIODevice::ReadWrite) == QIODevice::ReadWrite)
        flags = O_RDWR;
    else if (mode & QIODevice::WriteOnly)
        flags = O_WRONLY;
    if ((mode & QIODevice::WriteOnly) && !(mode & QIODevice::ExistingOnly))
        flags |= O_CREAT;
    if (mode & QIODevice::Truncate)
        flags |= O_TRUNC;
    if (mode & QIODevice::Append)
        flags |= O_APPEND;
    if (mode & QIODevice::NewOnly)
        flags |= O_EXCL;
    return flags;
}

bool renameAt(int fromFolder, const QByteArray &fromName, int toFolder, const QByteArray &toName,
              bool replace, int *code)
{
    if (replace) {
        if (::renameat(fromFolder, fromName.constData(), toFolder, toName.constData()) == 0)
            return true;
        *code = errno;
        return false;
    }
    if (::renameat2(fromFolder, fromName.constData(), toFolder, toName.constData(),
                    RENAME_NOREPLACE)
        == 0) {
        return true;
    }
    *code = errno;
    if (*code != EINVAL && *code != ENOSYS && *code != EOPNOTSUPP)
        return false;
    // A file system that cannot refuse to replace: looked at first.
    struct stat status;
    if (::fstatat(toFolder, toName.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        *code = EEXIST;
        return false;
    }
    if (::renameat(fromFolder, fromName.constData(), toFolder, toName.constData()) == 0)
        return true;
    *code = errno;
    return false;
}

} // namespace

bool applies(const QString &root, const QString &path)
{
    QString relative;
    return !root.isEmpty()
        && confinedRelative(confinedAbsolute(root), confinedAbsolute(path), &relative);
}

bool remove(const QString &root, const QString &path, QString *error)
{
    ConfinedPlace place;
    if (!reachEntry(root, path, false, &place, error))
        return false;
    return ::unlinkat(place.folder, place.name.constData(), 0) == 0
        || confinedSystemFailure(error, errno);
}

bool removeDir(const QString &root, const QString &path, QString *error)
{
    ConfinedPlace place;
    if (!reachEntry(root, path, false, &place, error))
        return false;
    return ::unlinkat(place.folder, place.name.constData(), AT_REMOVEDIR) == 0
        || confinedSystemFailure(error, errno);
}

bool rename(const QString &root, const QString &from, const QString &to, bool replace,
            QString *error)
{
    ConfinedPlace source;
    ConfinedPlace target;
    if (!reachEntries(root, from, to, &source, &target, error))
        return false;
    int code = 0;
    return renameAt(source.folder, source.name, target.folder, target.name, replace, &code)
        || confinedSystemFailure(error, code);
}

bool makeDir(const QString &root, const QString &path, bool parents, QString *error)
{
    ConfinedPlace place;
    ConfinedFailure failure;
    if (!reach(root, path, parents, parents, &place, &failure))
        return confinedReport(error, failure, path, root);
    if (!place.confined && parents) {
        int code = 0;
        return makePathByName(place.name, &code) || confinedSystemFailure(error, code);
    }
    if (!parents) {
        return ::mkdirat(place.folder, place.name.constData(), 0777) == 0
            || confinedSystemFailure(error, errno);
    }
    // Made or found on the way: a folder must be there now.
    struct stat status;
    if (::fstatat(place.folder, place.name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return confinedSystemFailure(error, errno);
    return S_ISDIR(status.st_mode) || confinedSystemFailure(error, ENOTDIR);
}

int open(const QString &root, const QString &path, QIODevice::OpenMode mode, QString *error)
{
    // With NewOnly nothing may be at the name, a link neither.
    return openBelow(root, path, !(mode & QIODevice::NewOnly), openFlags(mode), 0666, error);
}

int openToRead(const QString &root, const QString &path, QString *error)
{
    return openBelow(root, path, false, O_RDONLY | O_NONBLOCK, 0, error);
}

int createNew(const QString &root, const QString &path, QFile::Permissions permissions,
              QString *error)
{
    return openBelow(root, path, false, O_RDWR | O_CREAT | O_EXCL,
                     mode_t(Internal::modeFromPermissions(permissions)), error);
}

bool setPermissions(const QString &root, const QString &path, QFile::Permissions permissions,
                    QString *error)
{
    ConfinedPlace place;
    if (!reachEntry(root, path, true, &place, error))
        return false;
    return ::fchmodat(place.folder, place.name.constData(),
                      mode_t(Internal::modeFromPermissions(permissions)),
                      place.confined ? AT_SYMLINK_NOFOLLOW : 0)
        == 0
        || confinedSystemFailure(error, errno);
}

bool setGroup(const QString &root, const QString &path, uint group, bool reads, QString *error)
{
    ConfinedPlace place;
    if (!reachEntry(root, path, false, &place, error))
        return false;
    struct stat status;
    if (::fstatat(place.folder, place.name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return confinedSystemFailure(error, errno);
    if (S_ISLNK(status.st_mode))
        return confinedSystemFailure(error, ELOOP);
    if (status.st_gid != gid_t(group)
        && ::fchownat(place.folder, place.name.constData(), uid_t(-1), gid_t(group),
                      AT_SYMLINK_NOFOLLOW)
            != 0) {
        return confinedSystemFailure(error, errno);
    }
    mode_t mode = status.st_mode & 07777;
    if (reads && (mode & S_IRUSR))
        mode |= S_IRGRP;
    if (reads && (mode & S_IXUSR))
        mode |= S_IXGRP;
    if (mode == (status.st_mode & 07777))
        return true;
    return ::fchmodat(place.folder, place.name.constData(), mode, AT_SYMLINK_NOFOLLOW) == 0
        || confinedSystemFailure(error, errno);
}

bool resize(const QString &root, const QString &path, qint64 size, QString *error)
{
    // Without waiting: a FIFO found there is no file to resize.
    const int descriptor = openBelow(root, path, true, O_WRONLY | O_NONBLOCK, 0, error);
    if (descriptor < 0)
        return false;
    const bool resized = ::ftruncate(descriptor, off_t(size)) == 0;
    const int code = errno;
    ::close(descriptor);
    return resized || confinedSystemFailure(error, code);
}

bool createSymLink(const QString &root, const QString &target, const QString &linkPath,
                   QString *error)
{
    if (target.isEmpty())
        return confinedSystemFailure(error, ENOENT);
    ConfinedPlace place;
    if (!reachEntry(root, linkPath, false, &place, error))
        return false;
    return ::symlinkat(QFile::encodeName(target).constData(), place.folder, place.name.constData())
        == 0
        || confinedSystemFailure(error, errno);
}

bool createHardLink(const QString &root, const QString &existing, const QString &linkPath,
                    QString *error)
{
    ConfinedPlace source;
    ConfinedPlace target;
    if (!reachEntries(root, existing, linkPath, &source, &target, error))
        return false;
    return ::linkat(source.folder, source.name.constData(), target.folder, target.name.constData(),
                    0)
        == 0
        || confinedSystemFailure(error, errno);
}

bool copy(const QString &root, const QString &source, const QString &target,
          const std::function<void(int descriptor, QFile::Permissions permissions)> &prepare,
          QString *error)
{
    ConfinedPlace to;
    if (!reachEntry(root, target, false, &to, error))
        return false;
    struct stat status;
    if (::fstatat(to.folder, to.name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0)
        return confinedSystemFailure(error, EEXIST);
    const int in = openBelow(root, source, true, O_RDONLY | O_NONBLOCK, 0, error);
    if (in < 0)
        return false;
    int code = 0;
    if (::fstat(in, &status) != 0 || !S_ISREG(status.st_mode)) {
        code = errno ? errno : EINVAL;
        ::close(in);
        return confinedSystemFailure(error, code);
    }

    // Under a new name beside the target, which only this copy may have.
    const int slash = to.name.lastIndexOf('/');
    const QByteArray folderPart = to.confined || slash < 0 ? QByteArray() : to.name.left(slash + 1);
    const QByteArray base = to.confined ? to.name : to.name.mid(slash + 1);
    QByteArray temporary;
    int out = -1;
    for (int attempt = 0; attempt < scConfinedCopyNameAttempts && out < 0; ++attempt) {
        temporary = folderPart + '.' + base + ".copy."
            + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        out = ::openat(to.folder, temporary.constData(),
                       O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0 && errno != EEXIST)
            break;
    }
    if (out < 0) {
        code = errno;
        ::close(in);
        return confinedSystemFailure(error, code);
    }
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    bool ok = true;
    forever {
        const ssize_t got = ::read(in, buffer.data(), size_t(buffer.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = got == 0;
            code = errno;
            break;
        }
        for (ssize_t written = 0; ok && written < got;) {
            const ssize_t put = ::write(out, buffer.constData() + written, size_t(got - written));
            if (put < 0 && errno == EINTR)
                continue;
            ok = put > 0;
            code = errno;
            written += qMax<ssize_t>(put, 0);
        }
        if (!ok)
            break;
    }
    ::close(in);
    // The source's group too, where this process may give it (as root does): a copy put back
    // in the place of its source (an update's backup) leaves it readable for the same group.
    if (ok && (status.st_mode & S_IRGRP))
        (void)::fchown(out, uid_t(-1), status.st_gid);
    if (ok && ::fchmod(out, status.st_mode & 0777) != 0) {
        ok = false;
        code = errno;
    }
    if (ok && prepare)
        prepare(out, confinedPermissions(status.st_mode));
    if (ok)
        ok = renameAt(to.folder, temporary, to.folder, to.name, false, &code);
    ::close(out);
    if (!ok)
        ::unlinkat(to.folder, temporary.constData(), 0);
    return ok || confinedSystemFailure(error, code);
}

} // namespace Confined
} // namespace FileAccess
