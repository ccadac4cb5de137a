#include "updater/downloads/httpdownloader.h"

#include "updater/common/urltext.h"
#include "updater/downloads/downloaddestination.h"
#include "updater/downloads/filedownloaderproxyfactory.h"
#include "updater/system/processlimits.h"
#include "ui_authenticationdialog.h"

#include <QApplication>
#include <QAuthenticator>
#include <QDebug>
#include <QDialog>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include <memory>

#include <zlib.h>

namespace {
// Bytes of a download held in memory at most before they are written.
const qint64 scReadBufferSize = 1024 * 1024;
// Bytes unpacked from a compressed body at a time, each written before the next.
const int scInflateBlockSize = 16384;
// The most bytes of a server's error page read (and dropped) before the download ends.
const qint64 scMaxErrorPageSize = 1024 * 1024;
} // namespace
namespace VexoUpdater {

namespace {

// A longer chain is almost certainly a loop between misconfigured servers.
const int MaxRedirects = 10;

// Stored credentials go only to the server the caller named, never to a host that a
// redirect chose.
bool isSameOrigin(const QUrl &a, const QUrl &b)
{
    const int defaultPort = a.scheme() == QLatin1String("https") ? 443 : 80;
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(defaultPort) == b.port(defaultPort);
}

bool isHttpScheme(const QString &scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

using Manager = std::shared_ptr<QNetworkAccessManager>;

// Unpacks a body the server sent compressed ("gzip" or "deflate"), a block at a time. The
// network library would unpack the whole of what has arrived at once, before anyone can count
// it: a few megabytes of compressed zeros become gigabytes in memory. Here every block is
// written, and counted against the download's size limit, before the next is unpacked.
class BodyInflater
{
public:
    explicit BodyInflater(bool deflate)
        : m_deflate(deflate)
    {
        // Either header, zlib's or gzip's, is read from the stream itself.
        m_ok = inflateInit2(&m_stream, MAX_WBITS + 32) == Z_OK;
    }
    ~BodyInflater() { inflateEnd(&m_stream); }
    BodyInflater(const BodyInflater &) = delete;
    BodyInflater &operator=(const BodyInflater &) = delete;

    // Unpacks data and hands each unpacked block to write, which returns false to stop.
    // False when the stream is corrupt or write stopped; error() says why for the former.
    template<typename Write> bool inflate(const char *data, qint64 size, Write write)
    {
        if (!m_ok)
            return fail(QStringLiteral("zlib could not be set up"));
        thread_local QByteArray out(scInflateBlockSize, Qt::Uninitialized);
        m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        m_stream.avail_in = uInt(size);
        while (m_stream.avail_in > 0) {
            m_stream.next_out = reinterpret_cast<Bytef *>(out.data());
            m_stream.avail_out = uInt(out.size());
            const int result = ::inflate(&m_stream, Z_NO_FLUSH);
            if (result == Z_DATA_ERROR && m_deflate && !m_triedRaw && m_stream.total_out == 0) {
                // Some servers send "deflate" without zlib's header: the raw stream.
                m_triedRaw = true;
                inflateEnd(&m_stream);
                m_stream = z_stream();
                if (inflateInit2(&m_stream, -MAX_WBITS) != Z_OK)
                    return fail(QStringLiteral("zlib could not be set up"));
                m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
                m_stream.avail_in = uInt(size);
                continue;
            }
            if (result != Z_OK && result != Z_STREAM_END) {
                return fail(m_stream.msg ? QString::fromLatin1(m_stream.msg)
                                         : QStringLiteral("error %1").arg(result));
            }
            const qint64 produced = out.size() - qint64(m_stream.avail_out);
            if (produced > 0 && !write(out.constData(), produced))
                return false;
            // A gzip body may be several members one after the other.
            if (result == Z_STREAM_END && inflateReset(&m_stream) != Z_OK)
                return fail(QStringLiteral("zlib could not be reset"));
        }
        return true;
    }

    QString error() const { return m_error; }

private:
    bool fail(const QString &error)
    {
        m_error = error;
        return false;
    }

    z_stream m_stream = z_stream();
    bool m_ok = false;
    bool m_deflate = false;
    bool m_triedRaw = false;
    QString m_error;
};

// The unpacker for a body sent with encoding (the Content-Encoding header); null for a body
// sent as it is.
std::unique_ptr<BodyInflater> inflaterFor(const QByteArray &encoding)
{
    const QByteArray name = encoding.trimmed().toLower();
    if (name == "gzip" || name == "x-gzip")
        return std::make_unique<BodyInflater>(false);
    if (name == "deflate")
        return std::make_unique<BodyInflater>(true);
    return nullptr;
}

// A manager goes through the event loop: the network library may still be inside one of its
// requests (a credentials dialog) when the last downloader lets go of it.
Manager newManager()
{
    return Manager(new QNetworkAccessManager,
                   [](QNetworkAccessManager *manager) { manager->deleteLater(); });
}

// The downloaders of one thread that have no credentials of their own share a manager while
// any of them lives: a manager of its own costs every download a thread and a connection, which
// for many small files is most of the time. Downloaders with credentials keep a manager of
// their own, as a manager remembers the credentials it sent and sends them again unasked.
std::weak_ptr<QNetworkAccessManager> &sharedManagerSlot()
{
    static thread_local std::weak_ptr<QNetworkAccessManager> slot;
    return slot;
}

// Null where a new manager is needed and no thread can start for it (*shortage says why): a
// new manager starts its thread with its first request, which would end the process where no
// descriptor is left for the thread's event loop.
Manager managerFor(const QAuthenticator &stored, QString *shortage)
{
    const bool own = !stored.user().isEmpty();
    Manager manager = own ? Manager() : sharedManagerSlot().lock();
    if (manager)
        return manager;
    *shortage = threadStartProblem();
    if (!shortage->isEmpty())
        return Manager();
    manager = newManager();
    if (!own)
        sharedManagerSlot() = manager;
    return manager;
}

// Credentials typed into the dialog stay in the manager that sent them: later downloaders
// get another one, so that each asks for itself.
void retireShared(const Manager &manager)
{
    if (sharedManagerSlot().lock() == manager)
        sharedManagerSlot().reset();
}

} // namespace

class HttpDownloader::Private
{
public:
    // The credentials dialog is up: the network library is inside the authentication request
    // of this reply and goes on with it once the dialog returns, so neither the reply nor the
    // manager may be deleted before then.
    struct PendingDialog
    {
        QDialog *dialog = nullptr;
        QNetworkReply *reply = nullptr;
        bool replyDiscarded = false;
        // Set when the downloader was destroyed meanwhile; the manager is let go of once the
        // dialog has returned.
        Manager orphanedManager;
    };

    // Taken with the first request, from the credentials the downloader has then.
    Manager manager;
    QNetworkReply *reply = nullptr;
    int authenticationRequests = 0;

    // The URL of the hop in progress, to resolve relative redirect targets against.
    QUrl requestUrl;
    int redirects = 0;
    PendingDialog *pendingDialog = nullptr;
    // The verification errors of the hop's certificate; the reply itself only says that the
    // handshake failed.
    QStringList sslErrors;
    // The hop's body encoding, read with its first data: unpacked here when compressed.
    bool encodingRead = false;
    // The bytes of the hop's error page dropped so far.
    qint64 errorPageSize = 0;
    std::unique_ptr<BodyInflater> inflater;
};

HttpDownloader::HttpDownloader(QObject *parent)
    : FileDownloader(QLatin1String("http"), parent)
    , d(new Private)
{ }

HttpDownloader::~HttpDownloader()
{
    // The manager may outlive this downloader; none of its notifications, nor those of the
    // reply, may reach the half-destroyed downloader.
    if (d->manager)
        disconnect(d->manager.get(), nullptr, this, nullptr);
    if (d->reply)
        disconnect(d->reply, nullptr, this, nullptr);
    if (d->pendingDialog) {
        // Destroyed from the dialog's event loop: the reply is deleted, and the manager let go
        // of, once the dialog has returned.
        d->pendingDialog->dialog->reject();
        d->pendingDialog->replyDiscarded = true;
        d->pendingDialog->orphanedManager = d->manager;
        d->reply = nullptr;
    } else if (d->reply) {
        delete d->reply;
        d->reply = nullptr;
    }
}

bool HttpDownloader::canDownload() const
{
    return true;
}

HttpDownloader *HttpDownloader::clone(QObject *parent) const
{
    return new HttpDownloader(parent);
}

void HttpDownloader::doDownload()
{
    d->redirects = 0;
    startDownload(url());
    if (d->reply)
        runDownloadSpeedTimer();
}

void HttpDownloader::startDownload(const QUrl &url)
{
    d->authenticationRequests = 0;
    d->requestUrl = url;
    d->sslErrors.clear();
    d->encodingRead = false;
    d->inflater.reset();
    d->errorPageSize = 0;
    if (!d->manager) {
        // Without a manager the download fails here, and may be tried again once the run's
        // other transfers have let go of theirs.
        QString shortage;
        d->manager = managerFor(authenticator(), &shortage);
        if (!d->manager) {
            abortTransfer(tr("Cannot download %1: %2").arg(VexoUpdater::urlText(url), shortage));
            return;
        }
        // The manager tells every downloader of its requests; each answers only for its own.
        connect(d->manager.get(), &QNetworkAccessManager::sslErrors, this,
                &HttpDownloader::onSslErrors);
        connect(d->manager.get(), &QNetworkAccessManager::authenticationRequired, this,
                &HttpDownloader::onAuthenticationRequired);
    }
    d->manager->setProxyFactory(proxyFactory());

    QNetworkRequest request(url);
    // Redirects are followed here, hop by hop, so that every target can be checked.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // Compressed bodies are welcome, but unpacked here (BodyInflater): the network library
    // unpacks only bodies whose encoding it asked for itself.
    request.setRawHeader("Accept-Encoding", "gzip, deflate");
    d->reply = d->manager->get(request);
    // The network thread reads ahead of this one: without a bound, a fast server fills memory
    // with as much of the file as this thread has not yet written.
    d->reply->setReadBufferSize(scReadBufferSize);
    connect(d->reply, &QIODevice::readyRead, this, &HttpDownloader::httpReadyRead);
    connect(d->reply, &QNetworkReply::downloadProgress, this, &HttpDownloader::httpReadProgress);
    connect(d->reply, &QNetworkReply::finished, this, &HttpDownloader::httpReqFinished);
    connect(d->reply, &QNetworkReply::errorOccurred, this, &HttpDownloader::httpError);

    if (!destination().open()) {
        const QString error = destination().file()->errorString();
        abortTransfer(tr("Cannot download %1: Could not create temporary file: %2")
                          .arg(VexoUpdater::urlText(url), error));
    }
}

void HttpDownloader::discardRequest()
{
    if (!d->reply)
        return;
    disconnect(d->reply, nullptr, this, nullptr);
    if (d->pendingDialog && d->pendingDialog->reply == d->reply) {
        // Nobody is left to answer the dialog; the reply goes once it has returned.
        d->pendingDialog->replyDiscarded = true;
        d->pendingDialog->dialog->reject();
    } else {
        d->reply->deleteLater();
    }
    d->reply = nullptr;
}

void HttpDownloader::abortTransfer(const QString &message)
{
    discardRequest();
    setDownloadAborted(message);
}

void HttpDownloader::stopTransfer()
{
    if (!d->reply)
        return;
    // Disconnected first: the errors the aborted reply reports are no failure of the download.
    disconnect(d->reply, nullptr, this, nullptr);
    d->reply->abort();
    discardRequest();
}

void HttpDownloader::httpReadyRead()
{
    if (!d->reply)
        return;
    // The page of a failed request is no part of the file, nor held to the file's size limit:
    // the failure is what the server replied, reported once the page is through, or here where
    // the page does not end.
    const int status = d->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 400) {
        const qint64 dropped = d->reply->skip(d->reply->bytesAvailable());
        if (dropped > 0) {
            d->errorPageSize += dropped;
            addSample(dropped);
        }
        if (d->errorPageSize > scMaxErrorPageSize) {
            if (status == 404 || status == 410)
                setSourceMissing();
            abortTransfer(tr("Error transferring %1 - server replied: %2")
                              .arg(VexoUpdater::urlText(d->reply->url()),
                                   d->reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute)
                                       .toString()));
        }
        return;
    }
    if (!d->encodingRead) {
        d->encodingRead = true;
        d->inflater = inflaterFor(d->reply->rawHeader("Content-Encoding"));
    }
    if (!d->inflater) {
        if (writeToDestination(d->reply) < 0)
            abortTransfer(writeFailure());
        return;
    }
    thread_local QByteArray buffer(scInflateBlockSize, Qt::Uninitialized);
    bool writeFailed = false;
    while (d->reply && d->reply->bytesAvailable() > 0) {
        const qint64 read = d->reply->read(buffer.data(), buffer.size());
        if (read <= 0)
            break;
        const bool unpacked
            = d->inflater->inflate(buffer.constData(), read, [&](const char *data, qint64 size) {
                  writeFailed = writeToDestination(data, size) < 0;
                  return !writeFailed;
              });
        if (writeFailed) {
            abortTransfer(writeFailure());
            return;
        }
        if (!unpacked) {
            abortTransfer(tr("Cannot download %1: The compressed data could not be unpacked: %2")
                              .arg(VexoUpdater::urlText(url()), d->inflater->error()));
            return;
        }
    }
}

void HttpDownloader::httpReadProgress(qint64 done, qint64 total)
{
    setProgress(done, total);
    Q_EMIT downloadProgress(progressFraction());
}

void HttpDownloader::httpError(QNetworkReply::NetworkError error)
{
    if (!d->reply)
        return;
    if (error == QNetworkReply::ContentNotFoundError || error == QNetworkReply::ContentGoneError)
        setSourceMissing();
    // Nobody gave the credentials asked for, or the server refused them: it asks again,
    // however often it is asked.
    if (error == QNetworkReply::AuthenticationRequiredError
        || error == QNetworkReply::ProxyAuthenticationRequiredError) {
        setCredentialsRefused();
    }
    QString message = replyError(d->reply->errorString(), d->reply->url());
    // A connection that found no descriptor left says only "Out of resources".
    if (error == QNetworkReply::UnknownNetworkError && !openFilesLeft(scThreadStartReserve))
        message = tr("%1 (%2)").arg(message, openFileLimitText());
    if (!d->sslErrors.isEmpty()) {
        // After a redirect the certificate is another host's than the one the caller named.
        setCertificateRefused();
        message = tr("%1: the certificate of %2 was refused: %3")
                      .arg(message, d->reply->url().host(), d->sslErrors.join(QLatin1String(", ")));
    }
    abortTransfer(message);
}

void HttpDownloader::httpReqFinished()
{
    if (!d->reply)
        return;

    const QUrl target = d->reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (followRedirects() && target.isValid() && !target.isEmpty()) {
        const QUrl next = d->requestUrl.resolved(target);
        if (d->redirects >= MaxRedirects) {
            abortTransfer(
                tr("Cannot download %1: Too many redirects.").arg(VexoUpdater::urlText(url())));
            return;
        }
        // A redirect must not downgrade an encrypted download nor lead to another kind of
        // source, such as a local file.
        if (!isHttpScheme(next.scheme())
            || (d->requestUrl.scheme() == QLatin1String("https")
                && next.scheme() != QLatin1String("https"))) {
            abortTransfer(tr("Cannot download %1: Redirect to %2 refused.")
                              .arg(VexoUpdater::urlText(url()), VexoUpdater::urlText(next)));
            return;
        }
        ++d->redirects;
        discardRequest();
        destination().discard(false);
        startDownload(next);
        return;
    }

    httpReadyRead();
    if (!d->reply)
        return; // writing failed and was reported
    QFile *file = destination().file();
    if (!file->flush() && !retryBufferedWrite(file)) {
        abortTransfer(writeFailure());
        return;
    }
    const QString fileName = file->fileName();
    discardRequest();
    setDownloadCompleted(fileName);
}

void HttpDownloader::onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator)
{
    if (reply != d->reply)
        return;

    const bool ownServer = isSameOrigin(reply->url(), url());
    const QAuthenticator stored = FileDownloader::authenticator();
    // The network library gives up at once on an empty user name, so without stored
    // credentials the user is asked at the first request.
    if (d->authenticationRequests == 0 && ownServer && !stored.user().isEmpty()) {
        d->authenticationRequests = 1;
        retireShared(d->manager);
        authenticator->setUser(stored.user());
        authenticator->setPassword(stored.password());
        return;
    }
    if (d->authenticationRequests >= 2 || d->pendingDialog)
        return;
    d->authenticationRequests = 2;

    // Without a window system, or in a run that nobody can see, nobody can answer; the request
    // ends at once with the server's authentication error.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()) || !canAskUser())
        return;

    QDialog dialog;
    Ui_Dialog ui;
    ui.setupUi(&dialog);
    dialog.adjustSize();
    // The host that asks is named, which after a redirect is not the one the caller named.
    ui.siteDescription->setText(tr("%1 at %2").arg(authenticator->realm(), reply->url().host()));
    if (ownServer) {
        ui.userEdit->setText(stored.user());
        ui.passwordEdit->setText(stored.password());
    }

    Private::PendingDialog pending;
    pending.dialog = &dialog;
    pending.reply = reply;
    d->pendingDialog = &pending;
    setWaitingForUser(true);
    const int result = dialog.exec();
    // Deletions that came while the dialog was up wait until the network library has left
    // this request, which happens when control is back in the loop that delivered it.
    if (pending.orphanedManager) {
        reply->deleteLater();
        return; // the downloader is gone; the manager is let go of with pending
    }
    d->pendingDialog = nullptr;
    setWaitingForUser(false);
    if (pending.replyDiscarded) {
        reply->deleteLater();
        return; // canceled or failed while the dialog was up
    }

    if (result == QDialog::Accepted) {
        retireShared(d->manager);
        authenticator->setUser(ui.userEdit->text());
        authenticator->setPassword(ui.passwordEdit->text());
        QAuthenticator entered;
        entered.setUser(ui.userEdit->text());
        entered.setPassword(ui.passwordEdit->text());
        Q_EMIT authenticatorChanged(entered);
    } else {
        abortTransfer(tr("Authentication request canceled."));
        Q_EMIT downloadCanceled();
    }
}

void HttpDownloader::onSslErrors(QNetworkReply *reply, const QList<QSslError> &errors)
{
    if (reply != d->reply)
        return;
    for (const QSslError &error : errors)
        d->sslErrors.append(error.errorString());
    qDebug() << d->sslErrors.join(QLatin1String(", "));
    // Nothing is ignored, so the handshake fails and the reply reports its own error text
    // through httpError(), which adds these; ending here would report the reply's text before
    // it is set.
}

} // namespace VexoUpdater
