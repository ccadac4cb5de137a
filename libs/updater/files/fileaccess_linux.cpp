// The file systems of folders on Linux. Asked locally also while the privileged helper removes:
// looking at a folder needs no rights of its own, and where it is refused the mount table, which
// every process may read, still lists the mounts.
#include "updater/files/fileaccess_p.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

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

} // namespace Internal
} // namespace FileAccess
