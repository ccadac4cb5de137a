// Writes into an installation as the installer does once it has administrator rights: with
// forwarding to a privileged helper that already runs as root and uses the test key, it
// extracts an archive or saves a file. Run as a user who may not write into the target, it
// succeeds only when the helper made every write.
//   kw-forwardedwriter <port>|local extract <archive> <target folder>
//   kw-forwardedwriter <port>|local save <file> <content>
//   kw-forwardedwriter <port>|local copy <source> <destination>   (the Copy operation)
//   kw-forwardedwriter <port>|local setaside <backup folder> <folder>   (removed into a backup)
//   kw-forwardedwriter <port>|local putback <backup folder> -   (and back from its journal)
//   kw-forwardedwriter <port>|local undoremove <target> <path>   (removed by an undo in target)
//   kw-forwardedwriter <port>|local keepcopy <backup folder> <file>   (a copy kept in a backup)
//   kw-forwardedwriter <port>|local act <installation> <act> <path> [<second path>]
//       (what an installer asks after it judged the path, in the installation it works in:
//       remove, removeDir, rename, write, createNew, makeDir, setPermissions, resize, symLink,
//       hardLink, copy, take (removed into the backup <installation>/.backup))
// "local" does the same without the helper. Exits with 0 on success; the reason of a failure
// goes to standard error.
#include "installer/payload/lib7z.h"
#include "installer/privileged/fsengineclienthandler.h"
#include "updater/files/fileaccess.h"
#include "updater/files/removalbackup.h"
#include "updater/files/vexosavefile.h"
#include "updater/operations/copyoperation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

int failed(const QString &reason)
{
    std::fprintf(stderr, "%s\n", qPrintable(reason));
    return 1;
}

// One act on path (and second) in the installation folder, through Qt's file classes or
// FileAccess as the installer's code asks for it.
int actIn(const QString &folder, const QString &act, const QString &path, const QString &second)
{
    QFile file(path);
    QString error;
    if (act == QLatin1String("remove"))
        return file.remove() ? 0 : failed(file.errorString());
    if (act == QLatin1String("removeDir"))
        return QDir().rmdir(path) ? 0 : failed(QStringLiteral("not removed"));
    if (act == QLatin1String("rename"))
        return file.rename(second) ? 0 : failed(file.errorString());
    if (act == QLatin1String("read"))
        return file.open(QIODevice::ReadOnly) && file.readAll() == "a" ? 0
                                                                       : failed(file.errorString());
    if (act == QLatin1String("write")) {
        return file.open(QIODevice::WriteOnly) && file.write("new") == 3
            ? 0
            : failed(file.errorString());
    }
    if (act == QLatin1String("createNew")) {
        return FileAccess::openNew(&file, QIODevice::WriteOnly,
                                   QFile::ReadOwner | QFile::WriteOwner, &error)
                && file.write("new") == 3
            ? 0
            : failed(error);
    }
    if (act == QLatin1String("makeDir"))
        return QDir().mkpath(path) ? 0 : failed(QStringLiteral("not made"));
    if (act == QLatin1String("setPermissions"))
        return file.setPermissions(QFile::ReadOwner) ? 0 : failed(file.errorString());
    if (act == QLatin1String("resize"))
        return file.resize(0) ? 0 : failed(file.errorString());
    if (act == QLatin1String("symLink")) {
        QFile target(QStringLiteral("x"));
        return target.link(path) ? 0 : failed(target.errorString());
    }
    if (act == QLatin1String("hardLink"))
        return FileAccess::createHardLink(path, second, &error) ? 0 : failed(error);
    if (act == QLatin1String("copy"))
        return file.copy(second) ? 0 : failed(file.errorString());
    if (act == QLatin1String("take")) {
        // As an undo of an update does it: in the installation's target.
        FileAccess::setUndoTarget(folder);
        VexoUpdater::RemovalBackup backup(folder + QStringLiteral("/.backup"));
        if (!backup.create(&error) || !backup.setMark(0, &error))
            return failed(error);
        backup.setActive(true);
        return FileAccess::Judged::remove(path, &error) ? 0 : failed(error);
    }
    return failed(QStringLiteral("unknown act ") + act);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const bool act = arguments.size() >= 6 && arguments.at(2) == QLatin1String("act");
    if (arguments.size() != 5 && !(act && arguments.size() <= 7)) {
        std::fprintf(stderr, "usage: %s <port>|local extract|save|copy <path> <path or content>\n",
                     argv[0]);
        return 2;
    }

    if (arguments.at(1) != QLatin1String("local")) {
        auto *handler = Pakmor::FSEngineClientHandler::instance();
        handler->init(quint16(arguments.at(1).toUInt()));
        // The helper runs as root: the port must belong to root before the key goes out.
        handler->setStartServerCommand(QString(), QStringList(), true);
        handler->enableTestMode();
        handler->setActive(true);
        if (!handler->isActive()) {
            std::fprintf(stderr, "forwarding could not be switched on\n");
            return 1;
        }
    }

    const QString command = arguments.at(2);
    if (command == QLatin1String("extract")) {
        QFile archive(arguments.at(3));
        if (!archive.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "%s\n", qPrintable(archive.errorString()));
            return 1;
        }
        try {
            Lib7z::extractArchive(&archive, arguments.at(4));
        } catch (const Lib7z::SevenZipException &e) {
            std::fprintf(stderr, "%s\n", qPrintable(e.message()));
            return 1;
        }
        return 0;
    }
    if (command == QLatin1String("save")) {
        VexoSaveFile file(arguments.at(3));
        // What the maintenance tool writer does: readable for all, executable.
        const QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner
            | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser
            | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
        if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(permissions)
            || file.write(arguments.at(4).toUtf8()) < 0 || !file.commit()) {
            std::fprintf(stderr, "%s\n", qPrintable(file.errorString()));
            return 1;
        }
        return 0;
    }
    if (command == QLatin1String("copy")) {
        VexoUpdater::CopyOperation copy;
        copy.setArguments({ arguments.at(3), arguments.at(4) });
        copy.backup(); // moves an existing destination aside under a fresh name
        if (copy.error() != VexoUpdater::UpdateOperation::NoError || !copy.performOperation()) {
            std::fprintf(stderr, "%s\n", qPrintable(copy.errorString()));
            return 1;
        }
        return 0;
    }
    if (command == QLatin1String("setaside")) {
        // What the undo phase of an update does with a folder it removes.
        VexoUpdater::RemovalBackup backup(arguments.at(3));
        QString error;
        if (!backup.create(&error) || !backup.setMark(0, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        backup.setActive(true);
        if (!FileAccess::removeTree(arguments.at(4), &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        return 0;
    }
    if (command == QLatin1String("putback")) {
        // A later process, as the next start after an interrupted update.
        VexoUpdater::RemovalBackup backup(arguments.at(3));
        QString error;
        if (!backup.load(&error) || !backup.restore(0) || !backup.discard(&error)) {
            std::fprintf(stderr, "could not put back: %s\n", qPrintable(error));
            return 1;
        }
        return 0;
    }
    if (command == QLatin1String("undoremove")) {
        // What an undo of the engine does with a recorded file of the installation in target.
        FileAccess::setUndoTarget(arguments.at(3));
        QString error;
        if (!FileAccess::remove(arguments.at(4), &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        return 0;
    }
    if (command == QLatin1String("keepcopy")) {
        // What an update does with the records it rewrites, before it begins.
        VexoUpdater::RemovalBackup backup(arguments.at(3));
        QString error;
        if (!backup.create(&error) || !backup.setMark(0, &error)
            || !backup.keepCopy(arguments.at(4), &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        return 0;
    }
    if (act) {
        FileAccess::setInstallationFolder(arguments.at(3));
        return actIn(arguments.at(3), arguments.at(4), arguments.at(5), arguments.value(6));
    }
    std::fprintf(stderr, "unknown command %s\n", qPrintable(command));
    return 2;
}
