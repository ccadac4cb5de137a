// The privileged helper's mode of the executable: "<program> --startserver <port> [<key>
// [<user id>]]". The port "-" makes the helper listen on a free port that it picks itself (one
// of the range; when other programs hold all of those, one that the system picks) and tell it in
// one line on its standard output (HelperProtocol::listeningLine()): a port named on the command
// line is there for every local user to read, and to take before the helper listens. The key
// "-" makes the helper read its key as one line from standard input, so that it never shows in
// the process list; the installer always starts the helper that way, and with the port "-". The
// user id names the user whose installer the helper serves besides root; without it the
// launcher's PKEXEC_UID or SUDO_UID tells. The helper runs until its server is told to shut
// down, the installer stops connecting, or (with the key from standard input) standard input
// ends: the installer holds it open for as long as it lives.
#ifndef KW_INSTALLER_PRIVILEGED_HELPERMAIN_H
#define KW_INSTALLER_PRIVILEGED_HELPERMAIN_H

#include "installer/privileged/helperprotocol.h"

#include <QStringList>

namespace Pakmor {

// Time limits of one helper run; the defaults are those of the real helper.
struct HelperLimits
{
    int idleInterval = HelperProtocol::IdleInterval;
    int peerTimeout = HelperProtocol::PeerTimeout;
    int shutdownTimeout = HelperProtocol::ShutdownTimeout;
    int keyReadTimeout = HelperProtocol::KeyReadTimeout;
};

// Runs the helper in the existing QCoreApplication and returns the exit code: the event
// loop's, HelperProtocol::PortTakenExitCode when another program holds the port (with "-": when
// no port at all is free), or 1 when the arguments are wrong, the key did not arrive or the port
// cannot be listened on otherwise (each reported with qCritical).
int helperMain(const QStringList &arguments, const HelperLimits &limits = HelperLimits());

} // namespace Pakmor

#endif // KW_INSTALLER_PRIVILEGED_HELPERMAIN_H
