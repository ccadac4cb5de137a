#include "updater/operations/copyoperation.h"

#include "updater/operations/operationutils_p.h"
#include "updater/files/fileaccess.h"

#include <QFile>

namespace VexoUpdater {

namespace {
// The owner of the copy the perform made, by which its undo knows it again.
const QString scCopyOwner = QStringLiteral("destinationOwner");
} // namespace

CopyOperation::CopyOperation()
{
    setName(QStringLiteral("Copy"));
}

CopyOperation::~CopyOperation() = default;

bool CopyOperation::performOperation()
{
    if (!FileTransferOperation::performOperation())
        return false;
    setValue(scCopyOwner, FileAccess::ownerOf(destination()));
    return true;
}

bool CopyOperation::undoOperation()
{
    const QString dest = destination();
    // Reached through a link that leads elsewhere now, neither the destination nor the backup
    // beside it is the one the perform made.
    if (!Internal::undoReaches(this, dest))
        return true;

    // Whoever may write in the destination's folder (its owner, when root installs there, or
    // the user a folder is lent to) may have put a file of their own in the place of the copy:
    // it is not the copy, and stays theirs, also when the installation's folder is removed.
    // The earlier destination cannot go back over it: its backup stays beside it under its
    // hidden name.
    const qint64 owner = hasValue(scCopyOwner) ? value(scCopyOwner).toLongLong() : -1;
    const qint64 found = destinationWritten() ? FileAccess::ownerOf(dest) : -1;
    if (owner >= 0 && found >= 0 && found != owner) {
        const QString reason = tr("a file of another user was put in the place of the copy");
        qWarning().noquote() << tr("The undo of %1 leaves %2 alone: %3").arg(name(), dest, reason);
        FileAccess::noteLeft(FileAccess::LeftEntry { dest, reason, false, true, true });
        const QString backupKey = QLatin1String(Internal::DestinationBackupKey);
        if (hasValue(backupKey) && !hasValue(QLatin1String(Internal::LeftAloneKey))) {
            const QString backup = value(backupKey).toString();
            if (Internal::pathExists(backup)) {
                FileAccess::noteLeft(FileAccess::LeftEntry {
                    backup, tr("the file that was at %1 before cannot go back there").arg(dest),
                    false, false, true });
            }
            clearValue(backupKey);
        }
        return true;
    }

    // A perform that failed before it wrote the destination leaves nothing to remove; the
    // backup must still go back, since it is deleted with this object.
    QString reason;
    if (destinationWritten() && !FileAccess::Judged::remove(dest, &reason)) {
        setError(UserDefinedError, tr("Could not delete file %1: %2").arg(dest, reason));
        return false;
    }

    return restoreBackup(tr("Could not restore backup file into %1: %2"));
}

UpdateOperation *CopyOperation::clone() const
{
    return new CopyOperation();
}

QDomDocument CopyOperation::toXml() const
{
    // The backup lives only as long as this object, so the stored form never names it.
    return Internal::withoutValue(UpdateOperation::toXml(),
                                  QLatin1String(Internal::DestinationBackupKey));
}

} // namespace VexoUpdater
