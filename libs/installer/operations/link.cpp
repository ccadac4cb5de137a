/*
 * Holds one path meant to be a symbolic link and asks the file system through QFileInfo on every
 * query, so the object carries no state but the path. create() and createLnSymlink() return a Link
 * for the path even when making the link fails.
 */
#include "installer/operations/link.h"

#include "updater/files/fileaccess.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

Link::Link(const QString &path)
    : m_path(path)
{ }

Link Link::create(const QString &linkPath, const QString &targetPath)
{
    const QString parent = QFileInfo(linkPath).absolutePath();
    // The result of makePath() is not used; the isDir() test below catches both a failure and a
    // file in the parent's place.
    if (!QFileInfo::exists(parent))
        FileAccess::makePath(parent);
    if (QFileInfo(parent).isDir())
        return createLnSymlink(linkPath, targetPath);
    qWarning().noquote()
        << QString::fromLatin1("Could not create the needed directories: %1").arg(linkPath);
    return Link(linkPath);
}

bool Link::exists() const
{
    // isSymLink() does not follow the link, so a dangling link still counts.
    return QFileInfo(m_path).isSymLink();
}

QString Link::targetPath() const
{
    return QFileInfo(m_path).symLinkTarget();
}

bool Link::targetExists() const
{
    // For a path that is not a link the target is empty and this is false.
    return QFileInfo::exists(targetPath());
}

bool Link::isValid() const
{
    // QFileInfo::exists() follows the link, so a dangling link fails here.
    return targetExists() && QFileInfo::exists(m_path);
}

bool Link::remove()
{
    if (!exists())
        return false;
    return FileAccess::remove(m_path);
}

Link createLnSymlink(const QString &linkPath, const QString &targetPath)
{
    // Through FileAccess, so that the privileged helper makes the link where only it may write.
    QString error;
    if (!FileAccess::createSymLink(targetPath, linkPath, &error)) {
        qWarning().noquote() << QString::fromLatin1(
                                    "Could not create a symlink: from '%1' to %2; error: %3")
                                    .arg(linkPath, targetPath, error);
    }
    return Link(linkPath);
}

bool removeLnSymlink(const QString &linkPath)
{
    return FileAccess::deleteEntry(linkPath);
}
