// The request-and-reply plumbing that the process and settings facades share when they work
// through the privileged helper. Each facade owns one connection (a QTcpSocket with a version-8
// QDataStream on it) and sends one request at a time; the reply is a 4-byte length and a block
// that holds the results.
//
// Every wait has a limit. When the helper does not take a request or does not answer in time,
// or the connection breaks, the call gives up with a warning, the connection is aborted (so
// that a late reply can never be read as the answer to a later request, and the facade's next
// call opens a new one) and the call yields the default value of its result type.
#ifndef PAKMOR_REMOTECALL_H
#define PAKMOR_REMOTECALL_H

#include <QByteArray>
#include <QDataStream>
#include <QString>

class QTcpSocket;

namespace RemoteCall {

// How long a call waits for its request to leave and for the helper's reply, on top of the
// time the call itself asks the helper to wait (waitForStarted, waitForFinished).
constexpr int ReplyTimeout = 30000;
// No limit of its own: the call waits as long as the connection lasts.
constexpr int WhileConnected = -1;

// Whether calls are to go to the privileged helper right now.
bool isForwardingActive();

// Opens a new connection to the helper, attaches stream (version 8) to it and sends the
// facade's create request. Returns the connected socket, or null when the helper cannot be
// reached or does not answer the create request.
QTcpSocket *openConnection(QDataStream &stream, const QByteArray &createRequest);

// Sends the destroy request (waiting a bounded time for it to be taken and answered, so the
// helper releases, and for settings writes, its object), then releases the socket: at once when
// it belongs to the current thread, otherwise through its own event loop. socket is null after.
void closeConnection(QTcpSocket *&socket, QDataStream &stream, const QString &destroyCommand);

// Whether socket is there and connected.
bool isConnected(const QTcpSocket *socket);

// Sends one request on the stream's socket and reads the reply block into block. msecs is the
// extra time the helper may spend on the request itself (WhileConnected: any time). Returns
// false, with the connection aborted, when the request did not get its reply.
bool transact(QDataStream &stream, const QByteArray &request, QByteArray *block, int msecs = 0);

// The request bytes of a command with its arguments, in the helper's encoding.
template<typename... Args> QByteArray request(const QString &command, const Args &...arguments)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_4_2);
    out << command;
    ((out << arguments), ...);
    return bytes;
}

} // namespace RemoteCall

// Calls command with arguments in the helper and returns its result (enumerations travel as
// int); msecs as for RemoteCall::transact.
template<typename T, typename... Args>
T callRemoteMethod(QDataStream &stream, int msecs, const QString &command, const Args &...arguments)
{
    QByteArray block;
    T value {};
    if (!RemoteCall::transact(stream, RemoteCall::request(command, arguments...), &block, msecs))
        return value;
    QDataStream in(block);
    in.setVersion(QDataStream::Qt_4_2);
    in >> value;
    if (in.status() != QDataStream::Ok)
        return T {};
    return value;
}

// Calls a command that has no result; false when the helper did not answer.
template<typename... Args>
bool callRemoteVoidMethod(QDataStream &stream, const QString &command, const Args &...arguments)
{
    QByteArray block;
    return RemoteCall::transact(stream, RemoteCall::request(command, arguments...), &block);
}

#endif // PAKMOR_REMOTECALL_H
