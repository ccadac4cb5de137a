// What the privileged subsystem asks of the system about TCP sockets: the user on the other
// end of a connection and the owners of a listening port, for IPv4 sockets and for IPv6
// sockets (whose peer may be an IPv4 socket). Both answers come from the same reading of the
// kernel's socket tables, so connections and listeners are set up side by side.
#include "installer/privileged/helperplatform.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Pakmor;

class tst_HelperPlatform : public QObject
{
    Q_OBJECT

private:
    struct Connection
    {
        QTcpServer server;
        QTcpSocket client;
        QTcpSocket *accepted = nullptr;
    };

    std::unique_ptr<Connection> m_connection;

    // An IPv6 socket listening on the IPv4 loopback, in its IPv4-mapped form. Qt makes its
    // IPv6 sockets IPv6-only, which refuses such an address, so the socket is made here.
    static int mappedLoopbackListener()
    {
        const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        const int off = 0;
        sockaddr_in6 address = {};
        address.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &address.sin6_addr);
        if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off)) != 0
            || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0
            || ::listen(fd, 8) != 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return -1;
        }
        return fd;
    }

    static void families()
    {
        QTest::addColumn<bool>("ipv6Server");
        QTest::newRow("IPv4") << false;
        // The server's sockets are in the IPv6 table with IPv4-mapped addresses, the client's
        // socket is in the IPv4 table.
        QTest::newRow("IPv6 server, IPv4 client") << true;
    }

private Q_SLOTS:
    // Every test connects a client to a server on the IPv4 loopback.
    void init()
    {
        QFETCH(bool, ipv6Server);
        m_connection = std::make_unique<Connection>();
        if (ipv6Server) {
            const int fd = mappedLoopbackListener();
            if (fd < 0)
                QSKIP(qPrintable(QStringLiteral("no IPv6 socket on the IPv4 loopback: %1")
                                     .arg(QString::fromLocal8Bit(std::strerror(errno)))));
            QVERIFY(m_connection->server.setSocketDescriptor(fd));
        } else {
            QVERIFY(m_connection->server.listen(QHostAddress::LocalHost, 0));
        }
        m_connection->client.connectToHost(QHostAddress::LocalHost,
                                           m_connection->server.serverPort());
        QVERIFY(m_connection->client.waitForConnected(20000));
        QVERIFY(m_connection->server.waitForNewConnection(20000));
        m_connection->accepted = m_connection->server.nextPendingConnection();
        QVERIFY(m_connection->accepted);
        QCOMPARE(m_connection->accepted->localAddress().protocol(),
                 ipv6Server ? QAbstractSocket::IPv6Protocol : QAbstractSocket::IPv4Protocol);
    }

    void cleanup() { m_connection.reset(); }

    void peerUser_data() { families(); }
    void peerUser()
    {
        QCOMPARE(currentUserId(), uint(::getuid()));

        // Both ends of the connection see the other one.
        uint userId = 12345;
        QVERIFY(tcpPeerUserId(m_connection->accepted->socketDescriptor(), &userId));
        QCOMPARE(userId, currentUserId());
        userId = 12345;
        QVERIFY(tcpPeerUserId(m_connection->client.socketDescriptor(), &userId));
        QCOMPARE(userId, currentUserId());

        // A peer whose socket is gone belongs to nobody.
        m_connection->client.abort();
        QTRY_VERIFY_WITH_TIMEOUT(
            !tcpPeerUserId(m_connection->accepted->socketDescriptor(), &userId), 20000);
    }

    // Only the listening socket counts: the connection accepted on the same port does not,
    // neither while the server listens nor after it stopped; nor does a connection to another
    // address of the port.
    void listenerOwners_data() { families(); }
    void listenerOwners()
    {
        QCOMPARE(effectiveUserId(), uint(::geteuid()));

        const quint16 port = m_connection->server.serverPort();
        QList<uint> owners;
        QVERIFY(tcpListenerOwners(QHostAddress::LocalHost, port, &owners));
        QCOMPARE(owners, QList<uint>() << effectiveUserId());
        QSet<quint16> ports;
        QVERIFY(tcpListenedPorts(QHostAddress::LocalHost, &ports));
        QVERIFY(ports.contains(port));
        // Another address of the same port takes no connection to this listener.
        const QHostAddress other(QStringLiteral("127.0.0.2"));
        QVERIFY(tcpListenerOwners(other, port, &owners));
        QVERIFY(owners.isEmpty());
        QVERIFY(tcpListenedPorts(other, &ports));
        QVERIFY(!ports.contains(port));

        m_connection->server.close();
        QCOMPARE(m_connection->accepted->state(), QAbstractSocket::ConnectedState);
        QVERIFY(tcpListenerOwners(QHostAddress::LocalHost, port, &owners));
        QVERIFY(owners.isEmpty());
        QVERIFY(tcpListenedPorts(QHostAddress::LocalHost, &ports));
        QVERIFY(!ports.contains(port));
    }
};

QTEST_GUILESS_MAIN(tst_HelperPlatform)
#include "tst_helperplatform.moc"
