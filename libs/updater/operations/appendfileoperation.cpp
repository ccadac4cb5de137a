/*
 * Appends the last argument's text, in the local 8-bit encoding, to the file the first argument
 * names. backup() copies that file aside; perform writes only once that copy exists, and undo
 * deletes the changed file and renames the copy back.
 */
#include "updater/operations/appendfileoperation.h"

#include "updater/operations/operationutils_p.h"

#include <QFile>

namespace VexoUpdater {

AppendFileOperation::AppendFileOperation()
{
    setName(QStringLiteral("AppendFile"));
}

void AppendFileOperation::backup()
{
    Internal::backupFileToChange(this);
}

bool AppendFileOperation::performOperation()
{
    if (!Internal::checkArgumentCount(this, 2))
        return false;

    QString path;
    // fileToChange() may resolve links to the file behind them, or refuse a path whose way passes
    // a link and mark the step left alone.
    if (!Internal::fileToChange(this, &path) || !Internal::fileCopiedAside(this))
        return false;
    QFile file(path);
    if (!Internal::openOrReplace(&file, QIODevice::WriteOnly | QIODevice::Append, this))
        return false;
    return Internal::writeAndClose(this, &file, path, arguments().last().toLocal8Bit());
}

bool AppendFileOperation::undoOperation()
{
    return Internal::restoreFileCopy(this, arguments().value(0),
                                     tr("Could not restore backup file for %1."),
                                     tr("Could not restore backup file for %1: %2"));
}

bool AppendFileOperation::testOperation()
{
    return true;
}

UpdateOperation *AppendFileOperation::clone() const
{
    return new AppendFileOperation();
}

} // namespace VexoUpdater
