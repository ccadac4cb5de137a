// "Replace" (file, search text, replacement): replaces every occurrence of the search text in a
// text file, left to right and without scanning inserted text again. Line ends pass through as
// they are. Undo keeps the new text.
#ifndef KW_INSTALLER_OPERATIONS_REPLACEOPERATION_H
#define KW_INSTALLER_OPERATIONS_REPLACEOPERATION_H

#include "updater/operations/updateoperation.h"

namespace Pakmor {

class ReplaceOperation : public VexoUpdater::UpdateOperation
{
public:
    ReplaceOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    VexoUpdater::UpdateOperation *clone() const override;
};

} // namespace Pakmor

#endif // KW_INSTALLER_OPERATIONS_REPLACEOPERATION_H
