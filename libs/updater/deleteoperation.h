// "Delete" (file): deletes a file, keeping a copy for undo as long as the operation lives. The
// stored form never names that copy.
#ifndef VEXOUPDATER_DELETEOPERATION_H
#define VEXOUPDATER_DELETEOPERATION_H

#include "updateoperation.h"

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

#endif // VEXOUPDATER_DELETEOPERATION_H
