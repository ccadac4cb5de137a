#include "updater/operations/copyoperation.h"

#include "updater/operations/operationutils_p.h"
#include "updater/files/fileaccess.h"

#include <QFile>

namespace VexoUpdater {

CopyOperation::CopyOperation()
{
    setName(QStringLiteral("Copy"));
}

CopyOperation::~CopyOperation() = default;

bool CopyOperation::undoOperation()
{
    const QString dest = destination();
    // Reached through a link that leads elsewhere now, neither the destination nor the backup
    // beside it is the one the perform made.
    if (!Internal::undoReaches(this, dest))
        return true;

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
