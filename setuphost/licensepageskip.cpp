#include "setuphost/licensepageskip.h"

#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"

#include <QWizard>

int nextIdSkippingLicensePage(const QWizard *wizard, Pakmor::PackageManagerCore *core, int next,
                              bool maintenanceTool)
{
    if (next != Pakmor::PackageManagerCore::LicenseCheck)
        return next;

    int after = -1;
    const QList<int> ids = wizard->pageIds();
    const int index = ids.indexOf(Pakmor::PackageManagerCore::LicenseCheck);
    if (index >= 0 && index + 1 < ids.size())
        after = ids.at(index + 1);

    const bool licensesMatter
        = maintenanceTool ? core->isPackageManager() || core->isUpdater() : core->isInstaller();
    if (!licensesMatter)
        return after;

    core->calculateComponentsToInstall();
    const QList<Pakmor::Component *> components = core->orderedComponentsToInstall();
    for (const Pakmor::Component *component : components) {
        if (maintenanceTool && component->isInstalled())
            continue;
        if (!component->licenses().isEmpty())
            return Pakmor::PackageManagerCore::LicenseCheck;
    }
    return after;
}
