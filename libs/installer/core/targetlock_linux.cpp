// The target lock's folders and files on Linux: open(2) and openat(2) without following links
// and without waiting, fstat(2) of what was opened, flock(2). Not through Qt's file classes:
// the lock is no file of the installation, and it must stay with this process while the
// installation's own files go through the privileged helper.
#include "installer/core/targetlock_p.h"

#include "installer/core/targetfolder_p.h"
#include "installer/privileged/helperplatform.h"
#include "updater/system/sysinfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Pakmor {
namespace Internal {

namespace {

// A lock file that is replaced each time it has been locked is given up after this many tries.
const int scTargetLockAttempts = 100;

QString targetLockSystemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool sameTargetLockFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void closeTargetLockDescriptor(int *descriptor)
{
    if (*descriptor >= 0)
        ::close(*descriptor);
    *descriptor = -1;
}

// Why a lock file could not be opened, the system's error being error.
QString targetLockOpenFailure(int error)
{
    return error == ELOOP ? QStringLiteral("it is a symbolic link")
                          : QStringLiteral("cannot open it: %1").arg(targetLockSystemError(error));
}

// The descriptor of an opened lock file when it is a regular file (of the user owner, unless it
// is -1); otherwise closed, and -1 with reason set.
int keepRegularLockFile(int descriptor, qint64 owner, QString *reason)
{
    struct stat status;
    QString problem;
    if (::fstat(descriptor, &status) != 0)
        problem = QStringLiteral("cannot look at it: %1").arg(targetLockSystemError(errno));
    else if (!S_ISREG(status.st_mode))
        problem = QStringLiteral("it is not a regular file");
    else if (owner >= 0 && status.st_uid != uid_t(owner))
        problem = QStringLiteral("it belongs to user id %1, not to user id %2")
                      .arg(uint(status.st_uid))
                      .arg(owner);
    if (problem.isEmpty())
        return descriptor;
    *reason = problem;
    ::close(descriptor);
    return -1;
}

// Makes the folder at path with mode 0700 when nothing is there.
bool makeTargetLockFolder(const QByteArray &path, QString *reason)
{
    if (::mkdir(path.constData(), 0700) == 0 || errno == EEXIST)
        return true;
    *reason = QStringLiteral("cannot make the folder %1: %2")
                  .arg(QFile::decodeName(path), targetLockSystemError(errno));
    return false;
}

// Opens user's lock folder. The own one is made when missing and set to mode 0700; another
// user's one must be there already and writable by nobody else. Returns the descriptor, or -1
// with reason set (and *missing when the folder, or a folder on the way, is not there).
int openTargetLockFolder(uint user, QString *reason, bool *missing)
{
    *missing = false;
    const QString folder = targetLockFolder(user);
    if (folder.isEmpty()) {
        *missing = true;
        *reason = QStringLiteral("the user database gives user id %1 no home folder").arg(user);
        return -1;
    }
    const QByteArray path = QFile::encodeName(folder);
    const bool own = user == targetLockUser();
    if (own) {
        // The home folder is the user database's to make, never ours.
        const QByteArray cache = QFile::encodeName(QFileInfo(folder).path());
        if (!makeTargetLockFolder(cache, reason) || !makeTargetLockFolder(path, reason))
            return -1;
    }
    // No link at the folder's own name: one there would let whoever made it choose where the
    // lock is, and so hold it.
    const int descriptor
        = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) {
        const int error = errno;
        *missing = error == ENOENT || error == ENOTDIR || error == EACCES;
        *reason = error == ELOOP ? QStringLiteral("its folder %1 is a symbolic link").arg(folder)
                                 : QStringLiteral("cannot open its folder %1: %2")
                                       .arg(folder, targetLockSystemError(error));
        return -1;
    }
    struct stat status;
    QString problem;
    if (::fstat(descriptor, &status) != 0) {
        problem = QStringLiteral("cannot look at its folder %1: %2")
                      .arg(folder, targetLockSystemError(errno));
    } else if (status.st_uid != uid_t(user)) {
        problem = QStringLiteral("its folder %1 belongs to user id %2, not to user id %3")
                      .arg(folder)
                      .arg(uint(status.st_uid))
                      .arg(user);
    } else if ((status.st_mode & 07777) != 0700) {
        if (!own && (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            problem = QStringLiteral("others may write in its folder %1").arg(folder);
        else if (own && ::fchmod(descriptor, 0700) != 0)
            problem = QStringLiteral("cannot keep others out of its folder %1: %2")
                          .arg(folder, targetLockSystemError(errno));
    }
    if (!problem.isEmpty()) {
        *reason = problem;
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// Opens (or makes) the lock file name in folder, which belongs to user: a regular file of
// user, never through a link, and without waiting for anything, so that a FIFO or a device
// placed there cannot hold the run. Returns the descriptor, or -1 with reason set.
int openTargetLockFile(int folder, uint user, const QByteArray &name, QString *reason)
{
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    int descriptor = ::openat(folder, name.constData(), flags | O_CREAT | O_EXCL, 0600);
    // Made by root in another user's folder: theirs, as if their own run had made it.
    if (descriptor >= 0 && user != targetLockUser()
        && ::fchown(descriptor, uid_t(user), gid_t(-1)) != 0) {
        *reason = QStringLiteral("cannot give it to user id %1: %2")
                      .arg(user)
                      .arg(targetLockSystemError(errno));
        ::unlinkat(folder, name.constData(), 0);
        ::close(descriptor);
        return -1;
    }
    if (descriptor < 0 && errno == EEXIST)
        descriptor = ::openat(folder, name.constData(), flags);
    if (descriptor < 0) {
        *reason = targetLockOpenFailure(errno);
        return -1;
    }
    return keepRegularLockFile(descriptor, qint64(user), reason);
}

// The permissions of a lock file in a folder with the mode folderMode: read and write for each
// class of users that may write the folder, for nobody else.
mode_t placeLockMode(mode_t folderMode)
{
    mode_t mode = S_IRUSR | S_IWUSR;
    if (folderMode & S_IWGRP)
        mode |= S_IRGRP | S_IWGRP;
    if (folderMode & S_IWOTH)
        mode |= S_IROTH | S_IWOTH;
    return mode;
}

// Opens (or makes) the lock file name in folder, a place every run for the target shares (the
// folder's status is place): a regular file, never through a link, without waiting. Made here,
// it gets the folder's write permissions and, made by root, the folder's owner and group. -1
// with reason set; outcome NoFolder when the place is not this process's to lock in.
int openPlaceLockFile(int folder, const struct stat &place, const QByteArray &name, QString *reason,
                      TargetLockOutcome *outcome)
{
    const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    const mode_t mode = placeLockMode(place.st_mode);
    int descriptor = ::openat(folder, name.constData(), flags | O_CREAT | O_EXCL, mode);
    if (descriptor >= 0) {
        // Whatever the umask: the folder's writers must be able to open it.
        bool given = ::fchmod(descriptor, mode) == 0;
        if (given && ::geteuid() == 0)
            given = ::fchown(descriptor, place.st_uid, place.st_gid) == 0;
        else if (given && (mode & S_IRWXG))
            ::fchown(descriptor, uid_t(-1), place.st_gid); // a group the creator is in
        if (!given) {
            *reason = QStringLiteral("cannot give it the folder's permissions: %1")
                          .arg(targetLockSystemError(errno));
            ::unlinkat(folder, name.constData(), 0);
            ::close(descriptor);
            return -1;
        }
        return descriptor;
    }
    if (errno == EEXIST)
        descriptor = ::openat(folder, name.constData(), flags);
    if (descriptor < 0) {
        const int error = errno;
        // A place on a read-only file system is not this run's to lock in: it writes nothing
        // there either.
        if (error == EROFS)
            *outcome = TargetLockOutcome::NoFolder;
        *reason = targetLockOpenFailure(error);
        return -1;
    }
    return keepRegularLockFile(descriptor, -1, reason);
}

// Takes the lock on the file that openFile opens (or makes) as name in folder, without waiting,
// once the name still leads to that file: a run that ended meanwhile deleted the one it held.
// Takes over folder: closed unless the lock is taken. openFile returns a descriptor, or -1 with
// the reason and, where it is not a failure, another outcome.
TargetLockOutcome lockNamedFile(int folder, const QByteArray &name,
                                const std::function<int(QString *, TargetLockOutcome *)> &openFile,
                                HeldTargetLock *lock, QString *reason)
{
    for (int attempt = 0; attempt < scTargetLockAttempts; ++attempt) {
        TargetLockOutcome outcome = TargetLockOutcome::Failed;
        int file = openFile(reason, &outcome);
        if (file < 0) {
            ::close(folder);
            return outcome;
        }
        if (::flock(file, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(file);
            ::close(folder);
            if (error == EWOULDBLOCK)
                return TargetLockOutcome::HeldByAnotherRun;
            *reason = QStringLiteral("cannot lock it: %1").arg(targetLockSystemError(error));
            return TargetLockOutcome::Failed;
        }
        // A run that ended meanwhile deletes the file it held: a lock on a file that no longer
        // has the name is nobody's, the name's file is tried again.
        struct stat opened;
        struct stat named;
        if (::fstat(file, &opened) == 0
            && ::fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
            && sameTargetLockFile(opened, named)) {
            lock->folder = folder;
            lock->file = file;
            lock->name = name;
            return TargetLockOutcome::Taken;
        }
        ::close(file);
    }
    ::close(folder);
    *reason = QStringLiteral("it is replaced each time it is locked");
    return TargetLockOutcome::Failed;
}

} // namespace

uint targetLockUser()
{
    return VexoUpdater::ownUserId();
}

QString targetLockFolder(uint user)
{
    QString home = userDatabaseHome(user);
    // A service account's home may be a folder that is not there ("/nonexistent"): its runs
    // keep their locks in HOME then.
    if (user == targetLockUser() && (home.isEmpty() || !QFileInfo(home).isDir()))
        home = QDir::homePath();
    if (home.isEmpty())
        return QString();
    return QDir::cleanPath(home + QLatin1String("/.cache/kitwarden"));
}

QList<uint> targetLockPeers(const QString &target)
{
    QList<uint> peers;
    if (targetLockUser() != 0)
        return peers;
    uint user = 0;
    if (VexoUpdater::pathOwner(target, &user) && user != 0)
        peers.append(user);
    if (launchingUserId(&user) && user != 0 && !peers.contains(user))
        peers.append(user);
    return peers;
}

TargetLockOutcome takeTargetLock(uint user, const QByteArray &name, HeldTargetLock *lock,
                                 QString *reason)
{
    bool missing = false;
    const int folder = openTargetLockFolder(user, reason, &missing);
    if (folder < 0)
        return missing && user != targetLockUser() ? TargetLockOutcome::NoFolder
                                                   : TargetLockOutcome::Failed;
    return lockNamedFile(
        folder, name,
        [&](QString *why, TargetLockOutcome *) {
            return openTargetLockFile(folder, user, name, why);
        },
        lock, reason);
}

TargetLockOutcome takePlaceLock(const QString &path, const QByteArray &name, HeldTargetLock *lock,
                                QString *reason, const QString &within)
{
    const int folder = ::open(QFile::encodeName(path).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    if (folder < 0)
        return TargetLockOutcome::NoFolder;
    struct stat place;
    if (::fstat(folder, &place) != 0 || ::faccessat(folder, ".", W_OK, AT_EACCESS) != 0) {
        ::close(folder);
        return TargetLockOutcome::NoFolder;
    }
    // Users who may write the folder but not the one within it must not hold its runs up. A
    // folder everybody may write (sticky or not, as /tmp) holds no lock for the one within it,
    // whether that is there yet or not: what it will be is nobody's to tell before it is made.
    struct stat inner;
    if (!within.isEmpty() && (place.st_mode & S_IWOTH)) {
        ::close(folder);
        return TargetLockOutcome::NoFolder;
    }
    if (!within.isEmpty() && ::stat(QFile::encodeName(within).constData(), &inner) == 0) {
        const bool groupOutside = (place.st_mode & S_IWGRP)
            && (!(inner.st_mode & S_IWGRP) || inner.st_gid != place.st_gid)
            && !(inner.st_mode & S_IWOTH);
        if (groupOutside) {
            ::close(folder);
            return TargetLockOutcome::NoFolder;
        }
    }
    return lockNamedFile(
        folder, name,
        [&](QString *why, TargetLockOutcome *outcome) {
            return openPlaceLockFile(folder, place, name, why, outcome);
        },
        lock, reason);
}

void releaseTargetLock(HeldTargetLock *lock)
{
    if (lock->file >= 0 && lock->folder >= 0) {
        // Deleted while still locked: a run that opened it meanwhile finds its name gone once
        // it has the lock, and makes the file anew.
        struct stat held;
        struct stat named;
        if (::fstat(lock->file, &held) == 0
            && ::fstatat(lock->folder, lock->name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
            && sameTargetLockFile(held, named)) {
            ::unlinkat(lock->folder, lock->name.constData(), 0);
        }
    }
    closeTargetLockDescriptor(&lock->file);
    closeTargetLockDescriptor(&lock->folder);
}

} // namespace Internal
} // namespace Pakmor
