// "Rmdir" (path): removes an empty directory; undo creates it again when perform removed it.
#ifndef VEXOUPDATER_RMDIROPERATION_H
#define VEXOUPDATER_RMDIROPERATION_H

#include "updateoperation.h"

namespace VexoUpdater {

class RmdirOperation : public UpdateOperation
{
public:
    RmdirOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    UpdateOperation *clone() const override;
};

} // namespace VexoUpdater

#endif // VEXOUPDATER_RMDIROPERATION_H
