// Internals of the target folder rules shared between their platform-neutral and platform parts.
#ifndef KW_INSTALLER_CORE_TARGETFOLDER_P_H
#define KW_INSTALLER_CORE_TARGETFOLDER_P_H

#include <QStringList>

namespace Pakmor {
namespace Internal {

// The home folders the system's user database gives the user this process runs as (its
// effective user) and the user who started it through sudo (SUDO_USER), as they are written
// there; none for a user the database does not know. HOME may name another folder, or none.
QStringList userDatabaseHomeFolders();

} // namespace Internal
} // namespace Pakmor

#endif // KW_INSTALLER_CORE_TARGETFOLDER_P_H
