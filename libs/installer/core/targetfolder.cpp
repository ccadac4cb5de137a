#include "installer/core/targetfolder.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace Pakmor {

namespace {

// What a file manager writes into every folder it shows: nobody misses it when the folder goes.
const QStringList scFileManagerMetadata { QStringLiteral(".DS_Store"),
                                          QStringLiteral(".directory") };

// The cleaned, canonical form of a path (its cleaned absolute form while it does not exist).
QString targetFolderCanonicalPath(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return QDir::cleanPath(canonical.isEmpty() ? info.absoluteFilePath() : canonical);
}

} // namespace

bool isProtectedFolder(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QString folder = targetFolderCanonicalPath(path);
    if (folder == QDir::rootPath())
        return true;
    const QString home = targetFolderCanonicalPath(QDir::homePath());
    return home == folder || home.startsWith(folder + QLatin1Char('/'));
}

bool holdsUserEntries(const QString &path)
{
    const QFileInfoList entries = QDir(path).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        if (!entry.isFile() || !scFileManagerMetadata.contains(entry.fileName()))
            return true;
    }
    return false;
}

bool keepsFolderOnRemoval(const QString &path)
{
    if (!isProtectedFolder(path))
        return false;
    qWarning().noquote() << QString::fromLatin1(
                                "Not removing the folder \"%1\" with everything in it: that would "
                                "delete the root folder or the home folder \"%2\". Only what the "
                                "installation recorded is removed from it.")
                                .arg(QDir::toNativeSeparators(path),
                                     QDir::toNativeSeparators(QDir::homePath()));
    return true;
}

} // namespace Pakmor
