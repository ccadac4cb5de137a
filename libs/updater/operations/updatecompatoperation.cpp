/*
 * Implements "UpdateCompatLevel". backup() stores the current compat level of the record from
 * Internal::packagesInfo() under "oldCompatLevel". performOperation() sets the level from its one
 * argument. undoOperation() puts the stored level back and fails when backup() stored none.
 */
#include "updater/operations/updatecompatoperation.h"

#include "updater/operations/operationutils_p.h"
#include "updater/records/packagesinfo.h"

namespace VexoUpdater {

namespace {
const char OldLevelKey[] = "oldCompatLevel";
}

UpdateCompatOperation::UpdateCompatOperation()
{
    setName(QStringLiteral("UpdateCompatLevel"));
}

void UpdateCompatOperation::backup()
{
    // With no record, nothing is stored, so a later undo fails.
    if (PackagesInfo *info = Internal::packagesInfo(this))
        setValue(QLatin1String(OldLevelKey), info->compatLevel());
}

bool UpdateCompatOperation::performOperation()
{
    if (!Internal::checkArgumentCount(this, 1))
        return false;
    PackagesInfo *info = Internal::packagesInfo(this);
    if (!info)
        return false;
    // The parse result is ignored: "12" sets 12, while text that is not a number, such as "x",
    // sets 0.
    info->setCompatLevel(arguments().first().toInt(nullptr, 10));
    return true;
}

bool UpdateCompatOperation::undoOperation()
{
    // Missing when backup() found no record.
    if (!hasValue(QLatin1String(OldLevelKey))) {
        setError(UserDefinedError, tr("Cannot restore previous compat-level"));
        return false;
    }
    PackagesInfo *info = Internal::packagesInfo(this);
    if (!info)
        return false;
    info->setCompatLevel(value(QLatin1String(OldLevelKey)).toInt());
    return true;
}

bool UpdateCompatOperation::testOperation()
{
    return true;
}

UpdateOperation *UpdateCompatOperation::clone() const
{
    return new UpdateCompatOperation();
}

} // namespace VexoUpdater
