#include "installer/core/packagemanagercore.h"

#include "installer/components/component.h"
#include "installer/config/constants.h"
#include "installer/core/packagemanagercore_p.h"
#include "installer/core/packagemanagerproxyfactory.h"
#include "installer/payload/binarycontent.h"
#include "installer/payload/verbosewriter.h"
#include "updater/discovery/compareversion.h"
#include "updater/downloads/filedownloaderproxyfactory.h"

#include <QDir>
#include <QMetaType>
#include <QRegularExpression>

namespace Pakmor {

namespace {

bool sVirtualComponentsVisible = false;
bool sNoForceInstallation = false;

QFont &virtualFont()
{
    static QFont font;
    return font;
}

const QLatin1String scLogFileName("LogFileName");
const QLatin1String scDefaultLogFileName("InstallationLog.txt");

// An empty version accepts any version of the right name.
bool componentMatches(const Component *component, const QString &name, const QString &version)
{
    if (name.isEmpty() || component->name() != name)
        return false;
    if (version.isEmpty())
        return true;
    return PackageManagerCore::versionMatches(component->value(scVersion), version);
}

} // namespace

PackageManagerCore::PackageManagerCore(
    qint64 magicMarker, const QList<VexoUpdater::UpdateOperation *> &performedOperations)
    : d(new PackageManagerCorePrivate(this, magicMarker, performedOperations))
{
    qRegisterMetaType<Status>("Pakmor::PackageManagerCore::Status");
    qRegisterMetaType<WizardPage>("Pakmor::PackageManagerCore::WizardPage");
    d->initialize();
}

PackageManagerCore::~PackageManagerCore()
{
    // The removal tool leaves nothing in the folder it removed, and a canceled installer
    // nothing in a folder the user did not want.
    if (!isUninstaller() && !(isInstaller() && status() == Canceled)) {
        VerboseWriter::instance()->setOutputStream(
            QDir(value(scTargetDir)).absoluteFilePath(value(scLogFileName, scDefaultLogFileName)));
    }
    d.reset();
}

void PackageManagerCore::reset(const QHash<QString, QString> &params)
{
    d->m_completeUninstallation = false;
    d->m_needsRestart = false;
    d->m_status = Unfinished;
    d->m_setupHostBinary.clear();
    d->m_vars = params;
    d->initialize();
}

int PackageManagerCore::status() const
{
    return d->m_status;
}

QString PackageManagerCore::error() const
{
    return d->m_error;
}

bool PackageManagerCore::finishedWithSuccess() const
{
    return d->m_status == Success || d->m_needToWriteUninstaller;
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
    if (d->m_proxyFactory)
        return d->m_proxyFactory->clone();
    return new PackageManagerProxyFactory(this);
}

void PackageManagerCore::setProxyFactory(VexoUpdater::FileDownloaderProxyFactory *factory)
{
    d->m_proxyFactory.reset(factory);
    d->installProxyFactory();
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
        const QString dir = d->m_vars.value(key, defaultValue);
        if (dir.startsWith(QLatin1String("~/")))
            return QDir::home().absoluteFilePath(dir.mid(2));
        return dir;
    }
    const auto it = d->m_vars.constFind(key);
    if (it != d->m_vars.constEnd())
        return it.value();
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
    component->setUpdateAvailable(true);
    d->m_updaterComponents.append(component);
    Q_EMIT componentAdded(component);
}

QList<Component *> PackageManagerCore::availableComponents() const
{
    if (runMode() == UpdatesOnlyMode) {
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
    const int dash = text.indexOf(QLatin1Char('-'));
    if (dash < 0)
        return subComponentByName(this, text);
    return subComponentByName(this, text.left(dash), text.mid(dash + 1));
}

Component *PackageManagerCore::subComponentByName(const PackageManagerCore *core,
                                                  const QString &name, const QString &version,
                                                  Component *check)
{
    if (name.isEmpty())
        return nullptr;
    if (check && componentMatches(check, name, version))
        return check;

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
    const QRegularExpressionMatch match = operatorRegExp.match(requirement);
    if (match.hasMatch()) {
        op = match.captured(1);
        required = match.captured(2);
    }

    // "=" is a text comparison: "1.0" does not accept "1.0.0", though ">=1.0" does.
    if (op.contains(QLatin1Char('=')) && version == required)
        return true;
    const int comparison = VexoUpdater::compareVersion(required, version);
    if (op.contains(QLatin1Char('<')) && comparison > 0)
        return true;
    return op.contains(QLatin1Char('>')) && comparison < 0;
}

void PackageManagerCore::setCompleteUninstallation(bool complete)
{
    d->m_completeUninstallation = complete;
}

void PackageManagerCore::componentsToInstallNeedsRecalculation()
{
    d->m_componentsToInstallCalculated = false;
}

} // namespace Pakmor
