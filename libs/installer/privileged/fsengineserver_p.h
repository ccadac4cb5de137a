// State that the server shares with its connection threads. Threads hold it by a shared
// pointer, so that a thread that outlives its server (see ~FSEngineServer) never touches
// freed memory.
#ifndef KW_INSTALLER_PRIVILEGED_FSENGINESERVER_P_H
#define KW_INSTALLER_PRIVILEGED_FSENGINESERVER_P_H

#include <QAtomicInt>
#include <QMutex>
#include <QObject>
#include <QString>

namespace Pakmor {

class FSEngineServerShared
{
public:
    QString authorizationKey() const
    {
        QMutexLocker locker(&mutex);
        return key;
    }

    int peerTimeout() const { return timeout.loadAcquire(); }

    // Schedules the deletion of the server once; a no-op when the server is already gone.
    void requestShutdown()
    {
        QMutexLocker locker(&mutex);
        if (server && !shutdownRequested) {
            shutdownRequested = true;
            server->deleteLater();
        }
    }

    mutable QMutex mutex;
    QString key;
    QObject *server = nullptr;
    bool shutdownRequested = false;
    QAtomicInt timeout;
    // Set when the server goes: connections end at their next wake-up.
    QAtomicInt stopRequested;
};

} // namespace Pakmor

#endif // KW_INSTALLER_PRIVILEGED_FSENGINESERVER_P_H
