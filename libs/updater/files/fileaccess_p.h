// Internals of FileAccess shared between its platform-neutral and platform parts.
#ifndef KW_UPDATER_FILES_FILEACCESS_P_H
#define KW_UPDATER_FILES_FILEACCESS_P_H

#include <QFile>
#include <QString>
#include <QtGlobal>

namespace FileAccess {
namespace Internal {

// The file system of the folder at path (a link at path followed); false when it cannot be
// looked at.
bool folderDevice(const QString &path, quint64 *device);

// Whether another file system is mounted on the folder at path (a link there is not followed),
// whose parent folder is on the file system parentDevice: the folder is on another device, or
// it is the top of a mount of its own (a bind mount of a folder of the same file system, which
// has the same device). Where the system cannot tell (the folder cannot be looked at, an older
// system), the mount table is read. device takes the folder's own file system (parentDevice
// when it cannot be looked at). False for a folder that is gone.
bool isMountedFolder(const QString &path, quint64 parentDevice, quint64 *device);

// The group of the file at path (a link there is not followed) and whether that group may read
// it; false when nothing is there.
bool fileGroup(const QString &path, uint *group, bool *reads);

// Whether path is absolute and clean already: no empty, "." or ".." name, no '/' at its end.
// Most paths asked about are (an extraction's items, recorded paths), and looking costs a
// fraction of cleaning.
bool isCleanAbsolute(const QString &path);

// The mode bits (owner, group, others) that permissions give, as chmod(2) takes them.
uint modeFromPermissions(QFile::Permissions permissions);

// The reason of an act left undone because path is now reached through a link that leads out
// of folder.
QString outsideText(const QString &path, const QString &folder);

// The reason of an act left undone because path is reached through link (or is the link), below
// folder, where no link is followed.
QString linkText(const QString &path, const QString &link, const QString &folder);

} // namespace Internal
} // namespace FileAccess

#endif // KW_UPDATER_FILES_FILEACCESS_P_H
