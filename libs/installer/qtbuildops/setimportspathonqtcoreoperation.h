// "SetImportsPathOnQtCore" (directory of the QtCore library, new imports path): sets the imports
// path compiled into libQtCore.so. The old value is read from the library itself; a library
// that is missing or holds no imports path is left alone. Undo leaves the library patched.
#ifndef KW_INSTALLER_QTBUILDOPS_SETIMPORTSPATHONQTCOREOPERATION_H
#define KW_INSTALLER_QTBUILDOPS_SETIMPORTSPATHONQTCOREOPERATION_H

#include "updater/operations/updateoperation.h"

namespace Pakmor {

class SetImportsPathOnQtCoreOperation : public VexoUpdater::UpdateOperation
{
public:
    SetImportsPathOnQtCoreOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    UpdateOperation *clone() const override;
};

} // namespace Pakmor

#endif // KW_INSTALLER_QTBUILDOPS_SETIMPORTSPATHONQTCOREOPERATION_H
