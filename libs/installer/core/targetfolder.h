// The rules for the folder an installation goes into, in one place for the two folder pages (the
// wizard's and the shell's) and for the runs that remove an installation. A complete removal
// ("RemoveTargetDir") deletes the target folder with everything in it, so the pages refuse a
// folder whose deletion would take the file system or the user's own files along, and ask before
// one that holds anything of the user's, hidden entries included; and the removal itself never
// deletes such a folder recursively, whatever the recorded target says: an installation made
// before these checks, or one whose folder never met a page (a run with the page hidden), is
// removed as its operations recorded it, and the folder stays. Whether a folder holds anything
// of the user's is holdsUserEntries() (fileutils.h): one rule with the extraction's, for a folder
// that an archive item takes the place of.
#ifndef KW_INSTALLER_CORE_TARGETFOLDER_H
#define KW_INSTALLER_CORE_TARGETFOLDER_H

#include "installer/payload/fileutils.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace VexoUpdater {
class UpdateOperation;
}

namespace Pakmor {

class PackageManagerCore;

// Whether deleting the folder at path with everything in it would delete the file system's root
// or a home folder: path is one of them or a folder that holds a home folder. The home folders
// are the one HOME names (a relative HOME in the working folder), the one the user database
// gives the user this process runs as, and, under pkexec or sudo, the one of the user who called
// it: whichever of them the user's files are in. Paths are compared in canonical form, so
// "/home/user/../user/." and a link to the home folder are the home folder; a path that does not
// exist is compared in its cleaned absolute form. An existing folder is also compared by what it
// is, so that a bind mount of the root, of a home or of a folder holding one counts as well.
bool isProtectedFolder(const QString &path);

// For a removal about to delete the folder at path with everything in it: whether it must leave
// the folder in place (isProtectedFolder()); the log then says which folder was kept and why.
bool keepsFolderOnRemoval(const QString &path);

// The folder that a TargetDir value names, as the engine reads it back (value()): a value that
// starts with "~/" names a folder in the home folder; any other is taken as it stands.
QString targetDirOfValue(const QString &value);

// A path that a step of an installation's record names, whose undo removes, moves or rewrites
// what is there.
struct UndoPlace
{
    // The step's operation.
    QString operation;
    QString path;
    // The step's operation acts in the user's desktop folders too (a desktop entry, an icon):
    // the folders "applications", "icons" and "pixmaps" of the XDG data folders, and ~/.icons.
    bool desktop = false;

    bool operator==(const UndoPlace &other) const
    {
        return operation == other.operation && path == other.path && desktop == other.desktop;
    }
    bool operator!=(const UndoPlace &other) const { return !(*this == other); }
};

// The places whose undo by operation removes or rewrites that must lie inside the installation
// (or in the desktop folders): the installer's own Mkdir of the target, the files an Extract or
// a CopyDirectory wrote, the licence folder, a local repository, a desktop entry and icons. None
// for a package's step on a path it named (a Copy, a Move, an AppendFile, a Mkdir, a folder it
// registered to be wiped at its removal), which may lie outside, nor for an
// operation whose undo touches no recorded path (Execute, settings, records).
QList<UndoPlace> undoPlaces(const VexoUpdater::UpdateOperation *operation);

// The index in places of the first that lies neither inside the installation recordedTarget
// names (as recorded, or where it leads) nor, for a desktop place, in the desktop folders;
// -1 when all do. A step with such a place makes the record damaged (maintenanceTargetProblem()),
// so a run never performs one.
int firstUndoPlaceOutside(const QString &recordedTarget, const QList<UndoPlace> &places);

// Why a maintenance tool whose bundle lies in toolFolder must not act on the installation its
// record names: the recorded target must lead to toolFolder (compared by what it is, so a
// moved installation, or a link to it that now leads elsewhere, is not the tool's), every place
// of the record (places: undoPlaces() of each step) must lie inside the recorded target (the
// target itself included: the installer's own Mkdir of it), or where its operation acts besides
// (UndoPlace::desktop); a place elsewhere makes the record damaged, whatever it is. And the
// folders its recorded steps extracted into (extractedInto) must not all lie in folders within
// it that hold an installation of their own (FileAccess::holdsInstallation()): such a record is
// that installation's, copied here. One line naming the folders; empty when the tool may act.
QString maintenanceTargetProblem(const QString &toolFolder, const QString &recordedTarget,
                                 const QStringList &extractedInto, const QList<UndoPlace> &places);

// An installation that a folder holds, as an installer finds it there: the name of its
// maintenance tool and the product its records name ("ProductName" of the tool's INI file,
// else the application of the installed-packages record "components.xml"; empty when neither
// says).
struct FolderInstallation
{
    QString tool;
    QString product;
};
QList<FolderInstallation> installationsIn(const QString &dir);

// Whether this process may create a file in the folder at dir with its own rights: a probe file
// of a new name is made there (reached as FileAccess's acts reach it, never through a link) and
// removed at once.
bool createsFilesIn(const QString &dir);

// For the installer of core, about to install into dir: why it must not, when dir holds the
// installation of another product, or one under another maintenance tool's name, which the
// new installation's records would take over. One line naming the folder, the product and its
// maintenance tool; empty when it may. own, when given, is set when dir holds this product's
// own earlier installation (which an installation into it replaces).
QString otherInstallationProblem(PackageManagerCore *core, const QString &dir,
                                 FolderInstallation *own = nullptr);

// Sets key to value in core, as a NAME=VALUE argument of the command line does. A maintenance
// tool acts on the installation it belongs to: a TargetDir that names another folder (whose
// complete removal would delete it with everything in it) is refused, core stays as it was and
// the reason comes back in one line. The installation's folder however it is spelt (a trailing
// slash, "..", a link to it, a second mount of it) is no other folder; a relative path names a
// folder in the working folder. In every role "TargetConfigurationFile" must name a file inside
// the target (installer/payload/ownfiles.h), or the installed-packages record would be written
// elsewhere. Empty when the value was set.
QString setCommandLineValue(PackageManagerCore *core, const QString &key, const QString &value);

} // namespace Pakmor

#endif // KW_INSTALLER_CORE_TARGETFOLDER_H
