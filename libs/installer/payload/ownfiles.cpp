#include "installer/payload/ownfiles.h"

#include "installer/payload/fileutils.h"
#include "updater/files/fileaccess.h"
#include "updater/files/vexosavefile.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>

namespace Pakmor {

namespace {

QString ownFilesText(const char *text)
{
    return QCoreApplication::translate("Pakmor::OwnFiles", text);
}

QString ownFilesCleanPath(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool ownFilesFail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

// The names of path below target; empty, with the reason in *error, when path does not lie
// inside target by its names.
QStringList ownFilesNamesBelow(const QString &target, const QString &path, QString *error)
{
    if (target.isEmpty()) {
        ownFilesFail(error,
                     ownFilesText("%1 is no file of an installation: there is no installation "
                                  "folder.")
                         .arg(QDir::toNativeSeparators(path)));
        return QStringList();
    }
    const QString root = ownFilesCleanPath(target);
    const QString clean = ownFilesCleanPath(path);
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    if (clean.size() <= prefix.size() || !clean.startsWith(prefix)) {
        ownFilesFail(error,
                     ownFilesText("%1 is not inside the installation folder %2.")
                         .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(target)));
        return QStringList();
    }
    // The installation's folder is the one the run opened: a folder or a link that another user
    // put at its name since is not the installation, and nothing is written or replaced there.
    if (root == FileAccess::installationFolder()
        && !FileAccess::isInstallationFolder(root, error)) {
        return QStringList();
    }
    return clean.mid(prefix.size()).split(QLatin1Char('/'));
}

} // namespace

bool namesFileInside(const QString &name)
{
    if (name.isEmpty() || leavesFolder(name))
        return false;
    // '\' separates too: the name may have been written for another system.
    QString slashes = name;
    slashes.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::cleanPath(slashes) != QLatin1String(".");
}

bool ownPathIsInside(const QString &target, const QString &path, QString *error)
{
    if (ownFilesNamesBelow(target, path, error).isEmpty())
        return false;
    // The one check of where a path leads, also for what the writer is about to do.
    if (!FileAccess::staysInside(ownFilesCleanPath(path), ownFilesCleanPath(target), error))
        return false;
    if (QFileInfo(path).isSymLink()) {
        return ownFilesFail(error,
                            ownFilesText("%1 is a link: the file it leads to is not the "
                                         "installation's.")
                                .arg(QDir::toNativeSeparators(path)));
    }
    return true;
}

bool prepareOwnPath(const QString &target, const QString &path, QString *error)
{
    const QStringList names = ownFilesNamesBelow(target, path, error);
    if (names.isEmpty())
        return false;
    // From the target's first subfolder down: below a link nothing exists once it is gone.
    QString current = ownFilesCleanPath(target);
    for (const QString &name : names) {
        current
            = current == QLatin1String("/") ? current + name : current + QLatin1Char('/') + name;
        const QFileInfo info(current);
        if (info.isSymLink()) {
            // Below the installation folder as the run opened it, whatever its name leads to.
            QString reason;
            if (!FileAccess::deleteEntry(current, &reason)) {
                return ownFilesFail(error,
                                    ownFilesText("Could not replace the link %1: %2")
                                        .arg(QDir::toNativeSeparators(current), reason));
            }
            qDebug().noquote() << "Replaced the link" << current
                               << "by the installation's own entry of that name.";
            break;
        }
        if (!info.exists())
            break;
    }
    return ownPathIsInside(target, path, error);
}

bool writeOwnFile(const QString &target, const QString &path, const QByteArray &data,
                  QFile::Permissions permissions, QString *error)
{
    if (!prepareOwnPath(target, path, error))
        return false;
    // A file never takes the place of a folder, which may hold anything.
    if (QFileInfo(path).isDir()) {
        return ownFilesFail(error,
                            ownFilesText("%1 is a folder.").arg(QDir::toNativeSeparators(path)));
    }
    const QString folder = QFileInfo(path).absolutePath();
    if (!FileAccess::makePath(folder)) {
        return ownFilesFail(
            error,
            ownFilesText("Could not create the folder %1.").arg(QDir::toNativeSeparators(folder)));
    }
    // The group of the file it replaces stays, and reads it as before: the records that the
    // installing user's group may read stay so after a run of root's own.
    FileAccess::FileGroup group;
    const bool replaces = FileAccess::groupOf(path, &group);
    VexoSaveFile file(path);
    file.setPermissions(permissions);
    if (!file.open(QIODevice::WriteOnly))
        return ownFilesFail(error, file.errorString());
    if (file.write(data) != data.size() || !file.commit(VexoSaveFile::RemoveBackup))
        return ownFilesFail(error, file.errorString());
    QString reason;
    if (replaces && !FileAccess::giveGroup(path, group, &reason))
        qDebug().noquote() << "Could not keep the group of" << path << reason;
    return true;
}

} // namespace Pakmor
