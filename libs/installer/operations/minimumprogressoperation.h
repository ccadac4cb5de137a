// Pakmor::MinimumProgressOperation ("MinimumProgress") reports one full step of progress on
// perform and on undo, so that every component moves the overall progress even when its other
// operations report none. Arguments are ignored.
#ifndef KW_INSTALLER_OPERATIONS_MINIMUMPROGRESSOPERATION_H
#define KW_INSTALLER_OPERATIONS_MINIMUMPROGRESSOPERATION_H

#include "installer/operations/operationhelpers.h"

#include <QObject>

namespace Pakmor {

class MinimumProgressOperation : public QObject, public Operation
{
    Q_OBJECT

public:
    MinimumProgressOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;

Q_SIGNALS:
    void progressChanged(double progress);
};

} // namespace Pakmor

#endif // KW_INSTALLER_OPERATIONS_MINIMUMPROGRESSOPERATION_H
