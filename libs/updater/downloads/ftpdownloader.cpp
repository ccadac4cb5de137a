#include "updater/downloads/ftpdownloader.h"
#include "updater/downloads/ftpdownloader_p.h"

#include "updater/downloads/downloaddestination.h"
#include "updater/downloads/filedownloaderproxyfactory.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace VexoUpdater {

namespace {

int idleTimeout = 30000;

} // namespace

int ftpIdleTimeout()
{
    return idleTimeout;
}

void setFtpIdleTimeout(int msecs)
{
    idleTimeout = msecs;
}

class FtpDownloader::Private
{
public:
    QNetworkAccessManager manager;
    QNetworkReply *reply = nullptr;
    // The file request has started: downloadStarted() was emitted for this transfer.
    bool started = false;
    qint64 written = 0;
    // The network access manager does not notice a control connection that the server
    // closes; silence for this long counts as a lost connection.
    QTimer watchdog;
};

FtpDownloader::FtpDownloader(QObject *parent)
    : FileDownloader(QLatin1String("ftp"), parent)
    , d(new Private)
{
    d->watchdog.setSingleShot(true);
    connect(&d->watchdog, &QTimer::timeout, this, &FtpDownloader::ftpConnectionLost);
}

FtpDownloader::~FtpDownloader()
{
    if (d->reply) {
        disconnect(d->reply, nullptr, this, nullptr);
        d->reply->abort();
        delete d->reply;
        d->reply = nullptr;
    }
}

bool FtpDownloader::canDownload() const
{
    return true;
}

FtpDownloader *FtpDownloader::clone(QObject *parent) const
{
    return new FtpDownloader(parent);
}

void FtpDownloader::doDownload()
{
    QUrl requestUrl = url();
    requestUrl.setUserInfo(QString());
    const QAuthenticator credentials = authenticator();
    // Without a user name the login is anonymous.
    if (!credentials.user().isEmpty()) {
        requestUrl.setUserName(credentials.user());
        requestUrl.setPassword(credentials.password());
    }

    // Only the first proxy counts, and only its host and port: the connection then goes to
    // the proxy, which is asked for the real server through the login name "user@host".
    QNetworkProxy proxy(QNetworkProxy::NoProxy);
    if (FileDownloaderProxyFactory *factory = proxyFactory()) {
        const QList<QNetworkProxy> proxies
            = factory->queryProxy(QNetworkProxyQuery(url(), QNetworkProxyQuery::UrlRequest));
        if (!proxies.isEmpty() && !proxies.first().hostName().isEmpty()) {
            proxy = QNetworkProxy(QNetworkProxy::FtpCachingProxy, proxies.first().hostName(),
                                  proxies.first().port());
        }
        delete factory;
    }
    d->manager.setProxy(proxy);

    d->started = false;
    d->written = 0;
    d->reply = d->manager.get(QNetworkRequest(requestUrl));
    connect(d->reply, &QNetworkReply::metaDataChanged, this, &FtpDownloader::ftpFileRequestStarted);
    connect(d->reply, &QIODevice::readyRead, this, &FtpDownloader::ftpReadyRead);
    connect(d->reply, &QNetworkReply::downloadProgress, this,
            &FtpDownloader::ftpDataTransferProgress);
    connect(d->reply, &QNetworkReply::finished, this, &FtpDownloader::ftpFinished);
    d->watchdog.start(idleTimeout);
}

bool FtpDownloader::openDestination()
{
    if (destination().open())
        return true;
    abortTransfer(writeFailure());
    return false;
}

// The manager reports the file's metadata right before it asks for the file itself; the
// destination is created only now, so a login or connection that fails leaves a named
// destination untouched.
void FtpDownloader::ftpFileRequestStarted()
{
    if (!d->reply || d->started)
        return;
    d->watchdog.start(idleTimeout);
    d->started = true;
    if (!openDestination())
        return;
    runDownloadSpeedTimer();
    Q_EMIT downloadStarted();
    Q_EMIT downloadProgress(0.0);
}

void FtpDownloader::ftpReadyRead()
{
    if (!d->reply)
        return;
    d->watchdog.start(idleTimeout);
    if (!d->started)
        ftpFileRequestStarted();

    if (!d->reply)
        return; // the destination could not be created, which was reported
    const qint64 written = writeToDestination(d->reply);
    if (written < 0) {
        abortTransfer(writeFailure());
        return;
    }
    d->written += written;
}

void FtpDownloader::ftpDataTransferProgress(qint64 done, qint64 total)
{
    if (!d->reply)
        return;
    d->watchdog.start(idleTimeout);
    // The manager also reports progress for a login that failed; only the file request's
    // progress is passed on.
    if (!d->started)
        return;
    setProgress(done, total);
    Q_EMIT downloadProgress(progressFraction());
}

void FtpDownloader::ftpFinished()
{
    if (!d->reply)
        return;

    if (d->reply->error() != QNetworkReply::NoError) {
        abortTransfer(d->reply->error() == QNetworkReply::RemoteHostClosedError
                          ? tr("Download was aborted due to network errors.")
                          : replyError(d->reply->errorString(), d->reply->url()));
        return;
    }

    if (!d->started)
        ftpFileRequestStarted();
    ftpReadyRead();
    if (!d->reply)
        return; // writing failed and was reported

    // A transfer that ends short of the size the server announced lost its connection; it
    // must not pass for a complete file.
    const QVariant announced = d->reply->header(QNetworkRequest::ContentLengthHeader);
    if (announced.isValid() && announced.toLongLong() > d->written) {
        abortTransfer(tr("Download was aborted due to network errors."));
        return;
    }
    QFile *file = destination().file();
    if (!file->flush()) {
        abortTransfer(writeFailure());
        return;
    }
    const QString fileName = file->fileName();
    stopTransfer();
    setDownloadCompleted(fileName);
}

void FtpDownloader::ftpConnectionLost()
{
    if (d->reply)
        abortTransfer(tr("Download was aborted due to network errors."));
}

void FtpDownloader::stopTransfer()
{
    d->watchdog.stop();
    if (!d->reply)
        return;
    QNetworkReply *reply = d->reply;
    d->reply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    if (reply->isRunning())
        reply->abort();
    reply->deleteLater();
}

void FtpDownloader::abortTransfer(const QString &message)
{
    stopTransfer();
    setDownloadAborted(message);
}

} // namespace VexoUpdater
