#include "installer/core/packagemanagercore_p.h"

#include "installer/config/constants.h"
#include "installer/core/progresscoordinator.h"
#include "installer/payload/binarycontent.h"
#include "installer/payload/errors.h"
#include "installer/payload/utils.h"
#include "installer/privileged/fsengineclienthandler.h"
#include "installer/privileged/helperprotocol.h"
#include "installer/privileged/qsettingswrapper.h"
#include "updater/discovery/updatesourcesinfo.h"
#include "updater/operations/updateoperation.h"
#include "updater/records/packagesinfo.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QUrl>
#include <QVariant>

namespace Pakmor {

// The helper client of the process: the first engine sets it up, later ones reuse it with
// its port and start command.
static FSEngineClientHandler *sClientHandlerInstance = nullptr;

namespace {

const QLatin1String scRootDir("rootDir");
const QLatin1String scHomeDir("homeDir");
const QLatin1String scOs("os");
// Scripts written for the product test for this value.
const QLatin1String scOsValue("mac");

const QLatin1String scConfigPath(":/metadata/installer-config/config.xml");
const QLatin1String scConfigPrefix(":/metadata/installer-config/");
const QLatin1String scInternalConfig(":/config/config-internal.ini");
const QLatin1String scOfflineOnly("offlineOnly");
// The installer's own payload is always one of its package sources.
const QLatin1String scPayloadSource("resource://metadata/");

// A port for the helper, from a random start through the whole range, that nothing holds
// now: a taken port would only show when the helper fails to listen, after the user typed
// the password. Without a free one the random port is kept and the helper reports it.
quint16 choosePort()
{
    const int first = int(QRandomGenerator::global()->bounded(HelperProtocol::PortCount));
    for (int i = 0; i < HelperProtocol::PortCount; ++i) {
        const quint16 port
            = quint16(HelperProtocol::FirstPort + (first + i) % HelperProtocol::PortCount);
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, port))
            return port;
    }
    return quint16(HelperProtocol::FirstPort + first);
}

} // namespace

PackageManagerCorePrivate::PackageManagerCorePrivate(
    PackageManagerCore *core, qint64 magicInstallerMarker,
    const QList<VexoUpdater::UpdateOperation *> &performedOperations)
    : m_updaterApplication(nullptr, nullptr)
    , m_performedOperationsOld(performedOperations)
    , m_core(core)
    , m_magicBinaryMarker(magicInstallerMarker)
{
    if (!sClientHandlerInstance) {
        sClientHandlerInstance = FSEngineClientHandler::instance();
        const quint16 port = choosePort();
        sClientHandlerInstance->init(port, QHostAddress(QHostAddress::LocalHost));
        // The client hands the key to the helper on its standard input, never on the
        // command line.
        sClientHandlerInstance->setStartServerCommand(
            QCoreApplication::applicationFilePath(),
            QStringList { HelperProtocol::scStartServerArgument, QString::number(port),
                          sClientHandlerInstance->authorizationKey() },
            true);
    }
    m_FSEngineClientHandler = sClientHandlerInstance;

    connect(this, &PackageManagerCorePrivate::installationStarted, core,
            &PackageManagerCore::installationStarted);
    connect(this, &PackageManagerCorePrivate::installationFinished, core,
            &PackageManagerCore::installationFinished);
    connect(this, &PackageManagerCorePrivate::uninstallationStarted, core,
            &PackageManagerCore::uninstallationStarted);
    connect(this, &PackageManagerCorePrivate::uninstallationFinished, core,
            &PackageManagerCore::uninstallationFinished);
}

PackageManagerCorePrivate::~PackageManagerCorePrivate()
{
    qDeleteAll(m_performedOperationsOld);
    m_performedOperationsOld.clear();
    // The helper may end once nobody routes through it.
    m_FSEngineClientHandler->setActive(false);
}

void PackageManagerCorePrivate::initialize()
{
    m_componentsToInstallCalculated = false;
    m_createLocalRepositoryFromBinary = false;

    m_vars.insert(scRootDir, QDir::rootPath());
    m_vars.insert(scHomeDir, QDir::homePath());
    m_vars.insert(scTargetConfigurationFile, scDefaultConfigurationFile);
    m_vars.insert(scOs, scOsValue);

    if (readConfiguration())
        applyConfiguration();
}

bool PackageManagerCorePrivate::readConfiguration()
{
    try {
        m_settings = Settings::fromFileAndPrefix(scConfigPath, scConfigPrefix);
    } catch (const Error &e) {
        qCritical("Could not parse Config: %s", qPrintable(e.message()));
        return false;
    }
    return true;
}

// Everything that needs a readable configuration: its values, the installed-packages record
// it locates, and the engine's hold on the operations and the progress of its runs.
void PackageManagerCorePrivate::applyConfiguration()
{
    // In this order: each replacement sees the entries inserted before it.
    m_vars.insert(scProductName, m_settings.applicationName());
    m_vars.insert(scProductVersion, m_settings.applicationVersion());
    m_vars.insert(scTitle, m_settings.title());
    m_vars.insert(scPublisher, m_settings.publisher());
    m_vars.insert(scUrl, m_settings.url());
    m_vars.insert(scStartMenuDir, m_settings.startMenuDir());
    m_vars.insert(scTargetConfigurationFile, m_settings.configurationFileName());
    m_vars.insert(scLogoPixmap, m_settings.logo());
    m_vars.insert(scLogoSmallPixmap, m_settings.logoSmall());
    m_vars.insert(scWatermarkPixmap, m_settings.watermark());
    m_vars.insert(scRunProgram, replaceVariables(m_settings.runProgram()));
    const QString description = m_settings.runProgramDescription();
    if (!description.isEmpty())
        m_vars.insert(scRunProgramDescription, description);
    m_vars.insert(scTargetDir, replaceVariables(m_settings.targetDir()));
    m_vars.insert(scRemoveTargetDir, replaceVariables(m_settings.removeTargetDir()));

    const QVariant core = QVariant::fromValue(m_core);
    for (VexoUpdater::UpdateOperation *operation : qAsConst(m_performedOperationsOld))
        operation->setValue(scInstaller, core);

    // Exactly one connection each, however often the engine is initialised.
    ProgressCoordinator *const progress = ProgressCoordinator::instance();
    disconnect(this, &PackageManagerCorePrivate::installationStarted, progress,
               &ProgressCoordinator::reset);
    connect(this, &PackageManagerCorePrivate::installationStarted, progress,
            &ProgressCoordinator::reset);
    disconnect(this, &PackageManagerCorePrivate::uninstallationStarted, progress,
               &ProgressCoordinator::reset);
    connect(this, &PackageManagerCorePrivate::uninstallationStarted, progress,
            &ProgressCoordinator::reset);

    // The update sources are made anew by every fetch; no file keeps them.
    m_updaterApplication.updateSourcesInfo()->setFileName(QString());

    VexoUpdater::PackagesInfo *const packages = m_updaterApplication.packagesInfo();
    packages->setFileName(componentsXmlPath());
    if (packages->applicationName().isEmpty())
        packages->setApplicationName(m_settings.applicationName());
    if (packages->applicationVersion().isEmpty())
        packages->setApplicationVersion(m_settings.applicationVersion());

    if (isInstaller()) {
        m_updaterApplication.addUpdateSource(m_settings.applicationName(),
                                             m_settings.applicationName(), QString(),
                                             QUrl(scPayloadSource), 0);
        m_updaterApplication.updateSourcesInfo()->setModified(false);
    }
}

void PackageManagerCorePrivate::setStatus(int status, const QString &error)
{
    m_error = error;
    if (!error.isEmpty())
        qDebug() << m_error;
    if (m_status == status)
        return;
    m_status = status;
    Q_EMIT m_core->statusChanged(PackageManagerCore::Status(status));
}

bool PackageManagerCorePrivate::statusCanceledOrFailed() const
{
    return m_status == PackageManagerCore::Canceled || m_status == PackageManagerCore::Failure;
}

bool PackageManagerCorePrivate::isInstaller() const
{
    return m_magicBinaryMarker == BinaryContent::MagicInstallerMarker;
}

bool PackageManagerCorePrivate::isUninstaller() const
{
    return m_magicBinaryMarker == BinaryContent::MagicUninstallerMarker;
}

bool PackageManagerCorePrivate::isUpdater() const
{
    return m_magicBinaryMarker == BinaryContent::MagicUpdaterMarker;
}

bool PackageManagerCorePrivate::isPackageManager() const
{
    return m_magicBinaryMarker == BinaryContent::MagicPackageManagerMarker;
}

bool PackageManagerCorePrivate::isOfflineOnly() const
{
    if (!isInstaller())
        return false;
    // Nothing of ours creates this resource; an installer built with it says so here.
    QSettingsWrapper internal(scInternalConfig, QSettingsWrapper::IniFormat);
    return internal.value(scOfflineOnly, false).toBool();
}

QString PackageManagerCorePrivate::targetDir() const
{
    return m_core->value(scTargetDir);
}

QString PackageManagerCorePrivate::configurationFileName() const
{
    return m_core->value(scTargetConfigurationFile, scDefaultConfigurationFile);
}

QString PackageManagerCorePrivate::componentsXmlPath() const
{
    return QDir::toNativeSeparators(
        QDir(QDir::cleanPath(targetDir())).absoluteFilePath(configurationFileName()));
}

QString PackageManagerCorePrivate::installerBinaryPath() const
{
    return QCoreApplication::applicationFilePath();
}

QString PackageManagerCorePrivate::replaceVariables(const QString &str) const
{
    return replaceDelimited(str, QLatin1Char('@'),
                            [this](const QString &name) { return m_core->value(name); });
}

QByteArray PackageManagerCorePrivate::replaceVariables(const QByteArray &ba) const
{
    return replaceDelimited(ba, '@', [this](const QByteArray &name) {
        return m_core->value(QString::fromLocal8Bit(name)).toLocal8Bit();
    });
}

void PackageManagerCorePrivate::infoMessage(VexoJob *job, const QString &message)
{
    Q_UNUSED(job)
    Q_EMIT m_core->metaJobInfoMessage(message);
}

} // namespace Pakmor
