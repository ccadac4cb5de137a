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

// The copy of what was at the link location (keepReplacedFile()), and the folders the perform
// made for the link, the outermost first: the undo puts the one back and removes only these.
const QLatin1String scShortcutBackupValue("backupOfExistingFile");
const QLatin1String scShortcutFoldersValue("createdFolders");

QString linkLocationOf(const QStringList &arguments)
{
    return withoutWorkingDirectory(arguments, nullptr).value(1);
}

} // namespace

CreateShortcutOperation::CreateShortcutOperation()
{
    setName(QStringLiteral("CreateShortcut"));
}

CreateShortcutOperation::~CreateShortcutOperation()
{
    // A copy kept in the installation lives as long as the operation is installed; one made
    // beside the link, without an installation, goes with the object.
    const QString copy = value(scShortcutBackupValue).toString();
    if (!copy.isEmpty() && isCopyOfTheRun(copy, linkLocationOf(arguments())))
        deleteFileNowOrLater(copy);
}

void CreateShortcutOperation::backup()
{
    const QString linkLocation = linkLocationOf(arguments());
    // A folder is never replaced, so it is not kept either.
    if (linkLocation.isEmpty() || !FileAccess::exists(linkLocation) || isRealFolder(linkLocation)
        || hasValue(scShortcutBackupValue)) {
        return;
    }
    QString error;
    const QString copy = keepReplacedFile(this, linkLocation, &error);
    if (copy.isEmpty()) {
        setErrorString(tr("Could not backup file %1").arg(linkLocation) + QLatin1String(": ")
                       + error);
        return;
    }
    setValue(scShortcutBackupValue, copy);
}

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
    if (!QFileInfo::exists(folder)) {
        // The folders made here are the only ones the undo removes: those that were there
        // before are the user's, empty or not.
        QStringList made;
        for (QString missing = QDir::cleanPath(folder);
             !FileAccess::exists(missing) && QFileInfo(missing).fileName() != missing;
             missing = QFileInfo(missing).path()) {
            made.prepend(missing);
        }
        if (!FileAccess::makePath(folder, &reason)) {
            setError(UserDefinedError,
                     UpdateOperation::tr("Could not create folder %1: %2.")
                         .arg(QDir::toNativeSeparators(folder), reason));
            return false;
        }
        setValue(scShortcutFoldersValue, made);
    }

    if (FileAccess::exists(linkLocation)) {
        // Moving a folder aside would take the user's files with it. Anything else goes only
        // once a copy of it is kept, which the undo puts back.
        reason = tr("It is a folder.");
        if (!isRealFolder(linkLocation) && !hasValue(scShortcutBackupValue)) {
            backup();
            reason = errorString();
        }
        if (isRealFolder(linkLocation) || !hasValue(scShortcutBackupValue)
            || !deleteFileNowOrLater(linkLocation, &reason)) {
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

    const QString copy = value(scShortcutBackupValue).toString();
    if (FileAccess::exists(linkLocation)) {
        if (isRealFolder(linkLocation) || FileAccess::linkText(linkLocation) != args.value(0)) {
            // Replaced since the link was made (by the user, or by another product): it is
            // theirs now, and the file kept before would go back over it.
            qWarning().noquote() << QString::fromLatin1("The undo of %1 leaves %2 as it is: it "
                                                        "was replaced since the link was made.")
                                        .arg(name(), linkLocation);
            if (!copy.isEmpty())
                dropReplacedFileCopy(this, copy);
            return true;
        }
        QString reason;
        if (!deleteFileNowOrLater(linkLocation, &reason)) {
            setError(UserDefinedError,
                     tr("Could not delete link %1: %2")
                         .arg(QDir::toNativeSeparators(linkLocation), reason));
            return false;
        }
    }

    if (!copy.isEmpty()) {
        QString reason;
        if (!putBackReplacedFile(this, copy, linkLocation, &reason)) {
            setError(UserDefinedError,
                     tr("Could not restore backup file into %1: %2")
                         .arg(QDir::toNativeSeparators(linkLocation), reason));
            return false;
        }
        clearValue(scShortcutBackupValue);
    }

    // The folders made for the link go, the innermost first, each while it is empty; those
    // that were there before are the user's. Only below the home folder: elsewhere others
    // may have put their own links in them meanwhile.
    const QString home = QDir::cleanPath(QDir::homePath()) + QLatin1Char('/');
    const QStringList made = value(scShortcutFoldersValue).toStringList();
    for (int i = made.count() - 1; i >= 0 && made.at(i).startsWith(home); --i) {
        removeSystemGeneratedFiles(made.at(i));
        if (!FileAccess::removeDir(made.at(i)))
            break;
        qDebug() << "Deleted directory:" << made.at(i);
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
