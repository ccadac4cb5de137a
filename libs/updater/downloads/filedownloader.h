// FileDownloader is the base of every downloader: it fetches the file named by one URL into
// a local file, asynchronously, reports progress, speed and a status line through signals, and
// verifies every transfer that reached its end against the expected SHA-1 before it reports
// completion. The downloader factory creates the concrete classes by URL scheme.
//
// Callers set the URL, credentials and auto-removal, connect downloadCompleted(),
// downloadCanceled() and downloadAborted(QString), and call download(). Several signals are
// emitted back to back, so a receiver must not delete the downloader inside its slot.
//
// The base owns the download's state and its destination file; a subclass only transfers. A
// download goes idle -> transferring -> verifying -> done; a failure or a cancellation returns it
// to idle, and only an idle downloader starts a transfer, so a download that is running, being
// verified or complete is never started twice.
#ifndef KW_UPDATER_DOWNLOADS_FILEDOWNLOADER_H
#define KW_UPDATER_DOWNLOADS_FILEDOWNLOADER_H

#include <QAuthenticator>
#include <QObject>
#include <QUrl>

#include <memory>

class QIODevice;

namespace VexoUpdater {

class DownloadDestination;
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
    // Whether the last download failed because its source does not exist (HTTP 404 or 410, a
    // missing local file), as opposed to a transfer that went wrong: a caller that asks for an
    // optional file first moves on at once instead of retrying.
    bool isSourceMissing() const;
    // Whether the last download failed because the server's certificate did not pass
    // verification: the server shows the same certificate when asked again, so a caller does
    // not retry it without the user.
    bool isCertificateRefused() const;
    // Whether the last download failed for a reason that asking the same server again does not
    // change: a refused certificate, a server that asked for credentials nobody could give or
    // refused those it got, a file that grew beyond maximumSize(). A caller does not retry it
    // without the user: an unattended run ends at once, with this failure as its reason.
    bool isLastingFailure() const;

    QString scheme() const;
    void setScheme(const QString &scheme);

    bool isAutoRemoveDownloadedFile() const;
    void setAutoRemoveDownloadedFile(bool autoRemove);

    bool followRedirects() const;
    void setFollowRedirects(bool follow);

    // The most bytes a download may bring: one that grows beyond it is aborted instead of
    // filling the disk with whatever a server keeps sending. A body the server compressed
    // counts as it is written, decompressed. 0 (the default): no limit. The limits for the
    // files of a repository are in updater/downloads/downloadlimits.h.
    qint64 maximumSize() const;
    void setMaximumSize(qint64 bytes);

    QAuthenticator authenticator() const;
    void setAuthenticator(const QAuthenticator &authenticator);

    // A new clone of the stored proxy factory owned by the caller, or null.
    FileDownloaderProxyFactory *proxyFactory() const;
    // Takes ownership; the factory stored before is deleted.
    void setProxyFactory(FileDownloaderProxyFactory *factory);

    virtual bool canDownload() const = 0;
    // Whether the file is complete and verified.
    bool isDownloaded() const;
    // The file written by a successful download; before one, the name chosen for it.
    virtual QString downloadedFileName() const;
    // Chooses the destination instead of a new temporary file; set it before download().
    virtual void setDownloadedFileName(const QString &name);
    // A new downloader of the same class with every setting at its initial value.
    virtual FileDownloader *clone(QObject *parent = nullptr) const = 0;

    // Starts the transfer on the next pass of the event loop and returns at once. Only an idle
    // downloader starts: one that is transferring, verifying or done at that moment ignores it.
    void download();

    // A transfer that brings less than 1 KiB within this long (in milliseconds) fails with a
    // text that says so: a server that stops sending, or sends a byte now and then, must not
    // hold the installation for as long as it keeps the connection. 30 seconds unless the
    // environment variable KITWARDEN_DOWNLOAD_STALL_TIMEOUT names other whole seconds; applies
    // to transfers that start afterwards. The time is counted in windows of this length from
    // the start of the transfer, each of which must bring 1 KiB.
    static int stallTimeout();
    static void setStallTimeout(int msecs);

    // Whether a person can be asked during a download (the HTTP downloader's credentials
    // dialog). A run that nobody can see turns it off: a server that asks for credentials then
    // fails the download at once, as a lasting failure, instead of having it wait for an
    // answer that never comes. On unless turned off; without a graphical user interface nobody
    // is asked anyway.
    static bool canAskUser();
    static void setCanAskUser(bool canAsk);

public Q_SLOTS:
    // Stops a transfer in progress and reports the cancellation; does nothing otherwise.
    void cancelDownload();
    void sha1SumVerified(VexoUpdater::HashVerificationJob *job);

protected:
    // The file the transfer writes into (the resource downloader writes none).
    DownloadDestination &destination();

    // The transfer ended: starts the verification of fileName.
    void setDownloadCompleted(const QString &fileName);
    // The download failed, or was canceled: the destination is discarded (a partly written
    // named file removed), the speed timer stops and the downloader is idle again. The
    // subclass has released its transfer before.
    void setDownloadAborted(const QString &message);
    void setDownloadCanceled();
    // Marks the failure about to be reported as a missing source (see isSourceMissing()).
    void setSourceMissing();
    // Marks the failure about to be reported as a refused certificate (see
    // isCertificateRefused()).
    void setCertificateRefused();
    // Marks the failure about to be reported as credentials asked for and not given, or
    // refused (see isLastingFailure()).
    void setCredentialsRefused();

    // While set, no byte arriving is no stall: the transfer waits for the user (credentials).
    void setWaitingForUser(bool waiting);
    // Starts a new stall window now: for a transfer whose data begins to flow only after a
    // phase that the subclass limits itself (the FTP login).
    void restartStallWindow();
    // Ends the transfer as stalled, with the text that says how little came in the window.
    void abortStalled();

    // Writes what source has available now to the destination and counts it for the speed.
    // Returns the number of bytes written, or -1 when writing failed or the download grew
    // beyond maximumSize(); writeFailure() says which.
    qint64 writeToDestination(QIODevice *source);
    // Writes size bytes of data to the destination, as above.
    qint64 writeToDestination(const char *data, qint64 size);
    // Whether a destination of size bytes is beyond maximumSize(); if so, writeFailure() says
    // that the file is too large.
    bool exceedsMaximumSize(qint64 size);
    // The abort text for a destination that could not be written or grew too large.
    QString writeFailure() const;
    // The error text of a network reply for url, with the URL's password taken out: the
    // network library names the URL as it was given, and abort texts end up in logs.
    static QString replyError(const QString &errorString, const QUrl &url);
    // The downloader's URL as failure texts show it: without its password.
    QString shownUrl() const;

    void runDownloadSpeedTimer();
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

    // Ticks the speed timer, which also watches for a stalled transfer; a subclass with timers
    // of its own passes the others on to here.
    void timerEvent(QTimerEvent *event) override;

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

private:
    // Starts the transfer; called with the downloader transferring. The transfer ends, at once or
    // later, in setDownloadCompleted() or setDownloadAborted().
    virtual void doDownload() = 0;
    // Stops the transfer in progress and releases it, reporting nothing (for cancelDownload()).
    virtual void stopTransfer() = 0;

    void startTransfer();
    void endTransfer();
    void stopDownloadSpeedTimer();
    // The four emissions of one speed-timer tick, in their order.
    void emitSpeedTimerTick();

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace VexoUpdater

// authenticatorChanged() carries credentials by value, also through queued connections.
Q_DECLARE_METATYPE(QAuthenticator)

#endif // KW_UPDATER_DOWNLOADS_FILEDOWNLOADER_H
