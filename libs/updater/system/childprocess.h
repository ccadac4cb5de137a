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
#include <QProcess>
#include <QString>
#include <QStringList>

namespace VexoUpdater {

// A program a run waits for as one of its steps. It runs in a process group of its own: the
// signals a terminal sends to the run's group (a Ctrl-C, a second one during the rollback) reach
// the run alone, which decides what its step's program gets, and a program the rollback waits
// for is never cut short behind its back. On Linux it also ends (SIGKILL) with the thread that
// started it, so a run killed outright leaves no step's program working on alone, as root under
// a killed helper; macOS has no such call, there it runs to its own end.
class StepProcess : public QProcess
{
public:
    explicit StepProcess(QObject *parent = nullptr);

    // As terminate() and kill(), for the program's whole process group: what it started itself
    // ends with it, as it would at a terminal's Ctrl-C. Nothing is sent once the program ended.
    void terminateGroup();
    void killGroup();

protected:
    void setupChildProcess() override;

private:
    void signalGroup(int signalNumber);

    qint64 m_starterId = 0;
};

// As QProcess::start(program, arguments, mode): whether the program started, and why not, the
// QProcess tells as it always does (state(), waitForStarted(), errorOccurred(), errorString()).
void startProcess(QProcess *process, const QString &program, const QStringList &arguments,
                  QIODevice::OpenMode mode = QIODevice::ReadWrite);
// The program and the arguments set on process.
void startProcess(QProcess *process, QIODevice::OpenMode mode = QIODevice::ReadWrite);

} // namespace VexoUpdater

#endif // KW_UPDATER_SYSTEM_CHILDPROCESS_H
