#include "updater/operations/rmdiroperation.h"

#include "updater/operations/operationutils_p.h"
#include "updater/files/fileaccess.h"

#include <QDir>
#include <QFileInfo>

namespace VexoUpdater {

namespace {
const char RemovedKey[] = "removed";
}

RmdirOperation::RmdirOperation()
{
    setName(QStringLiteral("Rmdir"));
    setValue(QLatin1String(RemovedKey), false);
}

void RmdirOperation::backup() { }

bool RmdirOperation::performOperation()
{
    if (!Internal::checkArgumentCount(this, 1))
        return false;

    const QString path = arguments().first();
    const QDir dir(path);
    if (!dir.exists()) {
        setError(UserDefinedError,
                 tr("Could not remove folder %1: The folder does not exist.").arg(path));
        return false;
    }

    QString reason;
    const bool removed = FileAccess::deleteFolder(dir.absolutePath(), &reason);
    setValue(QLatin1String(RemovedKey), removed);
    if (!removed) {
        setError(UserDefinedError, tr("Could not remove folder %1: %2").arg(path, reason));
        return false;
    }
    return true;
}

bool RmdirOperation::undoOperation()
{
    if (!value(QLatin1String(RemovedKey)).toBool())
        return true;

    if (!Internal::undoReaches(this, arguments().value(0)))
        return true;
    const QFileInfo info(arguments().value(0));
    QString reason;
    if (!FileAccess::makeDir(info.absoluteFilePath(), &reason)) {
        setError(UserDefinedError,
                 tr("Cannot recreate directory %1: %2").arg(info.fileName(), reason));
        return false;
    }
    return true;
}

bool RmdirOperation::testOperation()
{
    return true;
}

UpdateOperation *RmdirOperation::clone() const
{
    return new RmdirOperation();
}

} // namespace VexoUpdater
