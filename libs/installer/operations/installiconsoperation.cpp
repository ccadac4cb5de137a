/*
 * Moves the icons of a source tree into an icons folder and records each step so that undo can
 * reverse it. performOperation() walks the tree, creates missing folders, keeps a copy of each
 * icon it replaces through keepReplacedFile(), then moves the icon. After every step it stores the
 * grown list in a value, so an early return leaves a record that matches the disk. undoOperation()
 * reads the same three values back: it copies the icons to their sources, restores the kept
 * copies, then removes the created folders newest first.
 */
#include "installer/operations/installiconsoperation.h"

#include "installer/core/packagemanagercore.h"
#include "installer/operations/desktopdirectories.h"
#include "installer/payload/errors.h"
#include "installer/payload/fileutils.h"
#include "updater/files/fileaccess.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace Pakmor {

namespace {

// Keys of the recorded values; "files" and "backupfiles" hold flat lists of pairs, read two
// entries at a time.
const QLatin1String FilesValue("files");
const QLatin1String BackupFilesValue("backupfiles");
const QLatin1String CreatedDirectoriesValue("createddirectories");
const QLatin1String IconDirectoryValue("directory");
const QLatin1String TargetDirectoryValue("targetdirectory");

// Translates under the context "QObject" rather than under this class.
QString trObject(const char *text)
{
    return QCoreApplication::translate("QObject", text);
}

} // namespace

InstallIconsOperation::InstallIconsOperation()
{
    setName(QStringLiteral("InstallIcons"));
}

InstallIconsOperation::~InstallIconsOperation()
{
    // Copies kept in the installation live as long as the operation is installed; those made
    // beside the icons, without an installation, go with the object.
    const QStringList backupFiles = value(BackupFilesValue).toStringList();
    // Entries alternate target, backup, so i steps over the backups (1, 3, 5...) and compares each
    // with the target before it.
    for (int i = 1; i < backupFiles.count(); i += 2) {
        if (isCopyOfTheRun(backupFiles.at(i), backupFiles.at(i - 1)))
            deleteFileNowOrLater(backupFiles.at(i));
    }
}

// A given "targetdirectory" is returned as it is and is not stored under "directory".
QString InstallIconsOperation::targetDirectory()
{
    if (hasValue(TargetDirectoryValue))
        return value(TargetDirectoryValue).toString();

    // Candidates in order: "icons" below each path environmentPaths() returns, then
    // /usr/share/pixmaps, then the two folders in the home folder; the first one
    // firstUsableDirectory() accepts wins.
    QStringList candidates;
    const QStringList dataDirs = environmentPaths("XDG_DATA_DIRS");
    for (const QString &dataDir : dataDirs)
        candidates.append(QDir(dataDir).filePath(QStringLiteral("icons")));
    candidates.append(QStringLiteral("/usr/share/pixmaps"));
    candidates.append(QDir::home().absoluteFilePath(QStringLiteral(".local/share/icons")));
    candidates.append(QDir::home().absoluteFilePath(QStringLiteral(".icons")));

    const QString directory = firstUsableDirectory(candidates, QStringLiteral("tmpfile"));
    setValue(IconDirectoryValue, directory);
    return directory;
}

// Nothing is kept up front: each replaced icon is copied during perform, once it is known.
void InstallIconsOperation::backup() { }

bool InstallIconsOperation::failAndUndo(const QString &text)
{
    // The error is set before undo runs; if undo cannot put a backup back, its own setError()
    // leaves that message in place of this one.
    setError(UserDefinedError, text);
    undoOperation();
    return false;
}

bool InstallIconsOperation::performOperation()
{
    if (!checkArgumentCount(this, 1,
                            tr("Invalid arguments in %0: %1 arguments given, 1 expected."))) {
        return false;
    }
    const QString source = arguments().first();
    if (source.isEmpty()) {
        setError(InvalidArguments, trObject("Invalid Argument: source folder must not be empty."));
        return false;
    }

    const QDir targetDir(targetDirectory());
    // Null without an engine; then no cancel check is made and the walk runs to the end.
    const PackageManagerCore *core
        = value(QStringLiteral("installer")).value<PackageManagerCore *>();
    // Absolute, so that the iterator's paths are relative to it in the same terms.
    const QDir sourceDir(QFileInfo(source).absoluteFilePath());

    // Starting from the stored lists means a repeated perform appends to what an earlier one
    // recorded.
    QStringList files = value(FilesValue).toStringList();
    QStringList backupFiles = value(BackupFilesValue).toStringList();
    QStringList createdDirectories = value(CreatedDirectoriesValue).toStringList();

    // Hidden and System include dot files and special entries; NoDotAndDotDot keeps the walk from
    // looping on "." and "..".
    QDirIterator it(sourceDir.path(),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        // Lets the engine's status change between icons, so that a cancel is seen at the next
        // check.
        QCoreApplication::processEvents();
        if (core
            && (core->status() == PackageManagerCore::Failure
                || core->status() == PackageManagerCore::Canceled)) {
            // Returns success: the icons already moved stay recorded for the engine's undo, and
            // the source folder is not deleted.
            return true;
        }

        const QString sourcePath = it.filePath();
        // For source "/tmp/pkg" and "/tmp/pkg/hicolor/a.png" the relative path is "hicolor/a.png",
        // so the target is that path below the icons folder.
        const QString target = targetDir.absoluteFilePath(sourceDir.relativeFilePath(sourcePath));
        Q_EMIT outputTextChanged(target);

        if (it.fileInfo().isDir()) {
            if (!QFileInfo::exists(target)) {
                QString error;
                if (!FileAccess::makePath(target, &error)) {
                    return failAndUndo(
                        trObject("Could not create folder at %1: %2").arg(target, error));
                }
                // Prepending keeps parents after their children: creating "a" and then "a/b" gives
                // ["a/b", "a"], which undo removes in that order.
                createdDirectories.prepend(target);
                setValue(CreatedDirectoriesValue, createdDirectories);
            }
            continue;
        }

        // A link, one that leads nowhere included, is kept and put back as a link.
        if (FileAccess::exists(target)) {
            QString error;
            const QString backupName = keepReplacedFile(this, target, &error);
            if (backupName.isEmpty())
                return failAndUndo(trObject("Could not backup file %1: %2").arg(target, error));
            // The pair is recorded before the target is deleted, so an undo after a failed delete
            // still has the copy.
            backupFiles << target << backupName;
            setValue(BackupFilesValue, backupFiles);

            if (!deleteFileNowOrLater(target, &error)) {
                return failAndUndo(trObject("Failed to overwrite %1: %2").arg(target, error));
            }
        }

        // A move: root takes no other user's file out of a folder of theirs, which would make it
        // root's in the icons folder (FileAccess::copyToMove()).
        QString error;
        if (!FileAccess::copyToMove(sourcePath, target, &error))
            return failAndUndo(trObject("Failed to copy file %1: %2").arg(target, error));
        deleteFileNowOrLater(sourcePath);
        // Stored as source, target, so undo copies the target back to the source path.
        files << sourcePath << target;
        setValue(FilesValue, files);
    }

    // What the walk reaches below the installation, never through a link.
    QString error;
    // Reached only after the whole walk; a failure here does not undo, and the moved icons stay.
    if (FileAccess::entryAt(source) == FileAccess::Entry::Folder
        && !FileAccess::deleteTree(source, &error)) {
        setError(UserDefinedError, trObject("Could not remove folder %1: %2").arg(source, error));
        return false;
    }
    return true;
}

bool InstallIconsOperation::undoOperation()
{
    // Each step is written as "call && success", so every call still runs after a failure.
    bool success = true;
    // What could not be put back is an error of the step: the run that undoes it says so.
    QString failure;
    // Only the first message is kept; failures in the file loop clear success without a message.
    const auto failed = [&failure, &success](const QString &text) {
        if (failure.isEmpty())
            failure = text;
        success = false;
    };

    const QStringList files = value(FilesValue).toStringList();
    // The "i + 1 < count" test skips an odd last entry of a damaged list.
    for (int i = 0; i + 1 < files.count(); i += 2) {
        QCoreApplication::processEvents();
        const QString &source = files.at(i);
        const QString &target = files.at(i + 1);
        // The source tree was deleted by perform, so its folder is made again before the copy.
        success = FileAccess::makePath(QFileInfo(source).absolutePath()) && success;
        success = FileAccess::copy(target, source) && success;
        success = FileAccess::remove(target) && success;
    }

    const QStringList backupFiles = value(BackupFilesValue).toStringList();
    for (int i = 0; i + 1 < backupFiles.count(); i += 2) {
        const QString &target = backupFiles.at(i);
        const QString &backupName = backupFiles.at(i + 1);
        // Without the copy the icon in place is left alone rather than deleted with nothing to put
        // back.
        if (!FileAccess::exists(backupName)) {
            failed(trObject("Could not restore backup file into %1: the copy %2 is gone")
                       .arg(target, backupName));
            continue;
        }
        // The place is cleared first, so the kept copy or link is made at a free path.
        if (FileAccess::exists(target))
            success = deleteFileNowOrLater(target) && success;
        QString error;
        if (!restoreReplacedFile(backupName, target, &error)) {
            failed(trObject("Could not restore backup file into %1: %2").arg(target, error));
            continue;
        }
        // The copy is dropped only after a successful restore; on failure it stays for a later
        // undo.
        success = dropReplacedFileCopy(this, backupName) && success;
    }

    const QStringList createdDirectories = value(CreatedDirectoriesValue).toStringList();
    // The list is newest first, so subfolders are handled before the folders that hold them.
    for (const QString &directory : createdDirectories) {
        removeSystemGeneratedFiles(directory);
        success = FileAccess::removeDir(directory) && success;
    }
    if (!failure.isEmpty())
        setError(UserDefinedError, failure);
    return success;
}

bool InstallIconsOperation::testOperation()
{
    return true;
}

Operation *InstallIconsOperation::clone() const
{
    // The clone has only the name; arguments and values are not carried over.
    return new InstallIconsOperation();
}

} // namespace Pakmor
