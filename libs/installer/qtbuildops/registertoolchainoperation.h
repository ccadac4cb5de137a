// Pakmor::RegisterToolChainOperation ("RegisterToolChain") enters one tool chain into the
// IDE's toolChains.xml (the engine value "LumideskInstallerToolchainsFile"); undo removes the
// tool chain of the same compiler again. Arguments: kind word, type, display name, ABI, compiler
// path, then optionally the debugger path and two further strings. The tool chain is written
// with the default debugger of its ABI, so the debugger argument matters only where it is that
// default. Nothing is kept for the undo: it works from the arguments and the file as it is
// then.
#ifndef KW_INSTALLER_QTBUILDOPS_REGISTERTOOLCHAINOPERATION_H
#define KW_INSTALLER_QTBUILDOPS_REGISTERTOOLCHAINOPERATION_H

#include "updater/operations/updateoperation.h"

namespace Pakmor {

class RegisterToolChainOperation : public VexoUpdater::UpdateOperation
{
public:
    RegisterToolChainOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    UpdateOperation *clone() const override;
};

} // namespace Pakmor

#endif // KW_INSTALLER_QTBUILDOPS_REGISTERTOOLCHAINOPERATION_H
