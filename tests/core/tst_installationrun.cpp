// The installation run, and the maintenance tool it writes.
//
// An installer reads its own payload from its bundle, and so does the maintenance tool, which
// is a copy of the running executable. The build leaves this test in a bundle without a
// payload; main() then runs a copy of it from a temporary bundle that has one (an offline
// installer), so that nothing is ever written beside the build. The end-to-end test copies the
// test once more into an installer bundle of its own and starts it with the test function
// "installerRole"; the maintenance tool that installation writes is started in turn with one of
// the maintenance roles. The role functions skip themselves in an ordinary test run.
#include "installer/components/component.h"
#include "installer/config/repository.h"
#include "installer/config/settings.h"
#include "installer/core/messageboxhandler.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/packagemanagercore_p.h"
#include "installer/core/progresscoordinator.h"
#include "installer/core/targetlock.h"
#include "installer/payload/binarycontent.h"
#include "installer/payload/verbosewriter.h"
#include "setuphost/init.h"
#include "setuphost/payloadlocation.h"
#include "updater/operations/updateoperation.h"
#include "common/archivefixture.h"
#include "common/httptestserver.h"
#include "common/lockholder.h"
#include "common/payloadbuilder.h"
#include "common/repobuilder.h"
#include "common/testfolder.h"
#include "common/testutils.h"

#include <QApplication>
#include <QDomDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QResource>
#include <QScopeGuard>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <csignal>
#include <cstring>
#include <sys/types.h>
#include <unistd.h>

using Pakmor::BinaryContent;
using Pakmor::Component;
using Pakmor::MessageBoxHandler;
using Pakmor::PackageManagerCore;
using Pakmor::PackageManagerCorePrivate;
using Pakmor::ProgressCoordinator;
using Pakmor::Repository;

namespace {

// What a role process is told by the test that starts it.
const char scInstallTargetVariable[] = "KW_INSTALL_TARGET";
const char scDeselectVariable[] = "KW_DESELECT";
const char scExpectFailureVariable[] = "KW_EXPECT_FAILURE";
const char scSelectVariable[] = "KW_SELECT";
const char scCancelVariable[] = "KW_CANCEL_DURING_EXTRACTION";

const QString scOfflineComponent = QStringLiteral("kit.offline");

QByteArray installerConfig(const QList<QUrl> &repositories = QList<QUrl>())
{
    QByteArray xml = "<?xml version=\"1.0\"?>\n<Installer><Name>Kit</Name><Version>1.0</Version>"
                     "<Title>Kit</Title><Publisher>Maker</Publisher>"
                     "<UninstallerName>maintain</UninstallerName>";
    if (!repositories.isEmpty()) {
        xml += "<RemoteRepositories>";
        for (const QUrl &url : repositories) {
            xml += "<Repository><Url>" + url.toEncoded()
                + "</Url><Enabled>1</Enabled>"
                  "</Repository>";
        }
        xml += "</RemoteRepositories>";
    }
    return xml + "</Installer>";
}

KwTest::RepoPackage package(const QString &name, const QString &version,
                            const QMap<QString, QByteArray> &files)
{
    KwTest::RepoPackage package;
    package.name = name;
    package.version = version;
    package.displayName = name;
    package.isDefault = QStringLiteral("true");
    package.archives.insert(QStringLiteral("content.7z"), files);
    return package;
}

// The file of one package: "<name>.txt" in the folder "<name>", holding the name and version.
KwTest::RepoPackage packageWithFile(const QString &name,
                                    const QString &version = QStringLiteral("1.0"))
{
    return package(name, version,
                   { { name + QLatin1Char('/') + name + QLatin1String(".txt"),
                       (name + QLatin1Char(' ') + version).toUtf8() } });
}

bool writeRepository(const QString &dir, const QList<KwTest::RepoPackage> &packages)
{
    KwTest::RepoBuilder builder;
    builder.setApplication(QStringLiteral("Kit"), QStringLiteral("1.0"));
    for (const KwTest::RepoPackage &package : packages)
        builder.addPackage(package);
    return builder.write(dir);
}

// A snapshot without the installation log, which every run of the tool appends to.
QMap<QString, QByteArray> withoutLog(QMap<QString, QByteArray> entries)
{
    entries.remove(QStringLiteral("InstallationLog.txt"));
    return entries;
}

// A package whose installation runs the command line after its archive is unpacked.
KwTest::RepoPackage packageRunning(KwTest::RepoPackage package, const QString &command)
{
    package.scriptName = QStringLiteral("installscript.qs");
    package.script = "function Component() {}\n"
                     "Component.prototype.createOperations = function() {\n"
                     "    component.createOperations();\n"
                     "    component.addOperation(\"Execute\", \"/bin/sh\", \"-c\", \""
        + command.toUtf8() + "\");\n}\n";
    return package;
}

// The identifiers of the message boxes a capture saw, in order.
QStringList boxes(const KwTest::MessageCapture &capture)
{
    static const QRegularExpression created(QStringLiteral("^created \\w+ message box (\\S+):"));
    QStringList identifiers;
    for (const QString &line : capture.lines) {
        const QRegularExpressionMatch match = created.match(line);
        if (match.hasMatch())
            identifiers.append(match.captured(1));
    }
    return identifiers;
}

// "name version" of every package in an installed-packages file.
QStringList installedPackages(const QString &path)
{
    QFile file(path);
    QDomDocument document;
    if (!file.open(QIODevice::ReadOnly) || !document.setContent(&file))
        return { QStringLiteral("<unreadable>") };
    QStringList packages;
    for (QDomElement package
         = document.documentElement().firstChildElement(QStringLiteral("Package"));
         !package.isNull(); package = package.nextSiblingElement(QStringLiteral("Package"))) {
        packages.append(package.firstChildElement(QStringLiteral("Name")).text() + QLatin1Char(' ')
                        + package.firstChildElement(QStringLiteral("Version")).text());
    }
    return packages;
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// The operations of a component with one archive, as recordedOperations() lists them.
QStringList operationsOf(const QString &component)
{
    return { QLatin1String("Extract ") + component, QLatin1String("MinimumProgress ") + component };
}

// The names of the operations a maintenance run reported undoing, in order.
QStringList undoneOperations(const QByteArray &output)
{
    static const QRegularExpression undo(QStringLiteral("undo operation= \"(\\w+)\""));
    QStringList names;
    QRegularExpressionMatchIterator it = undo.globalMatch(QString::fromUtf8(output));
    while (it.hasNext())
        names.append(it.next().captured(1));
    return names;
}

// "name component" of each operation the maintenance tool in target records, in order.
QStringList recordedOperations(const QString &target)
{
    BinaryContent content = BinaryContent::readFromBinary(
        target + QLatin1String("/maintain.app/Contents/Resources/installer.dat"));
    content.registerPerformedOperations();
    const QList<VexoUpdater::UpdateOperation *> operations = content.performedOperations();
    QStringList recorded;
    for (VexoUpdater::UpdateOperation *operation : operations) {
        const QString component = operation->value(QStringLiteral("component")).toString();
        recorded.append(operation->name() + QLatin1Char(' ')
                        + (component.isEmpty() ? QStringLiteral("-") : component));
    }
    qDeleteAll(operations);
    return recorded;
}

// An installer's payload: its configuration, and the packages it carries itself (metadata and
// archives).
bool writeInstallerPayload(const QString &path, const QByteArray &config,
                           const QList<KwTest::RepoPackage> &packages)
{
    QTemporaryDir dir;
    if (!writeRepository(dir.path(), packages))
        return false;
    KwTest::PayloadBuilder builder;
    if (!builder.addConfig(config))
        return false;
    // The metadata tree as an installer carries it: Updates.xml and a folder per package.
    QMap<QString, QByteArray> metadataFiles { { QStringLiteral("Updates.xml"),
                                                KwTest::readFile(dir.filePath("Updates.xml")) } };
    for (const KwTest::RepoPackage &package : packages)
        metadataFiles.insert(package.name + QLatin1String("/package.xml"), "<Package/>");
    const QByteArray metadata = KwTest::PayloadBuilder::resourceImage(metadataFiles);
    if (metadata.isEmpty())
        return false;
    builder.addResource(metadata);
    for (const KwTest::RepoPackage &package : packages) {
        const QByteArray archive = (package.version + QLatin1String("content.7z")).toUtf8();
        builder.addArchive(package.name.toUtf8(), archive,
                           KwTest::readFile(dir.filePath(package.name + QLatin1Char('/')
                                                         + QString::fromUtf8(archive))));
    }
    return builder.writeFile(path);
}

// The payload of the offline installer the unit tests run in: one component whose archive is
// embedded, not offered by default.
bool writeUnitTestPayload(const QString &path)
{
    KwTest::RepoPackage offline = packageWithFile(scOfflineComponent);
    offline.isDefault = QStringLiteral("false");
    return writeInstallerPayload(path, installerConfig(), { offline });
}

// Copies the running executable into "<dir>/<name>.app" with the given payload; returns the
// copy's path.
QString copyIntoBundle(const QString &dir, const QString &name, const QString &payload)
{
    const QString contents = dir + QLatin1Char('/') + name + QLatin1String(".app/Contents");
    const QString executable = contents + QLatin1String("/MacOS/") + name;
    if (!QDir().mkpath(contents + QLatin1String("/MacOS"))
        || !QDir().mkpath(contents + QLatin1String("/Resources"))
        || !QFile::copy(QCoreApplication::applicationFilePath(), executable)
        || !QFile::copy(payload, contents + QLatin1String("/Resources/installer.dat"))) {
        return QString();
    }
    return executable;
}

// Runs the test from a temporary bundle with the unit tests' payload, passing the arguments on.
int runFromPayloadBundle()
{
    QTemporaryDir dir;
    const QString payload = dir.filePath(QStringLiteral("installer.dat"));
    if (!writeUnitTestPayload(payload)) {
        qCritical("Could not write the installer payload of the test.");
        return 1;
    }
    const QString executable = copyIntoBundle(dir.path(), QStringLiteral("kitsetup"), payload);
    if (executable.isEmpty()) {
        qCritical("Could not copy the test into a bundle.");
        return 1;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(executable, QCoreApplication::arguments().mid(1));
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit)
        return 1;
    return process.exitCode();
}

} // namespace

class tst_InstallationRun : public QObject
{
    Q_OBJECT

private:
    KwTest::TestFolder m_folder;
    std::unique_ptr<PackageManagerCore> m_core;
    // The payload of the running bundle, registered as the program registers it.
    std::unique_ptr<BinaryContent> m_payload;

    QString target() const { return m_folder.filePath(QStringLiteral("target")); }

    PackageManagerCore *engine(const QList<QUrl> &repositories, const QString &targetDir)
    {
        m_core = std::make_unique<PackageManagerCore>(BinaryContent::MagicInstallerMarker,
                                                      QList<VexoUpdater::UpdateOperation *>());
        m_core->setValue(QStringLiteral("TargetDir"), targetDir);
        QSet<Repository> set;
        for (const QUrl &url : repositories)
            set.insert(Repository(url, true));
        m_core->settings().setDefaultRepositories(set);
        return m_core.get();
    }

    // The engine of a role process: the payload of its own bundle, as the program reads it.
    // The engine of a role process, which takes the recorded operations over: one per process.
    std::unique_ptr<PackageManagerCore> engineFromOwnPayload() const
    {
        return std::make_unique<PackageManagerCore>(m_payload->magicMarker(),
                                                    m_payload->performedOperations());
    }

    bool isMaintenanceTool() const
    {
        return m_payload->magicMarker() == BinaryContent::MagicUninstallerMarker;
    }

    // Fetches the tree and computes what to install; the default components are chosen.
    static bool prepare(PackageManagerCore *core)
    {
        if (!core->fetchRemotePackagesTree() || !core->calculateComponentsToInstall())
            return false;
        // The terms accepted, as the licence page's accept box does.
        core->setAcceptedLicenses(core->licensesToAccept());
        return true;
    }

    // Starts program with arguments and waits, keeping this thread's servers answering.
    // Starts program with arguments and waits, keeping this thread's servers answering. What
    // the program wrote is shown when it failed.
    static bool runProcess(const QString &program, const QStringList &arguments,
                           const QProcessEnvironment &environment, QByteArray *output = nullptr)
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        QSignalSpy finished(&process,
                            QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
        process.start(program, arguments);
        const bool ended = process.waitForStarted(60000) && finished.wait(240000);
        if (!ended) {
            process.kill();
            process.waitForFinished();
        }
        const QByteArray written = process.readAll();
        if (output)
            *output = written;
        if (ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
            return true;
        qWarning().noquote() << program << arguments.join(QLatin1Char(' ')) << "failed:\n"
                             << QString::fromLocal8Bit(written.right(20000));
        return false;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The operations by name, but the messages stay with the test framework here; the
        // installer role sends them to the installation log as the program does.
        const QtMessageHandler testHandler = qInstallMessageHandler(nullptr);
        Pakmor::init();
        qInstallMessageHandler(testHandler);
        qRegisterMetaType<QProcess::ExitStatus>();
        // No window ever waits for an answer; a failing step is answered Cancel.
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AutoReject);
        MessageBoxHandler::instance()->setAutomaticAnswer(
            QStringLiteral("installationErrorWithRetry"), QMessageBox::Cancel);
        m_payload = std::make_unique<BinaryContent>(
            BinaryContent::readAndRegisterFromBinary(Pakmor::bundlePayloadPath()));
    }

    void init() { QVERIFY(m_folder.renew()); }

    void cleanup() { m_core.reset(); }

    void emptyTargetDirFails()
    {
        PackageManagerCore *core = engine({}, QString());
        QSignalSpy finished(core, &PackageManagerCore::installationFinished);
        KwTest::MessageCapture capture(QtDebugMsg);
        QVERIFY(!core->runInstaller());
        QCOMPARE(core->status(), int(PackageManagerCore::Failure));
        QCOMPARE(boxes(capture), QStringList(QStringLiteral("installationError")));
        QVERIFY(capture.text().contains(QStringLiteral(
            "message box installationError: 'Error', Variable 'TargetDir' not set.")));
        QCOMPARE(finished.count(), 1);
    }

    void successfulRun_data()
    {
        QTest::addColumn<QString>("removeTargetDir");
        QTest::addColumn<bool>("targetExists");
        QTest::addColumn<bool>("withArchives");

        QTest::newRow("new target, removed with the installation") << "true" << false << true;
        QTest::newRow("existing target, removed with the installation") << "true" << true << true;
        QTest::newRow("target kept") << "false" << false << true;
        QTest::newRow("nothing to download") << "true" << false << false;
    }

    // The record of the maintenance tool holds the target directory exactly when the
    // installation is to remove it; progress ends at 100 with or without downloads.
    void successfulRun()
    {
        QFETCH(QString, removeTargetDir);
        QFETCH(bool, targetExists);
        QFETCH(bool, withArchives);

        const QString repo = m_folder.filePath(QStringLiteral("repo"));
        // Named apart: the metadata of a name and version is fetched once per process.
        KwTest::RepoPackage tools = packageWithFile(withArchives ? QStringLiteral("kit.tools")
                                                                 : QStringLiteral("kit.docs"));
        if (!withArchives)
            tools.archives.clear();
        QVERIFY(writeRepository(repo, { tools }));
        if (targetExists)
            QVERIFY(KwTest::writeFile(target() + QLatin1String("/mine.txt"), "mine"));

        PackageManagerCore *core = engine({ KwTest::RepoBuilder::url(repo) }, target());
        core->setValue(QStringLiteral("RemoveTargetDir"), removeTargetDir);
        QVERIFY2(prepare(core), qPrintable(core->error()));
        QSignalSpy started(core, &PackageManagerCore::installationStarted);
        QSignalSpy finished(core, &PackageManagerCore::installationFinished);
        KwTest::MessageCapture capture(QtDebugMsg);

        QVERIFY2(core->runInstaller(), qPrintable(capture.lines.filter("message box").join('\n')));
        QCOMPARE(core->status(), int(PackageManagerCore::Success));
        QCOMPARE(boxes(capture), QStringList());
        QCOMPARE(started.count(), 1);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(ProgressCoordinator::instance()->progressInPercentage(), 100);

        QCOMPARE(installedPackages(target() + QLatin1String("/components.xml")),
                 QStringList(tools.name + QLatin1String(" 1.0")));
        if (withArchives) {
            QCOMPARE(KwTest::readFile(target() + QLatin1String("/kit.tools/kit.tools.txt")),
                     QByteArray("kit.tools 1.0"));
        }
        if (targetExists)
            QCOMPARE(KwTest::readFile(target() + QLatin1String("/mine.txt")), QByteArray("mine"));
        const QStringList leftovers = QDir(target()).entryList({ QStringLiteral("adminrights*") });
        QCOMPARE(leftovers, QStringList());

        bool targetRecorded = false;
        for (VexoUpdater::UpdateOperation *operation :
             PackageManagerCorePrivate::get(core)->m_performedOperationsOld) {
            if (operation->name() == QLatin1String("Mkdir")
                && operation->arguments() == QStringList(target())) {
                targetRecorded = true;
            }
        }
        QCOMPARE(targetRecorded, removeTargetDir == QLatin1String("true"));
    }

    // A second installer into a target that a run holds refuses at once and creates nothing;
    // the lock of a killed run goes with its process.
    void targetInUse()
    {
        const QString repo = m_folder.filePath(QStringLiteral("repo"));
        const KwTest::RepoPackage tools = packageWithFile(QStringLiteral("kit.locked"));
        QVERIFY(writeRepository(repo, { tools }));
        PackageManagerCore *core = engine({ KwTest::RepoBuilder::url(repo) }, target());
        QVERIFY2(prepare(core), qPrintable(core->error()));

        KwTest::LockHolder otherRun;
        QVERIFY(otherRun.start(Pakmor::TargetLock::lockFilePath(target())));
        {
            KwTest::MessageCapture capture(QtDebugMsg);
            QVERIFY(!core->runInstaller());
            QCOMPARE(core->status(), int(PackageManagerCore::Failure));
            QCOMPARE(boxes(capture), QStringList(QStringLiteral("installationError")));
            QVERIFY2(capture.text().contains(
                         QStringLiteral("Another installer or maintenance tool is working on %1.")
                             .arg(target())),
                     qPrintable(capture.text()));
        }
        QVERIFY(!QFileInfo::exists(target()));

        otherRun.kill();
        KwTest::MessageCapture capture(QtDebugMsg);
        QVERIFY2(core->runInstaller(), qPrintable(capture.lines.filter("message box").join('\n')));
        QCOMPARE(installedPackages(target() + QLatin1String("/components.xml")),
                 QStringList(tools.name + QLatin1String(" 1.0")));
    }

    void failedRunRollsBack_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("targetExists");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("questions");

        const int failure = PackageManagerCore::Failure;
        const int canceled = PackageManagerCore::Canceled;
        const QStringList retry(QStringLiteral("installationErrorWithRetry"));
        // Cancel in a retry question cancels the run: no error box follows.
        QTest::newRow("operation fails, existing target")
            << "operation" << true << canceled << retry;
        QTest::newRow("operation fails, new target") << "operation" << false << canceled << retry;
        // One component is in when the next fails: its record goes with it.
        QTest::newRow("second component fails") << "later operation" << true << canceled << retry;
        QTest::newRow("download fails") << "download" << true << canceled
                                        << QStringList(QStringLiteral("archiveDownloadError"));
        QTest::newRow("archive damaged on the way")
            << "checksum" << true << failure
            << QStringList(
                   { QStringLiteral("DownloadError"), QStringLiteral("installationError") });
        QTest::newRow("canceled during download") << "cancel" << true << canceled << QStringList();
        // Canceled as the run starts, before any archive is asked for: none is fetched.
        QTest::newRow("canceled before the download")
            << "cancel at the start" << true << canceled << QStringList();
    }

    // Whatever ends the run, the target is left as it was before, byte for byte; a target the
    // run created is gone.
    void failedRunRollsBack()
    {
        QFETCH(QString, failure);
        QFETCH(bool, targetExists);
        QFETCH(int, status);
        QFETCH(QStringList, questions);
        const int canceledStatus = PackageManagerCore::Canceled;

        const QString repo = m_folder.filePath(QStringLiteral("repo"));
        KwTest::RepoPackage tools = packageWithFile(QStringLiteral("kit.tools"));
        QList<KwTest::RepoPackage> packages;
        if (failure == QLatin1String("later operation")) {
            packages.append(packageWithFile(QStringLiteral("kit.z")));
            failure = QStringLiteral("operation");
        }
        if (failure == QLatin1String("operation")) {
            // After its archive is extracted, the component copies a file that is not there.
            tools.scriptName = QStringLiteral("installscript.qs");
            tools.script = "function Component() {}\n"
                           "Component.prototype.createOperations = function() {\n"
                           "    component.createOperations();\n"
                           "    component.addOperation(\"Copy\", \"@TargetDir@/missing\",\n"
                           "                           \"@TargetDir@/copy\");\n"
                           "}\n";
        }
        packages.append(tools);
        QVERIFY(writeRepository(repo, packages));

        KwTest::HttpTestServer server;
        QUrl url = KwTest::RepoBuilder::url(repo);
        const QString archive = QStringLiteral("/repo/kit.tools/1.0content.7z");
        if (failure != QLatin1String("operation")) {
            QVERIFY(server.start());
            server.serveFolder(QStringLiteral("/repo"), repo);
            url = server.url(QStringLiteral("/repo"));
            KwTest::HttpTestServer::Response response;
            if (failure == QLatin1String("download")) {
                response.status = 404;
            } else if (failure == QLatin1String("checksum")) {
                response.body = "not the archive its checksum describes";
            } else {
                // Far slower than the test: the cancel always comes first.
                response.body = QByteArray(1 << 20, 'x');
                response.chunkSize = 1024;
                response.chunkDelay = 100;
            }
            server.setResponse(archive, response);
        }

        // A new target goes into a folder that is missing too: the run makes that folder for
        // the target's sake, and it stays.
        const QString targetDir
            = targetExists ? target() : m_folder.filePath(QStringLiteral("parent/target"));
        if (targetExists) {
            QVERIFY(KwTest::writeFile(targetDir + QLatin1String("/mine.txt"), "mine"));
            QVERIFY(KwTest::writeFile(targetDir + QLatin1String("/kit.tools/notes.txt"), "notes"));
        }
        QMap<QString, QByteArray> before = KwTest::folderSnapshot(m_folder.path());

        PackageManagerCore *core = engine({ url }, targetDir);
        core->setTestChecksum(failure == QLatin1String("checksum"));
        QVERIFY2(prepare(core), qPrintable(core->error()));
        if (failure == QLatin1String("cancel at the start")) {
            connect(core, &PackageManagerCore::installationStarted, core,
                    [core] { core->interrupt(); });
        } else if (failure == QLatin1String("cancel")) {
            connect(
                ProgressCoordinator::instance(), &ProgressCoordinator::detailTextChanged, core,
                [core](const QString &text) {
                    if (text.startsWith(QLatin1String("Downloading archive for component")))
                        core->interrupt();
                },
                Qt::QueuedConnection);
        }
        QSignalSpy finished(core, &PackageManagerCore::installationFinished);
        QSignalSpy details(ProgressCoordinator::instance(),
                           &ProgressCoordinator::detailTextChanged);
        KwTest::MessageCapture capture(QtDebugMsg);

        const bool result = core->runInstaller();
        disconnect(ProgressCoordinator::instance(), nullptr, core, nullptr);
        QVERIFY(!result);
        QCOMPARE(core->status(), status);
        // A failure keeps its reason; a canceled run has none to give.
        QCOMPARE(core->error().isEmpty(), status == canceledStatus);
        QCOMPARE(boxes(capture), questions);
        QCOMPARE(finished.count(), 1);
        QVERIFY(!details.isEmpty());
        QCOMPARE(details.last().first().toString(), QStringLiteral("\nInstallation aborted!"));
        if (!targetExists)
            before.insert(QStringLiteral("parent"), "<dir>");
        QCOMPARE(KwTest::folderSnapshot(m_folder.path()), before);
        if (failure == QLatin1String("cancel at the start")) {
            for (const KwTest::HttpTestServer::Request &request : server.requests())
                QVERIFY2(!request.path.contains("content.7z"), request.path.constData());
        }
    }

    void localRepository_data()
    {
        QTest::addColumn<bool>("blocked");
        QTest::newRow("created") << false;
        // A file of the user's where the repository would go: the operation fails.
        QTest::newRow("cannot be created") << true;
    }

    // An offline installer that makes its installation a repository of its own.
    void localRepository()
    {
        // Marks the running installer as offline-only, as its build would.
        const QByteArray internal = KwTest::PayloadBuilder::resourceImage(
            { { QStringLiteral("config/config-internal.ini"), "offlineOnly=true\n" } });
        QVERIFY(!internal.isEmpty());
        const auto *data = reinterpret_cast<const uchar *>(internal.constData());
        QVERIFY(QResource::registerResource(data));
        const auto unregister = qScopeGuard([data] { QResource::unregisterResource(data); });

        const QString empty = m_folder.filePath(QStringLiteral("empty"));
        QVERIFY(writeRepository(empty, {}));
        const QUrl configured = KwTest::RepoBuilder::url(empty);
        PackageManagerCore *core = engine({ configured }, target());
        core->setCreateLocalRepositoryFromBinary(true);
        QVERIFY(core->createLocalRepositoryFromBinary());
        QVERIFY2(core->fetchRemotePackagesTree(), qPrintable(core->error()));
        Component *offline = core->componentByName(scOfflineComponent);
        QVERIFY(offline);
        offline->setCheckState(Qt::Checked);
        core->componentsToInstallNeedsRecalculation();
        QVERIFY(core->calculateComponentsToInstall());

        const QString repository = target() + QLatin1String("/repository/");
        QFETCH(bool, blocked);
        if (blocked)
            QVERIFY(KwTest::writeFile(target() + QLatin1String("/repository"), "mine"));

        KwTest::MessageCapture capture(QtDebugMsg);
        QVERIFY2(core->runInstaller(), qPrintable(capture.lines.filter("message box").join('\n')));
        QCOMPARE(core->status(), int(PackageManagerCore::Success));
        QCOMPARE(KwTest::readFile(target() + "/kit.offline/kit.offline.txt"),
                 QByteArray("kit.offline 1.0"));
        QVERIFY(QFileInfo(target() + QLatin1String("/maintain.dat")).isFile());

        VexoUpdater::UpdateOperation *operation = nullptr;
        for (VexoUpdater::UpdateOperation *recorded :
             PackageManagerCorePrivate::get(core)->m_performedOperationsOld) {
            if (recorded->name() == QLatin1String("CreateLocalRepository"))
                operation = recorded;
        }
        if (blocked) {
            // Shown, undone and not recorded; the installation itself stands.
            QCOMPARE(boxes(capture), QStringList(QStringLiteral("installationError")));
            QVERIFY(!operation);
            QCOMPARE(KwTest::readFile(target() + QLatin1String("/repository")), QByteArray("mine"));
            QCOMPARE(core->settings().defaultRepositories(),
                     QSet<Repository>({ Repository(configured, true) }));
            return;
        }

        QCOMPARE(boxes(capture), QStringList());
        QVERIFY(QFileInfo(repository + QLatin1String("Updates.xml")).isFile());
        QVERIFY(QFileInfo(repository + QLatin1String("kit.offline/1.0meta.7z")).isFile());
        QVERIFY(QFileInfo(repository + QLatin1String("kit.offline/1.0content.7z")).isFile());
        QVERIFY(operation);
        QCOMPARE(QDir::cleanPath(operation->value(QStringLiteral("local-repo")).toString()),
                 QDir::cleanPath(repository));

        QSet<Repository> expected;
        Repository disabled(configured, true);
        disabled.setEnabled(false);
        expected.insert(disabled);
        expected.insert(Repository(QUrl::fromUserInput(repository), true));
        QCOMPARE(core->settings().defaultRepositories(), expected);
    }

    void ownFilesReplaceLinks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("leadsTo");

        // The archive puts a link at a name the installation writes after the extraction; it
        // leads to a file or folder of the user's outside the target, or to nothing there.
        QTest::newRow("network.xml") << "network.xml"
                                     << "file.txt";
        QTest::newRow("components.xml") << "components.xml"
                                        << "file.txt";
        QTest::newRow("INI file, link leading nowhere") << "maintain.ini"
                                                        << "new.ini";
        QTest::newRow("tool bundle") << "maintain.app"
                                     << "folder";
        QTest::newRow("tool bundle's Contents") << "maintain.app/Contents"
                                                << "folder";
        // "{c}" stands for the component, whose licence files have a folder of its name.
        QTest::newRow("licence folder") << "Licenses"
                                        << "folder";
        QTest::newRow("component's licence folder") << "Licenses/{c}"
                                                    << "folder";
        QTest::newRow("licence file") << "Licenses/{c}/license.txt"
                                      << "file.txt";
        QTest::newRow("installation log") << "InstallationLog.txt"
                                          << "file.txt";
    }

    // The installation's own files are written inside the target and never through a link: a
    // link that an archive made at one of their names, or in the place of a folder on the way,
    // is replaced by the installation's own entry, and what it led to stays byte for byte.
    void ownFilesReplaceLinks()
    {
        QFETCH(QString, name);
        QFETCH(QString, leadsTo);

        // The user's own things, outside the target.
        const QString outside = m_folder.filePath(QStringLiteral("outside"));
        QVERIFY(KwTest::writeFile(outside + QLatin1String("/file.txt"), "the user's file\n"));
        QVERIFY(KwTest::writeFile(outside + QLatin1String("/folder/Contents/keep.txt"), "keep\n"));
        QVERIFY(KwTest::writeFile(outside + QLatin1String("/folder/license.txt"), "mine\n"));
        const QMap<QString, QByteArray> before = KwTest::folderSnapshot(outside);

        // Named after the row: the metadata of a name and version is fetched once per process.
        const QString component = QStringLiteral("kit.own%1").arg(qHash(name));
        name.replace(QLatin1String("{c}"), component);
        KwTest::RepoPackage links = packageWithFile(component);
        links.licenses.insert(QStringLiteral("Kit Licence"),
                              qMakePair(QStringLiteral("license.txt"), QByteArray("licence\n")));
        const QString repo = m_folder.filePath(QStringLiteral("repo"));
        QVERIFY(writeRepository(repo, { links }));
        QVector<KwTest::ArchiveItem> items { KwTest::ArchiveItem::file(
            component + QLatin1String("/file.txt"), "kit\n") };
        if (name.contains(QLatin1Char('/')))
            items.append(KwTest::ArchiveItem::directory(QFileInfo(name).path()));
        items.append(KwTest::ArchiveItem::symLink(name, outside + QLatin1Char('/') + leadsTo));
        const QByteArray archive = KwTest::makeArchive(QStringLiteral("tar"), items);
        QVERIFY(!archive.isEmpty());
        QVERIFY(KwTest::RepoBuilder::replaceArchive(repo, component, QStringLiteral("1.0"),
                                                    QStringLiteral("content.7z"), archive));

        PackageManagerCore *core = engine({ KwTest::RepoBuilder::url(repo) }, target());
        QVERIFY2(prepare(core), qPrintable(core->error()));
        KwTest::MessageCapture capture(QtDebugMsg);
        QVERIFY2(core->runInstaller(), qPrintable(capture.lines.filter("message box").join('\n')));
        QCOMPARE(core->status(), int(PackageManagerCore::Success));
        if (name == QLatin1String("InstallationLog.txt")) {
            // The engine names the log as it goes; the log is written at the process's end,
            // here at once (once per process: no later row needs it).
            m_core.reset();
            QVERIFY(Pakmor::VerboseWriter::instance()->writeLogFile());
        }

        QCOMPARE(KwTest::folderSnapshot(outside), before);
        const QFileInfo own(target() + QLatin1Char('/') + name);
        QVERIFY2(own.exists() && !own.isSymLink(), qPrintable(own.filePath()));
        QCOMPARE(installedPackages(target() + QLatin1String("/components.xml")),
                 QStringList(component + QLatin1String(" 1.0")));
        QCOMPARE(KwTest::readFile(target() + QLatin1String("/Licenses/") + component
                                  + QLatin1String("/license.txt")),
                 QByteArray("licence\n"));
        QVERIFY(QFileInfo(target() + QLatin1String("/maintain.app/Contents/MacOS/maintain"))
                    .isExecutable());
        QVERIFY(QFileInfo(target() + QLatin1String("/maintain.dat")).isFile());
        QVERIFY(QFileInfo(target() + QLatin1String("/maintain.ini")).isFile());
        QVERIFY(QFileInfo(target() + QLatin1String("/network.xml")).isFile());
    }

    void endToEnd_data()
    {
        QTest::addColumn<QString>("maintenance");
        QTest::newRow("installation") << QString();
        QTest::newRow("removal") << "removalRole";
        QTest::newRow("package manager") << "updateRole";
        QTest::newRow("updater") << "updateRole";
        QTest::newRow("failed update") << "updateRole";
        // The new version fails after the old one was undone: the old one comes back.
        QTest::newRow("update, Execute fails") << "updateRole";
        QTest::newRow("update, disk full") << "updateRole";
        QTest::newRow("update, canceled during extraction") << "updateRole";
        QTest::newRow("package manager, added component fails") << "updateRole";
        // Killed while the new version installs: the next start puts the old one back.
        QTest::newRow("update killed") << "updateRole";
    }

    // A fixture installer with two components from a local repository and one over HTTP,
    // installed by a started copy of this test; then its maintenance tool run for real.
    void endToEnd()
    {
        QFETCH(QString, maintenance);
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        const QString local = m_folder.filePath(QStringLiteral("local"));
        const QString remote = m_folder.filePath(QStringLiteral("remote"));
        QList<KwTest::RepoPackage> localPackages { packageWithFile(QStringLiteral("kit.a")),
                                                   packageWithFile(QStringLiteral("kit.b")) };
        if (tag == QLatin1String("package manager, added component fails")) {
            KwTest::RepoPackage failing
                = packageRunning(packageWithFile(QStringLiteral("kit.d")), "exit 3");
            failing.isDefault = QStringLiteral("false");
            localPackages.append(failing);
        }
        QVERIFY(writeRepository(local, localPackages));
        QVERIFY(writeRepository(remote, { packageWithFile(QStringLiteral("kit.c")) }));
        KwTest::HttpTestServer server;
        QVERIFY(server.start());
        server.serveFolder(QStringLiteral("/remote"), remote);

        // The installer: this test in a bundle of its own, with support files to copy.
        const QString payloadFile = m_folder.filePath(QStringLiteral("installer.dat"));
        QVERIFY(writeInstallerPayload(payloadFile,
                                      installerConfig({ KwTest::RepoBuilder::url(local),
                                                        server.url(QStringLiteral("/remote")) }),
                                      {}));
        const QString setup = copyIntoBundle(m_folder.path(), QStringLiteral("Setup"), payloadFile);
        QVERIFY(!setup.isEmpty());
        const QString setupContents = m_folder.filePath(QStringLiteral("Setup.app/Contents"));
        const QByteArray plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist><dict>\n"
                                 "<key>CFBundleExecutable</key><string>Setup</string>\n"
                                 "<key>CFBundleName</key><string>Setup</string>\n"
                                 "</dict></plist>\n";
        QVERIFY(KwTest::writeFile(setupContents + QLatin1String("/Info.plist"), plist));
        QVERIFY(KwTest::writeFile(setupContents + QLatin1String("/PkgInfo"), "APPL????"));

        // A full disk: the installation goes onto a small file system of its own, which is made
        // smaller than what the new version needs once the old one is in.
        const QString disk = m_folder.filePath(QStringLiteral("disk"));
        bool mounted = false;
        const auto unmount = qScopeGuard([&mounted, disk] {
            if (mounted && QProcess::execute(QStringLiteral("umount"), { disk }) != 0)
                qWarning() << "Could not unmount" << disk;
        });
        if (tag == QLatin1String("update, disk full")) {
            if (::geteuid() != 0)
                QSKIP("Mounting a small file system needs root.");
            QVERIFY(QDir().mkpath(disk));
            mounted = QProcess::execute(QStringLiteral("mount"),
                                        { "-t", "tmpfs", "-o", "size=1g", "tmpfs", disk })
                == 0;
            if (!mounted)
                QSKIP("A small file system could not be mounted here.");
        }
        const QString t = tag == QLatin1String("update, disk full")
            ? disk + QLatin1String("/T")
            : m_folder.filePath(QStringLiteral("T"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String(scInstallTargetVariable), t);
        QVERIFY(runProcess(setup, { QStringLiteral("installerRole") }, environment));

        // What the installation leaves.
        QCOMPARE(KwTest::readFile(t + QLatin1String("/kit.a/kit.a.txt")), QByteArray("kit.a 1.0"));
        QCOMPARE(KwTest::readFile(t + QLatin1String("/kit.b/kit.b.txt")), QByteArray("kit.b 1.0"));
        QCOMPARE(KwTest::readFile(t + QLatin1String("/kit.c/kit.c.txt")), QByteArray("kit.c 1.0"));
        const QString componentsXml = t + QLatin1String("/components.xml");
        const QStringList packages = installedPackages(componentsXml);
        QCOMPARE(sorted(packages), QStringList({ "kit.a 1.0", "kit.b 1.0", "kit.c 1.0" }));
        const QString tool = t + QLatin1String("/maintain.app/Contents/MacOS/maintain");
        QVERIFY(QFileInfo(tool).isFile());
        QCOMPARE(QFileInfo(tool).permissions() & 0x7777,
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser
                     | QFile::WriteUser | QFile::ExeUser | QFile::ReadGroup | QFile::ExeGroup
                     | QFile::ReadOther | QFile::ExeOther);
        QCOMPARE(KwTest::readFile(t + QLatin1String("/maintain.app/Contents/Info.plist")),
                 QByteArray(plist).replace("<string>Setup</string>", "<string>maintain</string>"));
        QCOMPARE(
            QFileInfo(t + QLatin1String("/maintain.app/Contents/Resources/installer.dat")).size(),
            48);
        QVERIFY(QFileInfo(t + QLatin1String("/maintain.ini")).isFile());
        QVERIFY(QFileInfo(t + QLatin1String("/network.xml")).isFile());
        QVERIFY(KwTest::readFile(t + QLatin1String("/InstallationLog.txt"))
                    .contains("Install size: 3 components"));
        // The target, each component's operations in the order they were installed, and the
        // folder of the tool.
        QStringList installed(QStringLiteral("Mkdir -"));
        for (const QString &package : packages)
            installed += operationsOf(package.section(QLatin1Char(' '), 0, 0));
        installed.append(QStringLiteral("Mkdir -"));
        QCOMPARE(recordedOperations(t), installed);
        if (maintenance.isEmpty())
            return;

        const bool failing = tag.startsWith(QLatin1String("failed update"))
            || tag.startsWith(QLatin1String("update,"))
            || tag == QLatin1String("package manager, added component fails");
        const QString marker = m_folder.filePath(QStringLiteral("running"));
        if (tag != QLatin1String("removal") && tag != QLatin1String("package manager")
            && !tag.startsWith(QLatin1String("package manager,"))) {
            KwTest::RepoPackage newer = packageWithFile(QStringLiteral("kit.c"), "2.0");
            if (tag == QLatin1String("update, Execute fails"))
                newer = packageRunning(newer, QStringLiteral("exit 3"));
            if (tag == QLatin1String("update killed"))
                newer = packageRunning(newer, "echo $$ > " + marker + "; exec sleep 300");
            if (tag == QLatin1String("update, disk full")) {
                // More than the file system has left: random bytes do not compress.
                QByteArray big(2 << 20, Qt::Uninitialized);
                for (int i = 0; i < big.size(); i += 4) {
                    const quint32 value = QRandomGenerator::global()->generate();
                    memcpy(big.data() + i, &value, 4);
                }
                newer.archives[QStringLiteral("content.7z")].insert(QStringLiteral("kit.c/big.bin"),
                                                                    big);
            }
            if (tag == QLatin1String("update, canceled during extraction")) {
                for (int i = 0; i < 300; ++i) {
                    newer.archives[QStringLiteral("content.7z")].insert(
                        QStringLiteral("kit.c/many/%1.txt").arg(i), QByteArray::number(i));
                }
            }
            const QString newerDir = m_folder.filePath(QStringLiteral("newer"));
            QVERIFY(writeRepository(newerDir, { newer }));
            if (tag == QLatin1String("failed update")) {
                // Damaged after the checksum was taken: the download passes and the headers
                // still make it a 7z archive (the packed data follows the 32-byte start header),
                // but unpacking fails.
                const QString archive = newerDir + QLatin1String("/kit.c/2.0content.7z");
                QByteArray damaged = KwTest::readFile(archive);
                for (int i = 32; i < 40; ++i)
                    damaged[i] = char(damaged.at(i) ^ 0xff);
                QVERIFY(KwTest::writeFile(archive, damaged));
                QVERIFY(KwTest::writeFile(archive + QLatin1String(".sha1"),
                                          KwTest::RepoBuilder::sha1Hex(damaged)));
            }
            server.clearResponses();
            server.serveFolder(QStringLiteral("/remote"), newerDir);
        }
        environment.remove(QLatin1String(scInstallTargetVariable));
        if (tag.startsWith(QLatin1String("package manager")))
            environment.insert(QLatin1String(scDeselectVariable), QStringLiteral("kit.b"));
        if (tag == QLatin1String("package manager, added component fails"))
            environment.insert(QLatin1String(scSelectVariable), QStringLiteral("kit.d"));
        if (tag == QLatin1String("update, canceled during extraction"))
            environment.insert(QLatin1String(scCancelVariable), QStringLiteral("1"));
        if (failing)
            environment.insert(QLatin1String(scExpectFailureVariable), QStringLiteral("1"));
        if (tag == QLatin1String("update, disk full")) {
            const QStorageInfo storage(disk);
            const qint64 used = storage.bytesTotal() - storage.bytesAvailable();
            QCOMPARE(QProcess::execute(
                         QStringLiteral("mount"),
                         { "-o", QStringLiteral("remount,size=%1").arg(used + (512 << 10)), disk }),
                     0);
        }

        const QMap<QString, QByteArray> before = KwTest::folderSnapshot(t);
        const QString backup = t + QLatin1String("/.maintain.backup");
        QByteArray output;
        if (tag == QLatin1String("update killed")) {
            // Killed while the new version's command runs; the command goes too.
            QProcess process;
            process.setProcessEnvironment(environment);
            process.setProcessChannelMode(QProcess::MergedChannels);
            process.start(tool, { maintenance });
            QTRY_VERIFY_WITH_TIMEOUT(!KwTest::readFile(marker).trimmed().isEmpty(), 120000);
            process.kill();
            QVERIFY(process.waitForFinished(60000));
            const qint64 command = KwTest::readFile(marker).trimmed().toLongLong();
            QVERIFY(command > 0);
            ::kill(pid_t(command), SIGKILL);
            // The old version is set aside, the new one half in.
            QVERIFY(QFileInfo(backup).isDir());
            QCOMPARE(KwTest::readFile(t + QLatin1String("/kit.c/kit.c.txt")),
                     QByteArray("kit.c 2.0"));
            // The next start of the tool puts it right.
            QVERIFY(runProcess(tool, { QStringLiteral("repairRole") }, environment, &output));
            QCOMPARE(withoutLog(KwTest::folderSnapshot(t)), withoutLog(before));
            QVERIFY(runProcess(tool, { QStringLiteral("removalRole") }, environment));
            QVERIFY(!QFileInfo::exists(t));
            return;
        }
        QVERIFY(runProcess(tool, { maintenance }, environment, &output));
        const QStringList undone = undoneOperations(output);
        // A run leaves no backup behind, whatever its end.
        QVERIFY(!QFileInfo::exists(backup));

        if (tag == QLatin1String("removal")) {
            // Everything undone, last first, then the tool gone, and the target with it.
            QStringList names;
            for (const QString &operation : installed)
                names.prepend(operation.section(QLatin1Char(' '), 0, 0));
            QCOMPARE(undone, names);
            QVERIFY(!QFileInfo::exists(t));
            QVERIFY(QFileInfo::exists(setup));
        } else if (tag == QLatin1String("package manager")) {
            QCOMPARE(undone, QStringList({ "MinimumProgress", "Extract" }));
            QVERIFY(!QFileInfo::exists(t + QLatin1String("/kit.b")));
            QCOMPARE(KwTest::readFile(t + QLatin1String("/kit.a/kit.a.txt")),
                     QByteArray("kit.a 1.0"));
            QCOMPARE(KwTest::readFile(t + QLatin1String("/kit.c/kit.c.txt")),
                     QByteArray("kit.c 1.0"));
            QCOMPARE(sorted(installedPackages(componentsXml)),
                     QStringList({ "kit.a 1.0", "kit.c 1.0" }));
            QStringList kept = installed;
            for (const QString &operation : operationsOf(QStringLiteral("kit.b")))
                kept.removeOne(operation);
            QCOMPARE(recordedOperations(t), kept);
        } else if (tag == QLatin1String("updater")) {
            QCOMPARE(undone, QStringList({ "MinimumProgress", "Extract" }));
            QCOMPARE(KwTest::readFile(t + QLatin1String("/kit.c/kit.c.txt")),
                     QByteArray("kit.c 2.0"));
            QCOMPARE(sorted(installedPackages(componentsXml)),
                     QStringList({ "kit.a 1.0", "kit.b 1.0", "kit.c 2.0" }));
            QStringList updated = installed;
            for (const QString &operation : operationsOf(QStringLiteral("kit.c")))
                updated.removeOne(operation);
            updated += operationsOf(QStringLiteral("kit.c"));
            QCOMPARE(recordedOperations(t), updated);
            // The updated installation goes whole.
            QVERIFY(runProcess(tool, { QStringLiteral("removalRole") }, environment));
            QVERIFY(!QFileInfo::exists(t));
        } else if (tag != QLatin1String("failed update")) {
            // The old version was undone, and is back: every file, the installed-packages file,
            // the tool and its data, byte for byte; and it can still be removed.
            QVERIFY(!undone.isEmpty());
            QCOMPARE(withoutLog(KwTest::folderSnapshot(t)), withoutLog(before));
            QCOMPARE(recordedOperations(t), installed);
            QVERIFY(runProcess(tool, { QStringLiteral("removalRole") }, environment));
            QVERIFY(!QFileInfo::exists(t));
        } else {
            // Rolled back: the old version works, and the record is what it was.
            const QMap<QString, QByteArray> after = KwTest::folderSnapshot(t);
            for (const char *file : { "maintain.dat", "maintain.ini", "network.xml",
                                      "kit.a/kit.a.txt", "kit.b/kit.b.txt" }) {
                QCOMPARE(after.value(file), before.value(file));
            }
            QCOMPARE(recordedOperations(t), installed);
            // The archive is read through before anything is undone, so the run stops while
            // the old version is still whole.
            QCOMPARE(after.value("kit.c/kit.c.txt"), QByteArray("kit.c 1.0"));
            QCOMPARE(after.value("components.xml"), before.value("components.xml"));
        }
    }

    // The roles. Each runs only when this executable was started as that program.

    void installerRole()
    {
        const QString targetDir = qEnvironmentVariable(scInstallTargetVariable);
        if (targetDir.isEmpty())
            QSKIP("Started by the end-to-end test as the installer only.");
        // As the program does: every message goes to the installation log.
        Pakmor::installMessageHandler();
        std::unique_ptr<PackageManagerCore> core = engineFromOwnPayload();
        QVERIFY(core->isInstaller());
        core->setValue(QStringLiteral("TargetDir"), targetDir);
        QVERIFY2(prepare(core.get()), qPrintable(core->error()));
        QVERIFY(core->run());
        QCOMPARE(core->status(), int(PackageManagerCore::Success));
    }

    void removalRole()
    {
        if (!isMaintenanceTool())
            QSKIP("Runs in a maintenance tool only.");
        std::unique_ptr<PackageManagerCore> core = engineFromOwnPayload();
        QVERIFY(core->isUninstaller());
        QVERIFY(core->run());
        QCOMPARE(core->status(), int(PackageManagerCore::Success));
    }

    // A start of the tool that does nothing else.
    void repairRole()
    {
        if (!isMaintenanceTool())
            QSKIP("Runs in a maintenance tool only.");
        std::unique_ptr<PackageManagerCore> core = engineFromOwnPayload();
        QVERIFY(core->isUninstaller());
    }

    // The package manager when told a component to deselect, else the updater updating
    // everything offered.
    void updateRole()
    {
        if (!isMaintenanceTool())
            QSKIP("Runs in a maintenance tool only.");
        std::unique_ptr<PackageManagerCore> core = engineFromOwnPayload();
        const QString deselect = qEnvironmentVariable(scDeselectVariable);
        if (deselect.isEmpty())
            core->setUpdater();
        else
            core->setPackageManager();
        if (qEnvironmentVariableIsSet(scCancelVariable)) {
            // Canceled at the first file the new version unpacks, as a user would.
            auto installing = std::make_shared<bool>(false);
            connect(ProgressCoordinator::instance(), &ProgressCoordinator::detailTextChanged,
                    core.get(), [installing, raw = core.get()](const QString &text) {
                        if (text.contains(QLatin1String("Installing component")))
                            *installing = true;
                        else if (*installing && text.contains(QLatin1String("/kit.c/")))
                            raw->interrupt();
                    });
        }
        QVERIFY2(core->fetchRemotePackagesTree(), qPrintable(core->error()));
        if (deselect.isEmpty()) {
            QVERIFY(!core->updaterComponents().isEmpty());
            for (Component *update : core->updaterComponents())
                update->setCheckState(Qt::Checked);
        } else {
            Component *deselected = core->componentByName(deselect);
            QVERIFY(deselected);
            deselected->setCheckState(Qt::Unchecked);
            const QString select = qEnvironmentVariable(scSelectVariable);
            if (!select.isEmpty()) {
                Component *selected = core->componentByName(select);
                QVERIFY(selected);
                selected->setCheckState(Qt::Checked);
            }
        }
        core->componentsToInstallNeedsRecalculation();
        QVERIFY(core->calculateComponentsToInstall());
        QVERIFY(core->calculateComponentsToUninstall());

        const bool updated = core->run();
        core->writeUninstaller();
        if (qEnvironmentVariableIsSet(scExpectFailureVariable)) {
            QVERIFY(!updated);
            QVERIFY(core->status() == PackageManagerCore::Failure
                    || core->status() == PackageManagerCore::Canceled);
        } else {
            QVERIFY2(updated, qPrintable(core->error()));
            QCOMPARE(core->status(), int(PackageManagerCore::Success));
        }
    }
};

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (!QFileInfo::exists(Pakmor::bundlePayloadPath()))
        return runFromPayloadBundle();
    tst_InstallationRun test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_installationrun.moc"
