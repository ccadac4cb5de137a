#include "common/installerrun.h"

#include <QProcess>

namespace KwTest {

InstallerRun runInstaller(const QString &program, const QStringList &arguments,
                          const QString &workingDirectory, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(environment);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start();
    InstallerRun run;
    if (!process.waitForStarted(scInstallerRunTimeout))
        return run;
    process.closeWriteChannel();
    run.finished = process.waitForFinished(scInstallerRunTimeout);
    if (!run.finished) {
        process.kill();
        process.waitForFinished(scInstallerRunTimeout);
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

QString describeRun(const InstallerRun &run)
{
    return QStringLiteral("exit %1, finished %2\nstderr:\n%3\nstdout:\n%4")
        .arg(run.exitCode)
        .arg(run.finished)
        .arg(QString::fromLocal8Bit(run.err.right(6000)),
             QString::fromLocal8Bit(run.out.right(6000)));
}

} // namespace KwTest
