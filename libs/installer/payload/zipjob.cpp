#include "installer/payload/zipjob.h"

#include <QPointer>

class ZipJob::Private
{
public:
    QPointer<QIODevice> outputDevice;
    QDir workingDirectory;
    QProcess *process = nullptr;
    QStringList filesToArchive;
};

ZipJob::ZipJob()
    : d(new Private)
{
    qRegisterMetaType<QProcess::ExitStatus>("QProcess::ExitStatus");
}

ZipJob::~ZipJob() = default;

void ZipJob::setOutputDevice(QIODevice *device)
{
    d->outputDevice = device;
}

void ZipJob::setWorkingDirectory(const QDir &directory)
{
    d->workingDirectory = directory;
}

void ZipJob::setFilesToArchive(const QStringList &files)
{
    d->filesToArchive = files;
}

void ZipJob::run()
{
    QProcess process;
    d->process = &process;
    process.setWorkingDirectory(d->workingDirectory.absolutePath());
    // "-" writes the archive to standard output, "-r" recurses into folders.
    const QStringList arguments
        = QStringList({ QStringLiteral("-"), QStringLiteral("-r") }) + d->filesToArchive;
    // Direct connections: run() may be on a pool thread while this object lives elsewhere,
    // and the output must be copied while we wait.
    connect(&process, &QProcess::errorOccurred, this, &ZipJob::processError, Qt::DirectConnection);
    connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &ZipJob::processFinished, Qt::DirectConnection);
    connect(&process, &QProcess::readyReadStandardOutput, this,
            &ZipJob::processReadyReadStandardOutput, Qt::DirectConnection);
    process.start(QStringLiteral("zip"), arguments, QIODevice::ReadWrite);
    if (process.waitForStarted(30000)) {
        process.closeWriteChannel();
        process.waitForFinished(-1);
    }
    process.disconnect(this);
    d->process = nullptr;
}

void ZipJob::processError(QProcess::ProcessError)
{
    Q_EMIT error();
}

void ZipJob::processFinished(int, QProcess::ExitStatus)
{
    // Whatever zip wrote last must reach the device before anyone hears of the end.
    processReadyReadStandardOutput();
    Q_EMIT finished();
}

void ZipJob::processReadyReadStandardOutput()
{
    if (!d->process)
        return;
    const QByteArray output = d->process->readAllStandardOutput();
    if (!d->outputDevice)
        return;
    qint64 written = 0;
    while (written < output.size()) {
        const qint64 w
            = d->outputDevice->write(output.constData() + written, output.size() - written);
        if (w <= 0)
            break;
        written += w;
    }
}
