// HttpTestServer is a small HTTP/1.1 server on 127.0.0.1 for the tests. Answers are scripted
// per request path (status, headers, body from memory or a file, no length, slow body,
// connection closed or stalled in the middle, an endless body, no answer at all, an answer held
// until the test lets it go, Basic authentication, a body numbered by the request), every
// request is recorded, and the
// server speaks TLS when given a certificate. Unknown paths get 404. A request whose path with
// query has no answer gets the answer of the path without it, so that requests carrying a
// random query (as the metadata job's do) can be scripted.
//
// The server may live in another thread (move it there before start()); its settings and
// records are guarded by a mutex.
#ifndef KW_TESTS_COMMON_HTTPTESTSERVER_H
#define KW_TESTS_COMMON_HTTPTESTSERVER_H

#include "updater/downloads/tlslibrary.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>
#include <QUrl>

namespace KwTest {

class HttpTestServer : public QTcpServer
{
    Q_OBJECT

public:
    struct Response
    {
        int status = 200;
        QByteArray body;
        QString bodyFile; // streamed from disk instead of body, for large answers
        QList<QPair<QByteArray, QByteArray>> headers;
        bool sendLength = true; // false: no Content-Length, the connection closes at the end
        int chunkSize = 0; // with chunkDelay: a slow body, chunkSize bytes every chunkDelay ms
        int chunkDelay = 0;
        qint64 closeAfter = -1; // drop the connection after this many body bytes
        bool endless = false; // the body repeated for as long as the client reads, no length
        bool silent = false; // the request is read and never answered; the connection stays
        // Answered only once releaseHeld() has been called (at once after it): a slow server
        // whose answer comes after whatever the test does meanwhile.
        bool held = false;
        // "@N@" in the body becomes the number of the request to this path (from 1): an answer
        // that is new on every request.
        bool numbered = false;
        qint64 stallAfter = -1; // send nothing after this many body bytes, connection kept open
        QByteArray user; // non-empty: Basic authentication with user and password required
        QByteArray password;
        QByteArray realm = "kitwarden";
    };

    struct Request
    {
        QByteArray line; // "GET /path HTTP/1.1"
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // names in lower case
    };

    static Response ok(const QByteArray &body);
    // body, behind Basic authentication with user and password.
    static Response secured(const QByteArray &body, const QByteArray &user,
                            const QByteArray &password);
    static Response redirect(const QByteArray &location, int status = 302);
    // content sent compressed (Content-Encoding "deflate"), which the client unpacks.
    static Response deflated(const QByteArray &content);
    // The failures a server may have on one file, with file as the body that was meant: an
    // error status, the connection cut after half of the body, or half of the body and then
    // silence on an open connection.
    static Response failing(int status);
    static Response cutHalfway(const QString &file);
    static Response stallHalfway(const QString &file);

    // Makes a self-signed certificate for 127.0.0.1 with the openssl program in dir.
    static bool makeCertificate(const QString &dir, QSslCertificate *certificate, QSslKey *key);

    explicit HttpTestServer(QObject *parent = nullptr);
    ~HttpTestServer() override;

    // Listens on 127.0.0.1 on a free port; with a certificate and key every connection is TLS.
    Q_INVOKABLE bool start();
    bool startTls(const QSslCertificate &certificate, const QSslKey &key);

    QUrl url(const QString &path) const;

    void setResponse(const QString &path, const Response &response);
    // Serves every file below dir (streamed from disk) under urlPath + "/" + its relative path.
    void serveFolder(const QString &urlPath, const QString &dir);
    QList<Request> requests() const;
    QList<QByteArray> requestLines() const;
    // The connections accepted, also those whose TLS handshake failed and so made no request.
    int connectionCount() const;
    // Forgets the requests and the connections counted so far.
    void clearRequests();
    // Forgets every scripted answer: all paths get 404 again, and held answers are held again.
    void clearResponses();
    // Lets the held answers go, those waiting and those still to be asked for; from any thread.
    void releaseHeld();
    bool heldReleased() const;

    // Used by the connections.
    Response responseFor(const QByteArray &path) const;
    void record(const Request &request);

Q_SIGNALS:
    // On the server's thread, once releaseHeld() was called.
    void heldAnswersReleased();

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    // Before the certificate and key: making either loads the TLS library. Set up first, as
    // setuphost's downloads set it up, the library's exit handler cannot race the threads that
    // served or fetched through it, and a test that downloads ends the way setuphost ends.
    [[maybe_unused]] const bool m_tlsLibraryLoaded = VexoUpdater::loadTlsLibrary();
    mutable QMutex m_mutex;
    QHash<QByteArray, Response> m_responses;
    QList<Request> m_requests;
    int m_connections = 0;
    bool m_heldReleased = false;
    bool m_tls = false;
    QSslCertificate m_certificate;
    QSslKey m_key;
};

} // namespace KwTest

#endif // KW_TESTS_COMMON_HTTPTESTSERVER_H
