#include "updater/operations/mkdiroperation.h"

#include "updater/operations/operationutils_p.h"
#include "updater/files/fileaccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

namespace VexoUpdater {

MkdirOperation::MkdirOperation()
{
    setName(QStringLiteral("Mkdir"));
}

void MkdirOperation::backup()
{
    const QString path = arguments().value(0).replace(QLatin1Char('\\'), QLatin1Char('/'));
    QString createdDir = QDir::rootPath();
    const int sections = path.count(QLatin1Char('/')) + 1;
    for (int i = 1; i < sections; ++i) {
        const QString prefix = path.section(QLatin1Char('/'), 0, i);
        if (!QDir(prefix).exists()) {
            createdDir = prefix;
            break;
        }
    }
    if (sections == 1 && !QDir(path).exists())
        createdDir = path;
    setValue(QStringLiteral("createddir"), QDir(createdDir).absolutePath());
}

bool MkdirOperation::performOperation()
{
    if (!Internal::checkArgumentCount(this, 1))
        return false;

    const QString path = arguments().first();
    // A relative path names a place below the root folder, as it always did.
    QString reason;
    if (!FileAccess::makePath(QDir::root().filePath(path), &reason)) {
        // The system's reason (a read-only file system, no permission, a file in the way, a
        // link on the way below the installation) is what the person who reads the log can
        // act on.
        setError(UserDefinedError,
                 tr("Could not create folder %1: %2")
                     .arg(path, !reason.isEmpty() ? reason : tr("Unknown error")));
        return false;
    }
    return true;
}

bool MkdirOperation::undoOperation()
{
    QString dirName = value(QStringLiteral("createddir")).toString();
    const bool force = value(QStringLiteral("forceremoval")).toBool();
    if (value(QStringLiteral("uninstall-only")).toBool())
        dirName = arguments().value(0);

    // Without a recorded directory nothing is known to have been created here; an empty
    // path would name the current directory.
    if (dirName.isEmpty())
        return true;

    // A link in the folder's place is not the folder this operation made, however it got
    // there: removing it, or what it leads to, is not this undo's to do.
    if (!Internal::undoReaches(this, dirName))
        return true;
    if (QFileInfo(dirName).isSymLink()) {
        qWarning().noquote()
            << QStringLiteral("The undo of Mkdir leaves %1 alone: it is a link now.").arg(dirName);
        return true;
    }

    const QDir dir(dirName);
    if (dir.isRoot() || !dir.exists())
        return true;

    // Through FileAccess: an update that fails later puts the directory back.
    QString errorText;
    bool removed;
    if (force) {
        removed = FileAccess::Judged::removeTree(dir.absolutePath(), &errorText);
    } else {
        FileAccess::remove(dir.absoluteFilePath(QStringLiteral(".DS_Store")));
        removed = FileAccess::Judged::removeDir(dir.absolutePath(), &errorText);
    }

    if (!removed) {
        setError(UserDefinedError,
                 tr("Cannot remove directory %1: %2").arg(dir.absolutePath(), errorText));
        return false;
    }
    return true;
}

bool MkdirOperation::testOperation()
{
    return true;
}

UpdateOperation *MkdirOperation::clone() const
{
    return new MkdirOperation();
}

} // namespace VexoUpdater
