// VexoUpdater::Task: base of the update library's long-running activities (the update
// finder, a found update's download). It runs a small state machine around doRun(),
// doStop(), doPause() and doResume(): callers drive it through run(), stop(), pause() and
// resume() and follow it through its signals. A subclass ends a run with reportDone() or
// reports a failure with reportError(). With autoDelete() on (the default) the task deletes
// itself through the event loop after it finished, was stopped or reported an error.
#ifndef KW_UPDATER_JOBS_TASK_H
#define KW_UPDATER_JOBS_TASK_H

#include <QObject>
#include <QString>

#include <memory>

namespace VexoUpdater {

class Task : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Task)

public:
    enum Capability { Pausable = 1, Stoppable = 2 };

    Task(const QString &name, int capabilities, QObject *parent = nullptr);
    ~Task() override;

    QString name() const;
    int capabilities() const;

    int error() const;
    QString errorString() const;

    bool isRunning() const;
    bool isFinished() const;
    bool isPaused() const;
    bool isStopped() const;

    int progressPercent() const;
    QString progressText() const;

    bool autoDelete() const;
    void setAutoDelete(bool autoDelete);

public Q_SLOTS:
    void run();
    void stop();
    void pause();
    void resume();

Q_SIGNALS:
    void error(int code, const QString &errorText);
    void progressValue(int percent);
    void progressText(const QString &text);
    void started();
    void paused();
    void resumed();
    void stopped();
    void finished();

protected:
    virtual void doRun() = 0;
    virtual bool doStop() = 0;
    virtual bool doPause() = 0;
    virtual bool doResume() = 0;

    void reportProgress(int percent, const QString &text);
    void reportError(int code, const QString &text);
    void reportError(const QString &text);
    void reportDone();

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace VexoUpdater

#endif // KW_UPDATER_JOBS_TASK_H
