/*
 * Runs zip in the working directory and sends the archive to standard output. Each chunk that
 * readStandardOutput() receives is copied into the output device. The device is held through a
 * QPointer, so chunks that come after it is gone are dropped.
 */
#include "installer/payload/zipjob.h"

#include <QPointer>

class ZipJob::Private
{
public:
    QPointer<QIODevice> outputDevice;
    QDir workingDirectory;
    QStringList filesToArchive;
};

ZipJob::ZipJob()
    : d(new Private)
{ }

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
    // "-" writes the archive to standard output, "-r" recurses into folders.
    runProgram(QStringLiteral("zip"),
               QStringList({ QStringLiteral("-"), QStringLiteral("-r") }) + d->filesToArchive,
               d->workingDirectory.absolutePath());
}

void ZipJob::readStandardOutput(QProcess *process)
{
    const QByteArray output = process->readAllStandardOutput();
    // The output is read before this check, so the process's pipe is drained even when there is no
    // device.
    if (!d->outputDevice)
        return;
    qint64 written = 0;
    // A loop, because write() may take fewer bytes than it is offered; a result of zero or less
    // ends it, and the rest of the chunk goes unwritten.
    while (written < output.size()) {
        const qint64 w
            = d->outputDevice->write(output.constData() + written, output.size() - written);
        if (w <= 0)
            break;
        written += w;
    }
}
