/*
 * Copies a local file into the download destination from timer events, one block each.
 * doDownload() refuses an unreadable URL, opens the source and then the destination, and starts
 * the copy timer. Each timerEvent() then reads a block, checks the size limit, writes it and
 * reports progress. A read of zero flushes and completes the download. fail() and completion both
 * go through stopTransfer(), which kills the timer and drops the source, so no event copies after
 * either.
 */
#include "updater/downloads/localfiledownloader.h"

#include "updater/downloads/downloaddestination.h"
#include "updater/common/urlpaths.h"
#include "updater/common/urltext.h"

#include <QFile>
#include <QFileInfo>
#include <QTimerEvent>

namespace VexoUpdater {

// A 1 MiB source takes 32 blocks (1048576 / 32768), then one more pass whose read of zero ends the
// copy.
static const int CopyBlockSize = 32768;

class LocalFileDownloader::Private
{
public:
    QFile *source = nullptr;
    int copyTimerId = -1;
};

LocalFileDownloader::LocalFileDownloader(QObject *parent)
    : FileDownloader(QLatin1String("file"), parent)
    , d(new Private)
{ }

LocalFileDownloader::~LocalFileDownloader() = default;

bool LocalFileDownloader::canDownload() const
{
    const QFileInfo info(localFileOf(url()));
    return info.isFile() && info.isReadable();
}

LocalFileDownloader *LocalFileDownloader::clone(QObject *parent) const
{
    return new LocalFileDownloader(parent);
}

void LocalFileDownloader::doDownload()
{
    const QString refusal = localFileRefusal(url());
    if (!refusal.isEmpty()) {
        fail(tr("Cannot read %1: %2.").arg(urlText(url()), refusal));
        return;
    }
    // A second doDownload() frees the QFile of the one before it.
    delete d->source;
    d->source = new QFile(localFileOf(url()), this);
    if (!d->source->open(QIODevice::ReadOnly)) {
        // Only a file that is absent counts as missing; a file that exists but cannot be opened is
        // reported as a plain failure.
        if (!d->source->exists())
            setSourceMissing();
        fail(tr("Cannot open source file '%1' for reading.")
                 .arg(QFileInfo(d->source->fileName()).fileName()));
        return;
    }

    if (!destination().open()) {
        fail(tr("Cannot open destination file '%1' for writing.")
                 .arg(QFileInfo(destination().file()->fileName()).fileName()));
        return;
    }

    runDownloadSpeedTimer();
    // The id is kept so that timerEvent() can tell this timer from others and stopTransfer() can
    // kill it.
    d->copyTimerId = startTimer(0);
    Q_EMIT downloadStarted();
    Q_EMIT downloadProgress(0.0);
}

void LocalFileDownloader::stopTransfer()
{
    // -1 means no copy timer runs, so a second stopTransfer() does nothing.
    if (d->copyTimerId >= 0) {
        killTimer(d->copyTimerId);
        d->copyTimerId = -1;
    }
    delete d->source;
    d->source = nullptr;
}

void LocalFileDownloader::fail(const QString &message)
{
    // Stopped first, so that no later timer event writes after the abort is reported.
    stopTransfer();
    setDownloadAborted(message);
}

void LocalFileDownloader::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != d->copyTimerId) {
        FileDownloader::timerEvent(event);
        return;
    }
    QFile *file = destination().file();
    // Nothing is copied without both files.
    if (!d->source || !file)
        return;

    QByteArray block(CopyBlockSize, Qt::Uninitialized);
    const qint64 read = d->source->read(block.data(), block.size());
    if (read < 0) {
        // A source that cannot be read to its end must not pass for a complete copy.
        fail(d->source->errorString());
        return;
    }

    // A source that is no plain file (a device, a pipe) may never end.
    if (exceedsMaximumSize(file->pos() + read)) {
        fail(writeFailure());
        return;
    }
    qint64 written = 0;
    // write() may take less than it was given. For example, with 32768 bytes read, a write of
    // 20000 leads to a second call for the remaining 12768 bytes.
    while (written < read) {
        const qint64 count = file->write(block.constData() + written, read - written);
        if (count < 0) {
            fail(tr("Writing to %1 failed: %2").arg(file->fileName(), file->errorString()));
            return;
        }
        written += count;
    }
    addSample(read);

    // A read of zero is the end of the source. The flush comes before completion, so a failing
    // flush aborts the download instead of reporting a short file.
    if (read == 0) {
        if (!file->flush()) {
            fail(tr("Writing to %1 failed: %2").arg(file->fileName(), file->errorString()));
            return;
        }
        stopTransfer();
        setDownloadCompleted(file->fileName());
        return;
    }
    // After two blocks of a 262144-byte source, this is setProgress(65536, 262144).
    setProgress(d->source->pos(), d->source->size());
    Q_EMIT downloadProgress(progressFraction());
}

} // namespace VexoUpdater
