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

namespace {

// The folders the step made, the deepest first: each folder of the argument's path below the
// topmost one it made, and that one. Only the topmost one where the argument is not below it.
QStringList madeFolders(const QString &topmost, const QString &argument)
{
    const QString top = QDir::cleanPath(topmost);
    // The argument as perform made it: a relative path names a place below the root folder.
    QString folder = QDir::cleanPath(
        QDir::root().filePath(QString(argument).replace(QLatin1Char('\\'), QLatin1Char('/'))));
    QStringList folders;
    const QString prefix = top.endsWith(QLatin1Char('/')) ? top : top + QLatin1Char('/');
    while (folder.startsWith(prefix)) {
        folders.append(folder);
        folder = QFileInfo(folder).path();
    }
    folders.append(top);
    return folders;
}

} // namespace

bool MkdirOperation::undoOperation()
{
    QString dirName = value(QStringLiteral("createddir")).toString();
    const bool force = value(QStringLiteral("forceremoval")).toBool();
    const bool wholePath = value(QStringLiteral("uninstall-only")).toBool();
    if (wholePath)
        dirName = arguments().value(0);

    // Without a recorded directory nothing is known to have been created here; an empty
    // path would name the current directory.
    if (dirName.isEmpty() || QDir(dirName).isRoot())
        return true;

    // With force the topmost folder goes with everything in it. Without, each folder the step
    // made goes only when it is empty, the deepest first, so that the folders above it can go
    // too; one that holds anything stays, and so do the folders above it.
    QStringList folders
        = force || wholePath ? QStringList(dirName) : madeFolders(dirName, arguments().value(0));
    // A link in a folder's place is not the folder this operation made, however it got there:
    // removing it, or what it leads to (the folders below it by name among them), is not this
    // undo's to do.
    for (int i = folders.size() - 1; i >= 0; --i) {
        if (QFileInfo(folders.at(i)).isSymLink()) {
            qWarning().noquote() << QStringLiteral(
                                        "The undo of Mkdir leaves %1 alone: it is a link now.")
                                        .arg(folders.at(i));
            folders = folders.mid(i + 1);
            break;
        }
    }
    for (const QString &folder : qAsConst(folders)) {
        if (!Internal::undoReaches(this, folder))
            continue;

        const QDir dir(folder);
        // Only a folder found missing is gone. One that could not be looked at (a folder on the
        // way without search permission, a path longer than the system takes) may still be
        // there: its removal is tried, and fails with the system's reason. Anything else found
        // at its name is not the folder this step made.
        QString unseen;
        if (!FileAccess::mayBeLeft(dir.absolutePath(), &unseen)
            || (unseen.isEmpty() && !dir.exists())) {
            continue;
        }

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
            // The folder stays: the run judges at its end whether it is still there (a complete
            // removal may take it later with everything in it). The removal of a tree noted what
            // of it stays itself, unless the tree could not be looked at: then all of it stays,
            // for that reason.
            const bool unseenTree = force && !unseen.isEmpty();
            if (unseenTree)
                errorText = unseen;
            if (!force || unseenTree)
                FileAccess::noteLeft(FileAccess::LeftEntry { dir.absolutePath(), errorText });
            setError(UserDefinedError,
                     tr("Cannot remove directory %1: %2").arg(dir.absolutePath(), errorText));
            return false;
        }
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
