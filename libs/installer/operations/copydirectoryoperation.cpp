#include "installer/operations/copydirectoryoperation.h"

#include "updater/files/fileaccess.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

namespace Pakmor {

namespace {

const QString scFiles = QStringLiteral("files");
// The owner of the files and links it made, by which its undo knows them again.
const QString scFilesOwner = QStringLiteral("filesOwner");

// Stores the paths created so far as "files" however perform returns, so a copy that fails
// half-way can still be undone.
class AutoPush
{
public:
    explicit AutoPush(Operation *op)
        : m_op(op)
    { }
    ~AutoPush()
    {
        m_op->setValue(scFiles, m_files);
        if (m_owner >= 0)
            m_op->setValue(scFilesOwner, m_owner);
    }

    QStringList m_files;
    qint64 m_owner = -1;

private:
    Operation *m_op;
};

} // namespace

CopyDirectoryOperation::CopyDirectoryOperation()
{
    setName(QStringLiteral("CopyDirectory"));
}

void CopyDirectoryOperation::backup() { }

bool CopyDirectoryOperation::performOperation()
{
    if (!checkArgumentCount(this, 2,
                            tr("Invalid arguments in %0: %1 arguments given, 2 expected.")))
        return false;
    const QStringList args = arguments();
    const QString sourcePath = args.at(0);
    const QString targetPath = args.at(1);
    const QFileInfo sourceInfo(sourcePath);
    const QFileInfo targetInfo(targetPath);
    if (!sourceInfo.exists() || !sourceInfo.isDir() || !targetInfo.exists()
        || !targetInfo.isDir()) {
        setError(InvalidArguments,
                 tr("Invalid arguments in %0: Directories are invalid: %1 %2")
                     .arg(name(), sourcePath, targetPath));
        return false;
    }

    // The folder part of each argument: the argument itself when it ends in "/", else its
    // parent. Entries keep their path relative to the source's, so a source's own name
    // reappears under the target's unless the argument ends in "/".
    const QString sourceRoot = sourceInfo.absolutePath();
    const QString targetRoot = targetInfo.absolutePath();
    const QDir sourceRootDir(sourceRoot);

    AutoPush autoPush(this);
    QDirIterator it(sourceInfo.absoluteFilePath(),
                    QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entryPath = it.next();
        const QFileInfo entry = it.fileInfo();
        const QString destination
            = targetRoot + QLatin1Char('/') + sourceRootDir.relativeFilePath(entryPath);
        // A source named unlike the target lands in a new folder of that name beside it,
        // which the walk never visits as an entry of its own.
        const QString parent = QFileInfo(destination).absolutePath();
        if (!entry.isDir() && !FileAccess::makePath(parent)) {
            setError(InvalidArguments, tr("Could not create %0").arg(parent));
            return false;
        }
        if (entry.isSymLink()) {
            const QString linkTarget = entry.symLinkTarget();
            QString newTarget = linkTarget;
            if (linkTarget.startsWith(sourceRoot, Qt::CaseSensitive)) {
                newTarget
                    = targetRoot + QLatin1Char('/') + sourceRootDir.relativeFilePath(linkTarget);
            }
            FileAccess::createSymLink(newTarget, destination);
            autoPush.m_files.prepend(destination);
            if (autoPush.m_owner < 0)
                autoPush.m_owner = FileAccess::ownerOf(destination);
            Q_EMIT outputTextChanged(destination);
        } else if (entry.isDir()) {
            if (!FileAccess::makePath(destination)) {
                setError(InvalidArguments, tr("Could not create %0").arg(destination));
                return false;
            }
        } else {
            if (!FileAccess::copy(entryPath, destination)) {
                setError(InvalidArguments,
                         tr("Could not copy %0 to %1").arg(entryPath, destination));
                return false;
            }
            autoPush.m_files.prepend(destination);
            if (autoPush.m_owner < 0)
                autoPush.m_owner = FileAccess::ownerOf(destination);
            Q_EMIT outputTextChanged(destination);
        }
    }
    return true;
}

bool CopyDirectoryOperation::undoOperation()
{
    const QStringList files = value(scFiles).toStringList();
    const qint64 owner = hasValue(scFilesOwner) ? value(scFilesOwner).toLongLong() : -1;
    for (const QString &file : files) {
        // What a link that leads outside the target now reaches is not the copy: left alone.
        QString reason;
        if (!FileAccess::staysInUndoTarget(file, &reason)) {
            qWarning().noquote()
                << tr("The undo of %1 leaves %2 alone: %3").arg(name(), file, reason);
            Q_EMIT outputTextChanged(file);
            continue;
        }
        // Whoever may write in the target (its owner, when root installs there, or the user a
        // folder is lent to) may have put their own file at the name of a copy: it stays theirs,
        // also when the installation's folder is removed.
        const qint64 found = owner >= 0 ? FileAccess::ownerOf(file) : -1;
        if (found >= 0 && found != owner) {
            const QString reason = tr("a file of another user was put in the place of the copy");
            qWarning().noquote()
                << tr("The undo of %1 leaves %2 alone: %3").arg(name(), file, reason);
            FileAccess::noteLeft(FileAccess::LeftEntry { file, reason, false, true, true });
            Q_EMIT outputTextChanged(file);
            continue;
        }
        if (!FileAccess::Judged::remove(file)) {
            setError(InvalidArguments, tr("Could not remove %0").arg(file));
            return false;
        }
        // The folders that became empty go too, up to the first one that holds something.
        QDir dir = QFileInfo(file).dir();
        while (!dir.isRoot() && FileAccess::removeDir(dir.absolutePath())) {
            if (!dir.cdUp())
                break;
        }
        Q_EMIT outputTextChanged(file);
    }
    setValue(scFiles, QStringList());
    return true;
}

bool CopyDirectoryOperation::testOperation()
{
    return true;
}

Operation *CopyDirectoryOperation::clone() const
{
    return new CopyDirectoryOperation();
}

} // namespace Pakmor
