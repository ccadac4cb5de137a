// Pakmor::SetLumideskValueOperation ("SetLumideskValue") sets one key in one group of the IDE's
// installer settings file (the ini file of the engine value "LumideskInstallerSettingsFile").
// Arguments: a first argument that is no longer used, the group ("General" or empty for the top
// level), the key and the value; a value with commas is stored as a string list. A value in
// the group "GdbBinaries21" is an old-style debugger setting, so the 2.1-to-2.2 migration runs
// at once after it. Undo removes the key, whatever it holds then; an earlier value is not
// restored and the migration is not undone.
#ifndef KW_INSTALLER_QTBUILDOPS_SETLUMIDESKVALUEOPERATION_H
#define KW_INSTALLER_QTBUILDOPS_SETLUMIDESKVALUEOPERATION_H

#include "updater/operations/updateoperation.h"

namespace Pakmor {

class SetLumideskValueOperation : public VexoUpdater::UpdateOperation
{
public:
    SetLumideskValueOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    UpdateOperation *clone() const override;
};

} // namespace Pakmor

#endif // KW_INSTALLER_QTBUILDOPS_SETLUMIDESKVALUEOPERATION_H
