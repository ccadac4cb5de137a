// A stand-in for the privileged helper inside the test process: it listens on a free port
// of 127.0.0.1 (the one it is given, when that is free), reads the handshake of every
// connection (each on a thread of its own) and hands the connections that repeat it (those of
// file engines) to a script, which plays the helper's part, well or badly. Connections that
// end after the first handshake (keep-alive ticks) are only counted.
#ifndef KW_TESTS_PRIVILEGED_FAKEHELPER_H
#define KW_TESTS_PRIVILEGED_FAKEHELPER_H

#include "installer/privileged/helperprotocol.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QMutex>
#include <QSemaphore>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <functional>
#include <list>
#include <thread>

class FakeHelper : public QThread
{
    class Server : public QTcpServer
    {
    public:
        std::function<void(qintptr)> incoming;

    protected:
        void incomingConnection(qintptr descriptor) override { incoming(descriptor); }
    };

public:
    using Script = std::function<void(QTcpSocket &socket, QDataStream &stream)>;

    // port: where to listen when it is free (0: any free port). A test gives the port of the
    // stand-in before, as the system itself now and then does.
    explicit FakeHelper(Script script = Script(), quint16 port = 0)
        : m_script(std::move(script))
        , m_port(port)
    {
        start();
        m_ready.acquire();
    }

    ~FakeHelper() override
    {
        m_stop = true;
        wait();
    }

    quint16 port() const { return m_port; }
    int handshakes() const { return m_handshakes; }
    QStringList keys() const
    {
        QMutexLocker locker(&m_mutex);
        return m_keys;
    }

    // Reads one string of a request, waiting up to msecs for it; null when none came.
    static QString readString(QTcpSocket &socket, QDataStream &stream, int msecs = 30000)
    {
        QString value;
        if (!Pakmor::HelperProtocol::readValues(&socket, stream, msecs, value))
            return QString();
        return value;
    }

    template<typename T> static T read(QTcpSocket &socket, QDataStream &stream)
    {
        T value {};
        Pakmor::HelperProtocol::readValues(&socket, stream, 30000, value);
        return value;
    }

    // Writes a reply frame holding the given values.
    template<typename... T> static void reply(QTcpSocket &socket, const T &...values)
    {
        QByteArray block;
        QDataStream out(&block, QIODevice::WriteOnly);
        out.setVersion(Pakmor::HelperProtocol::StreamVersion);
        if constexpr (sizeof...(T) > 0)
            (out << ... << values);
        socket.write(Pakmor::HelperProtocol::reply(block));
        socket.flush();
        socket.waitForBytesWritten(10000);
    }

    // Waits until the client has closed the connection (a minute at most).
    static void waitForClose(QTcpSocket &socket)
    {
        QDeadlineTimer deadline(60000);
        while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired())
            socket.waitForReadyRead(100);
    }

    // Waits until the client sends more or closes the connection (a minute at most).
    static void waitForInputOrClose(QTcpSocket &socket)
    {
        QDeadlineTimer deadline(60000);
        while (socket.state() == QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0
               && !deadline.hasExpired())
            socket.waitForReadyRead(100);
    }

protected:
    void run() override
    {
        Server server;
        server.incoming = [this](qintptr descriptor) {
            m_connections.emplace_back([this, descriptor] {
                QTcpSocket socket;
                if (socket.setSocketDescriptor(descriptor)) {
                    // As the helper's replies, which leave at once.
                    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
                    serve(socket);
                }
                socket.abort();
            });
        };
        if (m_port == 0 || !server.listen(QHostAddress::LocalHost, m_port))
            server.listen(QHostAddress::LocalHost, 0);
        m_port = server.serverPort();
        m_ready.release();
        while (!m_stop)
            server.waitForNewConnection(50);
        server.close();
        for (std::thread &connection : m_connections)
            connection.join();
    }

private:
    void serve(QTcpSocket &socket)
    {
        QDataStream stream(&socket);
        stream.setVersion(Pakmor::HelperProtocol::StreamVersion);
        if (readString(socket, stream) != QLatin1String("authorize"))
            return;
        const QString key = readString(socket, stream);
        ++m_handshakes;
        {
            QMutexLocker locker(&m_mutex);
            m_keys.append(key);
        }
        // A file engine repeats the handshake at once; a keep-alive tick closes instead.
        if (!m_script || readString(socket, stream) != QLatin1String("authorize"))
            return;
        readString(socket, stream);
        m_script(socket, stream);
    }

    Script m_script;
    std::list<std::thread> m_connections;
    QSemaphore m_ready;
    std::atomic<bool> m_stop { false };
    std::atomic<quint16> m_port { 0 };
    std::atomic<int> m_handshakes { 0 };
    mutable QMutex m_mutex;
    QStringList m_keys;
};

#endif // KW_TESTS_PRIVILEGED_FAKEHELPER_H
