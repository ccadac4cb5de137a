#include "installer/privileged/helperplatform.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QList>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Pakmor {

namespace {

// An address in the 16-byte form (IPv4 as an IPv4-mapped IPv6 address) and a port, so that
// both kinds of socket and both tables compare alike.
struct Endpoint
{
    QByteArray address;
    quint16 port = 0;

    bool operator==(const Endpoint &other) const
    {
        return port == other.port && address == other.address;
    }
};

QByteArray mappedIPv4(const char *fourBytes)
{
    QByteArray address(10, '\0');
    address.append(2, '\xff');
    address.append(fourBytes, 4);
    return address;
}

bool endpointFromSockaddr(const sockaddr_storage &storage, Endpoint *endpoint)
{
    if (storage.ss_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(&storage);
        endpoint->address = mappedIPv4(reinterpret_cast<const char *>(&in->sin_addr));
        endpoint->port = ntohs(in->sin_port);
        return true;
    }
    if (storage.ss_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&storage);
        endpoint->address = QByteArray(reinterpret_cast<const char *>(&in6->sin6_addr), 16);
        endpoint->port = ntohs(in6->sin6_port);
        return true;
    }
    return false;
}

// "0100007F:7530" (IPv4) or 32 hex digits and a port (IPv6). The kernel prints each 32-bit
// group of the address as a native integer, so the group's bytes in memory order are the
// address bytes.
bool endpointFromProc(const QByteArray &text, Endpoint *endpoint)
{
    const int colon = text.indexOf(':');
    if (colon != 8 && colon != 32)
        return false;
    QByteArray bytes;
    for (int i = 0; i < colon; i += 8) {
        bool ok = false;
        const quint32 group = text.mid(i, 8).toUInt(&ok, 16);
        if (!ok)
            return false;
        bytes.append(reinterpret_cast<const char *>(&group), 4);
    }
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok, 16);
    if (!ok || port > 0xffff)
        return false;
    endpoint->address = bytes.size() == 4 ? mappedIPv4(bytes.constData()) : bytes;
    endpoint->port = quint16(port);
    return true;
}

// Finds the socket whose local end is peer and whose remote end is local, in one of the
// kernel's TCP tables.
bool findOwner(const QString &table, const Endpoint &peer, const Endpoint &local, uint *userId)
{
    QFile file(table);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() < 10)
            continue;
        Endpoint entryLocal;
        Endpoint entryRemote;
        if (!endpointFromProc(fields.at(1), &entryLocal) || !(entryLocal == peer))
            continue;
        if (!endpointFromProc(fields.at(2), &entryRemote) || !(entryRemote == local))
            continue;
        // A socket that its process has already closed keeps its table entry for a while,
        // with no inode and the user id 0; it belongs to nobody any more.
        if (fields.at(9) == "0")
            return false;
        bool ok = false;
        const uint uid = fields.at(7).toUInt(&ok);
        if (!ok)
            return false;
        *userId = uid;
        return true;
    }
    return false;
}

} // namespace

bool tcpPeerUserId(qintptr socketDescriptor, uint *userId)
{
    sockaddr_storage localAddress;
    sockaddr_storage peerAddress;
    socklen_t length = sizeof(localAddress);
    if (::getsockname(int(socketDescriptor), reinterpret_cast<sockaddr *>(&localAddress), &length)
        != 0) {
        return false;
    }
    length = sizeof(peerAddress);
    if (::getpeername(int(socketDescriptor), reinterpret_cast<sockaddr *>(&peerAddress), &length)
        != 0) {
        return false;
    }
    Endpoint local;
    Endpoint peer;
    if (!endpointFromSockaddr(localAddress, &local) || !endpointFromSockaddr(peerAddress, &peer))
        return false;

    // The peer's socket may be of the other family than ours (an IPv4 client of a dual-stack
    // listener), so both tables are searched.
    return findOwner(QStringLiteral("/proc/net/tcp"), peer, local, userId)
        || findOwner(QStringLiteral("/proc/net/tcp6"), peer, local, userId);
}

uint currentUserId()
{
    return uint(::getuid());
}

bool readStandardInputLine(int msecs, int maxBytes, QByteArray *line, QString *errorString)
{
    line->clear();
    QDeadlineTimer deadline(msecs);
    forever {
        pollfd fd = { STDIN_FILENO, POLLIN, 0 };
        const int ready = ::poll(&fd, 1, int(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            *errorString = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        if (ready == 0) {
            *errorString = QStringLiteral("nothing arrived within %1 ms").arg(msecs);
            return false;
        }
        // One byte at a time, so that nothing after the line is taken from the input.
        char c = 0;
        const ssize_t count = ::read(STDIN_FILENO, &c, 1);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            *errorString = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        if (count == 0) {
            if (line->isEmpty()) {
                *errorString = QStringLiteral("the input ended");
                return false;
            }
            break;
        }
        if (c == '\n')
            break;
        if (line->size() >= maxBytes) {
            *errorString = QStringLiteral("the line is longer than %1 bytes").arg(maxBytes);
            return false;
        }
        line->append(c);
    }
    if (line->endsWith('\r'))
        line->chop(1);
    return true;
}

} // namespace Pakmor
