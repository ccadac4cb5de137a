// The maintenance tool: its bundle, executable and data file in the target directory.
#include "installer/core/packagemanagercore.h"

#include "installer/core/packagemanagercore_p.h"
#include "installer/payload/errors.h"

namespace Pakmor {

// To be built.

QString PackageManagerCorePrivate::uninstallerName() const
{
    return QString();
}

void PackageManagerCorePrivate::writeUninstaller(QList<VexoUpdater::UpdateOperation *>)
{
    throw Error(QLatin1String("not built"));
}

void PackageManagerCorePrivate::writeUninstallerBinary(QFile *const, qint64, bool)
{
    throw Error(QLatin1String("not built"));
}

void PackageManagerCorePrivate::deleteUninstaller() { }

QString PackageManagerCore::uninstallerName() const
{
    return d->uninstallerName();
}

void PackageManagerCore::writeUninstaller() { }

} // namespace Pakmor
