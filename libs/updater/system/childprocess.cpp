#include "updater/system/childprocess.h"

#include "updater/system/processlimits.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSocketNotifier>
#include <QtCore/private/qprocess_p.h>

#include <csignal>

#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace VexoUpdater {

namespace {

// Descriptors a start takes at once: three pipes for the program's channels, the pipe that tells
// its start and the process descriptor. What the run's other threads open meanwhile may still
// leave too few: such a start is taken back.
const int scProcessStartDescriptors = 9;

QString childProcessText(const char *text)
{
    return QCoreApplication::translate("VexoUpdater::ChildProcess", text);
}

// QProcess's own way to its state, which says so to whoever watches it.
struct ProcessStateSetter : QProcess
{
    static void setNotRunning(QProcess *process)
    {
        (process->*&ProcessStateSetter::setProcessState)(QProcess::NotRunning);
    }
};

// Qt does not export the type information of QProcessPrivate, which the sanitizer build's
// checks of dynamic types would look up: the functions that reach it go without those checks.
#define KW_CHILDPROCESS_PRIVATE_ACCESS __attribute__((no_sanitize("vptr")))

KW_CHILDPROCESS_PRIVATE_ACCESS QProcessPrivate *privateOf(QProcess *process)
{
    return static_cast<QProcessPrivate *>(QObjectPrivate::get(process));
}

// The end of a start that failed, as QProcess reports its own.
KW_CHILDPROCESS_PRIVATE_ACCESS void reportNotStarted(QProcess *process, const QString &reason)
{
    QProcessPrivate *const d = privateOf(process);
    d->processError = QProcess::FailedToStart;
    d->errorString = reason;
    Q_EMIT process->errorOccurred(QProcess::FailedToStart);
}

// A start the system refused, which QProcess took for a running program (process id -1): put
// back to not running, with nothing left that would signal -1 or take the closed pipe of the
// start for a started program.
KW_CHILDPROCESS_PRIVATE_ACCESS void takeBackRefusedStart(QProcess *process)
{
    QProcessPrivate *const d = privateOf(process);
    d->pid = 0;
    // Never the system's: what the refused call left in its place.
    d->forkfd = -1;
    delete d->deathNotifier;
    d->deathNotifier = nullptr;
    delete d->startupSocketNotifier;
    d->startupSocketNotifier = nullptr;
    if (d->childStartedPipe[0] != -1) {
        ::close(d->childStartedPipe[0]);
        d->childStartedPipe[0] = -1;
    }
    ProcessStateSetter::setNotRunning(process);
    reportNotStarted(process,
                     childProcessText("The system refused to start the program: the limit of "
                                      "open files (ulimit -n) or of processes (ulimit -u) was "
                                      "met."));
}

} // namespace

StepProcess::StepProcess(QObject *parent)
    : QProcess(parent)
    , m_starterId(::getpid())
{ }

void StepProcess::terminateGroup()
{
    signalGroup(SIGTERM);
}

void StepProcess::killGroup()
{
    signalGroup(SIGKILL);
}

void StepProcess::signalGroup(int signalNumber)
{
    // Only while the program was not reaped: its id names its group then, never a process the
    // system gave the number to since.
    if (state() == QProcess::NotRunning || processId() <= 0)
        return;
    const pid_t group = pid_t(processId());
    if (::kill(-group, signalNumber) != 0)
        ::kill(group, signalNumber);
}

// Runs in the new process before the program replaces it: only calls that are safe there.
void StepProcess::setupChildProcess()
{
    ::setpgid(0, 0);
#ifdef Q_OS_LINUX
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The starter ended before the call above took hold: nothing would signal this one.
    if (qint64(::getppid()) != m_starterId)
        ::_exit(127);
#endif
}

void startProcess(QProcess *process, const QString &program, const QStringList &arguments,
                  QIODevice::OpenMode mode)
{
    if (!openFilesLeft(scProcessStartDescriptors)) {
        process->setProgram(program);
        process->setArguments(arguments);
        reportNotStarted(process, openFileLimitText());
        return;
    }
    process->start(program, arguments, mode);
    if (process->state() != QProcess::NotRunning && process->processId() <= 0)
        takeBackRefusedStart(process);
}

void startProcess(QProcess *process, QIODevice::OpenMode mode)
{
    startProcess(process, process->program(), process->arguments(), mode);
}

} // namespace VexoUpdater
