#include "installer/operations/createdesktopentryoperation.h"

#include "installer/operations/desktopdirectories.h"
#include "installer/payload/errors.h"
#include "installer/payload/fileutils.h"
#include "updater/files/fileaccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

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
    deleteFileNowOrLater(value(BackupValue).toString());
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
    if (!QFile::exists(fileName))
        return;

    QString backupName;
    try {
        backupName = generateTemporaryFileName(fileName);
    } catch (const Pakmor::Error &e) {
        setErrorString(e.message());
        return;
    }
    setValue(BackupValue, backupName);
    if (!QFile::copy(fileName, backupName))
        setErrorString(tr("Could not backup file %1").arg(fileName));
}

bool CreateDesktopEntryOperation::performOperation()
{
    if (!checkArgumentCount(
            this, 2,
            UpdateOperation::tr("Invalid arguments in %0: %1 arguments given, 2 expected."))) {
        return false;
    }

    const QString fileName = absoluteFileName();
    // A dangling link counts too: opening it would write the entry wherever it points.
    if (FileAccess::exists(fileName) && !deleteFileNowOrLater(fileName)) {
        setError(UserDefinedError, UpdateOperation::tr("Failed to overwrite %1").arg(fileName));
        return false;
    }

    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        setError(UserDefinedError,
                 UpdateOperation::tr("Could not write Desktop Entry at %1").arg(fileName));
        return false;
    }
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::ReadGroup
                        | QFile::ReadOther);

    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    stream << QLatin1String("[Desktop Entry]") << '\n';
    stream << QLatin1String("Encoding=UTF-8") << '\n';
    const QStringList lines = arguments().at(1).split(QLatin1Char('\n'));
    for (const QString &line : lines)
        stream << line << '\n';
    stream.flush();
    if (stream.status() != QTextStream::Ok || !file.flush()) {
        setError(UserDefinedError,
                 UpdateOperation::tr("Could not write Desktop Entry at %1").arg(fileName));
        return false;
    }
    return true;
}

bool CreateDesktopEntryOperation::undoOperation()
{
    const QString fileName = absoluteFileName();
    if (!deleteFileNowOrLater(fileName)) {
        setErrorString(tr("Could not delete file %1").arg(fileName));
        return false;
    }

    if (!hasValue(BackupValue))
        return true;

    const QString backupName = value(BackupValue).toString();
    if (!QFile::copy(backupName, fileName) || !deleteFileNowOrLater(backupName)) {
        setErrorString(tr("Could not restore backup file into %1").arg(fileName));
        return false;
    }
    return true;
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
