// HelperFileAccess: the forwarding path of FileAccess (updater/files/fileaccess.h). While
// FSEngineClientHandler forwards a path to the privileged helper, FileAccess's operations on it
// (new files with their permissions, links, renames, removals that move aside, syncing, folder
// permissions) are carried out there too, each on a connection of its own, so that everything
// written into an installation is written with the helper's rights, not just what goes through
// Qt's file classes. The handler registers the one object of the process with FileAccess.
#ifndef KW_INSTALLER_PRIVILEGED_HELPERFILEACCESS_H
#define KW_INSTALLER_PRIVILEGED_HELPERFILEACCESS_H

#include "updater/files/fileaccess.h"
#include "updater/files/fileaccessforwarder.h"

namespace Pakmor {

class HelperFileAccess : public FileAccessForwarder
{
public:
    bool forwards(const QString &path) const override;
    bool openNew(QFile *file, QIODevice::OpenMode mode, QFile::Permissions permissions,
                 bool forUser) override;
    bool createSymLink(const QString &target, const QString &linkPath, QString *error) override;
    bool createHardLink(const QString &existing, const QString &linkPath, QString *error) override;
    bool renameOverwrite(const QString &from, const QString &to, QString *error) override;
    bool replaceRewritten(const QString &from, const QString &to, QString *error) override;
    bool rename(const QString &from, const QString &to, QString *error) override;
    FileAccess::Removal removeOrMoveAside(const QString &path, bool foldersToo, QString *movedTo,
                                          QString *link, QString *error) override;
    bool sync(const QString &path, QString *error) override;
    bool sync(QFile *file, QString *error) override;
    bool copy(const QString &source, const QString &target, QString *error) override;
    bool copyToMove(const QString &source, const QString &target, QString *error) override;
    bool setFolderPermissions(const QString &path, QFile::Permissions permissions,
                              QString *error) override;
    bool removeDir(const QString &path, QString *error) override;
};

} // namespace Pakmor

#endif // KW_INSTALLER_PRIVILEGED_HELPERFILEACCESS_H
