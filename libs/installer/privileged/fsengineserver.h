// FSEngineServer: the listening side of the privileged helper. It accepts local TCP
// connections from the installer, serves each one on a connection thread of its own
// (FSEngineConnectionThread) and ends the helper's event loop when the installer stops
// connecting for the idle interval. Only connections of root and of the users added with
// addAllowedUser() (besides the user that runs the helper) are served; every other one is
// closed at once, and counted: the server names the refused ones in one line when it goes, so
// that another user's flood of connections does not flood the installer's terminal.
#ifndef KW_INSTALLER_PRIVILEGED_FSENGINESERVER_H
#define KW_INSTALLER_PRIVILEGED_FSENGINESERVER_H

#include <QHostAddress>
#include <QSharedPointer>
#include <QTcpServer>

#include <memory>

namespace Pakmor {

class FSEngineServerShared;

class FSEngineServer : public QTcpServer
{
    Q_OBJECT
    Q_DISABLE_COPY(FSEngineServer)

public:
    // Starts listening at once; isListening() tells whether that worked.
    explicit FSEngineServer(quint16 port, QObject *parent = nullptr);
    FSEngineServer(const QHostAddress &address, quint16 port, QObject *parent = nullptr);
    // Stops listening and waits for the connection threads: after a "shutdown" request up
    // to the shutdown timeout for them to end by themselves, then they are asked to stop.
    // A thread that still has not ended after that is left behind.
    ~FSEngineServer() override;

    void setAuthorizationKey(const QString &key);
    QString authorizationKey() const;

    // Serves connections of this user too (the user that started the installer).
    void addAllowedUser(uint userId);
    bool isAllowedUser(uint userId) const;

    // Fixed test key and no idle end.
    void enableTestMode();

    // The installer holds this process's standard input open for as long as it wants the
    // helper: once the other end is closed, no connection carries out a request any more, also
    // one that arrived before.
    void setServesWhileInputOpen(bool serves);

    void setIdleInterval(int msecs);
    int idleInterval() const;
    void setPeerTimeout(int msecs);
    int peerTimeout() const;
    void setShutdownTimeout(int msecs);
    int shutdownTimeout() const;

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    friend class FSEngineConnectionThread;
    QSharedPointer<FSEngineServerShared> sharedState() const;

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Pakmor

#endif // KW_INSTALLER_PRIVILEGED_FSENGINESERVER_H
