// "SelfRestart" (no arguments): asks that the maintenance tool start again when it exits, so an
// update of the tool itself takes effect. Only for updater and package-manager runs; undo puts
// back the request that was there before ("PreviousSelfRestart").
#ifndef KW_INSTALLER_OPERATIONS_SELFRESTARTOPERATION_H
#define KW_INSTALLER_OPERATIONS_SELFRESTARTOPERATION_H

#include "updater/operations/updateoperation.h"

namespace Pakmor {

class SelfRestartOperation : public VexoUpdater::UpdateOperation
{
public:
    SelfRestartOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    VexoUpdater::UpdateOperation *clone() const override;
};

} // namespace Pakmor

#endif // KW_INSTALLER_OPERATIONS_SELFRESTARTOPERATION_H
