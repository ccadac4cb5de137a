// Starting a program with QProcess so that a start the system refused is never taken for a
// running program.
//
// Qt 5.15's QProcess asks Linux for the new process and its process descriptor at once, and
// where the system refuses (no descriptor left under `ulimit -n`, no process under `ulimit -u`)
// it takes the refusal for a start: the QProcess says the program runs, with process id -1, and
// waits for an end that never comes. Ending it then, as its destructor does, sends SIGKILL to
// -1, that is to every process the user may signal: every process of the machine for root.
// startProcess() starts nothing while fewer descriptors are left than a start takes, and takes
// such a start back: the QProcess is left not running, with FailedToStart and the reason, as a
// program that could not be found leaves it. Every program the installer starts with a
// QProcess is started here.
#ifndef KW_UPDATER_SYSTEM_CHILDPROCESS_H
#define KW_UPDATER_SYSTEM_CHILDPROCESS_H

#include <QIODevice>
#include <QString>
#include <QStringList>

class QProcess;

namespace VexoUpdater {

// As QProcess::start(program, arguments, mode): whether the program started, and why not, the
// QProcess tells as it always does (state(), waitForStarted(), errorOccurred(), errorString()).
void startProcess(QProcess *process, const QString &program, const QStringList &arguments,
                  QIODevice::OpenMode mode = QIODevice::ReadWrite);
// The program and the arguments set on process.
void startProcess(QProcess *process, QIODevice::OpenMode mode = QIODevice::ReadWrite);

} // namespace VexoUpdater

#endif // KW_UPDATER_SYSTEM_CHILDPROCESS_H
