#include "installer/operations/simplemovefileoperation.h"

#include "updater/files/fileaccess.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

namespace Pakmor {

SimpleMoveFileOperation::SimpleMoveFileOperation()
{
    setName(QStringLiteral("SimpleMoveFile"));
}

void SimpleMoveFileOperation::backup() { }

bool SimpleMoveFileOperation::performOperation()
{
    if (!checkArgumentCount(this, 2,
                            tr("Invalid arguments in %0: %1 arguments given, exactly 2 expected.")))
        return false;
    const QStringList args = arguments();
    const QString source = args.at(0);
    const QString target = args.at(1);
    if (source.isEmpty() || target.isEmpty()) {
        setError(
            UserDefinedError,
            tr("None of the arguments can be empty: source(%1), target(%2).").arg(source, target));
        return false;
    }

    if (FileAccess::exists(target) && !FileAccess::deleteEntry(target)) {
        setError(UserDefinedError,
                 tr("Can not copy source(%1) to target(%2), because target exists and is not "
                    "removable.")
                     .arg(source, target));
        return false;
    }

    QString reason;
    if (!FileAccess::rename(source, target, &reason)) {
        setError(UserDefinedError,
                 tr("Can not move source(%1) to target(%2): %3").arg(source, target, reason));
        return false;
    }
    // What it moved is known again when the undo moves it back.
    keepMovedEntry(target);
    Q_EMIT outputTextChanged(tr("Move %1 to %2.").arg(source, target));
    return true;
}

bool SimpleMoveFileOperation::undoOperation()
{
    const QStringList args = arguments();
    // A stored operation without both paths was never performed: there is nothing to move.
    if (args.count() != 2 || args.at(0).isEmpty() || args.at(1).isEmpty())
        return true;
    const QString source = args.at(0);
    const QString target = args.at(1);
    // The file goes back only while both places are the ones the perform knew: through a link
    // that leads elsewhere now, the file there is not the one moved, nor is the place it would
    // go back to the installation's.
    for (const QString &path : { target, source }) {
        QString reason;
        if (!FileAccess::staysInUndoTarget(path, &reason)) {
            qWarning().noquote()
                << tr("The undo of %1 leaves %2 alone: %3").arg(name(), path, reason);
            return true;
        }
    }
    // A file put at the source since stays, as a rename does not replace it; the file moved in
    // then cannot go back (below), unless nothing of it is left.
    const bool sourceTaken = FileAccess::mayBeLeft(source);
    if (sourceTaken && !FileAccess::mayBeLeft(target)) {
        Q_EMIT outputTextChanged(tr("Move %1 to %2.").arg(target, source));
        return true;
    }
    // What is at the target is taken from its folder first, under a name of its own beside the
    // source, and judged there: whoever may rename in the target's folder can no longer exchange
    // it for something else between the look and the move.
    const QFileInfo sourceInfo(source);
    const QString held = sourceInfo.absolutePath() + QStringLiteral("/.") + sourceInfo.fileName()
        + QStringLiteral(".undo.") + QString::number(QRandomGenerator::global()->generate(), 36);
    // A file that cannot go back (its folder is gone, or may not be written) is the only copy of
    // the one moved: it stays where it is, counted as left, so that a removal of the
    // installation's folder leaves it too. Nothing at the target has nothing to go back.
    const auto notMovedBack = [this, &source, &target](const QString &reason) {
        setError(UserDefinedError, tr("Cannot move %1 back to %2: %3").arg(target, source, reason));
        FileAccess::noteLeft(FileAccess::LeftEntry {
            target, tr("it could not be moved back to %1: %2").arg(source, reason), false, false,
            true });
        return false;
    };
    if (sourceTaken)
        return notMovedBack(tr("another file is there now"));
    QString failure;
    if (!FileAccess::renameOverwrite(target, held, &failure)) {
        if (FileAccess::mayBeLeft(target))
            return notMovedBack(failure);
    } else {
        // A link, or another user's file, put where the moved file was is not that file, and
        // never takes the file's place in the installation: it goes back where it was found,
        // and is left there.
        const QString reason = notTheMovedEntry(held, source);
        if (!reason.isEmpty()) {
            if (FileAccess::exists(target) || !FileAccess::renameOverwrite(held, target))
                FileAccess::deleteEntry(held);
            qWarning().noquote()
                << tr("The undo of %1 leaves %2 alone: %3").arg(name(), target, reason);
            FileAccess::noteLeft(FileAccess::LeftEntry { target, reason, false, true });
            return true;
        }
        if (!FileAccess::rename(held, source, &failure)) {
            FileAccess::renameOverwrite(held, target);
            return notMovedBack(failure);
        }
    }
    Q_EMIT outputTextChanged(tr("Move %1 to %2.").arg(target, source));
    return true;
}

bool SimpleMoveFileOperation::testOperation()
{
    return true;
}

Operation *SimpleMoveFileOperation::clone() const
{
    return new SimpleMoveFileOperation();
}

} // namespace Pakmor
