#include "installer/privileged/fsengineserver.h"

#include "installer/privileged/fsengineconnectionthread.h"
#include "installer/privileged/fsengineserver_p.h"
#include "installer/privileged/helperplatform.h"
#include "installer/privileged/helperprotocol.h"
#include "updater/system/processlimits.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QMap>
#include <QSet>
#include <QSharedPointer>
#include <QStringList>
#include <QTcpSocket>
#include <QTimer>

#include <unistd.h>

namespace Pakmor {

// Once the connection threads were asked to stop, they notice it within a quarter of a
// second unless a command keeps them busy; this is how long the server gives them.
static const int StopGracePeriod = 5000;

class FSEngineServer::Private
{
public:
    QSharedPointer<FSEngineServerShared> shared = QSharedPointer<FSEngineServerShared>::create();
    QTimer idleTimer;
    QSet<uint> allowedUsers;
    int shutdownTimeout = HelperProtocol::ShutdownTimeout;
    // Refused connections by user; those whose user could not be told under scUnknownUser.
    QMap<qint64, int> refused;
    static constexpr qint64 scUnknownUser = -1;

    void reportRefused() const;
};

void FSEngineServer::Private::reportRefused() const
{
    if (refused.isEmpty())
        return;
    int total = 0;
    QStringList users;
    for (auto it = refused.cbegin(); it != refused.cend(); ++it) {
        total += it.value();
        users.append(it.key() == scUnknownUser
                         ? QStringLiteral("a user that could not be determined: %1").arg(it.value())
                         : QStringLiteral("user %1: %2").arg(it.key()).arg(it.value()));
    }
    qWarning("Refused %d helper connection%s of other users (%s).", total, total == 1 ? "" : "s",
             qPrintable(users.join(QLatin1String(", "))));
}

FSEngineServer::FSEngineServer(quint16 port, QObject *parent)
    : FSEngineServer(QHostAddress(QHostAddress::LocalHost), port, parent)
{ }

FSEngineServer::FSEngineServer(const QHostAddress &address, quint16 port, QObject *parent)
    : QTcpServer(parent)
    , d(new Private)
{
    d->shared->server = this;
    d->shared->timeout.storeRelease(HelperProtocol::PeerTimeout);
    d->allowedUsers.insert(0);
    d->allowedUsers.insert(currentUserId());

    listen(address, port);

    if (QCoreApplication *app = QCoreApplication::instance())
        connect(&d->idleTimer, &QTimer::timeout, app, &QCoreApplication::quit);
    d->idleTimer.setSingleShot(true);
    d->idleTimer.setInterval(HelperProtocol::IdleInterval);
    d->idleTimer.start();
}

FSEngineServer::~FSEngineServer()
{
    close();
    d->reportRefused();
    bool gracefully = false;
    {
        QMutexLocker locker(&d->shared->mutex);
        d->shared->server = nullptr;
        gracefully = d->shared->shutdownRequested;
    }

    const QList<FSEngineConnectionThread *> threads
        = findChildren<FSEngineConnectionThread *>(QString(), Qt::FindDirectChildrenOnly);
    // After "shutdown" the other connections may still be doing the installer's work; give
    // them time to end by themselves. An idle end or a plain deletion does not wait.
    if (gracefully) {
        QDeadlineTimer deadline(d->shutdownTimeout);
        for (FSEngineConnectionThread *thread : threads)
            thread->wait(deadline);
    }
    d->shared->stopRequested.storeRelease(1);
    QDeadlineTimer deadline(StopGracePeriod);
    for (FSEngineConnectionThread *thread : threads) {
        if (!thread->wait(deadline)) {
            // Deleting a running thread would abort the process; it keeps its own share
            // of the state and goes with the process.
            qWarning("A connection of the helper did not end; leaving it behind.");
            thread->setParent(nullptr);
        }
    }
}

void FSEngineServer::setAuthorizationKey(const QString &key)
{
    QMutexLocker locker(&d->shared->mutex);
    d->shared->key = key;
}

QString FSEngineServer::authorizationKey() const
{
    return d->shared->authorizationKey();
}

void FSEngineServer::addAllowedUser(uint userId)
{
    d->allowedUsers.insert(userId);
}

bool FSEngineServer::isAllowedUser(uint userId) const
{
    return d->allowedUsers.contains(userId);
}

void FSEngineServer::enableTestMode()
{
    setAuthorizationKey(HelperProtocol::testAuthorizationKey());
    d->idleTimer.disconnect();
}

void FSEngineServer::setServesWhileInputOpen(bool serves)
{
    d->shared->servesWhileInputOpen.storeRelease(serves ? 1 : 0);
}

void FSEngineServer::setIdleInterval(int msecs)
{
    d->idleTimer.setInterval(msecs);
}

int FSEngineServer::idleInterval() const
{
    return d->idleTimer.interval();
}

void FSEngineServer::setPeerTimeout(int msecs)
{
    d->shared->timeout.storeRelease(msecs);
}

int FSEngineServer::peerTimeout() const
{
    return d->shared->peerTimeout();
}

void FSEngineServer::setShutdownTimeout(int msecs)
{
    d->shutdownTimeout = msecs;
}

int FSEngineServer::shutdownTimeout() const
{
    return d->shutdownTimeout;
}

QSharedPointer<FSEngineServerShared> FSEngineServer::sharedState() const
{
    return d->shared;
}

void FSEngineServer::incomingConnection(qintptr socketDescriptor)
{
    // Any local user can connect to the port; only the installer's user and root are
    // served. A peer that cannot be identified is refused too. Only a connection that is
    // served is a sign of life: a stranger who keeps connecting must not keep the helper
    // running (the installer's keep-alive ticks wait for a reply, so they are identified).
    // One that its program closed before it came to be served is refused; the summary names
    // its user where the system still does (a stranger's connection that is opened and closed
    // at once), and leaves out those of the users the helper serves.
    uint userId = 0;
    const TcpPeer peer = tcpPeerOwner(socketDescriptor, &userId);
    const bool named = peer == TcpPeer::Known || peer == TcpPeer::Closed;
    const bool allowed = named && isAllowedUser(userId);
    if (peer != TcpPeer::Known || !allowed) {
        if (!named)
            ++d->refused[Private::scUnknownUser];
        else if (!allowed)
            ++d->refused[qint64(userId)];
        QTcpSocket socket;
        if (socket.setSocketDescriptor(socketDescriptor))
            socket.abort();
        return;
    }

    // Where no descriptor is left for the event loop of the connection's thread, the connection
    // goes unserved: its client takes that for a helper that does not answer, and says so.
    const QString shortage = VexoUpdater::threadStartProblem();
    if (!shortage.isEmpty()) {
        qWarning().noquote() << QStringLiteral("Not serving a connection: %1").arg(shortage);
        ::close(int(socketDescriptor));
        return;
    }
    d->idleTimer.start();
    auto *thread = new FSEngineConnectionThread(socketDescriptor, this);
    thread->setPeerUserId(userId);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::InheritPriority);
}

} // namespace Pakmor
