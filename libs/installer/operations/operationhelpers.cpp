/*
 * Shared helpers for operations: an argument count check, the engine stored in the value
 * scInstaller, and a keep, restore and drop cycle for files an operation replaces.
 * keepReplacedFile() copies a file or link into the engine's replaced-files folder, or beside the
 * file when there is no such folder; restoreReplacedFile() copies it back; dropReplacedFileCopy()
 * deletes the copy and, when it is empty, the engine's folder; putBackReplacedFile() chains the
 * last two.
 */
#include "installer/operations/operationhelpers.h"

#include "installer/config/constants.h"
#include "installer/core/packagemanagercore.h"
#include "installer/payload/errors.h"
#include "installer/payload/fileutils.h"
#include "installer/payload/ownfiles.h"
#include "updater/files/fileaccess.h"
#include "updater/operations/updateoperation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariant>

namespace Pakmor {

namespace {

// A file is copied; a symbolic link, dangling or not, is made again with its text, never
// followed: a copy of what it leads to would come back as a file of its own, and a link that
// leads nowhere would have nothing to copy.
bool copyFileOrLink(const QString &from, const QString &to, QString *error)
{
    if (QFileInfo(from).isSymLink()) {
        const QString text = FileAccess::linkText(from, error);
        // linkText() gives a null string on failure; isNull() still accepts a link whose text is
        // empty.
        return !text.isNull() && FileAccess::createSymLink(text, to, error);
    }
    return FileAccess::copy(from, to, error);
}

} // namespace

bool checkArgumentCount(VexoUpdater::UpdateOperation *op, int minimum, int maximum,
                        const QString &text)
{
    const int count = op->arguments().count();
    // Both bounds are inclusive: with 1 and 1 only one argument passes.
    if (count >= minimum && count <= maximum)
        return true;
    // arg() fills the lowest placeholder first, so a text with %0 and %1 gets the name, then the
    // count.
    op->setError(VexoUpdater::UpdateOperation::InvalidArguments, text.arg(op->name()).arg(count));
    return false;
}

PackageManagerCore *engineOf(const VexoUpdater::UpdateOperation *op)
{
    // Null when the value is missing or holds another type.
    return op->value(scInstaller).value<PackageManagerCore *>();
}

PackageManagerCore *requireEngine(VexoUpdater::UpdateOperation *op, const QString &text)
{
    PackageManagerCore *core = engineOf(op);
    if (!core)
        op->setError(VexoUpdater::UpdateOperation::UserDefinedError, text.arg(op->name()));
    return core;
}

QString keepReplacedFile(const VexoUpdater::UpdateOperation *op, const QString &path,
                         QString *error)
{
    PackageManagerCore *const core = engineOf(op);
    // No engine, or an empty folder, puts the copy beside the file itself.
    const QString folder = core ? core->replacedFilesFolder() : QString();
    QString copy;
    // Errors thrown while preparing or naming the copy come back as the message with an empty
    // result.
    try {
        if (folder.isEmpty()) {
            copy = generateTemporaryFileName(path);
        } else {
            // The folder is first prepared as the installation's own path below the cleaned
            // TargetDir; a refusal ends with an empty name.
            if (!prepareOwnPath(QDir::cleanPath(core->value(scTargetDir)), folder, error))
                return QString();
            if (!FileAccess::makePath(folder)) {
                *error = QCoreApplication::translate("QObject", "Could not create folder %1.")
                             .arg(QDir::toNativeSeparators(folder));
                return QString();
            }
            // The copy takes the file's name inside the folder; generateTemporaryFileName() makes
            // it unique.
            copy
                = generateTemporaryFileName(folder + QLatin1Char('/') + QFileInfo(path).fileName());
        }
    } catch (const Error &e) {
        *error = e.message();
        return QString();
    }
    // An empty result means failure, which callers test with isEmpty().
    if (!copyFileOrLink(path, copy, error))
        return QString();
    return copy;
}

bool restoreReplacedFile(const QString &copy, const QString &path, QString *error)
{
    return copyFileOrLink(copy, path, error);
}

bool isCopyOfTheRun(const QString &copy, const QString &original)
{
    // The same folder means the copy was made beside the file, without a replaced-files folder.
    return QFileInfo(copy).absolutePath() == QFileInfo(original).absolutePath();
}

bool dropReplacedFileCopy(VexoUpdater::UpdateOperation *op, const QString &copy)
{
    if (!op->deleteFileNowOrLater(copy))
        return false;
    const PackageManagerCore *const core = engineOf(op);
    const QString folder = QFileInfo(copy).absolutePath();
    // Only the engine's replaced-files folder is removed, and only when nothing is left in it.
    if (core && folder == core->replacedFilesFolder()
        && QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System
                                | QDir::NoDotAndDotDot)) {
        FileAccess::removeDir(folder);
    }
    return true;
}

bool putBackReplacedFile(VexoUpdater::UpdateOperation *op, const QString &copy, const QString &path,
                         QString *error)
{
    // A missing copy gets its own message rather than a copy error.
    if (!FileAccess::exists(copy)) {
        *error = QCoreApplication::translate("QObject", "the copy %1 is gone").arg(copy);
        return false;
    }
    if (!restoreReplacedFile(copy, path, error))
        return false;
    // The copy is dropped only after the restore succeeded.
    if (dropReplacedFileCopy(op, copy))
        return true;
    *error = QCoreApplication::translate("QObject", "the copy %1 cannot be deleted").arg(copy);
    return false;
}

} // namespace Pakmor
