// Runs an installer program built here (setuphost, or the demo's kw-unattended) as a user
// would: its own process, environment and working folder, no input. The run is killed only when
// it outlasts a limit far above what any run takes, so that a hang shows as a failed check and
// not as a test that never ends. Servers the program talks to must answer on a thread of their
// own (ServerThread): this one waits.
#ifndef KW_TESTS_COMMON_INSTALLERRUN_H
#define KW_TESTS_COMMON_INSTALLERRUN_H

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace KwTest {

struct InstallerRun
{
    int exitCode = -1; // -1: it did not start, crashed or was killed
    bool finished = false; // false: it was killed at the limit
    QByteArray out;
    QByteArray err;
};

// Generous: the machine may be slow and loaded.
const int scInstallerRunTimeout = 120000;

// What the system allows a run, as `ulimit -n`, `-v`, `-f`, `-s`, `-u` and `-t` in a shell set it:
// the soft limit, and the hard one with it unless softOnly. 0 leaves a limit as this process has
// it. A user other than 0 runs the program (as root's `setpriv --reuid` would start it), with that
// user's group and no other.
struct RunLimits
{
    quint64 openFiles = 0;
    quint64 addressSpaceKiB = 0;
    quint64 fileSizeKiB = 0;
    quint64 stackKiB = 0;
    quint64 processes = 0;
    quint64 cpuSeconds = 0;
    bool softOnly = false;
    uint user = 0;
};

// A QProcess whose program starts under limits, set in the child before it runs the program.
class LimitedProcess : public QProcess
{
public:
    explicit LimitedProcess(const RunLimits &limits)
        : m_limits(limits)
    { }

protected:
    void setupChildProcess() override;

private:
    const RunLimits m_limits;
};

InstallerRun runInstaller(const QString &program, const QStringList &arguments,
                          const QString &workingDirectory = QString(),
                          const QProcessEnvironment &environment
                          = QProcessEnvironment::systemEnvironment(),
                          const RunLimits &limits = RunLimits());

// The two halves of runInstaller(), for a test that acts on the run in between (sends it a
// signal, waits for a step): starting it with its standard input closed (false when it did not
// start), and waiting for its end, killing it at the limit, with what it printed. A test that
// checks how soon a run ends gives a limit of its own, in milliseconds.
bool startInstaller(QProcess *process, const QString &program, const QStringList &arguments,
                    const QString &workingDirectory, const QProcessEnvironment &environment);
InstallerRun finishInstallerRun(QProcess *process, int limit = scInstallerRunTimeout);

// Waits until the started run stops itself (SIGSTOP, as a test hook of the run does where the
// test changes something meanwhile); false when it ended first or did not stop within the limit.
// Whoever stopped it sends it SIGCONT.
bool waitUntilStopped(QProcess *process, int limit = scInstallerRunTimeout);

// Points XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME at folders of those names in dir's
// "xdg" folder, made: a run's settings, data and cache stay in the test's folder, also where
// HOME is unset or the test itself was started without these set.
void setOwnXdgFolders(QProcessEnvironment *environment, const QString &dir);

// A run as a failed check shows it: the exit, then the ends of standard error (which says why
// a run ended) and standard output. QtTest cuts long messages, so standard error comes first.
QString describeRun(const InstallerRun &run);

} // namespace KwTest

#endif // KW_TESTS_COMMON_INSTALLERRUN_H
