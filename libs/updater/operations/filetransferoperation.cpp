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
    return arguments().value(arguments().count() - 1);
}

void FileTransferOperation::backup()
{
    Internal::moveDestinationAside(this, destination());
}

bool FileTransferOperation::performOperation()
{
    if (!Internal::checkArgumentCount(this, 2))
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

bool FileTransferOperation::destinationWritten() const
{
    return !(hasValue(QLatin1String(Internal::DestinationBackupKey))
             && !Internal::pathExists(destination()));
}

bool FileTransferOperation::restoreBackup(const QString &failedText)
{
    return Internal::restoreDestination(this, destination(), failedText);
}

} // namespace VexoUpdater
