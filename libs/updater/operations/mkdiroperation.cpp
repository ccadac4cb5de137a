#include "updater/operations/mkdiroperation.h"

#include "updater/operations/operationutils_p.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace VexoUpdater {

namespace {

// Removes a directory tree without following symbolic links. A file that cannot be deleted
// ends the removal of the directory holding it; errorText gets the system's reason when the
// removal of a directory fails.
bool removeDirectory(const QString &path, QString *errorText)
{
    const QFileInfoList entries = QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden
                                                           | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (entry.isDir() && !entry.isSymLink())
            continue;
        if (!QFile::remove(entry.absoluteFilePath()))
            return false;
    }
    for (const QFileInfo &entry : entries) {
        if (entry.isDir() && !entry.isSymLink())
            removeDirectory(entry.absoluteFilePath(), errorText);
    }

    errno = 0;
    const bool removed = QDir().rmdir(path);
    if (errno != 0)
        *errorText = Internal::systemErrorText(errno);
    return removed;
}

} // namespace

MkdirOperation::MkdirOperation()
{
    setName(QStringLiteral("Mkdir"));
}

void MkdirOperation::backup()
{
    const QString path = arguments().value(0).replace(QLatin1Char('\\'), QLatin1Char('/'));
    QString createdDir = QDir::rootPath();
    const int sections = path.count(QLatin1Char('/')) + 1;
    for (int i = 1; i < sections; ++i) {
        const QString prefix = path.section(QLatin1Char('/'), 0, i);
        if (!QDir(prefix).exists()) {
            createdDir = prefix;
            break;
        }
    }
    if (sections == 1 && !QDir(path).exists())
        createdDir = path;
    setValue(QStringLiteral("createddir"), QDir(createdDir).absolutePath());
}

bool MkdirOperation::performOperation()
{
    if (!Internal::checkArgumentCount(this, 1))
        return false;

    const QString path = arguments().first();
    if (!QDir::root().mkpath(path)) {
        setError(UserDefinedError, tr("Could not create folder %1: Unknown error.").arg(path));
        return false;
    }
    return true;
}

bool MkdirOperation::undoOperation()
{
    QString dirName = value(QStringLiteral("createddir")).toString();
    const bool force = value(QStringLiteral("forceremoval")).toBool();
    if (value(QStringLiteral("uninstall-only")).toBool())
        dirName = arguments().value(0);

    // Without a recorded directory nothing is known to have been created here; an empty
    // path would name the current directory.
    if (dirName.isEmpty())
        return true;

    const QDir dir(dirName);
    if (dir.isRoot() || !dir.exists())
        return true;

    QString errorText;
    bool removed;
    if (force) {
        removed = removeDirectory(dir.absolutePath(), &errorText);
    } else {
        QFile::remove(dir.absoluteFilePath(QStringLiteral(".DS_Store")));
        errno = 0;
        removed = QDir().rmdir(dir.absolutePath());
    }

    if (!removed) {
        if (errorText.isEmpty())
            errorText = Internal::systemErrorText(errno);
        setError(UserDefinedError,
                 tr("Cannot remove directory %1: %2").arg(dir.absolutePath(), errorText));
        return false;
    }
    return true;
}

bool MkdirOperation::testOperation()
{
    return true;
}

UpdateOperation *MkdirOperation::clone() const
{
    return new MkdirOperation();
}

} // namespace VexoUpdater
