#ifndef KW_INSTALLER_PRIVILEGED_FSENGINECLIENTHANDLER_P_H
#define KW_INSTALLER_PRIVILEGED_FSENGINECLIENTHANDLER_P_H

#include "installer/privileged/fsengineclienthandler.h"
#include "installer/privileged/helperfileaccess.h"

#include <QMutex>
#include <QThread>

#include <atomic>
#include <functional>

namespace Pakmor {

// The keep-alive thread: runs its own event loop and makes one new connection to the
// helper every second while the helper counts as running, which keeps the helper from
// ending for lack of use.
class StillAliveThread : public QThread
{
    Q_OBJECT

public:
    explicit StillAliveThread(FSEngineClientHandler::Private *handler);

public Q_SLOTS:
    void stillAlive();

protected:
    void run() override;

private:
    FSEngineClientHandler::Private *const m_handler;
};

class FSEngineClientHandler::Private
{
public:
    // What one connection needs, taken under dataMutex.
    struct Endpoint
    {
        QHostAddress address;
        quint16 port = 0;
        QString key;
        uint expectedOwner = 0;
    };
    Endpoint endpoint() const;

    // Connects, checks who listens and sends the handshake. No events are processed here:
    // file engines connect from inside Qt's file-engine lookup, on any thread.
    bool connectSocket(QTcpSocket *socket);
    bool listenerTrusted(quint16 port, uint expectedOwner) const;
    void maybeStartServer();
    void maybeStopServer();
    // Polls until a trusted helper answers (true), the start timeout passes or failed()
    // says the launcher has given up (false).
    bool waitForServer(const std::function<bool()> &failed);
    // Asks the keep-alive thread to quit and waits a while for it; false when it still runs.
    bool stopKeepAlive();
    // Run by the application object's destructor (a Qt post routine) while the object still
    // exists: a keep-alive thread that was started but has not entered its event loop yet (a
    // loaded machine, a short run) would otherwise make that loop without an application.
    static void stopKeepAliveWithApplication();

    // Held while the helper is started or stopped.
    QRecursiveMutex mutex;
    // Guards the values below that threads other than the main thread read.
    mutable QMutex dataMutex;
    QHostAddress address;
    quint16 port = 0;
    QString key;
    QString serverCommand;
    QStringList serverArguments;
    bool startServerAsAdmin = false;
    QString startError;

    // Read without a lock by create() (any thread) and by the keep-alive thread.
    std::atomic<bool> serverStarted { false };
    std::atomic<bool> serverStarting { false };
    std::atomic<bool> active { false };
    std::atomic<int> replyTimeout { 30000 };
    std::atomic<int> startTimeout { 90000 };

    StillAliveThread *thread = nullptr;
    // Registered with FileAccess for the life of the handler.
    HelperFileAccess fileAccess;
};

} // namespace Pakmor

#endif // KW_INSTALLER_PRIVILEGED_FSENGINECLIENTHANDLER_P_H
