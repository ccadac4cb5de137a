/*
 * Drives a job through a queued start, an optional timeout and a finished() signal that carries
 * the error state set beforehand. start() queues delayedStart(), which calls doStart() and then
 * emits started(). The waits spin a nested event loop until that signal arrives, with a timer that
 * cancels the job on timeout. The end paths emitFinished(), emitFinishedWithError() and cancel()
 * all emit finished(), whose first receiver onFinished() stops the timer and schedules deletion.
 */
#include "updater/jobs/vexojob.h"

#include <QDebug>
#include <QEventLoop>
#include <QTimer>

class VexoJob::Private
{
public:
    explicit Private(VexoJob *job)
        : job(job)
    { }

    // Runs a nested event loop until the job emits the given signal. The timeout timer is
    // repeating and stays armed after the wait: it keeps canceling until the job finished.
    void waitFor(void (VexoJob::*signal)(VexoJob *))
    {
        QEventLoop loop;
        QObject::connect(job, signal, &loop, &QEventLoop::quit);
        if (timeout >= 0)
            timer.start(timeout);
        else
            timer.stop();
        loop.exec(QEventLoop::AllEvents);
    }

    VexoJob *const job;
    int error = 0;
    QString errorString;
    VexoJob::Capabilities capabilities;
    bool autoDelete = true;
    quint64 totalAmount = 100;
    quint64 processedAmount = 0;
    int timeout = -1;
    bool timedOut = false;
    QTimer timer;
};

VexoJob::VexoJob(QObject *parent)
    : QObject(parent)
    , d(new Private(this))
{
    connect(&d->timer, &QTimer::timeout, this, [this] {
        // Set before the cancellation, so that doCancel() can already tell.
        if (hasCapability(Cancelable))
            d->timedOut = true;
        // For a job without Cancelable, cancel() only logs, so a wait with a timeout goes on until
        // the job finishes by itself.
        cancel();
    });
    // Connected first, so the timer is stopped and the deletion scheduled before any other
    // receiver of finished() runs.
    connect(this, &VexoJob::finished, this, &VexoJob::onFinished);
}

VexoJob::~VexoJob() = default;

int VexoJob::error() const
{
    return d->error;
}

QString VexoJob::errorString() const
{
    return d->errorString;
}

VexoJob::Capabilities VexoJob::capabilities() const
{
    return d->capabilities;
}

bool VexoJob::hasCapability(Capability c) const
{
    return d->capabilities.testFlag(c);
}

bool VexoJob::autoDelete() const
{
    return d->autoDelete;
}

void VexoJob::setAutoDelete(bool autoDelete)
{
    d->autoDelete = autoDelete;
}

quint64 VexoJob::totalAmount() const
{
    return d->totalAmount;
}

quint64 VexoJob::processedAmount() const
{
    return d->processedAmount;
}

int VexoJob::timeout() const
{
    return d->timeout;
}

void VexoJob::setTimeout(int milliSeconds)
{
    d->timeout = milliSeconds;
}

bool VexoJob::hasTimedOut() const
{
    return d->timedOut;
}

void VexoJob::waitForStarted()
{
    d->waitFor(&VexoJob::started);
}

void VexoJob::waitForFinished()
{
    d->waitFor(&VexoJob::finished);
}

void VexoJob::start()
{
    d->timedOut = false;
    // doStart() and started() run only once control returns to an event loop, so connections made
    // right after start() still receive them.
    QMetaObject::invokeMethod(this, "delayedStart", Qt::QueuedConnection);
}

void VexoJob::cancel()
{
    if (!hasCapability(Cancelable)) {
        qDebug() << "The current job can not be canceled, missing \"Cancelable\" capability!";
        return;
    }
    doCancel();
    // doCancel() may set its own error first. Only when it set none does the cancellation become
    // error 1, "Canceled".
    if (d->error == 0) {
        d->error = 1;
        d->errorString = tr("Canceled");
    }
    Q_EMIT finished(this);
}

void VexoJob::setError(int error)
{
    d->error = error;
}

void VexoJob::setErrorString(const QString &errorString)
{
    d->errorString = errorString;
}

void VexoJob::setCapabilities(Capabilities capabilities)
{
    d->capabilities = capabilities;
}

void VexoJob::setTotalAmount(quint64 amount)
{
    if (d->totalAmount == amount)
        return;
    // Any change to either amount emits progress() with both values. Setting the same value again
    // emits nothing.
    d->totalAmount = amount;
    Q_EMIT progress(this, d->processedAmount, d->totalAmount);
}

void VexoJob::setProcessedAmount(quint64 amount)
{
    if (d->processedAmount == amount)
        return;
    d->processedAmount = amount;
    Q_EMIT progress(this, d->processedAmount, d->totalAmount);
}

void VexoJob::emitFinished()
{
    Q_EMIT finished(this);
}

void VexoJob::emitFinishedWithError(int error, const QString &errorString)
{
    d->error = error;
    d->errorString = errorString;
    Q_EMIT finished(this);
}

void VexoJob::onFinished()
{
    d->timer.stop();
    if (d->autoDelete)
        deleteLater();
}

void VexoJob::delayedStart()
{
    doStart();
    // started() follows doStart(), so a doStart() that finishes synchronously emits finished()
    // before started().
    Q_EMIT started(this);
}
