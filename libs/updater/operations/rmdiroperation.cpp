/*
 * Implements "Rmdir" (path). The constructor sets "removed" to false, so undoing an operation that
 * never performed does nothing. backup() records nothing. performOperation() removes the folder
 * through FileAccess::deleteFolder() and records whether it did, plus its permissions on success.
 * undoOperation() makes the folder again only when "removed" is true and undoReaches() still
 * allows acting on the path, then reapplies the stored permissions.
 */
#include "updater/operations/rmdiroperation.h"

#include "updater/operations/operationutils_p.h"
#include "updater/files/fileaccess.h"

#include <QDir>
#include <QFileInfo>

namespace VexoUpdater {

namespace {
// The flag undoOperation() checks before making anything again.
const char RemovedKey[] = "removed";
// The folder's permissions before it was removed: the undo makes it again with them, so that a
// private folder does not come back open to others.
const char PermissionsKey[] = "permissions";
} // namespace

RmdirOperation::RmdirOperation()
{
    setName(QStringLiteral("Rmdir"));
    setValue(QLatin1String(RemovedKey), false);
}

void RmdirOperation::backup() { }

bool RmdirOperation::performOperation()
{
    if (!Internal::checkArgumentCount(this, 1))
        return false;

    const QString path = arguments().first();
    const QDir dir(path);
    // A missing folder is an error, not a success with nothing to do.
    if (!dir.exists()) {
        setError(UserDefinedError,
                 tr("Could not remove folder %1: The folder does not exist.").arg(path));
        return false;
    }

    QString reason;
    // Read before removal, since nothing is left to read afterwards; stored as an int only when
    // the removal succeeded.
    const QFile::Permissions permissions = QFileInfo(dir.absolutePath()).permissions();
    const bool removed = FileAccess::deleteFolder(dir.absolutePath(), &reason);
    if (removed)
        setValue(QLatin1String(PermissionsKey), int(permissions));
    // Stored on failure too, so a later undo makes nothing.
    setValue(QLatin1String(RemovedKey), removed);
    if (!removed) {
        setError(UserDefinedError, tr("Could not remove folder %1: %2").arg(path, reason));
        return false;
    }
    return true;
}

bool RmdirOperation::undoOperation()
{
    if (!value(QLatin1String(RemovedKey)).toBool())
        return true;

    // True without making the folder: undoReaches() has logged why the path is left alone, and
    // that counts as a completed undo.
    if (!Internal::undoReaches(this, arguments().value(0)))
        return true;
    const QFileInfo info(arguments().value(0));
    QString reason;
    // A relative path is made absolute against the current directory here, as it was when perform
    // removed it.
    if (!FileAccess::makeDir(info.absoluteFilePath(), &reason)) {
        setError(UserDefinedError,
                 tr("Cannot recreate directory %1: %2").arg(info.fileName(), reason));
        return false;
    }
    // Records written before the permissions were kept make the folder as the umask has it.
    if (hasValue(QLatin1String(PermissionsKey))
        && !FileAccess::setFolderPermissions(
            info.absoluteFilePath(),
            QFile::Permissions(value(QLatin1String(PermissionsKey)).toInt()), &reason)) {
        setError(UserDefinedError,
                 tr("Cannot recreate directory %1: %2").arg(info.fileName(), reason));
        return false;
    }
    return true;
}

bool RmdirOperation::testOperation()
{
    return true;
}

UpdateOperation *RmdirOperation::clone() const
{
    return new RmdirOperation();
}

} // namespace VexoUpdater
