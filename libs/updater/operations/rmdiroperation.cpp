#include "updater/operations/rmdiroperation.h"

#include "updater/operations/operationutils_p.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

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

    errno = 0;
    const bool removed = dir.rmdir(dir.absolutePath());
    setValue(QLatin1String(RemovedKey), removed);
    if (!removed) {
        setError(UserDefinedError,
                 tr("Could not remove folder %1: %2").arg(path, Internal::systemErrorText(errno)));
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
    errno = 0;
    if (!info.dir().mkdir(info.fileName())) {
        setError(UserDefinedError,
                 tr("Cannot recreate directory %1: %2")
                     .arg(info.fileName(), Internal::systemErrorText(errno)));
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
