#include "updater/operations/operationutils_p.h"

#include "updater/records/application.h"
#include "updater/records/packagesinfo.h"
#include "updater/operations/updateoperation.h"
#include "updater/files/fileaccess.h"
#include "updater/files/removalbackup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QtDebug>

#include <csignal>

#include <unistd.h>

namespace VexoUpdater {
namespace Internal {

QString reserveName(const QString &templ)
{
    // Only a name: whatever is made under it later (a copy, a rename) replaces nothing, so a
    // name taken meanwhile makes that fail rather than overwrite. Looked at as the acts below an
    // installation reach it, never through a link.
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name = templ + QLatin1Char('.');
        for (int i = 0; i < 6; ++i)
            name += QLatin1Char(
                letters[QRandomGenerator::global()->bounded(int(sizeof(letters)) - 1)]);
        const FileAccess::Entry entry = FileAccess::entryAt(name);
        if (entry == FileAccess::Entry::Nothing)
            return name;
        // Only a name that is taken is worth another try.
        if (entry == FileAccess::Entry::ThroughLink)
            return QString();
    }
    return QString();
}

namespace {

// Tests stop the run here, just before the file the variable names is opened to be written in
// place (after the step's backup of it), to change the folder meanwhile as another user may.
void stopBeforeWritingInPlaceForTests(const QString &path)
{
    const QString file = qEnvironmentVariable("KITWARDEN_TEST_STOP_BEFORE_WRITING_IN_PLACE");
    if (!file.isEmpty() && file == path)
        std::raise(SIGSTOP);
}

} // namespace

bool openOrReplace(QFile *file, QIODevice::OpenMode mode, UpdateOperation *op)
{
    const QString name = file->fileName();
    stopBeforeWritingInPlaceForTests(name);
    QString reason;
    if (FileAccess::open(file, mode, &reason))
        return true;
    // What the step could not open is said, not what the replacement then met: a pipe or a
    // device there, which cannot be copied either, fails with that reason at once.
    const QString openFailure = reason;

    // A file that cannot be opened in place (busy, or locked by another program) is moved
    // aside and replaced by a fresh copy of itself that can be written.
    const QString aside = backupFileName(name);
    const bool moved = !aside.isEmpty() && FileAccess::rename(name, aside, &reason);
    bool ok
        = moved && FileAccess::copy(aside, name, &reason) && FileAccess::open(file, mode, &reason);
    if (!ok) {
        if (moved) {
            file->close();
            FileAccess::deleteEntry(name);
            FileAccess::rename(aside, name);
        }
        op->setError(
            UpdateOperation::UserDefinedError,
            UpdateOperation::tr("Could not open file %1 for writing: %2").arg(name, openFailure));
        return false;
    }
    op->deleteFileNowOrLater(aside);
    return true;
}

bool checkArgumentCount(UpdateOperation *op, int expected)
{
    const int count = op->arguments().count();
    if (count == expected)
        return true;
    op->setError(UpdateOperation::InvalidArguments,
                 UpdateOperation::tr("Invalid arguments: %1 arguments given, %2 expected.")
                     .arg(count)
                     .arg(expected));
    return false;
}

const char DestinationBackupKey[] = "backupOfExistingDestination";

void moveDestinationAside(UpdateOperation *op, const QString &dest)
{
    const QString key = QLatin1String(DestinationBackupKey);
    if (!FileAccess::exists(dest)) {
        op->clearValue(key);
        return;
    }

    const QString backup = backupFileName(dest);
    op->setValue(key, backup);
    if (backup.isEmpty() || !FileAccess::rename(dest, backup))
        op->setError(UpdateOperation::UserDefinedError,
                     UpdateOperation::tr("Could not backup file %1.").arg(dest));
}

bool restoreDestination(UpdateOperation *op, const QString &dest, const QString &failedText)
{
    const QString key = QLatin1String(DestinationBackupKey);
    if (!op->hasValue(key))
        return true;
    QString reason;
    if (FileAccess::rename(op->value(key).toString(), dest, &reason))
        return true;
    op->setError(UpdateOperation::UserDefinedError, failedText.arg(dest, reason));
    return false;
}

bool copyFile(const QString &source, const QString &dest, QString *reason, bool moving)
{
    if (FileAccess::exists(dest)) {
        *reason = QFile::tr("Destination file exists");
        return false;
    }
    if (moving ? FileAccess::copyToMove(source, dest, reason)
               : FileAccess::copy(source, dest, reason)) {
        return true;
    }
    if (FileAccess::entryAt(source) != FileAccess::Entry::File)
        *reason = QFile::tr("Cannot open %1 for input").arg(source);
    return false;
}

bool copyOver(UpdateOperation *op, const QString &source, const QString &dest, bool moving)
{
    // A copy never overwrites, so a destination that is still there goes first.
    QString reason;
    if (FileAccess::exists(dest) && !FileAccess::deleteEntry(dest, &reason)) {
        op->setError(
            UpdateOperation::UserDefinedError,
            UpdateOperation::tr("Could not remove destination file %1: %2").arg(dest, reason));
        return false;
    }

    if (!copyFile(source, dest, &reason, moving)) {
        op->setError(UpdateOperation::UserDefinedError,
                     UpdateOperation::tr("Could not copy %1 to %2: %3").arg(source, dest, reason));
        return false;
    }
    return true;
}

bool deleteOrReport(UpdateOperation *op, const QString &file)
{
    QString reason;
    if (op->deleteFileNowOrLater(file, &reason))
        return true;
    op->setError(UpdateOperation::UserDefinedError,
                 UpdateOperation::tr("Could not remove file %1: %2").arg(file, reason));
    return false;
}

bool copyFileAside(UpdateOperation *op, const QString &file)
{
    const QString key = QStringLiteral("backupOfFile");
    if (!FileAccess::exists(file)) {
        op->clearValue(key);
        return true;
    }

    const QString backup = backupFileName(file);
    op->setValue(key, backup);
    QString reason;
    if (backup.isEmpty() || !copyFile(file, backup, &reason)) {
        // The value stays, naming a backup that was never made: without it undo would take
        // the file for one that the step created and delete it.
        op->setError(UpdateOperation::UserDefinedError,
                     UpdateOperation::tr("Cannot backup file %1: %2").arg(file, reason));
        return false;
    }
    return true;
}

namespace {

bool recordedBackupThere(const UpdateOperation *op, const QString &key)
{
    if (!op->hasValue(key))
        return true;
    const QString backup = op->value(key).toString();
    return !backup.isEmpty() && FileAccess::exists(backup);
}

} // namespace

const char LeftAloneKey[] = "leftAloneWithoutBackup";

bool backupMade(UpdateOperation *op, const QString &key)
{
    if (recordedBackupThere(op, key))
        return true;
    // Tried once more: room may have been made since (a Retry).
    op->backup();
    return recordedBackupThere(op, key);
}

bool fileCopiedAside(UpdateOperation *op)
{
    return backupMade(op, QStringLiteral("backupOfFile"));
}

namespace {

// Where the file behind the links of "AppendFile" and "PrependFile"'s path is recorded.
const QLatin1String scFileBehindLinksKey("fileBehindLinks");

bool belowFolder(const QString &path, const QString &folder)
{
    return !folder.isEmpty()
        && (path == QDir::cleanPath(folder)
            || path.startsWith(QDir::cleanPath(folder) + QLatin1Char('/')));
}

} // namespace

bool fileToChange(UpdateOperation *op, QString *file)
{
    const QString path = QDir::cleanPath(op->arguments().value(0));
    *file = path;
    if (path.isEmpty() || belowFolder(path, FileAccess::installationFolder())
        || belowFolder(path, FileAccess::undoTarget())) {
        return true;
    }
    if (::geteuid() == 0 || FileAccess::isForwarded(path)) {
        QString link;
        const QString resolved = FileAccess::Confined::resolveRootsLinks(path);
        const FileAccess::Entry entry
            = FileAccess::Confined::entryAt(QStringLiteral("/"), resolved, &link);
        if (entry != FileAccess::Entry::Link && entry != FileAccess::Entry::ThroughLink) {
            *file = resolved;
            return true;
        }
        op->setValue(QLatin1String(LeftAloneKey), true);
        op->setError(UpdateOperation::UserDefinedError,
                     UpdateOperation::tr("Cannot change %1: the way to it passes a link that "
                                         "another user may have made (%2), which the "
                                         "administrator's run does not follow.")
                         .arg(path, link.isEmpty() ? path : link));
        return false;
    }
    const QFileInfo info(path);
    if (info.exists())
        *file = info.canonicalFilePath();
    else if (info.isSymLink())
        *file = info.symLinkTarget();
    return true;
}

void backupFileToChange(UpdateOperation *op)
{
    op->clearValue(QLatin1String(LeftAloneKey));
    QString file;
    if (!fileToChange(op, &file))
        return;
    if (file == QDir::cleanPath(op->arguments().value(0)))
        op->clearValue(scFileBehindLinksKey);
    else
        op->setValue(scFileBehindLinksKey, file);
    copyFileAside(op, file);
}

bool leftAloneWithoutBackup(UpdateOperation *op, const QString &key)
{
    // A Retry that finds the backup made performs the step after all.
    op->clearValue(QLatin1String(LeftAloneKey));
    if (backupMade(op, key))
        return false;
    op->setValue(QLatin1String(LeftAloneKey), true);
    return true;
}

bool restoreFileCopy(UpdateOperation *op, const QString &named, const QString &deleteFailedText,
                     const QString &restoreFailedText)
{
    // Refused, the step changed nothing.
    if (op->hasValue(QLatin1String(LeftAloneKey)))
        return true;
    // The file behind the links its perform went through; the links stay as they are.
    const QString file
        = op->hasValue(scFileBehindLinksKey) ? op->value(scFileBehindLinksKey).toString() : named;

    // The file and its backup beside it would both be reached through the link.
    if (!undoReaches(op, file))
        return true;

    const QString key = QStringLiteral("backupOfFile");
    const QString backup = op->value(key).toString();
    // Undone from its arguments alone ("uninstall-only": nothing recorded what a perform found),
    // the step cannot tell a file it made from one it changed: without the copy it would delete
    // a file of the user's. It leaves the file as it is.
    if (!op->hasValue(key) && op->value(QStringLiteral("uninstall-only")).toBool()) {
        op->setError(UpdateOperation::UserDefinedError,
                     UpdateOperation::tr("Cannot undo the change of %1: no backup of it is "
                                         "recorded, so it is left as it is.")
                         .arg(file));
        return false;
    }
    if (op->hasValue(key) && (backup.isEmpty() || !FileAccess::exists(backup))) {
        op->setError(UpdateOperation::UserDefinedError,
                     UpdateOperation::tr("Cannot find backup file for %1.").arg(file));
        return false;
    }

    QString reason;
    if (!op->deleteFileNowOrLater(file, &reason)) {
        op->setError(UpdateOperation::UserDefinedError,
                     reason.isEmpty() ? deleteFailedText.arg(file)
                                      : restoreFailedText.arg(file, reason));
        return false;
    }

    // Without a backup value the file did not exist before the step.
    if (!op->hasValue(key))
        return true;

    // While an update's backup takes what its undo removes, the rename is journaled with it:
    // when the update fails, the copy goes back under its hidden name, which the record of the
    // version that stays names.
    RemovalBackup *const removalBackup = RemovalBackup::active();
    if (!(removalBackup ? removalBackup->rename(backup, file, &reason)
                        : FileAccess::rename(backup, file, &reason))) {
        op->setError(UpdateOperation::UserDefinedError, restoreFailedText.arg(file, reason));
        return false;
    }
    return true;
}

bool writeAndClose(UpdateOperation *op, QFile *file, const QString &path, const QByteArray &data)
{
    const bool written = file->write(data) == data.size() && file->flush();
    const QString reason = file->errorString();
    file->close();
    if (!written) {
        op->setError(UpdateOperation::UserDefinedError,
                     UpdateOperation::tr("Could not write to file %1: %2").arg(path, reason));
    }
    return written;
}

PackagesInfo *packagesInfo(UpdateOperation *op)
{
    Application *app = op->application() ? op->application() : Application::instance();
    if (app && app->packagesInfo())
        return app->packagesInfo();
    op->setError(UpdateOperation::UserDefinedError,
                 UpdateOperation::tr("No record of installed packages is available."));
    return nullptr;
}

bool undoReaches(UpdateOperation *op, const QString &path)
{
    QString reason;
    if (FileAccess::staysInUndoTarget(path, &reason)
        && !FileAccess::isMountInUndoTarget(path, &reason)) {
        return true;
    }
    qWarning().noquote()
        << QStringLiteral("The undo of %1 leaves %2 alone: %3").arg(op->name(), path, reason);
    return false;
}

bool pathExists(const QString &path)
{
    return FileAccess::exists(path);
}

QDomDocument withoutValue(QDomDocument doc, const QString &key)
{
    QDomElement root = doc.documentElement();
    QDomElement values = root.firstChildElement(QStringLiteral("values"));
    for (QDomElement e = values.firstChildElement(QStringLiteral("value")); !e.isNull();) {
        const QDomElement next = e.nextSiblingElement(QStringLiteral("value"));
        if (e.attribute(QStringLiteral("name")) == key)
            values.removeChild(e);
        e = next;
    }
    if (!values.isNull() && !values.hasChildNodes())
        root.removeChild(values);
    return doc;
}

} // namespace Internal
} // namespace VexoUpdater
