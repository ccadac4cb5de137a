/*
 * Emits full progress, 1.0, once on perform and once on undo, and changes nothing on disk, so
 * backup() keeps nothing and testOperation() checks nothing.
 */
#include "installer/operations/minimumprogressoperation.h"

namespace Pakmor {

MinimumProgressOperation::MinimumProgressOperation()
{
    setName(QStringLiteral("MinimumProgress"));
}

void MinimumProgressOperation::backup() { }

bool MinimumProgressOperation::performOperation()
{
    Q_EMIT progressChanged(1.0);
    return true;
}

bool MinimumProgressOperation::undoOperation()
{
    Q_EMIT progressChanged(1.0);
    return true;
}

bool MinimumProgressOperation::testOperation()
{
    return true;
}

Operation *MinimumProgressOperation::clone() const
{
    return new MinimumProgressOperation();
}

} // namespace Pakmor
