// Pakmor::RegisterQtInLumideskQNXOperation ("RegisterQtInLumideskQNX") records an installed Qt
// build for QNX targets as a Qt version in the IDE's qtversion.xml: as
// "RegisterQtInLumideskV23", with the type "Qt4ProjectManager.QtVersion.QNX", the architecture
// 1 and the third argument as the NDK path. Undo removes every Qt version of that qmake
// (lumideskqtversions.h).
#ifndef KW_INSTALLER_QTBUILDOPS_REGISTERQTINLUMIDESKQNXOPERATION_H
#define KW_INSTALLER_QTBUILDOPS_REGISTERQTINLUMIDESKQNXOPERATION_H

#include "updater/operations/updateoperation.h"

namespace Pakmor {

class RegisterQtInLumideskQNXOperation : public VexoUpdater::UpdateOperation
{
public:
    RegisterQtInLumideskQNXOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    UpdateOperation *clone() const override;
};

} // namespace Pakmor

#endif // KW_INSTALLER_QTBUILDOPS_REGISTERQTINLUMIDESKQNXOPERATION_H
