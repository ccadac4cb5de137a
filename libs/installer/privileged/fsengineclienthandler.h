// FSEngineClientHandler: the process-wide switch that forwards file access to the privileged
// helper. It owns the helper's start command, port and authorization key, starts the helper
// when forwarding is switched on (setActive(true), from the main thread), stops it on
// request and keeps it alive with a connection every second. While forwarding is on, every
// ordinary file name that Qt's file classes open is served by a remote file engine
// (FSEngineClient) inside the helper; archive URLs and compiled-in resources stay local.
//
// The helper started with the port "-" picks a free port itself (of its range while one is
// free, otherwise one the system picks: other users may hold the whole range) and tells it on
// its standard output, which this process reads: nobody can learn the port from the process
// list before the helper listens there. Before the key is sent on any connection, the other
// end of that very connection (not whoever listens on the port) must belong to root (to this
// process's user when the helper is not started as administrator): a program of another user
// that took the port, or was handed the listening socket, never learns the key. A port named
// on the command line that another program holds is no failure: the helper starts on another
// one of the range.
//
// The helper lives as long as this process needs it: the process holds the helper's standard
// input open (the helper ends soon after this process has ended, however it ended), tells it
// to end when the application object goes, and keeps it from ending for lack of use meanwhile.
// A helper that stops answering for the reply timeout (the keep-alive tick, or any call), or
// stops taking connections, is given up: it counts as not running, its standard input is
// closed, every call to it fails at once, and the next switch-on (setActive(true)) starts a new
// one, for a rollback above all.
#ifndef KW_INSTALLER_PRIVILEGED_FSENGINECLIENTHANDLER_H
#define KW_INSTALLER_PRIVILEGED_FSENGINECLIENTHANDLER_H

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <QtCore/private/qabstractfileengine_p.h>

#include <memory>

namespace Pakmor {

class HelperConnection;
class HelperSocket;

class FSEngineClientHandler : public QAbstractFileEngineHandler
{
    Q_DISABLE_COPY(FSEngineClientHandler)

public:
    // The one handler of the process, created (and registered with Qt) on first use.
    static FSEngineClientHandler *instance();
    ~FSEngineClientHandler() override;

    // A remote file engine while forwarding is on and the helper counts as running; null
    // (the file is opened locally) when forwarding is off or the helper is being started,
    // and for empty names, names beginning with ':' and URLs with a lower-case scheme.
    // Never starts the helper: while it is down, the engine it gives fails every call.
    QAbstractFileEngine *create(const QString &fileName) const override;
    // Whether create() gives a remote engine for fileName now. FileAccess's operations on a
    // path go to the helper under the same condition.
    bool forwards(const QString &fileName) const;

    // Where the helper listens; starts the keep-alive thread. The thread runs an event loop,
    // which needs the application object: it ends when that object is destroyed (before Qt
    // clears it), and the next init() starts it again.
    void init(quint16 port, const QHostAddress &address = QHostAddress(QHostAddress::LocalHost));
    quint16 port() const;

    // How to start the helper: command and arguments (the authorization key among them,
    // which is handed to the helper on its standard input instead: its place on the command
    // line gets "-"). A helper that runs is stopped first.
    void setStartServerCommand(const QString &command, const QStringList &arguments,
                               bool startAsAdmin = false);
    void setStartServerCommand(const QString &command, bool startAsAdmin = false);

    QString authorizationKey() const;
    bool isActive() const;
    bool isServerRunning() const;

    // Switches forwarding on or off. On: starts the helper unless it runs (only from the
    // main thread: it may ask the user), and forwarding is on only when the helper answers.
    // Off: the helper keeps running until the keep-alive ticks stop.
    void setActive(bool active);
    // Why the last start of the helper failed, when the failure has a known reason (no
    // program to obtain administrator rights, a launcher that cannot be started); empty
    // otherwise and after a start that succeeded.
    QString errorString() const;

    // The connection routine shared by every client of the helper: connects (a few attempts),
    // checks who listens and sends the handshake. False when no trusted helper answered.
    bool connect(HelperSocket *socket);

    // Connections that remote file engines gave back between their calls, taken up by the
    // next engine of any thread instead of a new connection: every new connection costs the
    // check of who listens and a thread in the helper, and an installation's engines make
    // thousands of calls. Null when none is idle.
    std::unique_ptr<HelperConnection> takeIdleConnection();
    // Keeps connection for the next engine, when it is still usable and made to the helper
    // that runs now; closes it otherwise.
    void giveBackConnection(std::unique_ptr<HelperConnection> connection);
    // Counts the helpers this process has used: it changes whenever one starts or stops, and
    // a connection belongs to the one it was made to.
    quint64 generation() const;

    // Fixed test key, and the helper counts as running without being started.
    void enableTestMode();

    // Gives up the helper this process started, when generation (of a connection) is still the
    // helper's: a call that waited the reply timeout in vain says so. reason, when empty, says
    // that the helper stopped answering. A helper of test mode is never given up.
    void giveUpHelper(quint64 generation, const QString &reason = QString());
    // Whether the connections of generation belong to a helper that was given up.
    bool isGivenUp(quint64 generation) const;
    // Asks the helper whether it is still there, after a connection of generation ended without
    // a reply: a helper that has ended (killed, crashed) is given up, as the keep-alive tick
    // would give it up, so that the run rolls back through a new one. A helper that merely
    // closed that one connection stays in use.
    void checkHelper(quint64 generation);
    // Why the helper this process started was given up; empty while none was, and again once
    // another one has started.
    QString lossReason() const;

    // The longest wait for a reply of the helper (and for written data to leave): 30000 ms,
    // unless the environment variable KITWARDEN_HELPER_REPLY_TIMEOUT names other whole seconds
    // (at most an hour), as tests that stop a helper on purpose do.
    int replyTimeout() const;
    void setReplyTimeout(int msecs);
    // The longest wait for a started helper to answer (the user may be typing a password):
    // the reply timeout the handler started with; after it the helper counts as not started.
    int startTimeout() const;
    void setStartTimeout(int msecs);
    // The run that waits for the helper to start has been canceled (Ctrl-C, SIGTERM): the
    // start being waited for ends at once, as failed, and its launcher is told to end (a
    // launcher that asks for a password would otherwise keep waiting for it). Any thread; a
    // start that begins later (a rollback's) is not affected.
    void cancelStart();

    // While an object of this class lives, file names opened on the current thread stay
    // local. The helper client's own work (its diagnostics above all, which a message
    // handler may write to a file) must never be forwarded to the helper it is talking to.
    class LocalScope
    {
        Q_DISABLE_COPY(LocalScope)

    public:
        LocalScope();
        ~LocalScope();
    };

    class Private;

private:
    FSEngineClientHandler();
    std::unique_ptr<Private> d;
};

} // namespace Pakmor

#endif // KW_INSTALLER_PRIVILEGED_FSENGINECLIENTHANDLER_H
