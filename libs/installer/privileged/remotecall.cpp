/*
 * Decides whether calls go to the privileged helper by asking the file-engine client handler
 * whether it is active, and manages a facade's connection. The installation folder is sent ahead
 * on a connection and recorded on it. Closing sends the destroy request only while the connection
 * is still open. ExtendedWait widens the reply timeout for one scope and restores it afterwards.
 */
#include "installer/privileged/remotecall.h"

#include "installer/privileged/fsengineclienthandler.h"
#include "updater/files/fileaccess.h"

#include <limits>

namespace RemoteCall {

bool isForwardingActive()
{
    return Pakmor::FSEngineClientHandler::instance()->isActive();
}

bool sendInstallationFolder(Pakmor::HelperConnection *connection)
{
    const QString folder = FileAccess::installationFolder();
    if (!connection->sendAhead(Pakmor::HelperProtocol::Command::FileSetInstallationFolder, folder))
        return false;
    // Recorded only once sendAhead succeeded.
    connection->setInstallationFolder(folder);
    return true;
}

bool isUsable(const Pakmor::HelperConnection *connection)
{
    return connection && connection->isOpen();
}

void closeConnection(Pakmor::HelperConnection *&connection, const QString &destroyCommand)
{
    if (!connection)
        return;
    // A connection that is no longer open gets no destroy request but is still deleted and set to
    // null.
    if (isUsable(connection)) {
        QByteArray block;
        connection->call(&block, destroyCommand);
    }
    delete connection;
    connection = nullptr;
}

ExtendedWait::ExtendedWait(Pakmor::HelperConnection *connection, int msecs)
    : m_connection(connection)
    , m_timeout(connection->timeout())
{
    // A negative wait or stored timeout means no limit. Otherwise the sum is taken in 64 bits and
    // capped at INT_MAX: a timeout of 5000 and a wait of 1000 give 6000.
    if (msecs < 0 || m_timeout < 0)
        connection->setTimeout(-1);
    else
        connection->setTimeout(
            int(qMin<qint64>(qint64(m_timeout) + msecs, std::numeric_limits<int>::max())));
}

ExtendedWait::~ExtendedWait()
{
    m_connection->setTimeout(m_timeout);
}

} // namespace RemoteCall
