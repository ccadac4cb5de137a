// "CreateShortcut" (target, link location[, arguments], and anywhere an optional
// "workingDirectory=<dir>"): a shortcut to a program, which on this system is a symbolic link
// at the link location; the working directory and the arguments have no place in a link and
// are accepted only so that the same scripts run everywhere. Something already at the link
// location is replaced once a copy of it is kept (keepReplacedFile()), a folder never. Undo
// removes the link it made, puts the copy back, and removes the folders the perform made for the
// link while they are empty; a failure fails the undo with its reason.
#ifndef KW_INSTALLER_OPERATIONS_CREATESHORTCUTOPERATION_H
#define KW_INSTALLER_OPERATIONS_CREATESHORTCUTOPERATION_H

#include "installer/operations/operationhelpers.h"

#include <QCoreApplication>

namespace Pakmor {

class CreateShortcutOperation : public Operation
{
    Q_DECLARE_TR_FUNCTIONS(QObject)

public:
    CreateShortcutOperation();
    ~CreateShortcutOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;
};

} // namespace Pakmor

#endif // KW_INSTALLER_OPERATIONS_CREATESHORTCUTOPERATION_H
