#include "updater/files/vexolockfile.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

QString lockSystemError(int error)
{
    return QString::fromLocal8Bit(::strerror(error));
}

} // namespace

class VexoLockFile::Private
{
public:
    QString errorString;
    QString fileName;
    int fd = -1;
    bool locked = false;
    bool heldElsewhere = false;
};

VexoLockFile::VexoLockFile(const QString &fileName)
    : d(new Private)
{
    d->fileName = fileName;
}

VexoLockFile::~VexoLockFile()
{
    unlock();
}

bool VexoLockFile::lock()
{
    if (d->locked)
        return true;
    d->errorString.clear();
    d->heldElsewhere = false;

    // Close-on-exec: a child started while the lock is held (a program run at the end of an
    // installation) must not inherit the descriptor and so keep the lock after we are gone.
    // No-follow: the lock lies in the start directory, which may be shared; a link planted
    // there must not make us (perhaps as root) empty the file it points to.
    errno = 0;
    const int fd = ::open(QFile::encodeName(d->fileName).constData(),
                          O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        d->errorString = QCoreApplication::translate("QObject", "Could not create lock file %1: %2")
                             .arg(d->fileName, lockSystemError(errno));
        return false;
    }

    // Lock first: only the holder may write its id, so a process that fails to lock never
    // overwrites the holder's.
    errno = 0;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        d->heldElsewhere = errno == EWOULDBLOCK;
        d->errorString = QCoreApplication::translate("QObject", "Could not lock lock file %1: %2")
                             .arg(d->fileName, lockSystemError(errno));
        ::close(fd);
        return false;
    }

    // The file is cut to the new id, so no digits of a longer id written before stay behind.
    const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid());
    qint64 written = 0;
    int result = ::ftruncate(fd, 0);
    while (result == 0 && written < pid.size()) {
        const ssize_t count
            = ::pwrite(fd, pid.constData() + written, pid.size() - written, written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            result = -1;
            break;
        }
        written += count;
    }
    if (result != 0) {
        d->errorString
            = QCoreApplication::translate("QObject", "Could not write PID to lock file %1: %2")
                  .arg(d->fileName, lockSystemError(errno ? errno : EIO));
        ::flock(fd, LOCK_UN);
        ::close(fd);
        return false;
    }

    d->fd = fd;
    d->locked = true;
    return true;
}

bool VexoLockFile::unlock()
{
    d->errorString.clear();
    if (!d->locked)
        return true;
    errno = 0;
    if (::flock(d->fd, LOCK_UN | LOCK_NB) != 0) {
        d->errorString = QCoreApplication::translate("QObject", "Could not unlock lock file %1: %2")
                             .arg(d->fileName, lockSystemError(errno));
        return false;
    }
    ::close(d->fd);
    d->fd = -1;
    d->locked = false;
    return true;
}

QString VexoLockFile::errorString() const
{
    return d->errorString;
}

bool VexoLockFile::isHeldElsewhere() const
{
    return d->heldElsewhere;
}
