/*
 * Deletes the file named by the first argument after copying it to a backup name recorded under
 * BackupKey. Undo copies that backup back and deletes it. The destructor deletes it too, so the
 * backup lives only as long as this object, and toXml() drops its key.
 */
#include "updater/operations/deleteoperation.h"

#include "updater/operations/operationutils_p.h"

namespace VexoUpdater {

namespace {
const char BackupKey[] = "backupOfExistingFile";
}

DeleteOperation::DeleteOperation()
{
    setName(QStringLiteral("Delete"));
}

DeleteOperation::~DeleteOperation()
{
    deleteFileNowOrLater(value(QLatin1String(BackupKey)).toString());
}

void DeleteOperation::backup()
{
    const QString fileName = arguments().value(0);
    const QString backup = Internal::backupFileName(fileName);
    // The name is recorded before the copy, so a failed copy leaves a key that perform's
    // leftAloneWithoutBackup() check finds missing and retries.
    setValue(QLatin1String(BackupKey), backup);

    QString reason;
    if (!Internal::copyFile(fileName, backup, &reason))
        setError(UserDefinedError, tr("Cannot create backup of %1: %2").arg(fileName, reason));
}

bool DeleteOperation::performOperation()
{
    if (!Internal::checkArgumentCount(this, 1))
        return false;
    const QString fileName = arguments().first();
    // A file that is not there has nothing to back up, and deleting it changes nothing.
    if (Internal::pathExists(fileName)
        && Internal::leftAloneWithoutBackup(this, QLatin1String(BackupKey))) {
        return false;
    }
    return Internal::deleteOrReport(this, fileName);
}

bool DeleteOperation::undoOperation()
{
    // Without a recorded backup nothing was copied aside, and with LeftAloneKey perform refused;
    // either way undo has nothing to restore.
    if (!hasValue(QLatin1String(BackupKey)) || hasValue(QLatin1String(Internal::LeftAloneKey)))
        return true;

    const QString fileName = arguments().value(0);
    if (!Internal::undoReaches(this, fileName))
        return true;
    const QString backupName = value(QLatin1String(BackupKey)).toString();
    QString reason;
    // copyFile() refuses an existing destination, so a file put at that path since makes the undo
    // fail instead of being overwritten.
    if (Internal::copyFile(backupName, fileName, &reason) && deleteFileNowOrLater(backupName))
        return true;

    setError(UserDefinedError, tr("Cannot restore backup file for %1: %2").arg(fileName, reason));
    return false;
}

bool DeleteOperation::testOperation()
{
    return true;
}

UpdateOperation *DeleteOperation::clone() const
{
    return new DeleteOperation();
}

QDomDocument DeleteOperation::toXml() const
{
    // The backup lives only as long as this object, so the stored form never names it.
    return Internal::withoutValue(UpdateOperation::toXml(), QLatin1String(BackupKey));
}

} // namespace VexoUpdater
