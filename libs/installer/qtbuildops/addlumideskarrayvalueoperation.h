// Pakmor::AddLumideskArrayValueOperation ("AddLumideskArrayValue") appends a value to an array
// of the IDE's installer settings file (the ini file of the engine value
// "LumideskInstallerSettingsFile") unless an element already holds it. Arguments: the group
// ("General" or empty for the top level), the array, the key inside each element and the
// value. Only a perform that appended sets the value "ArrayValueSet", which is stored with the
// performed operation: undo, in this run or a later one, removes the value from the array only
// then, so a value that was there before stays.
#ifndef KW_INSTALLER_QTBUILDOPS_ADDLUMIDESKARRAYVALUEOPERATION_H
#define KW_INSTALLER_QTBUILDOPS_ADDLUMIDESKARRAYVALUEOPERATION_H

#include "updater/operations/updateoperation.h"

namespace Pakmor {

class AddLumideskArrayValueOperation : public VexoUpdater::UpdateOperation
{
public:
    AddLumideskArrayValueOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    UpdateOperation *clone() const override;
};

} // namespace Pakmor

#endif // KW_INSTALLER_QTBUILDOPS_ADDLUMIDESKARRAYVALUEOPERATION_H
