#include "setuphost/tabcontroller.h"

#include "installer/components/componentmodel.h"
#include "installer/config/settings.h"
#include "installer/core/messageboxhandler.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/scriptobjects.h"
#include "installer/payload/errors.h"
#include "installer/wizard/packagemanagergui.h"
#include "setuphost/introductionpageimpl.h"
#include "setuphost/settingsdialog.h"

#include <QDebug>
#include <QNetworkProxy>
#include <QPointer>
#include <QScriptEngine>
#include <QScriptValue>
#include <QTimer>
#include <QWidget>

#include <utility>

namespace {

// The part of the settings that the settings dialog edits.
void copyNetworkSettings(const Pakmor::Settings &from, Pakmor::Settings *to)
{
    to->setFtpProxy(from.ftpProxy());
    to->setHttpProxy(from.httpProxy());
    to->setProxyType(from.proxyType());
    to->setUserRepositories(from.userRepositories());
    to->setDefaultRepositories(from.defaultRepositories());
    to->setTemporaryRepositories(from.temporaryRepositories(), from.hasReplacementRepos());
}

} // namespace

class TabController::Private
{
public:
    ~Private()
    {
        // The engine's model may outlive the controller.
        QObject::disconnect(choiceConnection);
        delete gui;
    }

    IntroductionPageImpl *introductionPage() const
    {
        return qobject_cast<IntroductionPageImpl *>(
            gui->QWizard::page(Pakmor::PackageManagerCore::Introduction));
    }

    void clearIntroductionMessages() const
    {
        if (IntroductionPageImpl *const page = introductionPage()) {
            page->setMessage(QString());
            page->setErrorMessage(QString());
        }
    }

    // The component page's model of the run's mode, the one the user chooses in.
    Pakmor::ComponentModel *shownModel() const
    {
        return core->isUpdater() ? core->updaterComponentModel() : core->defaultComponentModel();
    }

    // The boxes of the component page as the user left them. New network settings fetch the
    // components anew, each in its default state: the choice is put back once they are there.
    void keepChoice()
    {
        Pakmor::ComponentModel *const model = shownModel();
        // Nothing fetched since a choice kept before: that one still stands.
        if (model->rowCount() == 0)
            return;
        // The user's own boxes, not those the last dependency resolution added.
        core->resetComponentsToUserCheckedState();
        keptChoice = model->userCheckStates();
        QObject::disconnect(choiceConnection);
        choiceConnection = QObject::connect(model, &QAbstractItemModel::modelReset, model,
                                            [this, model]() { restoreChoice(model); });
    }

    // After the model's own reset, which set the defaults. A component no longer offered has
    // no box to put back, and a new one keeps its default.
    void restoreChoice(Pakmor::ComponentModel *model)
    {
        if (model->rowCount() == 0)
            return; // the lists emptied before a fetch
        QObject::disconnect(choiceConnection);
        model->setUserCheckStates(std::exchange(keptChoice, {}));
    }

    // Where the keyboard was when the settings dialog opened, until the wizard has started
    // over after the settings it confirmed.
    QPointer<QWidget> focusBeforeSettings;

    QHash<QString, Qt::CheckState> keptChoice;
    QMetaObject::Connection choiceConnection;

    bool initialised = false;
    QString controlScript;
    QHash<QString, QString> params;
    Pakmor::Settings settings;
    bool networkSettingsChanged = false;
    Pakmor::PackageManagerGui *gui = nullptr;
    Pakmor::PackageManagerCore *core = nullptr;
};

TabController::TabController(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{ }

TabController::~TabController()
{
    // Before the wizard goes: an update or package-manager run is recorded only by this write,
    // and what it replaced is kept until then.
    d->core->writeUninstaller();
}

void TabController::setManager(Pakmor::PackageManagerCore *core)
{
    d->core = core;
}

void TabController::setManagerParams(const QHash<QString, QString> &params)
{
    d->params = params;
}

void TabController::setControlScript(const QString &path)
{
    d->controlScript = path;
}

void TabController::setGui(Pakmor::PackageManagerGui *gui)
{
    d->gui = gui;
    connect(gui, SIGNAL(gotRestarted()), this, SLOT(restartWizard()));
}

int TabController::init()
{
    if (!d->initialised) {
        d->initialised = true;
        if (!d->controlScript.isEmpty()) {
            qDebug().noquote() << QLatin1String("Non-interactive installation using script: \"")
                    + d->controlScript + QLatin1Char('"');
            d->gui->loadControlScript(d->controlScript);
            QScriptEngine *const engine = d->gui->controlScriptEngine();
            engine->globalObject().setProperty(QLatin1String("tabController"),
                                               Pakmor::wrapForScript(engine, this),
                                               QScriptValue::KeepExistingFlags);
        }
        connect(d->gui, SIGNAL(currentIdChanged(int)), this, SLOT(onCurrentIdChanged(int)));
        connect(d->gui, SIGNAL(settingsButtonClicked()), this, SLOT(onSettingsButtonClicked()));
    }

    if (IntroductionPageImpl *const page = d->introductionPage()) {
        d->clearIntroductionMessages();
        page->onCoreNetworkSettingsChanged();
    }

    d->gui->restart();
    d->gui->setWindowModality(Qt::WindowModal);
    d->gui->setVisible(true);

    onCurrentIdChanged(d->gui->currentId());
    if (QWidget *const focus = std::exchange(d->focusBeforeSettings, nullptr)) {
        if (focus->isVisible() && focus->isEnabled())
            focus->setFocus(Qt::OtherFocusReason);
    }
    return 0;
}

void TabController::restartWizard()
{
    // reset() reads the configuration again, which would drop what this run was given since:
    // repositories and proxies from the command line and settings confirmed before. The
    // network settings in force so far stay, unless the user just confirmed new ones. New
    // settings change nothing else: the values the command line gave and the pages and the
    // control script chose since stand (the target folder among them).
    const Pakmor::Settings current = d->core->settings();
    if (d->networkSettingsChanged)
        d->core->resetKeepingValues();
    else
        d->core->reset(d->params);
    copyNetworkSettings(d->networkSettingsChanged ? d->settings : current, &d->core->settings());

    if (d->networkSettingsChanged) {
        d->networkSettingsChanged = false;
        try {
            d->core->networkSettingsChanged();
        } catch (const Pakmor::Error &error) {
            // The maintenance tool could not store them; this run uses them all the same.
            Pakmor::MessageBoxHandler::critical(Pakmor::MessageBoxHandler::currentBestSuitParent(),
                                                QLatin1String("NetworkSettingsWriteError"),
                                                tr("Error"), error.message(), QMessageBox::Ok);
        }
    }

    QTimer::singleShot(0, this, SLOT(init()));
}

void TabController::onSettingsButtonClicked()
{
    const QPointer<QWidget> focus = d->gui->focusWidget();
    SettingsDialog dialog(d->core);
    connect(&dialog, &SettingsDialog::networkSettingsChanged, this,
            &TabController::onNetworkSettingsChanged);
    dialog.exec();

    if (d->networkSettingsChanged) {
        d->focusBeforeSettings = focus;
        d->keepChoice();
        d->core->setCanceled();
        d->clearIntroductionMessages();
        restartWizard();
    }
}

void TabController::onCurrentIdChanged(int newId)
{
    if (!d->gui || !d->core)
        return;
    d->gui->showSettingsButton(newId == Pakmor::PackageManagerCore::Introduction
                               && !d->core->isOfflineOnly() && !d->core->isUninstaller());
}

void TabController::onNetworkSettingsChanged(const Pakmor::Settings &settings)
{
    d->settings = settings;
    d->networkSettingsChanged = true;
}
