// FileAccessForwarder: the other side of FileAccess while the installer forwards file access to
// its privileged helper. The installer's helper client implements it and registers one for the
// process (FileAccess::setForwarder()); FileAccess asks it, per path, whether the helper serves
// that path now, and then lets it do the operation there. The update library itself never
// forwards: it knows the helper only through this interface.
#ifndef KW_UPDATER_FILES_FILEACCESSFORWARDER_H
#define KW_UPDATER_FILES_FILEACCESSFORWARDER_H

#include <QFile>
#include <QString>

namespace FileAccess {
enum class Removal;
}

class FileAccessForwarder
{
public:
    virtual ~FileAccessForwarder() = default;

    // Whether the operations on path go to the helper now: QFile would open it there.
    virtual bool forwards(const QString &path) const = 0;

    // The operations of FileAccess, done by the helper; the contracts are those in
    // fileaccess.h. error, when given, takes the helper's reason of a failure.
    // forUser: the file is the installation's own data, which the user must read
    // (FileAccess::openNewForUser()).
    virtual bool openNew(QFile *file, QIODevice::OpenMode mode, QFile::Permissions permissions,
                         bool forUser)
        = 0;
    virtual bool createSymLink(const QString &target, const QString &linkPath, QString *error) = 0;
    virtual bool createHardLink(const QString &existing, const QString &linkPath, QString *error)
        = 0;
    virtual bool renameOverwrite(const QString &from, const QString &to, QString *error) = 0;
    virtual bool replaceRewritten(const QString &from, const QString &to, QString *error) = 0;
    // A rename that never replaces what is at to and never falls back to a copy and a removal
    // by name, as QFile::rename() does where the rename fails. The default is QFile::rename().
    virtual bool rename(const QString &from, const QString &to, QString *error);
    // FileAccess::Judged::removeOrMoveAside() done by the helper as one act: the entry removed,
    // or renamed aside in the one folder that the helper's walk reached. ThroughLink: a link
    // lies on the way, *link takes its path, and nothing changed.
    virtual FileAccess::Removal removeOrMoveAside(const QString &path, bool foldersToo,
                                                  QString *movedTo, QString *link, QString *error)
        = 0;
    virtual bool sync(const QString &path, QString *error) = 0;
    // The helper's engine that has file open syncs the descriptor it wrote.
    virtual bool sync(QFile *file, QString *error) = 0;
    // A copy made by the helper alone: never read here and written by this process instead
    // when the helper refuses, as QFile::copy() would. The default is QFile::copy().
    virtual bool copy(const QString &source, const QString &target, QString *error);
    // The copy a move makes (FileAccess::copyToMove()). The default is copy().
    virtual bool copyToMove(const QString &source, const QString &target, QString *error);
    // The permissions of the folder at path, only where a folder is there (no link, no file).
    // The default is QFile::setPermissions(), which the helper sets on what is at path.
    virtual bool setFolderPermissions(const QString &path, QFile::Permissions permissions,
                                      QString *error);
    // The empty folder at path, removed by the helper, with the helper's reason of a failure
    // (QDir::rmdir() drops it). The default is QDir::rmdir(), with the reason this process has.
    virtual bool removeDir(const QString &path, QString *error);
};

#endif // KW_UPDATER_FILES_FILEACCESSFORWARDER_H
