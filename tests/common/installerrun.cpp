/*
 * Starts installer programs through QProcess, optionally under resource limits and another user
 * set in the forked child, waits for them with a kill at a limit, and reports exit code and
 * output. runInstaller calls startInstaller and then finishInstallerRun; a test may call them
 * itself and use waitUntilStopped in between, which polls the process table until the child stops.
 */
#include "common/installerrun.h"

#include "common/testutils.h"

#include <QDeadlineTimer>
#include <QDir>

#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

namespace KwTest {

namespace {

// In the child between fork and exec: system calls only.
void limitChild(int resource, quint64 value, bool softOnly)
{
    struct rlimit limit;
    if (value == 0 || ::getrlimit(resource, &limit) != 0)
        return;
    limit.rlim_cur = rlim_t(value);
    // The soft limit becomes value. The hard limit follows it unless softOnly, and also with
    // softOnly when the current hard limit is finite and below the new soft one, because setrlimit
    // rejects soft above hard. Example: hard 1024, value 4096, softOnly gives 4096 for both.
    if (!softOnly || (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < limit.rlim_cur))
        limit.rlim_max = limit.rlim_cur;
    ::setrlimit(resource, &limit);
}

} // namespace

void LimitedProcess::setupChildProcess()
{
    limitChild(RLIMIT_NOFILE, m_limits.openFiles, m_limits.softOnly);
    // The KiB fields are scaled to bytes; 0 stays 0, so limitChild leaves that limit untouched.
    limitChild(RLIMIT_AS, m_limits.addressSpaceKiB * 1024, m_limits.softOnly);
    limitChild(RLIMIT_FSIZE, m_limits.fileSizeKiB * 1024, m_limits.softOnly);
    limitChild(RLIMIT_STACK, m_limits.stackKiB * 1024, m_limits.softOnly);
    limitChild(RLIMIT_NPROC, m_limits.processes, m_limits.softOnly);
    limitChild(RLIMIT_CPU, m_limits.cpuSeconds, m_limits.softOnly);
    // Groups and group id must change before setuid, since after it the process can no longer
    // change them. The group id used is the user's number. On any failure the child exits with 127
    // and never runs the program.
    if (m_limits.user != 0
        && (::setgroups(0, nullptr) != 0 || ::setgid(m_limits.user) != 0
            || ::setuid(m_limits.user) != 0)) {
        ::_exit(127);
    }
}

bool startInstaller(QProcess *process, const QString &program, const QStringList &arguments,
                    const QString &workingDirectory, const QProcessEnvironment &environment)
{
    process->setProgram(program);
    process->setArguments(arguments);
    process->setProcessEnvironment(environment);
    if (!workingDirectory.isEmpty())
        process->setWorkingDirectory(workingDirectory);
    process->start();
    if (!process->waitForStarted(scInstallerRunTimeout))
        return false;
    // Standard input gets end-of-file at once, so a program that reads input cannot wait on it.
    process->closeWriteChannel();
    return true;
}

InstallerRun finishInstallerRun(QProcess *process, int limit)
{
    InstallerRun run;
    // It may have ended while the caller was busy with it.
    run.finished = process->waitForFinished(limit) || process->state() == QProcess::NotRunning;
    if (!run.finished) {
        process->kill();
        // Waiting after kill lets the exit status and the remaining output be collected; a killed
        // run reports CrashExit and so exit code -1.
        process->waitForFinished(scInstallerRunTimeout);
    }
    run.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    run.out = process->readAllStandardOutput();
    run.err = process->readAllStandardError();
    return run;
}

InstallerRun runInstaller(const QString &program, const QStringList &arguments,
                          const QString &workingDirectory, const QProcessEnvironment &environment,
                          const RunLimits &limits)
{
    LimitedProcess process(limits);
    if (!startInstaller(&process, program, arguments, workingDirectory, environment))
        return InstallerRun();
    return finishInstallerRun(&process);
}

bool waitUntilStopped(QProcess *process, int limit)
{
    // The state letter of the process table: "T" for a stopped process.
    const auto stopped = [process] {
        const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(process->processId()));
        // The command name in parentheses may itself hold ')' or spaces, so the last ')' is used:
        // in "42 (a) b) T ..." the state letter sits two characters after it.
        const int end = stat.lastIndexOf(')');
        return end >= 0 && end + 2 < stat.size() && stat.at(end + 2) == 'T';
    };
    QDeadlineTimer deadline(limit);
    while (!stopped()) {
        if (process->state() != QProcess::Running || deadline.hasExpired())
            return false;
        // Serves as a 20 ms pause that returns early if the process ends.
        process->waitForFinished(20);
    }
    return true;
}

void setOwnXdgFolders(QProcessEnvironment *environment, const QString &dir)
{
    for (const char *name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME" }) {
        const QString folder = dir + QStringLiteral("/xdg/") + QLatin1String(name);
        QDir().mkpath(folder);
        environment->insert(QLatin1String(name), folder);
    }
}

QString describeRun(const InstallerRun &run)
{
    // Only the last 6000 bytes of each stream are shown.
    return QStringLiteral("exit %1, finished %2\nstderr:\n%3\nstdout:\n%4")
        .arg(run.exitCode)
        .arg(run.finished)
        .arg(QString::fromLocal8Bit(run.err.right(6000)),
             QString::fromLocal8Bit(run.out.right(6000)));
}

} // namespace KwTest
