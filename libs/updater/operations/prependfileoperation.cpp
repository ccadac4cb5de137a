/*
 * Implements "PrependFile" (file, text). backup() resolves the file to change and copies it aside.
 * performOperation() checks for exactly two arguments, resolves the file again and makes sure that
 * copy exists, reads the old content as raw bytes, then reopens the file for writing and writes
 * the text in front of it. undoOperation() hands argument 0 to restoreFileCopy(), which puts the
 * copy back or deletes the file.
 */
#include "updater/operations/prependfileoperation.h"

#include "updater/operations/operationutils_p.h"
#include "updater/files/fileaccess.h"

#include <QFile>

namespace VexoUpdater {

PrependFileOperation::PrependFileOperation()
{
    setName(QStringLiteral("PrependFile"));
}

void PrependFileOperation::backup()
{
    Internal::backupFileToChange(this);
}

bool PrependFileOperation::performOperation()
{
    if (!Internal::checkArgumentCount(this, 2))
        return false;

    QString path;
    // Without the copy the perform stops before touching the file, because its undo could not put
    // it back.
    if (!Internal::fileToChange(this, &path) || !Internal::fileCopiedAside(this))
        return false;
    QFile in(path);
    QString reason;
    if (!FileAccess::open(&in, QIODevice::ReadOnly, &reason)) {
        setError(UserDefinedError, tr("Could not open file %1 for reading: %2").arg(path, reason));
        return false;
    }
    // The old content goes back byte for byte: it is not text to this step.
    const QByteArray original = in.readAll();
    // The read error is checked before the file is reopened for writing, so a partial read never
    // replaces the old content.
    const bool readOk = in.error() == QFileDevice::NoError;
    const QString readError = in.errorString();
    in.close();
    if (!readOk) {
        setError(UserDefinedError,
                 tr("Could not open file %1 for reading: %2").arg(path, readError));
        return false;
    }

    QFile out(path);
    if (!Internal::openOrReplace(&out, QIODevice::WriteOnly, this))
        return false;
    // Exactly two arguments, so last() is the text: text "A" over content "BC" gives "ABC".
    return Internal::writeAndClose(this, &out, path, arguments().last().toLocal8Bit() + original);
}

bool PrependFileOperation::undoOperation()
{
    return Internal::restoreFileCopy(this, arguments().value(0),
                                     tr("Cannot restore backup file for %1."),
                                     tr("Cannot restore backup file for %1: %2"));
}

bool PrependFileOperation::testOperation()
{
    return true;
}

UpdateOperation *PrependFileOperation::clone() const
{
    return new PrependFileOperation();
}

} // namespace VexoUpdater
