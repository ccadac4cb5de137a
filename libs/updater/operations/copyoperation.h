// "Copy" (source, destination): copies a file. An existing destination is moved aside by backup()
// and put back by undo (FileTransferOperation); that backup is deleted with the operation and
// never named in the stored form.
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

    bool undoOperation() override;
    UpdateOperation *clone() const override;
};

} // namespace VexoUpdater

#endif // KW_UPDATER_OPERATIONS_COPYOPERATION_H
