#include "installer/wizard/performinstallationpage.h"

#include "installer/core/packagemanagercore.h"
#include "installer/core/progresscoordinator.h"
#include "installer/wizard/packagemanagergui.h"
#include "installer/wizard/performinstallationform.h"

#include <QAbstractButton>
#include <QTimer>

namespace Pakmor {

namespace {

const QLatin1String scPerformInstallationPageName("PerformInstallationPage");
// After entering: the page is painted before the run takes the event loop.
const int scRunDelay = 30; // ms

} // namespace

class PerformInstallationPage::Private
{
public:
    PerformInstallationForm *form = nullptr;
};

PerformInstallationPage::PerformInstallationPage(PackageManagerCore *core)
    : PackageManagerPage(core)
    , d(std::make_unique<Private>())
{
    d->form = new PerformInstallationForm(this);
    setPixmap(QWizard::LogoPixmap, logoPixmap());
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(scPerformInstallationPageName);
    setSubTitle(subTitleForPage(scPerformInstallationPageName));

    d->form->setupUi(this);

    ProgressCoordinator *const progress = ProgressCoordinator::instance();
    connect(progress, &ProgressCoordinator::detailTextChanged, d->form,
            &PerformInstallationForm::appendProgressDetails);
    connect(progress, &ProgressCoordinator::detailTextResetNeeded, d->form,
            &PerformInstallationForm::clearDetailsBrowser);
    connect(d->form, &PerformInstallationForm::showDetailsChanged, this,
            &PerformInstallationPage::toggleDetailsWereChanged);

    connect(core, &PackageManagerCore::installationStarted, this,
            &PerformInstallationPage::installationStarted);
    connect(core, &PackageManagerCore::installationFinished, this,
            &PerformInstallationPage::installationFinished);
    connect(core, &PackageManagerCore::uninstallationStarted, this,
            &PerformInstallationPage::uninstallationStarted);
    connect(core, &PackageManagerCore::uninstallationFinished, this,
            &PerformInstallationPage::uninstallationFinished);
    connect(core, &PackageManagerCore::titleMessageChanged, this,
            &PerformInstallationPage::setTitleMessage);
    connect(this, &PerformInstallationPage::setAutomatedPageSwitchEnabled, core,
            &PackageManagerCore::setAutomatedPageSwitchEnabled);

    d->form->setDetailsWidgetVisible(true);
}

PerformInstallationPage::~PerformInstallationPage() = default;

bool PerformInstallationPage::isAutoSwitching() const
{
    return !d->form->isShowingDetails();
}

bool PerformInstallationPage::isInterruptible() const
{
    return true;
}

void PerformInstallationPage::setTitleMessage(const QString &title)
{
    setTitle(title);
}

void PerformInstallationPage::entering()
{
    setComplete(false);
    setCommitPage(true);

    PackageManagerCore *const core = packageManagerCore();
    QString commitText;
    QString title;
    const char *run = nullptr;
    if (core->isUninstaller()) {
        commitText = tr("&Uninstall");
        title = tr("Uninstalling %1");
        run = SLOT(runUninstaller());
    } else if (core->isUpdater() || core->isPackageManager()) {
        commitText = tr("&Update");
        title = tr("Updating components of %1");
        run = SLOT(runPackageUpdater());
    } else {
        commitText = tr("&Install");
        title = tr("Installing %1");
        run = SLOT(runInstaller());
    }
    setButtonText(QWizard::CommitButton, commitText);
    setTitle(withProductName(titleForPage(scPerformInstallationPageName, title)));
    QTimer::singleShot(scRunDelay, core, run);

    d->form->enableDetails();
    Q_EMIT setAutomatedPageSwitchEnabled(true);
}

void PerformInstallationPage::leaving()
{
    if (auto *const gui = qobject_cast<PackageManagerGui *>(wizard()))
        setButtonText(QWizard::CommitButton, gui->defaultButtonText(QWizard::CommitButton));
}

void PerformInstallationPage::installationStarted()
{
    d->form->startUpdateProgress();
}

void PerformInstallationPage::installationFinished()
{
    d->form->stopUpdateProgress();
    if (!d->form->isShowingDetails())
        return; // the wizard moves on to the finished page by itself

    // The user reads the log: the wizard waits for Next.
    d->form->scrollDetailsToTheEnd();
    d->form->setDetailsButtonEnabled(false);
    setComplete(true);
    if (auto *const gui = qobject_cast<PackageManagerGui *>(wizard()))
        setButtonText(QWizard::CommitButton, gui->defaultButtonText(QWizard::NextButton));
}

void PerformInstallationPage::uninstallationStarted()
{
    d->form->startUpdateProgress();
    if (auto *const gui = qobject_cast<PackageManagerGui *>(wizard())) {
        if (QAbstractButton *const cancel = gui->button(QWizard::CancelButton))
            cancel->setEnabled(false);
    }
}

void PerformInstallationPage::uninstallationFinished()
{
    installationFinished();
    if (auto *const gui = qobject_cast<PackageManagerGui *>(wizard())) {
        if (QAbstractButton *const cancel = gui->button(QWizard::CancelButton))
            cancel->setEnabled(false);
    }
}

void PerformInstallationPage::toggleDetailsWereChanged()
{
    Q_EMIT setAutomatedPageSwitchEnabled(isAutoSwitching());
}

} // namespace Pakmor
