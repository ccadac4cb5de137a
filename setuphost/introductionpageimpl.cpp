/*
 * Runs the wizard's first page: it shows the maintenance tool's three mode choices and, when Next
 * is pressed, fetches the repository data the next pages need. validatePage() drives the fetch. It
 * marks the page incomplete, shows the status line and busy bar, asks the engine for the remote
 * tree, runs the matching control-script callback, and then either restores the choices or hides
 * everything. The two flags in Private remember a successful fetch across Next presses, and
 * onCoreNetworkSettingsChanged() clears them. entering() resets the page and ticks the current
 * mode, so switchMode() must set the engine's mode before calling it.
 */
#include "setuphost/introductionpageimpl.h"

#include "installer/core/packagemanagercore.h"
#include "installer/wizard/packagemanagergui.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QRadioButton>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>

using Pakmor::PackageManagerCore;
using Pakmor::PackageManagerGui;

// Holds the widgets the constructor builds and the two fetch flags; the widgets are Qt children of
// the page's container widget and are deleted with it, not by Private.
class IntroductionPageImpl::Private
{
public:
    // Set only from a successful updater fetch; a failed fetch leaves it false, so the next Next
    // tries again.
    bool updatesFetched = false;
    // Set only from a successful remote fetch in the other modes; a local fallback leaves it
    // false, so every later Next tries the remote tree again.
    bool allPackagesFetched = false;

    QLabel *msgLabel = nullptr;
    QProgressBar *busy = nullptr;
    QRadioButton *packageManager = nullptr;
    QRadioButton *updateComponents = nullptr;
    QRadioButton *removeAllComponents = nullptr;
    QLabel *errorLabel = nullptr;

    void setChoicesVisible(bool visible)
    {
        packageManager->setVisible(visible);
        updateComponents->setVisible(visible);
        removeAllComponents->setVisible(visible);
    }
    void setStatusVisible(bool visible)
    {
        msgLabel->setVisible(visible);
        busy->setVisible(visible);
    }
};

IntroductionPageImpl::IntroductionPageImpl(PackageManagerCore *core)
    : Pakmor::IntroductionPage(core)
    , d(std::make_unique<Private>())
{
    auto *widget = new QWidget(this);
    auto *layout = new QVBoxLayout(widget);

    d->packageManager = new QRadioButton(tr("Package manager"), widget);
    // Nothing in this file enables this button or the update button; only the removal choice is
    // ever re-enabled.
    d->packageManager->setEnabled(false);
    layout->addWidget(d->packageManager);

    d->updateComponents = new QRadioButton(tr("Update components"), widget);
    d->updateComponents->setEnabled(false);
    layout->addWidget(d->updateComponents);

    d->removeAllComponents = new QRadioButton(tr("Remove all components"), widget);
    // Starts ticked when the engine already runs as uninstaller.
    d->removeAllComponents->setChecked(core->isUninstaller());
    layout->addWidget(d->removeAllComponents);

    layout->addItem(new QSpacerItem(1, 1, QSizePolicy::Minimum, QSizePolicy::Expanding));

    d->msgLabel
        = new QLabel(tr("Retrieving information from remote installation sources..."), widget);
    d->msgLabel->setWordWrap(true);
    layout->addWidget(d->msgLabel);

    d->busy = new QProgressBar(widget);
    // A range of 0 to 0 makes the progress bar an indeterminate busy indicator.
    d->busy->setRange(0, 0);
    layout->addWidget(d->busy);

    layout->addItem(new QSpacerItem(1, 1, QSizePolicy::Minimum, QSizePolicy::Expanding));

    d->errorLabel = new QLabel(widget);
    d->errorLabel->setWordWrap(true);
    layout->addWidget(d->errorLabel);

    setWidget(widget);

    // The engine's flag is aligned with the initial tick here, because the toggled connection
    // below reports only later changes.
    core->setCompleteUninstallation(core->isUninstaller());
    // Ticking runs setUninstaller first and then sets the engine's flag; unticking only clears the
    // flag, since switchMode() ignores false.
    connect(d->removeAllComponents, &QAbstractButton::toggled, this,
            &IntroductionPageImpl::setUninstaller);
    connect(d->removeAllComponents, &QAbstractButton::toggled, core,
            &PackageManagerCore::setCompleteUninstallation);
    // The engine's job messages appear in the status line while a fetch runs in nested event
    // loops.
    connect(core, &PackageManagerCore::metaJobInfoMessage, this, &IntroductionPageImpl::setMessage);
    connect(core, &PackageManagerCore::coreNetworkSettingsChanged, this,
            &IntroductionPageImpl::onCoreNetworkSettingsChanged);
}

IntroductionPageImpl::~IntroductionPageImpl() = default;

bool IntroductionPageImpl::validatePage()
{
    PackageManagerCore *const core = packageManagerCore();
    // Complete removal needs nothing from the repositories.
    if (core->isUninstaller())
        return true;

    // Next is refused and the settings button stays off until the fetch and callback are done;
    // both are restored below.
    setComplete(false);
    auto *const gui = qobject_cast<PackageManagerGui *>(wizard());
    if (gui)
        gui->setSettingsButtonEnabled(false);

    // In maintenance modes the choices stay visible with removal disabled and the status below
    // them; the installer shows only the status.
    const bool maintenance = core->isUpdater() || core->isPackageManager();
    if (maintenance) {
        d->setChoicesVisible(true);
        d->setStatusVisible(true);
        d->removeAllComponents->setEnabled(false);
    } else {
        showMetaInfoUdate();
    }

    if (core->isUpdater()) {
        if (!d->updatesFetched) {
            // On failure the engine's error is shown, and the page stays incomplete.
            d->updatesFetched = core->fetchRemotePackagesTree();
            if (!d->updatesFetched)
                setErrorMessage(core->error());
        }
        // Runs on every Next in updater mode, whether the fetch succeeded, failed or was already
        // done.
        callControlScript(QStringLiteral("UpdaterSelectedCallback"));
        if (d->updatesFetched) {
            // A successful fetch with an empty update list leaves Next refused and shows the
            // message instead.
            if (!core->updaterComponents().isEmpty()) {
                setComplete(true);
            } else {
                setErrorMessage(QLatin1String("<b>") + tr("No updates available.")
                                + QLatin1String("</b>"));
                // Nothing to update is no failure: a build machine's run ends here with the
                // installation as it is, instead of standing still until it is ended as one.
                if (gui)
                    gui->endControlScriptRun();
            }
        }
    } else {
        // True only when this call fell back to the locally installed tree.
        bool localFallback = false;
        if (!d->allPackagesFetched) {
            d->allPackagesFetched = core->fetchRemotePackagesTree();
            if (!d->allPackagesFetched) {
                QString error = core->error();
                // A canceled fetch stays canceled: the local packages would make it a run.
                if (core->isPackageManager() && core->status() != PackageManagerCore::Canceled) {
                    localFallback = core->fetchLocalPackagesTree();
                    if (localFallback) {
                        error = QLatin1String("<font color=\"red\">") + error
                            + tr(" Only local package management available.")
                            + QLatin1String("</font>");
                    }
                }
                setErrorMessage(error);
            }
        }
        callControlScript(QStringLiteral("PackageManagerSelectedCallback"));
        // Either a remote fetch, now or earlier, or this call's local fallback lets the wizard go
        // on.
        if (d->allPackagesFetched || localFallback)
            setComplete(true);
    }

    if (maintenance) {
        showMaintenanceTools();
        d->removeAllComponents->setEnabled(true);
    } else {
        d->setStatusVisible(false);
        d->setChoicesVisible(false);
    }

    if (gui)
        gui->setSettingsButtonEnabled(true);
    // The wizard advances only when the page was marked complete above.
    return isComplete();
}

// Removal goes straight to the ready page, and the updater and package manager go to component
// selection; the installer keeps the base page's order.
int IntroductionPageImpl::nextId() const
{
    PackageManagerCore *const core = packageManagerCore();
    if (core->isUninstaller())
        return PackageManagerCore::ReadyForInstallation;
    if (core->isUpdater() || core->isPackageManager())
        return PackageManagerCore::ComponentSelection;
    return Pakmor::IntroductionPage::nextId();
}

void IntroductionPageImpl::setMessage(const QString &msg)
{
    d->msgLabel->setText(msg);
}

void IntroductionPageImpl::setErrorMessage(const QString &error)
{
    // A default palette supplies the normal text colour; red is used only while the engine's
    // status is Failure.
    QPalette palette;
    const QColor color = packageManagerCore()->status() == PackageManagerCore::Failure
        ? QColor(Qt::red)
        : palette.color(QPalette::WindowText);
    palette.setColor(QPalette::WindowText, color);
    d->errorLabel->setPalette(palette);
    d->errorLabel->setText(error);
    reportRefusal(error);
}

void IntroductionPageImpl::onCoreNetworkSettingsChanged()
{
    if (QWizard *const w = wizard())
        w->repaint();
    // Clearing both flags makes the next validatePage() fetch again in any mode.
    d->updatesFetched = false;
    d->allPackagesFetched = false;
}

void IntroductionPageImpl::entering()
{
    // The page arrives with Next enabled; the fetch happens only in validatePage(). Cancel reads
    // Quit until leaving() restores its default text.
    setComplete(true);
    d->setStatusVisible(false);
    d->setChoicesVisible(false);
    setMessage(QString());
    setErrorMessage(QString());
    setButtonText(QWizard::CancelButton, tr("Quit"));

    PackageManagerCore *const core = packageManagerCore();
    // In installer mode nothing is ticked and the choices stay hidden.
    if (core->isUninstaller() || core->isUpdater() || core->isPackageManager()) {
        // The choice shows the mode the run is in, also the two that cannot be chosen here.
        QRadioButton *const mode = core->isUpdater() ? d->updateComponents
            : core->isPackageManager()               ? d->packageManager
                                                     : d->removeAllComponents;
        mode->setChecked(true);
        showMaintenanceTools();
        d->removeAllComponents->setEnabled(true);
    }
}

void IntroductionPageImpl::leaving()
{
    auto *const gui = qobject_cast<PackageManagerGui *>(wizard());
    if (!gui)
        return;
    if (QWizardPage *const next = gui->QWizard::page(nextId()))
        QTimer::singleShot(100, next, qOverload<>(&QWidget::repaint));
    setButtonText(QWizard::CancelButton, gui->defaultButtonText(QWizard::CancelButton));
}

void IntroductionPageImpl::setPackageManager(bool value)
{
    switchMode(value, true, &PackageManagerCore::setPackageManager);
}

void IntroductionPageImpl::setUpdater(bool value)
{
    switchMode(value, true, &PackageManagerCore::setUpdater);
}

void IntroductionPageImpl::setUninstaller(bool value)
{
    switchMode(value, false, &PackageManagerCore::setUninstaller);
}

void IntroductionPageImpl::switchMode(bool value, bool showSettings,
                                      void (PackageManagerCore::*setMode)())
{
    // A false value, from a button being unticked, changes nothing.
    if (!value)
        return;
    // The mode first: entering() ticks the choice of the engine's mode.
    (packageManagerCore()->*setMode)();
    // Resets labels and visibility, then ticks the button for the mode just set.
    entering();
    if (auto *const gui = qobject_cast<PackageManagerGui *>(wizard()))
        gui->showSettingsButton(showSettings);
    Q_EMIT packageManagerCoreTypeChanged();
}

void IntroductionPageImpl::callControlScript(const QString &callback)
{
    auto *const gui = qobject_cast<PackageManagerGui *>(wizard());
    // Without a PackageManagerGui wizard no callback runs.
    if (!gui)
        return;
    gui->init();
    gui->callControlScriptMethod(callback);
}

void IntroductionPageImpl::showMaintenanceTools()
{
    d->setChoicesVisible(true);
    d->setStatusVisible(false);
}

void IntroductionPageImpl::showMetaInfoUdate()
{
    d->setChoicesVisible(false);
    d->setStatusVisible(true);
}
