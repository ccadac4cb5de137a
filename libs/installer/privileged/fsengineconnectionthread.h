// FSEngineConnectionThread: serves one connection to the privileged helper. It reads the
// requests of the helper's wire protocol one after the other and executes them with a file
// engine, a settings object and a process object of its own, all living in this thread.
// The thread's parent is the FSEngineServer that accepted the connection; the thread ends
// when the connection closes, fails the handshake, says "shutdown", or stops in the
// middle of a request for the server's peer timeout.
#ifndef KW_INSTALLER_PRIVILEGED_FSENGINECONNECTIONTHREAD_H
#define KW_INSTALLER_PRIVILEGED_FSENGINECONNECTIONTHREAD_H

#include <QByteArray>
#include <QThread>

#include <memory>

namespace Pakmor {

class FSEngineConnectionThread : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY(FSEngineConnectionThread)

public:
    FSEngineConnectionThread(qintptr socketDescriptor, QObject *parent);
    ~FSEngineConnectionThread() override;

    // The user on the other end of the connection (root when not told). A file of the
    // installation's own data that the connection creates for that user (FileAccess::
    // openNewForUser()) with permissions that keep others out is shared with that user's group
    // when the user is not root (see shareWithUsersGroup() in helperplatform.h); nothing else.
    void setPeerUserId(uint userId);

    // Reads the arguments of command from the connection, executes it and returns the
    // reply block. An unknown command gives an empty block and a log line.
    QByteArray handleCommand(const QString &command);

protected:
    void run() override;

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Pakmor

#endif // KW_INSTALLER_PRIVILEGED_FSENGINECONNECTIONTHREAD_H
