/*
 * Carries the part of a download that is shared by every scheme: its states, writing into a
 * DownloadDestination under a size limit, SHA-1 verification, speed and progress reports, and
 * stall detection. The transfer itself is left to doDownload(). download() queues startTransfer(),
 * which clears the per-transfer flags and moves from Idle to Transferring; received data passes
 * through writeToDestination(). setDownloadCompleted() hashes the file in a HashVerificationJob,
 * and sha1SumVerified() then commits the file or aborts. A single timer drives both the speed
 * samples and the stall check, and the stall timeout and the ask-the-user switch are process-wide
 * atomics.
 */
#include "updater/downloads/filedownloader.h"

#include "updater/downloads/filedownloaderproxyfactory.h"
#include "updater/common/sizeformat.h"
#include "updater/common/urltext.h"
#include "updater/downloads/downloaddestination.h"
#include "updater/downloads/hashverificationjob.h"
#include "updater/system/processlimits.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMetaObject>
#include <QTimerEvent>

#include <atomic>

namespace VexoUpdater {

// Five seconds of samples at the default interval.
static const int SampleCount = 50;

// Bytes moved per read from the source into the destination by writeToDestination(QIODevice *).
static const int ReadBlockSize = 16384;

namespace {

// When the variable is unset, not a number, zero or negative, the timeout is 30 s; a value of 45
// gives 45000 ms.
int initialStallTimeout()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("KITWARDEN_DOWNLOAD_STALL_TIMEOUT", &ok);
    return ok && seconds > 0 ? seconds * 1000 : 30000;
}

// Each downloader reads this when its transfer starts, so a change applies only to transfers
// started after it.
std::atomic<int> sStallTimeout { initialStallTimeout() };
// A server that sends less than this within the stall timeout is as good as silent: a byte now
// and then would otherwise hold a download for as long as the server likes.
const qint64 StallFloor = 1024;
std::atomic<bool> sCanAskUser { true };

} // namespace

class FileDownloader::Private
{
public:
    explicit Private(QObject *owner)
        : destination(owner)
    { }

    // The path is Idle, then Transferring (startTransfer), then Verifying (setDownloadCompleted),
    // then Done (sha1SumVerified). An abort or a cancel goes back to Idle through endTransfer().
    enum State { Idle, Transferring, Verifying, Done };

    State state = Idle;
    DownloadDestination destination;
    QUrl url;
    QString scheme;
    QByteArray sha1Sum;
    QString errorString;
    bool autoRemove = true;
    bool followRedirects = false;
    bool sourceMissing = false;
    bool certificateRefused = false;
    bool credentialsRefused = false;
    // Zero means no limit; setMaximumSize() clamps negative values to zero.
    qint64 maximumSize = 0;
    // Set when a write would pass maximumSize. isLastingFailure() reports it.
    bool tooLarge = false;

    // -1 while no speed timer is running.
    int speedTimerId = -1;
    int speedTimerInterval = 100;

    // The stall window in progress: since when, and what it brought (see stallTimeout()).
    QElapsedTimer windowStart;
    qint64 windowBytes = 0;
    // Copied from sStallTimeout when a transfer starts. Zero or less turns the stall check off for
    // that transfer.
    int stallTimeout = 30000;
    bool waitingForUser = false;

    qint64 bytesReceived = 0;
    qint64 bytesToReceive = 0;

    // A ring of the bytes received per timer tick, indexed by tickCount modulo SampleCount.
    qint64 samples[SampleCount] = {};
    qint64 bytesSinceLastTick = 0;
    quint32 tickCount = 0;
    qint64 speed = 0;

    // Makes the first setAuthenticator() call emit even when its value equals the
    // default-constructed one.
    bool hasAuthenticator = false;
    QAuthenticator authenticator;

    std::unique_ptr<FileDownloaderProxyFactory> proxyFactory;
};

FileDownloader::FileDownloader(const QString &scheme, QObject *parent)
    : QObject(parent)
    , d(new Private(this))
{
    d->scheme = scheme;
    // Lets QAuthenticator travel as an argument of queued signal connections.
    qRegisterMetaType<QAuthenticator>("QAuthenticator");
}

FileDownloader::~FileDownloader()
{
    stopDownloadSpeedTimer();
    // A committed download is marked as written, so it is deleted along with its downloader unless
    // setAutoRemoveDownloadedFile(false) was called.
    d->destination.removeWrittenFile(d->autoRemove);
}

QUrl FileDownloader::url() const
{
    return d->url;
}

void FileDownloader::setUrl(const QUrl &url)
{
    d->url = url;
}

QByteArray FileDownloader::sha1Sum() const
{
    return d->sha1Sum;
}

void FileDownloader::setSha1Sum(const QByteArray &sha1)
{
    d->sha1Sum = sha1;
}

QString FileDownloader::errorString() const
{
    return d->errorString;
}

bool FileDownloader::isSourceMissing() const
{
    return d->sourceMissing;
}

void FileDownloader::setSourceMissing()
{
    d->sourceMissing = true;
}

bool FileDownloader::isCertificateRefused() const
{
    return d->certificateRefused;
}

void FileDownloader::setCertificateRefused()
{
    d->certificateRefused = true;
}

void FileDownloader::setCredentialsRefused()
{
    d->credentialsRefused = true;
}

bool FileDownloader::isLastingFailure() const
{
    return d->certificateRefused || d->credentialsRefused || d->tooLarge;
}

QString FileDownloader::scheme() const
{
    return d->scheme;
}

void FileDownloader::setScheme(const QString &scheme)
{
    d->scheme = scheme;
}

bool FileDownloader::isAutoRemoveDownloadedFile() const
{
    return d->autoRemove;
}

void FileDownloader::setAutoRemoveDownloadedFile(bool autoRemove)
{
    d->autoRemove = autoRemove;
}

bool FileDownloader::followRedirects() const
{
    return d->followRedirects;
}

void FileDownloader::setFollowRedirects(bool follow)
{
    d->followRedirects = follow;
}

qint64 FileDownloader::maximumSize() const
{
    return d->maximumSize;
}

void FileDownloader::setMaximumSize(qint64 bytes)
{
    d->maximumSize = qMax<qint64>(0, bytes);
}

QAuthenticator FileDownloader::authenticator() const
{
    return d->authenticator;
}

void FileDownloader::setAuthenticator(const QAuthenticator &authenticator)
{
    if (d->hasAuthenticator && d->authenticator == authenticator)
        return;
    d->hasAuthenticator = true;
    d->authenticator = authenticator;
    Q_EMIT authenticatorChanged(authenticator);
}

FileDownloaderProxyFactory *FileDownloader::proxyFactory() const
{
    // Each caller gets its own copy, and the downloader keeps the factory it owns.
    return d->proxyFactory ? d->proxyFactory->clone() : nullptr;
}

void FileDownloader::setProxyFactory(FileDownloaderProxyFactory *factory)
{
    // Takes ownership of factory and deletes the previous one.
    d->proxyFactory.reset(factory);
}

bool FileDownloader::isDownloaded() const
{
    return d->state == Private::Done;
}

QString FileDownloader::downloadedFileName() const
{
    return d->destination.name();
}

void FileDownloader::setDownloadedFileName(const QString &name)
{
    d->destination.setName(name);
}

DownloadDestination &FileDownloader::destination()
{
    return d->destination;
}

void FileDownloader::download()
{
    // The transfer begins only once control returns to the event loop.
    QMetaObject::invokeMethod(
        this, [this] { startTransfer(); }, Qt::QueuedConnection);
}

// Whether a download may start is decided when the queued start runs, not when download() was
// called: several calls queued while idle must still start only one transfer.
void FileDownloader::startTransfer()
{
    if (d->state != Private::Idle)
        return;
    d->state = Private::Transferring;
    // These flags describe the last transfer only, so they are cleared before a new one begins.
    d->sourceMissing = false;
    d->certificateRefused = false;
    d->credentialsRefused = false;
    d->tooLarge = false;
    // A later call to setStallTimeout() does not change a transfer that is already running.
    d->stallTimeout = sStallTimeout.load();
    restartStallWindow();
    doDownload();
}

int FileDownloader::stallTimeout()
{
    return sStallTimeout.load();
}

void FileDownloader::setStallTimeout(int msecs)
{
    sStallTimeout.store(msecs);
}

bool FileDownloader::canAskUser()
{
    return sCanAskUser.load();
}

void FileDownloader::setCanAskUser(bool canAsk)
{
    sCanAskUser.store(canAsk);
}

void FileDownloader::setWaitingForUser(bool waiting)
{
    d->waitingForUser = waiting;
    restartStallWindow();
}

void FileDownloader::restartStallWindow()
{
    d->windowStart.start();
    d->windowBytes = 0;
}

void FileDownloader::cancelDownload()
{
    // Only a running transfer can be canceled; while Idle, Verifying or Done this does nothing.
    if (d->state != Private::Transferring)
        return;
    stopTransfer();
    setDownloadCanceled();
}

// Returns to idle: nothing of the transfer stays behind, and a partial file under the caller's
// name is worse than none.
void FileDownloader::endTransfer()
{
    d->state = Private::Idle;
    // discard(true) removes a partial named file, and clear() then forgets the name, so
    // downloadedFileName() no longer points at it.
    d->destination.discard(true);
    d->destination.clear();
    stopDownloadSpeedTimer();
}

qint64 FileDownloader::writeToDestination(QIODevice *source)
{
    // One read buffer for every downloader; all of them run on the one thread.
    static QByteArray buffer(ReadBlockSize, Qt::Uninitialized);
    qint64 total = 0;
    // Stops when the destination has no file or the source has nothing buffered. Returns -1 on the
    // first failed write, otherwise the bytes moved.
    while (d->destination.file() && source->bytesAvailable() > 0) {
        const qint64 read = source->read(buffer.data(), buffer.size());
        if (read <= 0)
            break;
        if (writeToDestination(buffer.constData(), read) < 0)
            return -1;
        total += read;
    }
    return total;
}

qint64 FileDownloader::writeToDestination(const char *data, qint64 size)
{
    // The limit is checked before any byte of the block is written. With maximumSize 1000 and the
    // file at 900, a 200-byte block gives 1100, so the whole block is refused and tooLarge is set.
    QFile *file = d->destination.file();
    if (!file)
        return 0;
    // The file's position is what this transfer has written: a redirect starts a new file.
    if (exceedsMaximumSize(file->pos() + size))
        return -1;
    qint64 written = 0;
    // QFile::write() may take fewer bytes than asked, so the loop writes the rest.
    while (written < size) {
        const qint64 count = file->write(data + written, size - written);
        if (count < 0) {
            // A full disk's reason is told, not lost in the file's buffer.
            if (retryBufferedWrite(file))
                continue;
            return -1;
        }
        written += count;
    }
    // Counted once per whole block, feeding both the speed sample and the stall window.
    addSample(written);
    return written;
}

bool FileDownloader::exceedsMaximumSize(qint64 size)
{
    // Exactly maximumSize bytes is allowed; only going past it fails.
    if (d->maximumSize <= 0 || size <= d->maximumSize)
        return false;
    d->tooLarge = true;
    return true;
}

QString FileDownloader::shownUrl() const
{
    return VexoUpdater::urlText(d->url);
}

QString FileDownloader::writeFailure() const
{
    const QString source = VexoUpdater::urlText(d->url);
    // Both a size refusal and a write error make writeToDestination() return -1, so tooLarge
    // decides which of the two is reported.
    if (d->tooLarge) {
        return tr("Cannot download %1: The file is larger than %2.")
            .arg(source, humanReadableSize(d->maximumSize));
    }
    const QFile *file = d->destination.file();
    return tr("Cannot download %1: Writing to temporary file failed: %2")
        .arg(source, file ? writeFailureText(*file) : QString());
}

QString FileDownloader::replyError(const QString &errorString, const QUrl &url)
{
    // Without a password in the URL the text is returned unchanged. Otherwise each occurrence of
    // the full URL string is replaced by its urlText() form.
    if (url.password().isEmpty())
        return errorString;
    return QString(errorString).replace(url.toString(), VexoUpdater::urlText(url));
}

void FileDownloader::setDownloadCompleted(const QString &fileName)
{
    // In the Verifying state cancelDownload() does nothing and startTransfer() refuses to start.
    d->state = Private::Verifying;
    auto job = new HashVerificationJob;
    // The file is a child of the job, so deleting the job also closes and frees the file.
    auto file = new QFile(fileName, job);
    if (!file->open(QIODevice::ReadOnly)) {
        Q_EMIT downloadProgress(1.0);
        setDownloadAborted(tr("Could not reopen downloaded file %1 for reading: %2")
                               .arg(fileName, file->errorString()));
        delete job;
        return;
    }
    job->setDevice(file);
    job->setSha1Sum(d->sha1Sum);
    // With a direct connection, sha1SumVerified() runs inside the job's emission of finished.
    connect(job, &HashVerificationJob::finished, this, &FileDownloader::sha1SumVerified,
            Qt::DirectConnection);
    job->start();
}

void FileDownloader::sha1SumVerified(HashVerificationJob *job)
{
    // A mismatch aborts, and endTransfer() then discards and removes the written file.
    if (job->hasError()) {
        setDownloadAborted(tr("Cryptographic hashes do not match."));
        return;
    }
    d->state = Private::Done;
    // commit() keeps the file on disk and records its path, a temporary file's included, as
    // downloadedFileName().
    d->destination.commit();
    stopDownloadSpeedTimer();
    Q_EMIT downloadCompleted();
    Q_EMIT downloadStatus(tr("Download finished."));
}

void FileDownloader::setDownloadAborted(const QString &message)
{
    // The downloader is idle and its file discarded before either signal is emitted, and
    // errorString() is already set when they fire.
    endTransfer();
    d->errorString = message;
    Q_EMIT downloadStatus(message);
    Q_EMIT downloadAborted(message);
}

void FileDownloader::setDownloadCanceled()
{
    endTransfer();
    Q_EMIT downloadCanceled();
    Q_EMIT downloadStatus(tr("Download canceled."));
}

void FileDownloader::runDownloadSpeedTimer()
{
    if (d->speedTimerId < 0)
        d->speedTimerId = startTimer(d->speedTimerInterval);
}

void FileDownloader::stopDownloadSpeedTimer()
{
    if (d->speedTimerId >= 0) {
        killTimer(d->speedTimerId);
        d->speedTimerId = -1;
    }
}

void FileDownloader::addSample(qint64 bytes)
{
    d->bytesSinceLastTick += bytes;
    d->windowBytes += bytes;
}

void FileDownloader::setProgress(qint64 bytesReceived, qint64 bytesToReceive)
{
    d->bytesReceived = bytesReceived;
    d->bytesToReceive = bytesToReceive;
}

double FileDownloader::progressFraction() const
{
    if (d->bytesToReceive == 0)
        return 0.0;
    return double(d->bytesReceived) / double(d->bytesToReceive);
}

void FileDownloader::emitDownloadSpeed()
{
    // After fewer than SampleCount ticks, only the entries filled so far are averaged, since n is
    // tickCount.
    d->samples[d->tickCount % SampleCount] = d->bytesSinceLastTick;
    d->bytesSinceLastTick = 0;
    ++d->tickCount;

    const int n = int(qMin<quint32>(d->tickCount, SampleCount));
    qint64 sum = 0;
    for (int i = 0; i < n; ++i)
        sum += d->samples[i];
    d->speed = sum / n;
    // Converts bytes per tick into bytes per second: at 100 ms ticks, an average of 5000 bytes
    // gives 50000.
    d->speed = qint64(d->speed * (1000.0 / d->speedTimerInterval));
    Q_EMIT downloadSpeed(d->speed);
}

void FileDownloader::emitDownloadStatus()
{
    Q_EMIT downloadStatus(statusText(d->bytesReceived, d->bytesToReceive, d->speed));
}

QString FileDownloader::statusText(qint64 bytesReceived, qint64 bytesToReceive, qint64 speed)
{
    QString status;
    if (bytesToReceive > 0) {
        QString received = humanReadableSize(bytesReceived);
        const QString total = humanReadableSize(bytesToReceive);
        // Everything from the first space of the total counts as its unit. When the received size
        // ends with that same text, it is dropped so the unit appears only once.
        const QString unit = total.mid(total.indexOf(QLatin1Char(' ')));
        if (received.endsWith(unit))
            received.chop(unit.size());
        status = received + tr(" of ") + total;
    } else if (bytesReceived > 0) {
        status = humanReadableSize(bytesReceived) + tr(" downloaded.");
    }

    status += QLatin1String(" (") + humanReadableSize(speed) + tr("/sec") + QLatin1String(")");

    if (bytesToReceive <= 0 || speed <= 0) {
        status += tr(" - unknown time remaining.");
    } else {
        // With s = 90061 this gives 1 day, 1 hour, 1 minute and 1 second. The seconds are not
        // shown, because a minute part exists.
        const qint64 s = (bytesToReceive - bytesReceived) / speed;
        const qint64 days = s / 86400;
        const qint64 hours = s / 3600 - 24 * days;
        const qint64 minutes = s / 60 - 60 * (s / 3600);
        const qint64 seconds = s - 60 * (s / 60);

        QString dayPart;
        if (days > 0)
            dayPart = QString::number(days) + (days > 1 ? tr(" days") : tr(" day"))
                + QLatin1String(", ");
        QString hourPart;
        if (hours > 0)
            hourPart = QString::number(hours) + (hours > 1 ? tr(" hours") : tr(" hour"))
                + QLatin1String(", ");
        QString minutePart;
        if (minutes > 0)
            minutePart = QString::number(minutes) + (minutes > 1 ? tr(" minutes") : tr(" minute"));
        QString secondPart;
        // Seconds appear only when there is no minute part, and are raised to at least 1 so a
        // download that is about to end never reads 0 seconds.
        if (minutePart.isEmpty() && seconds >= 0) {
            const qint64 v = qMax<qint64>(seconds, 1);
            secondPart = QString::number(v) + (v > 1 ? tr(" seconds") : tr(" second"));
        }
        status += tr(" - ") + dayPart + hourPart + minutePart + secondPart + tr(" remaining.");
    }
    return status;
}

void FileDownloader::emitDownloadProgress()
{
    Q_EMIT downloadProgress(d->bytesReceived, d->bytesToReceive);
}

void FileDownloader::emitEstimatedDownloadTime()
{
    if (d->bytesToReceive <= 0 || d->speed <= 0) {
        Q_EMIT estimatedDownloadTime(-1);
        return;
    }
    // The remaining bytes divided by the averaged speed, in whole seconds; -1 above means the time
    // is unknown.
    Q_EMIT estimatedDownloadTime(int((d->bytesToReceive - d->bytesReceived) / d->speed));
}

void FileDownloader::emitSpeedTimerTick()
{
    emitDownloadSpeed();
    emitDownloadStatus();
    emitDownloadProgress();
    emitEstimatedDownloadTime();
}

void FileDownloader::abortStalled()
{
    // Read before stopTransfer(), so the message reports what this window brought.
    const qint64 received = d->windowBytes;
    stopTransfer();
    // Rounded to the nearest second, with 1 as the least: 30000 ms gives 30, and 400 ms gives 1.
    const int seconds = qMax(1, (d->stallTimeout + 500) / 1000);
    QString text;
    if (received == 0) {
        text = seconds > 1 ? tr("Cannot download %1: No data received for %2 seconds.")
                           : tr("Cannot download %1: No data received for %2 second.");
        text = text.arg(shownUrl(), QString::number(seconds));
    } else {
        text = seconds > 1 ? tr("Cannot download %1: Only %2 received in %3 seconds.")
                           : tr("Cannot download %1: Only %2 received in %3 second.");
        text = text.arg(shownUrl(), humanReadableSize(received), QString::number(seconds));
    }
    setDownloadAborted(text);
}

void FileDownloader::timerEvent(QTimerEvent *event)
{
    // Only the speed timer is handled here; any other timer is passed on to QObject.
    if (event->timerId() != d->speedTimerId) {
        QObject::timerEvent(event);
        return;
    }
    // The stall check runs on speed ticks and is paused while waiting for the user. A window that
    // has expired with at least StallFloor bytes starts a new one, so each window is judged alone:
    // 2000 bytes in 30 s continue, while 500 bytes abort.
    if (d->state == Private::Transferring && !d->waitingForUser && d->stallTimeout > 0
        && d->windowStart.isValid() && d->windowStart.hasExpired(d->stallTimeout)) {
        if (d->windowBytes < StallFloor) {
            abortStalled();
            return;
        }
        restartStallWindow();
    }
    emitSpeedTimerTick();
}

} // namespace VexoUpdater
