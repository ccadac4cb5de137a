// "CreateDesktopEntry" (file name, entry lines): writes a desktop entry file, "[Desktop Entry]"
// and "Encoding=UTF-8" followed by the given key=value lines (separated by line feeds), with
// permissions rw-r--r--. A relative file name is placed in the first usable "applications"
// folder of the XDG data folders; that choice is kept in the value "directory", so that backup,
// perform and a later undo all work on the same file.
//
// backup() copies an entry that is already there (keepReplacedFile(): in the installation, for
// as long as the operation is installed; a link, dangling or not, as a link); perform
// overwrites no entry it could not copy. Undo deletes the entry it wrote and brings the copy
// back, in the same run or a later one. An entry replaced since it was written (by the user, or
// another product writing that name) is theirs: undo leaves it. What undo cannot do is an error
// of the step.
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
    // Deletes a copy of the entry that backup() made beside it (without an installation).
    ~CreateDesktopEntryOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;

    // The absolute path of the entry file; chooses (and creates) the applications folder for a
    // relative name on first use.
    QString absoluteFileName();

private:
    // The entry's bytes as perform writes them.
    QByteArray entryContent() const;
};

} // namespace Pakmor

#endif // KW_INSTALLER_OPERATIONS_CREATEDESKTOPENTRYOPERATION_H
