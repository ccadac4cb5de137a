// What the privileged helper needs of the operating system: who is on the other end of a
// local TCP connection, who runs the helper, and a line from standard input with a time
// limit. One source file per platform implements it.
#ifndef KW_INSTALLER_PRIVILEGED_HELPERPLATFORM_H
#define KW_INSTALLER_PRIVILEGED_HELPERPLATFORM_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace Pakmor {

// The user id that owns the other end of the connected TCP socket socketDescriptor, when
// that end is a socket of a process on this machine. False when it cannot be told (the
// peer is not local, has already closed its socket, or the system gives no answer): such a
// peer must be treated as unknown.
bool tcpPeerUserId(qintptr socketDescriptor, uint *userId);

// The real user id of this process.
uint currentUserId();

// Reads one line from standard input, waiting at most msecs for it; the line end is not
// part of the result. Reads at most maxBytes bytes. False with a reason in errorString when
// no complete line arrived (time out, end of input before any byte, a line too long).
bool readStandardInputLine(int msecs, int maxBytes, QByteArray *line, QString *errorString);

} // namespace Pakmor

#endif // KW_INSTALLER_PRIVILEGED_HELPERPLATFORM_H
