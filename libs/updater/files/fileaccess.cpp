#include "updater/files/fileaccess.h"

#include "updater/files/fileaccess_p.h"
#include "updater/files/fileaccessforwarder.h"
#include "updater/files/maintenancedatafile.h"
#include "updater/files/removalbackup.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileAccess {

namespace {

std::atomic<FileAccessForwarder *> g_forwarder { nullptr };

// setKeptForLast(): clean absolute paths.
QMutex g_keptForLastMutex;
QStringList g_keptForLast;

FileAccessForwarder *forwarderFor(const QString &path)
{
    FileAccessForwarder *forwarder = g_forwarder.load();
    return forwarder && forwarder->forwards(path) ? forwarder : nullptr;
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(::strerror(error));
}

// Sets *error to the system's reason and returns false.
bool fail(QString *error, int code)
{
    if (error)
        *error = systemError(code);
    return false;
}

QByteArray nativeName(const QString &path)
{
    return QFile::encodeName(path);
}

// Set on the engine's thread, read on the threads that undo. Resolved once when set: every
// removal of an undo asks, and the target does not move while its installation is undone.
QMutex g_undoTargetMutex;
QString g_undoTarget;
QString g_resolvedUndoTarget;
// setInstallationFolder(), clean and absolute; under the same lock.
QString g_installationFolder;
// Counts the targets set, so that a thread's last answer (below) is never taken for another.
quint64 g_undoTargetGeneration = 0;

QString cleanAbsolutePath(const QString &path)
{
    if (Internal::isCleanAbsolute(path))
        return path;
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The folder that holds the clean absolute path.
QString parentOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// Whether the clean absolute path lies below the clean absolute folder, name by name.
bool isBelow(const QString &path, const QString &folder)
{
    if (folder == QLatin1String("/"))
        return path.size() > 1 && path.startsWith(folder);
    return path.size() > folder.size() + 1 && path.startsWith(folder)
        && path.at(folder.size()) == QLatin1Char('/');
}

// The folder below which an act on path stays (Confined): the undo target where path lies
// below it by its names, else the installation folder where it lies below that, else fallback.
QString confinementFor(const QString &path, const QString &fallback = QString())
{
    QString target;
    QString installation;
    {
        QMutexLocker lock(&g_undoTargetMutex);
        target = g_undoTarget;
        installation = g_installationFolder;
    }
    const QString clean = cleanAbsolutePath(path);
    if (!target.isEmpty() && isBelow(clean, target))
        return target;
    if (!installation.isEmpty() && isBelow(clean, installation))
        return installation;
    return fallback;
}

// Whether path names a file that one of Qt's file engines serves (a resource, ":/...", or a
// "scheme://" of the installer's), never one of the file system's.
bool isEnginePath(const QString &path)
{
    if (path.startsWith(QLatin1Char(':')))
        return true;
    const int scheme = path.indexOf(QLatin1String("://"));
    if (scheme <= 0)
        return false;
    for (int i = 0; i < scheme; ++i) {
        const QChar c = path.at(i);
        if (!(c.isLetterOrNumber() || c == QLatin1Char('+') || c == QLatin1Char('-')
              || c == QLatin1Char('.'))
            || c.unicode() > 127) {
            return false;
        }
    }
    return path.at(0).isLetter();
}

// copy() of a source that a file engine serves: read through it, and written into a new file
// at target (openNew()), given the source's permissions, as QFile::copy() gives them.
bool copyFromEngine(const QString &source, const QString &target, QString *error)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        if (error)
            *error = in.errorString();
        return false;
    }
    QFile out(target);
    if (!openNew(&out, QIODevice::WriteOnly, QFile::ReadOwner | QFile::WriteOwner, error))
        return false;
    bool ok = true;
    while (ok && !in.atEnd()) {
        const QByteArray block = in.read(64 * 1024);
        ok = !block.isEmpty() && out.write(block) == block.size();
    }
    ok = ok && out.flush();
    const QString reason = ok
        ? QString()
        : (in.error() != QFileDevice::NoError ? in.errorString() : out.errorString());
    out.close();
    if (ok)
        ok = setPermissions(target, in.permissions(), error);
    else if (error)
        *error = reason;
    if (!ok)
        deleteEntry(target);
    return ok;
}

// The file or link (or, with folder, the empty folder) at path, below root as Confined acts
// there; through the privileged helper where it serves path, which confines it the same way.
bool removeEntry(const QString &root, const QString &path, bool folder, QString *error)
{
    FileAccessForwarder *const forwarder = forwarderFor(path);
    if (!forwarder) {
        return folder ? Confined::removeDir(root, path, error)
                      : Confined::remove(root, path, error);
    }
    // The helper's reason: this process's errno says nothing about what the helper met.
    if (folder)
        return forwarder->removeDir(path, error);
    QFile file(path);
    if (file.remove())
        return true;
    if (error)
        *error = file.errorString();
    return false;
}

// The two folders keptForLastFolder() resolved last, and where they led; the latest first.
struct KeptForLastParents
{
    QString parents[2];
    QString resolved[2];
};

// The clean absolute folder parent as it resolves (itself where it cannot be resolved). The two
// folders last asked about are resolved once per thread: a removal of nested folders asks about
// a folder's own entries and about the folder in its parent in turn, and each resolution looks
// at every level of a deep path.
QString keptForLastFolder(const QString &parent)
{
    KeptForLastParents fallback;
    KeptForLastParents &last = Internal::ThreadCache<KeptForLastParents>::of(&fallback);
    if (parent != last.parents[0]) {
        std::swap(last.parents[0], last.parents[1]);
        std::swap(last.resolved[0], last.resolved[1]);
        if (parent != last.parents[0]) {
            const QString resolved = QFileInfo(parent).canonicalFilePath();
            last.parents[0] = parent;
            last.resolved[0] = resolved.isEmpty() ? parent : resolved;
        }
    }
    return last.resolved[0];
}

// path with the folder that holds it as that folder resolves: a removal may spell the
// installation's folder through a link to it, or as it was installed.
QString keptForLastForm(const QString &path)
{
    const QString clean = cleanAbsolutePath(path);
    const QString folder = keptForLastFolder(parentOf(clean));
    // The name by its text: a QFileInfo would ask the file engines of the process for each path.
    const QStringRef name = clean.midRef(clean.lastIndexOf(QLatin1Char('/')) + 1);
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Whether path is one of the paths kept for last (setKeptForLast()) or lies in one of them.
bool isKeptForLast(const QString &path)
{
    {
        QMutexLocker lock(&g_keptForLastMutex);
        if (g_keptForLast.isEmpty())
            return false;
    }
    const QString form = keptForLastForm(path);
    QMutexLocker lock(&g_keptForLastMutex);
    return std::any_of(g_keptForLast.cbegin(), g_keptForLast.cend(), [&form](const QString &kept) {
        return form == kept || isBelow(form, kept);
    });
}

// isKeptForLast() for every entry of the clean absolute folder at once: true when all of them
// are (the folder is one of the paths, or lies in one), else *names takes the names of those
// that are.
bool keptForLastIn(const QString &folder, QSet<QString> *names)
{
    {
        QMutexLocker lock(&g_keptForLastMutex);
        if (g_keptForLast.isEmpty())
            return false;
    }
    const QString resolved = keptForLastFolder(folder);
    QMutexLocker lock(&g_keptForLastMutex);
    for (const QString &kept : qAsConst(g_keptForLast)) {
        if (resolved == kept || isBelow(resolved, kept))
            return true;
        if (parentOf(kept) == resolved)
            names->insert(kept.mid(kept.lastIndexOf(QLatin1Char('/')) + 1));
    }
    return false;
}

// Where the clean absolute path leads with every link in it resolved, its last name included;
// the part of it that does not exist is taken as its names say. Empty when a link on the way
// leads nowhere: where the path goes is then unknown. QFileInfo asks the helper's file engine
// where it serves the path, so this holds for what the helper removes too.
QString resolvedLocation(const QString &path)
{
    QString existing = path;
    QString rest;
    forever {
        const QFileInfo info(existing);
        const QString canonical = info.canonicalFilePath();
        if (!canonical.isEmpty())
            return canonical == QLatin1String("/") && !rest.isEmpty() ? rest : canonical + rest;
        if (info.isSymLink())
            return QString();
        const QString parent = info.path();
        if (parent == existing)
            return QString();
        rest.prepend(QLatin1Char('/') + info.fileName());
        existing = parent;
    }
}

// The names of the clean absolute path below the clean absolute root, which it lies below.
QString namesBelow(const QString &path, const QString &root)
{
    return path.mid(root == QLatin1String("/") ? 1 : root.size() + 1);
}

// The first level between the clean absolute root and the folder below it (itself included)
// that is a link now; empty: none (or none before a level that is not there).
QString firstLinkBelow(const QString &folder, const QString &root)
{
    const QStringList names = namesBelow(folder, root).split(QLatin1Char('/'));
    QString level = root;
    for (const QString &name : names) {
        level = level == QLatin1String("/") ? level + name : level + QLatin1Char('/') + name;
        const QFileInfo info(level);
        if (info.isSymLink())
            return level;
        if (!info.exists())
            break;
    }
    return QString();
}

// The one answer to whether a folder stays inside a root, as the file system has it now: the
// clean absolute folder is root or lies below it by its names, root leads to resolvedRoot, and
// no level between them is a link (Confined follows none below the folder it acts in, and what
// a link leads to is not what was made at its name). A level that does not exist has none
// below it. Without found, the folder is looked at as a whole: it must lead where root leads,
// followed by its own names, as it does exactly when no link is on the way. With found, the
// folders found inside before are taken as inside, and each level below the deepest of them is
// judged by its own entry (a link fails, a folder or nothing there lies inside); the levels
// found inside are added to found. *link takes the link of a false, where one is found.
bool folderStaysInside(const QString &folder, const QString &root, const QString &resolvedRoot,
                       QSet<QString> *found, QString *link)
{
    if (resolvedRoot.isEmpty())
        return false;
    if (!found) {
        if (folder == root)
            return true;
        const QString names = namesBelow(folder, root);
        const QString expected = resolvedRoot == QLatin1String("/")
            ? resolvedRoot + names
            : resolvedRoot + QLatin1Char('/') + names;
        if (resolvedLocation(folder) == expected)
            return true;
        *link = firstLinkBelow(folder, root);
        return false;
    }
    QStringList levels; // deepest first
    for (QString level = folder; level != root && !found->contains(level);
         level = parentOf(level)) {
        levels.append(level);
    }
    bool missing = false;
    for (int i = levels.size() - 1; i >= 0; --i) {
        const QString &level = levels.at(i);
        if (!missing) {
            const QFileInfo info(level);
            if (info.isSymLink()) {
                *link = level;
                return false;
            }
            missing = !info.exists();
        }
        found->insert(level);
    }
    return true;
}

// Sets *error to the reason why path is left alone: a link on its way below folder (empty when
// none was found, as when folder leads nowhere); returns false.
bool failThroughLink(QString *error, const QString &path, const QString &link,
                     const QString &folder)
{
    if (error) {
        *error = link.isEmpty() ? Internal::outsideText(path, folder)
                                : Internal::linkText(path, link, folder);
    }
    return false;
}

// staysInside() for the clean absolute root, which leads to resolvedRoot; found as in
// folderStaysInside().
bool staysInRoot(const QString &path, const QString &root, const QString &resolvedRoot,
                 QSet<QString> *found, QString *error)
{
    const QString clean = cleanAbsolutePath(path);
    if (clean == root)
        return true;
    if (!isBelow(clean, root)) {
        if (error) {
            *error = QCoreApplication::translate("FileAccess", "%1 does not lie inside %2.")
                         .arg(path, root);
        }
        return false;
    }
    // Only the folder that holds it: a link at the path itself is what a removal takes.
    QString link;
    return folderStaysInside(parentOf(clean), root, resolvedRoot, found, &link)
        || failThroughLink(error, path, link, root);
}

// What removals left, since the run that says so last took it.
QMutex g_leftMutex;
QList<LeftEntry> g_leftEntries;
QSet<QString> g_leftPaths;

// Whether a folder's entries hold an installation of its own: a record "<name>.dat" beside its
// maintenance tool, the bundle "<name>.app" or the program "<name>". Links count for neither:
// what a link leads to is not in the folder.
// The names of the maintenance tools whose installations entries (a folder's) hold; stops at
// the first one unless all says otherwise.
QStringList installationsListed(const QFileInfoList &entries, bool all)
{
    QStringList tools;
    QHash<QString, QFileInfo> byName;
    for (const QFileInfo &entry : entries)
        byName.insert(entry.fileName(), entry);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink() || !entry.isFile()
            || !entry.fileName().endsWith(QLatin1String(".dat"))) {
            continue;
        }
        const QString name = entry.fileName().chopped(4);
        const QFileInfo bundle = byName.value(name + QLatin1String(".app"));
        const QFileInfo program = byName.value(name);
        const bool besideTool
            = (!bundle.fileName().isEmpty() && bundle.isDir() && !bundle.isSymLink())
            || (!program.fileName().isEmpty() && program.isFile() && !program.isSymLink());
        // Any two files may have such names; only a record that reads as one is an
        // installation's.
        if (besideTool && MaintenanceDataFile::readsAsOne(entry.absoluteFilePath())) {
            tools.append(name);
            if (!all)
                break;
        }
    }
    return tools;
}

bool listsInstallation(const QFileInfoList &entries)
{
    return !installationsListed(entries, false).isEmpty();
}

// What of the folder at path installationsListed() needs to judge it: its records "<name>.dat"
// and the entries at their tools' names. The folder is listed for the records' names alone: a
// folder of thousands of files is asked about by every undo that removes from it. Where the
// privileged helper serves the folder, its file engine lists it.
QFileInfoList installationEntries(const QString &path)
{
    QStringList records;
    if (isForwarded(path) || !Internal::namesEndingIn(path, ".dat", &records)) {
        QDirIterator listing(path, { QStringLiteral("*.dat") },
                             QDir::Files | QDir::Hidden | QDir::System | QDir::CaseSensitive);
        while (listing.hasNext())
            records.append(QFileInfo(listing.next()).fileName());
    }
    QFileInfoList entries;
    for (const QString &record : qAsConst(records)) {
        const QString tool = path + QLatin1Char('/') + record.chopped(4);
        entries << QFileInfo(tool + QLatin1String(".dat"))
                << QFileInfo(tool + QLatin1String(".app")) << QFileInfo(tool);
    }
    return entries;
}

// Adds entry unless its path was noted since the last take, kept or left as entry is; whether it
// was added. A mount's folder is both: kept as it is not the installation's, and left as what the
// installation made there stays with it.
bool noteNewLeftEntry(const LeftEntry &entry)
{
    const QString key = (entry.kept ? QLatin1String("kept:") : QLatin1String("left:")) + entry.path;
    QMutexLocker lock(&g_leftMutex);
    if (g_leftPaths.contains(key))
        return false;
    g_leftPaths.insert(key);
    g_leftEntries.append(entry);
    return true;
}

// A folder that is not the installation's, left with everything in it; the log says so once.
void keepFolder(const QString &path, const QString &reason)
{
    if (noteNewLeftEntry(LeftEntry { path, reason, true })) {
        qWarning().noquote() << QCoreApplication::translate("FileAccess",
                                                            "Leaving %1 in place with everything "
                                                            "in it: %2.")
                                    .arg(path, reason);
    }
}

// A link where the installation had a folder, met below folder: it stays, and what lies beyond
// it too; the run says so once.
void noteLinkInFoldersPlace(const QString &link, const QString &folder)
{
    noteNewLeftEntry(LeftEntry { link,
                                 QCoreApplication::translate("FileAccess",
                                                             "a link is there, where the "
                                                             "installation had a folder; no link "
                                                             "below %1 is followed")
                                     .arg(folder),
                                 false, true });
}

QString mountedThereText()
{
    return QCoreApplication::translate("FileAccess", "another file system is mounted there");
}

// Sets *error to why path, on the file system mounted at mountPoint, is left alone; false.
// Only undo steps ask about a path on a mount, for a path the installation made: what it made
// there stays (under the mount, or on it), so the mount's folder is noted as left too, not only
// as kept.
bool failOnMount(QString *error, const QString &path, const QString &mountPoint)
{
    noteNewLeftEntry(LeftEntry {
        mountPoint,
        QCoreApplication::translate("FileAccess",
                                    "another file system is mounted there, and what the "
                                    "installation made there stays"),
        false });
    keepFolder(mountPoint, mountedThereText());
    if (error) {
        *error = path == mountPoint
            ? QCoreApplication::translate("FileAccess", "Another file system is mounted at %1.")
                  .arg(path)
            : QCoreApplication::translate("FileAccess",
                                          "%1 lies on another file system, mounted at %2.")
                  .arg(path, mountPoint);
    }
    return false;
}

// What an undo knows of a folder inside its target: the topmost folder between the target and
// it (itself included) on which another file system is mounted (empty: none), and its own file
// system.
struct UndoFolderMount
{
    QString mountPoint;
    quint64 device = 0;
};

// That for folder, the clean absolute target or a folder below it, looked at once per undo
// target and thread (cache).
UndoFolderMount undoFolderMount(const QString &folder, const QString &target,
                                QHash<QString, UndoFolderMount> *cache)
{
    const auto known = cache->constFind(folder);
    if (known != cache->cend())
        return known.value();
    UndoFolderMount result;
    if (folder == target || !isBelow(folder, target)) {
        Internal::folderDevice(folder, &result.device);
    } else {
        const UndoFolderMount parent = undoFolderMount(QFileInfo(folder).path(), target, cache);
        const bool mounted = Internal::isMountedFolder(folder, parent.device, &result.device);
        result.mountPoint = !parent.mountPoint.isEmpty() ? parent.mountPoint
            : mounted                                    ? folder
                                                         : QString();
    }
    cache->insert(folder, result);
    return result;
}

QString holdsInstallationText()
{
    return QCoreApplication::translate("FileAccess", "it holds an installation of its own");
}

// The topmost folder between the target and folder (itself included, the target not) that
// holds an installation of its own; empty: none. Looked at once per undo target and thread
// (cache).
QString nestedInstallation(const QString &folder, const QString &target,
                           QHash<QString, QString> *cache)
{
    if (folder == target || !isBelow(folder, target))
        return QString();
    const auto known = cache->constFind(folder);
    if (known != cache->cend())
        return known.value();
    QString result = nestedInstallation(QFileInfo(folder).path(), target, cache);
    if (result.isEmpty() && holdsInstallation(folder))
        result = folder;
    cache->insert(folder, result);
    return result;
}

// Sets *error to why path, in the folder of another installation, is left alone; false. That
// installation is noted as kept, not as something the undo failed to do.
bool failInInstallation(QString *error, const QString &path, const QString &installation)
{
    keepFolder(installation, holdsInstallationText());
    if (error) {
        *error = QCoreApplication::translate("FileAccess",
                                             "%1 lies in %2, which holds an installation of its "
                                             "own.")
                     .arg(path, installation);
    }
    return false;
}

// An entry that removeTree() could not delete: noted, and the first reason goes to error.
void leaveEntry(const QString &path, const QString &reason, QString *error)
{
    if (error && error->isEmpty())
        *error = reason;
    noteLeft(LeftEntry { path, reason, false });
}

// The entries of the folder at path as a removal of a tree walks it: read on the folder the walk
// reached (Confined::list()), so that a tree deeper than the system takes a whole path is
// removed too; where the privileged helper serves the folder, its file engine lists it. False,
// with the reason, where the folder cannot be read.
bool listTreeFolder(const QString &root, const QString &path,
                    QVector<Confined::ListedEntry> *entries, QString *error)
{
    if (!isForwarded(path))
        return Confined::list(root, path, entries, error);
    entries->clear();
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isDir())
        return fail(error, (info.exists() || info.isSymLink()) ? ENOTDIR : ENOENT);
    const QFileInfoList listed = QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden
                                                          | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : listed) {
        entries->append(Confined::ListedEntry { entry.fileName(),
                                                entry.isSymLink()   ? Entry::Link
                                                    : entry.isDir() ? Entry::Folder
                                                                    : Entry::File });
    }
    return true;
}

// Looks at the folder at path as a removal of a tree reaches it (see removeTree()): why it is
// not the tree's to remove, empty when it is. parentDevice is the file system of the folder that
// holds it, judged whether the folder itself is looked at. Its own file system goes to device,
// its entries (unless it is kept for a mount) to entries; why they could not be read, to
// listFailure.
QString reasonToKeepFolder(const QString &root, const QString &path, quint64 parentDevice,
                           bool judged, quint64 *device, QVector<Confined::ListedEntry> *entries,
                           QString *listFailure)
{
    *device = parentDevice;
    if (!judged)
        Internal::folderDevice(path, device);
    else if (Internal::isMountedFolder(path, parentDevice, device))
        return mountedThereText();
    listTreeFolder(root, path, entries, listFailure);
    if (!judged)
        return QString();
    // Its records and what lies at their tools' names, as installationEntries() finds them.
    QFileInfoList records;
    for (const Confined::ListedEntry &entry : qAsConst(*entries)) {
        if (entry.entry != Entry::File || !entry.name.endsWith(QLatin1String(".dat")))
            continue;
        const QString tool = path + QLatin1Char('/') + entry.name.chopped(4);
        records << QFileInfo(tool + QLatin1String(".dat"))
                << QFileInfo(tool + QLatin1String(".app")) << QFileInfo(tool);
    }
    return listsInstallation(records) ? holdsInstallationText() : QString();
}

// Removes the folder at path with what belongs to it (see removeTree()), acting below root as
// Confined does; parentDevice and judged as for reasonToKeepFolder(). Sets *stays when anything
// stays at path; false when something failed.
bool removeTreeFolder(const QString &root, const QString &path, quint64 parentDevice, bool judged,
                      bool *stays, QString *error)
{
    quint64 device = 0;
    QVector<Confined::ListedEntry> entries;
    QString listFailure;
    const QString reason
        = reasonToKeepFolder(root, path, parentDevice, judged, &device, &entries, &listFailure);
    if (!reason.isEmpty()) {
        keepFolder(path, reason);
        *stays = true;
        return true;
    }

    const QString prefix = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    bool ok = true;
    bool somethingStays = false;
    for (const Confined::ListedEntry &entry : qAsConst(entries)) {
        if (entry.entry == Entry::Folder)
            continue;
        const QString child = prefix + entry.name;
        if (isKeptForLast(child)) {
            somethingStays = true;
            continue;
        }
        QString failure;
        if (!removeEntry(root, child, false, &failure)) {
            leaveEntry(child, failure, error);
            somethingStays = true;
            ok = false;
        }
    }
    for (const Confined::ListedEntry &entry : qAsConst(entries)) {
        if (entry.entry != Entry::Folder)
            continue;
        const QString child = prefix + entry.name;
        if (isKeptForLast(child))
            somethingStays = true;
        else
            ok = removeTreeFolder(root, child, device, true, &somethingStays, error) && ok;
    }
    if (somethingStays) {
        *stays = true;
        return ok;
    }
    QString failure;
    if (removeEntry(root, path, true, &failure))
        return ok;
    *stays = true;
    // A folder that could not be read holds what could not be seen: that is why it stays.
    leaveEntry(path, listFailure.isEmpty() ? failure : listFailure, error);
    return false;
}

// The folders inside the folder at path that a removal of the tree keeps, each with the reason
// (see removeTree()): a backup moves a folder with everything below it, so it must know them
// before it takes anything.
void findKeptFolders(const QString &root, const QString &path, quint64 parentDevice, bool judged,
                     QList<QPair<QString, QString>> *kept)
{
    quint64 device = 0;
    QVector<Confined::ListedEntry> entries;
    QString listFailure;
    const QString reason
        = reasonToKeepFolder(root, path, parentDevice, judged, &device, &entries, &listFailure);
    if (!reason.isEmpty()) {
        kept->append(qMakePair(path, reason));
        return;
    }
    for (const Confined::ListedEntry &entry : qAsConst(entries)) {
        if (entry.entry == Entry::Folder)
            findKeptFolders(root, path + QLatin1Char('/') + entry.name, device, true, kept);
    }
}

// Takes the folder at path into backup but for the kept folders inside it, which stay where they
// are with the folders that hold them: what holds none goes aside whole.
bool takeTreeAround(VexoUpdater::RemovalBackup *backup, const QString &path,
                    const QStringList &kept, QString *error)
{
    if (kept.contains(path))
        return true;
    const bool holdsKept = std::any_of(kept.cbegin(), kept.cend(), [&path](const QString &folder) {
        return folder.startsWith(path + QLatin1Char('/'));
    });
    if (!holdsKept)
        return backup->take(path, error);
    bool ok = true;
    const QFileInfoList entries = QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden
                                                           | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString child = entry.absoluteFilePath();
        if (child == backup->folder())
            continue;
        ok = (entry.isDir() && !entry.isSymLink() ? takeTreeAround(backup, child, kept, error)
                                                  : backup->take(child, error))
            && ok;
    }
    return ok;
}

} // namespace

bool staysInside(const QString &path, const QString &folder, QString *error)
{
    if (folder.isEmpty()) {
        if (error)
            *error = QCoreApplication::translate("FileAccess", "No folder to stay inside.");
        return false;
    }
    const QString root = cleanAbsolutePath(folder);
    return staysInRoot(path, root, resolvedLocation(root), nullptr, error);
}

class Boundary::Private
{
public:
    QString root;
    QString resolvedRoot;
    bool resolved = false;
    QSet<QString> found;
};

Boundary::Boundary(const QString &folder)
    : d(new Private)
{
    d->root = folder.isEmpty() ? QString() : cleanAbsolutePath(folder);
}

Boundary::~Boundary() = default;

bool Boundary::staysInside(const QString &path, QString *error)
{
    if (d->root.isEmpty())
        return FileAccess::staysInside(path, d->root, error);
    // Resolved when first asked: the folder may not exist before the run that writes into it
    // begins, and it leads to the same place once made.
    if (!d->resolved) {
        d->resolvedRoot = resolvedLocation(d->root);
        d->resolved = true;
    }
    return staysInRoot(path, d->root, d->resolvedRoot, &d->found, error);
}

void Boundary::forgetFolders()
{
    d->found.clear();
}

void noteLeft(const LeftEntry &entry)
{
    noteNewLeftEntry(entry);
}

QList<LeftEntry> takeLeftEntries()
{
    QMutexLocker lock(&g_leftMutex);
    g_leftPaths.clear();
    QList<LeftEntry> entries;
    entries.swap(g_leftEntries);
    return entries;
}

void setUndoTarget(const QString &folder)
{
    const QString root = folder.isEmpty() ? QString() : cleanAbsolutePath(folder);
    const QString resolved = root.isEmpty() ? QString() : resolvedLocation(root);
    QMutexLocker lock(&g_undoTargetMutex);
    g_undoTarget = root;
    g_resolvedUndoTarget = resolved;
    ++g_undoTargetGeneration;
}

QString undoTarget()
{
    QMutexLocker lock(&g_undoTargetMutex);
    return g_undoTarget;
}

void setInstallationFolder(const QString &folder)
{
    const QString clean = folder.isEmpty() ? QString() : cleanAbsolutePath(folder);
    QString previous;
    {
        QMutexLocker lock(&g_undoTargetMutex);
        previous = g_installationFolder;
        g_installationFolder = clean;
    }
    // Opened anew for the run that names it now, where it is now.
    Confined::release(previous);
    Confined::release(clean);
    Confined::hold(clean);
}

bool isInstallationFolder(const QString &path, QString *error)
{
    return Confined::isHeldFolder(installationFolder(), path, error);
}

QString installationFolder()
{
    QMutexLocker lock(&g_undoTargetMutex);
    return g_installationFolder;
}

// What staysInUndoTarget learnt of the folder it looked at last, each time as a whole: the undo,
// and the putting back after it, may put a link in the place of a folder.
struct UndoPlaceCache
{
    quint64 generation = 0;
    QString parent;
    bool inside = false;
    QString link;
    // What another file system mounted inside the target holds is not the installation's
    // either, whatever names it shares with what the installation made there. Each folder's
    // file system is looked at once.
    QHash<QString, UndoFolderMount> mounts;
    QString mountPoint;
    // Nor is another installation made in a folder inside the target, whatever of this one's the
    // folder held before: it stays with everything in it, as a removal of the tree leaves it.
    QHash<QString, QString> installations;
    QString installation;
};

bool staysInUndoTarget(const QString &path, QString *error)
{
    QString target;
    QString resolved;
    quint64 generation;
    {
        QMutexLocker lock(&g_undoTargetMutex);
        target = g_undoTarget;
        resolved = g_resolvedUndoTarget;
        generation = g_undoTargetGeneration;
    }
    if (target.isEmpty())
        return true;
    const QString clean = cleanAbsolutePath(path);
    if (!isBelow(clean, target))
        return true;
    // An undo removes a folder's files one after the other: its parent is resolved once, not
    // for every file (a quarter of the time of removing a large tree).
    UndoPlaceCache fallback;
    UndoPlaceCache &cache = Internal::ThreadCache<UndoPlaceCache>::of(&fallback);
    const QString parent = parentOf(clean);
    if (cache.generation != generation || cache.parent != parent) {
        if (cache.generation != generation) {
            cache.mounts.clear();
            cache.installations.clear();
        }
        cache.link.clear();
        cache.inside = folderStaysInside(parent, target, resolved, nullptr, &cache.link);
        cache.mountPoint
            = cache.inside ? undoFolderMount(parent, target, &cache.mounts).mountPoint : QString();
        cache.installation = cache.inside && cache.mountPoint.isEmpty()
            ? nestedInstallation(parent, target, &cache.installations)
            : QString();
        cache.parent = parent;
        cache.generation = generation;
    }
    if (!cache.inside) {
        // A link where the installation had a folder stays, and what lies beyond it too: what
        // the installation made there is not reached, and the run says so.
        if (!cache.link.isEmpty())
            noteLinkInFoldersPlace(cache.link, target);
        return failThroughLink(error, path, cache.link, target);
    }
    if (!cache.mountPoint.isEmpty())
        return failOnMount(error, path, cache.mountPoint);
    return cache.installation.isEmpty() || failInInstallation(error, path, cache.installation);
}

bool holdsInstallation(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isDir())
        return false;
    return listsInstallation(installationEntries(path));
}

QStringList installedTools(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isDir())
        return QStringList();
    QStringList tools = installationsListed(installationEntries(path), true);
    tools.sort();
    return tools;
}

bool isMountInUndoTarget(const QString &path, QString *error)
{
    const QString target = undoTarget();
    if (target.isEmpty())
        return false;
    const QString clean = cleanAbsolutePath(path);
    if (!isBelow(clean, target))
        return false;
    quint64 parentDevice = 0;
    quint64 device = 0;
    if (!Internal::folderDevice(parentOf(clean), &parentDevice)
        || !Internal::isMountedFolder(clean, parentDevice, &device)) {
        return false;
    }
    failOnMount(error, clean, clean);
    return true;
}

void setKeptForLast(const QStringList &paths)
{
    QStringList forms;
    for (const QString &path : paths) {
        if (!path.isEmpty())
            forms.append(keptForLastForm(path));
    }
    QMutexLocker lock(&g_keptForLastMutex);
    g_keptForLast = forms;
}

QStringList keptForLast()
{
    QMutexLocker lock(&g_keptForLastMutex);
    return g_keptForLast;
}

void setForwarder(FileAccessForwarder *forwarder)
{
    g_forwarder.store(forwarder);
}

bool isForwarded(const QString &path)
{
    return forwarderFor(path) != nullptr;
}

bool exists(const QString &path)
{
    // QFileInfo asks the helper's file engine when it serves the path; isSymLink() also sees a
    // dangling link, exists() follows one. Asked in this order, both come from one look at the
    // path that does not follow it: the other way round, exists() looks once more.
    const QFileInfo info(path);
    return info.isSymLink() || info.exists();
}

qint64 ownerOf(const QString &path)
{
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) == 0)
        return qint64(status.st_uid);
    // Where this process may not look (a folder only root may read), QFileInfo asks the
    // helper's file engine, which serves such a path; a link there is not followed.
    const QFileInfo found(path);
    return found.exists() && !found.isSymLink() ? qint64(found.ownerId()) : -1;
}

bool mayBeLeft(const QString &path, QString *reason)
{
    if (reason)
        reason->clear();
    // Looked at here first, also where the helper serves the path: a look-up that finds the
    // path missing, or finds it, needs no rights of the helper's.
    Entry entry = Entry::Nothing;
    int code = 0;
    if (Confined::lookAt(confinementFor(path), path, &entry, &code))
        return entry != Entry::Nothing;
    // The helper sees where this process may not look, but it looks at a whole path: one longer
    // than the system takes whole it never sees.
    if (isForwarded(path) && code != ENAMETOOLONG
        && nativeName(cleanAbsolutePath(path)).size() < PATH_MAX) {
        return exists(path);
    }
    fail(reason, code);
    return true;
}

namespace {

// openNew() and openNewForUser().
bool openNewFor(QFile *file, QIODevice::OpenMode mode, QFile::Permissions permissions, bool forUser,
                QString *error)
{
    const QString path = file->fileName();
    if (FileAccessForwarder *forwarder = forwarderFor(path)) {
        if (forwarder->openNew(file, mode, permissions, forUser))
            return true;
        if (error)
            *error = file->errorString();
        return false;
    }

    const int descriptor = Confined::createNew(confinementFor(path), path, permissions, error);
    if (descriptor < 0)
        return false;
    // Opened again by name, for QFile to know it by that name. Someone who may write into the
    // folder could have put something else there meanwhile: the open must neither create nor
    // truncate, and must lead to the file just created.
    bool ok = file->open(QIODevice::ReadWrite | QIODevice::ExistingOnly
                         | (mode & QIODevice::Unbuffered));
    if (ok && !Local::isSameFile(descriptor, file->handle())) {
        file->close();
        ok = false;
        if (error) {
            *error = QCoreApplication::translate("FileAccess",
                                                 "%1 was replaced while it was being created.")
                         .arg(path);
        }
    } else if (!ok && error) {
        *error = file->errorString();
    }
    ::close(descriptor);
    return ok;
}

} // namespace

bool openNew(QFile *file, QIODevice::OpenMode mode, QFile::Permissions permissions, QString *error)
{
    return openNewFor(file, mode, permissions, false, error);
}

bool openNewForUser(QFile *file, QIODevice::OpenMode mode, QFile::Permissions permissions,
                    QString *error)
{
    return openNewFor(file, mode, permissions, true, error);
}

bool openNewOnDescriptor(QFile *file, QIODevice::OpenMode mode, QFile::Permissions permissions,
                         QString *error)
{
    const QString path = file->fileName();
    if (isForwarded(path))
        return openNew(file, mode, permissions, error);
    const int descriptor = Confined::createNew(confinementFor(path), path, permissions, error);
    if (descriptor < 0)
        return false;
    if (file->open(descriptor, QIODevice::ReadWrite | (mode & QIODevice::Unbuffered),
                   QFileDevice::AutoCloseHandle)) {
        return true;
    }
    if (error)
        *error = file->errorString();
    ::close(descriptor);
    return false;
}

bool createSymLink(const QString &target, const QString &linkPath, QString *error)
{
    if (FileAccessForwarder *forwarder = forwarderFor(linkPath))
        return forwarder->createSymLink(target, linkPath, error);
    return Confined::createSymLink(confinementFor(linkPath), target, linkPath, error);
}

QString linkText(const QString &path, QString *error)
{
    const QByteArray name = QFile::encodeName(path);
    QByteArray text(256, Qt::Uninitialized);
    for (;;) {
        const ssize_t length = ::readlink(name.constData(), text.data(), size_t(text.size()));
        if (length < 0) {
            fail(error, errno);
            return QString();
        }
        // A text that fills the buffer may have been cut.
        if (length < text.size())
            return QFile::decodeName(text.left(int(length)));
        text.resize(text.size() * 2);
    }
}

bool createHardLink(const QString &existing, const QString &linkPath, QString *error)
{
    if (FileAccessForwarder *forwarder = forwarderFor(linkPath))
        return forwarder->createHardLink(existing, linkPath, error);
    return Confined::createHardLink(confinementFor(linkPath, confinementFor(existing)), existing,
                                    linkPath, error);
}

bool renameOverwrite(const QString &from, const QString &to, QString *error)
{
    if (FileAccessForwarder *forwarder = forwarderFor(to))
        return forwarder->renameOverwrite(from, to, error);
    return Confined::rename(confinementFor(to, confinementFor(from)), from, to, true, error);
}

bool copy(const QString &source, const QString &target, QString *error)
{
    if (FileAccessForwarder *forwarder = forwarderFor(target))
        return forwarder->copy(source, target, error);
    if (isEnginePath(source))
        return copyFromEngine(source, target, error);
    return Confined::copy(confinementFor(target, confinementFor(source)), source, target, nullptr,
                          error);
}

bool copyToMove(const QString &source, const QString &target, QString *error)
{
    if (FileAccessForwarder *forwarder = forwarderFor(target))
        return forwarder->copyToMove(source, target, error);
    return Confined::copy(confinementFor(target, confinementFor(source)), source, target, nullptr,
                          error, uint(-1), true);
}

bool replaceRewritten(const QString &from, const QString &to, QString *error)
{
    if (FileAccessForwarder *forwarder = forwarderFor(to))
        return forwarder->replaceRewritten(from, to, error);
    return Confined::replaceRewritten(confinementFor(to, confinementFor(from)), from, to, error);
}

bool sync(const QString &path, QString *error)
{
    if (FileAccessForwarder *forwarder = forwarderFor(path))
        return forwarder->sync(path, error);
    return Confined::sync(confinementFor(path), path, error);
}

bool sync(QFile *file, QString *error)
{
    // A file opened here on a descriptor no longer knows its name, and is never forwarded.
    const QString path = file->fileName();
    if (FileAccessForwarder *forwarder = path.isEmpty() ? nullptr : forwarderFor(path))
        return forwarder->sync(file, error);
    if (!file->flush()) {
        if (error)
            *error = file->errorString();
        return false;
    }
    return ::fsync(file->handle()) == 0 || fail(error, errno);
}

bool setFolderPermissions(const QString &path, QFile::Permissions permissions, QString *error)
{
    if (FileAccessForwarder *forwarder = forwarderFor(path))
        return forwarder->setFolderPermissions(path, permissions, error);
    return Confined::setFolderPermissions(confinementFor(path), path, permissions, error);
}

bool makeDir(const QString &path, QString *error)
{
    if (isForwarded(path)) {
        errno = 0;
        if (QDir().mkdir(path))
            return true;
        return fail(error, errno ? errno : EIO);
    }
    return Confined::makeDir(confinementFor(path), path, false, error);
}

bool makePath(const QString &path, QString *error)
{
    if (isForwarded(path)) {
        errno = 0;
        if (QDir().mkpath(path))
            return true;
        return fail(error, errno ? errno : EIO);
    }
    return Confined::makeDir(confinementFor(path), path, true, error);
}

bool rename(const QString &from, const QString &to, QString *error)
{
    // The helper renames below the folder it serves as Confined does, never over anything, and
    // a rename it refuses is not made up for by a copy.
    if (FileAccessForwarder *forwarder = forwarderFor(to))
        return forwarder->rename(from, to, error);
    if (FileAccessForwarder *forwarder = forwarderFor(from))
        return forwarder->rename(from, to, error);
    return Confined::rename(confinementFor(to, confinementFor(from)), from, to, false, error);
}

bool setPermissions(const QString &path, QFile::Permissions permissions, QString *error)
{
    if (isForwarded(path)) {
        QFile file(path);
        if (file.setPermissions(permissions))
            return true;
        if (error)
            *error = file.errorString();
        return false;
    }
    return Confined::setPermissions(confinementFor(path), path, permissions, error);
}

bool open(QFile *file, QIODevice::OpenMode mode, QString *error)
{
    const QString path = file->fileName();
    if (isForwarded(path) || isEnginePath(path)) {
        if (file->open(mode))
            return true;
        if (error)
            *error = file->errorString();
        return false;
    }
    const int descriptor = Confined::openFile(confinementFor(path), path, mode, error);
    if (descriptor < 0)
        return false;
    if (file->open(descriptor, mode, QFileDevice::AutoCloseHandle))
        return true;
    if (error)
        *error = file->errorString();
    ::close(descriptor);
    return false;
}

bool openHandedIn(QFile *file, QString *error)
{
    const QString path = file->fileName();
    // Below the installation: as every act there reaches it.
    if (isEnginePath(path) || !confinementFor(path).isEmpty())
        return open(file, QIODevice::ReadOnly, error);
    // Elsewhere with this process's own rights, never the helper's; root follows no link on the
    // way that another user may have put there, as in all its acts outside an installation.
    const int descriptor = Confined::openFile(QString(), path, QIODevice::ReadOnly, error);
    if (descriptor < 0)
        return false;
    if (file->open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return true;
    if (error)
        *error = file->errorString();
    ::close(descriptor);
    return false;
}

int openFolderToWorkIn(const QString &path, QString *error)
{
    QString root = confinementFor(path);
    const QString installation = installationFolder();
    if (root.isEmpty() && !installation.isEmpty()
        && cleanAbsolutePath(path) == cleanAbsolutePath(installation)) {
        root = installation;
    }
    return Confined::openFolderToWorkIn(root, path, error);
}

WorkingFolder::~WorkingFolder()
{
    close();
}

bool WorkingFolder::open(const QString &path, QString *error)
{
    close();
    m_path = path;
    if (!path.isEmpty())
        m_descriptor = openFolderToWorkIn(path, error);
    return path.isEmpty() || m_descriptor >= 0;
}

bool WorkingFolder::open(const QString &root, const QString &path, QString *error)
{
    close();
    m_path = path;
    if (!path.isEmpty())
        m_descriptor = Confined::openFolderToWorkIn(root, path, error);
    return path.isEmpty() || m_descriptor >= 0;
}

void WorkingFolder::close()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = -1;
    m_path.clear();
}

QString WorkingFolder::startPath() const
{
    if (m_path.isEmpty())
        return QString();
    // A descriptor that never is one where the folder could not be opened: the program does
    // not start anywhere else.
    return QStringLiteral("/proc/self/fd/%1").arg(m_descriptor < 0 ? -1 : m_descriptor);
}

QString linkedFileInside(const QString &path, QString *error)
{
    const QString root = confinementFor(path);
    QString current = cleanAbsolutePath(path);
    // As many links in a row as the system follows before it gives up.
    for (int hop = 0; hop < 40; ++hop) {
        if (entryAt(current) != Entry::Link)
            return current;
        const QString text = linkText(current, error);
        if (text.isNull())
            return QString();
        const QString next = cleanAbsolutePath(
            QDir::isAbsolutePath(text) ? text
                                       : QFileInfo(current).path() + QLatin1Char('/') + text);
        if (!root.isEmpty() && confinementFor(next) != root) {
            if (error) {
                *error = QCoreApplication::translate("FileAccess",
                                                     "%1 is a link that leads outside %2 (to %3).")
                             .arg(current, root, text);
            }
            return QString();
        }
        current = next;
    }
    fail(error, ELOOP);
    return QString();
}

Entry entryAt(const QString &path, QString *link)
{
    if (isForwarded(path)) {
        const QFileInfo info(path);
        if (info.isSymLink())
            return Entry::Link;
        if (!info.exists())
            return Entry::Nothing;
        return info.isDir() ? Entry::Folder : Entry::File;
    }
    return Confined::entryAt(confinementFor(path), path, link);
}

bool groupOf(const QString &path, FileGroup *group)
{
    return Internal::fileGroup(path, &group->id, &group->reads);
}

bool giveGroup(const QString &path, const FileGroup &group, QString *error)
{
    if (isForwarded(path))
        return true;
    return Confined::setGroup(confinementFor(path), path, group.id, group.reads, error);
}

bool remove(const QString &path, QString *error)
{
    return staysInUndoTarget(path, error) && Judged::remove(path, error);
}

bool removeDir(const QString &path, QString *error)
{
    return staysInUndoTarget(path, error) && !isMountInUndoTarget(path, error)
        && Judged::removeDir(path, error);
}

bool removePath(const QString &path)
{
    QString dir = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (!removeDir(dir))
        return false;
    forever {
        const QString parent = QFileInfo(dir).absolutePath();
        if (parent == dir || !removeDir(parent))
            return true;
        dir = parent;
    }
}

bool removeTree(const QString &path, QString *error)
{
    return staysInUndoTarget(path, error) && Judged::removeTree(path, error);
}

// Tests stop the run here, once, just after the first entry of a folder went (deleted or taken
// into a backup), to change the folder meanwhile as another user may: the variable names the
// folder. True.
bool Internal::stopAfterFirstRemovalForTests(const QString &path)
{
    static const QString folder = qEnvironmentVariable("KITWARDEN_TEST_STOP_AFTER_FIRST_REMOVAL");
    static std::atomic<bool> stopped { false };
    if (!folder.isEmpty() && parentOf(cleanAbsolutePath(path)) == folder
        && !stopped.exchange(true)) {
        std::raise(SIGSTOP);
    }
    return true;
}

namespace {

// The empty folder at path goes into the backup, with the errors its removal would have.
bool takeEmptyFolder(VexoUpdater::RemovalBackup *backup, const QString &path, QString *error)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return fail(error, ENOENT);
    if (!info.isDir() || info.isSymLink())
        return fail(error, ENOTDIR);
    if (!QDir(path).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System
                            | QDir::NoDotAndDotDot)) {
        return fail(error, ENOTEMPTY);
    }
    return backup->take(path, error);
}

} // namespace

namespace Judged {

bool remove(const QString &path, QString *error)
{
    if (isKeptForLast(path))
        return true;
    if (VexoUpdater::RemovalBackup *backup = VexoUpdater::RemovalBackup::active()) {
        const QFileInfo info(path);
        if (!info.isSymLink()) {
            if (!info.exists())
                return fail(error, ENOENT);
            if (info.isDir())
                return fail(error, EISDIR);
        }
        return backup->take(path, error) && Internal::stopAfterFirstRemovalForTests(path);
    }
    return removeEntry(confinementFor(path), path, false, error)
        && Internal::stopAfterFirstRemovalForTests(path);
}

QVector<int> removeEach(const QString &folder, const QStringList &names)
{
    QVector<int> left;
    if (names.isEmpty())
        return left;
    const QString clean = cleanAbsolutePath(folder);
    const QString first
        = (clean.endsWith(QLatin1Char('/')) ? clean : clean + QLatin1Char('/')) + names.first();
    if (VexoUpdater::RemovalBackup::active() || isForwarded(first)) {
        for (int i = 0; i < names.size(); ++i)
            left.append(i);
        return left;
    }
    // What is kept for last stays, and counts as removed (remove()).
    QSet<QString> kept;
    if (keptForLastIn(clean, &kept))
        return left;
    const QString root = confinementFor(first);
    if (kept.isEmpty())
        return Confined::removeEach(root, clean, names);
    QStringList removed;
    QVector<int> positions;
    for (int i = 0; i < names.size(); ++i) {
        if (!kept.contains(names.at(i))) {
            removed.append(names.at(i));
            positions.append(i);
        }
    }
    for (const int i : Confined::removeEach(root, clean, removed))
        left.append(positions.at(i));
    return left;
}

bool removeDir(const QString &path, QString *error)
{
    if (isKeptForLast(path))
        return true;
    if (VexoUpdater::RemovalBackup *backup = VexoUpdater::RemovalBackup::active())
        return takeEmptyFolder(backup, path, error);
    return removeEntry(confinementFor(path), path, true, error);
}

bool removeTree(const QString &path, QString *error)
{
    const QFileInfo info(path);
    // The installation folder spelt through a link to it is the folder the run opened: its
    // removal walks from that folder, not through the link.
    if (info.isSymLink()
        && !(cleanAbsolutePath(path) == installationFolder() && isInstallationFolder(path)))
        return fail(error, ENOTDIR);
    if (!info.exists())
        return fail(error, ENOENT);
    if (!info.isDir())
        return fail(error, ENOTDIR);
    const QString folder = cleanAbsolutePath(path);
    if (isKeptForLast(folder))
        return true;
    // The installation's own folder holds its own maintenance tool, and may be a volume of its
    // own: it is not judged as what lies in it is.
    const QString target = undoTarget();
    const bool judged = !target.isEmpty() && isBelow(folder, target);
    quint64 parentDevice = 0;
    if (judged && !Internal::folderDevice(parentOf(folder), &parentDevice))
        Internal::folderDevice(folder, &parentDevice);

    if (VexoUpdater::RemovalBackup *backup = VexoUpdater::RemovalBackup::active()) {
        QList<QPair<QString, QString>> kept;
        findKeptFolders(confinementFor(folder, folder), folder, parentDevice, judged, &kept);
        // The folder was looked at above: it goes aside whole.
        if (kept.isEmpty())
            return backup->take(path, error);
        QStringList keptPaths;
        for (const QPair<QString, QString> &keptFolder : qAsConst(kept)) {
            keepFolder(keptFolder.first, keptFolder.second);
            keptPaths.append(keptFolder.first);
        }
        return takeTreeAround(backup, folder, keptPaths, error);
    }

    // Nothing it removes lies outside the folder, however the folders in it change meanwhile.
    // A tree outside the undo target and the installation (a folder a package registered to be
    // wiped, a cache in the home folder) is reached from the file system's root through no link
    // that another user may have made or changed: one planted in a folder above it (a folder
    // everybody may write) would lead the removal into a folder of somebody else's. Such a link
    // leaves the tree where it is, noted with the reason.
    QString root = confinementFor(folder);
    QString walked = folder;
    if (root.isEmpty()) {
        root = QStringLiteral("/");
        walked = Confined::resolveOwnLinks(folder);
    }
    bool stays = false;
    QString firstFailure;
    if (removeTreeFolder(root, walked, parentDevice, judged, &stays, &firstFailure))
        return true;
    if (error)
        *error = firstFailure;
    return false;
}

Removal removeOrMoveAside(const QString &path, bool foldersToo, QString *movedTo, QString *error)
{
    movedTo->clear();
    if (isKeptForLast(path))
        return Removal::Removed;
    if (VexoUpdater::RemovalBackup::active() && remove(path))
        return Removal::Removed;
    // Where the helper serves path, it removes or moves aside in one act, on the folder its own
    // walk from the installation folder reached.
    FileAccessForwarder *forwarder = forwarderFor(path);
    const QString root = forwarder ? installationFolder() : confinementFor(path);
    QString link;
    const Removal done = forwarder
        ? forwarder->removeOrMoveAside(path, foldersToo, movedTo, &link, error)
        : Confined::removeOrMoveAside(root, path, foldersToo, movedTo, &link, error);
    if (done == Removal::ThroughLink)
        noteLinkInFoldersPlace(link, root);
    else if (done == Removal::Removed)
        Internal::stopAfterFirstRemovalForTests(path);
    return done;
}

} // namespace Judged

bool deleteEntry(const QString &path, QString *error)
{
    const QFileInfo info(path);
    return removeEntry(confinementFor(path), path, info.isDir() && !info.isSymLink(), error);
}

bool deleteFolder(const QString &path, QString *error)
{
    return removeEntry(confinementFor(path), path, true, error);
}

namespace {

// deleteTree() below root, as Confined acts there.
bool deleteTreeBelow(const QString &root, const QString &path, QString *error)
{
    // Listed, a link to a folder would give the folder's entries, which are not the tree's.
    if (QFileInfo(path).isSymLink())
        return fail(error, ENOTDIR);
    const QFileInfoList entries = QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden
                                                           | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (entry.isDir() && !entry.isSymLink())
            continue;
        if (!removeEntry(root, entry.absoluteFilePath(), false, error))
            return false;
    }
    for (const QFileInfo &entry : entries) {
        if (entry.isDir() && !entry.isSymLink())
            deleteTreeBelow(root, entry.absoluteFilePath(), error);
    }
    return removeEntry(root, path, true, error);
}

} // namespace

bool deleteTree(const QString &path, QString *error)
{
    return deleteTreeBelow(confinementFor(path, cleanAbsolutePath(path)), path, error);
}

namespace Local {

int createNew(const QString &path, QFile::Permissions permissions)
{
    return ::open(nativeName(path).constData(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  mode_t(Internal::modeFromPermissions(permissions)));
}

bool isSameFile(int descriptor, int otherDescriptor)
{
    struct stat first;
    struct stat second;
    return ::fstat(descriptor, &first) == 0 && ::fstat(otherDescriptor, &second) == 0
        && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool createSymLink(const QString &target, const QString &linkPath, QString *error)
{
    if (target.isEmpty())
        return fail(error, ENOENT);
    if (::symlink(nativeName(target).constData(), nativeName(linkPath).constData()) != 0)
        return fail(error, errno);
    return true;
}

bool createHardLink(const QString &existing, const QString &linkPath, QString *error)
{
    // Without AT_SYMLINK_FOLLOW a link at existing gets the new name itself.
    if (::linkat(AT_FDCWD, nativeName(existing).constData(), AT_FDCWD,
                 nativeName(linkPath).constData(), 0)
        != 0) {
        return fail(error, errno);
    }
    return true;
}

bool renameOverwrite(const QString &from, const QString &to, QString *error)
{
    if (::rename(nativeName(from).constData(), nativeName(to).constData()) != 0)
        return fail(error, errno);
    return true;
}

} // namespace Local

namespace Internal {

bool isCleanAbsolute(const QString &path)
{
    const QChar *const c = path.constData();
    const int size = path.size();
    if (size == 0 || c[0] != QLatin1Char('/'))
        return false;
    if (size == 1)
        return true;
    if (c[size - 1] == QLatin1Char('/'))
        return false;
    for (int i = 0; i < size; ++i) {
        if (c[i] != QLatin1Char('/'))
            continue;
        // A name starts after each '/'; there is one, as the path does not end with '/'.
        const int name = i + 1;
        if (c[name] == QLatin1Char('/'))
            return false;
        if (c[name] != QLatin1Char('.'))
            continue;
        const int dots = name + 1 < size && c[name + 1] == QLatin1Char('.') ? 2 : 1;
        if (name + dots == size || c[name + dots] == QLatin1Char('/'))
            return false;
    }
    return true;
}

uint modeFromPermissions(QFile::Permissions permissions)
{
    uint mode = 0;
    if (permissions & (QFile::ReadUser | QFile::ReadOwner))
        mode |= S_IRUSR;
    if (permissions & (QFile::WriteUser | QFile::WriteOwner))
        mode |= S_IWUSR;
    if (permissions & (QFile::ExeUser | QFile::ExeOwner))
        mode |= S_IXUSR;
    if (permissions & QFile::ReadGroup)
        mode |= S_IRGRP;
    if (permissions & QFile::WriteGroup)
        mode |= S_IWGRP;
    if (permissions & QFile::ExeGroup)
        mode |= S_IXGRP;
    if (permissions & QFile::ReadOther)
        mode |= S_IROTH;
    if (permissions & QFile::WriteOther)
        mode |= S_IWOTH;
    if (permissions & QFile::ExeOther)
        mode |= S_IXOTH;
    return mode;
}

QString linkText(const QString &path, const QString &link, const QString &folder)
{
    if (path == link) {
        return QCoreApplication::translate("FileAccess",
                                           "%1 is a link, and no link below %2 is followed.")
            .arg(path, folder);
    }
    return QCoreApplication::translate("FileAccess",
                                       "%1 is reached through the link %2, and no link below %3 "
                                       "is followed.")
        .arg(path, link, folder);
}

QString outsideText(const QString &path, const QString &folder)
{
    return QCoreApplication::translate("FileAccess",
                                       "%1 is now reached through a link that leads outside %2.")
        .arg(path, folder);
}

} // namespace Internal

} // namespace FileAccess

bool FileAccessForwarder::setFolderPermissions(const QString &path, QFile::Permissions permissions,
                                               QString *error)
{
    QFile folder(path);
    if (folder.setPermissions(permissions))
        return true;
    if (error)
        *error = folder.errorString();
    return false;
}

bool FileAccessForwarder::removeDir(const QString &path, QString *error)
{
    errno = 0;
    if (QDir().rmdir(path))
        return true;
    if (error)
        *error = QString::fromLocal8Bit(::strerror(errno ? errno : EIO));
    return false;
}

bool FileAccessForwarder::copyToMove(const QString &source, const QString &target, QString *error)
{
    return copy(source, target, error);
}

bool FileAccessForwarder::copy(const QString &source, const QString &target, QString *error)
{
    QFile file(source);
    if (file.copy(target))
        return true;
    if (error)
        *error = file.errorString();
    return false;
}

bool FileAccessForwarder::rename(const QString &from, const QString &to, QString *error)
{
    QFile file(from);
    if (file.rename(to))
        return true;
    if (error)
        *error = file.errorString();
    return false;
}
