// "CreateLink" (link path, target path): a symbolic link at the link path, with the folders
// above it made when they are missing. Something already at the link path is never replaced:
// the step succeeds only when that is a symbolic link itself. Undo removes the link, and only
// a link; folders made by perform stay.
#ifndef KW_INSTALLER_OPERATIONS_CREATELINKOPERATION_H
#define KW_INSTALLER_OPERATIONS_CREATELINKOPERATION_H

#include "installer/operations/operationhelpers.h"

#include <QCoreApplication>

namespace Pakmor {

class CreateLinkOperation : public Operation
{
    Q_DECLARE_TR_FUNCTIONS(QObject)

public:
    CreateLinkOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;
};

} // namespace Pakmor

#endif // KW_INSTALLER_OPERATIONS_CREATELINKOPERATION_H
