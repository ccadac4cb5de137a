// HashVerificationJob reads a device to its end, one block per pass of the event loop, and
// compares its SHA-1 with the expected raw digest. It deletes itself after emitting
// finished(); the device must stay alive until then (the downloaders hand it a file object
// owned by the job).
#ifndef KW_UPDATER_DOWNLOADS_HASHVERIFICATIONJOB_H
#define KW_UPDATER_DOWNLOADS_HASHVERIFICATIONJOB_H

#include <QObject>

#include <memory>

class QIODevice;

namespace VexoUpdater {

class HashVerificationJob : public QObject
{
    Q_OBJECT
public:
    enum Error { NoError = 0, ReadError = 128, SumsDifferError = 129 };

    explicit HashVerificationJob(QObject *parent = nullptr);
    ~HashVerificationJob() override;

    void setDevice(QIODevice *device);
    void setSha1Sum(const QByteArray &sum);

    // 0 when the digests match or none was expected, 128 while running, 129 when they differ.
    int error() const;
    bool hasError() const;

    void start();

Q_SIGNALS:
    void finished(VexoUpdater::HashVerificationJob *job);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void finish(int result);

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace VexoUpdater

#endif // KW_UPDATER_DOWNLOADS_HASHVERIFICATIONJOB_H
