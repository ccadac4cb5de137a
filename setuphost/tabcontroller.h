// TabController joins the engine, the wizard window, the network settings dialog and an
// optional control script for the graphical run. main() hands it the engine (not owned), the
// key=value parameters of the command line, the control script's path and the wizard (owned),
// then calls init(), which shows the wizard. From then on the controller starts the wizard over
// whenever the wizard asks for it (the maintenance tool's restart page) or the user confirmed
// new network settings, and keeps the wizard's Settings button on the introduction page only.
//
// Settings the user confirms in the dialog reach the engine only here, when the wizard starts
// over: the engine stores them through its own writer (the maintenance tool's network file,
// readable by its owner only); a dialog closed without OK changes nothing. They change the
// network settings alone: the values of the run (given on the command line, chosen on the pages
// or by the control script) stay as they were, where a restart that the wizard asks for starts
// from the command line's values again. So do the boxes of the component page: the components
// are fetched anew with the new settings, and each one still offered gets the box the user left
// it with (a component no longer offered is left out; a new one comes in its default state).
// The keyboard goes back where it was before the dialog (the Settings button, mostly): the start
// over hides and shows the page and its buttons, and where the focus moves meanwhile depends on
// when the window system gives the window back its keyboard.
//
// The controller goes last among the objects of a run, because its destructor writes a
// maintenance tool that is still pending (an update or package-manager run keeps what it
// replaced until then) before the wizard goes.
#ifndef KW_SETUPHOST_TABCONTROLLER_H
#define KW_SETUPHOST_TABCONTROLLER_H

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>

namespace Pakmor {
class PackageManagerCore;
class PackageManagerGui;
class Settings;
} // namespace Pakmor

class TabController : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(TabController)

public:
    explicit TabController(QObject *parent = nullptr);
    // Writes a pending maintenance tool, then deletes the wizard.
    ~TabController() override;

    void setManager(Pakmor::PackageManagerCore *core);
    // Handed to the engine again at every restart of the wizard.
    void setManagerParams(const QHash<QString, QString> &params);
    void setControlScript(const QString &path);
    // Takes ownership.
    void setGui(Pakmor::PackageManagerGui *gui);

public Q_SLOTS:
    // Shows the wizard at its start page. The first call also loads the control script (which
    // throws Pakmor::Error when it cannot) and makes this object the script's "tabController".
    int init();

private Q_SLOTS:
    void restartWizard();
    void onSettingsButtonClicked();
    void onCurrentIdChanged(int newId);
    void onNetworkSettingsChanged(const Pakmor::Settings &settings);

private:
    class Private;
    std::unique_ptr<Private> d;
};

#endif // KW_SETUPHOST_TABCONTROLLER_H
