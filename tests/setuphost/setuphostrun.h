// Runs the built setuphost program as a user would and collects what it printed.
#ifndef KW_TESTS_SETUPHOST_SETUPHOSTRUN_H
#define KW_TESTS_SETUPHOST_SETUPHOSTRUN_H

#include "common/demokit.h"
#include "common/httptestserver.h"
#include "updater/files/fileaccess.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace KwTest {

struct SetupHostRun
{
    int exitCode = -1;
    bool finished = false;
    QByteArray out;
    QByteArray err;
};

inline QString setupHostPath()
{
    return QStringLiteral(KW_SETUPHOST);
}

// Generous: the machine may be slow and loaded.
const int scSetupHostTimeout = 120000;

inline SetupHostRun runSetupHost(const QString &program, const QStringList &arguments,
                                 const QString &workingDirectory = QString(),
                                 const QProcessEnvironment &environment
                                 = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(environment);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start();
    SetupHostRun run;
    if (!process.waitForStarted(scSetupHostTimeout))
        return run;
    process.closeWriteChannel();
    run.finished = process.waitForFinished(scSetupHostTimeout);
    if (!run.finished) {
        process.kill();
        process.waitForFinished(scSetupHostTimeout);
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// A run as a failed check shows it: the exit, then the ends of standard error (which says why
// a run ended) and standard output. QtTest cuts long messages, so standard error comes first.
inline QString describeRun(const SetupHostRun &run)
{
    return QStringLiteral("exit %1, finished %2\nstderr:\n%3\nstdout:\n%4")
        .arg(run.exitCode)
        .arg(run.finished)
        .arg(QString::fromLocal8Bit(run.err.right(6000)),
             QString::fromLocal8Bit(run.out.right(6000)));
}

// A second name for the built program at path (a copy where no link can be made). The run-once
// rule and the base replacement go by the executable's path, so every test that needs its own
// instance, or replaces the program, runs such a name.
inline bool linkSetupHost(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (FileAccess::createHardLink(setupHostPath(), path))
        return true;
    return QFile::copy(setupHostPath(), path);
}

// Writes the demo kit into folder with its repository served by server under "/repository",
// and places the built program in its bundle; returns the installer's executable, or an empty
// text (with a warning) when anything failed.
inline QString writeDemoKitInstaller(const QString &folder, DemoKitOptions options,
                                     HttpTestServer *server)
{
    options.url = server->url(QStringLiteral("/repository"));
    QString error;
    if (writeDemoKit(folder, options, &error).isEmpty()) {
        qWarning().noquote() << error;
        return QString();
    }
    server->serveFolder(QStringLiteral("/repository"), folder + QStringLiteral("/repository"));
    const QString program = folder + QStringLiteral("/DemoKit.app/Contents/MacOS/DemoKit");
    QFile::remove(program);
    return linkSetupHost(program) ? program : QString();
}

} // namespace KwTest

#endif // KW_TESTS_SETUPHOST_SETUPHOSTRUN_H
