#include "updater/operations/moveoperation.h"

#include "updater/files/fileaccess.h"
#include "updater/operations/operationutils_p.h"

#include <QtDebug>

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
    // What it moved is known again when the undo moves it back.
    keepMovedEntry(destination());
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
        // A link, or another user's file, put where the moved file was (by whoever may rename in
        // its folder, a folder lent to them) is not that file, and never takes the file's place
        // in the installation: it is left where it is. What the perform moved aside at dest is
        // not put back over it either.
        const QString replaced = notTheMovedEntry(dest, source);
        if (!replaced.isEmpty()) {
            qWarning().noquote()
                << tr("The undo of %1 leaves %2 alone: %3").arg(name(), dest, replaced);
            FileAccess::noteLeft(FileAccess::LeftEntry { dest, replaced, false, true });
            return true;
        }
        // Copied back as a move's first half: a file of another user in a folder of theirs,
        // swapped in since the look above, is not taken (FileAccess::copyToMove()).
        QString reason;
        if (!Internal::copyFile(dest, source, &reason, true)) {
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
