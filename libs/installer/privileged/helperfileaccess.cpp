#include "installer/privileged/helperfileaccess.h"

#include "installer/privileged/fsengineclient.h"
#include "installer/privileged/fsengineclienthandler.h"

#include <functional>

namespace Pakmor {

namespace {

// Runs operation on a helper engine for name; a failure's reason lands in error.
bool inHelper(const QString &name, QString *error,
              const std::function<bool(FSEngineClient &)> &operation)
{
    FSEngineClient engine;
    engine.setFileName(name);
    if (operation(engine))
        return true;
    if (error)
        *error = engine.errorString();
    return false;
}

} // namespace

bool HelperFileAccess::forwards(const QString &path) const
{
    return FSEngineClientHandler::instance()->forwards(path);
}

bool HelperFileAccess::openNew(QFile *file, QIODevice::OpenMode mode,
                               QFile::Permissions permissions, bool forUser)
{
    FSEngineClient::CreationPermissions creation(permissions, forUser);
    // The file's engine is the helper's, which opens it walking from the folder it serves.
    // not by name: the helper's engine walks there.
    return file->open(mode | QIODevice::NewOnly);
}

bool HelperFileAccess::createSymLink(const QString &target, const QString &linkPath, QString *error)
{
    // The helper's engine is named after the link's target, which it writes into the link as
    // it is; a target of any form (relative, ":name", "scheme://") is no file name to open.
    return inHelper(target, error,
                    [&linkPath](FSEngineClient &engine) { return engine.link(linkPath); });
}

bool HelperFileAccess::createHardLink(const QString &existing, const QString &linkPath,
                                      QString *error)
{
    return inHelper(existing, error, [&linkPath](FSEngineClient &engine) {
        return engine.createHardLink(linkPath);
    });
}

bool HelperFileAccess::renameOverwrite(const QString &from, const QString &to, QString *error)
{
    return inHelper(from, error,
                    [&to](FSEngineClient &engine) { return engine.renameOverwrite(to); });
}

bool HelperFileAccess::replaceRewritten(const QString &from, const QString &to, QString *error)
{
    return inHelper(from, error,
                    [&to](FSEngineClient &engine) { return engine.replaceRewritten(to); });
}

bool HelperFileAccess::rename(const QString &from, const QString &to, QString *error)
{
    // The engine's rename alone: where the helper refuses it, QFile::rename() would copy and
    // remove by name instead, through the helper twice.
    return inHelper(from, error, [&to](FSEngineClient &engine) { return engine.rename(to); });
}

FileAccess::Removal HelperFileAccess::removeOrMoveAside(const QString &path, bool foldersToo,
                                                        QString *movedTo, QString *link,
                                                        QString *error)
{
    FileAccess::Removal done = FileAccess::Removal::Failed;
    inHelper(path, error, [&](FSEngineClient &engine) {
        done = engine.removeOrMoveAside(foldersToo, movedTo, link);
        return done == FileAccess::Removal::Removed || done == FileAccess::Removal::MovedAside;
    });
    return done;
}

bool HelperFileAccess::sync(const QString &path, QString *error)
{
    return inHelper(path, error, [](FSEngineClient &engine) { return engine.sync(); });
}

bool HelperFileAccess::sync(QFile *file, QString *error)
{
    // The flush of the file's own engine, whose connection holds the helper's engine with the
    // file open, asks for the descriptor to be synced as well.
    const FSEngineClient::SyncingFlush syncing;
    if (file->flush())
        return true;
    if (error)
        *error = file->errorString();
    return false;
}

bool HelperFileAccess::copy(const QString &source, const QString &target, QString *error)
{
    return inHelper(source, error,
                    [&target](FSEngineClient &engine) { return engine.copy(target); });
}

bool HelperFileAccess::copyToMove(const QString &source, const QString &target, QString *error)
{
    return inHelper(source, error,
                    [&target](FSEngineClient &engine) { return engine.copyToMove(target); });
}

bool HelperFileAccess::setFolderPermissions(const QString &path, QFile::Permissions permissions,
                                            QString *error)
{
    return inHelper(path, error, [permissions](FSEngineClient &engine) {
        return engine.setFolderPermissions(uint(permissions));
    });
}

bool HelperFileAccess::removeDir(const QString &path, QString *error)
{
    return inHelper(path, error, [&path](FSEngineClient &engine) {
        // not by name: the helper removes it on the folder its walk reached (Confined).
        return engine.rmdir(path, false);
    });
}

} // namespace Pakmor
