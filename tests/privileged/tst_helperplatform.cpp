// What the privileged subsystem asks of the system about TCP sockets: the user on the other
// end of a connection and the owners of a listening port, for IPv4 sockets and for IPv6
// sockets (whose peer may be an IPv4 socket). The listeners come from the kernel's socket
// tables, the other end of a connection from its socket diagnostics, which must tell what the
// tables show; connections and listeners are set up side by side.
#include "installer/privileged/helperplatform.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

    // The other end of the connection socket has made, as the system's tables tell it: what
    // tcpPeerOwner() says from those tables (the socket whose ports are the connection's, the
    // other way round).
    static TcpPeer peerInTables(int socket, uint *userId)
    {
        sockaddr_storage own = {};
        sockaddr_storage other = {};
        socklen_t length = sizeof(own);
        ::getsockname(socket, reinterpret_cast<sockaddr *>(&own), &length);
        length = sizeof(other);
        ::getpeername(socket, reinterpret_cast<sockaddr *>(&other), &length);
        // Both kinds of address keep the port at the same place.
        const quint16 ownPort = ntohs(reinterpret_cast<const sockaddr_in *>(&own)->sin_port);
        const quint16 otherPort = ntohs(reinterpret_cast<const sockaddr_in *>(&other)->sin_port);
        const auto port = [](const QByteArray &endpoint) {
            return endpoint.mid(endpoint.indexOf(':') + 1).toUInt(nullptr, 16);
        };
        for (const char *path : { "/proc/net/tcp", "/proc/net/tcp6" }) {
            QFile table { QString::fromLatin1(path) };
            if (!table.open(QIODevice::ReadOnly))
                continue;
            const QList<QByteArray> lines = table.readAll().split('\n');
            for (int i = 1; i < lines.size(); ++i) {
                const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
                if (fields.size() < 10 || port(fields.at(1)) != otherPort
                    || port(fields.at(2)) != ownPort) {
                    continue;
                }
                const int state = fields.at(3).toInt(nullptr, 16);
                *userId = fields.at(7).toUInt();
                if (fields.at(9) != "0")
                    return TcpPeer::Known;
                if (state == 0x01)
                    return TcpPeer::NotAccepted;
                const bool closed
                    = (state >= 0x04 && state <= 0x07) || state == 0x09 || state == 0x0B;
                return closed && *userId != 0 ? TcpPeer::Closed : TcpPeer::Unknown;
            }
        }
        return TcpPeer::Unknown;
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
        QVERIFY(tcpPeerOwner(m_connection->accepted->socketDescriptor(), &userId)
                == TcpPeer::Known);
        QCOMPARE(userId, currentUserId());
        userId = 12345;
        QVERIFY(tcpPeerOwner(m_connection->client.socketDescriptor(), &userId) == TcpPeer::Known);
        QCOMPARE(userId, currentUserId());

        // A peer whose socket is gone belongs to nobody.
        m_connection->client.abort();
        QTRY_VERIFY_WITH_TIMEOUT(tcpPeerOwner(m_connection->accepted->socketDescriptor(), &userId)
                                     != TcpPeer::Known,
                                 20000);
    }

    // The other end as the system tells it for the connection's own pair of addresses, which is
    // what the tables show: accepted, not accepted yet, closed by its program while its data
    // are still on their way (its user named, but for root's), and gone.
    void peerAsTheTablesTell_data()
    {
        QTest::addColumn<bool>("ipv6Server");
        QTest::addColumn<QString>("situation");
        for (const bool ipv6Server : { false, true }) {
            const char *family = ipv6Server ? "IPv6 server" : "IPv4";
            for (const char *situation : { "accepted", "client", "not accepted", "closed", "gone" })
                QTest::addRow("%s, %s", family, situation) << ipv6Server << situation;
        }
    }

    void peerAsTheTablesTell()
    {
        QFETCH(QString, situation);
        int socket = int(m_connection->accepted->socketDescriptor());
        TcpPeer expected = TcpPeer::Known;
        // A second connection, which the server takes only when the situation asks for it.
        QTcpSocket second;
        if (situation == QLatin1String("client")) {
            socket = int(m_connection->client.socketDescriptor());
        } else if (situation == QLatin1String("gone")) {
            // Reset, not closed: nothing of it stays in the tables.
            const linger reset = { 1, 0 };
            ::setsockopt(int(m_connection->client.socketDescriptor()), SOL_SOCKET, SO_LINGER,
                         &reset, sizeof(reset));
            m_connection->client.abort();
            expected = TcpPeer::Unknown;
        } else if (situation != QLatin1String("accepted")) {
            second.connectToHost(QHostAddress::LocalHost, m_connection->server.serverPort());
            QVERIFY(second.waitForConnected(20000));
            socket = int(second.socketDescriptor());
            expected = TcpPeer::NotAccepted;
        }
        if (situation == QLatin1String("closed")) {
            // More than both ends can hold: the close waits behind the data.
            const int fd = ::dup(socket);
            second.abort();
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            const QByteArray chunk(65536, 'x');
            while (::send(fd, chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL) > 0) { }
            ::close(fd);
            QVERIFY(m_connection->server.waitForNewConnection(20000));
            QTcpSocket *taken = m_connection->server.nextPendingConnection();
            QVERIFY(taken);
            socket = int(taken->socketDescriptor());
            expected = currentUserId() != 0 ? TcpPeer::Closed : TcpPeer::Unknown;
        }

        uint userId = 12345;
        const TcpPeer told = tcpPeerOwner(socket, &userId);
        uint tableUserId = 54321;
        QCOMPARE(told, peerInTables(socket, &tableUserId));
        QCOMPARE(told, expected);
        if (told == TcpPeer::Known || told == TcpPeer::Closed) {
            QCOMPARE(userId, tableUserId);
            QCOMPARE(userId, currentUserId());
        }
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
