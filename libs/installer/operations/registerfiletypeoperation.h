// Pakmor::RegisterFileTypeOperation ("RegisterFileType") names a facility this platform does
// not have: perform fails with error 128, undo reports the same text and leaves the error code
// alone. It is registered so that scripts written for other platforms fail with a clear text
// instead of an unknown operation.
#ifndef KW_INSTALLER_OPERATIONS_REGISTERFILETYPEOPERATION_H
#define KW_INSTALLER_OPERATIONS_REGISTERFILETYPEOPERATION_H

#include "installer/operations/operationhelpers.h"

namespace Pakmor {

class RegisterFileTypeOperation : public Operation
{
public:
    RegisterFileTypeOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;
};

} // namespace Pakmor

#endif // KW_INSTALLER_OPERATIONS_REGISTERFILETYPEOPERATION_H
