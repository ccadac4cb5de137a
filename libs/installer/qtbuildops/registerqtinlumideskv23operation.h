// Pakmor::RegisterQtInLumideskV23Operation ("RegisterQtInLumideskV23") records an installed Qt
// build as a Qt version in the IDE's qtversion.xml. Arguments: display name, Qt directory or
// qmake path, type suffix ("QtVersion.Type" becomes "Qt4ProjectManager.QtVersion.<suffix>"),
// source suffix ("autodetectionSource" becomes "SDK.<suffix>"), then optionally the system root
// and the TRBv2 directory. Undo removes every Qt version of that qmake (lumideskqtversions.h).
#ifndef KW_INSTALLER_QTBUILDOPS_REGISTERQTINLUMIDESKV23OPERATION_H
#define KW_INSTALLER_QTBUILDOPS_REGISTERQTINLUMIDESKV23OPERATION_H

#include "updater/operations/updateoperation.h"

namespace Pakmor {

class RegisterQtInLumideskV23Operation : public VexoUpdater::UpdateOperation
{
public:
    RegisterQtInLumideskV23Operation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    UpdateOperation *clone() const override;
};

} // namespace Pakmor

#endif // KW_INSTALLER_QTBUILDOPS_REGISTERQTINLUMIDESKV23OPERATION_H
