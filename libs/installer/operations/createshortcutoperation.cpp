#include "installer/operations/createshortcutoperation.h"

#include "installer/payload/fileutils.h"
#include "updater/files/fileaccess.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

namespace Pakmor {

namespace {

const QLatin1String WorkingDirectoryOption("workingDirectory=");

// The arguments without the first working-directory option, which is returned in
// workingDirectory.
QStringList withoutWorkingDirectory(QStringList args, QString *workingDirectory)
{
    for (int i = 0; i < args.count(); ++i) {
        if (args.at(i).startsWith(WorkingDirectoryOption)) {
            if (workingDirectory)
                *workingDirectory = args.at(i).mid(WorkingDirectoryOption.size());
            args.removeAt(i);
            break;
        }
    }
    return args;
}

bool isRealFolder(const QString &path)
{
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink();
}

} // namespace

CreateShortcutOperation::CreateShortcutOperation()
{
    setName(QStringLiteral("CreateShortcut"));
}

void CreateShortcutOperation::backup() { }

bool CreateShortcutOperation::performOperation()
{
    QString workingDirectory;
    const QStringList args = withoutWorkingDirectory(arguments(), &workingDirectory);
    if (args.count() != 2 && args.count() != 3) {
        setError(InvalidArguments,
                 tr("Invalid arguments: %1 arguments given, 2 or 3 expected (optional: "
                    "\"workingDirectory=...\").")
                     .arg(args.count()));
        return false;
    }

    // A link carries neither a working directory nor arguments.
    const QString &target = args.at(0);
    const QString &linkLocation = args.at(1);

    const QString folder = QFileInfo(linkLocation).absolutePath();
    QString reason;
    if (!QFileInfo::exists(folder) && !FileAccess::makePath(folder, &reason)) {
        setError(UserDefinedError,
                 UpdateOperation::tr("Could not create folder %1: %2.")
                     .arg(QDir::toNativeSeparators(folder), reason));
        return false;
    }

    if (FileAccess::exists(linkLocation)) {
        // Moving a folder aside would take the user's files with it.
        reason = tr("It is a folder.");
        if (isRealFolder(linkLocation) || !deleteFileNowOrLater(linkLocation, &reason)) {
            setError(UserDefinedError,
                     tr("Failed to overwrite %1: %2")
                         .arg(QDir::toNativeSeparators(linkLocation), reason));
            return false;
        }
    }

    QString error;
    if (!FileAccess::createSymLink(target, linkLocation, &error)) {
        setError(UserDefinedError,
                 UpdateOperation::tr("Could not create link %1: %2")
                     .arg(QDir::toNativeSeparators(linkLocation), error));
        return false;
    }
    return true;
}

bool CreateShortcutOperation::undoOperation()
{
    const QStringList args = withoutWorkingDirectory(arguments(), nullptr);
    const QString linkLocation = args.value(1);
    if (linkLocation.isEmpty())
        return true;

    if (isRealFolder(linkLocation) || !deleteFileNowOrLater(linkLocation))
        qDebug() << "Can't delete:" << linkLocation;

    // Remove the folders the link alone occupied, from its own folder upwards, but only below
    // the home folder and never the home folder itself. Elsewhere the folders may have been
    // there before and belong to others.
    const QString home = QDir::cleanPath(QDir::homePath());
    QString folder = QDir::cleanPath(QFileInfo(linkLocation).absolutePath());
    while (folder.startsWith(home + QLatin1Char('/'))) {
        removeSystemGeneratedFiles(folder);
        if (!FileAccess::removeDir(folder))
            break;
        qDebug() << "Deleted directory:" << folder;
        folder = QFileInfo(folder).path();
    }
    return true;
}

bool CreateShortcutOperation::testOperation()
{
    return true;
}

Operation *CreateShortcutOperation::clone() const
{
    return new CreateShortcutOperation();
}

} // namespace Pakmor
