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
    // The delayed start of the run; a cancel before it fires stops it.
    QTimer runStart;
    bool (PackageManagerCore::*run)() = nullptr;
    // The run of this pass through the wizard has been started; only a restart of the wizard
    // (the maintenance tool's next task) allows another.
    bool runStarted = false;
    // From the engine's started signal of a run to its finished signal.
    bool runInProgress = false;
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

    d->runStart.setSingleShot(true);
    d->runStart.setInterval(scRunDelay);
    connect(&d->runStart, &QTimer::timeout, this, &PerformInstallationPage::startRun);
    // A run that has not started yet never starts after a cancel: the engine would take the
    // canceled status for its own Running, and the window, closing, for a run that never was.
    connect(core, &PackageManagerCore::statusChanged, this,
            [this](PackageManagerCore::Status status) {
                if (status == PackageManagerCore::Canceled)
                    d->runStart.stop();
            });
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
    if (auto *const gui = qobject_cast<PackageManagerGui *>(wizard())) {
        connect(gui, &QWizard::currentIdChanged, this, &PerformInstallationPage::wizardPageChanged,
                Qt::UniqueConnection);
    }
    // The page shows again within the same pass (a second Next in the middle of the page
    // switch, a script's page requests, Back and Next again): one pass, one run.
    if (d->runStart.isActive() || d->runStarted || d->runInProgress) {
        refuse(tr("The page %1 was entered again: the run of this pass through the wizard is "
                  "starting, under way or over, and no second run starts.")
                   .arg(objectName()));
        return;
    }

    setComplete(false);
    setCommitPage(true);

    PackageManagerCore *const core = packageManagerCore();
    QString commitText;
    QString title;
    if (core->isUninstaller()) {
        commitText = tr("&Uninstall");
        title = tr("Uninstalling %1");
        d->run = &PackageManagerCore::runUninstaller;
    } else if (core->isUpdater() || core->isPackageManager()) {
        commitText = tr("&Update");
        title = tr("Updating components of %1");
        d->run = &PackageManagerCore::runPackageUpdater;
    } else {
        commitText = tr("&Install");
        title = tr("Installing %1");
        d->run = &PackageManagerCore::runInstaller;
    }
    setButtonText(QWizard::CommitButton, commitText);
    setTitle(withProductName(titleForPage(scPerformInstallationPageName, title)));
    if (core->status() != PackageManagerCore::Canceled)
        d->runStart.start();

    d->form->enableDetails();
    Q_EMIT setAutomatedPageSwitchEnabled(true);
}

void PerformInstallationPage::leaving()
{
    if (auto *const gui = qobject_cast<PackageManagerGui *>(wizard()))
        setButtonText(QWizard::CommitButton, gui->defaultButtonText(QWizard::CommitButton));
}

void PerformInstallationPage::startRun()
{
    PackageManagerCore *const core = packageManagerCore();
    // Canceled meanwhile, or the wizard left the page before the run began.
    if (core->status() == PackageManagerCore::Canceled || !d->run
        || (wizard() && wizard()->currentPage() != this)) {
        return;
    }
    if (d->runStarted || d->runInProgress)
        return;
    d->runStarted = true;
    (core->*d->run)();
}

void PerformInstallationPage::wizardPageChanged(int id)
{
    // -1: the wizard starts over (the maintenance tool's next task), and so may a new run.
    if (id == -1) {
        d->runStart.stop();
        d->runStarted = false;
    }
}

void PerformInstallationPage::refuse(const QString &text)
{
    if (auto *const gui = qobject_cast<PackageManagerGui *>(wizard()))
        gui->refuseRequest(text);
    else
        qWarning().noquote() << text;
}

void PerformInstallationPage::installationStarted()
{
    d->runInProgress = true;
    d->form->startUpdateProgress();
}

void PerformInstallationPage::installationFinished()
{
    d->runInProgress = false;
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
    d->runInProgress = true;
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
