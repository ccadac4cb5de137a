/*
 * Replaces the wizard's next id with the page after the licence page when the licence page would
 * have nothing to ask.
 */
#include "setuphost/licensepageskip.h"

#include "installer/core/packagemanagercore.h"

#include <QWizard>

int nextIdSkippingLicensePage(const QWizard *wizard, Pakmor::PackageManagerCore *core, int next,
                              bool maintenanceTool)
{
    if (next != Pakmor::PackageManagerCore::LicenseCheck)
        return next;

    // Stays -1 when the licence page is last or absent; for ids {A, LicenseCheck, B} it becomes B.
    int after = -1;
    const QList<int> ids = wizard->pageIds();
    const int index = ids.indexOf(Pakmor::PackageManagerCore::LicenseCheck);
    if (index >= 0 && index + 1 < ids.size())
        after = ids.at(index + 1);

    // Which modes show licences depends on which tool asks.
    const bool licensesMatter
        = maintenanceTool ? core->isPackageManager() || core->isUpdater() : core->isInstaller();
    if (!licensesMatter || core->licensesToAccept().isEmpty())
        return after;
    return Pakmor::PackageManagerCore::LicenseCheck;
}
