/*
 * Serves scripted HTTP or HTTPS answers on localhost for tests. HttpTestServer keeps a table from
 * path to Response and a list of the requests received; both are guarded by one mutex. For each
 * accepted socket, incomingConnection() creates a Connection. The Connection splits the incoming
 * bytes into request heads, records each request, asks the server for that path's Response and
 * writes it out. The Response can add a Basic authentication challenge, hold the answer until
 * releaseHeld(), stay silent, stream a file, repeat a body forever, send small chunks on a timer,
 * or cut off or stall the body partway. Call setResponse() or serveFolder() before the client
 * asks.
 */
#include "common/httptestserver.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QProcess>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <memory>

namespace KwTest {

namespace {

// Keeps this much queued on a socket while streaming a file body.
const qint64 StreamWindow = 1024 * 1024;
// writeMore() writes the body in blocks of this size until StreamWindow bytes are queued, then
// goes on when the socket reports bytes written.
const qint64 StreamBlock = 256 * 1024;

// Statuses not listed here get the phrase "Status"; only the number is meant to matter.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// One client connection: reads requests one after the other and writes the scripted answers.
class Connection : public QObject
{
public:
    // The Connection is a child of the server and owns the socket, so the socket goes away with
    // it. The Connection deletes itself when the socket disconnects or reports an error.
    Connection(HttpTestServer *server, QTcpSocket *socket)
        : QObject(server)
        , m_server(server)
        , m_socket(socket)
    {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
        connect(socket, &QTcpSocket::disconnected, this, [this] { deleteLater(); });
        // On a TLS socket the next part of the body is written after encrypted bytes are sent. Any
        // certificate error aborts the connection.
        if (auto ssl = qobject_cast<QSslSocket *>(socket)) {
            connect(ssl, &QSslSocket::encryptedBytesWritten, this, [this] { writeMore(); });
            connect(ssl, QOverload<const QList<QSslError> &>::of(&QSslSocket::sslErrors), this,
                    [this] { m_socket->abort(); });
        } else {
            connect(socket, &QTcpSocket::bytesWritten, this, [this] { writeMore(); });
        }
        connect(socket, &QAbstractSocket::errorOccurred, this, [this] { deleteLater(); });
        // Only a Connection that is waiting for a held answer responds when the server releases
        // held answers; all others ignore the signal.
        connect(server, &HttpTestServer::heldAnswersReleased, this, [this] {
            if (!m_waitingForRelease)
                return;
            m_waitingForRelease = false;
            respond();
        });
    }

private:
    void onReadyRead()
    {
        m_input += m_socket->readAll();
        // Handles one request at a time. Pipelined requests stay in m_input until finishResponse()
        // runs this again. A head ends at the blank line, and request bodies are never read.
        while (!m_busy) {
            const int end = m_input.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = m_input.left(end);
            m_input.remove(0, end + 4);
            handle(head);
        }
    }

    void handle(const QByteArray &head)
    {
        const QList<QByteArray> lines = head.split('\n');
        HttpTestServer::Request request;
        request.line = lines.value(0).trimmed();
        // The path is the second word of the request line, so "GET /a?b=1 HTTP/1.1" gives
        // "/a?b=1".
        request.path = request.line.split(' ').value(1);
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines.at(i).indexOf(':');
            if (colon > 0) {
                // Header names are lowercased so lookups match any casing. Lines with no colon, or
                // with a colon first, are skipped.
                request.headers.insert(lines.at(i).left(colon).trimmed().toLower(),
                                       lines.at(i).mid(colon + 1).trimmed());
            }
        }
        // The request is recorded before the lookup, so a numbered answer counts this request too.
        m_server->record(request);

        m_response = m_server->responseFor(request.path);
        // With user "u" and password "p", the header must be exactly "Basic dTpw". A missing or
        // different header gets a 401 challenge instead of the scripted answer.
        if (!m_response.user.isEmpty()) {
            const QByteArray expected
                = "Basic " + (m_response.user + ':' + m_response.password).toBase64();
            if (request.headers.value("authorization") != expected) {
                HttpTestServer::Response challenge;
                challenge.status = 401;
                challenge.body = "Authorization required";
                challenge.headers.append(
                    { "WWW-Authenticate", "Basic realm=\"" + m_response.realm + "\"" });
                m_response = challenge;
            }
        }
        respond();
    }

    void respond()
    {
        // m_busy is set even for a silent answer, so a silent connection never reads another
        // request.
        m_busy = true;
        m_sent = 0;
        if (m_response.silent)
            return;
        // A held answer waits for the heldAnswersReleased signal. Once answers are released, held
        // answers go out at once until clearResponses() is called.
        if (m_response.held && !m_server->heldReleased()) {
            m_waitingForRelease = true;
            return;
        }
        // An endless answer has no length and closes the connection. It repeats its body, or
        // "endless " if the body is empty.
        if (m_response.endless) {
            m_response.sendLength = false;
            if (m_response.body.isEmpty())
                m_response.body = "endless ";
        }
        // The body file is opened again for each answer, and its size becomes the length.
        if (!m_response.bodyFile.isEmpty()) {
            m_file.reset(new QFile(m_response.bodyFile));
            m_file->open(QIODevice::ReadOnly);
            m_length = m_file->size();
        } else {
            m_file.reset();
            m_length = m_response.body.size();
        }

        QByteArray out = "HTTP/1.1 " + QByteArray::number(m_response.status) + ' '
            + reasonPhrase(m_response.status) + "\r\n";
        for (const auto &header : qAsConst(m_response.headers))
            out += header.first + ": " + header.second + "\r\n";
        // Without a length, the client reads until the close that finishResponse() makes.
        if (m_response.sendLength)
            out += "Content-Length: " + QByteArray::number(m_length) + "\r\n";
        else
            out += "Connection: close\r\n";
        out += "\r\n";
        m_socket->write(out);

        // With a chunk delay, the timer writes the body piece by piece, and writeMore() does
        // nothing while m_timer exists.
        if (m_response.chunkDelay > 0) {
            m_timer = new QTimer(this);
            connect(m_timer, &QTimer::timeout, this, [this] { writeChunk(); });
            m_timer->start(m_response.chunkDelay);
            return;
        }
        writeMore();
    }

    // Gives the number of body bytes to send: the length, cut down by closeAfter or stallAfter
    // when they are 0 or more. For example, length 1000 with closeAfter 500 gives 500.
    qint64 limit() const
    {
        if (m_response.endless)
            return std::numeric_limits<qint64>::max();
        qint64 limit = m_length;
        if (m_response.closeAfter >= 0)
            limit = qMin(m_response.closeAfter, limit);
        if (m_response.stallAfter >= 0)
            limit = qMin(m_response.stallAfter, limit);
        return limit;
    }

    // The answer ends at its limit, unless it stalls there: then nothing more is written and
    // the connection stays until the client gives up (or the server goes).
    void reachedLimit()
    {
        // A stall applies only when it comes before the end of the body. m_busy stays true, so
        // neither the rest of the body nor later requests are written.
        if (m_response.stallAfter >= 0 && m_response.stallAfter < m_length) {
            if (m_timer) {
                m_timer->deleteLater();
                m_timer = nullptr;
            }
            return;
        }
        finishResponse();
    }

    QByteArray bodyPart(qint64 size)
    {
        // Never goes past limit(), and returns nothing once the limit is reached.
        size = qMin(size, limit() - m_sent);
        if (size <= 0)
            return QByteArray();
        QByteArray part;
        if (m_response.endless) {
            const QByteArray &body = m_response.body;
            // The part is cut from the body repeated as often as needed. For example, body
            // "endless " (8 bytes), m_sent 10, size 5 gives offset 2, one repetition, and the part
            // "dless".
            const qint64 offset = m_sent % body.size();
            part
                = body.repeated(int((offset + size) / body.size() + 1)).mid(int(offset), int(size));
        } else {
            part = m_file ? m_file->read(size) : m_response.body.mid(int(m_sent), int(size));
        }
        // Counts the bytes actually taken, since a file read can return fewer than asked.
        m_sent += part.size();
        return part;
    }

    void writeChunk()
    {
        if (!m_busy)
            return;
        // A chunk size of 0 or less still moves the body on by one byte per tick.
        const QByteArray part = bodyPart(qMax(1, m_response.chunkSize));
        if (!part.isEmpty())
            m_socket->write(part);
        if (m_sent >= limit())
            reachedLimit();
    }

    void writeMore()
    {
        if (!m_busy || m_timer)
            return;
        // Keeps about one StreamWindow queued; later calls from bytesWritten or
        // encryptedBytesWritten continue the body.
        while (m_sent < limit() && m_socket->bytesToWrite() < StreamWindow) {
            const QByteArray part = bodyPart(StreamBlock);
            if (part.isEmpty())
                break;
            m_socket->write(part);
        }
        if (m_sent >= limit())
            reachedLimit();
    }

    void finishResponse()
    {
        m_busy = false;
        if (m_timer) {
            m_timer->deleteLater();
            m_timer = nullptr;
        }
        m_file.reset();
        // An answer with no length, or one that is cut off, closes the connection. Otherwise the
        // connection stays open, and any pipelined requests are handled on the next pass of the
        // event loop.
        if (!m_response.sendLength || m_response.closeAfter >= 0) {
            m_socket->disconnectFromHost();
            return;
        }
        if (!m_input.isEmpty())
            QTimer::singleShot(0, this, [this] { onReadyRead(); });
    }

    HttpTestServer *m_server;
    QTcpSocket *m_socket;
    QByteArray m_input;
    bool m_busy = false;
    bool m_waitingForRelease = false;
    HttpTestServer::Response m_response;
    std::unique_ptr<QFile> m_file;
    qint64 m_length = 0;
    qint64 m_sent = 0;
    QTimer *m_timer = nullptr;
};

} // namespace

HttpTestServer::Response HttpTestServer::ok(const QByteArray &body)
{
    Response response;
    response.body = body;
    return response;
}

HttpTestServer::Response HttpTestServer::secured(const QByteArray &body, const QByteArray &user,
                                                 const QByteArray &password)
{
    Response response = ok(body);
    response.user = user;
    response.password = password;
    return response;
}

HttpTestServer::Response HttpTestServer::redirect(const QByteArray &location, int status)
{
    Response response;
    response.status = status;
    response.body = "Moved to " + location;
    response.headers.append({ "Location", location });
    return response;
}

HttpTestServer::Response HttpTestServer::deflated(const QByteArray &content)
{
    // qCompress() puts the length before the zlib stream that "deflate" names.
    Response response = ok(qCompress(content).mid(4));
    response.headers.append({ QByteArray("Content-Encoding"), QByteArray("deflate") });
    return response;
}

HttpTestServer::Response HttpTestServer::failing(int status)
{
    Response response;
    response.status = status;
    response.body = "Failing on purpose";
    return response;
}

// For a 1001-byte file, 500 bytes are sent and then the connection is closed. Any Content-Length
// header still names the whole file size.
HttpTestServer::Response HttpTestServer::cutHalfway(const QString &file)
{
    Response response;
    response.bodyFile = file;
    response.closeAfter = QFileInfo(file).size() / 2;
    return response;
}

// Sends half the file, then nothing more, while the connection stays open.
HttpTestServer::Response HttpTestServer::stallHalfway(const QString &file)
{
    Response response;
    response.bodyFile = file;
    response.stallAfter = QFileInfo(file).size() / 2;
    return response;
}

bool HttpTestServer::makeCertificate(const QString &dir, QSslCertificate *certificate, QSslKey *key)
{
    const QString certPath = QDir(dir).filePath(QStringLiteral("cert.pem"));
    const QString keyPath = QDir(dir).filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                    QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                    QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                    QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                    QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certPath });
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
        return false;
    QFile certFile(certPath);
    QFile keyFile(keyPath);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return false;
    *certificate = QSslCertificate(&certFile, QSsl::Pem);
    *key = QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem);
    return !certificate->isNull() && !key->isNull();
}

HttpTestServer::HttpTestServer(QObject *parent)
    : QTcpServer(parent)
{ }

HttpTestServer::~HttpTestServer()
{
    close();
}

bool HttpTestServer::start()
{
    // Port 0 lets the system choose a free port, which url() reads back from serverPort().
    return listen(QHostAddress::LocalHost, 0);
}

bool HttpTestServer::startTls(const QSslCertificate &certificate, const QSslKey &key)
{
    // The TLS settings are stored before listening, so every connection uses them.
    m_tls = true;
    m_certificate = certificate;
    m_key = key;
    return start();
}

QUrl HttpTestServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                    .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
                    .arg(serverPort())
                    .arg(path));
}

void HttpTestServer::setResponse(const QString &path, const Response &response)
{
    QMutexLocker lock(&m_mutex);
    // The key is matched byte for byte against the request path. Setting the same path again
    // replaces its answer.
    m_responses.insert(path.toUtf8(), response);
}

HttpTestServer::Response HttpTestServer::responseFor(const QByteArray &path) const
{
    QMutexLocker lock(&m_mutex);
    auto it = m_responses.constFind(path);
    // The exact path, query included, is tried first, then the path without its query: "/f?x=1"
    // falls back to "/f".
    if (it == m_responses.constEnd()) {
        const int query = path.indexOf('?');
        if (query >= 0)
            it = m_responses.constFind(path.left(query));
    }
    // "@N@" in the body becomes the number of recorded requests for that path, with or without a
    // query. This includes the current request, so the first answer gets 1.
    if (it != m_responses.constEnd() && it->numbered) {
        // This request is recorded already.
        const QByteArray answered = it.key();
        const auto count = std::count_if(
            m_requests.cbegin(), m_requests.cend(), [&answered](const Request &request) {
                return request.path == answered || request.path.startsWith(answered + '?');
            });
        Response response = *it;
        response.body.replace("@N@", QByteArray::number(qint64(count)));
        return response;
    }
    if (it != m_responses.constEnd())
        return *it;
    Response notFound;
    notFound.status = 404;
    notFound.body = "Not found";
    return notFound;
}

void HttpTestServer::clearResponses()
{
    QMutexLocker lock(&m_mutex);
    m_responses.clear();
    // Also turns holding back on for the next held answers.
    m_heldReleased = false;
}

void HttpTestServer::releaseHeld()
{
    {
        QMutexLocker lock(&m_mutex);
        m_heldReleased = true;
    }
    // The signal is queued to this object's event loop, and waiting Connections respond there.
    QMetaObject::invokeMethod(
        this, [this]() { Q_EMIT heldAnswersReleased(); }, Qt::QueuedConnection);
}

bool HttpTestServer::heldReleased() const
{
    QMutexLocker lock(&m_mutex);
    return m_heldReleased;
}

void HttpTestServer::serveFolder(const QString &urlPath, const QString &dir)
{
    const QDir root(dir);
    // Each file, hidden ones included and in any subfolder, gets its own path. For example,
    // "/repo" with <dir>/x/Updates.xml gives "/repo/x/Updates.xml". Files added after this call
    // are not served.
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        Response response;
        response.bodyFile = file;
        setResponse(urlPath + QLatin1Char('/') + root.relativeFilePath(file), response);
    }
}

void HttpTestServer::record(const Request &request)
{
    QMutexLocker lock(&m_mutex);
    m_requests.append(request);
}

QList<HttpTestServer::Request> HttpTestServer::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

QList<QByteArray> HttpTestServer::requestLines() const
{
    QMutexLocker lock(&m_mutex);
    QList<QByteArray> lines;
    for (const Request &request : m_requests)
        lines.append(request.line);
    return lines;
}

int HttpTestServer::connectionCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_connections;
}

void HttpTestServer::clearRequests()
{
    QMutexLocker lock(&m_mutex);
    m_requests.clear();
    // Also resets the connection count, so a test can measure one phase alone.
    m_connections = 0;
}

void HttpTestServer::incomingConnection(qintptr socketDescriptor)
{
    {
        QMutexLocker lock(&m_mutex);
        // Counts each accepted connection, even one whose socket cannot be set up.
        ++m_connections;
    }
    if (m_tls) {
        auto socket = new QSslSocket;
        if (!socket->setSocketDescriptor(socketDescriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(m_certificate);
        socket->setPrivateKey(m_key);
        // The Connection is created before the handshake starts, so its error and read handlers
        // are already in place.
        new Connection(this, socket);
        socket->startServerEncryption();
        return;
    }
    auto socket = new QTcpSocket;
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    new Connection(this, socket);
}

} // namespace KwTest
