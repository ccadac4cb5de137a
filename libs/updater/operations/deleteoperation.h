// "Delete" (file): deletes a file, keeping a copy for undo as long as the operation lives. The
// stored form never names that copy.
#ifndef KW_UPDATER_OPERATIONS_DELETEOPERATION_H
#define KW_UPDATER_OPERATIONS_DELETEOPERATION_H

#include "updater/operations/updateoperation.h"

namespace VexoUpdater {

class DeleteOperation : public UpdateOperation
{
public:
    DeleteOperation();
    ~DeleteOperation() override;

    QDomDocument toXml() const override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    UpdateOperation *clone() const override;
};

} // namespace VexoUpdater

#endif // KW_UPDATER_OPERATIONS_DELETEOPERATION_H
