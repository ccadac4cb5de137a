#include "remotecall.h"

#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QThread>
#include <QtEndian>

#include <limits>

namespace RemoteCall {

namespace {

// Far more than any reply carries (process output, settings lists); a larger length means
// the stream is out of step.
constexpr qint32 MaxReplyBlock = 512 * 1024 * 1024;

QString commandOf(const QByteArray &request)
{
    QDataStream in(request);
    in.setVersion(QDataStream::Qt_4_2);
    QString command;
    in >> command;
    return command;
}

bool giveUp(QTcpSocket *socket, const QByteArray &request, const char *what)
{
    qWarning("The privileged helper %s \"%s\": %s", what, qPrintable(commandOf(request)),
             qPrintable(socket->errorString()));
    socket->abort();
    return false;
}

// What is left of deadline as a wait argument (-1: no limit).
int remaining(const QDeadlineTimer &deadline)
{
    return int(qMin<qint64>(deadline.remainingTime(), std::numeric_limits<int>::max()));
}

bool waitForAvailable(QTcpSocket *socket, qint64 count, const QDeadlineTimer &deadline)
{
    while (socket->bytesAvailable() < count) {
        if (socket->state() != QAbstractSocket::ConnectedState)
            return false;
        if (!socket->waitForReadyRead(remaining(deadline)))
            return socket->bytesAvailable() >= count;
    }
    return true;
}

} // namespace

bool isForwardingActive()
{
    // Nothing switches forwarding on yet: every call stays local.
    return false;
}

bool isConnected(const QTcpSocket *socket)
{
    return socket && socket->state() == QAbstractSocket::ConnectedState;
}

bool transact(QDataStream &stream, const QByteArray &request, QByteArray *block, int msecs)
{
    auto *socket = qobject_cast<QTcpSocket *>(stream.device());
    block->clear();
    if (!isConnected(socket))
        return false;

    // Anything still buffered belongs to no request of ours.
    socket->readAll();

    if (socket->write(request) != request.size())
        return giveUp(socket, request, "did not take the request");
    QDeadlineTimer writeDeadline(ReplyTimeout);
    while (socket->bytesToWrite() > 0) {
        if (!socket->waitForBytesWritten(remaining(writeDeadline)))
            return giveUp(socket, request, "did not take the request");
    }

    const QDeadlineTimer replyDeadline = msecs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                                   : QDeadlineTimer(qint64(ReplyTimeout) + msecs);
    if (!waitForAvailable(socket, 4, replyDeadline))
        return giveUp(socket, request, "did not answer");
    char header[4];
    socket->read(header, 4);
    const qint32 length = qFromBigEndian<qint32>(header);
    if (length < 0 || length > MaxReplyBlock)
        return giveUp(socket, request, "sent a malformed reply to");
    if (!waitForAvailable(socket, length, QDeadlineTimer(ReplyTimeout)))
        return giveUp(socket, request, "did not finish its reply to");
    *block = socket->read(length);
    return true;
}

QTcpSocket *openConnection(QDataStream &stream, const QByteArray &createRequest)
{
    // No way to reach a helper yet.
    Q_UNUSED(stream)
    Q_UNUSED(createRequest)
    return nullptr;
}

void closeConnection(QTcpSocket *&socket, QDataStream &stream, const QString &destroyCommand)
{
    if (!socket)
        return;
    // A socket may only be used by its own thread; from any other the helper just sees the
    // connection end.
    if (socket->thread() == QThread::currentThread()) {
        if (isConnected(socket)) {
            QByteArray block;
            transact(stream, request(destroyCommand), &block);
            socket->disconnectFromHost();
        }
        stream.setDevice(nullptr);
        delete socket;
    } else {
        stream.setDevice(nullptr);
        socket->deleteLater();
    }
    socket = nullptr;
}

} // namespace RemoteCall
