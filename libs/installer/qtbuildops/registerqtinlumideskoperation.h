// Pakmor::RegisterQtInLumideskOperation ("RegisterQtInLumidesk") is the older registration of
// an installed Qt build in the IDE. Arguments: an unused first argument, the display name, the
// Qt directory, then optionally the MinGW directory, a field, the GCCE directory and three more
// fields.
//
// With an IDE of version 2.2 (or whenever its toolChains.xml exists) the MinGW and GCCE tool
// chains of the build are registered ("RegisterToolChain") and the Qt version is written by
// "RegisterQtInLumideskV2", both run in place. Otherwise the operation writes an eight-field
// entry of "NewQtVersions" itself, which the 2.1-to-2.2 migration later converts. Undo only
// drops the entries whose qmake is gone: it cannot tell its own entry from the user's.
#ifndef KW_INSTALLER_QTBUILDOPS_REGISTERQTINLUMIDESKOPERATION_H
#define KW_INSTALLER_QTBUILDOPS_REGISTERQTINLUMIDESKOPERATION_H

#include "updater/operations/updateoperation.h"

namespace Pakmor {

class RegisterQtInLumideskOperation : public VexoUpdater::UpdateOperation
{
public:
    RegisterQtInLumideskOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    UpdateOperation *clone() const override;
};

} // namespace Pakmor

#endif // KW_INSTALLER_QTBUILDOPS_REGISTERQTINLUMIDESKOPERATION_H
