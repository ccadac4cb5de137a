/*
 * Sets up the maintenance wizard by registering one page for each core step plus a restart page
 * under its own id. The restart page is hidden while the core acts as an uninstaller, and that
 * choice is made again whenever the introduction page reports a change of core type. Navigation
 * uses QWizard's default next id, passed through nextIdSkippingLicensePage.
 */
#include "setuphost/maintenancegui.h"

#include "installer/wizard/componentselectionpage.h"
#include "installer/wizard/finishedpage.h"
#include "installer/wizard/licenseagreementpage.h"
#include "installer/wizard/performinstallationpage.h"
#include "installer/wizard/readyforinstallationpage.h"
#include "installer/wizard/restartpage.h"
#include "setuphost/introductionpageimpl.h"
#include "setuphost/licensepageskip.h"

using Pakmor::PackageManagerCore;

namespace {

// Page id for the restart page, shared by the constructor and updateRestartPage to register it and
// toggle its visibility.
const int scRestartPage = 0x8001;

} // namespace

MaintenanceGui::MaintenanceGui(PackageManagerCore *core)
    : Pakmor::PackageManagerGui(core)
{
    auto *const introduction = new IntroductionPageImpl(core);
    // Keeps the restart page's visibility in step with mode switches made on the introduction
    // page.
    connect(introduction, SIGNAL(packageManagerCoreTypeChanged()), this, SLOT(updateRestartPage()));
    setPage(PackageManagerCore::Introduction, introduction);
    setPage(PackageManagerCore::ComponentSelection, new Pakmor::ComponentSelectionPage(core));
    setPage(PackageManagerCore::LicenseCheck, new Pakmor::LicenseAgreementPage(core));
    setPage(PackageManagerCore::ReadyForInstallation, new Pakmor::ReadyForInstallationPage(core));
    setPage(PackageManagerCore::PerformInstallation, new Pakmor::PerformInstallationPage(core));
    setPage(PackageManagerCore::InstallationFinished, new Pakmor::FinishedPage(core));
    auto *const restart = new Pakmor::RestartPage(core);
    // Forwards the page's restart request to this wizard's gotRestarted signal.
    connect(restart, SIGNAL(restart()), this, SIGNAL(gotRestarted()));
    setPage(scRestartPage, restart);

    // Sets the initial visibility, since updateRestartPage only runs after a type change.
    if (core->isUninstaller())
        wizardPageVisibilityChangeRequested(false, scRestartPage);
}

MaintenanceGui::~MaintenanceGui() = default;

void MaintenanceGui::init() { }

int MaintenanceGui::nextId() const
{
    // Passes QWizard's default successor and a true flag to the shared helper, which decides the
    // returned id.
    return nextIdSkippingLicensePage(this, packageManagerCore(), QWizard::nextId(), true);
}

void MaintenanceGui::updateRestartPage()
{
    // The page is shown exactly when the core is not an uninstaller, so switching to uninstall
    // hides it and switching back shows it.
    wizardPageVisibilityChangeRequested(!packageManagerCore()->isUninstaller(), scRestartPage);
}
