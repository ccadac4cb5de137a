#include "updater/operations/moveoperation.h"

#include "updater/files/fileaccess.h"
#include "updater/operations/operationutils_p.h"

namespace VexoUpdater {

MoveOperation::MoveOperation()
{
    setName(QStringLiteral("Move"));
}

MoveOperation::~MoveOperation() = default;

bool MoveOperation::performOperation()
{
    // The file is taken from its folder, which may be another user's (a folder lent to them):
    // their own file there is not taken (FileAccess::copyToMove()).
    if (!Internal::checkArgumentCount(this, 2) || !destinationBackupMade()
        || !Internal::copyOver(this, source(), destination(), true)) {
        return false;
    }
    return Internal::deleteOrReport(this, source());
}

bool MoveOperation::undoOperation()
{
    const QString source = this->source();
    const QString dest = destination();
    // The file goes back only where both places are still the ones the perform knew; else it
    // stays where it is.
    if (!Internal::undoReaches(this, dest) || !Internal::undoReaches(this, source))
        return true;

    // A perform that failed before it wrote the destination has nothing to move back; the
    // backup must still go back, since it is deleted with this object.
    if (destinationWritten()) {
        QString reason;
        if (!Internal::copyFile(dest, source, &reason)) {
            setError(UserDefinedError, tr("Cannot copy %1 to %2: %3").arg(dest, source, reason));
            // The file at dest is the only copy of the one moved: it stays there, and counts as
            // left, so that a removal of the installation's folder leaves it too.
            FileAccess::noteLeft(FileAccess::LeftEntry {
                dest, tr("it could not be moved back to %1: %2").arg(source, reason), false, false,
                true });
            return false;
        }

        if (!deleteFileNowOrLater(dest)) {
            setError(UserDefinedError, tr("Cannot remove file %1.").arg(dest));
            return false;
        }
    }

    return restoreBackup(tr("Cannot restore backup file for %1: %2"));
}

UpdateOperation *MoveOperation::clone() const
{
    return new MoveOperation();
}

} // namespace VexoUpdater
