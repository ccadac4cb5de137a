/*
 * Tests the package manager engine by building real payload files and reading them back as the
 * shell does. Each payload holds a configuration resource, a magic marker and, on request, one
 * stored operation. An engine is then made from the payload's marker and operations. The tests
 * check run modes, how the variable table is built and reset, status signalling, variable
 * replacement and lookup, local repository creation, the shared helper client and where the log
 * goes. The temporary directory, the payload counter and the image cache are shared by every test,
 * and initTestCase must run first because the engines write their log to the current directory.
 */
#include "installer/core/packagemanagercore.h"
#include "installer/core/packagemanagercore_p.h"
#include "installer/core/packagemanagerproxyfactory.h"
#include "installer/core/progresscoordinator.h"
#include "installer/payload/binarycontent.h"
#include "installer/payload/verbosewriter.h"
#include "installer/privileged/fsengineclienthandler.h"
#include "updater/discovery/updatesourcesinfo.h"
#include "updater/downloads/filedownloader.h"
#include "updater/downloads/filedownloaderfactory.h"
#include "updater/downloads/filedownloaderproxyfactory.h"
#include "updater/operations/updateoperation.h"
#include "updater/records/packagesinfo.h"
#include "common/payloadbuilder.h"
#include "common/testutils.h"

#include <QRegularExpression>
#include <QResource>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Pakmor::BinaryContent;
using Pakmor::PackageManagerCore;
using Pakmor::PackageManagerCorePrivate;

namespace {

// The configuration most tests read. Its @name@ references are expanded while the engine starts,
// so Version 1.2, installed.xml and homeDir + "/kit" show up in the checks. Raw holds @x@ to show
// that configuration text is returned without expansion.
const QByteArray scConfig
    = "<?xml version=\"1.0\"?>\n<Installer>"
      "<Name>Kit</Name><Version>1.2</Version><Title>Kit Setup</Title>"
      "<Publisher>Maker</Publisher><ProductUrl>http://example.org</ProductUrl>"
      "<StartMenuDir>Kit Menu</StartMenuDir>"
      "<TargetConfigurationFile>installed.xml</TargetConfigurationFile>"
      "<RunProgram>@TargetDir@/bin/@os@</RunProgram>"
      "<TargetDir>@homeDir@/kit</TargetDir>"
      "<RemoveTargetDir>@TargetDir@</RemoveTargetDir>"
      "<Raw>@x@</Raw>"
      "</Installer>";

// A well-formed document whose root is not Installer, so the engine fails to parse it and runs
// with its basic variables only.
const QByteArray scBrokenConfig = "<?xml version=\"1.0\"?>\n<NotInstaller/>";

// The exact critical message the engine logs for scBrokenConfig. The path is where payload()
// registers the configuration.
const QString scBrokenConfigMessage
    = QStringLiteral("Could not parse Config: :/metadata/installer-config/config.xml is not valid: "
                     "Installer root node expected.");

// Reaches the private half of an engine so tests can read and set its fields. The pointer is only
// valid while core owns its engine.
PackageManagerCorePrivate *priv(const std::unique_ptr<PackageManagerCore> &core)
{
    return PackageManagerCorePrivate::get(core.get());
}

// QHash keys come in no fixed order, so they are sorted before being compared with a written list.
QStringList sortedKeys(const QHash<QString, QString> &table)
{
    QStringList keys = table.keys();
    keys.sort();
    return keys;
}

// A resource image registered under root for as long as the object lives.
class RegisteredResource
{
public:
    // Builds a resource image with the single file path holding content, then tries to register
    // it. Whether registration worked is kept so the destructor and isRegistered() can act on it.
    RegisteredResource(const QString &path, const QByteArray &content)
        : m_image(KwTest::PayloadBuilder::resourceImage({ { path, content } }))
    {
        // QResource reads the registered bytes in place, so m_image must stay alive and unchanged
        // while the resource is registered.
        m_registered = QResource::registerResource(data());
    }
    ~RegisteredResource()
    {
        // Only a successful registration is undone, which keeps a failed one from being
        // unregistered.
        if (m_registered)
            QResource::unregisterResource(data());
    }
    bool isRegistered() const { return m_registered; }

private:
    // Register and unregister must be passed the same pointer, so both calls take it from here.
    const uchar *data() const { return reinterpret_cast<const uchar *>(m_image.constData()); }
    QByteArray m_image;
    bool m_registered = false;
};

} // namespace

class tst_PackageManagerCore : public QObject
{
    Q_OBJECT

private:
    // Holds every payload file of the run and is also the current directory, so engines without a
    // target directory write their log here.
    QTemporaryDir m_dir;
    // Numbers the payload files payload1.bin, payload2.bin and so on, so no test overwrites a file
    // another content still reads.
    int m_payloadCount = 0;
    // Resource images keyed by their configuration bytes, so each distinct configuration is turned
    // into an image once per run.
    QMap<QByteArray, QByteArray> m_images;

    // A real payload file with the configuration and, when asked, one stored operation,
    // read back and registered as the shell does at start-up. The resources stay registered
    // while the returned content lives.
    BinaryContent payload(qint64 marker, const QByteArray &config, bool withOperation = false)
    {
        // On first use operator[] inserts an empty array, and an empty array means the image still
        // has to be built.
        QByteArray &image = m_images[config];
        if (image.isEmpty()) {
            image = KwTest::PayloadBuilder::resourceImage(
                { { QStringLiteral("installer-config/config.xml"), config } });
        }
        // The builder joins the cached image, the optional Mkdir operation and the marker into one
        // payload file.
        KwTest::PayloadBuilder builder;
        builder.addResource(image);
        if (withOperation)
            builder.addOperation(QStringLiteral("Mkdir"), QStringLiteral("<operation/>"));
        builder.setMagicMarker(marker);
        const QString path = m_dir.filePath(QStringLiteral("payload%1.bin").arg(++m_payloadCount));
        // Every test depends on its payload, so failing to write one ends the whole run through
        // qFatal instead of failing a single test.
        if (!builder.writeFile(path))
            qFatal("cannot write %s", qPrintable(path));
        return BinaryContent::readAndRegisterFromBinary(path);
    }

    // Makes an engine the way the shell does, from the payload's magic marker and the operations
    // it read back.
    static std::unique_ptr<PackageManagerCore> engine(const BinaryContent &content)
    {
        return std::make_unique<PackageManagerCore>(content.magicMarker(),
                                                    content.performedOperations());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The directory is made by the member's constructor, so its validity is checked before it
        // becomes the current directory.
        QVERIFY(m_dir.isValid());
        // An engine without a target directory points its log at the current directory.
        QVERIFY(QDir::setCurrent(m_dir.path()));
    }

    // One row per marker. mode names the single mode predicate expected to be true, and runMode is
    // AllComponentsMode except for the updater, which is UpdatesOnlyMode.
    void runModes_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QString>("mode"); // the one mode test that is true, or empty
        QTest::addColumn<int>("runMode");

        QTest::newRow("installer")
            << BinaryContent::MagicInstallerMarker << "installer" << int(Pakmor::AllComponentsMode);
        QTest::newRow("uninstaller") << BinaryContent::MagicUninstallerMarker << "uninstaller"
                                     << int(Pakmor::AllComponentsMode);
        QTest::newRow("updater") << BinaryContent::MagicUpdaterMarker << "updater"
                                 << int(Pakmor::UpdatesOnlyMode);
        QTest::newRow("package manager") << BinaryContent::MagicPackageManagerMarker
                                         << "packagemanager" << int(Pakmor::AllComponentsMode);
        // A marker none of the four constants match: every predicate is false, since mode is
        // empty, and the run mode falls back to AllComponentsMode.
        QTest::newRow("unknown") << qint64(0x12023237) << QString()
                                 << int(Pakmor::AllComponentsMode);
    }

    void runModes()
    {
        QFETCH(qint64, marker);
        QFETCH(QString, mode);
        QFETCH(int, runMode);

        // The payload carries one operation so the test can check that the engine becomes its
        // owner.
        const BinaryContent content = payload(marker, scConfig, true);
        const QList<VexoUpdater::UpdateOperation *> operations = content.performedOperations();
        QCOMPARE(operations.count(), 1);
        auto core = engine(content);

        QCOMPARE(core->isInstaller(), mode == QLatin1String("installer"));
        QCOMPARE(core->isUninstaller(), mode == QLatin1String("uninstaller"));
        QCOMPARE(core->isUpdater(), mode == QLatin1String("updater"));
        QCOMPARE(core->isPackageManager(), mode == QLatin1String("packagemanager"));
        QCOMPARE(int(core->runMode()), runMode);
        // No config-internal.ini resource is registered here, so no engine in this test is
        // offline-only.
        QVERIFY(!core->isOfflineOnly());
        QCOMPARE(core->status(), int(PackageManagerCore::Unfinished));

        // The stored operations reach the engine that owns them.
        QCOMPARE(
            operations.first()->value(QStringLiteral("installer")).value<PackageManagerCore *>(),
            core.get());

        // The installed-packages record is the installation's own file; only an installer
        // reads its own payload as a package source.
        VexoUpdater::Application &application = priv(core)->m_updaterApplication;
        // The file name combines the expanded TargetDir (home + "/kit") with
        // TargetConfigurationFile ("installed.xml").
        QCOMPARE(application.packagesInfo()->fileName(),
                 QDir::homePath() + QStringLiteral("/kit/installed.xml"));
        QCOMPARE(application.packagesInfo()->applicationName(), QStringLiteral("Kit"));
        QCOMPARE(application.packagesInfo()->applicationVersion(), QStringLiteral("1.2"));
        const bool installer = marker == BinaryContent::MagicInstallerMarker;
        VexoUpdater::UpdateSourcesInfo *sources = application.updateSourcesInfo();
        QCOMPARE(sources->updateSourceInfoCount(), installer ? 1 : 0);
        if (installer) {
            QCOMPARE(sources->updateSourceInfo(0).url,
                     QUrl(QStringLiteral("resource://metadata/")));
            QCOMPARE(sources->updateSourceInfo(0).title, QStringLiteral("Kit"));
            QVERIFY(!sources->isModified());
        }

        // The setters change the marker and nothing else.
        const QHash<QString, QString> variables = priv(core)->m_vars;
        // Each setter replaces the marker, so the predicate set by the one before turns false, and
        // setUpdater also switches the run mode.
        core->setPackageManager();
        QVERIFY(core->isPackageManager() && !core->isInstaller() && !core->isUpdater());
        core->setUpdater();
        QCOMPARE(core->runMode(), Pakmor::UpdatesOnlyMode);
        core->setUninstaller();
        QVERIFY(core->isUninstaller() && !core->isUpdater());
        QCOMPARE(priv(core)->m_vars, variables);
    }

    void initialisationAndReset()
    {
        const BinaryContent content = payload(BinaryContent::MagicInstallerMarker, scConfig);
        auto core = engine(content);
        QHash<QString, QString> &vars = priv(core)->m_vars;

        // Sixteen keys: the basic rootDir, homeDir, os and TargetConfigurationFile, the values
        // mapped from the configuration, and three pixmap entries.
        QCOMPARE(sortedKeys(vars),
                 QStringList({ "LogoPixmap", "LogoSmallPixmap", "ProductName", "ProductVersion",
                               "Publisher", "RemoveTargetDir", "RunProgram", "StartMenuDir",
                               "TargetConfigurationFile", "TargetDir", "Title", "Url",
                               "WatermarkPixmap", "homeDir", "os", "rootDir" }));
        QCOMPARE(vars.value("rootDir"), QDir::rootPath());
        QCOMPARE(vars.value("homeDir"), QDir::homePath());
        QCOMPARE(vars.value("os"), QStringLiteral("mac"));
        QCOMPARE(vars.value("TargetConfigurationFile"), QStringLiteral("installed.xml"));
        QCOMPARE(vars.value("ProductName"), QStringLiteral("Kit"));
        QCOMPARE(vars.value("Url"), QStringLiteral("http://example.org"));
        // Each replacement sees what was inserted before it: the target directory is not
        // known yet to the program, but it is to the removal value.
        QCOMPARE(vars.value("RunProgram"), QStringLiteral("/bin/mac"));
        // "@homeDir@/kit" expands with the homeDir inserted earlier.
        QCOMPARE(vars.value("TargetDir"), QDir::homePath() + QStringLiteral("/kit"));
        QCOMPARE(vars.value("RemoveTargetDir"), QDir::homePath() + QStringLiteral("/kit"));

        QSignalSpy statusSpy(core.get(), &PackageManagerCore::statusChanged);
        // Each of these five changes is a piece of state that reset() must undo or keep, as
        // checked after it.
        priv(core)->setStatus(PackageManagerCore::Failure, QStringLiteral("kept"));
        core->setCompleteUninstallation(true);
        core->setSetupHostBinary(QStringLiteral("@TargetDir@/base"));
        priv(core)->m_needsRestart = true;
        priv(core)->m_componentsToInstallCalculated = true;

        // The parameter table is worked through as traced below: TargetDir "/elsewhere" feeds the
        // RunProgram expansion, and then the configuration's own TargetDir and the engine's os
        // overwrite the given ones.
        core->reset({ { "TargetDir", "/elsewhere" }, { "Custom", "1" }, { "os", "linux" } });
        // The parameters are the table the initialisation starts from: they take part in the
        // replacements, and its own entries overwrite them.
        QCOMPARE(vars.value("Custom"), QStringLiteral("1"));
        QCOMPARE(vars.value("os"), QStringLiteral("mac"));
        QCOMPARE(vars.value("RunProgram"), QStringLiteral("/elsewhere/bin/mac"));
        QCOMPARE(core->value("TargetDir"), QDir::homePath() + QStringLiteral("/kit"));
        // Seventeen is the sixteen keys from the start plus Custom from the parameters.
        QCOMPARE(vars.count(), 17);

        // The status goes back to Unfinished without emitting statusChanged, and the error text
        // "kept" survives the reset.
        QCOMPARE(core->status(), int(PackageManagerCore::Unfinished));
        QCOMPARE(statusSpy.count(), 1); // only the change to Failure
        QCOMPARE(core->error(), QStringLiteral("kept"));
        QVERIFY(!priv(core)->m_completeUninstallation);
        QVERIFY(!core->needsRestart());
        QVERIFY(priv(core)->m_setupHostBinary.isEmpty());
        QVERIFY(!priv(core)->m_componentsToInstallCalculated);
        // reset() leaves the marker alone, so the engine is still an installer.
        QVERIFY(core->isInstaller());
    }

    // Operations find the engine in their "installer" value by this type name.
    void engineAsOperationValue()
    {
        auto core = engine(payload(BinaryContent::MagicInstallerMarker, scConfig));
        // Operations look the engine up by the metatype's name, so the registered name must match
        // exactly, namespace and pointer star included.
        const QVariant value = QVariant::fromValue(core.get());
        QCOMPARE(QByteArray(QMetaType::typeName(value.userType())),
                 QByteArray("Pakmor::PackageManagerCore*"));
        QCOMPARE(value.value<PackageManagerCore *>(), core.get());
        // A variant holding some other type gives a null pointer, not a reinterpreted one.
        QCOMPARE(QVariant(QStringLiteral("x")).value<PackageManagerCore *>(), nullptr);
    }

    void brokenConfiguration()
    {
        const BinaryContent content
            = payload(BinaryContent::MagicUninstallerMarker, scBrokenConfig, true);
        // The parse error is logged while the engine is built, so the message must be announced
        // before construction. QTest fails the test if an announced message never comes.
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(scBrokenConfigMessage));
        auto core = engine(content);

        // With no configuration only the four basic variables exist.
        QCOMPARE(sortedKeys(priv(core)->m_vars),
                 QStringList({ "TargetConfigurationFile", "homeDir", "os", "rootDir" }));
        // A missing variable with no configuration behind it gives the caller's default.
        QCOMPARE(core->value("TargetDir", "fallback"), QStringLiteral("fallback"));
        QVERIFY(!core->containsValue("ProductName"));
        QVERIFY(core->isUninstaller());
        // Downloads still learn their proxies from the engine.
        const std::unique_ptr<VexoUpdater::FileDownloader> downloader(
            VexoUpdater::FileDownloaderFactory::instance().create(QStringLiteral("http")));
        const std::unique_ptr<VexoUpdater::FileDownloaderProxyFactory> proxies(
            downloader->proxyFactory());
        QVERIFY(dynamic_cast<Pakmor::PackageManagerProxyFactory *>(proxies.get()));

        // reset() reads the configuration again, so the same error is logged a second time.
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(scBrokenConfigMessage));
        // No configuration entry overwrites the parameter, so TargetDir keeps "/chosen" as a fifth
        // key.
        core->reset({ { "TargetDir", "/chosen" } });
        QCOMPARE(
            sortedKeys(priv(core)->m_vars),
            QStringList({ "TargetConfigurationFile", "TargetDir", "homeDir", "os", "rootDir" }));
        QCOMPARE(core->value("TargetDir"), QStringLiteral("/chosen"));
    }

    void fetchAfterBrokenConfiguration_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("reason");
        QByteArray damaged = scConfig;
        // Offset 5 into "<Installer>" lands inside the tag name, after "<Inst".
        const int middle = damaged.indexOf("<Installer>") + 5;
        // Inverting every bit of that byte spoils the opening tag. The parser's exact wording for
        // it is not fixed here, so the row checks only the common prefix.
        damaged[middle] = char(~damaged.at(middle));
        QTest::newRow("wrong root element") << scBrokenConfig << scBrokenConfigMessage;
        QTest::newRow("one byte inverted") << damaged << QStringLiteral("Could not parse Config: ");
    }

    // No configuration, no repositories to ask: the fetch fails with the reason instead of
    // reaching for the repository job that was never made.
    void fetchAfterBrokenConfiguration()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, reason);
        const BinaryContent content = payload(BinaryContent::MagicInstallerMarker, config);
        // A pattern rather than a fixed text, because each row logs a different parse error.
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression(QStringLiteral("^Could not parse Config: ")));
        auto core = engine(content);

        // The fetch returns false and records the reason as a Failure status and error text.
        QVERIFY(!core->fetchRemotePackagesTree());
        QCOMPARE(core->status(), int(PackageManagerCore::Failure));
        QVERIFY2(core->error().startsWith(reason), qPrintable(core->error()));
    }

    void runSignalsResetTheProgressOnce()
    {
        const BinaryContent content = payload(BinaryContent::MagicInstallerMarker, scConfig);
        auto core = engine(content);
        // Two resets in a row. If either one connected the forwarding signals again, the counts
        // below would go up.
        core->reset({});
        core->reset({});

        QSignalSpy progressResets(Pakmor::ProgressCoordinator::instance(),
                                  &Pakmor::ProgressCoordinator::detailTextResetNeeded);
        QSignalSpy installStarted(core.get(), &PackageManagerCore::installationStarted);
        QSignalSpy uninstallFinished(core.get(), &PackageManagerCore::uninstallationFinished);
        // The private signals are emitted directly. The three emissions must give two detail-text
        // resets and one public signal each for the two spied ones.
        Q_EMIT priv(core)->installationStarted();
        Q_EMIT priv(core)->uninstallationStarted();
        Q_EMIT priv(core)->uninstallationFinished();
        QCOMPARE(progressResets.count(), 2);
        QCOMPARE(installStarted.count(), 1);
        QCOMPARE(uninstallFinished.count(), 1);
    }

    void status()
    {
        const BinaryContent content = payload(BinaryContent::MagicInstallerMarker, scConfig);
        auto core = engine(content);
        PackageManagerCorePrivate *d = priv(core);
        QSignalSpy spy(core.get(), &PackageManagerCore::statusChanged);

        // The first change emits statusChanged once, with the new status as its only argument.
        d->setStatus(PackageManagerCore::Failure, QStringLiteral("first"));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).value<PackageManagerCore::Status>(), PackageManagerCore::Failure);
        // Same status: the text is replaced, nothing is emitted; no text clears it.
        d->setStatus(PackageManagerCore::Failure, QStringLiteral("second"));
        QCOMPARE(core->error(), QStringLiteral("second"));
        d->setStatus(PackageManagerCore::Failure);
        QVERIFY(core->error().isEmpty());
        QCOMPARE(spy.count(), 1);
        // Failure counts as canceled or failed.
        QVERIFY(d->statusCanceledOrFailed());
        // The status is also readable through the meta-object property "status".
        QCOMPARE(core->property("status").toInt(), int(PackageManagerCore::Failure));

        QVERIFY(!core->finishedWithSuccess());
        // A maintenance tool still to be written: a run succeeded, and the wizard may have
        // started over since (reset()). A run that failed since, or one that could not do
        // everything (its tool is written all the same), did not succeed.
        d->m_needToWriteUninstaller = true;
        // The status is still Failure, so a pending maintenance tool alone does not count as
        // success.
        QVERIFY(!core->finishedWithSuccess());
        d->m_status = PackageManagerCore::Unfinished; // as reset() leaves it
        // Unfinished with the tool still to be written counts as success.
        QVERIFY(core->finishedWithSuccess());
        // The pass since the restart was canceled: the program says so, whatever came before.
        d->m_status = PackageManagerCore::Canceled;
        QVERIFY(!core->finishedWithSuccess());
        d->m_needToWriteUninstaller = false;
        // A real change to Success emits for the second time and succeeds even without a pending
        // tool.
        d->setStatus(PackageManagerCore::Success);
        QVERIFY(core->finishedWithSuccess());
        QVERIFY(!d->statusCanceledOrFailed());
        QCOMPARE(spy.count(), 2);
    }

    // Creating a local repository needs both the installer marker and an internal configuration
    // that says offlineOnly. Rows vary one of these at a time.
    void localRepositoryOnlyForOfflineInstallers_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<bool>("internalConfig");
        QTest::addColumn<bool>("created");

        QTest::newRow("offline installer") << BinaryContent::MagicInstallerMarker << true << true;
        QTest::newRow("online installer") << BinaryContent::MagicInstallerMarker << false << false;
        QTest::newRow("package manager")
            << BinaryContent::MagicPackageManagerMarker << true << false;
    }

    void localRepositoryOnlyForOfflineInstallers()
    {
        QFETCH(qint64, marker);
        QFETCH(bool, internalConfig);
        QFETCH(bool, created);

        // The resource is registered before the payload is read and the engine built, so the
        // engine finds it while it starts. The pointer keeps it registered until the test ends.
        std::unique_ptr<RegisteredResource> internal;
        if (internalConfig) {
            internal.reset(new RegisteredResource(QStringLiteral("config/config-internal.ini"),
                                                  "[General]\nofflineOnly=true\n"));
            QVERIFY(internal->isRegistered());
        }
        const BinaryContent content = payload(marker, scConfig);
        auto core = engine(content);
        QCOMPARE(core->isOfflineOnly(), created);
        // The request is honoured only by an offline-only engine. Otherwise the getter keeps
        // returning false.
        core->setCreateLocalRepositoryFromBinary(true);
        QCOMPARE(core->createLocalRepositoryFromBinary(), created);
        // reset() clears the request even where it had been honoured.
        core->reset({});
        QVERIFY(!core->createLocalRepositoryFromBinary());
    }

    void oneHelperClientPerProcess()
    {
        const BinaryContent content = payload(BinaryContent::MagicInstallerMarker, scConfig);
        auto first = engine(content);
        // The client handler is a process-wide instance that the first engine sets up.
        Pakmor::FSEngineClientHandler *client = Pakmor::FSEngineClientHandler::instance();
        const quint16 port = client->port();
        // The port must fall in 30000 to 30999. The failure message prints the port actually
        // found.
        QVERIFY2(port >= 30000 && port <= 30999, qPrintable(QString::number(port)));
        // Building an engine does not make the client active.
        QVERIFY(!client->isActive());

        // A second engine reuses the same instance and does not pick a new port.
        auto second = engine(content);
        QCOMPARE(client->port(), port);
        QCOMPARE(priv(second)->m_FSEngineClientHandler, client);
    }

    // Each row feeds one text to every replaceVariables overload. The engine's table has x = "1"
    // and TargetDir = "~/kit".
    void replaceVariables_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        const QString home = QDir::homePath();
        QTest::newRow("reference") << "a@x@b"
                                   << "a1b";
        QTest::newRow("lone at sign") << "a@b"
                                      << "a@b";
        QTest::newRow("empty name") << "@@"
                                    << "";
        // "@x@" becomes "1" and the remaining "@r" has no closing at sign, so it stays.
        QTest::newRow("third at sign stays") << "p@x@q@r"
                                             << "p1q@r";
        // Raw expands to "@x@", which is put in as it is and not scanned again.
        QTest::newRow("inserted text not rescanned") << "a@Raw@b"
                                                     << "a@x@b";
        QTest::newRow("unknown name vanishes") << "a@nope@b"
                                               << "ab";
        // A name with a blank is handled like an unknown name and removed together with its at
        // signs.
        QTest::newRow("name with a blank") << "a@x y@b"
                                           << "ab";
        // The stored "~/kit" is returned through value() as home + "/kit", so the expansion gives
        // home + "/kit/bin".
        QTest::newRow("target dir expanded") << "@TargetDir@/bin" << home + "/kit/bin";
        QTest::newRow("empty") << ""
                               << "";
    }

    void replaceVariables()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);

        const BinaryContent content = payload(BinaryContent::MagicInstallerMarker, scConfig);
        auto core = engine(content);
        core->setValue("x", "1");
        core->setValue("TargetDir", "~/kit");

        QCOMPARE(core->replaceVariables(text), expected);
        // The byte-array overload goes through the local 8-bit encoding both ways. The list
        // overload replaces in each element.
        QCOMPARE(core->replaceVariables(text.toLocal8Bit()), expected.toLocal8Bit());
        QCOMPARE(core->replaceVariables(QStringList { text, "@x@" }),
                 QStringList({ expected, "1" }));
    }

    // Only a leading "~/" is turned into the home directory. "~kit" and a lone "~" are returned as
    // stored.
    void targetDirValue_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");

        QTest::newRow("home relative") << "~/kit" << QDir::homePath() + "/kit";
        QTest::newRow("tilde and name") << "~kit"
                                        << "~kit";
        QTest::newRow("tilde alone") << "~"
                                     << "~";
        QTest::newRow("absolute") << "/opt/kit"
                                  << "/opt/kit";
    }

    void targetDirValue()
    {
        QFETCH(QString, stored);
        QFETCH(QString, expected);

        const BinaryContent content = payload(BinaryContent::MagicInstallerMarker, scConfig);
        auto core = engine(content);
        core->setValue("TargetDir", stored);
        QCOMPARE(core->value("TargetDir"), expected);
    }

    void valueLookup()
    {
        const BinaryContent content = payload(BinaryContent::MagicInstallerMarker, scConfig);
        auto core = engine(content);

        // The table first, then the configuration, then the default.
        QCOMPARE(core->value("ProductName"), QStringLiteral("Kit"));
        // A configuration entry missing from the table is returned raw, without expansion, and the
        // default is ignored.
        QCOMPARE(core->value("Raw", "d"), QStringLiteral("@x@"));
        QCOMPARE(core->value("nope", "d"), QStringLiteral("d"));
        QVERIFY(core->containsValue("Raw"));
        QVERIFY(!core->containsValue("nope"));
        // Once set in the table, the value hides the configuration entry.
        core->setValue("Raw", "mine");
        QCOMPARE(core->value("Raw"), QStringLiteral("mine"));
    }

    void setValueSignalsRealChanges()
    {
        const BinaryContent content = payload(BinaryContent::MagicInstallerMarker, scConfig);
        auto core = engine(content);
        QSignalSpy spy(core.get(), &PackageManagerCore::valueChanged);
        const QString home = QDir::homePath();

        // The value is expanded when stored, to home + "/kit/x", which emits valueChanged once.
        core->setValue("k", "@TargetDir@/x");
        // Its expanded text equals what is stored, so nothing is emitted.
        core->setValue("k", home + "/kit/x"); // the same text once expanded
        // An empty value is neither stored nor signalled.
        core->setValue("empty", "");
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0), QVariantList({ "k", home + "/kit/x" }));
        QVERIFY(!core->containsValue("empty"));

        // The stored text does not follow a later change of what it referred to.
        core->setValue("TargetDir", "/other");
        QCOMPARE(spy.count(), 2);
        QCOMPARE(core->value("k"), home + "/kit/x");
    }

    void logLocation()
    {
        // written must end up holding the log. untouched is the target of every engine that must
        // not write there.
        QTemporaryDir written;
        QTemporaryDir untouched;
        QVERIFY(written.isValid() && untouched.isValid());

        {
            const BinaryContent content = payload(BinaryContent::MagicInstallerMarker, scConfig);
            auto succeeded = engine(content);
            succeeded->setValue("TargetDir", written.path());
            succeeded->setValue("LogFileName", "run.log");
            priv(succeeded)->setStatus(PackageManagerCore::Success);
            // Marks the successful run as having reached its steps, which the stepless case below
            // lacks.
            priv(succeeded)->m_runReachedSteps = true;
        }
        {
            // Ended before its first step: it changed nothing, and has no log to add.
            const BinaryContent content = payload(BinaryContent::MagicInstallerMarker, scConfig);
            auto stepless = engine(content);
            stepless->setValue("TargetDir", untouched.path());
            priv(stepless)->setStatus(PackageManagerCore::Success);
        }
        {
            const BinaryContent content = payload(BinaryContent::MagicInstallerMarker, scConfig);
            auto failed = engine(content);
            failed->setValue("TargetDir", untouched.path());
            priv(failed)->setStatus(PackageManagerCore::Failure, "failed");
        }
        {
            // An uninstaller with no status set, also aimed at untouched.
            const BinaryContent content = payload(BinaryContent::MagicUninstallerMarker, scConfig);
            auto uninstaller = engine(content);
            uninstaller->setValue("TargetDir", untouched.path());
        }
        {
            const BinaryContent content = payload(BinaryContent::MagicInstallerMarker, scConfig);
            auto canceled = engine(content);
            canceled->setValue("TargetDir", untouched.path());
            priv(canceled)->setStatus(PackageManagerCore::Canceled);
        }

        // The log is written once per process: the installer that succeeded named the file;
        // the removal tool and the installers that failed or were canceled did not, as they
        // leave their target as it was.
        QVERIFY(Pakmor::VerboseWriter::instance()->writeLogFile());
        QVERIFY(QFile::exists(written.filePath("run.log")));
        // None of the other engines put anything in untouched.
        QVERIFY(QDir(untouched.path()).isEmpty());
    }
};

// Runs the tests under a non-GUI application object.
QTEST_GUILESS_MAIN(tst_PackageManagerCore)
#include "tst_packagemanagercore.moc"
