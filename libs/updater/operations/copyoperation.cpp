#include "updater/operations/copyoperation.h"

#include "updater/operations/operationutils_p.h"

#include <QFile>

namespace VexoUpdater {

CopyOperation::CopyOperation()
{
    setName(QStringLiteral("Copy"));
}

CopyOperation::~CopyOperation()
{
    deleteFileNowOrLater(value(QLatin1String(Internal::DestinationBackupKey)).toString());
}

void CopyOperation::backup()
{
    Internal::moveDestinationAside(this, arguments().value(arguments().count() - 1));
}

bool CopyOperation::performOperation()
{
    if (!Internal::checkArgumentCount(this, 2))
        return false;
    const QStringList args = arguments();
    const QString source = args.first();
    const QString dest = args.last();
    if (!Internal::copyOver(this, source, dest))
        return false;
    return true;
}

bool CopyOperation::undoOperation()
{
    const QString dest = arguments().value(arguments().count() - 1);

    // A perform that failed before it wrote the destination leaves nothing to remove; the
    // backup must still go back, since it is deleted with this object.
    QFile destFile(dest);
    if (!destFile.remove()
        && !(hasValue(QLatin1String(Internal::DestinationBackupKey))
             && !Internal::pathExists(dest))) {
        setError(UserDefinedError,
                 tr("Could not delete file %1: %2").arg(dest, destFile.errorString()));
        return false;
    }

    return Internal::restoreDestination(this, dest,
                                        tr("Could not restore backup file into %1: %2"));
}

bool CopyOperation::testOperation()
{
    return true;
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
