// Helpers shared by the file operations of the update library; not part of its interface.
#ifndef KW_UPDATER_OPERATIONS_OPERATIONUTILS_P_H
#define KW_UPDATER_OPERATIONS_OPERATIONUTILS_P_H

#include <QDomDocument>
#include <QIODevice>
#include <QString>

class QFile;

namespace VexoUpdater {

class PackagesInfo;
class UpdateOperation;

namespace Internal {

// A fresh name made from templ by the temporary-file rules (templ plus a dot and six random
// characters) at which nothing is now; nothing is made there, and whatever is then made under
// it must replace nothing (FileAccess::rename(), FileAccess::copy()). Empty when a link lies on
// the way to it, or no free name was found.
QString reserveName(const QString &templ);

// The name under which a backup of path is kept: next to it, unused.
inline QString backupFileName(const QString &path)
{
    return reserveName(path);
}

// Opens file in mode (FileAccess::open(): the file may no longer know its name); when that
// fails, moves the file aside, copies it back under its own name and opens the fresh copy. On
// failure sets error 128 on op and returns false.
bool openOrReplace(QFile *file, QIODevice::OpenMode mode, UpdateOperation *op);

// Sets error 1 with the invalid-arguments text on op unless it has exactly expected
// arguments.
bool checkArgumentCount(UpdateOperation *op, int expected);

// Where "Copy" and "Move" record the backup of an existing destination.
extern const char DestinationBackupKey[];

// Backup step of "Copy" and "Move": renames an existing destination aside and records the
// name under DestinationBackupKey.
void moveDestinationAside(UpdateOperation *op, const QString &dest);

// Last undo step of "Copy" and "Move": renames the recorded backup back to dest (nothing to do
// without one). On failure sets error 128 with failedText (dest and the reason) and returns
// false.
bool restoreDestination(UpdateOperation *op, const QString &dest, const QString &failedText);

// Copies the file at source to dest, which must not be there, through FileAccess (never
// through a link below an installation); reason takes the failure's text as a file copy says it
// ("Destination file exists", "Cannot open <source> for input", else the system's). With
// moving, the copy is a move's (FileAccess::copyToMove()).
bool copyFile(const QString &source, const QString &dest, QString *reason, bool moving = false);

// Removes an existing destination, then copies source onto it; error 128 on failure. With
// moving, the copy is a move's (FileAccess::copyToMove()).
bool copyOver(UpdateOperation *op, const QString &source, const QString &dest, bool moving = false);

// deleteFileNowOrLater() that reports a failure as error 128 instead of failing silently.
bool deleteOrReport(UpdateOperation *op, const QString &file);

// Backup step of "AppendFile" and "PrependFile": copies an existing file to a fresh name
// beside it, recorded under "backupOfFile" (the name stays recorded when the copy fails, which
// sets error 128 with the reason and returns false).
bool copyFileAside(UpdateOperation *op, const QString &file);

// Whether the backup that op's backup step recorded under key is there, made anew by that step
// when it is not (a Retry after room was made). A step whose backup cannot be made leaves its
// files as they are (its undo could not put them back): false, with the backup's error set.
// True also when no backup was recorded (there was nothing to back up).
bool backupMade(UpdateOperation *op, const QString &key);

// backupMade() for the copy of "AppendFile" and "PrependFile", the first step of their perform.
bool fileCopiedAside(UpdateOperation *op);

// The file that "AppendFile" and "PrependFile" change for their first argument path. Outside
// the installation, in the user's own run, the file a link on the way names: the link stays a
// link, the file it names gets the text, its copy beside it and its undo. Root (this process,
// or the privileged helper that serves path) changes no file through a link another user may
// have made (FileAccess::Confined::resolveRootsLinks()): false, with the reason set on op (and
// noted under LeftAloneKey, so that its undo changes nothing either). Below the installation
// the path as named: every act there refuses a link.
bool fileToChange(UpdateOperation *op, QString *file);

// The backup step of "AppendFile" and "PrependFile": fileToChange(), recorded where it is not
// the path named, and its copy (copyFileAside()).
void backupFileToChange(UpdateOperation *op);

// Where "Copy", "Move" and "Delete" record that their perform changed nothing for want of its
// backup: their undo then has nothing to put back, also from the stored form, which does not
// name the backup.
extern const char LeftAloneKey[];

// The first step of the perform of "Copy", "Move" and "Delete": true, recorded under
// LeftAloneKey and with the backup's error set, when the backup under key is not there and
// cannot be made (backupMade()); the perform then stops and changes nothing.
bool leftAloneWithoutBackup(UpdateOperation *op, const QString &key);

// Undo step of "AppendFile" and "PrependFile": replaces file by its copy from
// copyFileAside(), or deletes it when it did not exist before. The two texts take the
// file name, the second also the reason. Undone from its arguments alone ("uninstall-only"),
// with no backup recorded, it fails and changes nothing.
bool restoreFileCopy(UpdateOperation *op, const QString &file, const QString &deleteFailedText,
                     const QString &restoreFailedText);

// Writes data to the open file at path and closes it; error 128 when not everything was
// written.
bool writeAndClose(UpdateOperation *op, QFile *file, const QString &path, const QByteArray &data);

// The installed-packages record that op changes: that of its application object, else that
// of the process's. Without either, sets error 128 on op and returns null.
PackagesInfo *packagesInfo(UpdateOperation *op);

// Whether an undo step of op may still act on path: FileAccess::staysInUndoTarget(), and no
// other file system is mounted at path itself (FileAccess::isMountInUndoTarget()). When not,
// the step leaves path alone, which the log says, and returns false: what is there now is not
// what the step made.
bool undoReaches(UpdateOperation *op, const QString &path);

// True for anything at the path, a dangling symbolic link included.
bool pathExists(const QString &path);

// The stored form of an operation without the value key (and without an empty "values").
QDomDocument withoutValue(QDomDocument doc, const QString &key);

} // namespace Internal
} // namespace VexoUpdater

#endif // KW_UPDATER_OPERATIONS_OPERATIONUTILS_P_H
