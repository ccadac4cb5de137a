#include "updater/downloads/ftpdownloader.h"

#include "updater/downloads/downloaddestination.h"
#include "updater/downloads/filedownloaderproxyfactory.h"
#include "updater/system/processlimits.h"

#include <QFile>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

namespace VexoUpdater {

namespace {

const quint16 scFtpDefaultPort = 21;
// A reply longer than this is no FTP reply; without a bound a server fills memory with it.
const int scMaxFtpReplySize = 64 * 1024;
// Bytes of the file held in memory at most before they are written.
const qint64 scFtpDataBufferSize = 1024 * 1024;

bool holdsLineBreak(const QString &text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'))
        || text.contains(QChar(0));
}

} // namespace

class FtpDownloader::Private
{
public:
    enum Step {
        Idle,
        Connecting,
        Greeting,
        User,
        Password,
        Type,
        Size,
        Passive,
        DataConnecting,
        Retrieve,
        Receiving,
    };

    // Takes one whole reply off the input: its code and its text (all its lines). False while
    // the reply is incomplete; a line that is no reply gives the code 0.
    bool takeReply(int *code, QString *text)
    {
        for (;;) {
            const int end = input.indexOf('\n');
            if (end < 0)
                return false;
            QByteArray line = input.left(end);
            input.remove(0, end + 1);
            if (line.endsWith('\r'))
                line.chop(1);

            if (!multiLine.isEmpty()) {
                multiLine += '\n' + line;
                if (line.size() >= 3 && line.left(3) == multiLine.left(3)
                    && (line.size() == 3 || line.at(3) == ' ')) {
                    *code = multiLine.left(3).toInt();
                    *text = QString::fromUtf8(multiLine);
                    multiLine.clear();
                    return true;
                }
                continue;
            }
            bool isNumber = false;
            const int replyCode = line.left(3).toInt(&isNumber);
            if (line.size() < 3 || !isNumber || replyCode < 100 || replyCode > 599) {
                *code = 0;
                *text = QString::fromUtf8(line);
                return true;
            }
            if (line.size() > 3 && line.at(3) == '-') {
                multiLine = line;
                continue;
            }
            *code = replyCode;
            *text = QString::fromUtf8(line);
            return true;
        }
    }

    QTcpSocket *control = nullptr;
    QTcpSocket *data = nullptr;
    Step step = Idle;
    QByteArray input;
    QByteArray multiLine;

    QString path;
    QString user;
    QString password;

    // The size the server announced for the file; -1: none.
    qint64 announced = -1;
    qint64 written = 0;
    // The file request was accepted: downloadStarted() was emitted and the destination made.
    bool started = false;
    bool dataEnded = false;
    bool transferConfirmed = false;

    // Until the file request is accepted no data flows, so no stall window can count it; the
    // connection and the login get one stall limit as a whole.
    QTimer loginWatchdog;
};

FtpDownloader::FtpDownloader(QObject *parent)
    : FileDownloader(QLatin1String("ftp"), parent)
    , d(new Private)
{
    d->loginWatchdog.setSingleShot(true);
    connect(&d->loginWatchdog, &QTimer::timeout, this, &FtpDownloader::loginTimedOut);
}

FtpDownloader::~FtpDownloader()
{
    stopTransfer();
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
    const QUrl source = url();
    d->step = Private::Connecting;
    d->input.clear();
    d->multiLine.clear();
    d->announced = -1;
    d->written = 0;
    d->started = false;
    d->dataEnded = false;
    d->transferConfirmed = false;
    d->path = source.path(QUrl::FullyDecoded);

    // The stored credentials first, then those the address names, else an anonymous login.
    const QAuthenticator stored = authenticator();
    d->user = stored.user();
    d->password = stored.password();
    if (d->user.isEmpty()) {
        d->user = source.userName(QUrl::FullyDecoded);
        d->password = source.password(QUrl::FullyDecoded);
    }
    if (d->user.isEmpty()) {
        d->user = QStringLiteral("anonymous");
        if (d->password.isEmpty())
            d->password = QStringLiteral("anonymous@");
    }
    if (holdsLineBreak(d->path) || holdsLineBreak(d->user) || holdsLineBreak(d->password)) {
        abortTransfer(tr("Cannot download %1: The address or the credentials hold a line break.")
                          .arg(shownUrl()));
        return;
    }

    const quint16 port = quint16(source.port(scFtpDefaultPort));
    QString host = source.host();
    quint16 connectPort = port;
    // Only the first proxy counts, and only its host and port: the connection then goes to
    // the proxy, which is asked for the real server through the login name "user@host".
    if (FileDownloaderProxyFactory *factory = proxyFactory()) {
        const QList<QNetworkProxy> proxies
            = factory->queryProxy(QNetworkProxyQuery(source, QNetworkProxyQuery::UrlRequest));
        delete factory;
        if (!proxies.isEmpty() && !proxies.first().hostName().isEmpty()) {
            d->user += QLatin1Char('@') + host;
            if (port != scFtpDefaultPort)
                d->user += QLatin1Char(':') + QString::number(port);
            host = proxies.first().hostName();
            connectPort = proxies.first().port();
        }
    }

    d->control = new QTcpSocket(this);
    // The proxy factory decides on proxies, not the application's defaults.
    d->control->setProxy(QNetworkProxy::NoProxy);
    connect(d->control, &QTcpSocket::connected, this, [this] { d->step = Private::Greeting; });
    connect(d->control, &QTcpSocket::readyRead, this, &FtpDownloader::controlReadyRead);
    connect(d->control, &QTcpSocket::disconnected, this, &FtpDownloader::controlDisconnected);
    connect(d->control, &QTcpSocket::errorOccurred, this, &FtpDownloader::controlError);
    if (stallTimeout() > 0)
        d->loginWatchdog.start(stallTimeout());
    d->control->connectToHost(host, connectPort);
}

void FtpDownloader::send(const QByteArray &command)
{
    if (d->control)
        d->control->write(command + "\r\n");
}

void FtpDownloader::controlReadyRead()
{
    if (!d->control)
        return;
    d->input += d->control->readAll();
    int code = 0;
    QString text;
    while (d->control && d->takeReply(&code, &text))
        handleReply(code, text);
    if (d->control && d->input.size() + d->multiLine.size() > scMaxFtpReplySize) {
        abortTransfer(tr("Cannot download %1: The server's reply is too long.").arg(shownUrl()));
    }
}

void FtpDownloader::handleReply(int code, const QString &text)
{
    const int kind = code / 100;
    if (code == 0) {
        abortTransfer(tr("Cannot download %1: The server's reply is no FTP reply: %2")
                          .arg(shownUrl(), text.left(200)));
        return;
    }
    // Preliminary replies announce another one; only the file request has use for them.
    if (kind == 1 && d->step != Private::Retrieve)
        return;

    switch (d->step) {
    case Private::Idle:
    case Private::Connecting:
    case Private::DataConnecting:
        // Nothing was asked; an error the server announces on its own ends the transfer.
        if (kind >= 4)
            abortTransfer(tr("Download was aborted due to network errors."));
        return;
    case Private::Greeting:
        if (kind != 2) {
            abortTransfer(tr("Cannot download %1: The server refused the connection: %2")
                              .arg(shownUrl(), text));
            return;
        }
        d->step = Private::User;
        send("USER " + d->user.toUtf8());
        return;
    case Private::User:
    case Private::Password:
        if (code == 230 || (code == 202 && d->step == Private::Password)) {
            loggedIn();
        } else if (code == 331 && d->step == Private::User) {
            d->step = Private::Password;
            send("PASS " + d->password.toUtf8());
        } else {
            // Not logged in, or an account asked for: other credentials are needed, and asking
            // again with these brings the same answer.
            if (code == 530 || code == 332)
                setCredentialsRefused();
            abortTransfer(
                tr("Cannot download %1: The server refused the login: %2").arg(shownUrl(), text));
        }
        return;
    case Private::Type:
        if (kind != 2) {
            abortTransfer(tr("Cannot download %1: The server refused the binary transfer "
                             "type: %2")
                              .arg(shownUrl(), text));
            return;
        }
        d->step = Private::Size;
        send("SIZE " + d->path.toUtf8());
        return;
    case Private::Size:
        // A server without SIZE still sends the file; then nothing is announced.
        if (code == 213) {
            bool ok = false;
            const qint64 size = text.mid(4).trimmed().toLongLong(&ok);
            if (ok && size >= 0)
                d->announced = size;
            if (!startFile())
                return;
        }
        requestPassiveMode();
        return;
    case Private::Passive: {
        // Only the port of the reply counts: the data connection goes to the host of the
        // control connection, whatever host the reply names.
        int port = -1;
        if (code == 227) {
            static const QRegularExpression address(
                QStringLiteral("(\\d+),(\\d+),(\\d+),(\\d+),(\\d+),(\\d+)"));
            const QRegularExpressionMatch match = address.match(text);
            if (match.hasMatch()) {
                const int high = match.captured(5).toInt();
                const int low = match.captured(6).toInt();
                if (high <= 255 && low <= 255)
                    port = high * 256 + low;
            }
        } else if (code == 229) {
            static const QRegularExpression extended(QStringLiteral("\\|\\|\\|(\\d+)\\|"));
            const QRegularExpressionMatch match = extended.match(text);
            if (match.hasMatch())
                port = match.captured(1).toInt();
        }
        if (port <= 0 || port > 65535) {
            abortTransfer(tr("Cannot download %1: The server refused the passive mode: %2")
                              .arg(shownUrl(), text));
            return;
        }
        openDataConnection(quint16(port));
        return;
    }
    case Private::Retrieve:
        if (kind == 1 || kind == 2) {
            if (!startFile())
                return;
            d->step = Private::Receiving;
            if (kind == 2)
                d->transferConfirmed = true;
            dataReadyRead();
            return;
        }
        if (code == 550)
            setSourceMissing();
        abortTransfer(
            tr("Cannot download %1: The server refused the file: %2").arg(shownUrl(), text));
        return;
    case Private::Receiving:
        if (kind != 2) {
            abortTransfer(tr("Download was aborted due to network errors."));
            return;
        }
        d->transferConfirmed = true;
        finishIfComplete();
        return;
    }
}

void FtpDownloader::loggedIn()
{
    d->step = Private::Type;
    send("TYPE I");
}

void FtpDownloader::requestPassiveMode()
{
    d->step = Private::Passive;
    // The extended form names no address at all; the plain one is what IPv4 servers know.
    const bool ipv6 = d->control->peerAddress().protocol() == QAbstractSocket::IPv6Protocol;
    send(ipv6 ? QByteArray("EPSV") : QByteArray("PASV"));
}

void FtpDownloader::openDataConnection(quint16 port)
{
    d->step = Private::DataConnecting;
    d->data = new QTcpSocket(this);
    d->data->setProxy(QNetworkProxy::NoProxy);
    d->data->setReadBufferSize(scFtpDataBufferSize);
    connect(d->data, &QTcpSocket::connected, this, &FtpDownloader::dataConnected);
    connect(d->data, &QTcpSocket::readyRead, this, &FtpDownloader::dataReadyRead);
    connect(d->data, &QTcpSocket::disconnected, this, &FtpDownloader::dataDisconnected);
    connect(d->data, &QTcpSocket::errorOccurred, this, &FtpDownloader::dataError);
    d->data->connectToHost(d->control->peerAddress(), port);
}

void FtpDownloader::dataConnected()
{
    d->step = Private::Retrieve;
    send("RETR " + d->path.toUtf8());
}

// The server has the file: from here the destination is written, so a login or a file that
// fails leaves a named destination untouched.
bool FtpDownloader::startFile()
{
    if (d->started)
        return true;
    d->started = true;
    d->loginWatchdog.stop();
    if (!destination().open()) {
        abortTransfer(writeFailure());
        return false;
    }
    restartStallWindow();
    runDownloadSpeedTimer();
    Q_EMIT downloadStarted();
    Q_EMIT downloadProgress(0.0);
    return true;
}

void FtpDownloader::dataReadyRead()
{
    // Data may come before the reply that accepts the file; it waits in the socket.
    if (!d->data || !d->started)
        return;
    const qint64 written = writeToDestination(d->data);
    if (written < 0) {
        abortTransfer(writeFailure());
        return;
    }
    d->written += written;
    if (written > 0) {
        setProgress(d->written, d->announced);
        Q_EMIT downloadProgress(progressFraction());
    }
    if (d->data->state() == QAbstractSocket::UnconnectedState && d->data->bytesAvailable() == 0) {
        d->dataEnded = true;
        finishIfComplete();
    }
}

void FtpDownloader::dataDisconnected()
{
    if (!d->data)
        return;
    d->dataEnded = d->data->bytesAvailable() == 0;
    dataReadyRead();
}

void FtpDownloader::dataError()
{
    // The server closing the data connection is how a file ends.
    if (!d->data || d->data->error() == QAbstractSocket::RemoteHostClosedError)
        return;
    abortTransfer(tr("Cannot download %1: The data connection failed: %2")
                      .arg(shownUrl(), d->data->errorString()));
}

void FtpDownloader::controlDisconnected()
{
    if (!d->control || d->transferConfirmed)
        return;
    abortTransfer(tr("Download was aborted due to network errors."));
}

void FtpDownloader::controlError()
{
    if (!d->control)
        return;
    if (d->control->error() == QAbstractSocket::RemoteHostClosedError) {
        controlDisconnected();
        return;
    }
    abortTransfer(tr("Cannot download %1: %2").arg(shownUrl(), d->control->errorString()));
}

void FtpDownloader::loginTimedOut()
{
    if (d->control && !d->started)
        abortStalled();
}

void FtpDownloader::finishIfComplete()
{
    if (!d->transferConfirmed || !d->dataEnded || !d->started)
        return;
    // A transfer that ends short of the size the server announced lost its connection; it must
    // not pass for a complete file.
    if (d->announced >= 0 && d->written < d->announced) {
        abortTransfer(tr("Download was aborted due to network errors."));
        return;
    }
    QFile *file = destination().file();
    if (!file->flush() && !retryBufferedWrite(file)) {
        abortTransfer(writeFailure());
        return;
    }
    send("QUIT");
    if (d->control)
        d->control->flush();
    const QString fileName = file->fileName();
    stopTransfer();
    setDownloadCompleted(fileName);
}

void FtpDownloader::stopTransfer()
{
    d->loginWatchdog.stop();
    d->step = Private::Idle;
    for (QTcpSocket **socket : { &d->data, &d->control }) {
        if (!*socket)
            continue;
        disconnect(*socket, nullptr, this, nullptr);
        (*socket)->abort();
        (*socket)->deleteLater();
        *socket = nullptr;
    }
}

void FtpDownloader::abortTransfer(const QString &message)
{
    stopTransfer();
    setDownloadAborted(message);
}

} // namespace VexoUpdater
