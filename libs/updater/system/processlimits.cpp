#include "updater/system/processlimits.h"

#include <QCoreApplication>

namespace VexoUpdater {

QString openFileLimitText()
{
    const qint64 limit = openFileLimit();
    if (limit < 0)
        return QCoreApplication::translate("VexoUpdater::ProcessLimits", "Too many open files.");
    return QCoreApplication::translate("VexoUpdater::ProcessLimits",
                                       "Too many open files: the limit of open files (ulimit -n) "
                                       "is %1.")
        .arg(limit);
}

QString threadStartProblem()
{
    return openFilesLeft(scThreadStartReserve) ? QString() : openFileLimitText();
}

} // namespace VexoUpdater
