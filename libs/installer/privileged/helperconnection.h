// HelperConnection: one connection of the installer to its privileged helper, with the
// request and reply calls that every client of the helper uses (the remote file engine, the
// settings and process facades). Its calls block and need no event loop; any thread may make
// them (one thread at a time, which is how Qt's file classes are used), since the connection
// belongs to no thread (HelperSocket).
//
// Every wait for the helper is bounded by timeout(). A connection that fails once (not made,
// closed by the helper, a reply that did not come in time or breaks the framing) is closed
// and stays broken: every later call fails at once instead of reading what the helper sent
// in answer to an earlier request.
#ifndef KW_INSTALLER_PRIVILEGED_HELPERCONNECTION_H
#define KW_INSTALLER_PRIVILEGED_HELPERCONNECTION_H

#include "installer/privileged/helperprotocol.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace Pakmor {

class HelperConnection
{
    Q_DISABLE_COPY(HelperConnection)

public:
    // timeout: the longest wait for the helper, in milliseconds; -1 takes the handler's
    // reply timeout (FSEngineClientHandler::replyTimeout()).
    explicit HelperConnection(int timeout = -1);
    // The socket is deleted at once in its own thread, otherwise in its thread's event loop.
    ~HelperConnection();

    // Connects through FSEngineClientHandler::connect(), which checks who listens and sends
    // the handshake. False, and broken, when no trusted helper answers.
    bool open();
    bool isBroken() const;
    // Whether the connection is made and has not failed.
    bool isOpen() const;
    // The helper that the connection was made to (FSEngineClientHandler::generation()).
    quint64 generation() const;
    // The installation folder the helper was told on this connection (empty: none yet), which
    // holds for every file name sent on it after.
    QString installationFolder() const;
    void setInstallationFolder(const QString &folder);
    QString errorString() const;
    // Closes the connection for good; later calls fail with reason as their error.
    void setBroken(const QString &reason);

    int timeout() const;
    void setTimeout(int msecs);

    // Writes a request: the command and its arguments in the wire encoding.
    template<typename... Args> bool send(const QString &command, const Args &...arguments)
    {
        return writeBytes(HelperProtocol::request(command, arguments...));
    }

    // Writes a request whose reply nobody reads: the next read of a reply first takes it (and
    // fails when it does not come). A request sent ahead this way costs no wait of its own.
    template<typename... Args> bool sendAhead(const QString &command, const Args &...arguments)
    {
        if (!send(command, arguments...))
            return false;
        skipReply();
        return true;
    }

    // Reads one whole reply: its length field and then every byte of its block.
    bool readReply(QByteArray *block);

    // A request and its reply.
    template<typename... Args>
    bool call(QByteArray *block, const QString &command, const Args &...arguments)
    {
        return send(command, arguments...) && readReply(block);
    }

    // A request whose reply holds one value; defaultValue when the call fails or the block
    // does not hold a value of that type (an unknown command gets an empty block).
    template<typename T, typename... Args>
    T callFor(const T &defaultValue, const QString &command, const Args &...arguments)
    {
        QByteArray block;
        if (!call(&block, command, arguments...))
            return defaultValue;
        T value;
        return decode(block, &value) ? value : defaultValue;
    }

    // Decodes the first value of a reply block.
    template<typename T> static bool decode(const QByteArray &block, T *value)
    {
        QDataStream stream(block);
        stream.setVersion(HelperProtocol::StreamVersion);
        HelperProtocol::readValue(stream, *value);
        return stream.status() == QDataStream::Ok;
    }

    // The pieces of replies that carry raw data after their values: the length field alone,
    // then exactly length bytes (waiting for each part).
    bool readReplyLength(qint32 *length);
    bool readExactly(char *data, qint64 length);

    // Writes bytes to the helper, waiting (bounded) while large amounts are still on their
    // way, so that no more than a little is buffered here.
    bool writeBytes(const QByteArray &bytes);
    bool writeRaw(const char *data, qint64 length);

    // Whether the connection can be taken up again by another client: open, not failed, no
    // reply outstanding, and nothing arrived that nobody asked for (a helper that has gone).
    bool isReusable();

private:
    void skipReply();
    bool takeSkippedReplies();

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Pakmor

#endif // KW_INSTALLER_PRIVILEGED_HELPERCONNECTION_H
