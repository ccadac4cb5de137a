// Starts the real helper program through the process-wide handler and switches forwarding on,
// as the installer does when it gains administrator rights (here without asking: the helper
// runs as the user of the test).
#ifndef KW_TESTS_PRIVILEGED_HELPERFIXTURE_H
#define KW_TESTS_PRIVILEGED_HELPERFIXTURE_H

#include "installer/privileged/fsengineclienthandler.h"
#include "common/testutils.h"

#include <QDir>
#include <QFileInfo>
#include <QTcpServer>

#include <functional>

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

// The process ids of this process's children (those not collected yet) for which matches(pid)
// holds.
inline QList<qint64> childProcesses(const std::function<bool(qint64)> &matches)
{
    // This process's own table, not the helper's, while forwarding is on.
    const Pakmor::FSEngineClientHandler::LocalScope local;
    QList<qint64> found;
    const QStringList tasks
        = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        const QByteArray children
            = KwTest::readFile(QStringLiteral("/proc/self/task/%1/children").arg(task));
        for (const QByteArray &child : children.split(' ')) {
            const qint64 pid = child.trimmed().toLongLong();
            if (pid > 0 && matches(pid))
                found.append(pid);
        }
    }
    return found;
}

// The process ids of the helper programs that this process started (its children running
// program, not those that have ended): the one that serves, and one given up that has not
// ended yet.
inline QList<qint64> helperProcessIds(const QString &program)
{
    const QString wanted = QFileInfo(program).canonicalFilePath();
    return childProcesses([&wanted](qint64 pid) {
        return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() == wanted;
    });
}

// The process id of the helper program that this process started, or 0 when there is none.
inline qint64 helperProcessId(const QString &program)
{
    return helperProcessIds(program).value(0);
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
