/*
 * Keeps the state of one started helper child: its process id, the descriptors that hold its
 * standard input and output open, and its exit status once known. The platform calls from
 * helperplatform.h do the system work. Resuming, terminating and background reaping are done only
 * for a started child not yet seen to end.
 */
#include "installer/privileged/helperlauncher.h"

#include "installer/privileged/helperplatform.h"

#include <QCoreApplication>

namespace Pakmor {

class HelperLauncher::Private
{
public:
    qint64 pid = 0;
    int inputEnd = -1;
    int outputEnd = -1;
    bool finished = false;
    // Stays -1 until hasFinished() sees the end and the platform can tell the code.
    int exitCode = -1;
    QString errorString;
};

HelperLauncher::HelperLauncher()
    : d(new Private)
{ }

HelperLauncher::~HelperLauncher()
{
    // Only descriptors not handed over are closed here; a take call leaves -1 behind.
    closeChildInput(d->inputEnd);
    closeChildInput(d->outputEnd);
    // The helper outlives this object (it ends by itself when nobody keeps it alive); its
    // exit status is collected whenever that happens.
    if (d->pid > 0 && !hasFinished())
        reapChildProcessWhenEnded(d->pid);
}

bool HelperLauncher::start(const QStringList &command, const QByteArray &standardInput)
{
    return start(command, standardInput, false, false);
}

bool HelperLauncher::startWithLifeline(const QStringList &command, const QByteArray &standardInput,
                                       bool readOutput)
{
    return start(command, standardInput, true, readOutput);
}

bool HelperLauncher::start(const QStringList &command, const QByteArray &standardInput,
                           bool lifeline, bool readOutput)
{
    // The pid is kept after the child ends, so a second start fails even then.
    if (d->pid > 0) {
        d->errorString
            = QCoreApplication::translate("HelperLauncher", "A program has been started already.");
        return false;
    }
    if (command.isEmpty() || command.first().isEmpty()) {
        d->errorString = QCoreApplication::translate("HelperLauncher", "No program to start.");
        return false;
    }
    // A null pointer asks for no such descriptor, and the field keeps its -1.
    return startChildProcess(command, standardInput, &d->pid, &d->errorString,
                             lifeline ? &d->inputEnd : nullptr,
                             readOutput ? &d->outputEnd : nullptr);
}

int HelperLauncher::takeOutputEnd()
{
    // Ownership passes to the caller; a second call returns -1.
    const int outputEnd = d->outputEnd;
    d->outputEnd = -1;
    return outputEnd;
}

int HelperLauncher::takeInputEnd()
{
    const int inputEnd = d->inputEnd;
    d->inputEnd = -1;
    return inputEnd;
}

bool HelperLauncher::hasFinished(int *exitCode)
{
    // Once the end is seen it is cached and the system is not asked again; before any start this
    // returns false with -1.
    if (d->pid > 0 && !d->finished)
        d->finished = childProcessHasEnded(d->pid, &d->exitCode);
    if (exitCode)
        *exitCode = d->exitCode;
    return d->finished;
}

void HelperLauncher::resume()
{
    if (d->pid > 0 && !hasFinished())
        continueChildProcess(d->pid);
}

void HelperLauncher::terminate()
{
    if (d->pid > 0 && !hasFinished())
        endChildProcess(d->pid);
}

qint64 HelperLauncher::processId() const
{
    return d->pid;
}

QString HelperLauncher::errorString() const
{
    return d->errorString;
}

} // namespace Pakmor
