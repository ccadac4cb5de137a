// FileDownloader is the base of every downloader: it fetches the file named by one URL into
// a local file, asynchronously, reports progress, speed and a status line through signals, and
// verifies every transfer that reached its end against the expected SHA-1 before it reports
// completion. The downloader factory creates the concrete classes by URL scheme.
//
// Callers set the URL, credentials and auto-removal, connect downloadCompleted(),
// downloadCanceled() and downloadAborted(QString), and call download(). Several signals are
// emitted back to back, so a receiver must not delete the downloader inside its slot.
#ifndef KW_UPDATER_DOWNLOADS_FILEDOWNLOADER_H
#define KW_UPDATER_DOWNLOADS_FILEDOWNLOADER_H

#include <QAuthenticator>
#include <QObject>
#include <QUrl>

#include <memory>

namespace VexoUpdater {

class FileDownloaderProxyFactory;
class HashVerificationJob;

class FileDownloader : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool autoRemoveDownloadedFile READ isAutoRemoveDownloadedFile WRITE
                   setAutoRemoveDownloadedFile)
    Q_PROPERTY(QUrl url READ url WRITE setUrl)
    Q_PROPERTY(QString scheme READ scheme WRITE setScheme)

public:
    explicit FileDownloader(const QString &scheme, QObject *parent = nullptr);
    ~FileDownloader() override;

    QUrl url() const;
    void setUrl(const QUrl &url);

    // The expected raw 20-byte digest; empty: the file is not compared.
    QByteArray sha1Sum() const;
    void setSha1Sum(const QByteArray &sha1);

    QString errorString() const;

    QString scheme() const;
    void setScheme(const QString &scheme);

    bool isAutoRemoveDownloadedFile() const;
    void setAutoRemoveDownloadedFile(bool autoRemove);

    bool followRedirects() const;
    void setFollowRedirects(bool follow);

    QAuthenticator authenticator() const;
    void setAuthenticator(const QAuthenticator &authenticator);

    // A new clone of the stored proxy factory owned by the caller, or null.
    FileDownloaderProxyFactory *proxyFactory() const;
    // Takes ownership; the factory stored before is deleted.
    void setProxyFactory(FileDownloaderProxyFactory *factory);

    virtual bool canDownload() const = 0;
    virtual bool isDownloaded() const = 0;
    virtual QString downloadedFileName() const = 0;
    virtual void setDownloadedFileName(const QString &name) = 0;
    // A new downloader of the same class with every setting at its initial value.
    virtual FileDownloader *clone(QObject *parent = nullptr) const = 0;

    // Starts the transfer on the next pass of the event loop and returns at once.
    void download();

public Q_SLOTS:
    virtual void cancelDownload();
    void sha1SumVerified(VexoUpdater::HashVerificationJob *job);

protected:
    virtual void onError() = 0;
    virtual void onSuccess() = 0;

    void setDownloadCompleted(const QString &fileName);
    void setDownloadAborted(const QString &message);
    void setDownloadCanceled();

    void runDownloadSpeedTimer();
    void stopDownloadSpeedTimer();
    int downloadSpeedTimerId() const;
    void addSample(qint64 bytes);
    void setProgress(qint64 bytesReceived, qint64 bytesToReceive);
    // done / total as a fraction; 0 when total is 0.
    double progressFraction() const;

    void emitDownloadSpeed();
    void emitDownloadStatus();
    // The status line for the given counts and speed (bytes per second).
    static QString statusText(qint64 bytesReceived, qint64 bytesToReceive, qint64 speed);
    void emitDownloadProgress();
    void emitEstimatedDownloadTime();
    // The four emissions of one speed-timer tick, in their order.
    void emitSpeedTimerTick();

Q_SIGNALS:
    void downloadStarted();
    void downloadCanceled();
    void downloadProgress(double progress);
    void estimatedDownloadTime(int seconds);
    void downloadSpeed(qint64 bytesPerSecond);
    void downloadStatus(const QString &status);
    void downloadProgress(qint64 bytesReceived, qint64 bytesToReceive);
    void authenticatorChanged(const QAuthenticator &authenticator);
    void downloadCompleted();
    void downloadAborted(const QString &errorMessage);

private Q_SLOTS:
    virtual void doDownload() = 0;

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace VexoUpdater

// authenticatorChanged() carries credentials by value, also through queued connections.
Q_DECLARE_METATYPE(QAuthenticator)

#endif // KW_UPDATER_DOWNLOADS_FILEDOWNLOADER_H
