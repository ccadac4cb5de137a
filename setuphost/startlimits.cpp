#include "setuphost/startlimits.h"

#include "installer/core/scriptobjects.h"
#include "updater/system/processlimits.h"

#include <QCoreApplication>
#include <QThread>

namespace Pakmor {

namespace {

// The soft limit of open files a start raises to where the hard limit allows: plenty for any
// run, and no more than the programs the installer starts inherit without harm.
const qint64 scWantedOpenFiles = 4096;
// What a run needs open at once at least: the descriptors of the start (standard streams, the
// payload, the lock, the threads' event loops) and one download and one extraction beside
// them. Below it a run could not even fetch the repositories' lists.
const qint64 scMinimumOpenFiles = 32;

// What a run maps beside its script engines and beside what is mapped at its start: the
// windows' libraries and plugins, the downloads' and the extraction's buffers, and the stacks of
// its threads, of which the thread pools run one per core each (glibc gives a thread the stack
// size of the main thread's limit, 8 MiB as a rule). Measured: an installation of 16 components
// on 8 cores needs some 210 MiB of it.
qint64 runAddressSpace()
{
    return (qint64(128) << 20) + 2 * qint64(QThread::idealThreadCount()) * (qint64(8) << 20);
}

QString startLimitText(const char *text)
{
    return QCoreApplication::translate("Pakmor::StartLimits", text);
}

QString openFilesProblem()
{
    const qint64 limit = VexoUpdater::raiseOpenFileLimit(scWantedOpenFiles);
    if (limit < 0 || limit >= scMinimumOpenFiles)
        return QString();
    return startLimitText("The limit of open files (ulimit -n) is %1, and this program needs "
                          "%2 open at once at least: raise the limit to %2 or more.")
        .arg(limit)
        .arg(scMinimumOpenFiles);
}

QString addressSpaceProblem()
{
    const qint64 limit = VexoUpdater::addressSpaceLimit();
    if (limit < 0)
        return QString();
    const qint64 needed = scFirstScriptEngineAddressSpace + runAddressSpace();
    if (VexoUpdater::addressSpaceLeft(needed))
        return QString();
    // In the unit of ulimit -v, rounded up to a thousand.
    const qint64 kibibytes = (VexoUpdater::addressSpaceInUse() + needed) / 1024;
    const qint64 wanted = (kibibytes + 999) / 1000 * 1000;
    return startLimitText("The limit of address space (ulimit -v) is %1 KiB, and this program "
                          "needs %2 KiB at least: its script engine alone reserves 2 GiB. Raise "
                          "the limit to %2 or more, or lift it (ulimit -v unlimited).")
        .arg(limit / 1024)
        .arg(wanted);
}

} // namespace

QString startLimitProblem(bool scriptEngines)
{
    const QString openFiles = openFilesProblem();
    if (!openFiles.isEmpty())
        return openFiles;
    return scriptEngines ? addressSpaceProblem() : QString();
}

} // namespace Pakmor
