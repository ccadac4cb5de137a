// "SetPluginPathOnQtCore" (directory of the QtCore library, new plugin path): sets the plugin path
// compiled into libQtCore.so. The old value is read from the library itself; a library that is
// missing or holds no plugin path is left alone. Undo leaves the library patched.
#ifndef KW_INSTALLER_QTBUILDOPS_SETPLUGINPATHONQTCOREOPERATION_H
#define KW_INSTALLER_QTBUILDOPS_SETPLUGINPATHONQTCOREOPERATION_H

#include "updater/operations/updateoperation.h"

namespace Pakmor {

class SetPluginPathOnQtCoreOperation : public VexoUpdater::UpdateOperation
{
public:
    SetPluginPathOnQtCoreOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    UpdateOperation *clone() const override;
};

} // namespace Pakmor

#endif // KW_INSTALLER_QTBUILDOPS_SETPLUGINPATHONQTCOREOPERATION_H
