// VexoJob: base of the asynchronous jobs (repository metadata fetch, archive download,
// repository test). start() only queues the real start on the job's event loop; the job
// reports progress and status lines through signals and ends by emitting finished() with an
// error code (0 none, 1 canceled, others defined by the subclass) and an error text. A caller
// that needs the result at once calls waitForFinished(), which runs a nested event loop.
// With autoDelete() on (the default) the job deletes itself once finished() was delivered, so
// the caller must not touch it after control went back to the event loop.
#ifndef KW_UPDATER_JOBS_VEXOJOB_H
#define KW_UPDATER_JOBS_VEXOJOB_H

#include <QObject>
#include <QString>

#include <memory>

class VexoJob : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(VexoJob)
    Q_PROPERTY(int timeout READ timeout WRITE setTimeout)
    Q_PROPERTY(bool autoDelete READ autoDelete WRITE setAutoDelete)

public:
    enum Capability { Cancelable = 1 };
    Q_DECLARE_FLAGS(Capabilities, Capability)

    explicit VexoJob(QObject *parent = nullptr);
    ~VexoJob() override;

    int error() const;
    QString errorString() const;

    Capabilities capabilities() const;
    bool hasCapability(Capability c) const;

    bool autoDelete() const;
    void setAutoDelete(bool autoDelete);

    quint64 totalAmount() const;
    quint64 processedAmount() const;

    // Milliseconds after which a wait cancels the job; negative means no timeout.
    int timeout() const;
    void setTimeout(int milliSeconds);
    // Whether the job was canceled because a wait timed out, since the last start(); a job
    // can tell its user so instead of reporting a plain cancellation.
    bool hasTimedOut() const;

    void waitForStarted();
    void waitForFinished();

public Q_SLOTS:
    void start();
    void cancel();

Q_SIGNALS:
    void started(VexoJob *job);
    void finished(VexoJob *job);
    void infoMessage(VexoJob *job, const QString &message);
    void progress(VexoJob *job, quint64 processed, quint64 total);

protected:
    virtual void doStart() = 0;
    virtual void doCancel() = 0;

    void setError(int error);
    void setErrorString(const QString &errorString);
    void setCapabilities(Capabilities capabilities);
    void setTotalAmount(quint64 amount);
    void setProcessedAmount(quint64 amount);

    void emitFinished();
    void emitFinishedWithError(int error, const QString &errorString);

private Q_SLOTS:
    void onFinished();
    void delayedStart();

private:
    class Private;
    std::unique_ptr<Private> d;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(VexoJob::Capabilities)

#endif // KW_UPDATER_JOBS_VEXOJOB_H
