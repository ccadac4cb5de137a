// What the process and settings facades share when they work through the privileged helper:
// deciding whether a call goes there, opening and closing a facade's own connection, and the
// call helpers. Each facade owns one HelperConnection, with one request at a time.
//
// Every wait has a limit: the handler's reply timeout, plus whatever time a call asks the
// helper itself to wait (waitForStarted, waitForFinished; the process facade asks for its waits
// in pieces of a second, so that a helper that stops answering is noticed within the reply
// timeout). A wait that runs out gives the helper up (FSEngineClientHandler::giveUpHelper()).
// A connection that fails once is
// given up for good (HelperConnection), so a late reply is never read as the answer to a later
// request; the failed call yields its result type's default value, and the facade's next call
// opens a new connection.
#ifndef KW_INSTALLER_PRIVILEGED_REMOTECALL_H
#define KW_INSTALLER_PRIVILEGED_REMOTECALL_H

#include "installer/privileged/helperconnection.h"

namespace RemoteCall {

// Whether calls are to go to the privileged helper right now.
bool isForwardingActive();

// Whether connection is there and still connected.
bool isUsable(const Pakmor::HelperConnection *connection);

// Sends the installation folder of this process (FileAccess::installationFolder()) ahead on
// connection: the helper keeps what it changes below it inside it, a facade's files included.
bool sendInstallationFolder(Pakmor::HelperConnection *connection);

// Opens a new connection to the helper and sends the facade's create request, after the
// installation folder. Returns the connection, or null when the helper cannot be reached or
// does not answer the request; then reason, when given, says why.
template<typename... Args>
Pakmor::HelperConnection *openConnection(const QString &createCommand, QString *reason,
                                         const Args &...arguments)
{
    auto *connection = new Pakmor::HelperConnection;
    QByteArray block;
    if (!connection->open() || !sendInstallationFolder(connection)
        || !connection->call(&block, createCommand, arguments...)) {
        if (reason)
            *reason = connection->errorString();
        delete connection;
        return nullptr;
    }
    return connection;
}

// Sends the destroy request and waits for its answer (so the helper has released its object,
// which for settings writes pending changes), then releases the connection. connection is
// null afterwards.
void closeConnection(Pakmor::HelperConnection *&connection, const QString &destroyCommand);

// Gives a call that asks the helper to wait msecs (-1: without limit) as much time on top of
// the usual reply timeout, for as long as the scope lasts.
class ExtendedWait
{
public:
    ExtendedWait(Pakmor::HelperConnection *connection, int msecs);
    ~ExtendedWait();

private:
    Q_DISABLE_COPY(ExtendedWait)
    Pakmor::HelperConnection *const m_connection;
    const int m_timeout;
};

} // namespace RemoteCall

// Calls command with arguments in the helper and returns its result (enumerations travel as
// int); the type's default value when the call fails.
template<typename T, typename... Args>
T callRemoteMethod(Pakmor::HelperConnection *connection, const QString &command,
                   const Args &...arguments)
{
    return connection->callFor<T>(T {}, command, arguments...);
}

// Calls a command that has no result; false when the helper did not answer.
template<typename... Args>
bool callRemoteVoidMethod(Pakmor::HelperConnection *connection, const QString &command,
                          const Args &...arguments)
{
    QByteArray block;
    return connection->call(&block, command, arguments...);
}

#endif // KW_INSTALLER_PRIVILEGED_REMOTECALL_H
