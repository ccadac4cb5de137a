// Starts the real helper program through the process-wide handler and switches forwarding on,
// as the installer does when it gains administrator rights (here without asking: the helper
// runs as the user of the test).
#ifndef KW_TESTS_PRIVILEGED_HELPERFIXTURE_H
#define KW_TESTS_PRIVILEGED_HELPERFIXTURE_H

#include "installer/privileged/fsengineclienthandler.h"

#include <QTcpServer>

namespace KwTest {

inline quint16 freeLocalPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

inline bool startHelper(const QString &program)
{
    auto *handler = Pakmor::FSEngineClientHandler::instance();
    const quint16 port = freeLocalPort();
    handler->init(port);
    handler->setStartServerCommand(
        program,
        { QStringLiteral("--startserver"), QString::number(port), handler->authorizationKey() },
        false);
    handler->setActive(true);
    return handler->isActive();
}

// Switches forwarding off and sends the helper away.
inline void stopHelper()
{
    auto *handler = Pakmor::FSEngineClientHandler::instance();
    handler->setActive(false);
    handler->setStartServerCommand(QString());
}

} // namespace KwTest

#endif // KW_TESTS_PRIVILEGED_HELPERFIXTURE_H
