// Pakmor::UpdateLumideskSettingsFrom21To22Operation ("UpdateLumideskSettingsFrom21To22") moves
// what registrations for the IDE 2.1 left in its installer settings file (the ini file of the
// engine value "LumideskInstallerSettingsFile") into the 2.2 layout:
// - the debuggers of the group "GdbBinaries21" (each key: a debugger path followed by ABI
//   numbers) become default debuggers per ABI in toolChains.xml;
// - the eight-field entries of "NewQtVersions" become four-field entries, and their MinGW and
//   GCCE directories become tool chains in toolChains.xml.
// The debuggers go first, so the tool chains are written with them. The steps run in place
// ("RegisterDefaultDebugger", "RegisterToolChain") and a failing one does not stop the rest.
// It takes no arguments; nothing is undone.
#ifndef KW_INSTALLER_QTBUILDOPS_UPDATELUMIDESKSETTINGSFROM21TO22OPERATION_H
#define KW_INSTALLER_QTBUILDOPS_UPDATELUMIDESKSETTINGSFROM21TO22OPERATION_H

#include "updater/operations/updateoperation.h"

namespace Pakmor {

class UpdateLumideskSettingsFrom21To22Operation : public VexoUpdater::UpdateOperation
{
public:
    UpdateLumideskSettingsFrom21To22Operation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    UpdateOperation *clone() const override;
};

} // namespace Pakmor

#endif // KW_INSTALLER_QTBUILDOPS_UPDATELUMIDESKSETTINGSFROM21TO22OPERATION_H
