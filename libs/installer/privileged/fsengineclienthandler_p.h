#ifndef KW_INSTALLER_PRIVILEGED_FSENGINECLIENTHANDLER_P_H
#define KW_INSTALLER_PRIVILEGED_FSENGINECLIENTHANDLER_P_H

#include "installer/privileged/fsengineclienthandler.h"
#include "installer/privileged/helperconnection.h"
#include "installer/privileged/helperfileaccess.h"

#include <QMutex>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace Pakmor {

// The keep-alive thread: runs its own event loop and makes one new connection to the
// helper every second while the helper counts as running, which keeps the helper from
// ending for lack of use. Each tick waits for one reply: only a connection that the helper
// has taken (and found to be the installer's) counts as a sign of life.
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

    // Connects (attempts of connectTimeout each), checks who took the connection (waiting up to
    // acceptTimeout for the helper to accept it; -1: the reply timeout) and sends the
    // handshake. No events are processed here: file engines connect from inside Qt's
    // file-engine lookup, on any thread. A helper that no longer takes connections, or does not
    // accept them in time, is given up (giveUp()).
    bool connectSocket(HelperSocket *socket, int attempts = 3, int connectTimeout = 10000,
                       int acceptTimeout = -1);
    enum class Peer { Trusted, Untrusted, NotAccepted };
    // Who is on the other end of the connection socket has made: the owner of that very
    // connection, once the listener has accepted it (waiting up to msecs for that).
    Peer peerOf(HelperSocket *socket, quint16 port, uint expectedOwner, int msecs) const;
    // One keep-alive tick: a new connection that the helper answers; a helper that does not
    // answer within the reply timeout, or has gone, is given up.
    void tick();
    // Gives up the helper that this process started, when connectionGeneration is still its
    // own: it counts as not running, its standard input is closed (which ends it, and stops it
    // from carrying out what it was sent before, should it ever go on), its connections fail at
    // once, and reason is kept for the run's failure (lossReason()).
    void giveUp(quint64 connectionGeneration, const QString &reason);
    QString stalledText() const;
    void maybeStartServer();
    void maybeStopServer();
    // Starts the helper once and waits for it: how that ended, why it failed (when a reason
    // is known) and whether a program to obtain the rights was at hand.
    enum class Launch { Answered, PortTaken, Failed, Canceled };
    // portFromHelper: the helper picks its port and tells it on its standard output.
    Launch launch(const QString &command, const QStringList &launchArguments,
                  const QByteArray &input, bool asAdmin, bool portFromHelper, QString *failure,
                  bool *launcherFound);
    // Moves to a port that no other program holds (the configured one when it is free) and
    // writes it into arguments after "--startserver". False when the range has none.
    bool takeFreePort(QStringList *arguments, QList<quint16> *tried, QString *failure);
    // Polls until a trusted helper answers (true), the start timeout passes or failed()
    // says the launcher has given up (false). With portOutput (the reading end of the helper's
    // standard output, or -1) the port is the one the helper tells there.
    bool waitForServer(const std::function<bool()> &failed, int portOutput = -1);
    // Takes the helper's line about its port from what its standard output brought so far.
    bool takeToldPort(int portOutput, QByteArray *received);
    // Closes the idle connections and counts a new helper generation.
    void dropIdleConnections();
    // Asks the keep-alive thread to quit and waits a while for it; false when it still runs.
    bool stopKeepAlive();
    // Run by the application object's destructor (a Qt post routine) while the object still
    // exists: a keep-alive thread that was started but has not entered its event loop yet (a
    // loaded machine, a short run) would otherwise make that loop without an application.
    // The helper this process started is told to end then too: the run is over.
    static void endWithApplication();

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
    // Why the helper was given up (giveUp()).
    QString lossReason;
    // Lets the launcher of the running helper, and the helper, go on when they were stopped, and
    // tells whether the launcher has ended (giveUp()). It holds the launcher.
    std::function<bool()> resumeLauncher;

    // Lets a given-up helper's launcher and the helper go on, again and again on a thread of its
    // own, until the launcher has ended (or a limit has passed): stopped, neither could end.
    void letGoOn(std::function<bool()> resume);
    // Waits at most msecs for the launchers being let go on to end; a thread that goes on longer
    // is left to the process's end.
    void waitForLetGo(int msecs);
    struct GoingOn
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    QMutex goingOnMutex;
    std::vector<GoingOn> goingOn;

    // The reply timeout a handler starts with (FSEngineClientHandler::replyTimeout()).
    static int initialReplyTimeout();

    // Read without a lock by create() (any thread) and by the keep-alive thread.
    std::atomic<bool> serverStarted { false };
    std::atomic<bool> serverStarting { false };
    std::atomic<bool> active { false };
    std::atomic<int> replyTimeout { initialReplyTimeout() };
    // No wait for the helper lasts longer than the wait for any of its replies.
    std::atomic<int> startTimeout { initialReplyTimeout() };
    // The run was canceled while the helper was being started (cancelStart()).
    std::atomic<bool> startCanceled { false };

    StillAliveThread *thread = nullptr;
    // Registered with FileAccess for the life of the handler.
    HelperFileAccess fileAccess;

    // The helper counts as started by this process (not one of test mode): it is told to end
    // with the application.
    std::atomic<bool> launched { false };
    // Holds the started helper's standard input open (HelperLauncher::startWithLifeline()).
    std::atomic<int> lifeline { -1 };
    // The helper was given up: no connection is tried until another one has started.
    std::atomic<bool> lost { false };
    // Connections of this generation and those before it belong to a helper given up.
    std::atomic<quint64> givenUpGeneration { 0 };

    // Connections given back by remote file engines, for the next ones.
    QMutex idleMutex;
    std::vector<std::unique_ptr<HelperConnection>> idle;
    std::atomic<quint64> generation { 1 };
};

} // namespace Pakmor

#endif // KW_INSTALLER_PRIVILEGED_FSENGINECLIENTHANDLER_P_H
