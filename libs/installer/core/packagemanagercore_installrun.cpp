// The installation run.
#include "installer/core/packagemanagercore.h"

#include "installer/core/packagemanagercore_p.h"

namespace Pakmor {

// To be built.

bool PackageManagerCorePrivate::runInstaller()
{
    return false;
}

bool PackageManagerCore::runInstaller()
{
    return d->runInstaller();
}

} // namespace Pakmor
