// "AppendFile" (file, text): appends text to a file, creating it when missing. backup() keeps a
// copy of the file beside it, which undo renames back.
#ifndef KW_UPDATER_OPERATIONS_APPENDFILEOPERATION_H
#define KW_UPDATER_OPERATIONS_APPENDFILEOPERATION_H

#include "updater/operations/updateoperation.h"

namespace VexoUpdater {

class AppendFileOperation : public UpdateOperation
{
public:
    AppendFileOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    UpdateOperation *clone() const override;
};

} // namespace VexoUpdater

#endif // KW_UPDATER_OPERATIONS_APPENDFILEOPERATION_H
