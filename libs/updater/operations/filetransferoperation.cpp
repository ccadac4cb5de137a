/*
 * Holds the perform shared by file transfers. backup() renames an existing destination aside under
 * a recorded key, and perform copies source over the destination only once that backup exists.
 * Subclasses' undo uses destinationWritten() and restoreBackup() to rename it back, while the
 * destructor and discardBackup() delete it.
 */
#include "updater/operations/filetransferoperation.h"

#include "updater/operations/operationutils_p.h"

namespace VexoUpdater {

FileTransferOperation::FileTransferOperation() = default;

FileTransferOperation::~FileTransferOperation()
{
    deleteFileNowOrLater(value(QLatin1String(Internal::DestinationBackupKey)).toString());
}

QString FileTransferOperation::source() const
{
    return arguments().value(0);
}

QString FileTransferOperation::destination() const
{
    // With two arguments this is the second; with none, value(-1) yields an empty string.
    return arguments().value(arguments().count() - 1);
}

void FileTransferOperation::backup()
{
    Internal::moveDestinationAside(this, destination());
}

bool FileTransferOperation::performOperation()
{
    if (!Internal::checkArgumentCount(this, 2) || !destinationBackupMade())
        return false;
    return Internal::copyOver(this, source(), destination());
}

bool FileTransferOperation::testOperation()
{
    return true;
}

void FileTransferOperation::discardBackup()
{
    const QString key = QLatin1String(Internal::DestinationBackupKey);
    if (!hasValue(key))
        return;
    deleteFileNowOrLater(value(key).toString());
    clearValue(key);
}

bool FileTransferOperation::destinationBackupMade()
{
    return !Internal::leftAloneWithoutBackup(this, QLatin1String(Internal::DestinationBackupKey));
}

bool FileTransferOperation::destinationWritten() const
{
    if (hasValue(QLatin1String(Internal::LeftAloneKey)))
        return false;
    // A recorded backup whose destination is now missing means perform moved it aside and failed
    // before copying, so nothing was written.
    return !(hasValue(QLatin1String(Internal::DestinationBackupKey))
             && !Internal::pathExists(destination()));
}

bool FileTransferOperation::restoreBackup(const QString &failedText)
{
    // A perform that stopped for want of the backup moved nothing aside.
    if (hasValue(QLatin1String(Internal::LeftAloneKey)))
        return true;
    return Internal::restoreDestination(this, destination(), failedText);
}

} // namespace VexoUpdater
