// Where the desktop integration operations put their files: the folders named by the XDG
// environment variables, of which the first usable one is taken.
#ifndef KW_INSTALLER_OPERATIONS_DESKTOPDIRECTORIES_H
#define KW_INSTALLER_OPERATIONS_DESKTOPDIRECTORIES_H

#include <QString>
#include <QStringList>

namespace Pakmor {

// The entries of a colon-separated list in the environment variable name, empty ones dropped.
QStringList environmentPaths(const char *name);

// The first of candidates (empty ones skipped) that exists or can be made and in which the
// file probeName can be opened for reading and writing; a probe file that was not there
// before is removed again. A symbolic link at probeName, dangling or not, is not opened, which
// would follow it (and make a file where a dangling one leads): the operation replaces such a
// link, so the folder passes when a new file of its own can be made in it. When none passes, the
// last candidate tried. The folder returned is made when it does not exist.
QString firstUsableDirectory(const QStringList &candidates, const QString &probeName);

} // namespace Pakmor

#endif // KW_INSTALLER_OPERATIONS_DESKTOPDIRECTORIES_H
