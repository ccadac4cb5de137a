// "UpdatePackage" (package, version, yyyy-MM-dd date): records a new version and last-update date
// of an installed package in the installed-packages record of the operation's application object
// (or, when none is set, the process's). Undo writes back what backup() read.
#ifndef KW_UPDATER_OPERATIONS_UPDATEPACKAGEOPERATION_H
#define KW_UPDATER_OPERATIONS_UPDATEPACKAGEOPERATION_H

#include "updater/operations/updateoperation.h"

namespace VexoUpdater {

class UpdatePackageOperation : public UpdateOperation
{
public:
    UpdatePackageOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    UpdateOperation *clone() const override;
};

} // namespace VexoUpdater

#endif // KW_UPDATER_OPERATIONS_UPDATEPACKAGEOPERATION_H
