#include "installer/privileged/helperconnection.h"

#include "installer/privileged/fsengineclienthandler.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTcpSocket>
#include <QThread>
#include <QtEndian>

namespace Pakmor {

namespace {

// Data that may sit in the socket's write buffer before writeRaw() waits for it to leave.
const qint64 scWriteWindow = 1024 * 1024;
// A reply block longer than this breaks the framing: no reply of the protocol comes near
// it (the largest, a read, carries at most HelperProtocol::MaxReadReply bytes).
const qint64 scMaxReplyLength = HelperProtocol::MaxReadReply + 64;

} // namespace

class HelperConnection::Private
{
public:
    bool waitForBytes(qint64 count);

    HelperConnection *q = nullptr;
    QTcpSocket *socket = nullptr;
    int timeout = 30000;
    bool broken = false;
    QString errorString;
};

HelperConnection::HelperConnection(int timeout)
    : d(new Private)
{
    d->q = this;
    d->socket = new QTcpSocket;
    d->timeout = timeout >= 0 ? timeout : FSEngineClientHandler::instance()->replyTimeout();
}

HelperConnection::~HelperConnection()
{
    if (d->socket->thread() == QThread::currentThread())
        delete d->socket;
    else
        d->socket->deleteLater();
}

bool HelperConnection::open()
{
    if (d->broken)
        return false;
    if (!FSEngineClientHandler::instance()->connect(d->socket)) {
        setBroken(QCoreApplication::translate("HelperConnection",
                                              "Could not connect to the privileged helper."));
        return false;
    }
    return true;
}

bool HelperConnection::isBroken() const
{
    return d->broken;
}

QString HelperConnection::errorString() const
{
    return d->errorString;
}

void HelperConnection::setBroken(const QString &reason)
{
    if (d->broken)
        return;
    d->broken = true;
    d->errorString = reason;
    FSEngineClientHandler::LocalScope local;
    qDebug().noquote() << "Connection to the privileged helper given up:" << reason;
    d->socket->abort();
}

int HelperConnection::timeout() const
{
    return d->timeout;
}

void HelperConnection::setTimeout(int msecs)
{
    d->timeout = msecs;
}

QTcpSocket *HelperConnection::socket() const
{
    return d->socket;
}

bool HelperConnection::Private::waitForBytes(qint64 count)
{
    while (socket->bytesAvailable() < count) {
        if (broken)
            return false;
        if (socket->state() != QAbstractSocket::ConnectedState) {
            q->setBroken(QCoreApplication::translate(
                "HelperConnection", "The privileged helper closed the connection."));
            return false;
        }
        if (!socket->waitForReadyRead(timeout)) {
            if (socket->state() != QAbstractSocket::ConnectedState
                || socket->error() != QAbstractSocket::SocketTimeoutError) {
                q->setBroken(QCoreApplication::translate(
                    "HelperConnection", "The privileged helper closed the connection."));
            } else {
                q->setBroken(QCoreApplication::translate(
                    "HelperConnection", "The privileged helper did not answer in time."));
            }
            return false;
        }
    }
    return true;
}

bool HelperConnection::readReplyLength(qint32 *length)
{
    *length = 0;
    if (d->broken)
        return false;
    // Whatever is still buffered for writing leaves while the reply is awaited.
    d->socket->flush();
    char bytes[4];
    if (!readExactly(bytes, sizeof(bytes)))
        return false;
    const qint32 value = qFromBigEndian<qint32>(bytes);
    if (value < 0 || value > scMaxReplyLength) {
        setBroken(QCoreApplication::translate("HelperConnection",
                                              "The privileged helper sent a malformed reply."));
        return false;
    }
    *length = value;
    return true;
}

bool HelperConnection::readExactly(char *data, qint64 length)
{
    qint64 received = 0;
    while (received < length) {
        if (d->broken)
            return false;
        if (d->socket->bytesAvailable() == 0 && !d->waitForBytes(1))
            return false;
        const qint64 count = d->socket->read(data + received, length - received);
        if (count < 0) {
            setBroken(d->socket->errorString());
            return false;
        }
        received += count;
    }
    return true;
}

bool HelperConnection::readReply(QByteArray *block)
{
    block->clear();
    qint32 length = 0;
    if (!readReplyLength(&length))
        return false;
    // The block is taken only once all of it is there, so that a reply cut short never
    // leaves its tail to be read as the answer to the next request.
    if (!d->waitForBytes(length))
        return false;
    *block = d->socket->read(length);
    if (block->size() != length) {
        setBroken(d->socket->errorString());
        block->clear();
        return false;
    }
    return true;
}

bool HelperConnection::writeBytes(const QByteArray &bytes)
{
    return writeRaw(bytes.constData(), bytes.size());
}

bool HelperConnection::writeRaw(const char *data, qint64 length)
{
    if (d->broken)
        return false;
    qint64 sent = 0;
    forever {
        if (d->socket->state() != QAbstractSocket::ConnectedState) {
            setBroken(QCoreApplication::translate("HelperConnection",
                                                  "The privileged helper closed the connection."));
            return false;
        }
        if (sent >= length)
            return true;
        const qint64 accepted = d->socket->write(data + sent, qMin(length - sent, scWriteWindow));
        if (accepted < 0) {
            setBroken(d->socket->errorString());
            return false;
        }
        sent += accepted;
        while (d->socket->bytesToWrite() > scWriteWindow) {
            if (!d->socket->waitForBytesWritten(d->timeout)) {
                setBroken(
                    d->socket->state() == QAbstractSocket::ConnectedState
                        ? QCoreApplication::translate(
                            "HelperConnection",
                            "The privileged helper did not take the data in time.")
                        : QCoreApplication::translate(
                            "HelperConnection", "The privileged helper closed the connection."));
                return false;
            }
        }
    }
}

} // namespace Pakmor
