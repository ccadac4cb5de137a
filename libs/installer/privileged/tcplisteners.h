// Who listens on a local TCP port. The installer asks before it hands its authorization key
// to a helper: a program of another user that got hold of the helper's port must never
// learn the key. One source file per platform implements it.
#ifndef KW_INSTALLER_PRIVILEGED_TCPLISTENERS_H
#define KW_INSTALLER_PRIVILEGED_TCPLISTENERS_H

#include <QList>
#include <QtGlobal>

namespace Pakmor {

// The user ids that own the sockets listening on port, on any local address, IPv4 and IPv6.
// False when the system's tables cannot be read; an empty list means nobody listens.
// Reads no file through Qt's file classes, so it is safe while file access is forwarded to
// the helper.
bool tcpListenerOwners(quint16 port, QList<uint> *owners);

} // namespace Pakmor

#endif // KW_INSTALLER_PRIVILEGED_TCPLISTENERS_H
