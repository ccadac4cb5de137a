// An HttpTestServer that answers on a thread of its own, for callers whose own thread blocks
// (a benchmark waiting for a child process, a test waiting for a program it started).
#ifndef KW_TESTS_COMMON_SERVERTHREAD_H
#define KW_TESTS_COMMON_SERVERTHREAD_H

#include <QSslCertificate>
#include <QSslKey>
#include <QThread>

namespace KwTest {

class HttpTestServer;

class ServerThread
{
    Q_DISABLE_COPY(ServerThread)

public:
    ServerThread();
    // Stops the thread; the server goes with it.
    ~ServerThread();

    // May be set up (responses, folders) before and after start().
    HttpTestServer *server() const { return m_server; }
    // Starts the thread and the server listening on 127.0.0.1; false when it cannot listen.
    bool start();
    // The same with every connection TLS (HttpTestServer::startTls()).
    bool startTls(const QSslCertificate &certificate, const QSslKey &key);

private:
    QThread m_thread;
    HttpTestServer *m_server;
};

} // namespace KwTest

#endif // KW_TESTS_COMMON_SERVERTHREAD_H
