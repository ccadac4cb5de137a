// "CreateDesktopEntry" (file name, entry lines): writes a desktop entry file, "[Desktop Entry]"
// and "Encoding=UTF-8" followed by the given key=value lines (separated by line feeds), with
// permissions rw-r--r--. A relative file name is placed in the first usable "applications"
// folder of the XDG data folders; that choice is kept in the value "directory", so that backup,
// perform and a later undo all work on the same file.
//
// backup() copies an entry that is already there; undo deletes the new entry and brings the
// copy back. The copy lives as long as the operation object: an undo in a later run, after the
// operation was stored and read back, finds no copy and reports that it could not restore it.
#ifndef KW_INSTALLER_OPERATIONS_CREATEDESKTOPENTRYOPERATION_H
#define KW_INSTALLER_OPERATIONS_CREATEDESKTOPENTRYOPERATION_H

#include "installer/operations/operationhelpers.h"

#include <QCoreApplication>

namespace Pakmor {

class CreateDesktopEntryOperation : public Operation
{
    Q_DECLARE_TR_FUNCTIONS(QObject)

public:
    CreateDesktopEntryOperation();
    // Deletes the copy of the entry that backup() made.
    ~CreateDesktopEntryOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;

    // The absolute path of the entry file; chooses (and creates) the applications folder for a
    // relative name on first use.
    QString absoluteFileName();
};

} // namespace Pakmor

#endif // KW_INSTALLER_OPERATIONS_CREATEDESKTOPENTRYOPERATION_H
