// Internals of the target folder rules shared between their platform-neutral and platform parts.
#ifndef KW_INSTALLER_CORE_TARGETFOLDER_P_H
#define KW_INSTALLER_CORE_TARGETFOLDER_P_H

#include <QStringList>

namespace Pakmor {
namespace Internal {

// The home folders the system's user database gives the user this process runs as (its
// effective user) and the user who started it through pkexec or sudo (launchingUserId()), as
// they are written there; none for a user the database does not know. HOME may name another
// folder, or none.
QStringList userDatabaseHomeFolders();

// The home folder the user database gives user, as written there; empty for a user it does
// not know.
QString userDatabaseHome(uint user);

// Which entry of the file system a path leads to, links followed: the same for every path to
// it, also through a bind mount or a second mount of its file system.
struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;

    bool operator==(const FileIdentity &other) const
    {
        return device == other.device && inode == other.inode;
    }
};

// The identity of what path leads to; false when it cannot be looked at (it does not exist, or
// a folder on the way cannot be searched).
bool fileIdentity(const QString &path, FileIdentity *identity);

} // namespace Internal
} // namespace Pakmor

#endif // KW_INSTALLER_CORE_TARGETFOLDER_P_H
