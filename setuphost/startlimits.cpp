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

// What a run needs open at once at least, with room: the descriptors of the start (standard
// streams, the payload, the lock), the downloads and the extraction, and one for the wake-up of
// each thread's event loop, of which the thread pools run up to one per core each. Measured: an
// installation, a change of components and a removal of the demo kit on 8 cores had up to 38
// open at once. Below it the process would meet the limit where nothing can catch it: Qt and
// GLib end the whole process where a thread finds no descriptor for its wake-up.
qint64 minimumOpenFiles()
{
    return 48 + 2 * qint64(QThread::idealThreadCount());
}

// The processes and threads of its user a run needs left to it, with room: its own threads
// (the window's, the network's, the thread pools' up to one per core each) and the programs it
// starts. Measured: an installation of the demo kit on 8 cores ran 9 threads at once. A thread
// the system refuses leaves a pool of Qt's waiting for it for good.
qint64 neededProcesses()
{
    return 16 + 2 * qint64(QThread::idealThreadCount());
}

// The stack the main thread needs, with room: reading the fonts' configuration alone takes
// some 100 KiB of it as the first window is made.
const qint64 scNeededStack = qint64(256) << 10;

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
    const qint64 needed = minimumOpenFiles();
    if (limit < 0 || limit >= needed)
        return QString();
    return startLimitText("The limit of open files (ulimit -n) is %1, and this program needs "
                          "%2 open at once at least: raise the limit to %2 or more.")
        .arg(limit)
        .arg(needed);
}

QString processesProblem()
{
    const qint64 limit = VexoUpdater::processLimit();
    if (limit < 0)
        return QString();
    const qint64 inUse = qMax<qint64>(0, VexoUpdater::processesInUse());
    const qint64 needed = neededProcesses();
    if (inUse + needed <= limit)
        return QString();
    return startLimitText("The limit of processes (ulimit -u) is %1, and this user runs %2 "
                          "processes and threads already: this program needs %3 more at least. "
                          "Raise the limit to %4 or more.")
        .arg(limit)
        .arg(inUse)
        .arg(needed)
        .arg(inUse + needed);
}

// The largest of the files a run writes of its own: the copy of this program that becomes the
// maintenance tool.
QString fileSizeProblem()
{
    const qint64 limit = VexoUpdater::fileSizeLimit();
    if (limit < 0)
        return QString();
    const qint64 needed = VexoUpdater::programFileSize();
    if (needed <= limit)
        return QString();
    const qint64 kibibytes = (needed + 1023) / 1024;
    return startLimitText("The limit of file size (ulimit -f) is %1 KiB, and this program "
                          "writes files of %2 KiB (its copy in the maintenance tool): raise the "
                          "limit to %2 or more, or lift it (ulimit -f unlimited).")
        .arg(limit / 1024)
        .arg(kibibytes);
}

QString stackProblem()
{
    const qint64 limit = VexoUpdater::stackSizeLimit();
    if (limit < 0 || limit >= scNeededStack)
        return QString();
    return startLimitText("The limit of stack size (ulimit -s) is %1 KiB, and this program needs "
                          "%2 KiB at least: raise the limit to %2 or more.")
        .arg(limit / 1024)
        .arg(scNeededStack / 1024);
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
    // A write past the limit of file size fails from here on, with its reason.
    VexoUpdater::failWritesPastFileSizeLimit();
    for (QString (*const problem)() :
         { stackProblem, openFilesProblem, processesProblem, fileSizeProblem }) {
        const QString text = problem();
        if (!text.isEmpty())
            return text;
    }
    return scriptEngines ? addressSpaceProblem() : QString();
}

} // namespace Pakmor
