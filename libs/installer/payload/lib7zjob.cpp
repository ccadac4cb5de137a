/*
 * Keeps the error code and text that every job reports, and the two ways to run one: start()
 * queues doStart() for the event loop of the job's thread, while run() calls it at once.
 * runAndFinish() lets a subclass's work throw. It turns any exception into error 1 with a message,
 * and then always emits finished().
 */
#include "installer/payload/lib7zjob.h"

#include "installer/payload/sevenzipexception.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace Lib7z {

class Job::Private
{
public:
    int error = 0;
    QString errorString;
};

Job::Job(QObject *parent)
    : QObject(parent)
    , d(new Private)
{ }

Job::~Job() = default;

void Job::start()
{
    // doStart is queued by name, so it must stay an invokable slot for this call to reach it.
    QMetaObject::invokeMethod(this, "doStart", Qt::QueuedConnection);
}

void Job::run()
{
    doStart();
}

int Job::error() const
{
    return d->error;
}

bool Job::hasError() const
{
    return d->error != 0;
}

QString Job::errorString() const
{
    return d->errorString;
}

void Job::setError(int code)
{
    d->error = code;
}

void Job::setErrorString(const QString &text)
{
    d->errorString = text;
}

void Job::emitResult()
{
    Q_EMIT finished(this);
}

void Job::emitProgress(qint64 completed, qint64 total)
{
    Q_EMIT progress(completed, total);
}

void Job::runAndFinish(const std::function<void()> &work)
{
    try {
        work();
    } catch (const SevenZipException &e) {
        setError(1);
        setErrorString(e.message());
    } catch (...) {
        setError(1);
        setErrorString(QCoreApplication::translate("QObject", "Unknown exception caught (%1)")
                           .arg(QCoreApplication::translate("QObject", "Failed")));
    }
    emitResult();
}

} // namespace Lib7z
