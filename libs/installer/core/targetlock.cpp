#include "installer/core/targetlock.h"

#include "installer/payload/errors.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Pakmor {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Pakmor::TargetLock", text);
}

// The absolute, cleaned path with the links of its existing part resolved, so that every
// spelling of one folder ("/opt/kit/.", a link to /opt) names one lock.
QString canonicalTarget(const QString &targetDir)
{
    QString path = QDir::cleanPath(QFileInfo(targetDir).absoluteFilePath());
    QString rest;
    while (!QFileInfo::exists(path) && path != QDir::rootPath()) {
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        rest = path.mid(slash) + rest;
        path = slash > 0 ? path.left(slash) : QDir::rootPath();
    }
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return QDir::cleanPath((canonical.isEmpty() ? path : canonical) + rest);
}

// Opens the lock file for reading, creating it when it is missing. An existing file is opened
// without O_CREAT: in a sticky folder such as /tmp the kernel refuses O_CREAT on another
// user's file (protected_regular), reading it is allowed. Never through a link.
int openLockFile(const QByteArray &path)
{
    const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
    int fd = ::open(path.constData(), flags);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(path.constData(), flags | O_CREAT | O_EXCL, 0644);
        if (fd >= 0)
            ::fchmod(fd, 0644); // whatever the umask: others must be able to read it
        else if (errno == EEXIST)
            fd = ::open(path.constData(), flags);
    }
    return fd;
}

} // namespace

TargetLock::TargetLock() = default;

TargetLock::~TargetLock()
{
    release();
}

QString TargetLock::lockFilePath(const QString &targetDir)
{
    const QByteArray hash
        = QCryptographicHash::hash(canonicalTarget(targetDir).toUtf8(), QCryptographicHash::Sha1)
              .toHex();
    return QDir::tempPath() + QLatin1String("/kitwarden-target-") + QString::fromLatin1(hash)
        + QLatin1String(".lock");
}

void TargetLock::acquire(const QString &targetDir)
{
    release();
    const QString path = lockFilePath(targetDir);
    errno = 0;
    // Close-on-exec: a program that the run starts must not keep the lock after the run.
    const int fd = openLockFile(QFile::encodeName(path));
    int error = errno;
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        m_fd = fd;
        return;
    }
    error = fd >= 0 ? errno : error;
    if (fd >= 0)
        ::close(fd);
    if (error == EWOULDBLOCK) {
        throw Error(tr("Another installer or maintenance tool is working on %1. Wait until it "
                       "has finished, then try again.")
                        .arg(QDir::toNativeSeparators(targetDir)));
    }
    throw Error(tr("Could not lock %1 for this run (lock file %2): %3")
                    .arg(QDir::toNativeSeparators(targetDir), path,
                         QString::fromLocal8Bit(std::strerror(error))));
}

void TargetLock::release()
{
    if (m_fd < 0)
        return;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}

} // namespace Pakmor
