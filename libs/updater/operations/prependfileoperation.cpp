#include "updater/operations/prependfileoperation.h"

#include "updater/operations/operationutils_p.h"

#include <QFile>

namespace VexoUpdater {

PrependFileOperation::PrependFileOperation()
{
    setName(QStringLiteral("PrependFile"));
}

void PrependFileOperation::backup()
{
    Internal::copyFileAside(this, arguments().value(0));
}

bool PrependFileOperation::performOperation()
{
    if (!Internal::checkArgumentCount(this, 2))
        return false;

    QFile file(arguments().first());
    if (!file.open(QIODevice::ReadOnly)) {
        setError(
            UserDefinedError,
            tr("Could not open file %1 for reading: %2").arg(file.fileName(), file.errorString()));
        return false;
    }
    // The old content goes back byte for byte: it is not text to this step.
    const QByteArray original = file.readAll();
    const bool readOk = file.error() == QFileDevice::NoError;
    const QString readError = file.errorString();
    file.close();
    if (!readOk) {
        setError(UserDefinedError,
                 tr("Could not open file %1 for reading: %2").arg(file.fileName(), readError));
        return false;
    }

    if (!Internal::openOrReplace(&file, QIODevice::WriteOnly, this))
        return false;
    return Internal::writeAndClose(this, &file, arguments().last().toLocal8Bit() + original);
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
