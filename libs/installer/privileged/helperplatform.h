// What the privileged subsystem needs of the operating system: who is on the other end of a
// local TCP connection and who listens on a port, who runs this process and whether it has
// administrator rights, a line from standard input with a time limit, the launcher that
// starts a program with administrator rights, and child processes that get a few bytes on
// their standard input. One source file per platform implements it (helperplatform_linux.cpp).
//
// None of these functions reads or writes a file through Qt's file classes: the installer
// calls some of them while its file access is forwarded to the helper they are about.
#ifndef KW_INSTALLER_PRIVILEGED_HELPERPLATFORM_H
#define KW_INSTALLER_PRIVILEGED_HELPERPLATFORM_H

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace Pakmor {

// -- Sockets

// Who owns the other end of the connected TCP socket socketDescriptor: the socket of a process
// on this machine that the system finds for this very connection's pair of addresses (one
// question to its socket diagnostics; its tables are read where it does not answer), not by
// whoever listens on the port. Known sets userId. NotAccepted: the other end is a
// connection that its listener has not accepted yet, which belongs to nobody so far (a stopped
// listener never accepts it). Closed: the program at the other end has closed its socket
// already, and the system still names the user whose socket it was (until the close has been
// acknowledged, and only a user other than root: some systems name root for every closed
// socket); userId is that user, who is named but never served. Unknown: it cannot be told (the
// peer is not local, has closed its socket and nothing names its user any more, or the system
// gives no answer): such a peer must be treated as unknown.
enum class TcpPeer { Known, NotAccepted, Closed, Unknown };
TcpPeer tcpPeerOwner(qintptr socketDescriptor, uint *userId);

// The user ids that own the sockets that take a connection to address and port: those
// listening on that very address (IPv4 sockets, and IPv6 sockets bound to its IPv4-mapped
// form) or, only when there is none, those listening on every address. The system hands a
// connection to such a listener, never to one on another address of the same port. False when
// the system's tables cannot be read; an empty list means nobody takes the connection. The
// installer asks before it hands its authorization key to a helper: a program of another
// user that got hold of the helper's port must never learn the key. A listener of another
// user on another address of the port (127.0.0.2, say) is no concern of the helper's.
bool tcpListenerOwners(const QHostAddress &address, quint16 port, QList<uint> *owners);

// The ports on which a connection to address would be taken (by a listener of any user), from
// one reading of the tables: so that a free port is found among many at once. False when the
// tables cannot be read.
bool tcpListenedPorts(const QHostAddress &address, QSet<quint16> *ports);

// A TCP connection of the installer to its helper as a plain descriptor, which any thread may
// use (one at a time): Qt's sockets belong to the thread that made them, and the remote file
// engines are used by whichever thread holds their file. The descriptors do not block; the
// waits below have their own time limits.

// Connects to address and port, waiting at most msecs. The descriptor, or -1 with the reason
// in errorString; refused, when given, tells whether nothing listens there.
qintptr connectTcpSocket(const QHostAddress &address, quint16 port, int msecs, QString *errorString,
                         bool *refused = nullptr);

enum class SocketWait { Ready, TimedOut, Failed };
// Waits until the socket can be read (data, or the peer's end) or written, at most msecs (-1:
// without a limit).
SocketWait waitForSocket(qintptr socket, bool forWriting, int msecs);
// Hands bytes to the system: how many it took, 0 when it takes none now, -1 on an error (a
// connection the peer closed among them; no signal is raised).
qint64 sendOnSocket(qintptr socket, const char *data, qint64 size);
// Takes what has arrived: the count, 0 at the peer's end, -1 on an error, -2 when nothing is
// there now.
qint64 receiveFromSocket(qintptr socket, char *data, qint64 size);
void closeSocket(qintptr socket);
// The reason of the last failed call of this thread, as the system words it.
QString lastSocketError();

// -- This process

// The real user id of this process.
uint currentUserId();

// The user id whose rights this process uses: the owner of the sockets it opens.
uint effectiveUserId();

// Whether this process runs with administrator rights already.
bool runsWithAdminRights();

// The user who started this process through the launcher that gave it administrator rights:
// the user id pkexec leaves in PKEXEC_UID or, failing that, the one sudo leaves in SUDO_UID.
// The helper serves that user's installer, and the folder rules protect that user's home. False
// when neither variable holds a user id; each one set to something else is passed over and
// named in ignored as NAME="value".
bool launchingUserId(uint *userId, QStringList *ignored = nullptr);

// Keeps this process running when SIGINT, SIGHUP or SIGTERM arrives. Ctrl-C, a closed terminal
// and a canceled job reach the installer's whole process group, the helper included, and the
// installer answers them with a rollback that needs the helper to its end; the helper still
// ends by its own rule once the installer stops connecting. Programs it starts get the default
// behaviour of these signals.
void keepRunningOnInterrupts();

// Writes line and a line end to standard output, which the installer that started the helper
// reads (the port the helper chose), and then points standard output at standard error: the
// installer reads nothing more there, and the programs the helper starts must not write into
// its pipe. False with the reason in errorString when the line could not be written.
bool tellOnStandardOutput(const QByteArray &line, QString *errorString);

// Whether the other end of standard input has been closed, without reading from it: the
// installer that holds it has ended or has given up this helper.
bool standardInputClosed();

// Reads one line from standard input, waiting at most msecs for it; the line end is not
// part of the result. Reads at most maxBytes bytes. False with a reason in errorString when
// no complete line arrived (time out, end of input before any byte, a line too long).
bool readStandardInputLine(int msecs, int maxBytes, QByteArray *line, QString *errorString);

// The descriptor of standard input, for a watch on it.
int standardInputDescriptor();
// Takes what standard input holds now, without waiting, and drops it. True once its end has
// been reached (or it cannot be read any more): the installer that started the helper holds
// the other end for as long as it lives.
bool standardInputHasEnded();

// Lets the primary group of userId read a file that others may not read, through its open
// descriptor: the group becomes that user's, and reads (and runs) what the owner may, never
// writes. What the helper creates for a user who is not root stays root's, and that user can
// still read it. With keepOnly, only a file whose group is that user's already (shared when it
// was made) is changed: permissions set on it later keep it readable for them. False with the
// reason in errorString.
bool shareWithUsersGroup(int descriptor, uint userId, bool keepOnly, QString *errorString);

// -- Starting programs

// The command in front of a program's absolute path and arguments that starts it with
// administrator rights, chosen from what the PATH of environment offers. Empty when the
// system offers no such launcher.
QStringList adminRightsLauncher(const QProcessEnvironment &environment);

// Starts command (the program first, found in PATH when it has no slash, then its arguments)
// as a child process with standardInput at the start of its standard input, and sets
// processId. With inputEnd null that is the whole of its input; otherwise the writing end of
// the child's input stays open in this process and *inputEnd is its descriptor (closed on
// exec, so no other program started from here holds it): the child reads the end of its input
// only once this process has closed it or has ended, however it ended. False with a reason in
// errorString when it cannot be started (also when the input is too long to be handed over
// before the child runs).
// With outputEnd, the child's standard output is a pipe too, whose reading end (which does not
// block) *outputEnd is; otherwise the child writes where this process does.
bool startChildProcess(const QStringList &command, const QByteArray &standardInput,
                       qint64 *processId, QString *errorString, int *inputEnd = nullptr,
                       int *outputEnd = nullptr);
// Closes a descriptor that startChildProcess() gave.
void closeChildInput(int inputEnd);

// Takes what the child's output pipe outputEnd holds now, without waiting, and appends it to
// data. Data when something was taken, Nothing when nothing is there yet, Ended once every
// writer has closed it (or it cannot be read).
enum class PipeRead { Data, Nothing, Ended };
PipeRead readChildOutput(int outputEnd, QByteArray *data);

// Whether the child processId, started by startChildProcess(), has ended; then exitCode is
// its exit code (128 plus the signal number when a signal ended it, -1 when it cannot be
// told). Once it said true it must not be asked about that child again.
bool childProcessHasEnded(qint64 processId, int *exitCode);

// Lets the child processId, started by startChildProcess() and not collected yet, go on when it
// was stopped (SIGCONT), and with it the processes it started and theirs, as far as this
// process may signal them: a user may let the processes of the own session go on, also root's
// that a launcher started for it.
void continueChildProcess(qint64 processId);

// Asks the child processId, started by startChildProcess() and not collected yet, to end
// (SIGTERM): a launcher that waits for a password nobody will type any more. A launcher that runs
// as root takes it from the user who started it and passes it on to its program.
void endChildProcess(qint64 processId);

// Collects the exit status of the running child processId in the background whenever it
// ends, so that it leaves no zombie behind.
void reapChildProcessWhenEnded(qint64 processId);

} // namespace Pakmor

#endif // KW_INSTALLER_PRIVILEGED_HELPERPLATFORM_H
