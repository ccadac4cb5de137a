// "Rmdir" (path): removes an empty directory; undo creates it again when perform removed it.
#ifndef KW_UPDATER_OPERATIONS_RMDIROPERATION_H
#define KW_UPDATER_OPERATIONS_RMDIROPERATION_H

#include "updater/operations/updateoperation.h"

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

#endif // KW_UPDATER_OPERATIONS_RMDIROPERATION_H
