/*
 * Hosts an HttpTestServer on its own QThread: the server is moved there at construction, started
 * there by a blocking call, and deleted by the thread's finished signal, or directly when the
 * thread never ran.
 */
#include "common/serverthread.h"

#include "common/httptestserver.h"

namespace KwTest {

ServerThread::ServerThread()
    : m_server(new HttpTestServer)
{
    m_server->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_server, &QObject::deleteLater);
}

ServerThread::~ServerThread()
{
    if (m_thread.isRunning()) {
        m_thread.quit();
        m_thread.wait();
    } else {
        // No thread ran, so no finished signal will delete the server.
        delete m_server;
    }
}

bool ServerThread::start()
{
    m_thread.start();
    bool listening = false;
    QMetaObject::invokeMethod(m_server, "start", Qt::BlockingQueuedConnection,
                              Q_RETURN_ARG(bool, listening));
    return listening;
}

bool ServerThread::startTls(const QSslCertificate &certificate, const QSslKey &key)
{
    m_thread.start();
    bool listening = false;
    QMetaObject::invokeMethod(
        m_server, [&]() { return m_server->startTls(certificate, key); },
        Qt::BlockingQueuedConnection, &listening);
    return listening;
}

} // namespace KwTest
