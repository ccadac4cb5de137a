// "PrependFile" (file, text): puts text in front of the existing content of a file. backup() keeps
// a copy of the file beside it, which undo renames back.
#ifndef KW_UPDATER_OPERATIONS_PREPENDFILEOPERATION_H
#define KW_UPDATER_OPERATIONS_PREPENDFILEOPERATION_H

#include "updater/operations/updateoperation.h"

namespace VexoUpdater {

class PrependFileOperation : public UpdateOperation
{
public:
    PrependFileOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    UpdateOperation *clone() const override;
};

} // namespace VexoUpdater

#endif // KW_UPDATER_OPERATIONS_PREPENDFILEOPERATION_H
