#include "installer/payload/archiverjob.h"

#include "updater/system/childprocess.h"

ArchiverJob::ArchiverJob()
{
    qRegisterMetaType<QProcess::ExitStatus>("QProcess::ExitStatus");
}

ArchiverJob::~ArchiverJob() = default;

void ArchiverJob::runProgram(const QString &program, const QStringList &arguments,
                             const QString &workingDirectory)
{
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    const auto readOutput = [this, &process] {
        readStandardOutput(&process);
    };
    const auto reportEnd = [this, &process] {
        readStandardOutput(&process);
        Q_EMIT finished();
    };
    const auto reportError = [this] {
        Q_EMIT error();
    };
    // Direct connections: run() may be on a pool thread while this object lives elsewhere,
    // and the output must be taken while we wait.
    connect(&process, &QProcess::errorOccurred, this, reportError, Qt::DirectConnection);
    connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            reportEnd, Qt::DirectConnection);
    connect(&process, &QProcess::readyReadStandardOutput, this, readOutput, Qt::DirectConnection);
    VexoUpdater::startProcess(&process, program, arguments, QIODevice::ReadWrite);
    if (process.waitForStarted(30000)) {
        process.closeWriteChannel();
        process.waitForFinished(-1);
    }
    process.disconnect(this);
}

void ArchiverJob::readStandardOutput(QProcess *process)
{
    Q_UNUSED(process) // the output is not wanted
}
