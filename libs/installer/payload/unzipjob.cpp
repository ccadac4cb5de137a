/*
 * Copies the whole input device into a temporary file, then runs the external unzip program on
 * that file with the output path handed to runProgram(). The setters only store values in the
 * private data, and run() reads them, so they must be set before it. The device is held through a
 * QPointer: if it is destroyed first, the copy loop ends at once and unzip gets an empty file.
 */
#include "installer/payload/unzipjob.h"

#include <QDebug>
#include <QPointer>
#include <QTemporaryFile>

class UnzipJob::Private
{
public:
    QPointer<QIODevice> inputDevice;
    QString outputPath;
    QStringList filesToExtract;
};

UnzipJob::UnzipJob()
    : d(new Private)
{ }

UnzipJob::~UnzipJob() = default;

void UnzipJob::setInputDevice(QIODevice *device)
{
    d->inputDevice = device;
}

void UnzipJob::setOutputPath(const QString &path)
{
    d->outputPath = path;
}

void UnzipJob::setFilesToExtract(const QStringList &files)
{
    d->filesToExtract = files;
}

void UnzipJob::run()
{
    // unzip seeks to the archive's central directory at its end, which a pipe cannot do: the
    // stream goes to a temporary file first.
    QTemporaryFile spool;
    if (!spool.open()) {
        qWarning().noquote() << "Could not create a temporary file for unzipping:"
                             << spool.errorString();
        Q_EMIT error();
        return;
    }
    QIODevice *input = d->inputDevice;
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    // Copies until end of stream: waitForReadyRead(-1) waits with no timeout, and a false result
    // or a read of zero bytes or less ends the copy.
    while (input) {
        if (input->bytesAvailable() <= 0 && !input->waitForReadyRead(-1))
            break;
        const qint64 read = input->read(buffer.data(), buffer.size());
        if (read <= 0)
            break;
        if (spool.write(buffer.constData(), read) != read) {
            qWarning().noquote() << "Could not spool the archive for unzipping:"
                                 << spool.errorString();
            Q_EMIT error();
            return;
        }
    }
    // Flushed so the separate unzip process sees every byte; the temporary file is removed when
    // spool goes out of scope at the end of run().
    spool.flush();

    QStringList arguments(spool.fileName());
    if (!d->filesToExtract.isEmpty())
        arguments << QStringLiteral("-x") << d->filesToExtract;
    runProgram(QStringLiteral("unzip"), arguments, d->outputPath);
}
