#include "installer/operations/operationhelpers.h"

#include "installer/config/constants.h"
#include "installer/core/packagemanagercore.h"
#include "updater/operations/updateoperation.h"

#include <QVariant>

namespace Pakmor {

bool checkArgumentCount(VexoUpdater::UpdateOperation *op, int minimum, int maximum,
                        const QString &text)
{
    const int count = op->arguments().count();
    if (count >= minimum && count <= maximum)
        return true;
    op->setError(VexoUpdater::UpdateOperation::InvalidArguments, text.arg(op->name()).arg(count));
    return false;
}

PackageManagerCore *engineOf(const VexoUpdater::UpdateOperation *op)
{
    return op->value(scInstaller).value<PackageManagerCore *>();
}

PackageManagerCore *requireEngine(VexoUpdater::UpdateOperation *op, const QString &text)
{
    PackageManagerCore *core = engineOf(op);
    if (!core)
        op->setError(VexoUpdater::UpdateOperation::UserDefinedError, text.arg(op->name()));
    return core;
}

} // namespace Pakmor
