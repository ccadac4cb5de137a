#include "updater/downloads/localfiledownloader.h"

#include "updater/downloads/downloaddestination.h"

#include <QFile>
#include <QFileInfo>
#include <QTimerEvent>

namespace VexoUpdater {

static const int CopyBlockSize = 32768;

class LocalFileDownloader::Private
{
public:
    explicit Private(QObject *owner)
        : destination(owner)
    { }

    QFile *source = nullptr;
    DownloadDestination destination;
    bool downloaded = false;
    int copyTimerId = -1;
};

LocalFileDownloader::LocalFileDownloader(QObject *parent)
    : FileDownloader(QLatin1String("file"), parent)
    , d(new Private(this))
{ }

LocalFileDownloader::~LocalFileDownloader()
{
    d->destination.removeWrittenFile(isAutoRemoveDownloadedFile());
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
    return d->destination.name();
}

void LocalFileDownloader::setDownloadedFileName(const QString &name)
{
    d->destination.setName(name);
}

LocalFileDownloader *LocalFileDownloader::clone(QObject *parent) const
{
    return new LocalFileDownloader(parent);
}

void LocalFileDownloader::doDownload()
{
    // The destination lives from the start until the verified end or a failure: a copy that is
    // being verified is not started again.
    if (d->downloaded || d->copyTimerId >= 0 || d->destination.file())
        return;

    delete d->source;
    d->source = new QFile(url().toLocalFile(), this);
    if (!d->source->open(QIODevice::ReadOnly)) {
        const QString name = QFileInfo(d->source->fileName()).fileName();
        onError();
        setDownloadAborted(tr("Cannot open source file '%1' for reading.").arg(name));
        return;
    }

    if (!d->destination.open()) {
        const QString name = QFileInfo(d->destination.file()->fileName()).fileName();
        onError();
        setDownloadAborted(tr("Cannot open destination file '%1' for writing.").arg(name));
        return;
    }

    runDownloadSpeedTimer();
    d->copyTimerId = startTimer(0);
    Q_EMIT downloadStarted();
    Q_EMIT downloadProgress(0.0);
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
    if (event->timerId() == downloadSpeedTimerId()) {
        emitSpeedTimerTick();
        return;
    }
    QFile *destination = d->destination.file();
    if (event->timerId() != d->copyTimerId || !d->source || !destination)
        return;

    QByteArray block(CopyBlockSize, Qt::Uninitialized);
    const qint64 read = d->source->read(block.data(), block.size());
    if (read < 0) {
        // A source that cannot be read to its end must not pass for a complete copy.
        fail(d->source->errorString());
        return;
    }

    qint64 written = 0;
    while (written < read) {
        const qint64 count = destination->write(block.constData() + written, read - written);
        if (count < 0) {
            fail(tr("Writing to %1 failed: %2")
                     .arg(destination->fileName(), destination->errorString()));
            return;
        }
        written += count;
    }
    addSample(read);

    if (read == 0) {
        if (!destination->flush()) {
            fail(tr("Writing to %1 failed: %2")
                     .arg(destination->fileName(), destination->errorString()));
            return;
        }
        stopCopyTimer();
        setDownloadCompleted(destination->fileName());
        return;
    }
    setProgress(d->source->pos(), d->source->size());
    Q_EMIT downloadProgress(progressFraction());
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
    // A partial copy under the caller's name is worse than none.
    d->destination.discard(true);
    d->destination.clear();
    delete d->source;
    d->source = nullptr;
    stopDownloadSpeedTimer();
}

void LocalFileDownloader::onSuccess()
{
    d->downloaded = true;
    d->destination.commit();
    delete d->source;
    d->source = nullptr;
    stopDownloadSpeedTimer();
}

} // namespace VexoUpdater
