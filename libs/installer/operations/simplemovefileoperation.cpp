#include "installer/operations/simplemovefileoperation.h"

#include "updater/files/fileaccess.h"

#include <QDebug>
#include <QFile>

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

    if (FileAccess::exists(target) && !QFile::remove(target)) {
        setError(UserDefinedError,
                 tr("Can not copy source(%1) to target(%2), because target exists and is not "
                    "removable.")
                     .arg(source, target));
        return false;
    }

    QFile file(source);
    if (!file.rename(target)) {
        setError(UserDefinedError,
                 tr("Can not move source(%1) to target(%2): %3")
                     .arg(source, target, file.errorString()));
        return false;
    }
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
    QFile(target).rename(source);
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
