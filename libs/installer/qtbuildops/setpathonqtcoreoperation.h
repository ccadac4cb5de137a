// "SetPathOnQtCore" (directory of the QtCore library, marker name, new value): sets one of
// the paths compiled into libQtCore.so, named by its marker ("qt_prfxpath", "qt_docspath",
// ...). The old value is read from the library itself; a library that is missing or holds no
// such marker is left alone. Undo leaves the library patched.
#ifndef KW_INSTALLER_QTBUILDOPS_SETPATHONQTCOREOPERATION_H
#define KW_INSTALLER_QTBUILDOPS_SETPATHONQTCOREOPERATION_H

#include "updater/operations/updateoperation.h"

namespace Pakmor {

class SetPathOnQtCoreOperation : public VexoUpdater::UpdateOperation
{
public:
    SetPathOnQtCoreOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    UpdateOperation *clone() const override;
};

} // namespace Pakmor

#endif // KW_INSTALLER_QTBUILDOPS_SETPATHONQTCOREOPERATION_H
