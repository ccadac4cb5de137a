// FileAccess: the one door through which code acts below an installation folder: creating,
// opening, renaming, moving aside, copying, linking and removing files and folders, and changing
// their modes. Below the undo target or the installation folder every act is done on the folder
// that holds the entry, reached from that folder name by name without following a link, the
// last name included (Confined): a path that a link on its way now leads elsewhere is left
// alone, whatever a check before found. Elsewhere (temporary folders, the user's desktop
// entries) the acts take a path by its name, as Qt's calls do. Code outside this layer does not
// use Qt's by-name file calls (QFile::rename(), remove(), copy(), link(), setPermissions(),
// QFile::open(), QDir::mkpath(), rmdir(), removeRecursively()) below an installation;
// scripts/check-by-name-calls holds it to that.
//
// The acts go to the privileged helper when the installation needs administrator rights: Qt's
// file classes through the helper's file engine, which confines them the same way, and the acts
// Qt lacks through the forwarder that the helper's client registers (FileAccessForwarder).
// Without one, or for a path the helper does not serve, they are done here with the system's
// calls. Local() does them here in any case: the helper itself uses it to carry them out.
#ifndef KW_UPDATER_FILES_FILEACCESS_H
#define KW_UPDATER_FILES_FILEACCESS_H

#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

class FileAccessForwarder;

namespace FileAccess {

// The process's forwarder; null (the default) keeps everything local. Not owned.
void setForwarder(FileAccessForwarder *forwarder);

// Whether the operations on path, and QFile, go to the privileged helper now.
bool isForwarded(const QString &path);

// True for anything at path, a dangling symbolic link included.
bool exists(const QString &path);

// Whether anything may still lie at path, as a removal judges what it left: true for anything
// there, and for a path that could not be looked at (a folder on the way without search
// permission, a path longer than the system takes whole, an error of the disk) or that a link
// on the way hides; only a path found missing is gone. Below the undo target or the
// installation folder it is looked at as the acts reach it, name by name, so a tree deeper than
// the system takes a whole path is seen too. reason, when given, takes why it could not be
// looked at (empty when it was).
bool mayBeLeft(const QString &path, QString *reason = nullptr);

// Opens file (its name set, not open) as a file that did not exist: anything at its name, a
// symbolic link included, makes it fail, so it never writes through a link. The file is
// created with permissions (less the process's umask), so nobody else may open it while it
// has others. Opened here, the file is open for reading too, whatever mode asks (an open for
// writing only would truncate whatever replaced the new file before it could be checked).
bool openNew(QFile *file, QIODevice::OpenMode mode, QFile::Permissions permissions,
             QString *error = nullptr);
// openNew() for the installation's own data, which the user who runs the installation must
// read (its records, read before the privileged helper is started): where the helper makes the
// file for a user who is not root, that user's group gets it, and reads (and runs) what the
// owner may, never writes. Every other file root makes is root's alone, readable as its
// permissions say: never more widely than what it was made from.
bool openNewForUser(QFile *file, QIODevice::OpenMode mode, QFile::Permissions permissions,
                    QString *error = nullptr);
// openNew() for a file that is written and closed again by its caller alone (an extraction's
// items): opened on the descriptor its creation gave, not once more by its name, so the QFile
// no longer knows the name (fileName() is empty). Where the privileged helper serves the path,
// as openNew().
bool openNewOnDescriptor(QFile *file, QIODevice::OpenMode mode, QFile::Permissions permissions,
                         QString *error = nullptr);

// A symbolic link at linkPath that holds target as it is. Fails when anything is at linkPath.
bool createSymLink(const QString &target, const QString &linkPath, QString *error = nullptr);

// The text the symbolic link at path holds, as it was written: a relative target stays
// relative, and nothing is resolved or followed (QFileInfo::symLinkTarget() gives the place it
// leads to instead). Read in this process, where the helper serves the path as well: that asks
// no more than to look into the link's folder. Null when path is no link or cannot be read;
// error, when given, then takes the reason.
QString linkText(const QString &path, QString *error = nullptr);

// The owner of the entry at path, a link's own (not what it leads to); -1 when nothing can be
// looked at there. An undo knows by it what its step made: another user may have put their own
// file at that name since (root's run in a folder the user owns, or a folder lent to them),
// which is theirs, and which the undo leaves where it is.
qint64 ownerOf(const QString &path);

// A second name for the file at existing (a link there is linked, not followed). Fails when
// anything is at linkPath.
bool createHardLink(const QString &existing, const QString &linkPath, QString *error = nullptr);

// Renames from to to in one step, replacing what is at to (a link there is replaced, not
// followed).
bool renameOverwrite(const QString &from, const QString &to, QString *error = nullptr);
// renameOverwrite() for a file written anew from the one at to, to take its place (a rewrite of
// its text): where root rewrites it (this process, or the privileged helper that serves to),
// an entry at to that another user owns (a link aside) is not replaced, and the call fails
// with that reason. The new file would be root's: their file would no longer be theirs.
bool replaceRewritten(const QString &from, const QString &to, QString *error = nullptr);

// Copies the file at source to target, which must not be there, with the source's permissions
// and, where the process that copies may give it, the group that may read it: a copy put back
// in the place of its source leaves it as readable as it was (an update's backup), and never
// more widely. The privileged helper copies where it serves target, as Confined::copy() does.
bool copy(const QString &source, const QString &target, QString *error = nullptr);

// copy() as the first half of a move, whose caller removes source next: root does not take
// another user's file out of a folder of theirs (Confined::copy()), and the copy fails.
bool copyToMove(const QString &source, const QString &target, QString *error = nullptr);

// The permissions of the folder at path, set on the folder reached without a link (Confined
// below the undo target or the installation folder, where they apply): a link there, or
// anything but a folder, keeps its own, and the call fails. The privileged helper sets them
// where it serves path.
bool setFolderPermissions(const QString &path, QFile::Permissions permissions,
                          QString *error = nullptr);

// A new folder at path (its parent must be there), made as Confined makes it below the undo
// target or the installation folder: never through a link on the way. The privileged helper
// makes it where it serves path.
bool makeDir(const QString &path, QString *error = nullptr);

// A new folder at path and the missing folders on the way, as QDir::mkpath() makes them; a
// folder there already is no failure (a link there is no folder). Made as Confined makes them
// below the undo target or the installation folder.
bool makePath(const QString &path, QString *error = nullptr);

// Renames from to to, which must not be there (anything at to, a link included, makes it
// fail): below the undo target or the installation folder on the folders the walk reached.
bool rename(const QString &from, const QString &to, QString *error = nullptr);

// The permissions of the file or folder at path (a link at the last name fails below the undo
// target or the installation folder, and keeps its own), set on what the act opened.
bool setPermissions(const QString &path, QFile::Permissions permissions, QString *error = nullptr);

// Opens file (its name set, not open) in mode, as QFile::open() would: created where mode
// writes and allows it, emptied with Truncate. Below the undo target or the installation
// folder the file is opened on the folder the walk reached, never through a link (at the last
// name neither), and it must be a plain file: a pipe or a device found there fails at once
// instead of waiting for its other end. The file is then open on that descriptor and no longer
// knows its name (fileName() is empty): the caller names the path in what it says. Where the
// privileged helper serves the path, the helper opens it, and the name stays.
bool open(QFile *file, QIODevice::OpenMode mode, QString *error = nullptr);

// Opens file (its name set, not open) for reading, for a path that a script, a package or a
// record hands in (an archive to extract, a new maintenance tool): below the undo target or the
// installation folder as open() reaches it (never through a link, by the privileged helper
// where it serves the path); elsewhere in this process, with its own rights (never by the
// helper on its behalf), and where this process is root through no link in any element of the
// path (root never reads through a link another user put there). A file of one of Qt's file
// engines (the installer's payload) is read through it.
bool openHandedIn(QFile *file, QString *error = nullptr);

// Opens the folder at path for a program to start in (a working folder a step names), to be
// used as it is (O_PATH), never read, on a descriptor the caller closes (-1 on failure, error
// then takes the reason): below the undo target or the installation folder, or that folder
// itself, as every act there reaches it (no link on the way, the folder the run opened);
// elsewhere with this process's own rights, and where this process is root through no link in
// any element of the path that another user could have made (as openHandedIn() reads). The
// program is started in the folder opened, whatever its name leads to by then ("/proc/self/fd/"
// and the descriptor, kept open until it has started).
int openFolderToWorkIn(const QString &path, QString *error = nullptr);

// A folder a program is started in (a working folder a step names), opened as
// openFolderToWorkIn() opens it and held open while the object lives: the program starts in the
// folder opened, whatever its name leads to by then (startPath(), for
// QProcess::setWorkingDirectory(), valid for a child started while it is held).
class WorkingFolder
{
    Q_DISABLE_COPY(WorkingFolder)

public:
    WorkingFolder() = default;
    ~WorkingFolder();

    // Opens the folder at path, letting go of the one before; an empty path: none. With root
    // (the privileged helper's installation folder for a client) as
    // Confined::openFolderToWorkIn() opens it. False, error taking the reason, where it could not
    // be opened: startPath() then leads nowhere, and a program started there does not start.
    bool open(const QString &path, QString *error = nullptr);
    bool open(const QString &root, const QString &path, QString *error);
    void close();
    // The path as it was given, and the one the program is started in (empty for none).
    QString path() const { return m_path; }
    QString startPath() const;

private:
    int m_descriptor = -1;
    QString m_path;
};

// The file that path stands for, for an act that changes that file's data and keeps a link at
// path a link (a patch of a library reached through its versioned names): path itself where no
// link lies at its last name, else where the link's text leads, link after link. Below the undo
// target or the installation folder a link is followed only while it leads below that same
// folder, spelt by its names: the place it names is then reached as every act there reaches it
// (open() follows no link on the way). A link that leads anywhere else is not followed: an
// empty path, and error, when given, takes the reason. Elsewhere links are followed as the
// system follows them.
QString linkedFileInside(const QString &path, QString *error = nullptr);

// What lies at path as the acts below the undo target or the installation folder reach it: looked
// at on the folder that holds it, reached without following a link (a link on the way is
// ThroughLink, and *link, when given, takes its path). Elsewhere as lstat(2) sees the path.
enum class Entry { Nothing, File, Folder, Link, ThroughLink };
Entry entryAt(const QString &path, QString *link = nullptr);

// Waits until the data of the file, or the entries of the folder, at path are on the disk.
// A link at path is not followed; below the undo target or the installation folder it is
// reached as Confined reaches it.
bool sync(const QString &path, QString *error = nullptr);
// Waits until what was written to file, which is open, is on the disk: on the descriptor it
// was written through (the privileged helper's, where the helper's engine has it open), never
// by opening its name again, which may lead elsewhere by now.
bool sync(QFile *file, QString *error = nullptr);

// The group of a file and whether that group may read it: what a file written to replace it
// keeps (giveGroup()), so that the installation's records stay readable for the user whose
// group they were given, whoever rewrites them (a run of root included).
struct FileGroup
{
    uint id = 0;
    bool reads = false;
};
// The group of the file at path (a link there is not followed); false when no file is there.
bool groupOf(const QString &path, FileGroup *group);
// Gives the file at path (a link there is not followed) the group, and when it read the file
// before, that group's read (and run where the owner may run it), never its write; where this
// process may (root, or a member of the group). Left to the privileged helper where it serves
// path: it gives the files it makes for a user (openNewForUser()) to that user's group itself.
// Below the installation folder nothing outside it is changed (Confined).
bool giveGroup(const QString &path, const FileGroup &group, QString *error = nullptr);

// -- Staying inside a folder
//
// Whether a path stays inside a folder is asked as the file system resolves the path now: a
// link on the way may lead anywhere, whatever the names say. The extraction asks it for every
// item (Boundary), every undo step for every recorded path it removes or writes
// (staysInUndoTarget()), and whoever writes the installation's own files for each of them.

// Whether path, as the file system has it now, stays inside folder: path is folder or names a
// place below it, and no level between folder and the folder that holds path is a link,
// whether it leads inside folder or out of it: acts below the installation folder follow none
// (Confined), and what a link leads to is not what the installation made at its name. folder
// itself is wherever its own path leads. A link at the last name of path is not followed:
// whoever writes or removes there takes the link itself, never what it leads to (openNew(),
// remove()). The levels that do not exist yet are taken as their names say. False for a path
// that names no place inside folder, for an empty folder, and for a link on the way (the reason
// names it); error, when given, then takes the reason.
bool staysInside(const QString &path, const QString &folder, QString *error = nullptr);

// staysInside() for many paths inside one folder, asked one after the other by a run that
// writes into it (an extraction). Each folder is looked at once: a folder found inside stays
// found, and one below it is judged by its own entry alone (a link there fails, a folder or
// nothing lies inside). That holds as long as nothing changes where a name leads, so the run
// calls forgetFolders() whenever it makes or removes a link or replaces a folder anywhere in
// the folder: any name may lead there (with b -> a, b/c is a/c). What others change in the
// folder meanwhile is not seen.
class Boundary
{
    Q_DISABLE_COPY(Boundary)

public:
    explicit Boundary(const QString &folder);
    ~Boundary();

    bool staysInside(const QString &path, QString *error = nullptr);
    // Every folder found inside is looked at again when a path asks for it.
    void forgetFolders();

private:
    class Private;
    std::unique_ptr<Private> d;
};

// Where undo steps may act. The engine names the installation's target for the time an
// operation is undone, and for the time a failed update puts back what its undo steps removed;
// everything the installation made lies inside it, but a link put there later (by another tool,
// or a later component's archive) may make a recorded path lead elsewhere, and following it
// would delete or overwrite what never belonged to the installation. Whoever sets it puts the
// one before back when done. Empty (the default): nothing is judged by it.
void setUndoTarget(const QString &folder);
QString undoTarget();

// The folder a run works in: the installation's target, which the engine names when a run
// takes it on. The operations of FileAccess (openNew(), the links, renameOverwrite(), the
// removals below) act below it as Confined does, done here or by the privileged helper, which
// gets the folder with every path it is given and acts so on all it changes below it (Qt's
// file classes included). Removals confine a path below the undo target to that first, and a
// removal of a tree outside both to the tree. Process-wide; empty (the default): paths are
// acted on by their names.
// Each call opens the folder anew and holds it (Confined::hold()): a run names its folder once it
// has judged it its own, and from then on every act below it, and below the undo target when
// that is the same folder, starts from the folder opened then, wherever its path leads later.
void setInstallationFolder(const QString &folder);
QString installationFolder();
// Whether the folder that path leads to now is the installation folder as the run opened it
// (Confined::isHeldFolder()); error, when given, takes the reason of a false.
bool isInstallationFolder(const QString &path, QString *error = nullptr);

// staysInside() for the undo target, for what the undo target holds: true for a path that names
// no place below it, and while there is none. One more rule: the folders on the way from the
// target hold no other file system mounted there (a bind mount included), which is not the
// installation's whatever names it shares with what the installation made. Such a mount's
// folder is noted as kept (noteLeft()). Nor does one of them hold an installation of its own
// (holdsInstallation()), made there after this one put files in it: that folder stays with
// everything in it, noted as kept, as removeTree() keeps it. error, when given, takes the
// reason of a false.
bool staysInUndoTarget(const QString &path, QString *error = nullptr);

// Whether another file system is mounted at path itself, inside the undo target: the folder is
// no longer the one the installation made. Noted as kept (noteLeft()); error, when given, takes
// the reason of a true. False without an undo target and for a path that names no place below
// it.
bool isMountInUndoTarget(const QString &path, QString *error = nullptr);

// Paths that the removals below leave where they are, for their caller to remove last: a
// complete removal keeps the maintenance tool and its records until everything else is gone, so
// that a removal that could not finish can be run again. A folder among them stays with
// everything in it, and its removal counts as done; nothing is noted for them (noteLeft()).
// Paths are compared with the folders that hold them as those resolve, so a link to the
// installation's folder on the way makes no difference.
// Process-wide, for every thread; whoever sets them puts the ones before back when done. Empty
// (the default): none.
void setKeptForLast(const QStringList &paths);
QStringList keptForLast();

// Whether the folder at path holds an installation of its own, as removeTree() judges the
// folders it reaches: a record "<name>.dat" that reads as a maintenance tool's data file
// (MaintenanceDataFile::readsAsOne()) beside its maintenance tool "<name>.app" or the program
// "<name>". A link at path is no folder.
bool holdsInstallation(const QString &path);
// The names of the maintenance tools of the installations that the folder at path holds, as
// holdsInstallation() finds them, sorted.
QStringList installedTools(const QString &path);

// Removing from an installation. While a VexoUpdater::RemovalBackup is active, these move the
// entry into it instead of deleting it, so that a run that fails later can put it back; they
// fail where the deletion would (a missing entry, a folder that is not empty, a file where a
// folder is expected and the other way round). A path that no longer stays in the undo target
// (staysInUndoTarget()) is neither removed nor moved: they fail with that reason. A caller that
// has judged the path already uses the same removals in Judged.
// The file or link at path (a link itself, not what it leads to).
bool remove(const QString &path, QString *error = nullptr);
// The empty folder at path; never one on which another file system is mounted
// (isMountInUndoTarget()).
bool removeDir(const QString &path, QString *error = nullptr);
// The folder at path and each parent folder in turn while they are empty, as QDir::rmpath();
// true when the folder at path went.
bool removePath(const QString &path);
// The folder at path with everything that belongs to it; links inside are removed, never
// followed. What lies in it but is not the installation's stays with everything in it: a folder
// on which another file system is mounted (a bind mount included), and a folder that holds an
// installation of its own (holdsInstallation()). Each folder is looked at when the removal reaches
// it, so one mounted or installed there while the removal runs stays too; the folder at path itself
// only when it lies inside the undo target (the target is the installation's own folder). An entry
// that cannot be deleted stays, and the rest goes; so does a folder that cannot be read, noted
// with the reason. Each folder is read on the folder the walk reached (Confined::list()), so a
// tree deeper than the system takes a whole path goes too (not through the privileged helper,
// which lists a folder by its path). A backup takes the tree as one entry where it
// holds nothing kept, else what lies around the kept folders. Each folder kept and each entry
// that stays goes to noteLeft(), a kept folder also to the log. True when nothing failed: the
// folder at path is gone, or holds only what was kept; error takes the first failure's reason.
// A link at path is no folder: it fails, leaving the link and what it leads to.
bool removeTree(const QString &path, QString *error = nullptr);
// The folder at path with everything in it, links inside removed, never followed: always
// deleting, judged neither by the undo target nor by what removeTree() keeps, for what never
// belonged to an installation. A file that cannot be deleted ends the removal of the folder that
// holds it. A link at path fails, as for removeTree().
bool deleteTree(const QString &path, QString *error = nullptr);

// The file, link or empty folder at path, deleted for good also while a backup is active (the
// backup's own moves and copies use it); links are removed, never followed, and nothing outside
// the undo target or the installation folder is reached from inside them (Confined).
bool deleteEntry(const QString &path, QString *error = nullptr);

// The empty folder at path, deleted for good as deleteEntry() deletes (a link there is no
// folder: it stays, and the call fails).
bool deleteFolder(const QString &path, QString *error = nullptr);

// The removals above for a path its caller judged just before, by staysInUndoTarget() or by a
// judgement that asks as much (staysInside() of a folder inside the undo target): the path is
// judged once, by whoever knows what to do with a path left alone.
namespace Judged {
bool remove(const QString &path, QString *error = nullptr);
// remove() for many entries of one folder (names: plain names in the folder at folder), the
// folder judged once for all of them: reached once, without a link on the way, each entry
// removed in it by its name (Confined::removeEach()). The positions in names of the entries
// not removed, in order, for the caller to remove one by one, which says why: whatever failed,
// and every entry while a backup is active (it takes them in order) or where the privileged
// helper serves the folder (its connection belongs to the thread that made it).
QVector<int> removeEach(const QString &folder, const QStringList &names);
bool removeDir(const QString &path, QString *error = nullptr);
bool removeTree(const QString &path, QString *error = nullptr);
} // namespace Judged

// How removeOrMoveAside() ended.
enum class Removal {
    // Deleted (or taken by the active backup), or nothing was there.
    Removed,
    // It could not be deleted (a file in use), and was renamed to *movedTo instead.
    MovedAside,
    // A folder is there, and the call was not to move folders aside: nothing changed.
    FolderThere,
    // A link lies on the way now (where the installation had a folder): nothing changed, and
    // the link is noted as left (noteLeft()).
    ThroughLink,
    // Neither deleted nor moved aside; error says why.
    Failed
};

namespace Judged {
// The file or link at path deleted, or where that fails (a file in use), moved aside: renamed,
// in the very folder the removal reached, to a hidden name of its own (".<name>.<six random
// letters>", made so that it replaces nothing), which *movedTo takes for a deletion at the next
// start. With foldersToo a folder at path is moved aside as a file is. Below the undo target
// or the installation folder the folder that holds path is reached without following a link
// (Confined), and an entry reached through one is neither deleted, moved nor read. While a
// backup is active, the entry goes into it first (remove()). For a path its caller judged.
Removal removeOrMoveAside(const QString &path, bool foldersToo, QString *movedTo,
                          QString *error = nullptr);
} // namespace Judged

// What removals left in place, for the run that removed to say at its end: the folders a
// removal of a tree kept (removeTree()) and the entries that could be neither deleted nor moved
// away. Process-wide and for every thread, as the undo target: undo steps remove on threads of
// their own.
struct LeftEntry
{
    QString path;
    // The system's reason, or why the folder was kept.
    QString reason;
    // Kept on purpose (not the installation's), not left by a failure.
    bool kept = false;
    // Left as it is not the installation's own, though the installation had an entry there: a
    // link, or somebody's file or folder, in the place of one it made. It counts as left, but
    // what the installation made there is gone.
    bool foreign = false;
    // The only copy of a file that an undo could not put back where it came from (a file moved
    // into the installation), or another user's file at a name the installation used: a
    // complete removal leaves it where it is.
    bool onlyCopy = false;
};
// Adds what a removal left; an entry noted before at its path, kept or left as it is, is not added
// again.
void noteLeft(const LeftEntry &entry);
// What was noted since the last call, in the order noted; the list starts anew.
QList<LeftEntry> takeLeftEntries();

// The same operations, always with this process's rights.
namespace Local {
// Creates the file at path (O_EXCL: nothing may be there) with permissions and returns a
// descriptor of it, which the caller closes; -1 on failure, with errno set. Opening the file
// again by its name and comparing with isSameFile() shows that the name still leads to it.
int createNew(const QString &path, QFile::Permissions permissions);
bool isSameFile(int descriptor, int otherDescriptor);
bool createSymLink(const QString &target, const QString &linkPath, QString *error);
bool createHardLink(const QString &existing, const QString &linkPath, QString *error);
bool renameOverwrite(const QString &from, const QString &to, QString *error);
} // namespace Local

// -- Acting inside a folder, however it changes meanwhile
//
// The operations that change what lies below a folder root, done so that nothing but what they
// name changes, whatever others rename in it meanwhile (a folder lent to another user, a folder
// everybody may write): each path below root is reached from root name by name, and no link
// is followed on the way, nor at the last name: a link met where a folder is expected fails the
// operation (its reason names the link), whether it leads inside root or out of it, and so
// does a folder swapped for a link between a caller's check and the act. An operation that
// takes the entry at the last name takes a link there itself (removes, renames or links it);
// one that changes or opens what is there (a mode, a group, a size, data) fails at a link. A
// change of mode or group is made on what the act opened, never again by name. root itself is
// opened where its path leads now, unless it is held (hold()): then every walk starts from the
// folder opened when it was held, wherever root's path leads by now.
//
// A path counts as below root by its names, or by the names of the place root leads to where
// a link on root's own way leads elsewhere (a path spelt as root resolves). One that does not
// lie below root (root itself included), or any path with an empty root, is acted on by its
// name as the system resolves it, as the plain calls do.
// The walk keeps a few descriptors open, however deep the path: each thread keeps the folder it
// reached last, so that acts on the entries of one folder (and of folders below it) reach
// them in one step.
// Always with this process's rights: the privileged helper acts so in the installation it
// serves, and the removals above (remove(), removeTree(), the moves of a removal's backup)
// where they are done here, in the undo target. error, when given, takes a failure's reason.
namespace Confined {
// Holds root for the acts below it: its folder is opened once, now (where its path leads; where
// nothing is there yet, by the first act below it that finds or makes it), and every act below
// root walks from that folder from then on. Another user who renames the folder away and puts a
// link or a folder of theirs at its name changes nothing through it: the acts go on in the
// folder opened. root itself is removed (removeDir()) only while its name still leads to that
// folder. Holding a root held already keeps the folder opened first, unless that was removed.
// Process-wide: a run holds its installation folder, the privileged helper each folder a client
// names.
void hold(const QString &root);
// Holds root as a folder that is not there: the folder at its name was found not to be the one
// the run may work in, and every act below root fails (as through a link that leads outside
// it), as does the removal of root itself, until root is released or held anew.
void refuse(const QString &root);
// Lets go of root: the acts below it open it by its path again (until it is held anew).
void release(const QString &root);
// Whether the folder that path leads to now (links on it followed) is the folder held for root;
// true where root is not held or its folder was not there to open yet. error, when given, takes
// the reason of a false.
bool isHeldFolder(const QString &root, const QString &path, QString *error = nullptr);
// Whether the folder held for root holds, at the names relative (reached without a link), the
// very program this process runs: the folder a maintenance tool opened is the tool's own only
// then, however the names of it and of the tool's folder lead meanwhile. False where root is
// not held or not opened; error, when given, takes the reason.
bool holdsThisProgram(const QString &root, const QString &relative, QString *error = nullptr);
// Whether path lies below root, so that the operations below confine it.
bool applies(const QString &root, const QString &path);
// The file or link at path.
bool remove(const QString &root, const QString &path, QString *error = nullptr);
// remove() of each of names (plain names: no '/', ".." or ".") in the folder at folder: the
// folder is reached once, and each entry removed in it by its name. The positions in names of
// the entries not removed (whatever failed, a folder there, a name that is not plain), in order.
QVector<int> removeEach(const QString &root, const QString &folder, const QStringList &names);
// The empty folder at path (a link there is no folder).
bool removeDir(const QString &root, const QString &path, QString *error = nullptr);
// Renames from to to; with replace, what is at to is replaced (a link there, not what it
// leads to), otherwise anything there makes it fail.
bool rename(const QString &root, const QString &from, const QString &to, bool replace,
            QString *error = nullptr);
// A new folder at path; with parents, the missing folders on the way too, and a folder there
// already (a link to a folder below root too) is no failure.
bool makeDir(const QString &root, const QString &path, bool parents, QString *error = nullptr);
// Opens the folder at path (root itself: the folder held for it) to be used as it is, not read
// (O_PATH); a link at the last name is not followed below root, which fails. The descriptor,
// which the caller closes, or -1.
int openFolder(const QString &root, const QString &path, QString *error = nullptr);
// FileAccess::openFolderToWorkIn() for the installation folder root (empty: none): the
// privileged helper opens so the working folder of a program it starts for a client.
int openFolderToWorkIn(const QString &root, const QString &path, QString *error = nullptr);
// Opens the file at path for reading, never waiting for the writer of a pipe found there; a
// link at the last name is not followed, which fails. The descriptor, which the caller closes,
// or -1.
int openToRead(const QString &root, const QString &path, QString *error = nullptr);
// Creates the file at path (nothing may be there, a link neither) with permissions and opens
// it for reading and writing; the descriptor, which the caller closes, or -1.
int createNew(const QString &root, const QString &path, QFile::Permissions permissions,
              QString *error = nullptr);
// Gives the file at path (a link there is not followed) group, and with reads that group's read
// (and run where the owner may run it).
bool setGroup(const QString &root, const QString &path, uint group, bool reads,
              QString *error = nullptr);
// The permissions of the file or folder at path; a link at the last name fails.
bool setPermissions(const QString &root, const QString &path, QFile::Permissions permissions,
                    QString *error = nullptr);
// The permissions of the folder at path: anything else there, a link included, fails and keeps
// its own. Not below root too, a link at the last name is not followed.
bool setFolderPermissions(const QString &root, const QString &path, QFile::Permissions permissions,
                          QString *error = nullptr);
// The size of the file at path; a link at the last name fails.
bool resize(const QString &root, const QString &path, qint64 size, QString *error = nullptr);
// A symbolic link at linkPath that holds target as it is; fails when anything is there.
bool createSymLink(const QString &root, const QString &target, const QString &linkPath,
                   QString *error = nullptr);
// A second name for the file at existing (a link there is linked itself); fails when anything
// is at linkPath.
bool createHardLink(const QString &root, const QString &existing, const QString &linkPath,
                    QString *error = nullptr);
// Copies the file at source (a link at its last name fails) to target, which must not be
// there, with the source's permissions (and the group that may read it, where this process may
// give it that group): written under a new name beside target and then given target's name.
// Only the parts of the file that hold data are written: a sparse file stays sparse. A file
// that holds more data than the disk has left for its users is not copied (root would pass the
// quotas and take the blocks kept for it).
// Root never hands another user a file: copying a file whose owner, or the owner of the folder
// that holds it, is neither root, this process's user nor forUser (a file or folder of another
// user: a folder lent to them), the copy is this process's own (its owner and group), with the
// source's permissions less group and other write, as cp makes a copy; but a copy of another
// user's file beside it in their own folder (a step's backup of it, which an undo puts back in
// its place) is theirs, with its group and permissions: put back, their file stays theirs. With
// moving (the copy is the first half of a move, its source is removed next), a file of another
// user in a folder not root's, this process's user's or forUser's is not copied: it is theirs.
// prepare, when given, gets the copy's descriptor and permissions before the copy gets its
// name.
bool copy(const QString &root, const QString &source, const QString &target,
          const std::function<void(int descriptor, QFile::Permissions permissions)> &prepare
          = nullptr,
          QString *error = nullptr, uint forUser = uint(-1), bool moving = false);
// The file or link at path deleted, or where that fails, renamed in the folder that holds it
// (the one descriptor the walk reached) to a new hidden name, which *movedTo takes; see
// Judged::removeOrMoveAside(). A link met on the way: ThroughLink, and *link takes its path.
Removal removeOrMoveAside(const QString &root, const QString &path, bool foldersToo,
                          QString *movedTo, QString *link = nullptr, QString *error = nullptr);
// What lies at path (see FileAccess::entryAt()).
Entry entryAt(const QString &root, const QString &path, QString *link = nullptr);
// An entry of a folder as list() finds it: File (anything but a folder or a link), Folder or
// Link.
struct ListedEntry
{
    QString name;
    Entry entry = Entry::Nothing;
};
// The entries of the folder at path ("." and ".." not among them), read on the folder reached
// as the acts reach it, so that a folder deeper than the system takes a whole path is read too.
// A link at path is no folder. False, with the reason, where it cannot be read.
bool list(const QString &root, const QString &path, QVector<ListedEntry> *entries,
          QString *error = nullptr);
// entryAt() that tells a path found missing from one that could not be looked at: false, with
// *entry Nothing and *code the system's error, where the look-up stopped short (a folder on the
// way without search permission, a name too long, an error of the disk). A missing entry, or a
// file where a folder is on the way, is Nothing, with *code 0.
bool lookAt(const QString &root, const QString &path, Entry *entry, int *code,
            QString *link = nullptr);
// Opens the plain file at path in mode as QFile would (created with read and write for all less
// the umask, unless ExistingOnly; emptied with Truncate, or WriteOnly without ReadOnly, Append
// and NewOnly; NewOnly: it must not be there). A link at the last name fails; with NewOnly
// nothing may be there. Anything but a plain file fails at once, for reading as for writing:
// a pipe is never waited at for its other end, a device never written. Where root opens a file
// below root to write it, a file with more than one name (a hard link) fails too, before it
// is emptied: its other names may lie anywhere, and whoever made them may not write there. The
// descriptor (blocking), which the caller closes, or -1.
int openFile(const QString &root, const QString &path, QIODevice::OpenMode mode,
             QString *error = nullptr);
// Waits until the data of the file, or the entries of the folder, at path are on the disk,
// on what the walk opened (a link at the last name fails).
bool sync(const QString &root, const QString &path, QString *error = nullptr);
// rename() with replace, for a file written anew from the one at to (FileAccess::
// replaceRewritten()): where this process is root, an entry at to that another user owns (not
// a link) is not replaced, and the call fails with that reason.
bool replaceRewritten(const QString &root, const QString &from, const QString &to,
                      QString *error = nullptr);
// path (absolute) with each link on its way replaced by where it leads, as long as only root
// can have made or changed the link: the link is root's, in a folder of root's that neither its
// group nor others may write (the system's own links, such as a temporary folder's). Any other
// link stays in the path, for a walk that follows none to refuse. For root's reads of a path
// outside every installation that a script or a package names.
QString resolveRootsLinks(const QString &path);
// resolveRootsLinks() that follows the links of this process's user too: a link that user, or
// root, made in a folder only that user or root may write. For this process's removals of a
// path outside every installation that a package names (a cache in the home folder): a link
// another user planted on its way, in a folder they may write, is not followed.
QString resolveOwnLinks(const QString &path);
} // namespace Confined

} // namespace FileAccess

#endif // KW_UPDATER_FILES_FILEACCESS_H
