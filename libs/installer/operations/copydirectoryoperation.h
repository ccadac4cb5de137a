// "CopyDirectory" (source, target): copies a folder tree, hidden entries and symbolic links
// included, and records every file and link it created in "files" (newest first) so that undo
// removes exactly those and then the folders that became empty. A source without a final "/"
// reappears by its last name under the target's parent; with "/" its contents go into the
// target. Links that point into the copied tree are pointed into the copy.
#ifndef KW_INSTALLER_OPERATIONS_COPYDIRECTORYOPERATION_H
#define KW_INSTALLER_OPERATIONS_COPYDIRECTORYOPERATION_H

#include "installer/operations/operationhelpers.h"

#include <QObject>

namespace Pakmor {

class CopyDirectoryOperation : public QObject, public Operation
{
    Q_OBJECT

public:
    CopyDirectoryOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;

Q_SIGNALS:
    void outputTextChanged(const QString &progress);
};

} // namespace Pakmor

#endif // KW_INSTALLER_OPERATIONS_COPYDIRECTORYOPERATION_H
