// "Copy" (source, destination): copies a file. An existing destination is moved aside by backup()
// and put back by undo; that backup is deleted with the operation and never named in the stored
// form.
#ifndef KW_UPDATER_OPERATIONS_COPYOPERATION_H
#define KW_UPDATER_OPERATIONS_COPYOPERATION_H

#include "updater/operations/updateoperation.h"

namespace VexoUpdater {

class CopyOperation : public UpdateOperation
{
public:
    CopyOperation();
    ~CopyOperation() override;

    QDomDocument toXml() const override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    UpdateOperation *clone() const override;
};

} // namespace VexoUpdater

#endif // KW_UPDATER_OPERATIONS_COPYOPERATION_H
