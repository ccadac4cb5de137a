// "SetExamplesPathOnQt" (Qt directory, new examples path): sets the examples path compiled into
// the build's bin/qmake (the old value from its query output) and, when the build has a
// bin/qt.conf, its key Paths/Examples. A missing qt.conf is not created. Undo leaves both.
#ifndef KW_INSTALLER_QTBUILDOPS_SETEXAMPLESPATHONQTOPERATION_H
#define KW_INSTALLER_QTBUILDOPS_SETEXAMPLESPATHONQTOPERATION_H

#include "updater/operations/updateoperation.h"

namespace Pakmor {

class SetExamplesPathOnQtOperation : public VexoUpdater::UpdateOperation
{
public:
    SetExamplesPathOnQtOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    UpdateOperation *clone() const override;
};

} // namespace Pakmor

#endif // KW_INSTALLER_QTBUILDOPS_SETEXAMPLESPATHONQTOPERATION_H
