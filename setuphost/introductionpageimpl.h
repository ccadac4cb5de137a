// IntroductionPageImpl: the first page of both of the shell's wizards (id 0x1000). Besides the
// welcome text it offers the maintenance tool's choice of mode and, when the user presses Next
// in any mode but complete removal, fetches the package data: the installer and the package
// manager the whole tree, the updater its updates. Only "Remove all components" can be chosen;
// the other two choices are shown but stay disabled. The choice of the mode the run is in is
// ticked, also after the wizard starts over.
//
// The fetch runs on the GUI thread: the engine waits for its jobs in nested event loops, so the
// page keeps painting a busy bar and the status lines the engine reports. Next stays refused
// while the fetch fails (the engine's error is shown) or the updater finds nothing to update;
// a package manager that cannot reach its repositories goes on with what is installed. A run
// driven by a control script in which the updater finds nothing to update ends there, as a
// success with nothing changed (PackageManagerGui::endControlScriptRun()). Each
// kind of data is fetched once per wizard run; a change of the network settings fetches again.
//
// An unattended run gets its hooks here: the control-script callbacks
// "UpdaterSelectedCallback" and "PackageManagerSelectedCallback" come after each fetch,
// whether it succeeded or not.
#ifndef KW_SETUPHOST_INTRODUCTIONPAGEIMPL_H
#define KW_SETUPHOST_INTRODUCTIONPAGEIMPL_H

#include "installer/wizard/introductionpage.h"

#include <memory>

class IntroductionPageImpl : public Pakmor::IntroductionPage
{
    Q_OBJECT
    Q_DISABLE_COPY(IntroductionPageImpl)

public:
    explicit IntroductionPageImpl(Pakmor::PackageManagerCore *core);
    ~IntroductionPageImpl() override;

    bool validatePage() override;
    int nextId() const override;

public Q_SLOTS:
    void setMessage(const QString &msg);
    // Red while the engine's status is Failure, else in the normal text colour.
    void setErrorMessage(const QString &error);
    // The next Next fetches again.
    void onCoreNetworkSettingsChanged();

Q_SIGNALS:
    // The page switched the engine's run mode.
    void packageManagerCoreTypeChanged();

protected:
    void entering() override;
    void leaving() override;

private Q_SLOTS:
    void setPackageManager(bool value);
    void setUpdater(bool value);
    void setUninstaller(bool value);

private:
    // When value is true: the page as on entering, the settings button shown or hidden, the
    // engine in the mode setMode sets.
    void switchMode(bool value, bool showSettings, void (Pakmor::PackageManagerCore::*setMode)());
    void callControlScript(const QString &callback);
    // The three choices alone.
    void showMaintenanceTools();
    // The status line and the busy bar alone.
    void showMetaInfoUdate();

    class Private;
    std::unique_ptr<Private> d;
};

#endif // KW_SETUPHOST_INTRODUCTIONPAGEIMPL_H
