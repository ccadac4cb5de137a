// What every installer operation shares: the alias its QObject classes derive from, and the
// checks that every operation makes the same way, the count of its arguments and the engine it
// was given in the value "installer". Each operation keeps its own texts (they are
// translated in the operation's own context), these functions only fill and set them.
#ifndef KW_INSTALLER_OPERATIONS_OPERATIONHELPERS_H
#define KW_INSTALLER_OPERATIONS_OPERATIONHELPERS_H

#include "updater/operations/updateoperation.h"

#include <QString>

namespace Pakmor {

// The short name under which operations that are also QObjects list their second base
// ("class X : public QObject, public Operation"): moc then answers a meta-object cast to
// "Operation" with the operation part of the object.
using Operation = VexoUpdater::UpdateOperation;

class PackageManagerCore;

// True when op has at least minimum and at most maximum arguments. Otherwise sets error 1
// (invalid arguments) with text, its lowest marker filled with the operation's name and the
// next with the count given ("Invalid arguments in %0: %1 arguments given, 2 expected."), and
// returns false.
bool checkArgumentCount(VexoUpdater::UpdateOperation *op, int minimum, int maximum,
                        const QString &text);

// The same for an operation that takes exactly count arguments.
inline bool checkArgumentCount(VexoUpdater::UpdateOperation *op, int count, const QString &text)
{
    return checkArgumentCount(op, count, count, text);
}

// The engine stored in op's value "installer", or null when there is none.
PackageManagerCore *engineOf(const VexoUpdater::UpdateOperation *op);

// The engine of op. Without one sets error 128 with text, its lowest marker filled with the
// operation's name, and returns null.
PackageManagerCore *requireEngine(VexoUpdater::UpdateOperation *op, const QString &text);

// Copies the file at path, which op is about to replace, to where op keeps it until its undo
// puts it back (restoreReplacedFile()). A symbolic link at path, dangling or not, is kept as a
// link with the same text, never followed. With an engine that names a target, that is the
// installation's own folder for replaced files (PackageManagerCore::replacedFilesFolder()),
// written as the installation's own files are (never through a link): the copy lives as long as
// op is installed, also for an undo in a later run. Without one (an operation run on its own), a
// name beside path, which lives as long as op's object (isCopyOfTheRun()). The copy's path;
// empty with *error set when no copy was made.
QString keepReplacedFile(const VexoUpdater::UpdateOperation *op, const QString &path,
                         QString *error);

// Puts the copy that keepReplacedFile() made back at path, where nothing may be: a file as a copy
// of it, a link as a link with the same text. False with *error set when it could not.
bool restoreReplacedFile(const QString &copy, const QString &path, QString *error);

// Whether copy, made by keepReplacedFile() for original, lies beside it: made without an
// installation, it goes with the operation object.
bool isCopyOfTheRun(const QString &copy, const QString &original);

// Deletes a copy made by keepReplacedFile() once it is back in place, and the folder for replaced
// files with it when that holds nothing more. Whether the copy is gone.
bool dropReplacedFileCopy(VexoUpdater::UpdateOperation *op, const QString &copy);

// The last step of an undo that replaced a file: the copy that keepReplacedFile() made put back
// at path (restoreReplacedFile()) and then deleted (dropReplacedFileCopy()). False with *error
// set when the copy is gone, could not go back, or could not be deleted.
bool putBackReplacedFile(VexoUpdater::UpdateOperation *op, const QString &copy, const QString &path,
                         QString *error);

} // namespace Pakmor

#endif // KW_INSTALLER_OPERATIONS_OPERATIONHELPERS_H
