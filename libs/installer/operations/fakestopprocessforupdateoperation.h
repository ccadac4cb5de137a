// "FakeStopProcessForUpdate" (comma-separated program names): does nothing when performed. It is
// stored with a component's operations so that undoing them (before an update or a removal)
// first checks that none of the programs runs, and names the ones to close when some do.
#ifndef KW_INSTALLER_OPERATIONS_FAKESTOPPROCESSFORUPDATEOPERATION_H
#define KW_INSTALLER_OPERATIONS_FAKESTOPPROCESSFORUPDATEOPERATION_H

#include "updater/operations/updateoperation.h"

namespace Pakmor {

class FakeStopProcessForUpdateOperation : public VexoUpdater::UpdateOperation
{
public:
    FakeStopProcessForUpdateOperation();

    void backup() override;
    bool performOperation() override;
    // False in every case: with error 128 and the programs' names while some run, with error
    // 0 (which the core counts as success) when none does.
    bool undoOperation() override;
    bool testOperation() override;
    VexoUpdater::UpdateOperation *clone() const override;
};

} // namespace Pakmor

#endif // KW_INSTALLER_OPERATIONS_FAKESTOPPROCESSFORUPDATEOPERATION_H
