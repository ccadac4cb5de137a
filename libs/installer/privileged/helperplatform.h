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
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace Pakmor {

// -- Sockets

// The user id that owns the other end of the connected TCP socket socketDescriptor, when
// that end is a socket of a process on this machine. False when it cannot be told (the
// peer is not local, has already closed its socket, or the system gives no answer): such a
// peer must be treated as unknown.
bool tcpPeerUserId(qintptr socketDescriptor, uint *userId);

// The user ids that own the sockets listening on port, on any local address, IPv4 and IPv6.
// False when the system's tables cannot be read; an empty list means nobody listens. The
// installer asks before it hands its authorization key to a helper: a program of another
// user that got hold of the helper's port must never learn the key.
bool tcpListenerOwners(quint16 port, QList<uint> *owners);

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

// Reads one line from standard input, waiting at most msecs for it; the line end is not
// part of the result. Reads at most maxBytes bytes. False with a reason in errorString when
// no complete line arrived (time out, end of input before any byte, a line too long).
bool readStandardInputLine(int msecs, int maxBytes, QByteArray *line, QString *errorString);

// -- Starting programs

// The command in front of a program's absolute path and arguments that starts it with
// administrator rights, chosen from what the PATH of environment offers. Empty when the
// system offers no such launcher.
QStringList adminRightsLauncher(const QProcessEnvironment &environment);

// Starts command (the program first, found in PATH when it has no slash, then its arguments)
// as a child process with standardInput as the whole of its standard input, and sets
// processId. False with a reason in errorString when it cannot be started (also when the
// input is too long to be handed over before the child runs).
bool startChildProcess(const QStringList &command, const QByteArray &standardInput,
                       qint64 *processId, QString *errorString);

// Whether the child processId, started by startChildProcess(), has ended; then exitCode is
// its exit code (128 plus the signal number when a signal ended it, -1 when it cannot be
// told). Once it said true it must not be asked about that child again.
bool childProcessHasEnded(qint64 processId, int *exitCode);

// Collects the exit status of the running child processId in the background whenever it
// ends, so that it leaves no zombie behind.
void reapChildProcessWhenEnded(qint64 processId);

} // namespace Pakmor

#endif // KW_INSTALLER_PRIVILEGED_HELPERPLATFORM_H
