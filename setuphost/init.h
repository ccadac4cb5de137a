// Pakmor::init(): what the installer library needs once per process before a payload is read
// or an operation is created by name. It sets how threads share the memory (memorypolicy.h),
// binds the installer's operation names to their classes in the process-wide operation
// factory, lets downloads follow redirects, sets up the archive facade and installs the
// process's one message handler, which writes every message into the installation log and, in
// verbose mode, to standard output.
//
// The graphical run, the update check and the operation runner call it; calling it again
// changes nothing.
#ifndef KW_SETUPHOST_INIT_H
#define KW_SETUPHOST_INIT_H

#include <QStringList>

namespace Pakmor {

void init();

// Makes the installation log the sink of every message of the process (init() does it too):
// each is written to the log and, in verbose mode, echoed to standard output.
void installMessageHandler();

// The names init() binds in the operation factory, in the order it binds them.
QStringList registeredOperationNames();

} // namespace Pakmor

#endif // KW_SETUPHOST_INIT_H
