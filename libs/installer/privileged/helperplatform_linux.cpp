#include "installer/privileged/helperplatform.h"

#include "installer/privileged/helperprotocol.h"
#include "updater/system/sysinfo.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QHash>
#include <QVector>

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace Pakmor {

namespace {

// -- The kernel's TCP tables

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

bool isMappedIPv4(const QByteArray &address)
{
    return address.size() == 16 && address.startsWith(mappedIPv4("\0\0\0\0").left(12));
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
bool endpointFromTable(const QByteArray &text, Endpoint *endpoint)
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

// One line of /proc/net/tcp or /proc/net/tcp6.
struct TcpSocket
{
    Endpoint local;
    Endpoint remote;
    bool listening = false;
    bool established = false;
    // In a state that only a close by its program leads to (FIN_WAIT1, FIN_WAIT2, TIME_WAIT,
    // CLOSE, LAST_ACK, CLOSING).
    bool closed = false;
    uint userId = 0;
    // No inode: a socket that its process has already closed keeps its table entry for a while
    // (with the user whose it was until the close is acknowledged on newer systems, with root's
    // on older ones, with root's always once only its wait remains), and one that the listener
    // has not accepted yet has none either; neither belongs to anybody (yet).
    bool withoutOwner = false;
};

// The system's numbers of the states, as the tables print them and the diagnostics tell them.
void setTcpState(TcpSocket *socket, int state)
{
    socket->listening = state == 0x0A;
    socket->established = state == 0x01;
    socket->closed = (state >= 0x04 && state <= 0x07) || state == 0x09 || state == 0x0B;
}

enum class ReadResult { Ok, Missing, Failed };

// Read with plain system calls: see the header.
ReadResult readFile(const char *path, QByteArray *contents)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    contents->clear();
    char buffer[16384];
    forever {
        const ssize_t count = ::read(fd, buffer, sizeof(buffer));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            ::close(fd);
            return ReadResult::Failed;
        }
        if (count == 0)
            break;
        contents->append(buffer, int(count));
    }
    ::close(fd);
    return ReadResult::Ok;
}

// Lines look like "0: 0100007F:7530 00000000:0000 0A ... uid timeout inode ...": the local
// and the remote end, the state (hex 0A is a listening socket), and the owner's user id and
// the socket's inode as the eighth and tenth fields. The first line holds the titles.
// Without IPv6 the table /proc/net/tcp6 does not exist: it reads as Missing.
ReadResult readTcpTable(const char *path, QVector<TcpSocket> *sockets)
{
    sockets->clear();
    QByteArray table;
    const ReadResult result = readFile(path, &table);
    if (result != ReadResult::Ok)
        return result;
    const QList<QByteArray> lines = table.split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() < 10)
            continue;
        TcpSocket socket;
        bool ok = false;
        socket.userId = fields.at(7).toUInt(&ok);
        if (!ok || !endpointFromTable(fields.at(1), &socket.local)
            || !endpointFromTable(fields.at(2), &socket.remote)) {
            continue;
        }
        setTcpState(&socket, fields.at(3).toInt(nullptr, 16));
        socket.withoutOwner = fields.at(9) == "0";
        sockets->append(socket);
    }
    return ReadResult::Ok;
}

const char *const scTcpTables[] = { "/proc/net/tcp", "/proc/net/tcp6" };

// The TCP socket whose own end is own and whose other end is other, as the system's socket
// diagnostics tell for that very pair: one question, however many sockets the system holds
// (reading the tables costs milliseconds, and far more with many sockets, and meanwhile a peer
// that closed at once loses what names its user). The fields are those of the tables' lines,
// but the addresses. Missing: the system found no such socket (or has no diagnostics); Failed:
// no answer.
ReadResult diagnosedTcpSocket(const Endpoint &own, const Endpoint &other, int family,
                              TcpSocket *socket)
{
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message = {};
    message.header.nlmsg_len = sizeof(message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = quint8(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = htons(own.port);
    message.request.id.idiag_dport = htons(other.port);
    // The addresses as the socket's family holds them: IPv4 ones without their mapped prefix.
    const int offset = family == AF_INET ? 12 : 0;
    std::memcpy(message.request.id.idiag_src, own.address.constData() + offset,
                size_t(16 - offset));
    std::memcpy(message.request.id.idiag_dst, other.address.constData() + offset,
                size_t(16 - offset));
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return ReadResult::Failed;
    sockaddr_nl kernel = {};
    kernel.nl_family = AF_NETLINK;
    ssize_t count;
    do {
        count = ::sendto(fd, &message, sizeof(message), 0, reinterpret_cast<sockaddr *>(&kernel),
                         sizeof(kernel));
    } while (count < 0 && errno == EINTR);
    // The answer is there once the question has been taken.
    alignas(nlmsghdr) char answer[8192];
    if (count == ssize_t(sizeof(message))) {
        do {
            count = ::recv(fd, answer, sizeof(answer), MSG_DONTWAIT);
        } while (count < 0 && errno == EINTR);
    } else {
        count = -1;
    }
    ::close(fd);
    if (count <= 0)
        return ReadResult::Failed;
    const auto *header = reinterpret_cast<const nlmsghdr *>(answer);
    int left = int(count);
    if (!NLMSG_OK(header, left))
        return ReadResult::Failed;
    if (header->nlmsg_type == NLMSG_ERROR) {
        const auto *error = static_cast<const nlmsgerr *>(NLMSG_DATA(header));
        return header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && error->error == -ENOENT
            ? ReadResult::Missing
            : ReadResult::Failed;
    }
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY
        || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        return ReadResult::Failed;
    }
    const auto *found = static_cast<const inet_diag_msg *>(NLMSG_DATA(header));
    setTcpState(socket, found->idiag_state);
    socket->userId = found->idiag_uid;
    socket->withoutOwner = found->idiag_inode == 0;
    return ReadResult::Ok;
}

// Who owns socket, the other end of a connection (see the header).
TcpPeer peerOwnerOf(const TcpSocket &socket, uint *userId)
{
    if (!socket.withoutOwner) {
        *userId = socket.userId;
        return TcpPeer::Known;
    }
    // Made by the system in the listener's name, and nobody's until a program takes it: its
    // owner shows once it is accepted.
    if (socket.established)
        return TcpPeer::NotAccepted;
    // Closed by its program: until the other end has acknowledged that, the system keeps the
    // socket, and here names its user still.
    if (socket.closed && socket.userId != 0) {
        *userId = socket.userId;
        return TcpPeer::Closed;
    }
    return TcpPeer::Unknown;
}

} // namespace

TcpPeer tcpPeerOwner(qintptr socketDescriptor, uint *userId)
{
    sockaddr_storage localAddress;
    sockaddr_storage peerAddress;
    socklen_t length = sizeof(localAddress);
    if (::getsockname(int(socketDescriptor), reinterpret_cast<sockaddr *>(&localAddress), &length)
        != 0) {
        return TcpPeer::Unknown;
    }
    length = sizeof(peerAddress);
    if (::getpeername(int(socketDescriptor), reinterpret_cast<sockaddr *>(&peerAddress), &length)
        != 0) {
        return TcpPeer::Unknown;
    }
    Endpoint local;
    Endpoint peer;
    if (!endpointFromSockaddr(localAddress, &local) || !endpointFromSockaddr(peerAddress, &peer))
        return TcpPeer::Unknown;

    // The peer's socket may be of the other family than ours (an IPv4 client of a dual-stack
    // listener); the system looks an IPv4 pair up among the sockets of both families.
    TcpSocket diagnosed;
    const int family = isMappedIPv4(peer.address) ? AF_INET : AF_INET6;
    if (diagnosedTcpSocket(peer, local, family, &diagnosed) == ReadResult::Ok)
        return peerOwnerOf(diagnosed, userId);

    // Otherwise both tables are searched, for the socket whose local end is the peer and whose
    // remote end is ours: a system without the diagnostics says that no socket was found, too.
    QVector<TcpSocket> sockets;
    for (const char *path : scTcpTables) {
        if (readTcpTable(path, &sockets) != ReadResult::Ok)
            continue;
        for (const TcpSocket &socket : qAsConst(sockets)) {
            if (socket.local == peer && socket.remote == local)
                return peerOwnerOf(socket, userId);
        }
    }
    return TcpPeer::Unknown;
}

namespace {

const int scEveryPort = -1;

// The owners of the listeners that take a connection to address, by port; only those of port
// where it is not scEveryPort.
bool listenersTaking(const QHostAddress &address, int port, QHash<quint16, QList<uint>> *owners)
{
    owners->clear();
    QByteArray target;
    bool ipv4 = false;
    const quint32 ipv4Address = address.toIPv4Address(&ipv4);
    if (ipv4) {
        const quint32 networkOrder = htonl(ipv4Address);
        target = mappedIPv4(reinterpret_cast<const char *>(&networkOrder));
    } else {
        const Q_IPV6ADDR ipv6Address = address.toIPv6Address();
        target = QByteArray(reinterpret_cast<const char *>(ipv6Address.c), 16);
    }
    const QByteArray anyIPv6(16, '\0');
    const QByteArray anyIPv4 = mappedIPv4("\0\0\0\0");

    // As the system picks: a listener on the very address first; every-address listeners
    // only where there is none. An IPv6 one on every address may take IPv4 connections too;
    // the table does not tell whether it does, so it counts.
    QHash<quint16, QList<uint>> exact;
    QHash<quint16, QList<uint>> wildcard;
    QVector<TcpSocket> sockets;
    for (const char *path : scTcpTables) {
        const ReadResult result = readTcpTable(path, &sockets);
        // Without IPv6 the second table does not exist; that is no error.
        if (result == ReadResult::Missing && path == scTcpTables[1])
            continue;
        if (result != ReadResult::Ok)
            return false;
        for (const TcpSocket &socket : qAsConst(sockets)) {
            if (!socket.listening || (port != scEveryPort && socket.local.port != port))
                continue;
            if (socket.local.address == target)
                exact[socket.local.port].append(socket.userId);
            else if (socket.local.address == anyIPv6 || (ipv4 && socket.local.address == anyIPv4))
                wildcard[socket.local.port].append(socket.userId);
        }
    }
    *owners = exact;
    for (auto it = wildcard.cbegin(); it != wildcard.cend(); ++it) {
        if (!owners->contains(it.key()))
            owners->insert(it.key(), it.value());
    }
    return true;
}

} // namespace

bool tcpListenerOwners(const QHostAddress &address, quint16 port, QList<uint> *owners)
{
    QHash<quint16, QList<uint>> byPort;
    const bool read = listenersTaking(address, port, &byPort);
    *owners = byPort.value(port);
    return read;
}

bool tcpListenedPorts(const QHostAddress &address, QSet<quint16> *ports)
{
    ports->clear();
    QHash<quint16, QList<uint>> byPort;
    if (!listenersTaking(address, scEveryPort, &byPort))
        return false;
    for (auto it = byPort.cbegin(); it != byPort.cend(); ++it)
        ports->insert(it.key());
    return true;
}

// -- Client connections

qintptr connectTcpSocket(const QHostAddress &address, quint16 port, int msecs, QString *errorString,
                         bool *refused)
{
    bool unused = false;
    if (!refused)
        refused = &unused;
    *refused = false;
    sockaddr_storage storage = {};
    socklen_t length = 0;
    bool ipv4 = false;
    const quint32 ipv4Address = address.toIPv4Address(&ipv4);
    if (ipv4) {
        auto *in = reinterpret_cast<sockaddr_in *>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(ipv4Address);
        length = sizeof(sockaddr_in);
    } else {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR ipv6Address = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, ipv6Address.c, 16);
        length = sizeof(sockaddr_in6);
    }

    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *errorString = lastSocketError();
        return -1;
    }
    int result;
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr *>(&storage), length);
    } while (result != 0 && errno == EINTR);
    if (result != 0 && errno != EINPROGRESS) {
        *refused = errno == ECONNREFUSED;
        *errorString = lastSocketError();
        ::close(fd);
        return -1;
    }
    if (result != 0) {
        const SocketWait wait = waitForSocket(fd, true, msecs);
        int error = 0;
        socklen_t errorLength = sizeof(error);
        if (wait == SocketWait::TimedOut) {
            *errorString = QStringLiteral("no connection within %1 ms").arg(msecs);
            ::close(fd);
            return -1;
        }
        if (wait == SocketWait::Failed
            || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0 || error != 0) {
            if (error != 0)
                errno = error;
            *refused = error == ECONNREFUSED;
            *errorString = lastSocketError();
            ::close(fd);
            return -1;
        }
    }
    // Requests are small and each waits for its reply: they leave at once.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    return fd;
}

SocketWait waitForSocket(qintptr socket, bool forWriting, int msecs)
{
    const QDeadlineTimer deadline(msecs);
    forever {
        pollfd fd = { int(socket), short(forWriting ? POLLOUT : POLLIN), 0 };
        const qint64 remaining = deadline.remainingTime();
        const int ready
            = ::poll(&fd, 1, remaining < 0 ? -1 : int(qMin<qint64>(remaining, INT_MAX)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return SocketWait::Failed;
        if (ready == 0)
            return SocketWait::TimedOut;
        // An error or the peer's end: the next read or write tells which.
        return SocketWait::Ready;
    }
}

qint64 sendOnSocket(qintptr socket, const char *data, qint64 size)
{
    forever {
        const ssize_t sent = ::send(int(socket), data, size_t(size), MSG_NOSIGNAL);
        if (sent >= 0)
            return sent;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

qint64 receiveFromSocket(qintptr socket, char *data, qint64 size)
{
    forever {
        const ssize_t received = ::recv(int(socket), data, size_t(size), 0);
        if (received >= 0)
            return received;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? -2 : -1;
    }
}

void closeSocket(qintptr socket)
{
    if (socket >= 0)
        ::close(int(socket));
}

QString lastSocketError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// -- This process

uint currentUserId()
{
    return uint(::getuid());
}

uint effectiveUserId()
{
    return uint(::geteuid());
}

bool runsWithAdminRights()
{
    return ::geteuid() == 0;
}

bool launchingUserId(uint *userId, QStringList *ignored)
{
    for (const char *variable : { "PKEXEC_UID", "SUDO_UID" }) {
        const QString value = qEnvironmentVariable(variable);
        if (value.isEmpty())
            continue;
        if (HelperProtocol::parseUserId(value, userId))
            return true;
        if (ignored)
            ignored->append(QStringLiteral("%1=\"%2\"").arg(QLatin1String(variable), value));
    }
    return false;
}

void keepRunningOnInterrupts()
{
    // A handler that does nothing rather than SIG_IGN: an ignored signal would stay ignored in
    // the programs the helper starts, and those must still end when they are told to.
    struct sigaction action = {};
    action.sa_handler = [](int) {
    };
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    const QList<int> signalNumbers = VexoUpdater::interruptSignals();
    for (int signalNumber : signalNumbers)
        ::sigaction(signalNumber, &action, nullptr);
}

bool tellOnStandardOutput(const QByteArray &line, QString *errorString)
{
    const QByteArray bytes = line + '\n';
    const char *data = bytes.constData();
    qint64 left = bytes.size();
    bool written = true;
    while (left > 0) {
        // MSG_NOSIGNAL does not exist for pipes: an installer that has gone would raise SIGPIPE,
        // which is blocked for the write.
        sigset_t pipeSignal;
        sigset_t previous;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
        const ssize_t count = ::write(STDOUT_FILENO, data, size_t(left));
        const int error = errno;
        if (count < 0 && error == EPIPE) {
            // Takes the signal that is now pending, so that it never reaches the process.
            const timespec none = { 0, 0 };
            sigtimedwait(&pipeSignal, nullptr, &none);
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (count < 0 && error == EINTR)
            continue;
        if (count < 0) {
            *errorString = QString::fromLocal8Bit(std::strerror(error));
            written = false;
            break;
        }
        data += count;
        left -= count;
    }
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    return written;
}

bool standardInputClosed()
{
    forever {
        pollfd fd = { STDIN_FILENO, 0, 0 };
        const int ready = ::poll(&fd, 1, 0);
        if (ready < 0 && errno == EINTR)
            continue;
        return ready < 0 || (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }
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

int standardInputDescriptor()
{
    return STDIN_FILENO;
}

bool standardInputHasEnded()
{
    char buffer[256];
    forever {
        pollfd fd = { STDIN_FILENO, POLLIN, 0 };
        const int ready = ::poll(&fd, 1, 0);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return true;
        if (ready == 0)
            return false;
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof(buffer));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
}

bool shareWithUsersGroup(int descriptor, uint userId, bool keepOnly, QString *errorString)
{
    // getpwuid_r: the connection threads of the helper may ask at the same time.
    long bufferSize = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    QByteArray buffer(int(bufferSize > 0 ? bufferSize : 16384), '\0');
    passwd entry;
    passwd *found = nullptr;
    int error;
    while (
        (error = ::getpwuid_r(uid_t(userId), &entry, buffer.data(), size_t(buffer.size()), &found))
            == ERANGE
        && buffer.size() < 1024 * 1024) {
        buffer.resize(buffer.size() * 2);
    }
    if (!found) {
        *errorString = error != 0 ? QString::fromLocal8Bit(std::strerror(error))
                                  : QStringLiteral("user %1 is not known").arg(userId);
        return false;
    }
    struct stat status;
    if (::fstat(descriptor, &status) != 0) {
        *errorString = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (keepOnly && status.st_gid != found->pw_gid)
        return true;
    // Reading and running as the owner may; writing stays the owner's.
    mode_t mode = status.st_mode & 07777;
    if (mode & S_IRUSR)
        mode |= S_IRGRP;
    if (mode & S_IXUSR)
        mode |= S_IXGRP;
    mode &= ~mode_t(S_IWGRP);
    if (::fchown(descriptor, uid_t(-1), found->pw_gid) != 0 || ::fchmod(descriptor, mode) != 0) {
        *errorString = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

// -- Starting programs

namespace {

// Looks the program up in the PATH of environment with access(2).
QString findInPath(const QString &name, const QProcessEnvironment &environment)
{
    const QStringList directories
        = environment.value(QStringLiteral("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &directory : directories) {
        const QString candidate = directory + QLatin1Char('/') + name;
        if (::access(QFile::encodeName(candidate).constData(), X_OK) == 0)
            return candidate;
    }
    return QString();
}

} // namespace

// Rights are granted per started program here, not to this process: pkexec asks the user
// for the password itself, sudo does so in a window of its own only with an askpass program.
QStringList adminRightsLauncher(const QProcessEnvironment &environment)
{
    const QString pkexec = findInPath(QStringLiteral("pkexec"), environment);
    if (!pkexec.isEmpty())
        return QStringList(pkexec);
    const QString sudo = findInPath(QStringLiteral("sudo"), environment);
    if (!sudo.isEmpty()) {
        // Without an askpass program sudo must not ask on a terminal that the user may not
        // even see, so it only uses credentials that are still valid.
        if (!environment.value(QStringLiteral("SUDO_ASKPASS")).isEmpty())
            return QStringList { sudo, QStringLiteral("-A") };
        return QStringList { sudo, QStringLiteral("-n") };
    }
    return QStringList();
}

bool startChildProcess(const QStringList &command, const QByteArray &standardInput,
                       qint64 *processId, QString *errorString, int *inputEnd, int *outputEnd)
{
    // The input is written before the child exists, so it has to fit into the pipe; a
    // write to a pipe whose reader has gone would raise SIGPIPE in this process.
    if (standardInput.size() > PIPE_BUF) {
        *errorString
            = QCoreApplication::translate("HelperLauncher", "The input for %1 is too long.")
                  .arg(command.first());
        return false;
    }

    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        *errorString = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const char *data = standardInput.constData();
    qint64 left = standardInput.size();
    while (left > 0) {
        const ssize_t written = ::write(pipeEnds[1], data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0) {
            *errorString = QString::fromLocal8Bit(std::strerror(errno));
            ::close(pipeEnds[0]);
            ::close(pipeEnds[1]);
            return false;
        }
        data += written;
        left -= written;
    }
    if (!inputEnd)
        ::close(pipeEnds[1]);
    // The child's standard output: its writing end goes to the child, the reading end, which
    // never blocks, stays here.
    int outputEnds[2] = { -1, -1 };
    if (outputEnd && ::pipe2(outputEnds, O_CLOEXEC) != 0) {
        *errorString = QString::fromLocal8Bit(std::strerror(errno));
        ::close(pipeEnds[0]);
        if (inputEnd)
            ::close(pipeEnds[1]);
        return false;
    }
    if (outputEnd)
        ::fcntl(outputEnds[0], F_SETFL, ::fcntl(outputEnds[0], F_GETFL) | O_NONBLOCK);

    QVector<QByteArray> encoded;
    encoded.reserve(command.size());
    for (const QString &argument : command)
        encoded.append(QFile::encodeName(argument));
    QVector<char *> argv;
    for (QByteArray &argument : encoded)
        argv.append(argument.data());
    argv.append(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], STDIN_FILENO);
    if (outputEnd)
        posix_spawn_file_actions_adddup2(&actions, outputEnds[1], STDOUT_FILENO);

    // The child starts with a clean signal state, whatever this process blocks or ignores.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signalSet;
    sigemptyset(&signalSet);
    posix_spawnattr_setsigmask(&attributes, &signalSet);
    sigfillset(&signalSet);
    sigdelset(&signalSet, SIGKILL);
    sigdelset(&signalSet, SIGSTOP);
    posix_spawnattr_setsigdefault(&attributes, &signalSet);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const int result
        = ::posix_spawnp(&pid, argv.first(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeEnds[0]);
    if (outputEnd)
        ::close(outputEnds[1]);
    if (result != 0) {
        if (inputEnd)
            ::close(pipeEnds[1]);
        if (outputEnd)
            ::close(outputEnds[0]);
        *errorString = QCoreApplication::translate("HelperLauncher", "Cannot start %1: %2")
                           .arg(command.first(), QString::fromLocal8Bit(std::strerror(result)));
        return false;
    }
    *processId = pid;
    if (inputEnd)
        *inputEnd = pipeEnds[1];
    if (outputEnd)
        *outputEnd = outputEnds[0];
    return true;
}

PipeRead readChildOutput(int outputEnd, QByteArray *data)
{
    if (outputEnd < 0)
        return PipeRead::Ended;
    PipeRead result = PipeRead::Nothing;
    char buffer[512];
    forever {
        const ssize_t count = ::read(outputEnd, buffer, sizeof(buffer));
        if (count > 0) {
            data->append(buffer, int(count));
            result = PipeRead::Data;
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return result;
        // The end (or an error): what came before it still counts.
        return result == PipeRead::Data ? result : PipeRead::Ended;
    }
}

void closeChildInput(int inputEnd)
{
    if (inputEnd >= 0)
        ::close(inputEnd);
}

bool childProcessHasEnded(qint64 processId, int *exitCode)
{
    *exitCode = -1;
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(pid_t(processId), &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == pid_t(processId)) {
        if (WIFEXITED(status))
            *exitCode = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            *exitCode = 128 + WTERMSIG(status);
        return true;
    }
    // Somebody else collected it (or children are reaped automatically): it has ended, with
    // an exit code nobody can tell any more.
    return result < 0;
}

namespace {

// How many generations below a launcher are let go on: sudo's monitor (with a terminal), the
// helper, and the programs it runs.
const int scContinuedGenerations = 3;

// The processes that pid started, as the system lists them for each of its threads.
QVector<pid_t> childrenOf(pid_t pid)
{
    QVector<pid_t> children;
    const QByteArray tasks = "/proc/" + QByteArray::number(pid) + "/task";
    DIR *directory = ::opendir(tasks.constData());
    if (!directory)
        return children;
    while (const dirent *entry = ::readdir(directory)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        QByteArray list;
        if (readFile((tasks + '/' + entry->d_name + "/children").constData(), &list)
            != ReadResult::Ok) {
            continue;
        }
        for (const QByteArray &child : list.split(' ')) {
            const pid_t childPid = pid_t(child.trimmed().toLongLong());
            if (childPid > 0)
                children.append(childPid);
        }
    }
    ::closedir(directory);
    return children;
}

void continueWithDescendants(pid_t pid, int generations)
{
    ::kill(pid, SIGCONT);
    if (generations <= 0)
        return;
    const QVector<pid_t> children = childrenOf(pid);
    for (const pid_t child : children)
        continueWithDescendants(child, generations - 1);
}

} // namespace

void continueChildProcess(qint64 processId)
{
    // The launcher first: sudo that stopped itself because its program stopped lets that
    // program go on once it goes on itself; one that somebody else stopped first, though,
    // finds its program stopped when it goes on, stops itself again and waits for the next
    // signal. Whoever stopped them, a signal to each ends the wait of both.
    if (processId > 0)
        continueWithDescendants(pid_t(processId), scContinuedGenerations);
}

void endChildProcess(qint64 processId)
{
    if (processId > 0)
        ::kill(pid_t(processId), SIGTERM);
}

void reapChildProcessWhenEnded(qint64 processId)
{
    const pid_t pid = pid_t(processId);
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    }).detach();
}

} // namespace Pakmor
