// Lib7z::Job: base of the asynchronous archive jobs. start() runs the job later in the thread
// the job lives in; run() runs it at once (for a thread pool, which then deletes the job).
// finished() is emitted in every case; error() is 0 on success.
#ifndef KW_INSTALLER_PAYLOAD_LIB7ZJOB_H
#define KW_INSTALLER_PAYLOAD_LIB7ZJOB_H

#include <QObject>
#include <QRunnable>
#include <QString>

#include <functional>

#include <memory>

namespace Lib7z {

class Job : public QObject, public QRunnable
{
    Q_OBJECT
    Q_DISABLE_COPY(Job)

public:
    explicit Job(QObject *parent = nullptr);
    ~Job() override;

    void start();
    void run() override;

    int error() const;
    bool hasError() const;
    QString errorString() const;

Q_SIGNALS:
    void finished(Lib7z::Job *job);
    void progress(qint64 completed, qint64 total);

protected:
    void setError(int code);
    void setErrorString(const QString &text);
    void emitResult();
    void emitProgress(qint64 completed, qint64 total);
    // Runs work, turns what it throws into error 1 and its text, then emits finished().
    void runAndFinish(const std::function<void()> &work);

private Q_SLOTS:
    virtual void doStart() = 0;

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Lib7z

#endif // KW_INSTALLER_PAYLOAD_LIB7ZJOB_H
