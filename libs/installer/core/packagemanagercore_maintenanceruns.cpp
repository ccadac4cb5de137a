// The runs of the maintenance tool: update and package management, and removal.
#include "installer/core/packagemanagercore.h"

#include "installer/core/packagemanagercore_p.h"

namespace Pakmor {

// To be built.

bool PackageManagerCorePrivate::runPackageUpdater()
{
    return false;
}

bool PackageManagerCorePrivate::runUninstaller()
{
    return false;
}

void PackageManagerCorePrivate::runUndoOperations(const QList<VexoUpdater::UpdateOperation *> &,
                                                  double, bool, bool)
{
}

bool PackageManagerCore::runPackageUpdater()
{
    return d->runPackageUpdater();
}

bool PackageManagerCore::runUninstaller()
{
    return d->runUninstaller();
}

bool PackageManagerCore::run()
{
    return false;
}

} // namespace Pakmor
