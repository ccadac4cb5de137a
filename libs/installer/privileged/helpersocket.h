// HelperSocket: one TCP connection of the installer to its privileged helper, with blocking
// calls that each take a time limit, usable from any thread (one thread at a time). Qt's
// sockets belong to the thread that made them: their notifiers live in that thread's event
// loop, and a wait on such a socket in another thread changes them from there, which corrupts
// that event loop while it runs. A remote file engine is used by whichever thread holds its
// file (an archive opened on one thread is read on the extraction's), so its connection must
// not belong to a thread. The connection is closed with the object.
#ifndef KW_INSTALLER_PRIVILEGED_HELPERSOCKET_H
#define KW_INSTALLER_PRIVILEGED_HELPERSOCKET_H

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <functional>

namespace Pakmor {

class HelperSocket
{
    Q_DISABLE_COPY(HelperSocket)

public:
    enum class Result { Done, TimedOut, Closed, Failed };

    HelperSocket() = default;
    ~HelperSocket();

    // Connects, waiting at most msecs; a connection made before is closed first.
    bool connectToHost(const QHostAddress &address, quint16 port, int msecs);
    // Whether the last connectToHost() failed because nothing listens there.
    bool connectionRefused() const { return m_refused; }
    bool isOpen() const;
    // The connection's descriptor (-1 when closed), for the questions about its other end in
    // helperplatform.h.
    qintptr socketDescriptor() const { return m_socket; }
    void close();

    // Hands all of data to the system. msecs (-1: no limit) bounds each wait while the system
    // takes nothing, not the whole write.
    Result write(const char *data, qint64 size, int msecs);
    Result write(const QByteArray &data, int msecs)
    {
        return write(data.constData(), data.size(), msecs);
    }

    // Waits until count bytes have arrived; msecs bounds each wait while nothing arrives.
    Result waitForBytes(qint64 count, int msecs);
    // Takes exactly size bytes into data, those that have arrived first; the rest straight from
    // the system, without a copy.
    Result readExactly(char *data, qint64 size, int msecs);
    qint64 bytesAvailable() const;
    // Takes up to maxSize of the bytes that have arrived.
    QByteArray read(qint64 maxSize);

    // Whether the connection is open and nothing arrived that nobody asked for: false once the
    // peer has ended it. An idle connection is taken up again only when quiet.
    bool isQuiet();

    // Asked at least every quarter of a second while a call waits: once it says true, the wait
    // ends at once as timed out. A helper that another thread has given up holds no call for
    // the rest of its time limit.
    void setAbandoned(std::function<bool()> abandoned) { m_abandoned = std::move(abandoned); }

    // Why the last call failed.
    QString errorString() const;

private:
    // Takes what has arrived into data (at most size bytes), waiting while nothing is there.
    Result receiveSome(char *data, qint64 size, int msecs, qint64 *received);
    // Done once the socket can be read (or written); the failure otherwise.
    Result waitUntilReady(bool forWriting, int msecs);
    Result failed(Result result, const QString &reason);

    qintptr m_socket = -1;
    QByteArray m_buffer;
    int m_offset = 0;
    QString m_errorString;
    bool m_refused = false;
    std::function<bool()> m_abandoned;
};

} // namespace Pakmor

#endif // KW_INSTALLER_PRIVILEGED_HELPERSOCKET_H
