// Pakmor::PackageManagerCore: the engine behind every role of the executable (installer,
// maintenance tool as uninstaller, updater or package manager, update check, operation
// runner). It is built once per run from the two things the payload carries: the run-mode
// marker and the operations earlier runs performed, which the engine owns from then on and
// deletes with itself. It reads config.xml from the registered payload resources, keeps the
// variable table behind value() and the @name@ references, and prepares the client of the
// privileged helper. Its signals, slots, invokable methods and the status property are the
// script API that component and control scripts see as the global object "installer".
//
// All state lives in PackageManagerCorePrivate; this class only forwards. Everything runs on
// the main thread.
#ifndef KW_INSTALLER_CORE_PACKAGEMANAGERCORE_H
#define KW_INSTALLER_CORE_PACKAGEMANAGERCORE_H

#include <QByteArray>
#include <QFont>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class QWidget;

namespace VexoUpdater {
class FileDownloaderProxyFactory;
class Update;
class UpdateOperation;
struct PackageInfo;
} // namespace VexoUpdater

namespace Pakmor {

class Component;
class ComponentModel;
class PackageManagerCorePrivate;
class Settings;

// Which component lists a run works on: the whole tree (installer, uninstaller, package
// manager) or the updater's lists.
enum RunMode { AllComponentsMode = 0, UpdatesOnlyMode = 1 };

class PackageManagerCore : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PackageManagerCore)
    Q_PROPERTY(int status READ status NOTIFY statusChanged)

public:
    enum Status { Success = 0, Failure = 1, Running = 2, Canceled = 3, Unfinished = 4 };
    Q_ENUM(Status)

    enum WizardPage {
        Introduction = 0x1000,
        TargetDirectory = 0x2000,
        ComponentSelection = 0x3000,
        LicenseCheck = 0x4000,
        StartMenuSelection = 0x5000,
        ReadyForInstallation = 0x6000,
        PerformInstallation = 0x7000,
        InstallationFinished = 0x8000,
        End = 0xffff
    };
    Q_ENUM(WizardPage)

    // Takes ownership of performedOperations.
    PackageManagerCore(qint64 magicMarker,
                       const QList<VexoUpdater::UpdateOperation *> &performedOperations);
    // Points the installation log at the target directory (not for the uninstaller nor for
    // a canceled installer), then frees everything the engine owns.
    ~PackageManagerCore() override;

    // Starts over for a restarted wizard: the variable table becomes params, then the
    // engine initialises itself again; status Unfinished without statusChanged. The run
    // mode, the operations and what was fetched stay.
    void reset(const QHash<QString, QString> &params);
    // reset() for a wizard that starts again within the same run, after a change of the network
    // settings: the variable table stays as it stands, with what the command line gave and what
    // the pages and scripts set since over the configuration's values (which reset() would read
    // back: a target folder given or chosen would become the configured default again).
    void resetKeepingValues();

    int status() const;
    QString error() const;
    // Why the installer configuration could not be read when the engine last initialised
    // itself ("Could not parse Config: ..."); empty when it was read. The engine goes on
    // without it, and its first fetch fails with this text.
    QString configurationError() const;
    // Why the engine must not start a run at all, in one line naming the folders; empty when
    // it may. A maintenance tool acts only on the installation whose folder holds its bundle,
    // the folder it reads its record from: that record (the INI file) must be readable and
    // name that folder, compared by what it is (a moved installation, or a link to it that
    // now leads elsewhere, is not the tool's, and the configured target is never taken in
    // its place), the steps it recorded must have extracted into it, and the installed-
    // packages record, when there, must be readable. In every role "TargetConfigurationFile"
    // must name a file inside the target. Nothing has changed when it refuses: the engine
    // neither repaired an interrupted update nor leaves a log for such a tool, and the shell
    // ends with exit code 1.
    QString startRefusal() const;
    // Status Failure with the reason, for a start that its caller refuses (startRefusal(), a
    // command line it does not take): no run begins, and the engine leaves nothing in the
    // target directory, not even its log.
    void refuseStart(const QString &reason);
    // Status Failure with the reason, for a run that its caller ends: one ended before it
    // started (like any failed installer, it then leaves no log in the target directory), or
    // one that nobody can take further.
    void setFailed(const QString &reason);
    // Success, or a maintenance tool that still has to be written and no failure since (a run
    // that could not do everything has its tool written too, and failed).
    bool finishedWithSuccess() const;
    // A run left the maintenance tool to be written by writeUninstaller(), which has not
    // succeeded yet: also after a write that failed (and rolled the run back).
    bool uninstallerWritePending() const;
    bool needsRestart() const;

    // The engine's own configuration object: changes go straight into the engine.
    Settings &settings() const;

    bool testChecksum() const;
    void setTestChecksum(bool test);

    // Where downloads get their proxies: a new object on every call, owned by the caller; a
    // clone of the factory set with setProxyFactory(), else a PackageManagerProxyFactory on
    // this engine.
    VexoUpdater::FileDownloaderProxyFactory *proxyFactory() const;
    // Takes ownership (null allowed: back to the engine's own factory) and hands the
    // downloads a fresh proxyFactory() at once.
    void setProxyFactory(VexoUpdater::FileDownloaderProxyFactory *factory);

    // The user changed the proxies or the repositories: a running metadata fetch is canceled,
    // the maintenance tool stores the new settings (Pakmor::Error when it cannot; nothing
    // after that step happens then), the downloads get a fresh proxy factory and
    // coreNetworkSettingsChanged() is emitted last.
    void networkSettingsChanged();

    RunMode runMode() const;

    static bool virtualComponentsVisible();
    static void setVirtualComponentsVisible(bool visible);
    static bool noForceInstallation();
    static void setNoForceInstallation(bool value);
    static QFont virtualComponentsFont();
    static void setVirtualComponentsFont(const QFont &font);

    QString installerBinaryPath() const;

    // Every @name@ becomes value(name); inserted values are not scanned again.
    QString replaceVariables(const QString &str) const;
    QStringList replaceVariables(const QStringList &str) const;
    QByteArray replaceVariables(const QByteArray &ba) const;

    // Script API.
    Q_INVOKABLE void setDependsOnLocalInstallerBinary();
    Q_INVOKABLE bool localInstallerBinaryUsed();

    // The base executable for a later maintenance tool, kept with its references unreplaced.
    Q_INVOKABLE void setSetupHostBinary(const QString &path);

    // The variable table first, then the configuration; "TargetDir" comes from the table
    // only, with a leading "~/" meaning the home directory.
    Q_INVOKABLE bool containsValue(const QString &key) const;
    // Stores value with its references expanded; valueChanged only on a real change.
    Q_INVOKABLE void setValue(const QString &key, const QString &value);
    Q_INVOKABLE QString value(const QString &key, const QString &defaultValue = QString()) const;

    Q_INVOKABLE bool isInstaller() const;
    Q_INVOKABLE bool isOfflineOnly() const;
    // The three setters change the marker only; nothing is rebuilt.
    Q_INVOKABLE void setUninstaller();
    Q_INVOKABLE bool isUninstaller() const;
    Q_INVOKABLE void setUpdater();
    Q_INVOKABLE bool isUpdater() const;
    Q_INVOKABLE void setPackageManager();
    Q_INVOKABLE bool isPackageManager() const;

    Q_INVOKABLE bool createLocalRepositoryFromBinary() const;
    // Only an offline-only installer can create a local repository; elsewhere this does
    // nothing.
    Q_INVOKABLE void setCreateLocalRepositoryFromBinary(bool create);

    // The component tree of the installer and the package manager: the top-level components
    // in the order they were appended, each owning its children. Appending hands the
    // component to the engine and emits componentAdded.
    QList<Component *> rootComponents() const;
    int rootComponentCount() const;
    // Null when i is outside 0 .. rootComponentCount() - 1.
    Component *rootComponent(int i) const;
    void appendRootComponent(Component *component);

    // The updater's updates. Appending marks the component's update as available, hands the
    // component to the engine and emits componentAdded.
    QList<Component *> updaterComponents() const;
    Q_INVOKABLE int updaterComponentCount() const;
    // Null when i is outside 0 .. updaterComponentCount() - 1.
    Component *updaterComponent(int i) const;
    void appendUpdaterComponent(Component *component);

    // Every component of the lists the run mode works on, flat. The tree: the roots, then
    // each root's descendants in pre-order, then the replaced components. The updater: the
    // updates, the other components, then the replaced ones.
    QList<Component *> availableComponents() const;
    // text is "name" or "name-requirement" (split at the first "-", so a name never holds
    // one), the requirement as versionMatches() reads it. The updater searches its updates,
    // then its other components; the tree is searched depth-first from the first root.
    // Replaced components are never found. Null for an empty text or when nothing matches.
    Component *componentByName(const QString &text) const;
    // The search behind componentByName: check itself, then (without check) the roots or
    // (with check) its direct children, each with its subtree before the next.
    static Component *subComponentByName(const PackageManagerCore *core, const QString &name,
                                         const QString &version = QString(),
                                         Component *check = nullptr);
    // requirement is a version, optionally after one or more of "<", "=", ">" (none means
    // "="). "=" compares the texts exactly; "<" and ">" compare as versions.
    Q_INVOKABLE static bool versionMatches(const QString &version, const QString &requirement);

    // The package trees. The remote fetch reads the repositories (cached until the network
    // settings change) and builds the component tree or, for the updater, the updater lists;
    // the local fetch builds the tree of the installed packages alone, without scripts, for
    // the package manager. Both set the status (Running, then Success or Failure with the
    // error text) and return whether they succeeded; a package or script that fails to load
    // ends the fetch with Failure and leaves no component of it behind.
    bool fetchRemotePackagesTree();
    bool fetchLocalPackagesTree();
    // The installed-packages records by name; empty for an installer.
    QHash<QString, VexoUpdater::PackageInfo> localInstalledPackages();
    // What the repositories offer; the updates belong to the engine.
    QList<VexoUpdater::Update *> remotePackages();
    // The two builds behind the remote fetch, from the packages and the installed records.
    bool fetchAllPackages(const QList<VexoUpdater::Update *> &remotes,
                          const QHash<QString, VexoUpdater::PackageInfo> &locals);
    bool fetchUpdaterPackages(const QList<VexoUpdater::Update *> &remotes,
                              const QHash<QString, VexoUpdater::PackageInfo> &locals);
    // Sets "DisplayVersion" of installed components and displayKey of all after the version
    // their "inheritVersionFrom" chain leads to ("invalid" for a cycle or a missing link).
    void updateDisplayVersions(const QString &displayKey);

    // The models of the selection pages, made on first use, children of the engine; both
    // follow every new list of root components.
    ComponentModel *defaultComponentModel() const;
    ComponentModel *updaterComponentModel() const;
    // Whether model is one of these two and the other one is the model the selection page
    // shows in the current mode (the updater model in updater mode, else the default model).
    // Both share their components, so on a new list only the shown one needs to bring them to
    // the default selection; made neither model.
    bool componentModelFollowsOther(const ComponentModel *model) const;

    // Repositories typed by the user or given by a script, read by Repository::fromUserInput();
    // an address it refuses is left out, with a warning that says why.
    Q_INVOKABLE void setTemporaryRepositories(const QStringList &repositories,
                                              bool replace = false);
    Q_INVOKABLE void addUserRepositories(const QStringList &repositories);

    // Component resolution. Resolving changes check states: what the install list needs is
    // checked, what the removal takes along unchecked; resetComponentsToUserCheckedState()
    // gives the user's own choice back.

    // The available components whose dependency entries name component, once per entry.
    QList<Component *> dependees(const Component *component) const;
    // The components component's dependency entries find, in entry order; the entries that find
    // none are appended to missingComponents.
    QList<Component *> dependencies(const Component *component,
                                    QStringList &missingComponents) const;
    // Builds the install list unless it is current: every dependency before the components that
    // need it, then the automatic dependencies. False with componentsToInstallError() on a
    // missing dependency or a dependency cycle; the next call tries again.
    bool calculateComponentsToInstall() const;
    QList<Component *> orderedComponentsToInstall() const;
    QString installReason(Component *component) const;

    // Licence terms. The licences the coming run asks the user to accept, as (name, text): the
    // components to install, dependencies first, each with its licences; in the package
    // manager and the updater only those the installation has not accepted (licensefiles.h),
    // of new components and of updates alike. Empty: nothing to ask.
    QList<QPair<QString, QString>> licensesToAccept() const;
    // The licences accepted on the licence page, by a person or by a control script through the
    // page's accept box: a run that installs or updates anything starts only when each licence
    // licensesToAccept() lists is among them, whatever hid the page. Not for scripts.
    void setAcceptedLicenses(const QList<QPair<QString, QString>> &licenses);
    // The names of the licences licensesToAccept() lists that were not accepted.
    QStringList licensesNotAccepted() const;
    // The steps the installation's record holds for its installed components, less those the
    // running undo takes back: what the installation has accepted, and whose files it keeps.
    QList<VexoUpdater::UpdateOperation *> installedSteps() const;
    // A run got past its checks to its steps, which the runs note themselves; whoever performs
    // a step outside them (the operation runner) says so here. The engine names its log when it
    // goes only after that: a run that ended before its first step changed nothing.
    void setStepsReached();
    QString componentsToInstallError() const;
    // The installed components to remove: those unchecked, everything installed that depends
    // on them, and what was installed only as their automatic dependency. Always true; the
    // updater removes nothing.
    bool calculateComponentsToUninstall() const;
    QList<Component *> componentsToUninstall() const;
    void resetComponentsToUserCheckedState();

    // Bytes on the target volume: every component that is not unchecked.
    Q_INVOKABLE quint64 requiredDiskSpace() const;
    // Bytes to download: the compressed size of every selected component of the install list
    // that is not installed.
    Q_INVOKABLE quint64 requiredTemporaryDiskSpace() const;

    // Services for the scripts' own work. Texts that name programs, arguments, input and
    // working directories have their variables replaced first; the others are used as given.

    // The first file (hidden ones too, never a directory) matching the wildcard name in the
    // first directory of paths that has one; empty when none has.
    Q_INVOKABLE QString findPath(const QString &name,
                                 const QStringList &paths = QStringList()) const;
    // "lib<name>.dylib" in any of paths (by default the system library folders), else
    // "lib<name>.a": the dynamic library wins even when it sits in a later folder.
    Q_INVOKABLE QString findLibrary(const QString &name,
                                    const QStringList &paths = QStringList()) const;
    // Runs the program through the privileged helper when it is active and waits without a
    // time limit, keeping events flowing: [standard output, exit code], or an empty list when
    // it did not start within 30 s. A null stdIn opens the program read-only; otherwise the
    // text is written and the input closed. A cancel (status Canceled) ends the program.
    Q_INVOKABLE QList<QVariant> execute(const QString &program,
                                        const QStringList &arguments = QStringList(),
                                        const QString &stdIn = QString()) const;
    // Always a local start, never through the helper.
    Q_INVOKABLE bool executeDetached(const QString &program,
                                     const QStringList &arguments = QStringList(),
                                     const QString &workingDirectory = QString()) const;
    Q_INVOKABLE QString environmentVariable(const QString &name) const;
    // One operation created by name, backed up and performed outside any run: it is undone
    // when it fails, and recorded nowhere. False for an unknown name.
    Q_INVOKABLE bool performOperation(const QString &name, const QStringList &arguments);
    // Ends the running process whose executable is that path; true when none is running.
    Q_INVOKABLE bool killProcess(const QString &absoluteFilePath) const;
    // Matches the name against each process's path, file name and base name.
    Q_INVOKABLE bool isProcessRunning(const QString &name) const;
    // Flags components share; they live as long as the engine, reset() keeps them.
    Q_INVOKABLE bool sharedFlag(const QString &key) const;
    Q_INVOKABLE void setSharedFlag(const QString &key, bool value = true);
    Q_INVOKABLE bool fileExists(const QString &filePath) const;
    Q_INVOKABLE bool isFileExtensionRegistered(const QString &extension) const;
    // Requests to the wizard; false (and no request) when the component has no user
    // interface of that name. The page is a WizardPage value.
    Q_INVOKABLE bool addWizardPage(Pakmor::Component *component, const QString &name, int page);
    Q_INVOKABLE bool removeWizardPage(Pakmor::Component *component, const QString &name);
    Q_INVOKABLE bool addWizardPageItem(Pakmor::Component *component, const QString &name, int page);
    Q_INVOKABLE bool removeWizardPageItem(Pakmor::Component *component, const QString &name);
    Q_INVOKABLE bool setDefaultPageVisible(int page, bool visible);
    Q_INVOKABLE void setValidatorForCustomPage(Pakmor::Component *component, const QString &name,
                                               const QString &callbackName);
    Q_INVOKABLE void setMessageBoxAutomaticAnswer(const QString &identifier, int button);
    Q_INVOKABLE void autoAcceptMessageBoxes();
    Q_INVOKABLE void autoRejectMessageBoxes();
    // The process-wide verbose output of the log; not for scripts.
    void setVerbose(bool on);
    bool isVerbose() const;

    // Runs the job of the run mode: installation (installer), removal (uninstaller), update
    // (package manager, updater); false without running anything for any other marker.
    bool run();

    // Installs one component outside a run: status Running, then Success, or Failure with the
    // "installationError" box (a canceled run shows none).
    void installComponent(Component *component, double progressOperationSize);
    // Downloads the archives of the components to install; returns how many. Throws
    // Pakmor::Error when the download fails or the run was canceled.
    int downloadNeededArchives(double partProgressSize);
    // Undoes the operations this process performed, last first. Never throws.
    void rollBackInstallation();

    // The maintenance tool's executable in the target directory.
    QString uninstallerName() const;
    // The folder in the installation where operations keep the files they replaced outside it
    // (a user's desktop entry, an icon) for as long as they are installed, so that their undo
    // puts them back in any later run; it goes with the installation. Empty without a target.
    QString replacedFilesFolder() const;
    // Writes a pending maintenance tool (after an update run); shows an error, never throws.
    void writeUninstaller();

    // True whenever it returns; throws Pakmor::Error when the privileged helper cannot be
    // started.
    Q_INVOKABLE bool gainAdminRights();
    Q_INVOKABLE void dropAdminRights();
    // The run is interrupted from outside (Ctrl-C, SIGTERM, the display gone): a start of the
    // privileged helper that gainAdminRights() waits for ends at once, as failed, and its
    // launcher is told to end. A start that begins later (a rollback's) is not affected.
    void cancelHelperStart();

public Q_SLOTS:
    bool runInstaller();
    bool runUninstaller();
    bool runPackageUpdater();
    void cancelMetaInfoJob();
    // Status Canceled; takes effect also while an operation runs.
    void setCanceled();
    // setCanceled(), then installationInterrupted() for the running download and operations.
    void interrupt();
    void setCompleteUninstallation(bool complete);
    void componentsToInstallNeedsRecalculation();
    // Tells every available component that the language changed.
    void languageChanged();

Q_SIGNALS:
    // Declared for scripts; the engine does not emit these five.
    void rootComponentsAdded(QList<Pakmor::Component *> components);
    void updaterComponentsAdded(QList<Pakmor::Component *> components);
    void componentsAboutToBeCleared();
    void updateFinished();
    // The wizard's page changes, finish button and automatic page switch pass through here.
    void currentPageChanged(int page);
    void finishButtonClicked();
    void setAutomatedPageSwitchEnabled(bool request);

    void valueChanged(const QString &key, const QString &value);
    void statusChanged(Pakmor::PackageManagerCore::Status);
    void metaJobInfoMessage(const QString &message);

    // Relayed from the private object.
    void installationStarted();
    void installationFinished();
    void uninstallationStarted();
    void uninstallationFinished();
    void installationInterrupted();
    void titleMessageChanged(const QString &title);

    void coreNetworkSettingsChanged();

    // The component lists: a component was appended to the roots or the updates; a build of
    // the tree or of the updater lists starts and ends; the new top-level list is ready.
    void componentAdded(Pakmor::Component *component);

    // At the start of every install-list calculation, also when the list is current.
    void aboutCalculateComponentsToInstall();
    void startAllComponentsReset();
    void finishAllComponentsReset();
    void startUpdaterComponentsReset();
    void finishUpdaterComponentsReset();
    void setRootComponents(QList<Pakmor::Component *> components);

    // Requests to the wizard, made by the scripts through the engine.
    void wizardPageInsertionRequested(QWidget *widget, Pakmor::PackageManagerCore::WizardPage page);
    void wizardPageRemovalRequested(QWidget *widget);
    void wizardWidgetInsertionRequested(QWidget *widget,
                                        Pakmor::PackageManagerCore::WizardPage page);
    void wizardWidgetRemovalRequested(QWidget *widget);
    void wizardPageVisibilityChangeRequested(bool visible, int page);
    void setValidatorForCustomPageRequested(Pakmor::Component *component, const QString &name,
                                            const QString &callbackName);

private:
    // What the remote builds hand from package to package.
    struct Data
    {
        RunMode runMode;
        VexoUpdater::Update *package;
        QHash<QString, Component *> *components;
        const QHash<QString, VexoUpdater::PackageInfo> *installedPackages;
        QHash<Component *, QStringList> replacementToExchangeables;
    };

    bool updateComponentData(Data &data, Component *component);
    void storeReplacedComponents(QHash<QString, Component *> &components, const Data &data);
    QString findDisplayVersion(const QString &componentName,
                               const QHash<QString, Component *> &components,
                               const QString &versionKey, QHash<QString, bool> &visited);
    ComponentModel *componentModel(PackageManagerCore *core, const QString &objectName) const;

    friend class PackageManagerCorePrivate;
    std::unique_ptr<PackageManagerCorePrivate> d;
};

} // namespace Pakmor

// Operations carry the engine in their "installer" value; the type is known to the meta-type
// system by this name from its first use on.
Q_DECLARE_METATYPE(Pakmor::PackageManagerCore *)

#endif // KW_INSTALLER_CORE_PACKAGEMANAGERCORE_H
