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

const QLatin1String FilesValue("files");
const QLatin1String BackupFilesValue("backupfiles");
const QLatin1String CreatedDirectoriesValue("createddirectories");
const QLatin1String IconDirectoryValue("directory");
const QLatin1String TargetDirectoryValue("targetdirectory");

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
    const QStringList backupFiles = value(BackupFilesValue).toStringList();
    for (int i = 1; i < backupFiles.count(); i += 2)
        deleteFileNowOrLater(backupFiles.at(i));
}

QString InstallIconsOperation::targetDirectory()
{
    if (hasValue(TargetDirectoryValue))
        return value(TargetDirectoryValue).toString();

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

void InstallIconsOperation::backup() { }

bool InstallIconsOperation::failAndUndo(const QString &text)
{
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
    const PackageManagerCore *core
        = value(QStringLiteral("installer")).value<PackageManagerCore *>();
    // Absolute, so that the iterator's paths are relative to it in the same terms.
    const QDir sourceDir(QFileInfo(source).absoluteFilePath());

    QStringList files = value(FilesValue).toStringList();
    QStringList backupFiles = value(BackupFilesValue).toStringList();
    QStringList createdDirectories = value(CreatedDirectoriesValue).toStringList();

    QDirIterator it(sourceDir.path(),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        QCoreApplication::processEvents();
        if (core
            && (core->status() == PackageManagerCore::Failure
                || core->status() == PackageManagerCore::Canceled)) {
            return true;
        }

        const QString sourcePath = it.filePath();
        const QString target = targetDir.absoluteFilePath(sourceDir.relativeFilePath(sourcePath));
        Q_EMIT outputTextChanged(target);

        if (it.fileInfo().isDir()) {
            if (!QFileInfo::exists(target)) {
                if (!QDir().mkpath(target)) {
                    return failAndUndo(trObject("Could not create folder at %1: %2")
                                           .arg(target, qt_error_string()));
                }
                createdDirectories.prepend(target);
                setValue(CreatedDirectoriesValue, createdDirectories);
            }
            continue;
        }

        if (QFile::exists(target)) {
            QString backupName;
            QString error;
            try {
                backupName = generateTemporaryFileName(target + QLatin1String("XXXXXX"));
            } catch (const Pakmor::Error &e) {
                error = e.message();
            }
            QFile existing(target);
            if (backupName.isEmpty() || !existing.copy(backupName)) {
                if (error.isEmpty())
                    error = existing.errorString();
                return failAndUndo(trObject("Could not backup file %1: %2").arg(target, error));
            }
            backupFiles << target << backupName;
            setValue(BackupFilesValue, backupFiles);

            if (!deleteFileNowOrLater(target, &error)) {
                return failAndUndo(trObject("Failed to overwrite %1: %2").arg(target, error));
            }
        }

        QFile icon(sourcePath);
        if (!icon.copy(target)) {
            return failAndUndo(
                trObject("Failed to copy file %1: %2").arg(target, icon.errorString()));
        }
        deleteFileNowOrLater(sourcePath);
        files << sourcePath << target;
        setValue(FilesValue, files);
    }

    removeDirectory(source);
    return true;
}

bool InstallIconsOperation::undoOperation()
{
    bool success = true;

    const QStringList files = value(FilesValue).toStringList();
    for (int i = 0; i + 1 < files.count(); i += 2) {
        QCoreApplication::processEvents();
        const QString &source = files.at(i);
        const QString &target = files.at(i + 1);
        success = QDir().mkpath(QFileInfo(source).absolutePath()) && success;
        success = QFile::copy(target, source) && success;
        success = FileAccess::remove(target) && success;
    }

    const QStringList backupFiles = value(BackupFilesValue).toStringList();
    for (int i = 0; i + 1 < backupFiles.count(); i += 2) {
        const QString &target = backupFiles.at(i);
        const QString &backupName = backupFiles.at(i + 1);
        if (QFile::exists(target))
            success = deleteFileNowOrLater(target) && success;
        success = QFile::copy(backupName, target) && success;
        success = deleteFileNowOrLater(backupName) && success;
    }

    const QStringList createdDirectories = value(CreatedDirectoriesValue).toStringList();
    for (const QString &directory : createdDirectories) {
        removeSystemGeneratedFiles(directory);
        success = FileAccess::removeDir(directory) && success;
    }
    return success;
}

bool InstallIconsOperation::testOperation()
{
    return true;
}

Operation *InstallIconsOperation::clone() const
{
    return new InstallIconsOperation();
}

} // namespace Pakmor
