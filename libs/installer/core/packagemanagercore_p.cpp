#include "installer/core/packagemanagercore_p.h"

#include "installer/components/component.h"
#include "installer/components/componentmodel.h"
#include "installer/config/constants.h"
#include "installer/config/repository.h"
#include "installer/core/getrepositoriesmetainfojob.h"
#include "installer/core/getrepositorymetainfojob.h"
#include "installer/core/maintenanceini.h"
#include "installer/core/messageboxhandler.h"
#include "installer/core/progresscoordinator.h"
#include "installer/core/targetfolder.h"
#include "installer/core/workerwait.h"
#include "installer/payload/binarycontent.h"
#include "installer/payload/componentindex.h"
#include "installer/payload/datablockwriter.h"
#include "installer/payload/errors.h"
#include "installer/payload/fileutils.h"
#include "installer/payload/ownfiles.h"
#include "installer/payload/utils.h"
#include "installer/privileged/fsengineclienthandler.h"
#include "installer/privileged/helperprotocol.h"
#include "installer/privileged/qsettingswrapper.h"
#include "updater/common/untrustedxmlreader.h"
#include "updater/discovery/updatestextbounds.h"
#include "updater/common/urltext.h"
#include "updater/common/xmlrecordutils.h"
#include "updater/discovery/updatefinder.h"
#include "updater/discovery/updatesourcesinfo.h"
#include "updater/downloads/filedownloaderfactory.h"
#include "updater/downloads/filedownloaderproxyfactory.h"
#include "updater/files/fileaccess.h"
#include "updater/files/removalbackup.h"
#include "updater/operations/updateoperation.h"
#include "updater/records/packagesinfo.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariant>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <mutex>
#include <vector>

namespace Pakmor {

// The helper client of the process: the first engine sets it up, later ones reuse it with
// its port and start command.
static FSEngineClientHandler *sClientHandlerInstance = nullptr;
// The engine whose proxy factory the downloader factory holds now: that factory points at the
// engine and must not outlive it.
static const PackageManagerCore *sProxyEngine = nullptr;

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

// The first network manager of a process sets up Qt's network configuration: it loads the
// bearer plugins and asks each of them, which takes long; the downloaders' factory, made once,
// asks whether SSL is there, which loads the TLS library. A worker does both while the window
// keeps painting; the fetch then finds them done.
void prepareNetworkAccess()
{
    static bool prepared = false;
    if (prepared)
        return;
    prepared = true;
    runOnWorkerAndWait([]() {
        QNetworkAccessManager manager;
        VexoUpdater::FileDownloaderFactory::instance();
    });
}

// A port of the helper's range for a person who starts the helper by hand (the box offered when
// the rights are refused): the helper the engine starts picks its port itself.
quint16 firstHelperPort()
{
    return quint16(HelperProtocol::FirstPort
                   + QRandomGenerator::global()->bounded(HelperProtocol::PortCount));
}

const QLatin1String scNetworkFile("network.xml");
const QLatin1String scVariables(MaintenanceIni::VariablesKey);
const QLatin1String scDefaultRepositories(MaintenanceIni::DefaultRepositoriesKey);

void writeProxy(QXmlStreamWriter &writer, const QString &element, const QNetworkProxy &proxy)
{
    writer.writeStartElement(element);
    writer.writeTextElement(QLatin1String("Host"), proxy.hostName());
    writer.writeTextElement(QLatin1String("Port"), QString::number(proxy.port()));
    writer.writeTextElement(QLatin1String("Username"), proxy.user());
    writer.writeTextElement(QLatin1String("Password"), proxy.password());
    writer.writeEndElement();
}

} // namespace

// The reader of one "Ftp" or "Http" element. The proxy type is not stored: both proxies the
// user can enter are HTTP proxies.
static QNetworkProxy readProxy(QXmlStreamReader &reader)
{
    QNetworkProxy proxy(QNetworkProxy::HttpProxy, QString(), 0, QString(), QString());
    while (reader.readNextStartElement()) {
        const QStringRef name = reader.name();
        if (name == QLatin1String("Host"))
            proxy.setHostName(reader.readElementText());
        else if (name == QLatin1String("Port"))
            proxy.setPort(quint16(reader.readElementText().toInt()));
        else if (name == QLatin1String("Username"))
            proxy.setUser(reader.readElementText());
        else if (name == QLatin1String("Password"))
            proxy.setPassword(reader.readElementText());
        else
            reader.skipCurrentElement();
    }
    return proxy;
}

static QSet<Repository> readRepositories(QXmlStreamReader &reader)
{
    QSet<Repository> repositories;
    while (reader.readNextStartElement()) {
        if (reader.name() != QLatin1String("Repository")) {
            reader.skipCurrentElement();
            continue;
        }
        Repository repository(QUrl(), false);
        while (reader.readNextStartElement()) {
            const QStringRef name = reader.name();
            if (name == QLatin1String("Host"))
                repository.setUrl(QUrl(reader.readElementText()));
            else if (name == QLatin1String("Username"))
                repository.setUsername(reader.readElementText());
            else if (name == QLatin1String("Password"))
                repository.setPassword(reader.readElementText());
            else if (name == QLatin1String("Enabled"))
                repository.setEnabled(reader.readElementText().toInt() != 0);
            else
                reader.skipCurrentElement();
        }
        repositories.insert(repository);
    }
    return repositories;
}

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
        const quint16 port = firstHelperPort();
        sClientHandlerInstance->init(port, QHostAddress(QHostAddress::LocalHost));
        // The client hands the key to the helper on its standard input, never on the
        // command line; the helper tells the port it listens on, which no command line names
        // either (another user could take it first).
        sClientHandlerInstance->setStartServerCommand(
            QCoreApplication::applicationFilePath(),
            QStringList { HelperProtocol::scStartServerArgument,
                          QString(HelperProtocol::scPortChosenByHelper),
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
    // The models go first: they must not be reset while the engine is half gone.
    delete m_defaultModel;
    m_defaultModel = nullptr;
    delete m_updaterModel;
    m_updaterModel = nullptr;
    clearAllComponentLists();
    clearUpdaterComponentLists();
    delete m_updateFinder;
    m_updateFinder = nullptr;
    // An operation is in one list at most; the owned list may name one twice (or hold null).
    const QList<VexoUpdater::UpdateOperation *> owned = m_ownedOperations;
    m_ownedOperations.clear();
    qDeleteAll(QSet<VexoUpdater::UpdateOperation *>(owned.cbegin(), owned.cend()));
    qDeleteAll(m_performedOperationsOld);
    m_performedOperationsOld.clear();
    qDeleteAll(m_performedOperationsCurrentSession);
    m_performedOperationsCurrentSession.clear();
    // The helper may end once nobody routes through it.
    m_FSEngineClientHandler->setActive(false);
    if (sProxyEngine == m_core) {
        VexoUpdater::FileDownloaderFactory::setProxyFactory(nullptr);
        sProxyEngine = nullptr;
    }
}

void PackageManagerCorePrivate::installProxyFactory()
{
    VexoUpdater::FileDownloaderFactory::setProxyFactory(m_core->proxyFactory());
    sProxyEngine = m_core;
}

void PackageManagerCorePrivate::initialize()
{
    // The metadata and archives that a killed run downloaded would stay in the temporary
    // folder for good: the first engine of a process removes them.
    static std::once_flag staleFoldersRemoved;
    std::call_once(staleFoldersRemoved, [] {
        removeStaleTemporaryDirectories(
            QLatin1String(GetRepositoryMetaInfoJob::TemporaryDirectoryTemplate));
    });

    m_componentsToInstallCalculated = false;
    m_createLocalRepositoryFromBinary = false;

    m_vars.insert(scRootDir, QDir::rootPath());
    m_vars.insert(scHomeDir, QDir::homePath());
    m_vars.insert(scTargetConfigurationFile, scDefaultConfigurationFile);
    m_vars.insert(scOs, scOsValue);

    if (readConfiguration())
        applyConfiguration();

    // Also after a broken config.xml: the engine's settings (the defaults, or what an earlier
    // initialisation read) still say how downloads reach the network.
    installProxyFactory();
}

bool PackageManagerCorePrivate::readConfiguration()
{
    try {
        m_settings = Settings::fromFileAndPrefix(scConfigPath, scConfigPrefix);
    } catch (const Error &e) {
        qCritical("Could not parse Config: %s", qPrintable(e.message()));
        m_configurationError = tr("Could not parse Config: %1").arg(e.message());
        return false;
    }
    m_configurationError.clear();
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

    // The maintenance tool continues the installation it sits in: its target directory,
    // values and repositories come from the files left beside its bundle. The configured
    // target stays in the table only as the installer's proposal: a record without a target
    // names none, and the shell never starts a run on the proposal (startRefusal()).
    if (!isInstaller())
        readMaintenanceConfigFiles(maintenanceToolFolder());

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

    if (isInstaller())
        addPayloadUpdateSource();

    if (!m_repoMetaInfoJob) {
        m_repoMetaInfoJob = new GetRepositoriesMetaInfoJob(this);
        m_repoMetaInfoJob->setAutoDelete(false);
        connect(m_repoMetaInfoJob, &VexoJob::infoMessage, this,
                &PackageManagerCorePrivate::infoMessage);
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

void PackageManagerCorePrivate::writeUninstallerBinaryData(
    QIODevice *out, QFile *source, const QList<VexoUpdater::UpdateOperation *> &operations,
    const BinaryLayout &layout)
{
    DataBlockWriter writer(out);
    // In the order the reader listed them, which is the reverse of how they were written;
    // all of them register under the same root, so the order has no other effect.
    for (const Range<qint64> &segment : layout.metaResourceSegments)
        writer.copyResource(source, segment);

    writer.beginOperations(operations.count());
    for (VexoUpdater::UpdateOperation *operation : operations) {
        operation->clearValue(scInstaller);
        writer.addOperation(operation->name(), VexoUpdater::documentText(operation->toXml(), 1));
    }
    writer.endOperations();
    writer.writeComponents(Pakforge::ComponentIndex());
    writer.finish(BinaryContent::MagicUninstallerMarker);
}

QStringList PackageManagerCorePrivate::maintenanceConfigFilePaths() const
{
    return { targetDir() + QLatin1Char('/') + m_settings.uninstallerIniFile(),
             targetDir() + QLatin1Char('/') + scNetworkFile };
}

void PackageManagerCorePrivate::writeMaintenanceConfigFiles()
{
    const QStringList paths = maintenanceConfigFilePaths();
    const QString &iniPath = paths.first();
    const QString &networkPath = paths.last();
    // Both hold passwords: readable by the owner only, from the moment they exist.
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;

    QString reason;
    const QByteArray ini = maintenanceIniContent(&reason);
    if (ini.isNull() || !writeOwnFile(targetDir(), iniPath, ini, ownerOnly, &reason))
        throw Error(tr("Could not write installer configuration to %1: %2").arg(iniPath, reason));

    QByteArray network;
    QBuffer buffer(&network);
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter writer(&buffer);
    writer.setCodec("UTF-8");
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QLatin1String("Network"));
    writer.writeTextElement(QLatin1String("ProxyType"), QString::number(m_settings.proxyType()));
    writeProxy(writer, QLatin1String("Ftp"), m_settings.ftpProxy());
    writeProxy(writer, QLatin1String("Http"), m_settings.httpProxy());
    writer.writeStartElement(QLatin1String("Repositories"));
    const QSet<Repository> repositories = m_settings.userRepositories();
    for (const Repository &repository : repositories) {
        writer.writeStartElement(QLatin1String("Repository"));
        writer.writeTextElement(QLatin1String("Host"), repository.url().toString());
        writer.writeTextElement(QLatin1String("Username"), repository.username());
        writer.writeTextElement(QLatin1String("Password"), repository.password());
        writer.writeTextElement(QLatin1String("Enabled"),
                                repository.isEnabled() ? QLatin1String("1") : QLatin1String("0"));
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndDocument();
    // A record the maintenance tool reads back on every start: one that cannot be written
    // fails the write like the INI file.
    if (!writeOwnFile(targetDir(), networkPath, network, ownerOnly, &reason))
        throw Error(
            tr("Could not write installer configuration to %1: %2").arg(networkPath, reason));
}

QByteArray PackageManagerCorePrivate::maintenanceIniContent(QString *error) const
{
    // QSettings writes the INI form the reader expects, but only into a file, which it would
    // write through a link and not replace whole: it writes into a folder of this process's
    // own, and the bytes go into the installation as one file.
    QTemporaryDir folder;
    if (!folder.isValid()) {
        *error = folder.errorString();
        return QByteArray();
    }
    const QString path = folder.filePath(QStringLiteral("maintenance.ini"));
    {
        QSettings cfg(path, QSettings::IniFormat);
        QVariantHash variables;
        for (auto it = m_vars.cbegin(); it != m_vars.cend(); ++it) {
            // Both are rebuilt from the configuration by every start.
            if (it.key() != scRunProgram && it.key() != scRunProgramDescription)
                variables.insert(it.key(), it.value());
        }
        cfg.setValue(scVariables, variables);

        QVariantList defaults;
        const QSet<Repository> repositories = m_settings.defaultRepositories();
        for (const Repository &repository : repositories)
            defaults.append(QVariant::fromValue(repository));
        cfg.setValue(scDefaultRepositories, defaults);

        cfg.sync();
        if (cfg.status() != QSettings::NoError) {
            *error
                = cfg.status() == QSettings::AccessError ? tr("Access error") : tr("Format error");
            return QByteArray();
        }
    }
    QFile file(path);
    if (!FileAccess::open(&file, QIODevice::ReadOnly, error))
        return QByteArray();
    QByteArray content = file.readAll();
    // Never null: an empty text is still a file to write.
    if (content.isNull())
        content = QByteArray("");
    return content;
}

void PackageManagerCorePrivate::readMaintenanceConfigFiles(const QString &dir)
{
    m_maintenanceIniError.clear();
    m_maintenanceIniNamesTarget = false;
    {
        // Not through QSettings: it would build whatever type a stored value names. Read in
        // this process, as the INI settings wrapper does.
        FSEngineClientHandler::LocalScope local;
        QFile iniFile(dir + QLatin1Char('/') + m_settings.uninstallerIniFile());
        QByteArray data;
        if (FileAccess::open(&iniFile, QIODevice::ReadOnly, &m_maintenanceIniError)) {
            data = iniFile.readAll();
            if (iniFile.error() != QFileDevice::NoError)
                m_maintenanceIniError = iniFile.errorString();
        }
        const MaintenanceIni ini = MaintenanceIni::read(data);
        if (m_maintenanceIniError.isEmpty() && !ini.damagedKeys.isEmpty()) {
            m_maintenanceIniError
                = tr("the values of %1 are damaged").arg(ini.damagedKeys.join(QLatin1String(", ")));
        }
        m_maintenanceIniNamesTarget = !ini.variables.value(scTargetDir).isEmpty();
        for (auto it = ini.variables.cbegin(); it != ini.variables.cend(); ++it)
            m_vars.insert(it.key(), it.value());
        if (!ini.defaultRepositories.isEmpty())
            m_settings.setDefaultRepositories(ini.defaultRepositories);
    }

    QFile file(dir + QLatin1Char('/') + scNetworkFile);
    if (!FileAccess::open(&file, QIODevice::ReadOnly))
        return;

    // Read whole within the bounds of Qt's stream reader first: its time grows with the square
    // of an element's attributes. A file past them is damaged, and none of it is taken.
    const QByteArray content = file.readAll();
    const VexoUpdater::XmlReading reading
        = VexoUpdater::readUntrustedXml(content, VexoUpdater::XmlFollowingReader::StreamReader);
    if (reading.result == VexoUpdater::XmlReading::Refused) {
        qDebug().noquote() << reading.text();
        return;
    }
    QXmlStreamReader reader(content);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement
            || reader.name() != QLatin1String("Network")) {
            continue;
        }
        while (reader.readNextStartElement()) {
            const QStringRef name = reader.name();
            if (name == QLatin1String("Ftp")) {
                m_settings.setFtpProxy(readProxy(reader));
            } else if (name == QLatin1String("Http")) {
                m_settings.setHttpProxy(readProxy(reader));
            } else if (name == QLatin1String("Repositories")) {
                m_settings.addUserRepositories(readRepositories(reader));
            } else if (name == QLatin1String("ProxyType")) {
                m_settings.setProxyType(Settings::ProxyType(reader.readElementText().toInt()));
            } else {
                reader.skipCurrentElement();
            }
        }
    }
    // The text names the fault, never a value of the file: the file holds passwords.
    if (reader.hasError())
        qDebug() << reader.errorString();
}

QString PackageManagerCorePrivate::maintenanceToolFolder()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1String("/../../.."));
}

QString PackageManagerCorePrivate::maintenanceRecordProblem() const
{
    // Without its configuration the engine read no record: that failure is reported as such.
    if (isInstaller() || !m_configurationError.isEmpty())
        return QString();

    const QString folder = maintenanceToolFolder();
    const QString ini
        = QDir::toNativeSeparators(folder + QLatin1Char('/') + m_settings.uninstallerIniFile());
    const QString native = QDir::toNativeSeparators(folder);
    if (!m_maintenanceIniError.isEmpty()) {
        return tr("Not started: the record \"%1\" of the maintenance tool in \"%2\" cannot be read "
                  "(%3). It is left as it is, and the tool acts on no other folder.")
            .arg(ini, native, m_maintenanceIniError);
    }
    const QString target = targetDir();
    if (!m_maintenanceIniNamesTarget || target.isEmpty()) {
        return tr("Not started: the record \"%1\" of the maintenance tool in \"%2\" names no "
                  "installation folder, and the tool acts on no other folder.")
            .arg(ini, native);
    }

    // Every path of the record that an undo removes, moves or rewrites is judged now, before
    // any of them is acted on.
    QStringList extractedInto;
    QList<UndoPlace> places;
    for (const VexoUpdater::UpdateOperation *operation : m_performedOperationsOld) {
        if (operation->name() == QLatin1String("Extract"))
            extractedInto.append(operation->arguments().value(1));
        places += undoPlaces(operation);
    }
    // The start, the shell and the log at the end all ask: the folders are looked at once for
    // the same target and record.
    TargetProblemCheck &check = m_targetProblemCheck;
    if (!check.done || check.target != target || check.extractedInto != extractedInto
        || check.places != places) {
        check = { true, target, extractedInto, places,
                  maintenanceTargetProblem(folder, target, extractedInto, places) };
    }
    if (!check.problem.isEmpty())
        return check.problem;

    const VexoUpdater::PackagesInfo *const packages = m_updaterApplication.packagesInfo();
    if (!packages->isValid()) {
        return tr("Not started: the installed-packages record \"%1\" of the installation in \"%2\" "
                  "cannot be read (%3). It is left as it is.")
            .arg(QDir::toNativeSeparators(packages->fileName()), native, packages->errorString());
    }
    // Both records were written by the run that installed this product: one that names another
    // product is that product's, written over this installation's.
    const QString product = m_core->value(scProductName, m_settings.applicationName());
    if (!packages->applicationName().isEmpty() && packages->applicationName() != product) {
        return tr("Not started: the installed-packages record \"%1\" of the installation in \"%2\" "
                  "names the product \"%3\", not \"%4\": it is the record of another product's "
                  "installation. It is left as it is.")
            .arg(QDir::toNativeSeparators(packages->fileName()), native,
                 packages->applicationName(), product);
    }
    return QString();
}

QString PackageManagerCorePrivate::ownProgramOfTheRun() const
{
    if (isInstaller() || !m_configurationError.isEmpty() || !maintenanceRecordProblem().isEmpty())
        return QString();
    return QDir(maintenanceToolFolder()).relativeFilePath(QCoreApplication::applicationFilePath());
}

QString PackageManagerCorePrivate::holdOwnFolder()
{
    const QString target = targetDir();
    FileAccess::setInstallationFolder(target);
    const QString program = ownProgramOfTheRun();
    if (program.isEmpty() || FileAccess::Confined::holdsThisProgram(target, program))
        return QString();
    // Nothing below the target's name is reached any more, not by its name either.
    FileAccess::Confined::refuse(target);
    QString reason;
    FileAccess::isInstallationFolder(target, &reason);
    return tr("%1 Nothing was changed.").arg(reason);
}

void PackageManagerCorePrivate::releaseComponentsFromModels()
{
    // Both models show the last published list, whichever build made it; they must never
    // hold components that are gone, not even while a build runs.
    if (m_defaultModel)
        m_defaultModel->setRootComponents({});
    if (m_updaterModel)
        m_updaterModel->setRootComponents({});
}

void PackageManagerCorePrivate::clearAllComponentLists()
{
    clearResolution();
    if (!m_rootComponents.isEmpty())
        releaseComponentsFromModels();
    // A replaced component is listed in both places; delete it once.
    QSet<Component *> replaced(m_rootDependencyReplacements.cbegin(),
                               m_rootDependencyReplacements.cend());
    for (const auto &entry : qAsConst(m_componentsToReplaceAllMode))
        replaced.insert(entry.second);

    const QList<Component *> roots = m_rootComponents;
    m_rootComponents.clear();
    m_rootDependencyReplacements.clear();
    m_componentsToReplaceAllMode.clear();
    qDeleteAll(roots);
    qDeleteAll(replaced);

    m_componentsToInstallCalculated = false;
}

void PackageManagerCorePrivate::clearUpdaterComponentLists()
{
    clearResolution();
    if (!m_updaterComponents.isEmpty())
        releaseComponentsFromModels();
    QSet<Component *> components(m_updaterComponents.cbegin(), m_updaterComponents.cend());
    for (Component *component : qAsConst(m_updaterComponentsDeps))
        components.insert(component);
    for (const auto &entry : qAsConst(m_componentsToReplaceUpdaterMode)) {
        // An installed package that no repository offers is also a dependency component.
        if (components.contains(entry.second))
            qWarning() << "a replacement was already in the list - is that correct?";
        else
            components.insert(entry.second);
    }
    for (Component *component : qAsConst(m_updaterDependencyReplacements))
        components.insert(component);

    m_updaterComponents.clear();
    m_updaterComponentsDeps.clear();
    m_updaterDependencyReplacements.clear();
    m_componentsToReplaceUpdaterMode.clear();
    qDeleteAll(components);

    m_componentsToInstallCalculated = false;
}

QList<Component *> &PackageManagerCorePrivate::replacementDependencyComponents(RunMode mode)
{
    return mode == AllComponentsMode ? m_rootDependencyReplacements
                                     : m_updaterDependencyReplacements;
}

QHash<QString, QPair<Component *, Component *>> &
PackageManagerCorePrivate::componentsToReplace(RunMode mode)
{
    return mode == AllComponentsMode ? m_componentsToReplaceAllMode
                                     : m_componentsToReplaceUpdaterMode;
}

QHash<QString, VexoUpdater::PackageInfo> PackageManagerCorePrivate::localInstalledPackages()
{
    QHash<QString, VexoUpdater::PackageInfo> installed;
    if (isInstaller())
        return installed;

    VexoUpdater::PackagesInfo *packagesInfo = m_updaterApplication.packagesInfo();
    if (!packagesInfo->isValid())
        packagesInfo->setFileName(componentsXmlPath());
    if (packagesInfo->applicationName().isEmpty())
        packagesInfo->setApplicationName(m_settings.applicationName());
    if (packagesInfo->applicationVersion().isEmpty())
        packagesInfo->setApplicationVersion(m_settings.applicationVersion());

    if (packagesInfo->error() != VexoUpdater::PackagesInfo::NoError) {
        setStatus(PackageManagerCore::Failure,
                  tr("Failure to read packages from: %1.").arg(componentsXmlPath()));
    }

    const QVector<VexoUpdater::PackageInfo> packages = packagesInfo->packageInfos();
    for (const VexoUpdater::PackageInfo &package : packages) {
        if (statusCanceledOrFailed())
            break;
        installed.insert(package.name, package);
    }
    return installed;
}

QList<VexoUpdater::Update *> PackageManagerCorePrivate::remotePackages()
{
    if (m_updatesFetched && m_updateFinder)
        return m_updateFinder->updates();

    m_updatesFetched = false;
    delete m_updateFinder;
    m_updateFinder = new VexoUpdater::UpdateFinder(&m_updaterApplication);
    m_updateFinder->setAutoDelete(false);
    m_updateFinder->setUpdateType(VexoUpdater::PackageUpdate | VexoUpdater::NewPackage);
    m_updateFinder->run();

    const QList<VexoUpdater::Update *> updates = m_updateFinder->updates();
    if (updates.isEmpty()) {
        QString reason = m_updateFinder->errorString();
        if (reason.isEmpty()) {
            // Every Updates.xml was read, and none lists a package this installer can use (none
            // at all, or only for other applications): the repositories are named, since the
            // finder knows only their local copies.
            QStringList repositories;
            const QStringList directories
                = m_repoMetaInfoJob ? m_repoMetaInfoJob->temporaryDirectories() : QStringList();
            for (const QString &directory : directories) {
                repositories.append(VexoUpdater::urlText(
                    m_repoMetaInfoJob->repositoryForTemporaryDirectory(directory).url()));
            }
            reason = repositories.isEmpty()
                ? tr("no package for %1 was found").arg(m_settings.applicationName())
                : tr("no repository lists a package for %1 (%2)")
                      .arg(m_settings.applicationName(), repositories.join(QLatin1String(", ")));
        }
        // The finder's texts are sentences of their own; the line ends with one full stop.
        if (reason.endsWith(QLatin1Char('.')))
            reason.chop(1);
        setStatus(PackageManagerCore::Failure,
                  tr("Could not retrieve remote tree: %1.").arg(reason));
        return {};
    }
    m_updatesFetched = true;
    return updates;
}

QStringList
PackageManagerCorePrivate::namesInDisplayOrder(const QHash<QString, Component *> &components)
{
    struct Entry
    {
        QString shown;
        QString name;
    };
    std::vector<Entry> entries;
    entries.reserve(size_t(components.size()));
    for (auto it = components.cbegin(); it != components.cend(); ++it)
        entries.push_back({ it.value()->displayName(), it.key() });
    std::sort(entries.begin(), entries.end(), [](const Entry &lhs, const Entry &rhs) {
        if (const int byLetters = lhs.shown.compare(rhs.shown, Qt::CaseInsensitive))
            return byLetters < 0;
        if (const int byCase = lhs.shown.compare(rhs.shown))
            return byCase < 0;
        return lhs.name < rhs.name;
    });
    QStringList names;
    names.reserve(int(entries.size()));
    for (const Entry &entry : entries)
        names.append(entry.name);
    return names;
}

bool PackageManagerCorePrivate::buildComponentTree(QHash<QString, Component *> &components,
                                                   bool loadScript)
{
    // Walked in one order at every start: children of equal priority keep the order in which
    // they are appended, and the roots are listed as they are appended.
    const QStringList names = namesInDisplayOrder(components);
    try {
        for (const QString &key : names) {
            if (statusCanceledOrFailed()) {
                discardAllComponents(components);
                return false;
            }
            // A missing level is skipped: "a.b.c" goes under "a" when there is no "a.b".
            QString name = key;
            Component *component = components.value(key);
            while (!name.isEmpty() && !component->parentComponent()) {
                name = name.section(QLatin1Char('.'), 0, -2);
                if (Component *parent = components.value(name, nullptr))
                    parent->appendComponent(component);
            }
        }

        for (const QString &key : names) {
            if (statusCanceledOrFailed()) {
                discardAllComponents(components);
                return false;
            }
            Component *component = components.value(key);
            if (!component->parentComponent())
                m_core->appendRootComponent(component);
        }

        // The tree is complete: every script sees the same components.
        const HeldComponentSnapshot snapshot(this);
        for (const QString &key : names) {
            Component *component = components.value(key);
            if (statusCanceledOrFailed()) {
                discardAllComponents(components);
                return false;
            }
            if (loadScript)
                component->loadComponentScript();
            if (component->isCheckable() && !component->isTristate()) {
                // Asked in every mode: the script may rely on being asked.
                if (component->isDefault() && isInstaller())
                    component->setCheckState(Qt::Checked);
                else if (component->isInstalled())
                    component->setCheckState(Qt::Checked);
            }
        }
    } catch (const Error &error) {
        discardAllComponents(components);
        Q_EMIT m_core->finishAllComponentsReset();
        setStatus(PackageManagerCore::Failure, error.message());
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                                    QLatin1String("Error"), tr("Error"), error.message());
        return false;
    }
    return true;
}

ComponentSnapshot PackageManagerCorePrivate::componentSnapshot() const
{
    if (m_heldComponentSnapshot)
        return m_heldComponentSnapshot;
    const QList<Component *> available = m_core->availableComponents();
    auto snapshot = QSharedPointer<QVector<QPointer<Component>>>::create();
    snapshot->reserve(available.size());
    for (Component *component : available)
        snapshot->append(component);
    return snapshot;
}

PackageManagerCorePrivate::HeldComponentSnapshot::HeldComponentSnapshot(
    PackageManagerCorePrivate *d)
    : m_d(d)
{
    m_d->m_heldComponentSnapshot.reset();
    m_d->m_heldComponentSnapshot = m_d->componentSnapshot();
}

PackageManagerCorePrivate::HeldComponentSnapshot::~HeldComponentSnapshot()
{
    m_d->m_heldComponentSnapshot.reset();
}

void PackageManagerCorePrivate::addPayloadUpdateSource()
{
    // Below every repository: a package that a repository offers too comes from there.
    m_updaterApplication.addUpdateSource(m_settings.applicationName(), m_settings.applicationName(),
                                         QString(), QUrl(scPayloadSource), 0);
    m_updaterApplication.updateSourcesInfo()->setModified(false);
}

bool PackageManagerCorePrivate::fetchMetaInformationFromRepositories()
{
    if (m_repoFetched)
        return true;
    // Without a readable configuration there is neither a repository job nor anything to ask
    // the repositories for: the fetch fails with the reason.
    if (!m_repoMetaInfoJob) {
        setStatus(PackageManagerCore::Failure,
                  m_configurationError.isEmpty() ? tr("Could not retrieve meta information.")
                                                 : m_configurationError);
        return false;
    }

    m_updatesFetched = false;
    m_repoFetched = false;
    m_updateSourcesAdded = false;
    try {
        prepareNetworkAccess();
        // The preparation ran events: a cancel taken there (an interrupt, the window closed)
        // ends the fetch before it asks any repository, as one during the fetch does.
        if (m_status == PackageManagerCore::Canceled)
            return false;
        m_repoMetaInfoJob->reset();
        m_repoMetaInfoJob->start();
        m_repoMetaInfoJob->waitForFinished();
    } catch (const Error &error) {
        setStatus(PackageManagerCore::Failure,
                  tr("Could not retrieve meta information: %1").arg(error.message()));
        return false;
    }

    if ((!m_repoMetaInfoJob->isCanceled() && m_repoMetaInfoJob->error() == 0)
        || m_repoMetaInfoJob->error() == IgnorableRepositoryError) {
        m_repoFetched = true;
        return true;
    }
    // The user canceled (setCanceled() cancels the fetch too): that is no failure of the
    // repositories, and the run ends as canceled.
    if (m_status == PackageManagerCore::Canceled)
        return false;
    setStatus(PackageManagerCore::Failure, m_repoMetaInfoJob->errorString());
    return false;
}

bool PackageManagerCorePrivate::addUpdateResourcesFromRepositories(bool parseChecksum)
{
    if (m_updateSourcesAdded)
        return true;

    const QStringList directories
        = m_repoMetaInfoJob ? m_repoMetaInfoJob->temporaryDirectories() : QStringList();
    if (directories.isEmpty()) {
        // The installer's own payload stays its only source.
        m_updateSourcesAdded = true;
        return true;
    }

    VexoUpdater::UpdateSourcesInfo *sources = m_updaterApplication.updateSourcesInfo();
    sources->refresh();
    if (isInstaller())
        addPayloadUpdateSource();
    const QString name = m_settings.applicationName();

    m_updatesFetched = false;
    m_updateSourcesAdded = false;
    // The directories come in the settings' order of their repositories. Of one package at one
    // version in two of them the finder keeps the one it reads last, and the last Checksum
    // element read decides: read backwards, the repository listed first has the say, at every
    // run alike.
    for (auto it = directories.crbegin(); it != directories.crend(); ++it) {
        const QString &directory = *it;
        if (statusCanceledOrFailed())
            return false;
        if (directory.isEmpty())
            continue;

        if (parseChecksum) {
            QFile updatesXml(directory + QLatin1String("/Updates.xml"));
            try {
                // outside every installation: the metadata unpacked in a temporary folder
                openForRead(&updatesXml, updatesXml.fileName());
            } catch (const Error &error) {
                qDebug() << "Error opening Updates.xml:" << error.message();
                setStatus(PackageManagerCore::Failure,
                          tr("Could not add temporary update source information."));
                return false;
            }
            // Read as a stream: the file may bring megabytes, of which one text is wanted.
            VexoUpdater::UntrustedXmlReader xml(updatesXml.readAll());
            updatesXml.close();
            QString checksum;
            bool hasChecksum = false;
            VexoUpdater::UpdatesTextCheck check;
            if (xml.readNextStartElement()) {
                while (xml.readNextStartElement()) {
                    if (!hasChecksum && xml.name() == QLatin1String("Checksum")) {
                        checksum = check.readText(xml);
                        hasChecksum = true;
                    } else {
                        xml.skipCurrentElement();
                    }
                }
            }
            if (check.passed()) {
                qDebug().noquote() << QString::fromLatin1("%1 in file %2")
                                          .arg(check.problem(QString()), updatesXml.fileName());
                setStatus(PackageManagerCore::Failure,
                          tr("Could not add temporary update source information."));
                return false;
            }
            if (!xml.readToEnd()) {
                qDebug().noquote()
                    << QString::fromLatin1("Parse error in file %4: %1 at line %2 "
                                           "col %3")
                           .arg(xml.errorString(), QString::number(xml.errorLine()),
                                QString::number(xml.errorColumn()), updatesXml.fileName());
                setStatus(PackageManagerCore::Failure,
                          tr("Could not add temporary update source information."));
                return false;
            }
            // The last repository read that has the element decides: the first in the settings.
            if (hasChecksum)
                m_core->setTestChecksum(checksum.toLower() == scTrue);
        }
        m_updaterApplication.addUpdateSource(name, name, QString(), QUrl::fromLocalFile(directory),
                                             1);
    }

    // The sources are made anew by every fetch and never saved.
    sources->setModified(false);
    if (sources->updateSourceInfoCount() == 0) {
        setStatus(PackageManagerCore::Failure, tr("Could not find any update source information."));
        return false;
    }
    m_updateSourcesAdded = true;
    return true;
}

void PackageManagerCorePrivate::discardAllComponents(const QHash<QString, Component *> &components)
{
    // Whatever has a parent goes with its topmost ancestor, which is a root or an orphan.
    const QSet<Component *> roots(m_rootComponents.cbegin(), m_rootComponents.cend());
    QList<Component *> orphans;
    for (Component *component : components) {
        if (!component->parentComponent() && !roots.contains(component))
            orphans.append(component);
    }
    clearAllComponentLists();
    qDeleteAll(orphans);
}

void PackageManagerCorePrivate::discardUpdaterComponents(
    const QHash<QString, Component *> &components)
{
    QSet<Component *> listed(m_updaterComponents.cbegin(), m_updaterComponents.cend());
    listed.unite(
        QSet<Component *>(m_updaterComponentsDeps.cbegin(), m_updaterComponentsDeps.cend()));
    listed.unite(QSet<Component *>(m_updaterDependencyReplacements.cbegin(),
                                   m_updaterDependencyReplacements.cend()));
    // The clearing deletes each listed component once; give it the others too.
    for (Component *component : components) {
        if (!listed.contains(component)) {
            m_updaterComponentsDeps.append(component);
            listed.insert(component);
        }
    }
    clearUpdaterComponentLists();
}

void PackageManagerCorePrivate::infoMessage(VexoJob *job, const QString &message)
{
    Q_UNUSED(job)
    Q_EMIT m_core->metaJobInfoMessage(message);
}

// -- component resolution

namespace {

// The lookup tables of one calculation: built at its start and dropped at its end, so that no
// calculation answers from the component lists of an earlier one.
class ResolutionScope
{
public:
    explicit ResolutionScope(PackageManagerCorePrivate *d)
        : m_d(d)
    {
        m_d->m_lookup = std::make_unique<ComponentLookup>(d);
    }
    ~ResolutionScope() { m_d->m_lookup.reset(); }

private:
    PackageManagerCorePrivate *m_d;
};

} // namespace

void PackageManagerCorePrivate::setCheckedState(Component *component, Qt::CheckState state)
{
    m_coreCheckedHash.insert(component, component->checkState());
    component->setCheckState(state);
}

void PackageManagerCorePrivate::clearComponentsToInstall()
{
    m_visitedComponents.clear();
    m_toInstallComponentIds.clear();
    m_componentsToInstallError.clear();
    m_orderedComponentsToInstall.clear();
    m_componentsToInstallReasons.clear();
}

void PackageManagerCorePrivate::insertInstallReason(Component *component, const QString &reason)
{
    // The first reason stays: it tells why the component came in at all.
    QString &stored = m_componentsToInstallReasons[component->name()];
    if (stored.isEmpty())
        stored = reason;
}

QString PackageManagerCorePrivate::installReason(Component *component) const
{
    const QString reason = m_componentsToInstallReasons.value(component->name());
    if (reason.isEmpty())
        return tr("Selected Component(s) without Dependencies");
    return reason;
}

void PackageManagerCorePrivate::realAppendToInstallComponents(Component *component)
{
    if (component->isInstalled() && !component->updateRequested())
        return;
    setCheckedState(component, Qt::Checked);
    m_orderedComponentsToInstall.append(component);
    m_toInstallComponentIds.insert(component->name());
}

bool PackageManagerCorePrivate::calculateComponentsToInstall()
{
    Q_EMIT m_core->aboutCalculateComponentsToInstall();
    if (m_componentsToInstallCalculated)
        return true;
    clearComponentsToInstall();

    const ResolutionScope scope(this);
    QList<Component *> requested;
    if (isUpdater()) {
        for (Component *component : qAsConst(m_updaterComponents)) {
            if (component->updateRequested())
                requested.append(component);
        }
    } else {
        for (Component *component : m_rootComponents + m_lookup->automaticCandidates()) {
            // Installed components that stay come along so that dependencies they lack are
            // installed too; they are not listed themselves.
            if (component->installationRequested()
                || (component->isInstalled() && !component->uninstallationRequested())) {
                requested.append(component);
            }
        }
    }

    m_componentsToInstallCalculated = appendComponentsToInstall(requested);
    return m_componentsToInstallCalculated;
}

bool PackageManagerCorePrivate::appendComponentsToInstall(const QList<Component *> &components)
{
    if (components.isEmpty()) {
        qDebug() << "components list is empty in" << Q_FUNC_INFO;
        return true;
    }

    QList<Component *> withDependencies;
    for (Component *component : components) {
        if (m_toInstallComponentIds.contains(component->name())) {
            const QString error
                = QString::fromLatin1("Recursion detected component(%1) already added with "
                                      "reason: ")
                      .arg(component->name())
                + QLatin1Char('"') + installReason(component) + QLatin1Char('"');
            qDebug().noquote() << error;
            m_componentsToInstallError.append(error);
            return false;
        }
        if (component->dependencies().isEmpty())
            realAppendToInstallComponents(component);
        else
            withDependencies.append(component);
    }

    for (Component *component : qAsConst(withDependencies)) {
        if (!appendComponentToInstall(component))
            return false;
    }

    QList<Component *> automatic;
    for (Component *component : m_lookup->automaticCandidates()) {
        if (!m_toInstallComponentIds.contains(component->name())
            && (!component->isInstalled() || component->updateRequested())
            && component->isAutoDependOn(m_toInstallComponentIds)) {
            automatic.append(component);
            insertInstallReason(component, tr("Component(s) added as automatic dependencies"));
        }
    }
    if (automatic.isEmpty())
        return true;
    return appendComponentsToInstall(automatic);
}

bool PackageManagerCorePrivate::appendComponentToInstall(Component *component)
{
    const QStringList entries = component->dependencies();
    const QSet<QString> dependencies(entries.cbegin(), entries.cend());
    for (const QString &entry : dependencies) {
        Component *dependency = m_lookup->componentByName(entry);
        if (!dependency) {
            const QString error = QString::fromLatin1("Can't find missing dependency (%1) for %2.")
                                      .arg(entry, component->name());
            qDebug().noquote() << error;
            m_componentsToInstallError.append(error);
            return false;
        }

        if ((!dependency->isInstalled() || dependency->updateRequested())
            && !m_toInstallComponentIds.contains(dependency->name())) {
            const QPair<Component *, Component *> edge(component, dependency);
            if (m_visitedComponents.contains(edge)) {
                const QString error
                    = QString::fromLatin1("Recursion detected component (%1) already added "
                                          "with reason: ")
                          .arg(component->name())
                    + QLatin1Char('"') + installReason(component) + QLatin1Char('"');
                qDebug().noquote() << error;
                m_componentsToInstallError = error;
                return false;
            }
            m_visitedComponents.insert(edge);
            insertInstallReason(dependency,
                                tr("Added as dependency for %1.").arg(component->name()));
            if (!appendComponentToInstall(dependency))
                return false;
        }
    }

    if (!m_toInstallComponentIds.contains(component->name())) {
        realAppendToInstallComponents(component);
        insertInstallReason(component, tr("Component(s) that have resolved Dependencies"));
    }
    return true;
}

bool PackageManagerCorePrivate::calculateComponentsToUninstall()
{
    if (isUpdater())
        return true;

    const QSet<Component *> toInstall(m_orderedComponentsToInstall.cbegin(),
                                      m_orderedComponentsToInstall.cend());
    QList<Component *> requested;
    for (Component *component : m_core->availableComponents()) {
        if (component->uninstallationRequested() && !toInstall.contains(component))
            requested.append(component);
    }

    m_componentsToUninstall.clear();
    m_expandedForUninstall.clear();
    const ResolutionScope scope(this);
    return appendComponentsToUninstall(requested);
}

bool PackageManagerCorePrivate::appendComponentsToUninstall(const QList<Component *> &components)
{
    if (components.isEmpty()) {
        qDebug() << "components list is empty in" << Q_FUNC_INFO;
        return true;
    }

    for (Component *component : components) {
        if (component->isInstalled()) {
            markForUninstall(component);
            appendComponentToUninstall(component);
        }
    }

    QSet<Component *> staying;
    const QStringList installedNames = localInstalledPackages().keys();
    for (const QString &name : installedNames) {
        Component *component = m_lookup->componentByName(name);
        if (component && !component->uninstallationRequested())
            staying.insert(component);
    }

    // A component installed automatically goes with what it depends on, unless a staying
    // component still provides that, under its own name or as a replacement.
    QSet<QString> provided;
    static const QRegularExpression commaRegExp(scCommaRegExp);
    for (const Component *component : qAsConst(staying)) {
        provided.insert(component->name());
        for (const QString &name :
             component->value(scReplaces).split(commaRegExp, Qt::SkipEmptyParts)) {
            provided.insert(name);
        }
    }

    QList<Component *> automatic;
    for (Component *component : qAsConst(staying)) {
        if (!component->isInstalled() || m_componentsToUninstall.contains(component))
            continue;
        QStringList entries = component->autoDependencies();
        if (entries.isEmpty()
            || entries.first().compare(QLatin1String("script"), Qt::CaseInsensitive) == 0) {
            continue; // the script decides about this one
        }
        for (auto it = entries.begin(); it != entries.end();) {
            if (provided.contains(*it))
                it = entries.erase(it);
            else
                ++it;
        }
        if (!entries.isEmpty())
            automatic.append(component);
    }
    if (!automatic.isEmpty())
        appendComponentsToUninstall(automatic);
    return true;
}

bool PackageManagerCorePrivate::appendComponentToUninstall(Component *component)
{
    // A dependency cycle among components that are not installed would otherwise be walked
    // round for ever: they are never marked, so nothing tells that they were seen. A component
    // whose dependees were walked once has nothing new to add.
    if (m_expandedForUninstall.contains(component))
        return true;
    m_expandedForUninstall.insert(component);

    QList<Component *> dependees;
    for (Component *dependee : m_lookup->dependees(component)) {
        if (!m_componentsToUninstall.contains(dependee))
            dependees.append(dependee);
    }

    if (dependees.isEmpty()) {
        if (!m_componentsToUninstall.contains(component) && component->isInstalled())
            markForUninstall(component);
        return true;
    }

    if (component->isInstalled() && !m_componentsToUninstall.contains(component))
        markForUninstall(component);
    QSet<Component *> next;
    for (Component *dependee : qAsConst(dependees)) {
        if (dependee->isInstalled() && !m_componentsToUninstall.contains(dependee))
            markForUninstall(dependee);
        const QList<Component *> theirs = m_lookup->dependees(dependee);
        next.unite(QSet<Component *>(theirs.cbegin(), theirs.cend()));
    }
    for (Component *dependee : qAsConst(next))
        appendComponentToUninstall(dependee);
    return true;
}

void PackageManagerCorePrivate::markForUninstall(Component *component)
{
    setCheckedState(component, Qt::Unchecked);
    m_componentsToUninstall.insert(component);
}

void PackageManagerCorePrivate::resetComponentsToUserCheckedState()
{
    if (m_coreCheckedHash.isEmpty())
        return;
    for (auto it = m_coreCheckedHash.cbegin(); it != m_coreCheckedHash.cend(); ++it)
        it.key()->setCheckState(it.value());
    m_coreCheckedHash.clear();
    m_componentsToInstallCalculated = false;
}

void PackageManagerCorePrivate::clearResolution()
{
    clearComponentsToInstall();
    m_componentsToUninstall.clear();
    m_expandedForUninstall.clear();
    m_coreCheckedHash.clear();
    m_componentsToInstallCalculated = false;
}

} // namespace Pakmor
