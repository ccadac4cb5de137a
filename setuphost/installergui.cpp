/*
 * Builds the installer's wizard by placing one page object on each of the engine's page ids. It
 * then lets a decimal engine value choose the start page, and a shared helper decides each next
 * page.
 */
#include "setuphost/installergui.h"

#include "installer/wizard/componentselectionpage.h"
#include "installer/wizard/finishedpage.h"
#include "installer/wizard/licenseagreementpage.h"
#include "installer/wizard/performinstallationpage.h"
#include "installer/wizard/readyforinstallationpage.h"
#include "setuphost/introductionpageimpl.h"
#include "setuphost/licensepageskip.h"
#include "setuphost/targetdirectorypageimpl.h"

using Pakmor::PackageManagerCore;

InstallerGui::InstallerGui(PackageManagerCore *core)
    : Pakmor::PackageManagerGui(core)
{
    setPage(PackageManagerCore::Introduction, new IntroductionPageImpl(core));
    setPage(PackageManagerCore::TargetDirectory, new TargetDirectoryPageImpl(core));
    setPage(PackageManagerCore::ComponentSelection, new Pakmor::ComponentSelectionPage(core));
    setPage(PackageManagerCore::LicenseCheck, new Pakmor::LicenseAgreementPage(core));
    setPage(PackageManagerCore::ReadyForInstallation, new Pakmor::ReadyForInstallationPage(core));
    setPage(PackageManagerCore::PerformInstallation, new Pakmor::PerformInstallationPage(core));
    setPage(PackageManagerCore::InstallationFinished, new Pakmor::FinishedPage(core));

    // An id without a page is refused by the wizard with a warning; the introduction stays.
    bool ok = false;
    // toInt with base 10 clears ok for a value that is not a decimal number, such as "abc". The
    // default start page then stays.
    const int startPage = core->value(QLatin1String("GuiStartPage")).toInt(&ok, 10);
    if (ok)
        setStartId(startPage);
}

InstallerGui::~InstallerGui() = default;

void InstallerGui::init() { }

int InstallerGui::nextId() const
{
    // The helper takes the id that QWizard would go to next, with the core and false. It returns
    // the id to use instead, and so may pass over the licence page.
    return nextIdSkippingLicensePage(this, packageManagerCore(), QWizard::nextId(), false);
}
