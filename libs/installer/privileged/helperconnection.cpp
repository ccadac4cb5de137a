#include "installer/privileged/helperconnection.h"

#include "installer/privileged/fsengineclienthandler.h"
#include "installer/privileged/helpersocket.h"

#include <QCoreApplication>
#include <QDebug>
#include <QtEndian>

namespace Pakmor {

namespace {

// A reply block longer than this breaks the framing: no reply of the protocol comes near
// it (the largest, a read, carries at most HelperProtocol::MaxReadReply bytes).
const qint64 scMaxReplyLength = HelperProtocol::MaxReadReply + 64;

QString connectionText(const char *text)
{
    return QCoreApplication::translate("HelperConnection", text);
}

} // namespace

class HelperConnection::Private
{
public:
    // True for Done; otherwise the connection breaks, with timedOut (untranslated) as the
    // reason of a wait that ran out.
    bool succeeded(HelperSocket::Result result, const char *timedOut);
    // Whether the connection is broken, or belongs to a helper that was given up (which breaks
    // it): no call waits for such a helper again.
    bool givenUp();

    HelperConnection *q = nullptr;
    HelperSocket socket;
    int timeout = 30000;
    bool broken = false;
    QString errorString;
    // Replies of requests sent ahead, which the next read of a reply takes first.
    int repliesToSkip = 0;
    quint64 generation = 0;
    QString installationFolder;
};

HelperConnection::HelperConnection(int timeout)
    : d(new Private)
{
    d->q = this;
    d->timeout = timeout >= 0 ? timeout : FSEngineClientHandler::instance()->replyTimeout();
    // A call under way when the helper is given up (by another thread's call, or the keep-alive
    // tick) ends then, not at the end of its own wait.
    d->socket.setAbandoned(
        [this] { return FSEngineClientHandler::instance()->isGivenUp(d->generation); });
}

HelperConnection::~HelperConnection() = default;

bool HelperConnection::open()
{
    if (d->broken)
        return false;
    FSEngineClientHandler *const handler = FSEngineClientHandler::instance();
    d->generation = handler->generation();
    if (!handler->connect(&d->socket)) {
        // A helper given up is the reason, not the connection.
        const QString loss = handler->isServerRunning() ? QString() : handler->lossReason();
        setBroken(loss.isEmpty() ? connectionText("Could not connect to the privileged helper.")
                                 : loss);
        return false;
    }
    return true;
}

bool HelperConnection::isBroken() const
{
    return d->broken || FSEngineClientHandler::instance()->isGivenUp(d->generation);
}

bool HelperConnection::isOpen() const
{
    return !isBroken() && d->socket.isOpen();
}

quint64 HelperConnection::generation() const
{
    return d->generation;
}

QString HelperConnection::installationFolder() const
{
    return d->installationFolder;
}

void HelperConnection::setInstallationFolder(const QString &folder)
{
    d->installationFolder = folder;
}

QString HelperConnection::errorString() const
{
    if (!d->broken && isBroken())
        return FSEngineClientHandler::instance()->lossReason();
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
    d->socket.close();
}

int HelperConnection::timeout() const
{
    return d->timeout;
}

void HelperConnection::setTimeout(int msecs)
{
    d->timeout = msecs;
}

bool HelperConnection::isReusable()
{
    return !d->broken && d->repliesToSkip == 0 && d->socket.isQuiet();
}

void HelperConnection::skipReply()
{
    ++d->repliesToSkip;
}

bool HelperConnection::Private::succeeded(HelperSocket::Result result, const char *timedOut)
{
    if (result == HelperSocket::Result::Done)
        return true;
    FSEngineClientHandler *const handler = FSEngineClientHandler::instance();
    // A helper that keeps a call waiting for the whole reply timeout has stalled: it is given
    // up, so that no other call waits for it again.
    if (result == HelperSocket::Result::TimedOut)
        handler->giveUpHelper(generation);
    // A connection that ended in the middle of a call may be the helper's end (killed, crashed):
    // that is a helper that has ended, not the failure of one call.
    else if (result == HelperSocket::Result::Closed || result == HelperSocket::Result::Failed)
        handler->checkHelper(generation);
    // Once the helper is given up, that is the reason of every call that was waiting for it,
    // also of one whose connection the given-up helper closed (it ends once it is let go on)
    // before the call noticed the loss itself.
    const QString loss = handler->isGivenUp(generation) ? handler->lossReason() : QString();
    if (!loss.isEmpty()) {
        q->setBroken(loss);
        return false;
    }
    switch (result) {
    case HelperSocket::Result::TimedOut:
        q->setBroken(connectionText(timedOut));
        break;
    case HelperSocket::Result::Closed:
        q->setBroken(connectionText("The privileged helper closed the connection."));
        break;
    case HelperSocket::Result::Failed:
    case HelperSocket::Result::Done:
        q->setBroken(socket.errorString());
        break;
    }
    return false;
}

bool HelperConnection::Private::givenUp()
{
    FSEngineClientHandler *const handler = FSEngineClientHandler::instance();
    if (broken || !handler->isGivenUp(generation))
        return broken;
    q->setBroken(handler->lossReason());
    return true;
}

bool HelperConnection::readExactly(char *data, qint64 length)
{
    return !d->givenUp()
        && d->succeeded(
            d->socket.readExactly(data, length, d->timeout),
            QT_TRANSLATE_NOOP("HelperConnection", "The privileged helper did not answer in time."));
}

bool HelperConnection::takeSkippedReplies()
{
    while (d->repliesToSkip > 0) {
        --d->repliesToSkip;
        char bytes[4];
        if (!readExactly(bytes, sizeof(bytes)))
            return false;
        const qint32 length = qFromBigEndian<qint32>(bytes);
        if (length < 0 || length > scMaxReplyLength) {
            setBroken(connectionText("The privileged helper sent a malformed reply."));
            return false;
        }
        QByteArray skipped(length, Qt::Uninitialized);
        if (!readExactly(skipped.data(), length))
            return false;
    }
    return true;
}

bool HelperConnection::readReplyLength(qint32 *length)
{
    *length = 0;
    if (d->broken || !takeSkippedReplies())
        return false;
    char bytes[4];
    if (!readExactly(bytes, sizeof(bytes)))
        return false;
    const qint32 value = qFromBigEndian<qint32>(bytes);
    if (value < 0 || value > scMaxReplyLength) {
        setBroken(connectionText("The privileged helper sent a malformed reply."));
        return false;
    }
    *length = value;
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
    QByteArray taken(length, Qt::Uninitialized);
    if (!readExactly(taken.data(), length))
        return false;
    *block = taken;
    return true;
}

bool HelperConnection::writeBytes(const QByteArray &bytes)
{
    return writeRaw(bytes.constData(), bytes.size());
}

bool HelperConnection::writeRaw(const char *data, qint64 length)
{
    return !d->givenUp()
        && d->succeeded(d->socket.write(data, length, d->timeout),
                        QT_TRANSLATE_NOOP("HelperConnection",
                                          "The privileged helper did not take the data in time."));
}

} // namespace Pakmor
