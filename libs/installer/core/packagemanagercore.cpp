/*
 * Drives the package manager's state. In a maintenance tool, the constructor deletes the files
 * that were left for later deletion and repairs an interrupted update while holding the target's
 * lock. The destructor decides whether the installation log is written and where.
 * fetchRemotePackagesTree and fetchLocalPackagesTree build components from repository or
 * installed-package records through updateComponentData and storeReplacedComponents. They then
 * hand the result either to the private part's tree building or to the updater lists, and
 * updateDisplayVersions resolves inherited versions. Name lookups follow one order in both
 * subComponentByName and ComponentLookup. Values come from the variable table first, then from the
 * settings.
 */
#include "installer/core/packagemanagercore.h"

#include "installer/components/component.h"
#include "installer/components/componentmodel.h"
#include "installer/config/constants.h"
#include "installer/config/repository.h"
#include "installer/core/getrepositoriesmetainfojob.h"
#include "installer/core/messageboxhandler.h"
#include "installer/core/licensefiles.h"
#include "installer/core/packagemanagercore_p.h"
#include "installer/core/packagemanagerproxyfactory.h"
#include "installer/core/targetfolder.h"
#include "installer/core/targetlock.h"
#include "installer/payload/binarycontent.h"
#include "installer/payload/errors.h"
#include "installer/payload/ownfiles.h"
#include "installer/payload/verbosewriter.h"
#include "updater/files/fileaccess.h"
#include "updater/discovery/compareversion.h"
#include "updater/discovery/update.h"
#include "updater/records/packageinfo.h"
#include "updater/downloads/filedownloaderproxyfactory.h"

#include <QCoreApplication>
#include <QDate>
#include <QDebug>
#include <QDir>
#include <QMetaType>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QScopedValueRollback>
#include <QSet>

namespace Pakmor {

namespace {

// Process-wide switches, shared by every core in the process, and set through the static setters
// below.
bool sVirtualComponentsVisible = false;
bool sNoForceInstallation = false;

QFont &virtualFont()
{
    static QFont font;
    return font;
}

// The variable that names the log file, and the name used when it is unset. The file lies in the
// target directory.
const QLatin1String scLogFileName("LogFileName");
const QLatin1String scDefaultLogFileName("InstallationLog.txt");

// Guards the creation of the models, which the wizard's pages may ask for from anywhere.
QMutex sModelMutex;

QStringList splitValueList(const QString &text)
{
    static const QRegularExpression commaRegExp(scCommaRegExp);
    // Empty pieces are dropped, so "a,,b" gives "a" and "b", and an empty text gives an empty
    // list.
    return text.split(commaRegExp, Qt::SkipEmptyParts);
}

// An empty version accepts any version of the right name.
bool componentMatches(const Component *component, const QString &name, const QString &version)
{
    // An empty name matches no component. A component's version is checked only when a requirement
    // is given.
    if (name.isEmpty() || component->name() != name)
        return false;
    if (version.isEmpty())
        return true;
    return PackageManagerCore::versionMatches(component->value(scVersion), version);
}

// "name" or "name-requirement": everything after the first "-" is the requirement.
QPair<QString, QString> splitDependency(const QString &text)
{
    // Splits at the first dash: "lib->=2.0" gives "lib" and ">=2.0", and "a-b-1.0" gives "a" and
    // "b-1.0".
    const int dash = text.indexOf(QLatin1Char('-'));
    if (dash < 0)
        return qMakePair(text, QString());
    return qMakePair(text.left(dash), text.mid(dash + 1));
}

// Compressed or uncompressed size of a component that is to be fetched: nothing for one that is
// not selected or is installed already.
quint64 size(Component *component, const QString &key)
{
    if (component->checkState() == Qt::Unchecked || component->isInstalled())
        return 0;
    // A value that is not a decimal number reads as 0.
    return component->value(key).toULongLong(nullptr, 10);
}

// The repositories at the addresses a user wrote; one that cannot be read as written is left
// out with its reason, which shows it without its password.
QSet<Repository> repositoriesFromUserInput(const QStringList &addresses)
{
    QSet<Repository> set;
    for (const QString &address : addresses) {
        QString problem;
        // fromUserInput fills problem when the address cannot be used; an empty problem means the
        // repository is kept.
        const Repository repository = Repository::fromUserInput(address, &problem);
        if (problem.isEmpty())
            set.insert(repository);
        else
            qWarning().noquote() << problem;
    }
    return set;
}

} // namespace

PackageManagerCore::PackageManagerCore(
    qint64 magicMarker, const QList<VexoUpdater::UpdateOperation *> &performedOperations)
    : d(new PackageManagerCorePrivate(this, magicMarker, performedOperations))
{
    // Registered under these names so that queued signals and scripts can carry the two enums.
    qRegisterMetaType<Status>("Pakmor::PackageManagerCore::Status");
    qRegisterMetaType<WizardPage>("Pakmor::PackageManagerCore::WizardPage");
    d->initialize();
    // A maintenance tool starts by deleting what the runs of its installation could not delete
    // at once (what other installations listed is theirs to delete), and by putting right what
    // an update that ended in the middle left, in its own installation only: a start that is
    // refused changes nothing. Both under the target's lock: while another run works on the
    // installation (an operation run or an update check beside an update), its backup is no
    // interrupted update's, and putting it back would take its rollback away; that run puts
    // right what there is when it ends.
    if (!isInstaller() && startRefusal().isEmpty()) {
        // The lock is acquired only when there is a target. With no target, locked stays true, and
        // the start goes ahead as if it held the lock.
        TargetLock lock;
        bool locked = true;
        try {
            if (!d->targetDir().isEmpty())
                lock.acquire(d->targetDir());
        } catch (const Error &error) {
            locked = false;
            qDebug().noquote() << "Leaving the deletions put off and the backup of an update to "
                                  "the run that works on the installation:"
                               << error.message();
        }
        if (locked) {
            // What the start puts right below the target stays inside it (FileAccess), in the
            // folder opened now, which must be the tool's own.
            d->m_ownFolderProblem = d->holdOwnFolder();
            if (d->m_ownFolderProblem.isEmpty()) {
                d->m_updaterApplication.deleteFilesForDelayedDeletion(
                    PackageManagerCorePrivate::maintenanceToolFolder());
                d->repairInterruptedUpdate();
            }
        }
        // The tool's files are held even when another run kept the lock, as long as the folder was
        // not found to belong to someone else.
        if (d->m_ownFolderProblem.isEmpty())
            d->holdToolFiles();
    }
}

PackageManagerCore::~PackageManagerCore()
{
    // The removal tool leaves nothing in the folder it removed, and a canceled or failed
    // installer nothing in a folder it did not install into: the target is as it was before.
    // A start that was refused leaves nothing: a maintenance tool that refused to start may
    // have no installation to write into. A run that ended before its first step (quit on a
    // page, refused at the licence page) changed nothing and has no log to add either.
    if (!isUninstaller() && !(isInstaller() && d->statusCanceledOrFailed()) && !d->m_startRefused
        && d->m_runReachedSteps && startRefusal().isEmpty()) {
        // All the conditions above must hold: not the removal tool, not a canceled or failed
        // installer, not refused at the start, steps were reached, and no refusal now.
        const QString target = value(scTargetDir);
        const QString log
            = QDir(target).absoluteFilePath(value(scLogFileName, scDefaultLogFileName));
        // The log is one of the installation's own files: inside it, never through a link. A
        // link at its name is replaced only in the tool's own installation or one this run
        // made; an installer that did not get that far may not have installed anything there.
        // Without a target there is no installation: the log goes into the working folder.
        QString reason;
        // A maintenance tool, or an installer that succeeded, may replace a link at the log's name
        // (prepareOwnPath). Any other run only checks that the path lies inside the target.
        const bool own = !isInstaller() || d->m_status == Success;
        // With an empty target, QDir resolves the log name against the working folder.
        if (target.isEmpty()
            || (own ? prepareOwnPath(target, log, &reason)
                    : ownPathIsInside(target, log, &reason))) {
            VerboseWriter::instance()->setOutputStream(log);
        } else {
            qDebug().noquote() << "The installation log is not written:" << reason;
        }
    }
    // The private part is released only here, after the log's path has been worked out through
    // value(), which reads from it.
    d.reset();
}

void PackageManagerCore::reset(const QHash<QString, QString> &params)
{
    // Clears the run's outcome and replaces the variable table with params. initialize() then
    // derives the rest again from that table.
    d->m_completeUninstallation = false;
    d->m_needsRestart = false;
    d->m_status = Unfinished;
    d->m_setupHostBinary.clear();
    d->m_vars = params;
    d->initialize();
}

void PackageManagerCore::resetKeepingValues()
{
    const QHash<QString, QString> values = d->m_vars;
    // Passing the values through reset() would let initialize() expand or overwrite them. Writing
    // the saved values back afterwards restores each one exactly as it was.
    reset(values);
    // As they were: no reference in them is expanded again.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        d->m_vars.insert(it.key(), it.value());
}

int PackageManagerCore::status() const
{
    return d->m_status;
}

QString PackageManagerCore::error() const
{
    return d->m_error;
}

QString PackageManagerCore::configurationError() const
{
    return d->m_configurationError;
}

QString PackageManagerCore::startRefusal() const
{
    // The checks run in order and the first problem is returned. An empty text means the start may
    // go ahead.
    const QString name = value(scTargetConfigurationFile, scDefaultConfigurationFile);
    if (!namesFileInside(name)) {
        return tr("Not started: the installed-packages record \"%1\" (TargetConfigurationFile) "
                  "must be a file inside the installation folder \"%2\".")
            .arg(name, QDir::toNativeSeparators(d->targetDir()));
    }
    if (!d->m_ownFolderProblem.isEmpty())
        return tr("Not started: %1").arg(d->m_ownFolderProblem);
    return d->maintenanceRecordProblem();
}

void PackageManagerCore::refuseStart(const QString &reason)
{
    // The flag makes the destructor write no log, even though the status alone would also report a
    // failure.
    d->m_startRefused = true;
    d->setStatus(Failure, reason);
}

void PackageManagerCore::setFailed(const QString &reason)
{
    d->setStatus(Failure, reason);
}

bool PackageManagerCore::finishedWithSuccess() const
{
    // A run that could not do everything still has its maintenance tool written, but failed.
    // A maintenance tool still to be written stands for a run of an earlier pass through the
    // wizard that succeeded; the pass since then counts only when it has not ended otherwise:
    // one that was canceled, or failed, did not do what it was asked.
    return d->m_status == Success || (d->m_needToWriteUninstaller && d->m_status == Unfinished);
}

bool PackageManagerCore::uninstallerWritePending() const
{
    // Still pending until written. A write that failed keeps it pending, as well.
    return d->m_needToWriteUninstaller || d->m_uninstallerWriteFailed;
}

bool PackageManagerCore::needsRestart() const
{
    return d->m_needsRestart;
}

Settings &PackageManagerCore::settings() const
{
    return d->m_settings;
}

bool PackageManagerCore::testChecksum() const
{
    return d->m_testChecksum;
}

void PackageManagerCore::setTestChecksum(bool test)
{
    d->m_testChecksum = test;
}

VexoUpdater::FileDownloaderProxyFactory *PackageManagerCore::proxyFactory() const
{
    // The caller gets a new object on each call: a clone of the set factory, or else a default
    // factory bound to this core.
    if (d->m_proxyFactory)
        return d->m_proxyFactory->clone();
    return new PackageManagerProxyFactory(this);
}

void PackageManagerCore::setProxyFactory(VexoUpdater::FileDownloaderProxyFactory *factory)
{
    // Replaces the held factory, then installs it so that later downloads use it.
    d->m_proxyFactory.reset(factory);
    d->installProxyFactory();
}

void PackageManagerCore::networkSettingsChanged()
{
    // A running metadata fetch is canceled, and the three flags are cleared, so that the next
    // remote fetch repeats every step under the new settings.
    if (d->m_repoMetaInfoJob)
        d->m_repoMetaInfoJob->cancel();
    // The next remote fetch starts afresh.
    d->m_updatesFetched = false;
    d->m_repoFetched = false;
    d->m_updateSourcesAdded = false;
    // Only the maintenance tool's two modes keep the maintenance configuration, so only they write
    // the new network settings there.
    if (isUpdater() || isPackageManager())
        d->writeMaintenanceConfigFiles();
    d->installProxyFactory();
    Q_EMIT coreNetworkSettingsChanged();
}

RunMode PackageManagerCore::runMode() const
{
    return isUpdater() ? UpdatesOnlyMode : AllComponentsMode;
}

bool PackageManagerCore::virtualComponentsVisible()
{
    return sVirtualComponentsVisible;
}

void PackageManagerCore::setVirtualComponentsVisible(bool visible)
{
    sVirtualComponentsVisible = visible;
}

bool PackageManagerCore::noForceInstallation()
{
    return sNoForceInstallation;
}

void PackageManagerCore::setNoForceInstallation(bool value)
{
    sNoForceInstallation = value;
}

QFont PackageManagerCore::virtualComponentsFont()
{
    return virtualFont();
}

void PackageManagerCore::setVirtualComponentsFont(const QFont &font)
{
    virtualFont() = font;
}

QString PackageManagerCore::installerBinaryPath() const
{
    return d->installerBinaryPath();
}

QString PackageManagerCore::replaceVariables(const QString &str) const
{
    return d->replaceVariables(str);
}

QStringList PackageManagerCore::replaceVariables(const QStringList &str) const
{
    QStringList result;
    result.reserve(str.size());
    for (const QString &s : str)
        result.append(d->replaceVariables(s));
    return result;
}

QByteArray PackageManagerCore::replaceVariables(const QByteArray &ba) const
{
    return d->replaceVariables(ba);
}

void PackageManagerCore::setDependsOnLocalInstallerBinary()
{
    d->m_dependsOnLocalInstallerBinary = true;
}

bool PackageManagerCore::localInstallerBinaryUsed()
{
    return true;
}

void PackageManagerCore::setSetupHostBinary(const QString &path)
{
    d->m_setupHostBinary = path;
}

bool PackageManagerCore::containsValue(const QString &key) const
{
    return d->m_vars.contains(key) || d->m_settings.containsValue(key);
}

void PackageManagerCore::setValue(const QString &key, const QString &value)
{
    // Variables are expanded before the comparison. Setting a value that expands to the current
    // text therefore emits no valueChanged.
    const QString replaced = d->replaceVariables(value);
    // A null and an empty text are equal here: an empty value never creates a key.
    if (d->m_vars.value(key) == replaced)
        return;
    d->m_vars.insert(key, replaced);
    Q_EMIT valueChanged(key, replaced);
}

QString PackageManagerCore::value(const QString &key, const QString &defaultValue) const
{
    if (key == scTargetDir) {
        // The configured target directory is only a proposal: the initialisation copies it
        // into the table, and what the user chose replaces it there.
        return targetDirOfValue(d->m_vars.value(key, defaultValue));
    }
    const auto it = d->m_vars.constFind(key);
    if (it != d->m_vars.constEnd())
        return it.value();
    // Settings are consulted only for keys missing from the table. An empty text in the table
    // hides the setting of the same name.
    return d->m_settings.value(key, QVariant(defaultValue)).toString();
}

bool PackageManagerCore::isInstaller() const
{
    return d->isInstaller();
}

bool PackageManagerCore::isOfflineOnly() const
{
    return d->isOfflineOnly();
}

void PackageManagerCore::setUninstaller()
{
    d->m_magicBinaryMarker = BinaryContent::MagicUninstallerMarker;
}

bool PackageManagerCore::isUninstaller() const
{
    return d->isUninstaller();
}

void PackageManagerCore::setUpdater()
{
    d->m_magicBinaryMarker = BinaryContent::MagicUpdaterMarker;
}

bool PackageManagerCore::isUpdater() const
{
    return d->isUpdater();
}

void PackageManagerCore::setPackageManager()
{
    d->m_magicBinaryMarker = BinaryContent::MagicPackageManagerMarker;
}

bool PackageManagerCore::isPackageManager() const
{
    return d->isPackageManager();
}

bool PackageManagerCore::createLocalRepositoryFromBinary() const
{
    return d->m_createLocalRepositoryFromBinary;
}

void PackageManagerCore::setCreateLocalRepositoryFromBinary(bool create)
{
    // Only an offline-only installer can take this option; in any other case the call is ignored.
    if (!isOfflineOnly())
        return;
    d->m_createLocalRepositoryFromBinary = create;
}

QList<Component *> PackageManagerCore::rootComponents() const
{
    return d->m_rootComponents;
}

int PackageManagerCore::rootComponentCount() const
{
    return d->m_rootComponents.count();
}

Component *PackageManagerCore::rootComponent(int i) const
{
    // An index out of range gives a null pointer rather than failing.
    return d->m_rootComponents.value(i, nullptr);
}

void PackageManagerCore::appendRootComponent(Component *component)
{
    d->m_rootComponents.append(component);
    Q_EMIT componentAdded(component);
}

QList<Component *> PackageManagerCore::updaterComponents() const
{
    return d->m_updaterComponents;
}

int PackageManagerCore::updaterComponentCount() const
{
    return d->m_updaterComponents.count();
}

Component *PackageManagerCore::updaterComponent(int i) const
{
    return d->m_updaterComponents.value(i, nullptr);
}

void PackageManagerCore::appendUpdaterComponent(Component *component)
{
    // Marked before it is listed, so that the componentAdded handlers already see it as having an
    // update.
    component->setUpdateAvailable(true);
    d->m_updaterComponents.append(component);
    Q_EMIT componentAdded(component);
}

QList<Component *> PackageManagerCore::availableComponents() const
{
    if (runMode() == UpdatesOnlyMode) {
        // In the updater's mode, the list is the updates, then the other loaded components, then
        // the replacements. Otherwise it is every root, then all descendants of each root, then
        // the replacements.
        return d->m_updaterComponents + d->m_updaterComponentsDeps
            + d->m_updaterDependencyReplacements;
    }
    QList<Component *> components = d->m_rootComponents;
    for (const Component *root : qAsConst(d->m_rootComponents))
        components.append(root->childComponents(true, AllComponentsMode));
    return components + d->m_rootDependencyReplacements;
}

Component *PackageManagerCore::componentByName(const QString &text) const
{
    if (text.isEmpty())
        return nullptr;
    // For example, "lib->=2.0" looks for a component named "lib" whose version passes ">=2.0";
    // "lib" alone accepts any version.
    const QPair<QString, QString> parts = splitDependency(text);
    return subComponentByName(this, parts.first, parts.second);
}

Component *PackageManagerCore::subComponentByName(const PackageManagerCore *core,
                                                  const QString &name, const QString &version,
                                                  Component *check)
{
    if (name.isEmpty())
        return nullptr;
    // Depth-first search: check itself is tested first, then each child's subtree in turn. With no
    // check, the search starts at the roots.
    if (check && componentMatches(check, name, version))
        return check;

    // The updater's lists are searched flat, in list order. check's children are not descended
    // into in this mode.
    if (core->runMode() == UpdatesOnlyMode) {
        const QList<Component *> updaterLists
            = core->d->m_updaterComponents + core->d->m_updaterComponentsDeps;
        for (Component *component : updaterLists) {
            if (componentMatches(component, name, version))
                return component;
        }
        return nullptr;
    }

    const QList<Component *> children
        = check ? check->childComponents(false, AllComponentsMode) : core->d->m_rootComponents;
    for (Component *child : children) {
        if (Component *found = subComponentByName(core, name, version, child))
            return found;
    }
    return nullptr;
}

bool PackageManagerCore::versionMatches(const QString &version, const QString &requirement)
{
    static const QRegularExpression operatorRegExp(
        QRegularExpression::anchoredPattern(QStringLiteral("([<=>]+)(.*)")),
        QRegularExpression::DotMatchesEverythingOption);
    QString op = QStringLiteral("=");
    QString required = requirement;
    // A requirement with no leading operator means "=". For example, "<=2.0" gives op "<=" and
    // required "2.0".
    const QRegularExpressionMatch match = operatorRegExp.match(requirement);
    if (match.hasMatch()) {
        op = match.captured(1);
        required = match.captured(2);
    }

    // "=" is a text comparison: "1.0" does not accept "1.0.0", though ">=1.0" does.
    if (op.contains(QLatin1Char('=')) && version == required)
        return true;
    // "<" accepts when compareVersion(required, version) is positive, and ">" accepts when it is
    // negative. An op made only of "<" or ">" rejects equal versions, and "=>" works like ">=".
    const int comparison = VexoUpdater::compareVersion(required, version);
    if (op.contains(QLatin1Char('<')) && comparison > 0)
        return true;
    return op.contains(QLatin1Char('>')) && comparison < 0;
}

bool PackageManagerCore::fetchRemotePackagesTree()
{
    // Loading the packages' scripts lets events through: whatever they set off may not start
    // another fetch in the middle of this one, which would load the same scripts again.
    if (d->m_fetchingRemoteTree) {
        qWarning() << "A fetch of the remote packages is under way: refused to start another.";
        return false;
    }
    // The rollback clears the guard again on every return below.
    const QScopedValueRollback<bool> fetching(d->m_fetchingRemoteTree, true);
    d->setStatus(Running);
    if (isUninstaller()) {
        d->setStatus(Failure, tr("Application running in Uninstaller mode!"));
        return false;
    }

    const QHash<QString, VexoUpdater::PackageInfo> installed = d->localInstalledPackages();
    // For a maintenance tool, a failure while reading the installed-packages record ends the
    // fetch. An installer goes on without that record.
    if (!isInstaller() && status() == Failure)
        return false;

    if (!d->fetchMetaInformationFromRepositories())
        return false;
    if (!d->addUpdateResourcesFromRepositories(true))
        return false;

    const QList<VexoUpdater::Update *> packages = d->remotePackages();
    if (packages.isEmpty())
        return false;

    const bool built = isUpdater() ? fetchUpdaterPackages(packages, installed)
                                   : fetchAllPackages(packages, installed);
    updateDisplayVersions(scRemoteDisplayVersion);
    // The build's own result alone does not decide success. A cancel or failure set while scripts
    // ran keeps the status from becoming Success.
    if (built && !d->statusCanceledOrFailed())
        d->setStatus(Success);
    return built;
}

bool PackageManagerCore::fetchLocalPackagesTree()
{
    d->setStatus(Running);
    if (!isPackageManager()) {
        d->setStatus(Failure, tr("Application not running in Package Manager mode!"));
        return false;
    }

    const QHash<QString, VexoUpdater::PackageInfo> installed = d->localInstalledPackages();
    // When reading the record has already set a failure, its reason is kept and not replaced by
    // this more general one.
    if (installed.isEmpty()) {
        if (status() != Failure)
            d->setStatus(Failure, tr("No installed packages found."));
        return false;
    }

    Q_EMIT startAllComponentsReset();
    d->clearAllComponentLists();

    QHash<QString, Component *> components;
    for (const VexoUpdater::PackageInfo &package : installed) {
        auto component = std::make_unique<Component>(this);
        component->loadDataFromPackage(package);
        const QString name = component->name();
        // The first record of a name wins. A later duplicate is deleted by its unique_ptr when the
        // loop moves on.
        if (components.contains(name)) {
            qCritical("Could not register component! Component with identifier %s already "
                      "registered.",
                      qPrintable(name));
            continue;
        }
        components.insert(name, component.release());
    }

    if (!d->buildComponentTree(components, false))
        return false;

    updateDisplayVersions(scDisplayVersion);
    Q_EMIT finishAllComponentsReset();
    d->setStatus(Success);
    Q_EMIT setRootComponents(d->m_rootComponents);
    return true;
}

QHash<QString, VexoUpdater::PackageInfo> PackageManagerCore::localInstalledPackages()
{
    return d->localInstalledPackages();
}

QList<VexoUpdater::Update *> PackageManagerCore::remotePackages()
{
    return d->remotePackages();
}

bool PackageManagerCore::fetchAllPackages(const QList<VexoUpdater::Update *> &remotes,
                                          const QHash<QString, VexoUpdater::PackageInfo> &locals)
{
    Q_EMIT startAllComponentsReset();
    d->clearAllComponentLists();

    QHash<QString, Component *> components;
    // The fields are the mode, the package being read, the components built so far, the installed
    // packages, and the replacements found along the way.
    Data data { AllComponentsMode, nullptr, &components, &locals, {} };

    // A package whose data cannot be loaded, or a replaced component whose script fails, ends
    // the build like a failing script in the tree does: no component of it is left behind.
    try {
        for (VexoUpdater::Update *update : remotes) {
            // Checked before each package, because loading scripts lets events through, and a
            // cancel may arrive in the middle.
            if (d->statusCanceledOrFailed()) {
                d->discardAllComponents(components);
                return false;
            }
            auto component = std::make_unique<Component>(this);
            data.package = update;
            component->loadDataFromPackage(*update);
            // A rejected component, one whose name is already registered, is deleted by its
            // unique_ptr.
            if (updateComponentData(data, component.get())) {
                const QString name = component->name();
                components.insert(name, component.release());
            }
        }

        // Installed packages that no repository offers any more stay in the tree.
        for (auto it = locals.cbegin(); it != locals.cend(); ++it) {
            if (components.contains(it.key()))
                continue;
            auto component = std::make_unique<Component>(this);
            component->loadDataFromPackage(it.value());
            components.insert(it.key(), component.release());
        }

        // Replaced components are taken out of the hash here, before the tree is built, so they
        // never appear in it.
        storeReplacedComponents(components, data);
    } catch (const Error &error) {
        d->discardAllComponents(components);
        Q_EMIT finishAllComponentsReset();
        d->setStatus(Failure, error.message());
        return false;
    }

    if (!d->buildComponentTree(components, true))
        return false;

    Q_EMIT finishAllComponentsReset();
    Q_EMIT setRootComponents(d->m_rootComponents);
    return true;
}

bool PackageManagerCore::fetchUpdaterPackages(
    const QList<VexoUpdater::Update *> &remotes,
    const QHash<QString, VexoUpdater::PackageInfo> &locals)
{
    Q_EMIT startUpdaterComponentsReset();
    d->clearUpdaterComponentLists();

    QHash<QString, Component *> updates;
    Data data { UpdatesOnlyMode, nullptr, &updates, &locals, {} };
    QHash<QString, VexoUpdater::PackageInfo> remaining = locals;
    QStringList replacedInstalledNames;
    QHash<QString, Component *> localReplacements;
    bool essentialUpdateFound = false;

    try {
        for (VexoUpdater::Update *update : remotes) {
            if (d->statusCanceledOrFailed()) {
                d->discardUpdaterComponents(updates);
                return false;
            }
            auto created = std::make_unique<Component>(this);
            data.package = update;
            created->loadDataFromPackage(*update);
            if (!updateComponentData(data, created.get()))
                continue;

            Component *component = created.release();
            // Every loaded component is first listed as a dependency candidate. Only one that is a
            // real update moves on to updates below.
            d->m_updaterComponentsDeps.append(component);
            const QString name = component->name();
            remaining.remove(name);

            // A component is a candidate when it is installed under its own name, or when it
            // replaces an installed name. A name it replaces is recorded so that the installed
            // component can be found below.
            bool candidate = locals.contains(name);
            if (!candidate) {
                const QStringList replaces = splitValueList(component->value(scReplaces));
                for (const QString &replaced : replaces) {
                    if (locals.contains(replaced)) {
                        replacedInstalledNames.append(replaced);
                        candidate = true;
                    }
                }
            }
            if (!candidate)
                continue;

            // Only a replaced name installed: the empty record, which every version and date
            // passes.
            const VexoUpdater::PackageInfo installed = locals.value(name);
            // The offered version must rank above the installed one. With only a replaced name
            // installed, the empty record's version lets any version through.
            if (VexoUpdater::compareVersion(component->value(scVersion), installed.version) <= 0)
                continue;
            // An unreadable release date is a null date, earlier than every real one.
            const QDate releaseDate = QVariant(component->value(scReleaseDate)).toDate();
            // A release date earlier than the installed package's last update date rejects the
            // component, even when its version is higher.
            if (releaseDate < installed.lastUpdateDate)
                continue;

            if (component->value(scEssential, scFalse).toLower() == scTrue)
                essentialUpdateFound = true;
            // Removes the component appended above; nothing has been appended since, so the last
            // entry is this one.
            d->m_updaterComponentsDeps.removeLast();
            updates.insert(name, component);
        }

        // Installed packages that no repository offers are loaded from their records. Those that
        // an update replaces are also gathered for storeReplacedComponents.
        for (auto it = remaining.cbegin(); it != remaining.cend(); ++it) {
            auto *component = new Component(this);
            d->m_updaterComponentsDeps.append(component);
            component->loadDataFromPackage(it.value());
            if (replacedInstalledNames.contains(it.key()))
                localReplacements.insert(it.key(), component);
        }

        // The updates are added under their own names, so that a replaced name that belongs to an
        // update can be taken out as well.
        for (auto it = updates.cbegin(); it != updates.cend(); ++it)
            localReplacements.insert(it.key(), it.value());
        storeReplacedComponents(localReplacements, data);
    } catch (const Error &error) {
        d->discardUpdaterComponents(updates);
        Q_EMIT finishUpdaterComponentsReset();
        d->setStatus(Failure, error.message());
        return false;
    }

    try {
        if (updates.isEmpty()) {
            // With nothing to update, all the lists are cleared, the dependency candidates too,
            // and the fetch still succeeds with an empty list.
            d->clearUpdaterComponentLists();
            Q_EMIT finishUpdaterComponentsReset();
            Q_EMIT setRootComponents(d->m_updaterComponents);
            return true;
        }

        // Listed in one order at every start.
        const QStringList names = PackageManagerCorePrivate::namesInDisplayOrder(updates);
        for (const QString &name : names) {
            if (d->statusCanceledOrFailed()) {
                d->discardUpdaterComponents(updates);
                return false;
            }
            Component *component = updates.value(name);
            // Each update's script is loaded, the update is checked and appended in display order,
            // and appending emits componentAdded.
            component->loadComponentScript();
            component->setCheckState(Qt::Checked);
            appendUpdaterComponent(component);
        }

        // The lists stay as they are from here: every script sees the same components.
        const PackageManagerCorePrivate::HeldComponentSnapshot snapshot(d.get());
        for (Component *component : qAsConst(d->m_updaterComponentsDeps)) {
            if (d->statusCanceledOrFailed()) {
                d->discardUpdaterComponents(updates);
                return false;
            }
            component->loadComponentScript();
            // Installed dependency candidates start checked, so that they are not taken as
            // selected for removal.
            if (component->isInstalled())
                component->setCheckState(Qt::Checked);
        }

        // An essential update is installed on its own: it is forced, and every other update
        // waits for a later run.
        if (essentialUpdateFound) {
            for (Component *component : qAsConst(updates)) {
                if (d->statusCanceledOrFailed()) {
                    d->discardUpdaterComponents(updates);
                    return false;
                }
                component->setCheckable(false);
                component->setSelectable(false);
                // Only an update whose Essential value is not "true" gets here; it is turned off
                // and unchecked. An essential one stays enabled and checked, and in both cases the
                // user cannot change the choice.
                if (component->value(scEssential, scFalse).toLower() == scFalse) {
                    component->setEnabled(false);
                    component->setCheckState(Qt::Unchecked);
                } else {
                    component->setEnabled(true);
                }
            }
        }

        Q_EMIT finishUpdaterComponentsReset();
        Q_EMIT setRootComponents(d->m_updaterComponents);
        return true;
    } catch (const Error &error) {
        d->discardUpdaterComponents(updates);
        Q_EMIT finishUpdaterComponentsReset();
        d->setStatus(Failure, error.message());
        // Beyond the failure status, the user is shown the error in a critical box addressed as
        // "Error".
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                                    QLatin1String("Error"), tr("Error"), error.message());
        return false;
    }
}

bool PackageManagerCore::updateComponentData(Data &data, Component *component)
{
    const QString name = data.package->data(scName).toString();
    // A second package of the same name is refused, and the caller deletes the component.
    if (data.components->contains(name)) {
        qCritical("Could not register component! Component with identifier %s already "
                  "registered.",
                  qPrintable(name));
        return false;
    }

    // Starts as not installed; only a match in the installed-packages record below changes that.
    component->setUninstalled();

    if (isVerbose()) {
        // Many packages share one folder; say each folder once.
        static QString lastLocalPath;
        const QString localPath = component->localTempPath();
        if (localPath != lastLocalPath)
            qDebug() << "Url is:" << localPath;
        lastLocalPath = localPath;
    }

    // Metadata from the installer's own payload has no repository.
    if (d->m_repoMetaInfoJob) {
        const Repository repository
            = d->m_repoMetaInfoJob->repositoryForTemporaryDirectory(component->localTempPath());
        component->setRepositoryUrl(repository.url());
        component->setValue(QLatin1String("username"), repository.username());
        component->setValue(QLatin1String("password"), repository.password());
    }

    // Only components from an online repository have archives to download.
    if (component->isFromOnlineRepository()) {
        const QStringList archives
            = splitValueList(data.package->data(scDownloadableArchives).toString());
        for (const QString &archive : archives)
            component->addDownloadableArchive(archive);
    }

    const QStringList replaces = splitValueList(data.package->data(scReplaces).toString());
    if (!replaces.isEmpty())
        data.replacementToExchangeables.insert(component, replaces);

    // An installer takes every package as not installed, so the installed record is not consulted.
    if (isInstaller())
        return true;

    const auto installed = data.installedPackages->constFind(name);
    if (installed != data.installedPackages->constEnd()) {
        component->setInstalled();
        component->setValue(scInstalledVersion, installed.value().version);
    } else if (isPackageManager()) {
        // A package that replaces an installed one counts as installed in its place.
        for (const QString &replaced : replaces) {
            const auto replacedPackage = data.installedPackages->constFind(replaced);
            if (replacedPackage != data.installedPackages->constEnd()) {
                component->setInstalled();
                component->setValue(scInstalledVersion, replacedPackage.value().version);
                break;
            }
        }
    }
    return true;
}

void PackageManagerCore::storeReplacedComponents(QHash<QString, Component *> &components,
                                                 const Data &data)
{
    for (auto it = data.replacementToExchangeables.cbegin();
         it != data.replacementToExchangeables.cend(); ++it) {
        for (const QString &replacedName : it.value()) {
            // take() removes the replaced component, so it leaves the tree and lives only in the
            // replacement lists. A missing name is skipped, and a warning is logged only in the
            // updater's mode.
            Component *replaced = components.take(replacedName);
            if (!replaced) {
                if (data.runMode == UpdatesOnlyMode) {
                    qWarning() << replacedName << "- Does not exist in the repositories anymore.";
                }
                continue;
            }
            // Listed before its script loads, so that a failing script leaves it to be
            // deleted with the lists.
            d->replacementDependencyComponents(data.runMode).append(replaced);
            d->componentsToReplace(data.runMode)
                .insert(replacedName, qMakePair(it.key(), replaced));
            replaced->loadComponentScript();
        }
    }
}

void PackageManagerCore::updateDisplayVersions(const QString &displayKey)
{
    QHash<QString, Component *> components;
    const QList<Component *> available = availableComponents();
    // When two components share a name, the later one in availableComponents() is the one looked
    // up.
    for (Component *component : available)
        components.insert(component->name(), component);

    for (auto it = components.cbegin(); it != components.cend(); ++it) {
        QHash<QString, bool> visited;
        if (it.value()->isInstalled()) {
            // An installed component gets its installed version through the inheritance chain.
            // Every component then gets its offered version under displayKey, and an empty result
            // is shown as "invalid".
            it.value()->setValue(
                scDisplayVersion,
                findDisplayVersion(it.key(), components, scInstalledVersion, visited));
        }
        visited.clear();
        const QString version = findDisplayVersion(it.key(), components, scVersion, visited);
        it.value()->setValue(displayKey, version.isEmpty() ? tr("invalid") : version);
    }
}

QString PackageManagerCore::findDisplayVersion(const QString &componentName,
                                               const QHash<QString, Component *> &components,
                                               const QString &versionKey,
                                               QHash<QString, bool> &visited)
{
    // A name no component has gives an empty text, and so does a cycle. For example, if A inherits
    // from B and B has "2.0", A shows "2.0"; if A inherits from B and B from A, both end empty.
    const Component *component = components.value(componentName, nullptr);
    if (!component)
        return QString();
    const QString inheritFrom = component->value(scInheritVersion);
    visited.insert(componentName, true);
    if (inheritFrom.isEmpty())
        return component->value(versionKey);
    if (visited.contains(inheritFrom))
        return QString(); // a cycle
    return findDisplayVersion(inheritFrom, components, versionKey, visited);
}

ComponentModel *PackageManagerCore::defaultComponentModel() const
{
    // The mutex makes concurrent first calls create a single model.
    QMutexLocker locker(&sModelMutex);
    if (!d->m_defaultModel) {
        d->m_defaultModel = componentModel(const_cast<PackageManagerCore *>(this),
                                           QLatin1String("AllComponentsModel"));
    }
    return d->m_defaultModel;
}

ComponentModel *PackageManagerCore::updaterComponentModel() const
{
    QMutexLocker locker(&sModelMutex);
    if (!d->m_updaterModel) {
        d->m_updaterModel = componentModel(const_cast<PackageManagerCore *>(this),
                                           QLatin1String("UpdaterComponentsModel"));
    }
    return d->m_updaterModel;
}

bool PackageManagerCore::componentModelFollowsOther(const ComponentModel *model) const
{
    QMutexLocker locker(&sModelMutex);
    if (!model || !d->m_defaultModel || !d->m_updaterModel)
        return false;
    // True only when both models exist and model is the one that does not belong to the current
    // mode: the default model in the updater, the updater model otherwise.
    return model == (isUpdater() ? d->m_defaultModel : d->m_updaterModel);
}

ComponentModel *PackageManagerCore::componentModel(PackageManagerCore *core,
                                                   const QString &objectName) const
{
    // Four columns, parented to the core. setRootComponents feeds the model, and a change of its
    // default check state invalidates the install list.
    auto *model = new ComponentModel(4, core);
    model->setObjectName(objectName);
    model->setHeaderData(0, Qt::Horizontal,
                         QCoreApplication::translate("Pakmor::ComponentModel", "Component Name"));
    model->setHeaderData(
        1, Qt::Horizontal,
        QCoreApplication::translate("Pakmor::ComponentModel", "Installed Version"));
    model->setHeaderData(2, Qt::Horizontal,
                         QCoreApplication::translate("Pakmor::ComponentModel", "New Version"));
    model->setHeaderData(3, Qt::Horizontal,
                         QCoreApplication::translate("Pakmor::ComponentModel", "Size"));
    connect(core, &PackageManagerCore::setRootComponents, model,
            &ComponentModel::setRootComponents);
    connect(model, &ComponentModel::defaultCheckStateChanged, core,
            &PackageManagerCore::componentsToInstallNeedsRecalculation);
    return model;
}

void PackageManagerCore::setTemporaryRepositories(const QStringList &repositories, bool replace)
{
    // Addresses that cannot be read are dropped with a warning; the rest are passed to the
    // settings.
    d->m_settings.setTemporaryRepositories(repositoriesFromUserInput(repositories), replace);
}

void PackageManagerCore::addUserRepositories(const QStringList &repositories)
{
    d->m_settings.addUserRepositories(repositoriesFromUserInput(repositories));
}

void PackageManagerCore::languageChanged()
{
    const QList<Component *> components = availableComponents();
    for (Component *component : components)
        component->languageChanged();
}

void PackageManagerCore::setCompleteUninstallation(bool complete)
{
    d->m_completeUninstallation = complete;
}

void PackageManagerCore::componentsToInstallNeedsRecalculation()
{
    d->m_componentsToInstallCalculated = false;
}

// -- component resolution

ComponentLookup::ComponentLookup(const PackageManagerCorePrivate *d)
    : m_d(d)
{ }

// The tables are made on first use: the install list needs only the names, the removal both.
const QHash<QString, QList<Component *>> &ComponentLookup::byName() const
{
    if (m_byNameBuilt)
        return m_byName;
    m_byNameBuilt = true;
    // The order of PackageManagerCore::subComponentByName: the updater's lists flat, or the tree
    // depth-first from the first root, so that the first component of a name listed here is
    // the one that componentByName() finds.
    if (m_d->m_core->runMode() == UpdatesOnlyMode) {
        // All components of one name are kept in search order, so the lookup below can skip those
        // whose version does not match.
        for (Component *component : m_d->m_updaterComponents + m_d->m_updaterComponentsDeps)
            m_byName[component->name()].append(component);
    } else {
        for (Component *root : m_d->m_rootComponents) {
            m_byName[root->name()].append(root);
            for (Component *child : root->childComponents(true, AllComponentsMode))
                m_byName[child->name()].append(child);
        }
    }
    return m_byName;
}

const QHash<QString, QList<QPair<Component *, QString>>> &ComponentLookup::dependants() const
{
    if (m_dependantsBuilt)
        return m_dependants;
    m_dependantsBuilt = true;
    // Maps each dependency name to its dependants, each paired with the version requirement it
    // states. Entries whose name part is empty are skipped.
    for (Component *component : m_d->m_core->availableComponents()) {
        for (const QString &entry : component->dependencies()) {
            const QPair<QString, QString> parts = splitDependency(entry);
            if (!parts.first.isEmpty())
                m_dependants[parts.first].append(qMakePair(component, parts.second));
        }
    }
    return m_dependants;
}

const QList<Component *> &ComponentLookup::automaticCandidates() const
{
    if (m_automaticCandidatesBuilt)
        return m_automaticCandidates;
    m_automaticCandidatesBuilt = true;
    // In the full tree only the descendants count: the roots themselves are not candidates.
    if (m_d->m_core->runMode() == UpdatesOnlyMode) {
        m_automaticCandidates = m_d->m_updaterComponents + m_d->m_updaterComponentsDeps;
    } else {
        for (Component *root : m_d->m_rootComponents)
            m_automaticCandidates.append(root->childComponents(true, AllComponentsMode));
    }
    return m_automaticCandidates;
}

Component *ComponentLookup::componentByName(const QString &text) const
{
    if (text.isEmpty())
        return nullptr;
    const QPair<QString, QString> parts = splitDependency(text);
    // Returns the first component of the name, in search order, whose version passes the
    // requirement.
    for (Component *component : byName().value(parts.first)) {
        if (componentMatches(component, parts.first, parts.second))
            return component;
    }
    return nullptr;
}

QList<Component *> ComponentLookup::dependees(const Component *component) const
{
    QList<Component *> result;
    if (!component)
        return result;
    // Lists only the dependants whose requirement this component's version meets. For example, X
    // requiring "lib->=2.0" is not returned for a lib at "1.0".
    for (const auto &dependant : dependants().value(component->name())) {
        if (componentMatches(component, component->name(), dependant.second))
            result.append(dependant.first);
    }
    return result;
}

QList<Component *> PackageManagerCore::dependees(const Component *component) const
{
    if (!component)
        return {};
    // A fresh lookup per call, so its tables reflect the lists as they are now.
    return ComponentLookup(d.get()).dependees(component);
}

QList<Component *> PackageManagerCore::dependencies(const Component *component,
                                                    QStringList &missingComponents) const
{
    QList<Component *> result;
    // Unresolved entries are appended to missingComponents, which is not cleared first.
    for (const QString &entry : component->dependencies()) {
        if (Component *found = componentByName(entry))
            result.append(found);
        else
            missingComponents.append(entry);
    }
    return result;
}

bool PackageManagerCore::calculateComponentsToInstall() const
{
    return d->calculateComponentsToInstall();
}

QList<Component *> PackageManagerCore::orderedComponentsToInstall() const
{
    return d->m_orderedComponentsToInstall;
}

QList<QPair<QString, QString>> PackageManagerCore::licensesToAccept() const
{
    // The maintenance tool's target is its installation.
    const bool askAll = !isPackageManager() && !isUpdater();
    // The record excludes steps being undone, so a licence whose step is being removed must be
    // accepted again.
    const QList<VexoUpdater::UpdateOperation *> record = installedSteps();
    // Recomputes the install list first, so the ordered list read next is current.
    calculateComponentsToInstall();
    QList<QPair<QString, QString>> licenses;
    const QList<Component *> components = orderedComponentsToInstall();
    for (const Component *component : components) {
        const QHash<QString, QPair<QString, QString>> own = component->licenses();
        for (auto it = own.cbegin(); it != own.cend(); ++it) {
            // Compares by file name and text, but returns the licence's name with its text. The
            // same pair can appear twice when two components carry it.
            if (askAll || !holdsAcceptedLicense(record, component->name(), it->first, it->second)) {
                licenses.append(qMakePair(it.key(), it->second));
            }
        }
    }
    return licenses;
}

void PackageManagerCore::setAcceptedLicenses(const QList<QPair<QString, QString>> &licenses)
{
    d->m_acceptedLicenses = licenses;
}

QStringList PackageManagerCore::licensesNotAccepted() const
{
    QStringList names;
    const QList<QPair<QString, QString>> asked = licensesToAccept();
    for (const QPair<QString, QString> &license : asked) {
        // A name counts as accepted only when setAcceptedLicenses received exactly that name with
        // that text. Each name is listed once.
        if (!d->m_acceptedLicenses.contains(license) && !names.contains(license.first))
            names.append(license.first);
    }
    return names;
}

QList<VexoUpdater::UpdateOperation *> PackageManagerCore::installedSteps() const
{
    QList<VexoUpdater::UpdateOperation *> steps;
    // The installed-packages steps as they stand now: any step being undone is left out.
    for (VexoUpdater::UpdateOperation *operation : qAsConst(d->m_performedOperationsOld)) {
        if (!d->m_stepsBeingUndone.contains(operation))
            steps.append(operation);
    }
    return steps;
}

void PackageManagerCore::setStepsReached()
{
    d->m_runReachedSteps = true;
}

QString PackageManagerCore::installReason(Component *component) const
{
    return d->installReason(component);
}

QString PackageManagerCore::componentsToInstallError() const
{
    return d->m_componentsToInstallError;
}

bool PackageManagerCore::calculateComponentsToUninstall() const
{
    return d->calculateComponentsToUninstall();
}

QList<Component *> PackageManagerCore::componentsToUninstall() const
{
    return d->m_componentsToUninstall.values();
}

void PackageManagerCore::resetComponentsToUserCheckedState()
{
    d->resetComponentsToUserCheckedState();
}

quint64 PackageManagerCore::requiredDiskSpace() const
{
    quint64 result = 0;
    // The total of each root's updateUncompressedSize.
    for (Component *root : qAsConst(d->m_rootComponents))
        result += root->updateUncompressedSize();
    return result;
}

quint64 PackageManagerCore::requiredTemporaryDiskSpace() const
{
    quint64 result = 0;
    // Only the compressed sizes of components that are selected and not yet installed count; the
    // others add 0.
    for (Component *component : qAsConst(d->m_orderedComponentsToInstall))
        result += size(component, scCompressedSize);
    return result;
}

} // namespace Pakmor
