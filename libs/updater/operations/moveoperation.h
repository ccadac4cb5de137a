// "Move" (source, destination): moves a file by copying it and deleting the source. An existing
// destination is moved aside by backup() and put back by undo (FileTransferOperation); that
// backup is deleted with the operation. The undo copies back only what the perform wrote at the
// destination (UpdateOperation::notTheMovedEntry(), as "SimpleMoveFile"): a link or another
// user's file there stays, noted as left. A file the undo cannot copy back stays at the
// destination, noted as the only copy of the one moved (FileAccess::noteLeft()).
#ifndef KW_UPDATER_OPERATIONS_MOVEOPERATION_H
#define KW_UPDATER_OPERATIONS_MOVEOPERATION_H

#include "updater/operations/filetransferoperation.h"

namespace VexoUpdater {

class MoveOperation : public FileTransferOperation
{
public:
    MoveOperation();
    ~MoveOperation() override;

    bool performOperation() override;
    bool undoOperation() override;
    UpdateOperation *clone() const override;
};

} // namespace VexoUpdater

#endif // KW_UPDATER_OPERATIONS_MOVEOPERATION_H
