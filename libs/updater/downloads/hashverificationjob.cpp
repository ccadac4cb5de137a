/*
 * Checks a device against an expected SHA-1 digest without blocking: start() arms a zero-interval
 * timer, and each timer event hashes one block. The first read that yields nothing ends the job
 * with a comparison. finish() stops the timer, stores the result, emits finished() and schedules
 * the job's deletion.
 */
#include "updater/downloads/hashverificationjob.h"

#include <QCryptographicHash>
#include <QIODevice>
#include <QPointer>
#include <QTimerEvent>

namespace VexoUpdater {

// One block per event-loop pass keeps the window painting while large archives are checked.
static const int VerificationBlockSize = 128 * 1024;

class HashVerificationJob::Private
{
public:
    QPointer<QIODevice> device;
    QByteArray sha1Sum;
    QCryptographicHash hasher { QCryptographicHash::Sha1 };
    // Doubles as the "still running" value until finish() stores the real result.
    int result = HashVerificationJob::ReadError;
    int timerId = -1;
    QByteArray buffer;
};

HashVerificationJob::HashVerificationJob(QObject *parent)
    : QObject(parent)
    , d(new Private)
{ }

HashVerificationJob::~HashVerificationJob() = default;

void HashVerificationJob::setDevice(QIODevice *device)
{
    d->device = device;
}

void HashVerificationJob::setSha1Sum(const QByteArray &sum)
{
    d->sha1Sum = sum;
}

int HashVerificationJob::error() const
{
    return d->result;
}

bool HashVerificationJob::hasError() const
{
    return d->result != NoError;
}

void HashVerificationJob::start()
{
    // A second start() while running keeps the single timer.
    if (d->timerId < 0)
        d->timerId = startTimer(0);
}

void HashVerificationJob::finish(int result)
{
    if (d->timerId >= 0) {
        killTimer(d->timerId);
        d->timerId = -1;
    }
    d->result = result;
    Q_EMIT finished(this);
    deleteLater();
}

void HashVerificationJob::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != d->timerId)
        return;

    // With no expected digest, the device is closed and the check passes without reading it.
    if (d->sha1Sum.isEmpty()) {
        if (d->device)
            d->device->close();
        finish(NoError);
        return;
    }
    // A device that went away cannot prove anything.
    if (!d->device) {
        finish(SumsDifferError);
        return;
    }

    if (d->buffer.isEmpty())
        d->buffer.resize(VerificationBlockSize);
    // A read of 0 or -1 ends the job: a read error is treated like end of data, and the digest of
    // what was read decides.
    const qint64 read = d->device->read(d->buffer.data(), d->buffer.size());
    if (read > 0) {
        d->hasher.addData(d->buffer.constData(), int(read));
        return;
    }
    d->buffer.clear();
    finish(d->hasher.result() == d->sha1Sum ? NoError : SumsDifferError);
}

} // namespace VexoUpdater
