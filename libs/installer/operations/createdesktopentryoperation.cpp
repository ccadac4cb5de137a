#include "installer/operations/createdesktopentryoperation.h"

#include "installer/operations/desktopdirectories.h"
#include "installer/payload/errors.h"
#include "installer/payload/fileutils.h"
#include "updater/files/fileaccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDebug>

namespace Pakmor {

namespace {

const QLatin1String DirectoryValue("directory");
const QLatin1String BackupValue("backupOfExistingDesktopEntry");

} // namespace

CreateDesktopEntryOperation::CreateDesktopEntryOperation()
{
    setName(QStringLiteral("CreateDesktopEntry"));
}

CreateDesktopEntryOperation::~CreateDesktopEntryOperation()
{
    // A copy kept in the installation lives as long as the operation is installed; one made
    // beside the entry, without an installation, goes with the object.
    const QString fileName = arguments().value(0);
    const QString entry = QFileInfo(fileName).isAbsolute() || !hasValue(DirectoryValue)
        ? fileName
        : QDir(value(DirectoryValue).toString()).filePath(fileName);
    const QString copy = value(BackupValue).toString();
    if (!copy.isEmpty() && isCopyOfTheRun(copy, entry))
        deleteFileNowOrLater(copy);
}

QByteArray CreateDesktopEntryOperation::entryContent() const
{
    QString text = QStringLiteral("[Desktop Entry]\nEncoding=UTF-8\n");
    const QStringList lines = arguments().value(1).split(QLatin1Char('\n'));
    for (const QString &line : lines)
        text += line + QLatin1Char('\n');
    return text.toUtf8();
}

QString CreateDesktopEntryOperation::absoluteFileName()
{
    const QString fileName = arguments().value(0);
    if (QFileInfo(fileName).isAbsolute())
        return fileName;

    if (hasValue(DirectoryValue))
        return QDir(QDir(value(DirectoryValue).toString()).absolutePath()).filePath(fileName);

    QStringList candidates = environmentPaths("XDG_DATA_DIRS");
    candidates.append(QStringLiteral("/usr/share"));
    candidates.append(environmentPaths("XDG_DATA_HOME"));
    candidates.append(QDir::home().filePath(QStringLiteral(".local/share")));
    for (QString &candidate : candidates) {
        if (!candidate.isEmpty())
            candidate = QDir(candidate).filePath(QStringLiteral("applications"));
    }

    const QString directory = firstUsableDirectory(candidates, fileName);
    setValue(DirectoryValue, directory);
    return QDir(directory).filePath(fileName);
}

void CreateDesktopEntryOperation::backup()
{
    const QString fileName = absoluteFileName();
    // A link that leads nowhere is an entry to keep as well.
    if (!FileAccess::exists(fileName) || hasValue(BackupValue))
        return;

    QString error;
    const QString copy = keepReplacedFile(this, fileName, &error);
    if (copy.isEmpty()) {
        setErrorString(tr("Could not backup file %1").arg(fileName) + QLatin1String(": ") + error);
        return;
    }
    setValue(BackupValue, copy);
}

bool CreateDesktopEntryOperation::performOperation()
{
    if (!checkArgumentCount(
            this, 2,
            UpdateOperation::tr("Invalid arguments in %0: %1 arguments given, 2 expected."))) {
        return false;
    }

    const QString fileName = absoluteFileName();
    // An entry that is there is kept before it is overwritten, or it is not overwritten: the
    // user's own entry of that name must come back with the undo.
    backup();
    if (FileAccess::exists(fileName) && !hasValue(BackupValue)) {
        setError(UserDefinedError, errorString());
        return false;
    }
    // A dangling link counts too: opening it would write the entry wherever it points.
    if (FileAccess::exists(fileName) && !deleteFileNowOrLater(fileName)) {
        setError(UserDefinedError, UpdateOperation::tr("Failed to overwrite %1").arg(fileName));
        return false;
    }

    // Made anew, never through a link: whatever was there went above.
    QFile file(fileName);
    const QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser
        | QFile::ReadGroup | QFile::ReadOther;
    if (!FileAccess::openNew(&file, QIODevice::WriteOnly, permissions)
        || !FileAccess::setPermissions(fileName, permissions)) {
        setError(UserDefinedError,
                 UpdateOperation::tr("Could not write Desktop Entry at %1").arg(fileName));
        return false;
    }
    const QByteArray content = entryContent();
    if (file.write(content) != content.size() || !file.flush()) {
        setError(UserDefinedError,
                 UpdateOperation::tr("Could not write Desktop Entry at %1").arg(fileName));
        return false;
    }
    return true;
}

bool CreateDesktopEntryOperation::undoOperation()
{
    const QString fileName = absoluteFileName();
    const QString copy = value(BackupValue).toString();

    const QFileInfo info(fileName);
    if (info.exists() || info.isSymLink()) {
        QFile entry(fileName);
        const bool written = !info.isSymLink() && FileAccess::open(&entry, QIODevice::ReadOnly)
            && entry.readAll() == entryContent();
        entry.close();
        if (!written) {
            // Replaced since this operation wrote it (by the user, or by another product that
            // writes an entry of that name and kept this one's to put back): the entry is
            // theirs now, and the one this operation kept would go back over it.
            qWarning().noquote() << QString::fromLatin1("The undo of %1 leaves %2 as it is: it "
                                                        "was replaced since it was written.")
                                        .arg(name(), fileName);
            if (!copy.isEmpty())
                dropReplacedFileCopy(this, copy);
            return true;
        }
        if (!deleteFileNowOrLater(fileName)) {
            setError(UserDefinedError, tr("Could not delete file %1").arg(fileName));
            return false;
        }
    }

    if (copy.isEmpty())
        return true;
    QString reason;
    if (putBackReplacedFile(this, copy, fileName, &reason))
        return true;
    setError(UserDefinedError,
             tr("Could not restore backup file into %1").arg(fileName) + QLatin1String(": ")
                 + reason);
    return false;
}

bool CreateDesktopEntryOperation::testOperation()
{
    return true;
}

Operation *CreateDesktopEntryOperation::clone() const
{
    return new CreateDesktopEntryOperation();
}

} // namespace Pakmor
