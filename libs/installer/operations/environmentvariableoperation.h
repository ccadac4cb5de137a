// "EnvironmentVariable" (name, value[, unused, unused]): sets a variable for the programs this
// process starts from now on, without changing its own environment; undo sets back the value
// seen before ("oldvalue") when nobody changed the variable since.
#ifndef KW_INSTALLER_OPERATIONS_ENVIRONMENTVARIABLEOPERATION_H
#define KW_INSTALLER_OPERATIONS_ENVIRONMENTVARIABLEOPERATION_H

#include "updater/operations/updateoperation.h"

namespace Pakmor {

class EnvironmentVariableOperation : public VexoUpdater::UpdateOperation
{
public:
    EnvironmentVariableOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    VexoUpdater::UpdateOperation *clone() const override;
};

} // namespace Pakmor

#endif // KW_INSTALLER_OPERATIONS_ENVIRONMENTVARIABLEOPERATION_H
