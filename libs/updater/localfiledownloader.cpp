/*
 * Copies the local file named by the URL into a caller-named file or a temporary file, one
 * 32768-byte block per zero-interval timer event, so the event loop runs between blocks.
 * doDownload() opens both files and starts the copy timer. timerEvent() copies a block, reports
 * progress and, on a zero-length read, flushes and reports completion. Failures and cancellation
 * go through onError(), which removes a named destination only if this downloader created or
 * truncated it.
 */
#include "localfiledownloader.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QTimerEvent>

namespace VexoUpdater {

static const int CopyBlockSize = 32768;

class LocalFileDownloader::Private
{
public:
    QFile *source = nullptr;
    QFile *destination = nullptr;
    QString destinationName;
    bool downloaded = false;
    int copyTimerId = -1;
    // Whether the file under destinationName was created or truncated by this downloader,
    // so only files it wrote are ever removed.
    bool ownsNamedFile = false;
};

LocalFileDownloader::LocalFileDownloader(QObject *parent)
    : FileDownloader(QLatin1String("file"), parent)
    , d(new Private)
{ }

LocalFileDownloader::~LocalFileDownloader()
{
    // The QFile is deleted first so the file is closed before removal. A file the caller only
    // named, without this downloader writing it, is never removed.
    if (isAutoRemoveDownloadedFile() && !d->destinationName.isEmpty() && d->ownsNamedFile) {
        delete d->destination;
        d->destination = nullptr;
        if (QFileInfo(d->destinationName).isFile())
            QFile::remove(d->destinationName);
    }
}

bool LocalFileDownloader::canDownload() const
{
    const QFileInfo info(url().toLocalFile());
    return info.isFile() && info.isReadable();
}

bool LocalFileDownloader::isDownloaded() const
{
    return d->downloaded;
}

QString LocalFileDownloader::downloadedFileName() const
{
    return d->destinationName;
}

void LocalFileDownloader::setDownloadedFileName(const QString &name)
{
    d->destinationName = name;
    d->ownsNamedFile = false;
}

LocalFileDownloader *LocalFileDownloader::clone(QObject *parent) const
{
    return new LocalFileDownloader(parent);
}

void LocalFileDownloader::doDownload()
{
    // Calling again during a copy or after a completed one does nothing.
    if (d->downloaded || d->copyTimerId >= 0)
        return;

    delete d->source;
    d->source = new QFile(url().toLocalFile(), this);
    if (!d->source->open(QIODevice::ReadOnly)) {
        const QString name = QFileInfo(d->source->fileName()).fileName();
        onError();
        setDownloadAborted(tr("Cannot open source file '%1' for reading.").arg(name));
        return;
    }

    delete d->destination;
    // A named destination becomes owned only if opening it with Truncate succeeded.
    if (!d->destinationName.isEmpty()) {
        d->destination = new QFile(d->destinationName, this);
        if (d->destination->open(QIODevice::ReadWrite | QIODevice::Truncate))
            d->ownsNamedFile = true;
    } else {
        // A QTemporaryFile removes itself when deleted, unless onSuccess() turned its auto-removal
        // off.
        auto temporary = new QTemporaryFile(this);
        temporary->open();
        d->destination = temporary;
    }
    if (!d->destination->isOpen()) {
        const QString name = QFileInfo(d->destination->fileName()).fileName();
        onError();
        setDownloadAborted(tr("Cannot open destination file '%1' for writing.").arg(name));
        return;
    }

    runDownloadSpeedTimer();
    // A zero interval fires on each idle pass of the event loop.
    d->copyTimerId = startTimer(0);
    emit downloadStarted();
    emit downloadProgress(0.0);
}

void LocalFileDownloader::stopCopyTimer()
{
    if (d->copyTimerId >= 0) {
        killTimer(d->copyTimerId);
        d->copyTimerId = -1;
    }
}

void LocalFileDownloader::fail(const QString &message)
{
    stopCopyTimer();
    onError();
    setDownloadAborted(message);
}

void LocalFileDownloader::timerEvent(QTimerEvent *event)
{
    // The base class's speed timer also arrives here, and its tick is handed back to the base.
    if (event->timerId() == downloadSpeedTimerId()) {
        emitSpeedTimerTick();
        return;
    }
    if (event->timerId() != d->copyTimerId || !d->source || !d->destination)
        return;

    QByteArray block(CopyBlockSize, Qt::Uninitialized);
    const qint64 read = d->source->read(block.data(), block.size());
    if (read < 0) {
        // A source that cannot be read to its end must not pass for a complete copy.
        fail(d->source->errorString());
        return;
    }

    // write() may accept fewer bytes than asked, so the loop repeats until the block is written or
    // write() fails.
    qint64 written = 0;
    while (written < read) {
        const qint64 count = d->destination->write(block.constData() + written, read - written);
        if (count < 0) {
            fail(tr("Writing to %1 failed: %2")
                     .arg(d->destination->fileName(), d->destination->errorString()));
            return;
        }
        written += count;
    }
    addSample(read);

    // A zero-length read means the source is exhausted. Flushing first makes buffered write errors
    // fail the download instead of completing it.
    if (read == 0) {
        if (!d->destination->flush()) {
            fail(tr("Writing to %1 failed: %2")
                     .arg(d->destination->fileName(), d->destination->errorString()));
            return;
        }
        stopCopyTimer();
        setDownloadCompleted(d->destination->fileName());
        return;
    }
    // For example, after three blocks of a 100000-byte source, progress is 98304 of 100000.
    setProgress(d->source->pos(), d->source->size());
    emit downloadProgress(progressFraction());
}

void LocalFileDownloader::cancelDownload()
{
    if (d->copyTimerId < 0)
        return;
    stopCopyTimer();
    onError();
    setDownloadCanceled();
}

void LocalFileDownloader::onError()
{
    d->downloaded = false;
    if (d->destination) {
        d->destination->close();
        // A partial copy under the caller's name is worse than none.
        if (!qobject_cast<QTemporaryFile *>(d->destination) && d->ownsNamedFile
            && QFileInfo(d->destination->fileName()).isFile()) {
            d->destination->remove();
        }
        delete d->destination;
        d->destination = nullptr;
    }
    // A later doDownload() without a new setDownloadedFileName() therefore copies to a temporary
    // file.
    d->destinationName.clear();
    d->ownsNamedFile = false;
    delete d->source;
    d->source = nullptr;
    stopDownloadSpeedTimer();
}

void LocalFileDownloader::onSuccess()
{
    d->downloaded = true;
    if (d->destination) {
        // Afterwards the name always points to the written file, marked as owned, so the
        // destructor can remove it. A temporary file survives deletion because its auto-removal is
        // turned off.
        d->destinationName = d->destination->fileName();
        d->ownsNamedFile = true;
        if (auto temporary = qobject_cast<QTemporaryFile *>(d->destination))
            temporary->setAutoRemove(false);
        d->destination->close();
        delete d->destination;
        d->destination = nullptr;
    }
    delete d->source;
    d->source = nullptr;
    stopDownloadSpeedTimer();
}

} // namespace VexoUpdater
