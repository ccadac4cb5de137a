#include "updater/operations/moveoperation.h"

#include "updater/operations/operationutils_p.h"

#include <QFile>

namespace VexoUpdater {

MoveOperation::MoveOperation()
{
    setName(QStringLiteral("Move"));
}

MoveOperation::~MoveOperation()
{
    deleteFileNowOrLater(value(QLatin1String(Internal::DestinationBackupKey)).toString());
}

void MoveOperation::backup()
{
    Internal::moveDestinationAside(this, arguments().value(arguments().count() - 1));
}

bool MoveOperation::performOperation()
{
    if (!Internal::checkArgumentCount(this, 2))
        return false;
    const QStringList args = arguments();
    const QString source = args.first();
    const QString dest = args.last();
    if (!Internal::copyOver(this, source, dest))
        return false;
    return Internal::deleteOrReport(this, source);
}

bool MoveOperation::undoOperation()
{
    const QString source = arguments().value(0);
    const QString dest = arguments().value(arguments().count() - 1);

    // A perform that failed before it wrote the destination has nothing to move back; the
    // backup must still go back, since it is deleted with this object.
    const bool nothingMoved
        = hasValue(QLatin1String(Internal::DestinationBackupKey)) && !Internal::pathExists(dest);
    if (!nothingMoved) {
        QFile destFile(dest);
        if (!destFile.copy(source)) {
            setError(UserDefinedError,
                     tr("Cannot copy %1 to %2: %3").arg(dest, source, destFile.errorString()));
            return false;
        }

        if (!deleteFileNowOrLater(dest)) {
            setError(UserDefinedError, tr("Cannot remove file %1.").arg(dest));
            return false;
        }
    }

    return Internal::restoreDestination(this, dest, tr("Cannot restore backup file for %1: %2"));
}

bool MoveOperation::testOperation()
{
    return true;
}

UpdateOperation *MoveOperation::clone() const
{
    return new MoveOperation();
}

} // namespace VexoUpdater
