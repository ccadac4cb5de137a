// "SetDemosPathOnQt" (Qt directory, new demos path): sets the demos path compiled into the
// build's bin/qmake (the old value from its query output) and, when the build has a
// bin/qt.conf, its key Paths/Demos. A missing qt.conf is not created. Undo leaves both.
#ifndef KW_INSTALLER_QTBUILDOPS_SETDEMOSPATHONQTOPERATION_H
#define KW_INSTALLER_QTBUILDOPS_SETDEMOSPATHONQTOPERATION_H

#include "updater/operations/updateoperation.h"

namespace Pakmor {

class SetDemosPathOnQtOperation : public VexoUpdater::UpdateOperation
{
public:
    SetDemosPathOnQtOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    UpdateOperation *clone() const override;
};

} // namespace Pakmor

#endif // KW_INSTALLER_QTBUILDOPS_SETDEMOSPATHONQTOPERATION_H
