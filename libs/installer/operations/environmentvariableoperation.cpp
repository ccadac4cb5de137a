/*
 * Perform stores the variable's current value under "oldvalue" in the step's values, then sets the
 * new value in the shared VexoUpdater::Environment; undo writes the stored value back, but only
 * while the variable still holds the value this step set.
 */
#include "installer/operations/environmentvariableoperation.h"

#include "installer/operations/operationhelpers.h"
#include "updater/system/environment.h"

namespace Pakmor {

namespace {
const QString scOldValue = QStringLiteral("oldvalue");

bool validArgumentCount(int count)
{
    // Undo uses the same range as perform's argument check, so a step with a bad argument count
    // fails before touching the environment.
    return count >= 2 && count <= 4;
}
} // namespace

EnvironmentVariableOperation::EnvironmentVariableOperation()
{
    setName(QStringLiteral("EnvironmentVariable"));
}

void EnvironmentVariableOperation::backup() { }

bool EnvironmentVariableOperation::performOperation()
{
    const QStringList args = arguments();
    if (!checkArgumentCount(this, 2, 4,
                            tr("Invalid arguments in %0: %1 arguments given, 2-3 expected.")))
        return false;
    VexoUpdater::Environment &environment = VexoUpdater::Environment::instance();
    // Stored before the change, so undo can put this exact value back.
    setValue(scOldValue, environment.value(args.at(0)));
    environment.setTemporaryValue(args.at(0), args.at(1));
    return true;
}

bool EnvironmentVariableOperation::undoOperation()
{
    const QStringList args = arguments();
    if (!validArgumentCount(args.count()))
        return false;
    VexoUpdater::Environment &environment = VexoUpdater::Environment::instance();
    // A value set by somebody else since stays; the core goes on (no error code).
    if (environment.value(args.at(0)) != args.at(1))
        return false;
    // For example, a variable that held "a" and was set to "b" returns to "a".
    environment.setTemporaryValue(args.at(0), value(scOldValue).toString());
    return true;
}

bool EnvironmentVariableOperation::testOperation()
{
    return true;
}

VexoUpdater::UpdateOperation *EnvironmentVariableOperation::clone() const
{
    return new EnvironmentVariableOperation();
}

} // namespace Pakmor
