/*
 * Defines a page with no widgets at the end of a maintenance pass. entering() either closes the
 * wizard, or hides Finish and emits restart() once control returns to the event loop. nextId()
 * leads back to the introduction.
 */
#include "installer/wizard/restartpage.h"

#include "installer/core/packagemanagercore.h"
#include "installer/wizard/packagemanagergui.h"

#include <QAbstractButton>

namespace Pakmor {

namespace {

const QLatin1String scRestartPageName("RestartPage");

} // namespace

RestartPage::RestartPage(PackageManagerCore *core)
    : PackageManagerPage(core)
{
    setObjectName(scRestartPageName);
    setPixmap(QWizard::WatermarkPixmap, watermarkPixmap());
    setSubTitle(subTitleForPage(scRestartPageName));
    setTitle(
        withProductName(titleForPage(scRestartPageName, tr("Completing the %1 Setup Wizard"))));
    setFinalPage(false);
    setCommitPage(false);
}

RestartPage::~RestartPage() = default;

int RestartPage::nextId() const
{
    return PackageManagerCore::Introduction;
}

void RestartPage::entering()
{
    auto *const gui = qobject_cast<PackageManagerGui *>(wizard());
    // A needed restart ends the wizard through accept() and restart() is not emitted; without a
    // PackageManagerGui nothing happens in that case.
    if (packageManagerCore()->needsRestart()) {
        if (gui)
            gui->accept();
        return;
    }
    if (gui) {
        if (QAbstractButton *const finish = gui->button(QWizard::FinishButton))
            finish->setVisible(false);
    }
    // After the wizard has finished switching to this page.
    QMetaObject::invokeMethod(this, &RestartPage::restart, Qt::QueuedConnection);
}

void RestartPage::leaving() { }

} // namespace Pakmor
