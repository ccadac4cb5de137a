// Pakmor::RegisterQtInLumideskV2Operation ("RegisterQtInLumideskV2") records an installed Qt
// build as a Qt version in the IDE's installer settings file (the ini file of the engine value
// "LumideskInstallerSettingsFile"), as one entry "name=qmake=field3=field4" of the key
// "NewQtVersions". Arguments: the display name, the Qt directory or its qmake, then optionally
// the two further fields. Registering replaces the entries of the same qmake or the same name;
// every perform and undo also drops the entries whose qmake is gone. Undo removes the entry
// from the arguments alone.
#ifndef KW_INSTALLER_QTBUILDOPS_REGISTERQTINLUMIDESKV2OPERATION_H
#define KW_INSTALLER_QTBUILDOPS_REGISTERQTINLUMIDESKV2OPERATION_H

#include "updater/operations/updateoperation.h"

namespace Pakmor {

class RegisterQtInLumideskV2Operation : public VexoUpdater::UpdateOperation
{
public:
    RegisterQtInLumideskV2Operation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    UpdateOperation *clone() const override;
};

} // namespace Pakmor

#endif // KW_INSTALLER_QTBUILDOPS_REGISTERQTINLUMIDESKV2OPERATION_H
