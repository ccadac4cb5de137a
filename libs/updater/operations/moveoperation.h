// "Move" (source, destination): moves a file by copying it and deleting the source. An existing
// destination is moved aside by backup() and put back by undo; that backup is deleted with the
// operation.
#ifndef KW_UPDATER_OPERATIONS_MOVEOPERATION_H
#define KW_UPDATER_OPERATIONS_MOVEOPERATION_H

#include "updater/operations/updateoperation.h"

namespace VexoUpdater {

class MoveOperation : public UpdateOperation
{
public:
    MoveOperation();
    ~MoveOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    UpdateOperation *clone() const override;
};

} // namespace VexoUpdater

#endif // KW_UPDATER_OPERATIONS_MOVEOPERATION_H
