// "Copy" (source, destination): copies a file. An existing destination is moved aside by backup()
// and put back by undo (FileTransferOperation); that backup is deleted with the operation and
// never named in the maintenance tool's record. Undo removes only the copy this step made: a
// file of another user put at the destination since stays, counted as left.
#ifndef KW_UPDATER_OPERATIONS_COPYOPERATION_H
#define KW_UPDATER_OPERATIONS_COPYOPERATION_H

#include "updater/operations/filetransferoperation.h"

namespace VexoUpdater {

class CopyOperation : public FileTransferOperation
{
public:
    CopyOperation();
    ~CopyOperation() override;

    QDomDocument toXml() const override;

    bool performOperation() override;
    bool undoOperation() override;
    UpdateOperation *clone() const override;
};

} // namespace VexoUpdater

#endif // KW_UPDATER_OPERATIONS_COPYOPERATION_H
