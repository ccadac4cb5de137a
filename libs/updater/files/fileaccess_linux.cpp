// FileAccess on Linux: the file systems of folders, and the acts confined below a folder.
// The file systems are asked locally also while the privileged helper removes: looking at a
// folder needs no rights of its own, and where it is refused the mount table, which every
// process may read, still lists the mounts. The confined acts walk a path name by name with
// openat(2) and act with the *at(2) calls on the folder reached, never letting the system
// follow a link below the folder they are confined to.
#include "updater/files/fileaccess.h"
#include "updater/files/fileaccess_p.h"
#include "updater/common/sizeformat.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRandomGenerator>
#include <QVector>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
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

bool namesEndingIn(const QString &path, const QByteArray &suffix, QStringList *names)
{
    const int folder = ::open(QFile::encodeName(path).constData(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return false;
    DIR *const listing = ::fdopendir(folder);
    if (!listing) {
        ::close(folder);
        return false;
    }
    const size_t suffixLength = size_t(suffix.size());
    while (const dirent *entry = ::readdir(listing)) {
        const size_t length = std::strlen(entry->d_name);
        if (length >= suffixLength
            && std::memcmp(entry->d_name + length - suffixLength, suffix.constData(), suffixLength)
                == 0) {
            names->append(QFile::decodeName(QByteArray(entry->d_name, int(length))));
        }
    }
    ::closedir(listing);
    return true;
}

} // namespace Internal
} // namespace FileAccess

namespace FileAccess {
namespace Confined {

namespace {

// New names tried for a copy before it gets its own.
const int scConfinedCopyNameAttempts = 100;
// Times one folder on the way is made, or found gone again, before the walk gives up: another
// process that removes it each time it is made would otherwise keep the walk going.
const int scConfinedWalkAttempts = 40;

// Why an act failed: the system's error, a link met below the root (its path), or a path that
// leads above the root.
struct ConfinedFailure
{
    int code = 0;
    QByteArray link;
    bool outside = false;
};

// A folder held open while acts use it; closed with its last user, so that the walk's cache
// and the places it hands out may share it.
class ConfinedFolder
{
    Q_DISABLE_COPY(ConfinedFolder)

public:
    explicit ConfinedFolder(int descriptor)
        : descriptor(descriptor)
    { }
    ~ConfinedFolder() { ::close(descriptor); }

    const int descriptor;
};
using ConfinedFolderHold = std::shared_ptr<ConfinedFolder>;

// Where an act takes place: the folder that holds the entry, held open, and the entry's name in
// it. Not confined, the folder is the working folder and the name the whole path.
class ConfinedPlace
{
    Q_DISABLE_COPY(ConfinedPlace)

public:
    ConfinedPlace() = default;

    int folder = AT_FDCWD;
    ConfinedFolderHold held;
    QByteArray name;
    bool confined = false;
};

// The folder a thread reached last below a root, held open: the next act in it, or below it,
// starts there instead of at the root. Acts on many entries of one folder (an extraction, a
// removal) so reach each in one step, whatever the depth. The descriptor pins the folder it was
// opened on, which was reached without a link; before each use its path is looked at once more,
// so that a folder renamed or replaced since (by a step of the run, or by the system's own
// tools) is reached afresh.
struct ConfinedLastFolder
{
    QByteArray root;
    // The folder held for root when the walk began (hold()); null for a root opened by its path.
    // A walk from another hold of the same root (a new run) is another walk.
    ConfinedFolderHold rootFolder;
    // The names below root, '/' between them; empty for root itself.
    QByteArray names;
    ConfinedFolderHold folder;
    dev_t device = 0;
    ino_t inode = 0;
};

// A root held for a run (hold()): its folder opened once, null until it is there.
struct ConfinedHeldRoot
{
    QByteArray root;
    ConfinedFolderHold folder;
    // The folder found at root's name was not the run's (refuse()): no act reaches below root.
    bool refused = false;
};

// Every root held, for every thread. Few: the installation folder of the run, and in the
// privileged helper the folders its clients named.
QMutex g_confinedHeldMutex;
QVector<ConfinedHeldRoot> g_confinedHeld;
// How many roots are held: the walks of a process that holds none never take the lock.
std::atomic<int> g_confinedHeldCount { 0 };

// The entry of the held root (clean absolute); null when root is not held. Under the lock.
ConfinedHeldRoot *confinedHeldEntry(const QByteArray &root)
{
    for (ConfinedHeldRoot &held : g_confinedHeld) {
        if (held.root == root)
            return &held;
    }
    return nullptr;
}

// Whether the folder of descriptor has been removed (no name leads to it any more).
bool confinedFolderGone(int descriptor)
{
    struct stat status;
    return ::fstat(descriptor, &status) == 0 && status.st_nlink == 0;
}

// The folder held for root, and whether root is held at all (*held): a root held whose folder
// was not there yet has none, and the walk that opens it first hands it over
// (confinedAdoptRoot()).
ConfinedFolderHold confinedHeldRoot(const QByteArray &root, bool *held, bool *refused = nullptr)
{
    *held = false;
    if (refused)
        *refused = false;
    if (g_confinedHeldCount.load(std::memory_order_acquire) == 0)
        return ConfinedFolderHold();
    QMutexLocker lock(&g_confinedHeldMutex);
    const ConfinedHeldRoot *const entry = confinedHeldEntry(root);
    if (!entry)
        return ConfinedFolderHold();
    *held = true;
    if (refused)
        *refused = entry->refused;
    return entry->folder;
}

// The folder that a walk opened for the held root that had none: it is the root's from now on,
// unless another walk was first (then that one's).
ConfinedFolderHold confinedAdoptRoot(const QByteArray &root, const ConfinedFolderHold &opened)
{
    QMutexLocker lock(&g_confinedHeldMutex);
    ConfinedHeldRoot *const entry = confinedHeldEntry(root);
    if (!entry)
        return opened;
    if (!entry->folder)
        entry->folder = opened;
    return entry->folder;
}

// Whether the system can walk a path without following any link in one call (openat2(2) with
// RESOLVE_NO_SYMLINKS, Linux 5.6): once refused (an older system, a sandbox that filters the
// call), the walk goes name by name.
std::atomic<bool> g_confinedResolveUsable { true };

bool confinedFail(ConfinedFailure *failure, int code)
{
    failure->code = code;
    return false;
}

// The clean absolute form of path; only its text is looked at (a relative path is taken from
// the working folder), so no file engine of the process is asked.
QString confinedAbsolute(const QString &path)
{
    if (Internal::isCleanAbsolute(path))
        return path;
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

// The path of the folder whose names below root are names ('/' between them; empty: root).
QByteArray confinedLevel(const QByteArray &root, const QByteArray &names)
{
    if (names.isEmpty())
        return root;
    return root.endsWith('/') ? root + names : root + '/' + names;
}

// Whether the names of the folder the thread reached last begin the names wanted.
bool confinedLeadsTo(const QByteArray &names, const QByteArray &wanted)
{
    return names.isEmpty() || names == wanted
        || (wanted.size() > names.size() && wanted.startsWith(names)
            && wanted.at(names.size()) == '/');
}

// Whether the folder the thread reached last is still where its path leads (see
// ConfinedLastFolder), one look at its path: below a held root, the path from the folder held,
// never root's own path, which may lead elsewhere by now.
bool confinedStillThere(const ConfinedLastFolder &last)
{
    if (last.rootFolder && last.names.isEmpty())
        return last.folder == last.rootFolder;
    struct stat status;
    const int looked = last.rootFolder
        ? ::fstatat(last.rootFolder->descriptor, last.names.constData(), &status,
                    AT_SYMLINK_NOFOLLOW)
        : ::fstatat(AT_FDCWD, confinedLevel(last.root, last.names).constData(), &status,
                    last.names.isEmpty() ? 0 : AT_SYMLINK_NOFOLLOW);
    return looked == 0 && S_ISDIR(status.st_mode) && status.st_dev == last.device
        && status.st_ino == last.inode;
}

// The rest of the walk in one call of the system, which follows no link and does not leave
// start; -1 with errno set where it cannot.
int confinedResolveBeneath(int start, const QByteArray &rest)
{
    if (!g_confinedResolveUsable.load(std::memory_order_relaxed))
        return -1;
    struct open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
    const long descriptor = ::syscall(SYS_openat2, start, rest.constData(), &how, sizeof how);
    if (descriptor >= 0)
        return int(descriptor);
    const int code = errno;
    if (code == ENOSYS || code == EPERM || code == EINVAL || code == E2BIG || code == EOPNOTSUPP) {
        g_confinedResolveUsable.store(false, std::memory_order_relaxed);
    }
    errno = code;
    return -1;
}

// Opens the folder whose names below root (clean absolute) are wanted ('/' between them, empty
// for root itself), reached from root without following any link; see fileaccess.h. With
// createFolders the missing folders on the way are made. At most a few descriptors are open at
// a time, however deep: the folder before, the one reached, and the thread's last folder
// (ConfinedLastFolder), which the result becomes.
ConfinedFolderHold reachFolder(const QByteArray &root, const QByteArray &wanted, bool createFolders,
                               ConfinedFailure *failure)
{
    ConfinedLastFolder fallback;
    ConfinedLastFolder &last = Internal::ThreadCache<ConfinedLastFolder>::of(&fallback);
    bool held = false;
    bool refused = false;
    ConfinedFolderHold heldRoot = confinedHeldRoot(root, &held, &refused);
    // Whatever root's name leads to now is not the folder the run may work in.
    if (refused) {
        failure->outside = true;
        return ConfinedFolderHold();
    }
    // The folder is looked at once, whether it is the one wanted or one on its way.
    const bool reusable = last.folder && last.root == root && last.rootFolder == heldRoot
        && confinedLeadsTo(last.names, wanted) && confinedStillThere(last);
    if (reusable && last.names == wanted)
        return last.folder;

    ConfinedFolderHold current;
    // Where the names still to walk begin in wanted.
    int from = 0;
    if (reusable) {
        current = last.folder;
        from = last.names.isEmpty() ? 0 : last.names.size() + 1;
    } else if (heldRoot) {
        // The folder the run opened, wherever root's path leads now.
        current = heldRoot;
    } else {
        int rootFolder = ::open(root.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        // The folder itself is made as its path leads, where folders are made on the way.
        int made = 0;
        if (rootFolder < 0 && errno == ENOENT && createFolders && makePathByName(root, &made))
            rootFolder = ::open(root.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (rootFolder < 0) {
            confinedFail(failure, made ? made : errno);
            return ConfinedFolderHold();
        }
        current = std::make_shared<ConfinedFolder>(rootFolder);
        // A root held that was not there when it was named: opened once, here.
        if (held)
            current = heldRoot = confinedAdoptRoot(root, current);
    }

    if (from < wanted.size()) {
        const int resolved = confinedResolveBeneath(current->descriptor, wanted.mid(from));
        if (resolved >= 0) {
            current = std::make_shared<ConfinedFolder>(resolved);
            from = wanted.size();
        }
    }
    // Name by name where the one call could not (a folder to make, a link, an older system):
    // which name failed, and why, is known there too.
    const QList<QByteArray> names
        = from < wanted.size() ? wanted.mid(from).split('/') : QList<QByteArray>();
    for (int reached = 0, attempts = 0; reached < names.size();) {
        const QByteArray &name = names.at(reached);
        const int next = ::openat(current->descriptor, name.constData(),
                                  O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next >= 0) {
            current = std::make_shared<ConfinedFolder>(next);
            ++reached;
            attempts = 0;
            continue;
        }
        const int code = errno;
        if (code == ENOENT && createFolders && ++attempts <= scConfinedWalkAttempts) {
            if (::mkdirat(current->descriptor, name.constData(), 0777) == 0 || errno == EEXIST)
                continue;
            confinedFail(failure, errno);
            return ConfinedFolderHold();
        }
        struct stat status;
        if ((code == ELOOP || code == ENOTDIR)
            && ::fstatat(current->descriptor, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISLNK(status.st_mode)) {
            QByteArray link = wanted.left(from);
            for (int i = 0; i <= reached; ++i) {
                if (!link.isEmpty() && !link.endsWith('/'))
                    link += '/';
                link += names.at(i);
            }
            failure->link = confinedLevel(root, link);
            return ConfinedFolderHold();
        }
        confinedFail(failure, code);
        return ConfinedFolderHold();
    }

    struct stat status;
    if (::fstat(current->descriptor, &status) == 0) {
        last.root = root;
        last.rootFolder = heldRoot;
        last.names = wanted;
        last.folder = current;
        last.device = status.st_dev;
        last.inode = status.st_ino;
    }
    return current;
}

// Whether the names of a path below a root ('/' between them) are all plain: none empty, "."
// or "..", which a clean path below root never holds. *above: one of them is "..".
bool confinedPlainNames(const QByteArray &names, bool *above)
{
    const char *const end = names.constData() + names.size();
    for (const char *name = names.constData();;) {
        const char *slash = static_cast<const char *>(std::memchr(name, '/', size_t(end - name)));
        if (!slash)
            slash = end;
        const qptrdiff length = slash - name;
        if (length == 2 && name[0] == '.' && name[1] == '.') {
            *above = true;
            return false;
        }
        if (length == 0 || (length == 1 && name[0] == '.'))
            return false;
        if (slash == end)
            return true;
        name = slash + 1;
    }
}

// Opens the folder that holds path (clean absolute) below the root, walking from root without
// following any link, and names the entry in it; see fileaccess.h. createFolders: missing
// folders on the way are made.
bool reachBelow(const QString &root, const QString &relative, bool createFolders,
                ConfinedPlace *place, ConfinedFailure *failure)
{
    const QByteArray names = QFile::encodeName(relative);
    // Whoever asks for a place with names that are not plain gets none.
    if (!confinedPlainNames(names, &failure->outside))
        return failure->outside ? false : confinedFail(failure, EINVAL);
    const int slash = names.lastIndexOf('/');
    const ConfinedFolderHold folder
        = reachFolder(QFile::encodeName(root), slash < 0 ? QByteArray() : names.left(slash),
                      createFolders, failure);
    if (!folder)
        return false;
    place->held = folder;
    place->folder = folder->descriptor;
    place->name = names.mid(slash + 1);
    place->confined = true;
    return true;
}

// Where the thread's last root led (see confinedRelative).
struct ConfinedRootResolved
{
    QString root;
    QString resolved;
};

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
    ConfinedRootResolved fallback;
    ConfinedRootResolved &last = Internal::ThreadCache<ConfinedRootResolved>::of(&fallback);
    if (root != last.root || last.resolved.isEmpty()) {
        last.resolved = QFile::decodeName(confinedResolved(root));
        last.root = root;
    }
    return !last.resolved.isEmpty() && last.resolved != root
        && confinedNamesBelow(path, last.resolved, relative);
}

// Where path is acted on: below root, the folder that holds it reached from root; elsewhere
// the path itself, by its name.
bool reach(const QString &root, const QString &path, bool createFolders, ConfinedPlace *place,
           ConfinedFailure *failure)
{
    const QString clean = confinedAbsolute(path);
    const QString folder = root.isEmpty() ? QString() : confinedAbsolute(root);
    QString relative;
    if (confinedRelative(folder, clean, &relative))
        return reachBelow(folder, relative, createFolders, place, failure);
    // Outside every installation root writes, moves and removes as it reads (openHandedIn()):
    // through no link on the way that another user may have made or changed, whoever named the
    // path (a step's argument, a record, the user it serves). A link at the last name is the
    // entry acted on, as below root.
    const int slash = clean.lastIndexOf(QLatin1Char('/'));
    if (::geteuid() == 0 && slash >= 0 && slash + 1 < clean.size()) {
        const QString folderPath
            = resolveRootsLinks(slash == 0 ? QStringLiteral("/") : clean.left(slash));
        const QString entry
            = folderPath == QLatin1String("/") ? clean.mid(slash) : folderPath + clean.mid(slash);
        return reachBelow(QStringLiteral("/"), entry.mid(1), createFolders, place, failure);
    }
    place->name = QFile::encodeName(clean);
    return true;
}

// Outside every installation, where this process is root, path with a link at its last name
// replaced by where it leads when only root can have made that link (resolveRootsLinks()): the
// acts on what a file or folder holds (its data, its permissions, a folder made with its parents,
// a sync) reach it so, as they did by its name. Elsewhere path itself.
QString followingRootsLastLink(const QString &root, const QString &path)
{
    QString below;
    if (::geteuid() != 0
        || confinedRelative(root.isEmpty() ? QString() : confinedAbsolute(root),
                            confinedAbsolute(path), &below)) {
        return path;
    }
    return resolveRootsLinks(confinedAbsolute(path));
}

bool confinedReport(QString *error, const ConfinedFailure &failure, const QString &path,
                    const QString &confinement)
{
    // Without a folder to stay in, root's acts walk from the file system's root (reach()).
    const QString root = confinement.isEmpty() ? QStringLiteral("/") : confinement;
    if (error) {
        if (!failure.link.isEmpty())
            *error = Internal::linkText(path, QFile::decodeName(failure.link), root);
        else if (failure.outside)
            *error = Internal::outsideText(path, root);
        else
            *error = QString::fromLocal8Bit(std::strerror(failure.code));
    }
    return false;
}

// reach() for the entry at path, without making folders; a failure's reason goes to error.
bool reachEntry(const QString &root, const QString &path, ConfinedPlace *place, QString *error)
{
    ConfinedFailure failure;
    return reach(root, path, false, place, &failure) || confinedReport(error, failure, path, root);
}

// reachEntry() for two entries.
bool reachEntries(const QString &root, const QString &first, const QString &second,
                  ConfinedPlace *firstPlace, ConfinedPlace *secondPlace, QString *error)
{
    return reachEntry(root, first, firstPlace, error)
        && reachEntry(root, second, secondPlace, error);
}

bool confinedSystemFailure(QString *error, int code)
{
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(code));
    return false;
}

// Whether the entry of place is a link now (looked at after an act refused it).
bool confinedIsLink(const ConfinedPlace &place)
{
    struct stat status;
    return ::fstatat(place.folder, place.name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISLNK(status.st_mode);
}

// The reason of an act on the entry of place that failed with code: below the root, a link
// found there, which no act takes but as the entry itself; false.
bool confinedEntryFailure(QString *error, int code, const ConfinedPlace &place, const QString &path,
                          const QString &root)
{
    if (!place.confined || !confinedIsLink(place))
        return confinedSystemFailure(error, code);
    ConfinedFailure failure;
    failure.link = QFile::encodeName(confinedAbsolute(path));
    return confinedReport(error, failure, path, root);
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

// Opens path below root with flags (O_CLOEXEC added); a link at the last name is never
// followed there (elsewhere, as the system resolves the name, where followLast). The descriptor,
// or -1.
int openBelow(const QString &root, const QString &path, bool followLast, int flags, mode_t mode,
              QString *error)
{
    ConfinedPlace place;
    if (!reachEntry(root, path, &place, error))
        return -1;
    const bool follows = followLast && !place.confined;
    const int descriptor = ::openat(place.folder, place.name.constData(),
                                    flags | O_CLOEXEC | (follows ? 0 : O_NOFOLLOW), mode);
    if (descriptor >= 0)
        return descriptor;
    confinedEntryFailure(error, errno, place, path, root);
    return -1;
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

// Sets the mode of what descriptor was opened on, never of what its name leads to by now. A
// descriptor opened for nothing but its place (O_PATH) takes no fchmod(2); the system's own
// link to it does, without following anything else.
bool changeModeOfOpened(int descriptor, mode_t mode, int *code)
{
    if (::fchmod(descriptor, mode) == 0)
        return true;
    if (errno == EBADF) {
        char name[48];
        std::snprintf(name, sizeof name, "/proc/self/fd/%d", descriptor);
        if (::chmod(name, mode) == 0)
            return true;
    }
    *code = errno;
    return false;
}

// Opens the entry of place for a change of its mode or owner, never through a link at its name:
// a link there fails (reported as one), and so does anything but a folder where folderOnly.
int openForChange(const ConfinedPlace &place, bool folderOnly, const QString &path,
                  const QString &root, QString *error)
{
    const int only = folderOnly ? O_DIRECTORY : 0;
    // Opened for reading where it can be, so that fchmod(2) takes it; a folder this process
    // may not read is opened for its place alone.
    int descriptor = folderOnly ? ::openat(place.folder, place.name.constData(),
                                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                : -1;
    if (descriptor < 0 && (!folderOnly || errno == EACCES)) {
        descriptor = ::openat(place.folder, place.name.constData(),
                              O_PATH | only | O_NOFOLLOW | O_CLOEXEC);
    }
    if (descriptor < 0) {
        confinedEntryFailure(error, errno, place, path, root);
        return -1;
    }
    struct stat status;
    const bool looked = ::fstat(descriptor, &status) == 0;
    const int code = errno;
    if (!looked || S_ISLNK(status.st_mode)) {
        ::close(descriptor);
        confinedEntryFailure(error, looked ? ELOOP : code, place, path, root);
        return -1;
    }
    return descriptor;
}

// setPermissions() and setFolderPermissions().
bool changePermissions(const QString &root, const QString &path, QFile::Permissions permissions,
                       bool folderOnly, QString *error)
{
    ConfinedPlace place;
    if (!reachEntry(root, followingRootsLastLink(root, path), &place, error))
        return false;
    const mode_t mode = mode_t(Internal::modeFromPermissions(permissions));
    // Elsewhere by its name, as the plain call does.
    if (!place.confined && !folderOnly)
        return ::chmod(place.name.constData(), mode) == 0 || confinedSystemFailure(error, errno);
    const int descriptor = openForChange(place, folderOnly, path, root, error);
    if (descriptor < 0)
        return false;
    int code = 0;
    const bool changed = changeModeOfOpened(descriptor, mode, &code);
    ::close(descriptor);
    return changed || confinedSystemFailure(error, code);
}

// A new hidden name beside the entry of place: "." and its name, a dot and six random letters
// and digits, in the same folder (where the place is not confined, its name keeps the folder).
QByteArray confinedAsideName(const ConfinedPlace &place)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const int slash = place.confined ? -1 : place.name.lastIndexOf('/');
    QByteArray name = place.name.left(slash + 1) + '.' + place.name.mid(slash + 1) + '.';
    for (int i = 0; i < 6; ++i)
        name += letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)];
    return name;
}

// Whether root takes a file or folder of owner as its own or the user's it copies for (copy()):
// root's, this process's user's, or forUser's.
bool confinedCopyTrusts(uid_t owner, uint forUser)
{
    return owner == 0 || owner == ::geteuid() || (forUser != uint(-1) && owner == uid_t(forUser));
}

// The folder that holds the entry of place, as stat(2) sees it: the folder reached below the
// root, or elsewhere the one its path names. False where it cannot be looked at.
bool confinedFolderStatus(const ConfinedPlace &place, struct stat *status)
{
    if (place.confined)
        return ::fstat(place.folder, status) == 0;
    const int slash = place.name.lastIndexOf('/');
    const QByteArray folder = slash > 0 ? place.name.left(slash) : QByteArrayLiteral("/");
    return ::stat(folder.constData(), status) == 0;
}

// The owner of the folder that holds the entry of place. Nobody's (-1) where it cannot be
// looked at.
uid_t confinedCopyFolderOwner(const ConfinedPlace &place)
{
    struct stat status;
    return confinedFolderStatus(place, &status) ? status.st_uid : uid_t(-1);
}

// Whether the entries of both places lie in one folder, which owner owns.
bool confinedOneFolderOf(const ConfinedPlace &first, const ConfinedPlace &second, uid_t owner)
{
    struct stat one;
    struct stat other;
    return confinedFolderStatus(first, &one) && confinedFolderStatus(second, &other)
        && one.st_dev == other.st_dev && one.st_ino == other.st_ino && one.st_uid == owner;
}

// Whether the folder of place has room for bytes more: no more than what the system leaves to
// its users, whoever copies (root may take the blocks kept for it, and passes the quotas). A
// file system that cannot say has room; *code takes a failure to look.
bool confinedCopyHasRoom(const ConfinedPlace &place, qint64 bytes, int *code)
{
    struct statvfs space;
    int looked = -1;
    if (place.confined) {
        looked = ::fstatvfs(place.folder, &space);
    } else {
        const int slash = place.name.lastIndexOf('/');
        const QByteArray folder = slash > 0 ? place.name.left(slash) : QByteArrayLiteral("/");
        looked = ::statvfs(folder.constData(), &space);
    }
    if (looked != 0) {
        *code = errno;
        return errno == ENOSYS;
    }
    *code = 0;
    return bytes <= qint64(space.f_bavail) * qint64(space.f_frsize);
}

// Writes the length bytes at offset of in to the same place of out: in the system where it can
// (copy_file_range(2), which may share the blocks), else read and written here.
bool confinedCopyRange(int in, int out, off_t offset, off_t length, int *code)
{
    static std::atomic<bool> rangeUsable { true };
    off_t inOffset = offset;
    off_t outOffset = offset;
    while (length > 0 && rangeUsable.load()) {
        const ssize_t copied = ::copy_file_range(in, &inOffset, out, &outOffset, size_t(length), 0);
        if (copied > 0) {
            length -= copied;
            continue;
        }
        if (copied == 0)
            return true; // the file ended early: it shrank meanwhile
        if (errno == EINTR)
            continue;
        if (errno != ENOSYS && errno != EXDEV && errno != EINVAL && errno != EOPNOTSUPP
            && errno != EPERM) {
            *code = errno;
            return false;
        }
        if (errno == ENOSYS)
            rangeUsable.store(false);
        break;
    }
    QByteArray buffer(int(qMin<off_t>(length, 64 * 1024)), Qt::Uninitialized);
    while (length > 0) {
        const ssize_t got
            = ::pread(in, buffer.data(), size_t(qMin<off_t>(length, 64 * 1024)), inOffset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *code = errno;
            return false;
        }
        if (got == 0)
            return true;
        for (ssize_t written = 0; written < got;) {
            const ssize_t put = ::pwrite(out, buffer.constData() + written, size_t(got - written),
                                         outOffset + written);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                *code = put < 0 ? errno : EIO;
                return false;
            }
            written += put;
        }
        inOffset += got;
        outOffset += got;
        length -= got;
    }
    return true;
}

// Copies the size bytes of in to out, which is empty: only the parts that hold data, so that a
// sparse file stays sparse (a file with holes of gigabytes, which another user may make in a
// folder lent to them, is never written out in full). What the file holds beyond size, grown
// meanwhile, is not copied.
bool confinedCopyData(int in, int out, off_t size, int *code)
{
    off_t offset = 0;
    while (offset < size) {
        off_t data = ::lseek(in, offset, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break; // only a hole is left
        off_t hole = data < 0 ? -1 : ::lseek(in, data, SEEK_HOLE);
        if (data < 0 || hole < 0) {
            if (errno != EINVAL && errno != EOPNOTSUPP) {
                *code = errno;
                return false;
            }
            // A file system that cannot tell: all the rest is data.
            data = offset;
            hole = size;
        }
        if (data >= size)
            break;
        hole = qMin(hole, size);
        if (!confinedCopyRange(in, out, data, hole - data, code))
            return false;
        offset = hole;
    }
    // The holes at the end, and the size, as the source's.
    if (::ftruncate(out, size) != 0) {
        *code = errno;
        return false;
    }
    return true;
}

// The folder held for root (clean absolute path), null when root is not held or its folder was
// not opened yet.
ConfinedFolderHold confinedHeldFolder(const QString &root, bool *refused = nullptr)
{
    bool held = false;
    return confinedHeldRoot(QFile::encodeName(root), &held, refused);
}

// Removes the empty folder held for a root from the folder that holds it now, wherever another
// user may have renamed it: its name there is looked up as the system knows it, and it goes only
// while that name is still the folder held.
bool confinedRemoveHeldFolder(const ConfinedFolder &folder, int *code)
{
    struct stat mine;
    if (::fstat(folder.descriptor, &mine) != 0) {
        *code = errno;
        return false;
    }
    if (mine.st_nlink == 0) {
        *code = ENOENT;
        return false;
    }
    char own[48];
    std::snprintf(own, sizeof own, "/proc/self/fd/%d", folder.descriptor);
    QByteArray where(4096, Qt::Uninitialized);
    const ssize_t length = ::readlink(own, where.data(), size_t(where.size()));
    if (length <= 0 || length >= where.size() || where.at(0) != '/') {
        *code = length < 0 ? errno : ENOENT;
        return false;
    }
    where.truncate(int(length));
    const int slash = where.lastIndexOf('/');
    const QByteArray name = where.mid(slash + 1);
    if (name.isEmpty()) {
        *code = EBUSY; // the root folder of the system
        return false;
    }
    const int parent = ::open(slash == 0 ? "/" : where.left(slash).constData(),
                              O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) {
        *code = errno;
        return false;
    }
    struct stat there;
    bool removed = false;
    if (::fstatat(parent, name.constData(), &there, AT_SYMLINK_NOFOLLOW) != 0)
        *code = errno;
    else if (!S_ISDIR(there.st_mode) || there.st_dev != mine.st_dev || there.st_ino != mine.st_ino)
        *code = ENOENT;
    else if (::unlinkat(parent, name.constData(), AT_REMOVEDIR) != 0)
        *code = errno;
    else
        removed = true;
    ::close(parent);
    return removed;
}

QString confinedNotHeldText(const QString &root)
{
    return QCoreApplication::translate("FileAccess",
                                       "%1 is no longer the folder this run works in: another "
                                       "folder or a link took its place.")
        .arg(root);
}

} // namespace

void hold(const QString &root)
{
    if (root.isEmpty())
        return;
    const QByteArray name = QFile::encodeName(confinedAbsolute(root));
    QMutexLocker lock(&g_confinedHeldMutex);
    ConfinedHeldRoot *entry = confinedHeldEntry(name);
    // Held already: the folder opened first stays, unless it was removed since.
    if (entry
        && (entry->refused || (entry->folder && !confinedFolderGone(entry->folder->descriptor))))
        return;
    if (!entry) {
        g_confinedHeld.append(ConfinedHeldRoot { name, ConfinedFolderHold() });
        entry = &g_confinedHeld.last();
        g_confinedHeldCount.fetch_add(1, std::memory_order_release);
    }
    const int descriptor = ::open(name.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    entry->folder
        = descriptor >= 0 ? std::make_shared<ConfinedFolder>(descriptor) : ConfinedFolderHold();
}

void refuse(const QString &root)
{
    if (root.isEmpty())
        return;
    const QByteArray name = QFile::encodeName(confinedAbsolute(root));
    QMutexLocker lock(&g_confinedHeldMutex);
    ConfinedHeldRoot *entry = confinedHeldEntry(name);
    if (!entry) {
        g_confinedHeld.append(ConfinedHeldRoot { name, ConfinedFolderHold(), true });
        g_confinedHeldCount.fetch_add(1, std::memory_order_release);
        return;
    }
    entry->folder.reset();
    entry->refused = true;
}

void release(const QString &root)
{
    if (root.isEmpty())
        return;
    const QByteArray name = QFile::encodeName(confinedAbsolute(root));
    {
        QMutexLocker lock(&g_confinedHeldMutex);
        for (int i = 0; i < g_confinedHeld.size(); ++i) {
            if (g_confinedHeld.at(i).root == name) {
                g_confinedHeld.remove(i);
                g_confinedHeldCount.fetch_sub(1, std::memory_order_release);
                break;
            }
        }
    }
    // The folders this thread reached below it are let go too (the others' with their next
    // walk): the run that held it has ended.
    ConfinedLastFolder fallback;
    ConfinedLastFolder &last = Internal::ThreadCache<ConfinedLastFolder>::of(&fallback);
    if (last.root == name)
        last = ConfinedLastFolder();
}

bool isHeldFolder(const QString &root, const QString &path, QString *error)
{
    if (root.isEmpty())
        return true;
    bool refused = false;
    const ConfinedFolderHold folder = confinedHeldFolder(confinedAbsolute(root), &refused);
    if (!folder && !refused)
        return true;
    struct stat now;
    struct stat mine;
    if (folder && ::stat(QFile::encodeName(path).constData(), &now) == 0
        && ::fstat(folder->descriptor, &mine) == 0 && now.st_dev == mine.st_dev
        && now.st_ino == mine.st_ino) {
        return true;
    }
    if (error)
        *error = confinedNotHeldText(path);
    return false;
}

bool holdsThisProgram(const QString &root, const QString &relative, QString *error)
{
    const QString clean = root.isEmpty() ? QString() : confinedAbsolute(root);
    const auto notIt = [&]() {
        if (error) {
            *error = QCoreApplication::translate("FileAccess",
                                                 "%1 does not hold the program that runs (%2).")
                         .arg(root, relative);
        }
        return false;
    };
    if (clean.isEmpty() || !confinedHeldFolder(clean))
        return notIt();
    ConfinedPlace place;
    ConfinedFailure failure;
    struct stat there;
    struct stat running;
    // The program as the system runs it, whatever its path is by now.
    if (!reach(clean, clean + QLatin1Char('/') + relative, false, &place, &failure)
        || !place.confined
        || ::fstatat(place.folder, place.name.constData(), &there, AT_SYMLINK_NOFOLLOW) != 0
        || ::stat("/proc/self/exe", &running) != 0 || there.st_dev != running.st_dev
        || there.st_ino != running.st_ino) {
        return notIt();
    }
    return true;
}

bool applies(const QString &root, const QString &path)
{
    QString relative;
    return !root.isEmpty()
        && confinedRelative(confinedAbsolute(root), confinedAbsolute(path), &relative);
}

bool remove(const QString &root, const QString &path, QString *error)
{
    ConfinedPlace place;
    if (!reachEntry(root, path, &place, error))
        return false;
    return ::unlinkat(place.folder, place.name.constData(), 0) == 0
        || confinedSystemFailure(error, errno);
}

QVector<int> removeEach(const QString &root, const QString &folder, const QStringList &names)
{
    QVector<int> left;
    if (names.isEmpty())
        return left;
    // The folder is reached once, as the place of an entry of a plain name (whatever names
    // hold, it is this folder), and each entry goes by its name in the folder reached.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    ConfinedPlace place;
    const bool reached = reachEntry(root, prefix + QLatin1Char('x'), &place, nullptr);
    bool first = true;
    for (int i = 0; i < names.size(); ++i) {
        const QByteArray name = QFile::encodeName(names.at(i));
        bool above = false;
        if (!reached || name.contains('/') || !confinedPlainNames(name, &above)) {
            left.append(i);
            continue;
        }
        // Not below root, by its path, as remove() acts there.
        const int removed = place.confined
            ? ::unlinkat(place.folder, name.constData(), 0)
            : ::unlinkat(AT_FDCWD,
                         QFile::encodeName(confinedAbsolute(prefix + names.at(i))).constData(), 0);
        if (removed != 0)
            left.append(i);
        else if (first)
            first = !Internal::stopAfterFirstRemovalForTests(prefix + names.at(i));
    }
    return left;
}

bool removeDir(const QString &root, const QString &path, QString *error)
{
    // The held root itself: the folder the run opened goes, never what its name leads to now.
    const QString clean = root.isEmpty() ? QString() : confinedAbsolute(root);
    if (!clean.isEmpty() && confinedAbsolute(path) == clean) {
        bool refused = false;
        if (const ConfinedFolderHold folder = confinedHeldFolder(clean, &refused)) {
            int code = 0;
            return confinedRemoveHeldFolder(*folder, &code) || confinedSystemFailure(error, code);
        }
        if (refused) {
            if (error)
                *error = confinedNotHeldText(clean);
            return false;
        }
    }
    ConfinedPlace place;
    if (!reachEntry(root, path, &place, error))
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

bool replaceRewritten(const QString &root, const QString &from, const QString &to, QString *error)
{
    ConfinedPlace source;
    ConfinedPlace target;
    if (!reachEntries(root, from, to, &source, &target, error))
        return false;
    struct stat status;
    if (::geteuid() == 0
        && ::fstatat(target.folder, target.name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
        && !S_ISLNK(status.st_mode) && status.st_uid != 0) {
        if (error) {
            *error = QCoreApplication::translate("FileAccess",
                                                 "%1 is a file of another user (%2): root does "
                                                 "not put a file of its own in its place.")
                         .arg(confinedAbsolute(to))
                         .arg(status.st_uid);
        }
        return false;
    }
    int code = 0;
    return renameAt(source.folder, source.name, target.folder, target.name, true, &code)
        || confinedSystemFailure(error, code);
}

namespace {
// path with each link on its way that only root or trusted may have made or changed replaced by
// where it leads (see resolveRootsLinks()).
QString confinedResolveLinksOf(const QString &path, uid_t trusted)
{
    // As many links as the system follows in one path before it gives up.
    constexpr int scMostLinks = 40;
    QStringList names = QDir::cleanPath(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString reached = QStringLiteral("/");
    const auto below = [](const QString &folder, const QString &name) {
        return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
    };
    for (int links = 0; !names.isEmpty();) {
        const QString name = names.takeFirst();
        if (name == QLatin1String("."))
            continue;
        if (name == QLatin1String("..")) {
            // What is reached holds no link: its parent is the one its path names.
            reached = QFileInfo(reached).path();
            continue;
        }
        const QString next = below(reached, name);
        const QByteArray nextName = QFile::encodeName(next);
        struct stat entry;
        const bool there = ::lstat(nextName.constData(), &entry) == 0;
        if (there && !S_ISLNK(entry.st_mode)) {
            reached = next;
            continue;
        }
        struct stat folder;
        if (!there || ::stat(QFile::encodeName(reached).constData(), &folder) != 0
            || (entry.st_uid != 0 && entry.st_uid != trusted)
            || (folder.st_uid != 0 && folder.st_uid != trusted)
            || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 || ++links > scMostLinks) {
            // Left as named: what is not there, or a link that another user may have made or
            // changed.
            QStringList rest { next };
            rest += names;
            return QDir::cleanPath(rest.join(QLatin1Char('/')));
        }
        QByteArray target(PATH_MAX, '\0');
        const ssize_t length
            = ::readlink(nextName.constData(), target.data(), size_t(target.size()));
        if (length <= 0 || length >= target.size()) {
            QStringList rest { next };
            rest += names;
            return QDir::cleanPath(rest.join(QLatin1Char('/')));
        }
        target.truncate(int(length));
        const QString leadsTo = QFile::decodeName(target);
        if (leadsTo.startsWith(QLatin1Char('/')))
            reached = QStringLiteral("/");
        names = leadsTo.split(QLatin1Char('/'), Qt::SkipEmptyParts) + names;
    }
    return reached;
}
} // namespace

QString resolveRootsLinks(const QString &path)
{
    return confinedResolveLinksOf(path, 0);
}

QString resolveOwnLinks(const QString &path)
{
    return confinedResolveLinksOf(path, ::geteuid());
}

bool makeDir(const QString &root, const QString &path, bool parents, QString *error)
{
    ConfinedPlace place;
    ConfinedFailure failure;
    if (!reach(root, parents ? followingRootsLastLink(root, path) : path, parents, &place,
               &failure)) {
        return confinedReport(error, failure, path, root);
    }
    if (!place.confined && parents) {
        int code = 0;
        return makePathByName(place.name, &code) || confinedSystemFailure(error, code);
    }
    if (::mkdirat(place.folder, place.name.constData(), 0777) == 0)
        return true;
    const int code = errno;
    if (!parents || code != EEXIST)
        return confinedSystemFailure(error, code);
    // Found there: a folder must be there, not a link to one.
    struct stat status;
    if (::fstatat(place.folder, place.name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return confinedSystemFailure(error, errno);
    if (S_ISDIR(status.st_mode))
        return true;
    return confinedEntryFailure(error, ENOTDIR, place, path, root);
}

int openFolder(const QString &root, const QString &path, QString *error)
{
    const QString clean = root.isEmpty() ? QString() : confinedAbsolute(root);
    if (!clean.isEmpty() && confinedAbsolute(path) == clean) {
        // root itself: the folder held for it, wherever its name leads by now.
        bool refused = false;
        const ConfinedFolderHold held = confinedHeldFolder(clean, &refused);
        if (refused) {
            if (error)
                *error = confinedNotHeldText(clean);
            return -1;
        }
        if (held) {
            const int descriptor = ::fcntl(held->descriptor, F_DUPFD_CLOEXEC, 0);
            if (descriptor < 0)
                confinedSystemFailure(error, errno);
            return descriptor;
        }
    }
    return openBelow(root, path, true, O_PATH | O_DIRECTORY, 0, error);
}

int openFolderToWorkIn(const QString &root, const QString &path, QString *error)
{
    if (!root.isEmpty()
        && (applies(root, path) || confinedAbsolute(path) == confinedAbsolute(root)))
        return openFolder(root, path, error);
    if (::geteuid() == 0)
        return openFolder(QStringLiteral("/"), resolveRootsLinks(path), error);
    return openFolder(QString(), path, error);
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

bool sync(const QString &root, const QString &path, QString *error)
{
    // Reached as the acts reach it, never by its whole path below root: fsync(2) needs a
    // descriptor that may read, so the file or folder is opened for reading, without waiting
    // at a pipe and without following a link at its name.
    const int descriptor = openBelow(root, followingRootsLastLink(root, path), false,
                                     O_RDONLY | O_NONBLOCK, 0, error);
    if (descriptor < 0)
        return false;
    const bool synced = ::fsync(descriptor) == 0;
    const int code = errno;
    ::close(descriptor);
    return synced || confinedSystemFailure(error, code);
}

bool setPermissions(const QString &root, const QString &path, QFile::Permissions permissions,
                    QString *error)
{
    return changePermissions(root, path, permissions, false, error);
}

bool setFolderPermissions(const QString &root, const QString &path, QFile::Permissions permissions,
                          QString *error)
{
    return changePermissions(root, path, permissions, true, error);
}

bool setGroup(const QString &root, const QString &path, uint group, bool reads, QString *error)
{
    ConfinedPlace place;
    if (!reachEntry(root, path, &place, error))
        return false;
    const int descriptor = openForChange(place, false, path, root, error);
    if (descriptor < 0)
        return false;
    struct stat status
    {
    };
    int code = 0;
    bool ok = ::fstat(descriptor, &status) == 0;
    if (!ok)
        code = errno;
    if (ok && status.st_gid != gid_t(group)
        && ::fchownat(descriptor, "", uid_t(-1), gid_t(group), AT_EMPTY_PATH) != 0) {
        ok = false;
        code = errno;
    }
    mode_t mode = status.st_mode & 07777;
    if (reads && (mode & S_IRUSR))
        mode |= S_IRGRP;
    if (reads && (mode & S_IXUSR))
        mode |= S_IXGRP;
    if (ok && mode != (status.st_mode & 07777))
        ok = changeModeOfOpened(descriptor, mode, &code);
    ::close(descriptor);
    return ok || confinedSystemFailure(error, code);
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
    if (!reachEntry(root, linkPath, &place, error))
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
          QString *error, uint forUser, bool moving)
{
    ConfinedPlace to;
    if (!reachEntry(root, target, &to, error))
        return false;
    struct stat status;
    if (::fstatat(to.folder, to.name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0)
        return confinedSystemFailure(error, EEXIST);
    // A source outside root is one a script or a package names: root reads it through no link,
    // which another user may have put on its way (reach()).
    ConfinedPlace from;
    if (!reachEntry(root, source, &from, error))
        return false;
    const int in = ::openat(from.folder, from.name.constData(),
                            O_RDONLY | O_NONBLOCK | O_CLOEXEC | (from.confined ? O_NOFOLLOW : 0));
    if (in < 0) {
        confinedEntryFailure(error, errno, from, source, root);
        return false;
    }
    int code = 0;
    if (::fstat(in, &status) != 0 || !S_ISREG(status.st_mode)) {
        code = errno ? errno : EINVAL;
        ::close(in);
        return confinedSystemFailure(error, code);
    }
    // Root's copy of what another user may change (a file of theirs, or any file in a folder of
    // theirs, a folder lent to them) is root's alone: never that user's to write, in their group
    // or anybody's; another user's file in their folder is theirs, and not taken away by a move.
    const bool othersFile = ::geteuid() == 0 && !confinedCopyTrusts(status.st_uid, forUser);
    const bool othersFolder
        = ::geteuid() == 0 && !confinedCopyTrusts(confinedCopyFolderOwner(from), forUser);
    if (moving && othersFile && othersFolder) {
        ::close(in);
        if (error) {
            *error = QCoreApplication::translate("FileAccess",
                                                 "%1 is a file of another user (%2) in a folder "
                                                 "of theirs: it is not moved out of it.")
                         .arg(confinedAbsolute(source))
                         .arg(status.st_uid);
        }
        return false;
    }
    // Root passes the quotas and the blocks kept for it: a copy takes no more than what its
    // users may still have of the disk.
    if (!confinedCopyHasRoom(to, qint64(status.st_blocks) * 512, &code)) {
        ::close(in);
        if (error) {
            *error = code
                ? QString::fromLocal8Bit(std::strerror(code))
                : QCoreApplication::translate("FileAccess",
                                              "%1 holds %2 of data, more than is left "
                                              "on the disk: it is not copied.")
                      .arg(confinedAbsolute(source),
                           VexoUpdater::humanReadableSize(qint64(status.st_blocks) * 512));
        }
        return false;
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
    bool ok = confinedCopyData(in, out, status.st_size, &code);
    ::close(in);
    mode_t mode = status.st_mode & 0777;
    if (::geteuid() == 0 && status.st_uid != 0 && confinedOneFolderOf(from, to, status.st_uid)) {
        // Beside a user's file in their own folder (a step's backup of it, which an undo puts
        // back in its place), the copy stays theirs, also where root works for that user: it
        // gives them nothing they could not make there themselves, and put back, their file is
        // theirs as before, not root's.
        if (ok && ::fchown(out, status.st_uid, status.st_gid) != 0) {
            ok = false;
            code = errno;
        }
    } else if (othersFile || othersFolder) {
        // As cp makes a copy that is its own: the copier's owner and group, and no write for
        // others.
        mode &= ~mode_t(S_IWGRP | S_IWOTH);
    } else if (ok && (status.st_mode & S_IRGRP)) {
        // The source's group too, where this process may give it (as root does): a copy put
        // back in the place of its source (an update's backup) leaves it readable for the same
        // group.
        (void)::fchown(out, uid_t(-1), status.st_gid);
    }
    if (ok && ::fchmod(out, mode) != 0) {
        ok = false;
        code = errno;
    }
    if (ok && prepare)
        prepare(out, confinedPermissions(mode));
    if (ok)
        ok = renameAt(to.folder, temporary, to.folder, to.name, false, &code);
    ::close(out);
    if (!ok)
        ::unlinkat(to.folder, temporary.constData(), 0);
    return ok || confinedSystemFailure(error, code);
}

Removal removeOrMoveAside(const QString &root, const QString &path, bool foldersToo,
                          QString *movedTo, QString *link, QString *error)
{
    ConfinedPlace place;
    ConfinedFailure failure;
    if (!reach(root, path, false, &place, &failure)) {
        // A folder on the way that is gone, or a file in its place: nothing is at path.
        if (failure.link.isEmpty() && !failure.outside
            && (failure.code == ENOENT || failure.code == ENOTDIR)) {
            return Removal::Removed;
        }
        if (link && !failure.link.isEmpty())
            *link = QFile::decodeName(failure.link);
        confinedReport(error, failure, path, root);
        return failure.link.isEmpty() ? Removal::Failed : Removal::ThroughLink;
    }
    if (::unlinkat(place.folder, place.name.constData(), 0) == 0)
        return Removal::Removed;
    int code = errno;
    if (code == ENOENT)
        return Removal::Removed;
    struct stat status;
    if (!foldersToo
        && ::fstatat(place.folder, place.name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISDIR(status.st_mode)) {
        confinedSystemFailure(error, EISDIR);
        return Removal::FolderThere;
    }
    // Aside in the folder the walk reached: the rename never leaves it, and takes no name that
    // anything has.
    for (int attempt = 0; attempt < scConfinedCopyNameAttempts; ++attempt) {
        const QByteArray aside = confinedAsideName(place);
        if (renameAt(place.folder, place.name, place.folder, aside, false, &code)) {
            const QString clean = confinedAbsolute(path);
            *movedTo = place.confined
                ? clean.left(clean.lastIndexOf(QLatin1Char('/')) + 1) + QFile::decodeName(aside)
                : QFile::decodeName(aside);
            return Removal::MovedAside;
        }
        if (code != EEXIST)
            break;
    }
    confinedEntryFailure(error, code, place, path, root);
    return Removal::Failed;
}

bool list(const QString &root, const QString &path, QVector<ListedEntry> *entries, QString *error)
{
    entries->clear();
    ConfinedPlace place;
    if (!reachEntry(root, path, &place, error))
        return false;
    const int folder = ::openat(place.folder, place.name.constData(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return confinedEntryFailure(error, errno, place, path, root);
    DIR *const listing = ::fdopendir(folder);
    if (!listing) {
        const int code = errno;
        ::close(folder);
        return confinedSystemFailure(error, code);
    }
    bool ok = true;
    for (;;) {
        errno = 0;
        const dirent *found = ::readdir(listing);
        if (!found) {
            ok = errno == 0 || confinedSystemFailure(error, errno);
            break;
        }
        const char *const name = found->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        unsigned char type = found->d_type;
        struct stat status;
        if (type == DT_UNKNOWN
            && ::fstatat(::dirfd(listing), name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
            type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISLNK(status.st_mode) ? DT_LNK : DT_REG;
        }
        entries->append(ListedEntry { QFile::decodeName(name),
                                      type == DT_DIR       ? Entry::Folder
                                          : type == DT_LNK ? Entry::Link
                                                           : Entry::File });
    }
    ::closedir(listing);
    return ok;
}

Entry entryAt(const QString &root, const QString &path, QString *link)
{
    Entry entry = Entry::Nothing;
    int code = 0;
    lookAt(root, path, &entry, &code, link);
    return entry;
}

bool lookAt(const QString &root, const QString &path, Entry *entry, int *code, QString *link)
{
    *entry = Entry::Nothing;
    *code = 0;
    ConfinedPlace place;
    ConfinedFailure failure;
    if (!reach(root, path, false, &place, &failure)) {
        if (!failure.link.isEmpty()) {
            if (link)
                *link = QFile::decodeName(failure.link);
            *entry = Entry::ThroughLink;
            return true;
        }
        // A path that leads above the root names nothing below it.
        if (failure.outside)
            return true;
        *code = failure.code;
    } else {
        struct stat status;
        if (::fstatat(place.folder, place.name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
            *entry = S_ISLNK(status.st_mode) ? Entry::Link
                : S_ISDIR(status.st_mode)    ? Entry::Folder
                                             : Entry::File;
            return true;
        }
        *code = errno;
    }
    // Gone, or a file where a folder was on the way: nothing is there.
    if (*code == ENOENT || *code == ENOTDIR) {
        *code = 0;
        return true;
    }
    return false;
}

int openFile(const QString &root, const QString &path, QIODevice::OpenMode mode, QString *error)
{
    ConfinedPlace place;
    if (!reachEntry(root, (mode & QIODevice::NewOnly) ? path : followingRootsLastLink(root, path),
                    &place, error)) {
        return -1;
    }
    // With NewOnly nothing may be at the name, a link neither; below root no link is followed.
    const bool follows = !(mode & QIODevice::NewOnly) && !place.confined;
    const int flags = openFlags(mode);
    // Not waiting at a pipe found there, whose other end may never come; emptied (Truncate) only
    // once what was opened is known to be a file that may be written in place.
    const int descriptor
        = ::openat(place.folder, place.name.constData(),
                   (flags & ~O_TRUNC) | O_NONBLOCK | O_CLOEXEC | (follows ? 0 : O_NOFOLLOW), 0666);
    const int opened = errno;
    struct stat status;
    // A pipe without a reader refuses a writer that does not wait (ENXIO): said as what it is.
    if (descriptor < 0
        && (opened != ENXIO
            || ::fstatat(place.folder, place.name.constData(), &status,
                         follows ? 0 : AT_SYMLINK_NOFOLLOW)
                != 0
            || S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))) {
        confinedEntryFailure(error, opened, place, path, root);
        return -1;
    }
    int code = 0;
    QString refusal;
    if (descriptor >= 0 && ::fstat(descriptor, &status) != 0) {
        code = errno;
    } else if (S_ISDIR(status.st_mode)) {
        code = EISDIR;
    } else if (!S_ISREG(status.st_mode)) {
        refusal = QCoreApplication::translate("FileAccess",
                                              "%1 is no plain file (a pipe, a socket or a "
                                              "device): it is not opened.")
                      .arg(confinedAbsolute(path));
    } else if ((flags & (O_WRONLY | O_RDWR)) && place.confined && ::geteuid() == 0
               && status.st_nlink > 1) {
        // Another name of the file may lie anywhere on the file system, where whoever made it
        // (a user lent a folder of the installation) may not write: root writes no such file
        // in place.
        refusal = QCoreApplication::translate("FileAccess",
                                              "%1 has %2 names (hard links), and root does not "
                                              "write a file with other names in place.")
                      .arg(confinedAbsolute(path))
                      .arg(status.st_nlink);
    } else if ((flags & O_TRUNC) && ::ftruncate(descriptor, 0) != 0) {
        code = errno;
    } else if (::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK) != 0) {
        code = errno;
    }
    if (code == 0 && refusal.isEmpty())
        return descriptor;
    if (descriptor >= 0)
        ::close(descriptor);
    if (!refusal.isEmpty() && error)
        *error = refusal;
    else if (refusal.isEmpty())
        confinedSystemFailure(error, code);
    return -1;
}

} // namespace Confined
} // namespace FileAccess
