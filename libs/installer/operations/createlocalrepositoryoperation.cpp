/*
 * Turns the installer's payload into a local repository. performOperation wraps performSteps and
 * turns every exception into this operation's error. performSteps creates the folder through
 * MkdirOperation and copies the ":/metadata/" tree through CopyDirectoryOperation. It then reads
 * component names and versions from Updates.xml, packs each component's metadata folder into a
 * meta archive, copies that component's payload archives beside it, and finally strips
 * configuration folders and .qrc files. The AutoHelper's files list is the shared state: every
 * step adds what it writes, and the Static helpers drop what they delete. Undo removes the
 * recorded files in their stored order, then the created folder.
 */
#include "installer/operations/createlocalrepositoryoperation.h"

#include "installer/core/packagemanagercore.h"
#include "installer/operations/copydirectoryoperation.h"
#include "installer/payload/binarycontent.h"
#include "installer/payload/binaryencoding.h"
#include "installer/payload/componentindex.h"
#include "installer/payload/errors.h"
#include "installer/payload/fileutils.h"
#include "installer/payload/lib7z.h"
#include "installer/payload/payloadarchive.h"
#include "installer/payload/sevenzipexception.h"
#include "updater/common/untrustedxml.h"
#include "updater/files/fileaccess.h"
#include "updater/operations/mkdiroperation.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSharedPointer>

namespace Pakmor {

namespace {

// Uses the class's translation context, so the free functions here share the operation's catalog.
QString tr(const char *text)
{
    return QCoreApplication::translate("Pakmor::CreateLocalRepositoryOperation", text);
}

// Hidden entries are left alone, like the rest of the repository tooling does.
constexpr QDir::Filters WalkFilter = QDir::AllEntries | QDir::NoDotAndDotDot;

// Names taken from the payload become file and folder names inside the repository; one that
// could climb out of it ("..", "/") is refused rather than written somewhere else.
void requirePlainName(const QString &name)
{
    if (!isPlainPathElement(name))
        throw Pakmor::Error(tr("Invalid name in the installer's payload: \"%1\".").arg(name));
}

void seekTo(QFile *file, qint64 position)
{
    // Refuses negative or past-the-end positions before seeking, since these values come from the
    // payload file itself.
    if (position < 0 || position > file->size() || !file->seek(position))
        throw Pakmor::Error(tr("Could not seek to component index."));
}

// The component index of the payload in file, located through the layout in front of the
// installer's cookie.
Pakforge::ComponentIndex readComponentIndex(const QSharedPointer<QFile> &file)
{
    const qint64 cookiePosition = findMagicCookie(file.data(), BinaryContent::MagicCookie);
    const BinaryLayout layout = BinaryContent::readBinaryLayout(file.data(), cookiePosition);
    // The data block ends at endOfData, so it starts that many bytes earlier; e.g. endOfData 5000
    // and dataBlockSize 3000 give dataStart 2000.
    const qint64 dataStart = layout.endOfData - layout.dataBlockSize;
    // The whole data block must lie inside the file before any position derived from it is used.
    if (layout.dataBlockSize < 0 || dataStart < 0 || layout.endOfData > file->size())
        throw Pakmor::Error(tr("Could not seek to component index."));
    // Moves to the position derived from the layout's end of data, index size and resource count,
    // where an int64 holding the index's offset inside the data block is read.
    seekTo(file.data(), layout.endOfData - layout.indexSize - 16 * layout.resourceCount - 16);
    const qint64 indexStart = retrieveInt64(file.data());
    // The offset must fall inside the data block; e.g. offset 500 with dataStart 2000 puts the
    // index at 2500.
    if (indexStart < 0 || indexStart > layout.dataBlockSize)
        throw Pakmor::Error(tr("Could not seek to component index."));
    seekTo(file.data(), dataStart + indexStart);
    // The file now stands at the index; dataStart is handed over as well.
    return Pakforge::ComponentIndex::read(file, dataStart);
}

} // namespace

// -- AutoHelper

AutoHelper::AutoHelper(CreateLocalRepositoryOperation *op)
    : m_op(op)
{ }

AutoHelper::~AutoHelper()
{
    // Runs on every exit from perform or undo, failures included, so progress always ends at 1.0.
    Q_EMIT m_op->progressChanged(1.0);
    // Replaces whatever "files" held before with this step's list.
    m_op->setValue(QStringLiteral("files"), files);
}

// -- Static

namespace Static {

void fixPermissions(const QString &path)
{
    // Covers every level below path; hidden entries are skipped through WalkFilter.
    QDirIterator it(path, WalkFilter, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        // Folders keep theirs: without the execute bit they could no longer be entered.
        if (!it.fileInfo().isFile())
            continue;
        if (!FileAccess::setPermissions(it.filePath(),
                                        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser
                                            | QFile::WriteUser | QFile::ReadGroup
                                            | QFile::ReadOther)) {
            throw Pakmor::Error(tr("Could not set file permissions %1!").arg(it.filePath()));
        }
    }
}

void openRepositoryFile(QFile *file)
{
    const QString path = file->fileName();
    QString reason;
    // The failure reason from FileAccess goes into the thrown message.
    if (!FileAccess::open(file, QIODevice::WriteOnly, &reason))
        throw Pakmor::Error(tr("Cannot open file %1 for writing: %2").arg(path, reason));
}

void removeFilesIn(const QString &path)
{
    // Unlike WalkFilter, this includes hidden and system entries, so no plain file of the folder
    // is left behind. Order does not matter here, hence Unsorted.
    const QFileInfoList entries = QDir(path).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        // Links are removed even when they point at folders, because isSymLink is tested as well.
        // Real subfolders stay.
        if (!entry.isSymLink() && !entry.isFile())
            continue;
        QString reason;
        if (!FileAccess::deleteEntry(entry.filePath(), &reason)) {
            throw Pakmor::Error(tr("Could not remove file %1: %2").arg(entry.filePath(), reason));
        }
    }
}

void removeTreeAt(const QString &path)
{
    QString reason;
    // A missing path, or a file at path, is not an error: only an existing folder is removed.
    if (FileAccess::entryAt(path) == FileAccess::Entry::Folder
        && !FileAccess::deleteTree(path, &reason)) {
        throw Pakmor::Error(tr("Could not remove folder %1: %2").arg(path, reason));
    }
}

QString createArchive(const QString &repoPath, const QString &folder, const QString &version,
                      AutoHelper *helper)
{
    // E.g. version "1.0.2" gives "1.0.2meta.7z". The check then refuses a version that would turn
    // the name into a path.
    const QString archiveName = QStringLiteral("%1meta.7z").arg(version);
    requirePlainName(archiveName);

    // Built beside the component folder, so that the archive does not pack itself.
    const QString fileName = repoPath + QLatin1Char('/') + archiveName;
    {
        // The QFile is scoped so it is closed before the folder's files are removed and the
        // archive is renamed into that folder.
        QFile archive(fileName);
        openRepositoryFile(&archive);
        Lib7z::createArchive(&archive, QStringList(folder));
    }

    // The packed files go; the guard must then forget them, also when a removal fails half-way,
    // or the undo would stop at a file that is no longer there.
    const auto forgetRemoved = [&]() {
        // Both sides are cleaned, so a doubled or trailing slash in folder still compares equal.
        const QString cleanFolder = QDir::cleanPath(folder);
        QStringList kept;
        for (const QString &file : qAsConst(helper->files)) {
            const QFileInfo info(file);
            // An entry is kept when it is outside folder, still on disk because its removal
            // failed, or a link. exists() follows links, so a dangling link would otherwise look
            // gone.
            if (QDir::cleanPath(info.path()) != cleanFolder || info.exists() || info.isSymLink())
                kept.append(file);
        }
        helper->files = kept;
    };
    try {
        removeFilesIn(folder);
    } catch (...) {
        // Prunes before rethrowing, so the stored list matches the disk even when a removal
        // failed.
        forgetRemoved();
        throw;
    }
    forgetRemoved();

    const QString target = folder + QLatin1Char('/') + archiveName;
    QString reason;
    // E.g. "<repo>/1.0meta.7z" becomes "<repo>/comp/1.0meta.7z"; the caller records the returned
    // path.
    if (!FileAccess::rename(fileName, target, &reason)) {
        throw Pakmor::Error(
            tr("Could not move file %1 to %2. Error: %3").arg(fileName, target, reason));
    }
    return target;
}

void removeDirectory(const QString &path, AutoHelper *helper)
{
    removeTreeAt(path);
    QStringList kept;
    for (const QString &file : qAsConst(helper->files)) {
        // Every recorded path containing path as a substring is dropped.
        if (!file.contains(path))
            kept.append(file);
    }
    helper->files = kept;
}

} // namespace Static

// -- CreateLocalRepositoryOperation

CreateLocalRepositoryOperation::CreateLocalRepositoryOperation()
{
    setName(QStringLiteral("CreateLocalRepository"));
}

void CreateLocalRepositoryOperation::backup() { }

bool CreateLocalRepositoryOperation::performOperation()
{
    // Created first, so its destructor also runs when the argument check fails.
    AutoHelper helper(this);
    Q_EMIT progressChanged(0.0);

    if (!checkArgumentCount(this, 2,
                            tr("Invalid arguments in %0: %1 arguments given, 2 expected."))) {
        return false;
    }

    try {
        performSteps(&helper);
    } catch (const Lib7z::SevenZipException &e) {
        setError(UserDefinedError);
        setErrorString(e.message());
        return false;
    } catch (const Pakmor::Error &e) {
        setError(UserDefinedError);
        setErrorString(e.message());
        return false;
    } catch (...) {
        setError(UserDefinedError);
        setErrorString(tr("Unknown exception caught: %1.")
                           .arg(QStringLiteral("virtual bool Pakmor::"
                                               "CreateLocalRepositoryOperation::"
                                               "performOperation()")));
        return false;
    }
    // Sub-step failures set the error and return without throwing, so the result is read from
    // error().
    return error() == NoError;
}

// Throws on failure; a failed sub-step sets this operation's error and returns early instead.
void CreateLocalRepositoryOperation::performSteps(AutoHelper *helper)
{
    const QStringList args = arguments();
    // The path ends with a slash, so names are appended directly; e.g. base "/opt/x" gives
    // "/opt/x/repository/".
    const QString repoPath
        = QFileInfo(args.at(1)).absoluteFilePath() + QLatin1String("/repository/");
    const QString binaryPath = QFileInfo(args.at(0)).absoluteFilePath();

    // An offline installer replaces what an earlier run left, even files made read-only.
    PackageManagerCore *core = engineOf(this);
    // engineOf may yield no core; then, as with online installers, an existing repository is left
    // in place.
    if (core && core->isOfflineOnly() && QFileInfo::exists(repoPath)) {
        Static::fixPermissions(repoPath);
        Static::removeTreeAt(repoPath);
    }

    VexoUpdater::MkdirOperation mkdir;
    mkdir.setArguments(QStringList(repoPath));
    // backup runs before perform, as for any operation.
    mkdir.backup();
    if (!mkdir.performOperation()) {
        setError(mkdir.error());
        setErrorString(mkdir.errorString());
        return;
    }
    // Copied right away, so an undo after a later failure still knows which folder to remove.
    setValue(QStringLiteral("createddir"), mkdir.value(QStringLiteral("createddir")));

    {
        CopyDirectoryOperation copy;
        copy.setArguments(QStringList() << QStringLiteral(":/metadata/") << repoPath);
        // Forwards the copy's progress lines to this operation's listeners.
        connect(&copy, &CopyDirectoryOperation::outputTextChanged, this,
                &CreateLocalRepositoryOperation::outputTextChanged);
        const bool copied = copy.performOperation();
        // Taken even when the copy fails, so a partial copy is still undone.
        helper->files = copy.value(QStringLiteral("files")).toStringList();
        if (!copied) {
            setError(copy.error());
            setErrorString(copy.errorString());
            return;
        }
    }

    Q_EMIT progressChanged(0.25);
    // Files copied out of Qt resources carry read-only permissions; this makes them writable by
    // the owner before they are packed and deleted.
    Static::fixPermissions(repoPath);

    QHash<QString, QString> versions;
    {
        const QString updatesXml = repoPath + QLatin1String("Updates.xml");
        QFile file(updatesXml);
        if (!FileAccess::open(&file, QIODevice::ReadOnly))
            throw Pakmor::Error(tr("Could not open file: %1").arg(updatesXml));
        QDomDocument doc;
        QString message;
        if (!VexoUpdater::setUntrustedContent(&doc, file.readAll(), &message))
            throw Pakmor::Error(tr("Could not read: %1. Error: %2").arg(updatesXml, message));

        // Only PackageUpdate children count. Within one, the last Name and the last Version win. A
        // missing Name gives the empty key.
        for (QDomElement update = doc.documentElement().firstChildElement(); !update.isNull();
             update = update.nextSiblingElement()) {
            if (update.tagName() != QLatin1String("PackageUpdate"))
                continue;
            QString name;
            QString version;
            for (QDomElement child = update.firstChildElement(); !child.isNull();
                 child = child.nextSiblingElement()) {
                if (child.tagName() == QLatin1String("Name"))
                    name = child.text();
                else if (child.tagName() == QLatin1String("Version"))
                    version = child.text();
            }
            // A duplicate name replaces the version stored earlier.
            versions.insert(name, version);
        }
    }

    Q_EMIT progressChanged(0.5);

    QSharedPointer<QFile> payload(new QFile(binaryPath));
    QString reason;
    if (!FileAccess::open(payload.data(), QIODevice::ReadOnly, &reason))
        throw Pakmor::Error(tr("Could not open file: %1. Error: %2").arg(binaryPath, reason));
    const Pakforge::ComponentIndex index = readComponentIndex(payload);

    // The folders are listed before anything is written: packing and copying change the tree
    // that is being walked.
    QStringList folderNames;
    {
        QDirIterator it(repoPath, WalkFilter, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            // Only the folder name is kept, without its parents.
            if (it.fileInfo().isDir())
                folderNames.append(it.fileName());
        }
    }
    // The payload's archives of the component name, into folder.
    const auto copyArchives = [&](const QString &name, const QString &folder) {
        const Pakforge::Component component = index.componentByName(name.toUtf8());
        const QVector<QSharedPointer<Pakforge::Archive>> archives = component.archives();
        for (const QSharedPointer<Pakforge::Archive> &archive : archives) {
            // outside every installation: an archive of the installer's payload
            if (!archive->open(QIODevice::ReadOnly))
                continue;
            const QString archiveName = QString::fromUtf8(archive->name());
            requirePlainName(archiveName);
            const QString target = folder + QDir::separator() + archiveName;
            QFile file(target);
            Static::openRepositoryFile(&file);
            // Copies exactly archive->size() bytes into the repository file.
            blockingCopy(archive.data(), &file, archive->size());
            archive->close();
            // Prepended, so "files" lists the newest file first and undo deletes in reverse order
            // of writing.
            helper->files.prepend(target);
            Q_EMIT outputTextChanged(target);
        }
    };
    for (const QString &name : qAsConst(folderNames)) {
        // A folder deeper down is taken as if it stood in the repository itself.
        const QString folder = repoPath + name;
        const auto version = versions.constFind(name);
        if (version != versions.constEnd()) {
            const QString archive = Static::createArchive(repoPath, folder, *version, helper);
            helper->files.prepend(archive);
            // Erased once packed, so the later loop handles only components that had no folder.
            versions.erase(version);
            Q_EMIT outputTextChanged(archive);
        }
        // Runs for every folder, including folders that have no entry in Updates.xml.
        copyArchives(name, folder);
    }

    Q_EMIT progressChanged(0.75);

    // Components listed without a metadata folder still get their meta archive, and their
    // archives like every other component: an installation from the repository needs them.
    for (auto it = versions.constBegin(); it != versions.constEnd(); ++it) {
        // These names come from Updates.xml and become folder names.
        requirePlainName(it.key());
        const QString folder = repoPath + it.key();
        if (!FileAccess::makePath(folder))
            throw Pakmor::Error(tr("Could not create target dir: %1.").arg(folder));
        const QString archive = Static::createArchive(repoPath, folder, it.value(), helper);
        helper->files.prepend(archive);
        Q_EMIT outputTextChanged(archive);
        copyArchives(it.key(), folder);
    }

    // The installer's own configuration is no part of a repository.
    const QString cleanRepoPath = QDir::cleanPath(repoPath);
    Static::removeDirectory(cleanRepoPath + QLatin1String("/installer-config"), helper);
    Static::removeDirectory(cleanRepoPath + QLatin1String("/config"), helper);
    const QStringList qrcFiles
        = QDir(repoPath).entryList(QStringList(QStringLiteral("*.qrc")), QDir::Files);
    for (const QString &qrc : qrcFiles) {
        // Forgotten only when the delete succeeds; a .qrc file that cannot be deleted stays on
        // disk and in the list.
        if (FileAccess::deleteEntry(QDir(repoPath).filePath(qrc)))
            helper->files.removeAll(QDir::cleanPath(repoPath + qrc));
    }

    // Set only when every step has run to this point.
    setValue(QStringLiteral("local-repo"), repoPath);
}

bool CreateLocalRepositoryOperation::undoOperation()
{
    AutoHelper helper(this);
    Q_EMIT progressChanged(0.0);

    // Undo walks the list as stored, newest first, and stops at the first file it cannot remove.
    const QStringList files = value(QStringLiteral("files")).toStringList();
    for (const QString &path : files) {
        Q_EMIT outputTextChanged(tr("Removing file: %0").arg(path));
        if (!FileAccess::remove(path)) {
            setError(InvalidArguments);
            setErrorString(tr("Could not remove %0.").arg(path));
            return false;
        }
        // After each file, its folder is handed to removePath; the result is ignored.
        FileAccess::removePath(QFileInfo(path).absolutePath());
    }
    setValue(QStringLiteral("files"), QStringList());

    const QString createdDir = value(QStringLiteral("createddir")).toString();
    const QDir dir(createdDir);
    // Nothing more to do when no folder was recorded, when it is a root, or when it no longer
    // exists.
    if (createdDir.isEmpty() || dir.isRoot() || !dir.exists())
        return true;

    // .DS_Store and Thumbs.db are written by desktop file browsers; they are deleted first so they
    // do not stop the folder from being removed.
    FileAccess::remove(createdDir + QLatin1String("/.DS_Store"));
    FileAccess::remove(createdDir + QLatin1String("/Thumbs.db"));
    QString reason;
    if (!FileAccess::removeDir(createdDir, &reason)) {
        setError(UserDefinedError);
        setErrorString(tr("Cannot remove directory %1: %2").arg(createdDir, reason));
        return false;
    }
    return true;
}

bool CreateLocalRepositoryOperation::testOperation()
{
    return true;
}

Operation *CreateLocalRepositoryOperation::clone() const
{
    // The clone starts without arguments or values.
    return new CreateLocalRepositoryOperation();
}

} // namespace Pakmor
