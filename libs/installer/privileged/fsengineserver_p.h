// State that the server shares with its connection threads. Threads hold it by a shared
// pointer, so that a thread that outlives its server (see ~FSEngineServer) never touches
// freed memory.
#ifndef KW_INSTALLER_PRIVILEGED_FSENGINESERVER_P_H
#define KW_INSTALLER_PRIVILEGED_FSENGINESERVER_P_H

#include "installer/privileged/helperplatform.h"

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
    // Set when the installer holds standard input open for as long as it wants this helper.
    QAtomicInt servesWhileInputOpen;

    // Whether a request that has arrived may still be carried out: not once the installer has
    // let go of the helper (it gave it up as stalled, or ended), whatever it had sent before.
    bool installerStillThere() const
    {
        return !servesWhileInputOpen.loadAcquire() || !standardInputClosed();
    }
};

} // namespace Pakmor

#endif // KW_INSTALLER_PRIVILEGED_FSENGINESERVER_P_H
