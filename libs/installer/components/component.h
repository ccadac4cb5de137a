// Pakmor::Component: one installable package as the engine sees it. It carries the package's
// string values (from a repository's metadata or from the installed-packages record), the flags
// that steer its installation, its place in the component tree, the requests its check state
// expresses and the lists the runs consume. Scripts see it as the global "component" through
// its signals, public slots, invokable methods and properties.
//
// A component owns its children, its user-interface widgets, its translators and, until the
// performed-installation mark is set, its operations; the core owns the root components. The
// requests to install, update or remove are never stored: they are computed from the value
// "CurrentState", the update-available flag, the check state and the engine's mode, so they
// cannot go stale. Every value change goes through setValue, which expands @name@ references
// and refreshes the texts the component model shows. Main thread only.
#ifndef KW_INSTALLER_COMPONENTS_COMPONENT_H
#define KW_INSTALLER_COMPONENTS_COMPONENT_H

#include "installer/components/componentmodelhelper.h"
#include "installer/core/packagemanagercore.h"

#include <QDir>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QScriptValue>
#include <QScriptable>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <memory>

class QDebug;
class QWidget;

namespace VexoUpdater {
class Update;
struct PackageInfo;
} // namespace VexoUpdater

namespace Pakmor {

class ComponentPrivate;

class Component : public QObject, public QScriptable, public ComponentModelHelper
{
    Q_OBJECT
    Q_DISABLE_COPY(Component)

    Q_PROPERTY(QString name READ name)
    Q_PROPERTY(QString displayName READ displayName)
    Q_PROPERTY(bool selected READ isSelected WRITE setSelected)
    Q_PROPERTY(bool autoCreateOperations READ autoCreateOperations WRITE setAutoCreateOperations)
    Q_PROPERTY(QStringList userInterfaces READ userInterfaces)
    Q_PROPERTY(QStringList dependencies READ dependencies)
    Q_PROPERTY(QStringList autoDependencies READ autoDependencies)
    Q_PROPERTY(bool fromOnlineRepository READ isFromOnlineRepository)
    Q_PROPERTY(QUrl repositoryUrl READ repositoryUrl)
    Q_PROPERTY(bool removeBeforeUpdate READ removeBeforeUpdate WRITE setRemoveBeforeUpdate)
    Q_PROPERTY(bool default READ isDefault)
    Q_PROPERTY(bool installed READ isInstalled)
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled)
    Q_PROPERTY(QStringList archives READ archives)

public:
    explicit Component(PackageManagerCore *core);
    // Leaves the parent, deletes the operations unless the core took them over, then the
    // children and the user-interface widgets.
    ~Component() override;

    // Orders children by the integer value "SortingPriority" (missing or not a number: 0).
    static bool SortingPriorityLessThan(const Component *lhs, const Component *rhs);

    // Repository package: values, forced installation, metadata folder, then its forms,
    // translations and licences. A resource that cannot be read throws Pakmor::Error; what was
    // loaded before it stays.
    void loadDataFromPackage(const VexoUpdater::Update &update);
    // Installed package: values only, "CurrentState" "Installed".
    void loadDataFromPackage(const VexoUpdater::PackageInfo &package);

    // Forms, translations and licences from the component's metadata folder. Names that are
    // absolute or step out with ".." are refused, and so is a file read through a link (the
    // folder, a folder in it, or the file itself): the names and the folder's content come from
    // repository metadata. A form goes to the form loader only once it was read whole as
    // VexoUpdater::readUntrustedXml() reads it for the form loader, well-formed and within its
    // bounds (VexoUpdater::MaxFormSize bytes at most among them); any other is refused with the
    // reason and where. All three throw Pakmor::Error.
    void loadUserInterfaces(const QDir &directory, const QStringList &nameFilters);
    void loadTranslations(const QDir &directory, const QStringList &nameFilters);
    void loadLicenses(const QString &directory, const QHash<QString, QVariant> &licenseHash);

    // Licence name -> (file name, text).
    QHash<QString, QPair<QString, QString>> licenses() const;
    QStringList userInterfaces() const;

    PackageManagerCore *packageManagerCore() const;
    QString name() const;
    QString displayName() const;
    QHash<QString, QString> variables() const;

    bool removeBeforeUpdate() const;
    void setRemoveBeforeUpdate(bool removeBeforeUpdate);
    bool autoCreateOperations() const;
    bool operationsCreatedSuccessfully() const;
    // The first operation name that does not exist and was not ignored; empty while
    // operationsCreatedSuccessfully().
    QString missingOperation() const;
    // From now on the operations belong to the core.
    void markAsPerformedInstallation();

    QString localTempPath() const;
    void setLocalTempPath(const QString &tempPath);
    QUrl repositoryUrl() const;
    void setRepositoryUrl(const QUrl &url);
    void setValidatorCallbackName(const QString &name);

    bool forcedInstallation() const;
    bool isVirtual() const;
    bool isSelected() const;

    QStringList dependencies() const;
    // The "AutoDependOn" entries without "script", which the component script decides.
    QStringList autoDependencies() const;

    QStringList downloadableArchives() const;
    QStringList stopProcessForUpdateRequests() const;

    Component *parentComponent() const;
    // Not recursive: the non-virtual children by priority, then the virtual ones; recursive:
    // every descendant in pre-order. Empty in UpdatesOnlyMode.
    QList<Component *> childComponents(bool recursive, RunMode runMode) const;
    // Moves child here from any earlier parent.
    void appendComponent(Component *child);
    // Does nothing unless child is a child of this component; never deletes it.
    void removeComponent(Component *child);

    // Recomputes "UncompressedSizeSum" of this component and every descendant; the own size
    // counts unless the component is unchecked.
    quint64 updateUncompressedSize();

    Q_INVOKABLE void setValue(const QString &key, const QString &value);
    Q_INVOKABLE QString value(const QString &key, const QString &defaultValue = QString()) const;

    // The form loaded under that object name while it is alive, else null.
    Q_INVOKABLE QWidget *userInterface(const QString &name) const;
    // Whether widget is a form that some component loaded (loadUserInterfaces()) and that is
    // still alive: the only widgets the wizard places as pages or inside them for scripts.
    static bool isUserInterface(const QWidget *widget);

    Q_INVOKABLE QList<QPair<QString, bool>> pathesForUninstallation() const;
    Q_INVOKABLE void registerPathForUninstallation(const QString &path, bool wipe = false);

    // Stored with value "Version" as prefix, as repository archive files are named.
    Q_INVOKABLE void addDownloadableArchive(const QString &path);
    // Takes the stored form, version prefix included.
    Q_INVOKABLE void removeDownloadableArchive(const QString &path);

    Q_INVOKABLE void addStopProcessForUpdateRequest(const QString &process);
    Q_INVOKABLE void removeStopProcessForUpdateRequest(const QString &process);
    Q_INVOKABLE void setStopProcessForUpdateRequest(const QString &process, bool requested);

    Q_INVOKABLE void addDependency(const QString &newDependency);

    Q_INVOKABLE void setInstalled();
    Q_INVOKABLE bool isInstalled() const;
    Q_INVOKABLE bool installationRequested() const;

    Q_INVOKABLE void setUninstalled();
    Q_INVOKABLE bool isUninstalled() const;
    Q_INVOKABLE bool uninstallationRequested() const;

    Q_INVOKABLE bool isFromOnlineRepository() const;

    Q_INVOKABLE void setUpdateAvailable(bool isUpdateAvailable);
    Q_INVOKABLE bool updateRequested() const;

    Q_INVOKABLE bool componentChangeRequested() const;

    // The component script and its hooks. The script comes with the repository metadata; it runs
    // in an engine of this component's own and reaches the system only through the objects the
    // engine hands it ("installer", "component", "QMessageBox" and a few helpers).

    // The script named by the value "Script" in the component's metadata folder, if any. As
    // for the forms, a name that leaves the folder, or a script read through a link, is refused
    // with Pakmor::Error: the script runs with the installer's rights.
    void loadComponentScript();
    // Evaluates fileName and constructs its "Component". Throws Pakmor::Error when the file
    // cannot be read or the script throws; the engine is left without a pending exception.
    void loadComponentScript(const QString &fileName);
    // Calls the function name of the script's Component.prototype with Component as "this".
    // An invalid result means nothing was called: there is no such hook, or the script is inside
    // this component's own method of that name, whose hook would only call itself again.
    // Throws Pakmor::Error when the hook throws, and clears the engine's exception first.
    QScriptValue callScriptMethod(const QString &name,
                                  const QList<QScriptValue> &arguments = {}) const;

    // Value "Default": "true" (any case), or "script" to ask the hook isDefault.
    Q_INVOKABLE bool isDefault() const;
    // Value "AutoDependOn": every name listed is to be installed or is installed; a first entry
    // "script" (any case) asks the hook isAutoDependOn instead.
    Q_INVOKABLE bool isAutoDependOn(const QSet<QString> &componentsToInstall) const;
    // The validator callback of the component's custom page; true without one.
    bool validatePage();
    // Runs the hook retranslateUi.
    void languageChanged();

    // Runs the hook beginInstallation, before any operation of the component.
    Q_INVOKABLE virtual void beginInstallation();

    // -- operations

    // A new operation of that name (owned by the caller) carrying the engine in "installer",
    // its arguments with the engine's @name@ references replaced now. An unknown name asks the
    // user ("OperationDoesNotExistError"): Abort marks the creation as failed, Ignore goes on;
    // both give null.
    VexoUpdater::UpdateOperation *createOperation(const QString &operation,
                                                  const QStringList &parameters);
    // The same with the parameters that are not null strings, in order.
    VexoUpdater::UpdateOperation *
    createOperation(const QString &operation, const QString &parameter1 = QString(),
                    const QString &parameter2 = QString(), const QString &parameter3 = QString(),
                    const QString &parameter4 = QString(), const QString &parameter5 = QString(),
                    const QString &parameter6 = QString(), const QString &parameter7 = QString(),
                    const QString &parameter8 = QString(), const QString &parameter9 = QString(),
                    const QString &parameter10 = QString());

    // Appends an operation the component then owns; while the privileged helper is active it
    // is marked "admin".
    void addOperation(VexoUpdater::UpdateOperation *operation);
    Q_INVOKABLE bool addOperation(const QString &operation, const QStringList &parameters);
    Q_INVOKABLE bool
    addOperation(const QString &operation, const QString &parameter1 = QString(),
                 const QString &parameter2 = QString(), const QString &parameter3 = QString(),
                 const QString &parameter4 = QString(), const QString &parameter5 = QString(),
                 const QString &parameter6 = QString(), const QString &parameter7 = QString(),
                 const QString &parameter8 = QString(), const QString &parameter9 = QString(),
                 const QString &parameter10 = QString());
    // Appends an operation that always runs with administrator rights.
    void addElevatedOperation(VexoUpdater::UpdateOperation *operation);
    Q_INVOKABLE bool addElevatedOperation(const QString &operation, const QStringList &parameters);
    Q_INVOKABLE bool addElevatedOperation(
        const QString &operation, const QString &parameter1 = QString(),
        const QString &parameter2 = QString(), const QString &parameter3 = QString(),
        const QString &parameter4 = QString(), const QString &parameter5 = QString(),
        const QString &parameter6 = QString(), const QString &parameter7 = QString(),
        const QString &parameter8 = QString(), const QString &parameter9 = QString(),
        const QString &parameter10 = QString());

    // The operations of the installation, built on first use: the script's and the default
    // ones, then "MinimumProgress" and, with licences, "License". The operations stay with
    // the component.
    QList<VexoUpdater::UpdateOperation *> operations() const;
    // The names of the component's archives, "installer://<name>/<archive>", by name.
    QStringList archives() const;

    // The defaults, each unless the script's hook of the same name answers: one "Extract" to
    // the target folder per archive; for other files a "Copy", for folders a "Mkdir" and what
    // they hold.
    Q_INVOKABLE virtual void createOperations();
    Q_INVOKABLE virtual void createOperationsForArchive(const QString &archive);
    Q_INVOKABLE virtual void createOperationsForPath(const QString &path);

public Q_SLOTS:
    // Kept for old scripts; the check state decides selection, so this only logs.
    void setSelected(bool selected);
    void setAutoCreateOperations(bool autoCreateOperations);

Q_SIGNALS:
    // A script was loaded and its constructor ran.
    void loaded();
    // Declared for scripts; nothing emits it.
    void selectedChanged(bool selected);
    void valueChanged(const QString &key, const QString &value);

private Q_SLOTS:
    void updateModelData(const QString &key, const QString &value);

private:
    void setForcedItemState();
    void refreshSizeText(quint64 size);

    std::unique_ptr<ComponentPrivate> d;
};

QDebug operator<<(QDebug dbg, Component *component);

} // namespace Pakmor

#endif // KW_INSTALLER_COMPONENTS_COMPONENT_H
