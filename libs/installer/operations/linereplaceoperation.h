// "LineReplace" (file, line prefix, replacement line): replaces every line of a text file that
// begins, after its leading white space, with the prefix by the replacement line. The result
// has "\n" line ends throughout. Undo keeps the new text.
#ifndef KW_INSTALLER_OPERATIONS_LINEREPLACEOPERATION_H
#define KW_INSTALLER_OPERATIONS_LINEREPLACEOPERATION_H

#include "updater/operations/updateoperation.h"

namespace Pakmor {

class LineReplaceOperation : public VexoUpdater::UpdateOperation
{
public:
    LineReplaceOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    VexoUpdater::UpdateOperation *clone() const override;
};

} // namespace Pakmor

#endif // KW_INSTALLER_OPERATIONS_LINEREPLACEOPERATION_H
