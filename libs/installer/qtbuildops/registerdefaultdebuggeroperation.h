// Pakmor::RegisterDefaultDebuggerOperation ("RegisterDefaultDebugger") makes a debugger the
// default of one ABI in the IDE's toolChains.xml (the engine value
// "LumideskInstallerToolchainsFile"); every tool chain of that ABI is then written with it.
// Undo removes the default of that ABI, whatever path it holds by then. Arguments: the ABI
// and the debugger path, whose backslashes become forward slashes on every platform (scripts
// written for several platforms give Windows paths).
#ifndef KW_INSTALLER_QTBUILDOPS_REGISTERDEFAULTDEBUGGEROPERATION_H
#define KW_INSTALLER_QTBUILDOPS_REGISTERDEFAULTDEBUGGEROPERATION_H

#include "updater/operations/updateoperation.h"

namespace Pakmor {

class RegisterDefaultDebuggerOperation : public VexoUpdater::UpdateOperation
{
public:
    RegisterDefaultDebuggerOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    UpdateOperation *clone() const override;
};

} // namespace Pakmor

#endif // KW_INSTALLER_QTBUILDOPS_REGISTERDEFAULTDEBUGGEROPERATION_H
