/*
 * Runs one TCP connection to the privileged helper on a plain descriptor from helperplatform.h,
 * where every call blocks with its own time limit. Writes loop until the system has taken all the
 * bytes. Reads go through receiveSome(), which calls waitUntilReady() whenever nothing is there.
 * waitForBytes() fills m_buffer behind m_offset, and readExactly() and read() drain it from the
 * front before they ask the system for more. Failing calls store their reason through failed() for
 * errorString(). When an abandon callback is set, every wait is cut into slices, so a connection
 * that was given up stops within about a quarter second.
 */
#include "installer/privileged/helpersocket.h"

#include "installer/privileged/helperplatform.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <cstring>

namespace Pakmor {

namespace {

// What one receive takes from the system at most when the caller has no buffer of its own.
const qint64 scReceiveChunk = 64 * 1024;
// How often a wait asks whether the connection was abandoned (setAbandoned()).
const int scAbandonCheck = 250;

// Looks the text up under the HelperSocket translation context, so each message this socket
// reports can be translated.
QString helperSocketText(const char *text)
{
    return QCoreApplication::translate("HelperSocket", text);
}

} // namespace

HelperSocket::~HelperSocket()
{
    close();
}

bool HelperSocket::connectToHost(const QHostAddress &address, quint16 port, int msecs)
{
    // Closing first also drops bytes buffered from an earlier connection, so they never reach
    // reads on the new one.
    close();
    QString reason;
    // connectTcpSocket also sets m_refused, which connectionRefused() reports until the next
    // attempt.
    m_socket = connectTcpSocket(address, port, msecs, &reason, &m_refused);
    if (m_socket < 0) {
        m_errorString = reason;
        return false;
    }
    m_errorString.clear();
    return true;
}

bool HelperSocket::isOpen() const
{
    return m_socket >= 0;
}

void HelperSocket::close()
{
    closeSocket(m_socket);
    m_socket = -1;
    m_buffer.clear();
    m_offset = 0;
}

HelperSocket::Result HelperSocket::failed(Result result, const QString &reason)
{
    // Callers return through this in one step, so a result never comes back without its reason
    // stored.
    m_errorString = reason;
    return result;
}

HelperSocket::Result HelperSocket::write(const char *data, qint64 size, int msecs)
{
    if (m_socket < 0)
        return failed(Result::Closed, helperSocketText("The connection is closed."));
    while (size > 0) {
        // A partial send moves data forward and shrinks size: 10000 bytes taken as 8192 and then
        // 1808 need two passes and no wait.
        const qint64 sent = sendOnSocket(m_socket, data, size);
        if (sent < 0)
            return failed(Result::Closed, lastSocketError());
        if (sent > 0) {
            data += sent;
            size -= sent;
            continue;
        }
        // Only a send that took nothing leads to a wait for writability. The limit covers that
        // wait alone, so a slow but steady peer never times out.
        const Result ready = waitUntilReady(true, msecs);
        if (ready != Result::Done)
            return ready;
    }
    return Result::Done;
}

HelperSocket::Result HelperSocket::waitUntilReady(bool forWriting, int msecs)
{
    // A negative msecs means no deadline. Otherwise the deadline bounds all slices together.
    const QDeadlineTimer deadline(msecs < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(msecs));
    forever {
        int slice = msecs;
        if (m_abandoned) {
            const qint64 remaining = deadline.remainingTime();
            // With an abandon callback each wait lasts at most 250 ms: for msecs 1000 the slices
            // are 250, 250, 250 and 250. With no limit, remainingTime() is negative, so every
            // slice is 250.
            slice = int(remaining < 0 ? scAbandonCheck : qMin(remaining, qint64(scAbandonCheck)));
        }
        switch (waitForSocket(m_socket, forWriting, slice)) {
        case SocketWait::Ready:
            return Result::Done;
        case SocketWait::TimedOut:
            // A timed-out slice is retried only while the callback still says false and the
            // deadline has not passed. Without a callback, the single wait already covered all of
            // msecs.
            if (m_abandoned && !m_abandoned() && !deadline.hasExpired())
                continue;
            return failed(Result::TimedOut,
                          forWriting ? helperSocketText("The peer took no data in time.")
                                     : helperSocketText("Nothing arrived in time."));
        case SocketWait::Failed:
            break;
        }
        return failed(Result::Failed, lastSocketError());
    }
}

HelperSocket::Result HelperSocket::receiveSome(char *data, qint64 size, int msecs, qint64 *received)
{
    *received = 0;
    if (m_socket < 0)
        return failed(Result::Closed, helperSocketText("The connection is closed."));
    // A zero count means the peer ended the connection. Any negative count other than -1 counts as
    // nothing to read yet, so the loop waits for readability and tries again.
    forever {
        const qint64 count = receiveFromSocket(m_socket, data, size);
        if (count > 0) {
            *received = count;
            return Result::Done;
        }
        if (count == 0)
            return failed(Result::Closed, helperSocketText("The peer closed the connection."));
        if (count == -1)
            return failed(Result::Failed, lastSocketError());
        const Result ready = waitUntilReady(false, msecs);
        if (ready != Result::Done)
            return ready;
    }
}

HelperSocket::Result HelperSocket::waitForBytes(qint64 count, int msecs)
{
    while (bytesAvailable() < count) {
        // What was taken is dropped from the front once it is half the buffer.
        if (m_offset > 0 && m_offset * 2 >= m_buffer.size()) {
            // Example: with 100 bytes held and 60 taken, the buffer is compacted to 40 bytes at
            // offset 0. With only 30 taken, nothing moves, so small reads do not shift the buffer
            // each time.
            m_buffer.remove(0, m_offset);
            m_offset = 0;
        }
        const int before = m_buffer.size();
        m_buffer.resize(before + int(scReceiveChunk));
        qint64 received = 0;
        const Result result
            = receiveSome(m_buffer.data() + before, scReceiveChunk, msecs, &received);
        m_buffer.resize(before + int(received));
        if (result != Result::Done)
            return result;
    }
    return Result::Done;
}

HelperSocket::Result HelperSocket::readExactly(char *data, qint64 size, int msecs)
{
    const qint64 buffered = qMin(bytesAvailable(), size);
    if (buffered > 0) {
        std::memcpy(data, m_buffer.constData() + m_offset, size_t(buffered));
        m_offset += int(buffered);
        data += buffered;
        size -= buffered;
    }
    // A drained buffer is reset, so later receives start at offset 0 and the buffer stops growing.
    if (m_offset == m_buffer.size()) {
        m_buffer.clear();
        m_offset = 0;
    }
    // The rest straight into the caller's buffer.
    while (size > 0) {
        qint64 received = 0;
        // A receive may return fewer bytes than asked for. The loop goes on until size reaches 0,
        // and a failed wait leaves the bytes already copied in data.
        const Result result = receiveSome(data, size, msecs, &received);
        if (result != Result::Done)
            return result;
        data += received;
        size -= received;
    }
    return Result::Done;
}

qint64 HelperSocket::bytesAvailable() const
{
    return m_buffer.size() - m_offset;
}

QByteArray HelperSocket::read(qint64 maxSize)
{
    // A maxSize above what is buffered gives just the buffered bytes. Nothing buffered gives an
    // empty array.
    const int count = int(qMin(bytesAvailable(), maxSize));
    const QByteArray taken = m_buffer.mid(m_offset, count);
    m_offset += count;
    if (m_offset == m_buffer.size()) {
        m_buffer.clear();
        m_offset = 0;
    }
    return taken;
}

bool HelperSocket::isQuiet()
{
    if (m_socket < 0 || bytesAvailable() > 0)
        return false;
    // Readable now means either the peer's end or bytes nobody asked for.
    return waitForSocket(m_socket, false, 0) == SocketWait::TimedOut;
}

QString HelperSocket::errorString() const
{
    return m_errorString;
}

} // namespace Pakmor
