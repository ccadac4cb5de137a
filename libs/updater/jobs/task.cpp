/*
 * Keeps a task's running, paused, stopped and finished flags, its last error and its progress, and
 * changes them only around calls to the subclass hooks doRun(), doStop(), doPause() and
 * doResume(). Illegal transitions are logged and ignored. A missing capability or a failing hook
 * goes through reportError() with code 2 for pause, 3 for resume, 4 for stop, or 5 when none is
 * given. Finishing, stopping and reporting an error each schedule deletion when autoDelete is set.
 */
#include "updater/jobs/task.h"

#include <QDebug>

namespace VexoUpdater {

class Task::Private
{
public:
    Private(const QString &name, int capabilities)
        : capabilities(capabilities)
        , name(name)
    { }

    int capabilities;
    QString name;
    int error = 0;
    QString errorText;
    bool running = false;
    bool finished = false;
    bool paused = false;
    bool stopped = false;
    int progressPercent = 0;
    QString progressText;
    bool autoDelete = true;
};

Task::Task(const QString &name, int capabilities, QObject *parent)
    : QObject(parent)
    , d(new Private(name, capabilities))
{ }

Task::~Task() = default;

QString Task::name() const
{
    return d->name;
}

int Task::capabilities() const
{
    return d->capabilities;
}

int Task::error() const
{
    return d->error;
}

QString Task::errorString() const
{
    return d->errorText;
}

bool Task::isRunning() const
{
    return d->running;
}

bool Task::isFinished() const
{
    return d->finished;
}

bool Task::isPaused() const
{
    return d->paused;
}

bool Task::isStopped() const
{
    return d->stopped;
}

int Task::progressPercent() const
{
    return d->progressPercent;
}

QString Task::progressText() const
{
    return d->progressText;
}

bool Task::autoDelete() const
{
    return d->autoDelete;
}

void Task::setAutoDelete(bool autoDelete)
{
    d->autoDelete = autoDelete;
}

void Task::run()
{
    if (d->running) {
        qDebug() << "Trying to start an already started task";
        return;
    }
    // A task that finished or was stopped refuses to run again.
    if (d->finished || d->stopped) {
        qDebug() << "Trying to start a finished or canceled task";
        return;
    }
    d->stopped = false;
    d->finished = false;
    d->running = true;
    Q_EMIT started();
    reportProgress(0, tr("%1 started").arg(d->name));
    // doRun() is called synchronously. The subclass ends the run later through reportDone() or
    // reportError().
    doRun();
}

void Task::stop()
{
    if (!(d->capabilities & Stoppable)) {
        reportError(4, tr("%1 cannot be stopped").arg(d->name));
        return;
    }
    if (!d->running) {
        qDebug() << "Trying to stop an unstarted task";
        return;
    }
    if (d->finished || d->stopped) {
        qDebug() << "Trying to stop a finished or canceled task";
        return;
    }
    // The stopped flag takes doStop()'s result. On failure the task stays running and reports
    // error 4, and only a successful stop emits stopped().
    d->stopped = doStop();
    if (!d->stopped) {
        reportError(4, tr("Cannot stop task %1").arg(d->name));
        return;
    }
    d->running = false;
    d->finished = false;
    Q_EMIT stopped();
    if (d->autoDelete)
        deleteLater();
}

void Task::pause()
{
    if (!(d->capabilities & Pausable)) {
        reportError(2, tr("%1 cannot be paused").arg(d->name));
        return;
    }
    if (!d->running) {
        qDebug() << "Trying to pause an unstarted task";
        return;
    }
    if (d->finished || d->stopped) {
        qDebug() << "Trying to pause a finished or canceled task";
        return;
    }
    // A paused task keeps running set to true, so stop() and another pause() still pass the
    // running check.
    d->paused = doPause();
    if (!d->paused) {
        reportError(2, tr("Cannot pause task %1").arg(d->name));
        return;
    }
    d->running = true;
    d->finished = false;
    d->stopped = false;
    Q_EMIT paused();
}

void Task::resume()
{
    // Capabilities are not checked here: only a task whose doPause() succeeded can reach
    // doResume().
    if (!d->paused) {
        qDebug() << "Trying to resume an unpaused task";
        return;
    }
    if (!doResume()) {
        reportError(3, tr("Cannot resume task %1").arg(d->name));
        return;
    }
    d->running = true;
    d->paused = false;
    d->finished = false;
    d->stopped = false;
    Q_EMIT resumed();
}

void Task::reportProgress(int percent, const QString &text)
{
    // A call is dropped when the percent is unchanged, text included. For example,
    // reportProgress(50, "a") followed by reportProgress(50, "b") keeps "a".
    if (d->progressPercent == percent)
        return;
    d->progressPercent = percent;
    d->progressText = text;
    Q_EMIT progressValue(percent);
    Q_EMIT progressText(text);
}

void Task::reportError(int code, const QString &text)
{
    // The running and paused flags are left as they were. Deletion goes through the event loop, so
    // receivers of error() can still use the task.
    d->error = code;
    d->errorText = text;
    Q_EMIT error(code, text);
    if (d->autoDelete)
        deleteLater();
}

void Task::reportError(const QString &text)
{
    reportError(5, text);
}

void Task::reportDone()
{
    // Receivers always see 100% before finished(). If 100 was reported earlier, its text is kept.
    if (d->progressPercent != 100)
        reportProgress(100, tr("%1 done").arg(d->name));
    d->finished = true;
    d->running = false;
    d->paused = false;
    d->stopped = false;
    d->error = 0;
    d->errorText.clear();
    Q_EMIT finished();
    if (d->autoDelete)
        deleteLater();
}

} // namespace VexoUpdater
