/*
 * Tests of fetchRemotePackagesTree, which reads repositories into a component tree for an
 * installer or into updater lists. Each test writes a repository with RepoBuilder into a temporary
 * folder, serves it through a file URL or an HttpTestServer, and makes a fresh engine with
 * engine(), which puts that repository in the default set. The checks cover the tree, the archives
 * and scripts of each component, the choice between sources, the Checksum element, and the status
 * and error text of each failure. init empties the folder before each test and cleanup destroys
 * the engine after it.
 */
#include "installer/components/component.h"
#include "installer/config/repository.h"
#include "installer/config/settings.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/packagemanagercore_p.h"
#include "installer/payload/binarycontent.h"
#include "installer/payload/binaryformatenginehandler.h"
#include "installer/payload/componentindex.h"
#include "updater/discovery/updatestextbounds.h"
#include "updater/records/packagesinfo.h"
#include "common/archivefixture.h"
#include "common/componentnames.h"
#include "common/enginefixture.h"
#include "common/httptestserver.h"
#include "common/payloadbuilder.h"
#include "common/repobuilder.h"
#include "common/testutils.h"

#include <QDirIterator>
#include <QResource>
#include <QScopeGuard>
#include <QScriptEngine>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

using Pakmor::BinaryContent;
using Pakmor::Component;
using Pakmor::PackageManagerCore;
using Pakmor::PackageManagerCorePrivate;
using Pakmor::Repository;

namespace {

// A package with one archive, content.7z, holding file.txt whose bytes are the package's name, so
// the archives of different packages differ in content. The version defaults to 1.0.
KwTest::RepoPackage package(const QString &name, const QString &version = QStringLiteral("1.0"))
{
    KwTest::RepoPackage package;
    package.name = name;
    package.version = version;
    package.displayName = name;
    package.archives.insert(QStringLiteral("content.7z"),
                            { { QStringLiteral("file.txt"), name.toUtf8() } });
    return package;
}

} // namespace

// The remote fetch: from the repositories to the component tree or the updater lists.
class tst_RemoteFetch : public QObject
{
    Q_OBJECT

private:
    // Holds repo, target and the other folders a test writes: init removes and recreates it, so
    // nothing of an earlier test remains.
    QTemporaryDir m_dir;
    // engine() replaces it and cleanup resets it, so no engine outlives its test.
    std::unique_ptr<PackageManagerCore> m_core;

    QString repositoryDir() const { return m_dir.filePath(QStringLiteral("repo")); }

    // The target is m_dir/target, and the repository is the only one in the default set. The
    // second argument of Repository is true, as for the default set in
    // onePackageVersionInTwoRepositories.
    PackageManagerCore *engine(qint64 marker, const QUrl &repository)
    {
        m_core = KwTest::EngineFixture::engine(marker, m_dir.filePath(QStringLiteral("target")));
        m_core->settings().setDefaultRepositories({ Repository(repository, true) });
        return m_core.get();
    }

    // checksum -1 leaves the builder's setting alone, 0 sets false and any positive value sets
    // true. checksumElement passes 1 to have a <Checksum>true</Checksum> element it can replace.
    bool writeRepository(const QList<KwTest::RepoPackage> &packages, int checksum = -1)
    {
        KwTest::RepoBuilder builder;
        builder.setApplication(QStringLiteral("Kit"), QStringLiteral("1.0"));
        if (checksum >= 0)
            builder.setChecksum(checksum != 0);
        for (const KwTest::RepoPackage &package : packages)
            builder.addPackage(package);
        return builder.write(repositoryDir());
    }

    // With empty XML no file is written, so the updater's packages info names a components.xml
    // that does not exist, which the package manager row of failures relies on. A failing QVERIFY
    // here returns only from this helper.
    void pointAtInstalled(const QByteArray &xml)
    {
        const QString path = m_dir.filePath(QStringLiteral("target/components.xml"));
        if (!xml.isEmpty())
            QVERIFY(KwTest::writeFile(path, xml));
        PackageManagerCorePrivate::get(m_core.get())
            ->m_updaterApplication.packagesInfo()
            ->setFileName(path);
    }

private Q_SLOTS:
    // Runs before each test so every test starts from an empty folder.
    void init() { QVERIFY(QDir(m_dir.path()).removeRecursively() && QDir().mkpath(m_dir.path())); }

    void cleanup() { m_core.reset(); }

    void aSecondFetchMakesNoRequests()
    {
        QVERIFY(
            writeRepository({ package(QStringLiteral("kit")), package(QStringLiteral("kit.tools")),
                              package(QStringLiteral("kit.tools.debugger.gdb")) }));
        KwTest::HttpTestServer server;
        QVERIFY(server.start());
        // Every file the builder wrote is served under /repo/ at its path within the repository
        // folder, so the served tree mirrors the folder.
        QDirIterator files(repositoryDir(), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString file = files.next();
            KwTest::HttpTestServer::Response response;
            response.bodyFile = file;
            server.setResponse(
                QLatin1String("/repo/") + QDir(repositoryDir()).relativeFilePath(file), response);
        }

        engine(BinaryContent::MagicInstallerMarker, server.url(QStringLiteral("/repo")));
        QVERIFY2(m_core->fetchRemotePackagesTree(), qPrintable(m_core->error()));
        QCOMPARE(m_core->status(), int(PackageManagerCore::Success));
        QCOMPARE(KwTest::sortedComponentNames(m_core->rootComponents()), QStringList("kit"));
        Component *gdb = m_core->componentByName(QStringLiteral("kit.tools.debugger.gdb"));
        QVERIFY(gdb);
        QCOMPARE(gdb->parentComponent()->name(), QStringLiteral("kit.tools"));
        QCOMPARE(gdb->repositoryUrl(), server.url(QStringLiteral("/repo")));
        // Archive names carry the version as a prefix: 1.0 + content.7z.
        QCOMPARE(gdb->downloadableArchives(), QStringList("1.0content.7z"));
        QCOMPARE(gdb->value(QStringLiteral("RemoteDisplayVersion")), QStringLiteral("1.0"));
        QVERIFY(!server.requests().isEmpty());

        // With the requests cleared, an empty list after the second fetch shows the tree was built
        // without asking the repository again.
        server.clearRequests();
        QVERIFY2(m_core->fetchRemotePackagesTree(), qPrintable(m_core->error()));
        QCOMPARE(server.requestLines(), QList<QByteArray>());
        QCOMPARE(KwTest::sortedComponentNames(m_core->availableComponents()),
                 QStringList({ "kit", "kit.tools", "kit.tools.debugger.gdb" }));

        // Changed network settings: the next fetch asks the repository again.
        m_core->networkSettingsChanged();
        QVERIFY2(m_core->fetchRemotePackagesTree(), qPrintable(m_core->error()));
        QVERIFY(!server.requests().isEmpty());
    }

    // A few hundred packages, their metadata fetched with requests in flight: every component
    // carries its own package's data, one in ten ran its own script, which saw every component
    // of the tree; a component without a script never gets an engine. (Scripts are few: each
    // one costs an engine, which the sanitizer build makes slow.)
    void manyComponentsCarryTheirOwnData()
    {
        // 300 packages, of which those with i % 10 == 1 (1, 11, …, 291) carry a script: 30 scripts
        // in all.
        const int count = 300;
        QList<KwTest::RepoPackage> packages;
        for (int i = 0; i < count; ++i) {
            KwTest::RepoPackage p
                = package(QStringLiteral("kit.c%1").arg(i), QStringLiteral("1.%1").arg(i));
            p.description = QStringLiteral("component %1").arg(i);
            if (i % 10 == 1) {
                p.scriptName = QStringLiteral("installscript.qs");
                // Seen records how many components the script found, and Own records the name
                // baked into this package's script. A script run with another component's data
                // would leave a name that differs from its component.
                p.script = "function Component() {\n"
                           "    component.setValue(\"Seen\", installer.components.length);\n"
                           "    component.setValue(\"Own\", \""
                    + p.name.toUtf8() + "\");\n}\n";
            }
            packages.append(p);
        }
        QVERIFY(writeRepository(packages));
        KwTest::HttpTestServer server;
        QVERIFY(server.start());
        // Serves the whole repository folder under /repo, unlike the per-file responses of the
        // first test.
        server.serveFolder(QStringLiteral("/repo"), repositoryDir());

        engine(BinaryContent::MagicInstallerMarker, server.url(QStringLiteral("/repo")));
        QVERIFY2(m_core->fetchRemotePackagesTree(), qPrintable(m_core->error()));
        QCOMPARE(m_core->availableComponents().size(), count);
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("kit.c%1").arg(i);
            Component *component = m_core->componentByName(name);
            QVERIFY2(component, qPrintable(name));
            // For i = 7 this is 1.7, with the archive 1.7content.7z below.
            QCOMPARE(component->value(QStringLiteral("Version")), QStringLiteral("1.%1").arg(i));
            QCOMPARE(component->value(QStringLiteral("Description")),
                     QStringLiteral("component %1").arg(i));
            QCOMPARE(component->downloadableArchives(),
                     QStringList(QStringLiteral("1.%1content.7z").arg(i)));
            if (i % 10 == 1) {
                QCOMPARE(component->value(QStringLiteral("Own")), name);
                // 300 shows the script ran only once every component was in the tree.
                QCOMPARE(component->value(QStringLiteral("Seen")), QString::number(count));
            } else {
                QVERIFY(component->value(QStringLiteral("Own")).isEmpty());
                // Asked for its hooks while the tree was built, it still has no engine.
                QVERIFY(!component->callScriptMethod(QStringLiteral("createOperations")).isValid());
                QVERIFY(component->findChildren<QScriptEngine *>().isEmpty());
            }
        }
    }

    // The archives a component installs are those its own repository lists, also when an
    // earlier engine of the process fetched a package of the same name and version from
    // another repository: its archives are still registered under that name.
    void aLaterEngineInstallsFromItsOwnRepository()
    {
        // One handler for both passes: the names registered by the first engine are still known to
        // it when the second engine registers the same package name and version.
        Pakforge::BinaryFormatEngineHandler handler { Pakforge::ComponentIndex() };
        // Two passes with the same kit 1.0, each from its own repository folder. The archive is
        // named after the folder, so its name tells which repository it came from.
        for (const char *origin : { "first", "second" }) {
            KwTest::RepoPackage kit = package(QStringLiteral("kit"));
            kit.archives.clear();
            kit.archives.insert(QString::fromLatin1(origin) + QLatin1String(".7z"),
                                { { QStringLiteral("file.txt"), origin } });
            const QString dir = m_dir.filePath(QString::fromLatin1(origin));
            KwTest::RepoBuilder builder;
            builder.setApplication(QStringLiteral("Kit"), QStringLiteral("1.0"));
            builder.addPackage(kit);
            QVERIFY(builder.write(dir));

            engine(BinaryContent::MagicInstallerMarker, KwTest::RepoBuilder::url(dir));
            QVERIFY2(m_core->fetchRemotePackagesTree(), qPrintable(m_core->error()));
            Component *component = m_core->componentByName(QStringLiteral("kit"));
            QVERIFY(component);
            QCOMPARE(component->repositoryUrl(), KwTest::RepoBuilder::url(dir));
            component->setCheckState(Qt::Checked);
            QVERIFY(m_core->calculateComponentsToInstall());
            // One archive is needed: the single archive of kit in the current repository.
            QCOMPARE(m_core->downloadNeededArchives(1.0), 1);
            const QString archive = QStringLiteral("installer://kit/1.0%1.7z").arg(origin);
            QCOMPARE(component->archives(), QStringList(archive));
            QFile file(archive);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.size() > 0);
            // The engine goes before the next pass while the handler lives on, which is the case
            // the test is about.
            m_core.reset();
        }
    }

    // The installer's own payload is a source of priority 0, every repository one of priority
    // 1: a package that both offer comes from the repository, whichever the finder reads first.
    void aRepositoryWinsOverThePayload()
    {
        KwTest::RepoBuilder payload;
        payload.setApplication(QStringLiteral("Kit"), QStringLiteral("1.0"));
        // The payload offers kit at 3.0, a higher version than the repository's 2.0, so only
        // priority can make the repository's copy win.
        payload.addPackage(package(QStringLiteral("kit"), QStringLiteral("3.0")));
        payload.addPackage(package(QStringLiteral("kit.offline")));
        const QString payloadDir = m_dir.filePath(QStringLiteral("payload"));
        QVERIFY(payload.write(payloadDir));
        // The payload's Updates.xml is put into a resource image registered under /metadata, where
        // the engine finds its own payload.
        const QByteArray image = KwTest::PayloadBuilder::resourceImage(
            { { QStringLiteral("Updates.xml"),
                KwTest::readFile(payloadDir + QLatin1String("/Updates.xml")) } });
        QVERIFY(!image.isEmpty());
        const auto *data = reinterpret_cast<const uchar *>(image.constData());
        QVERIFY(QResource::registerResource(data, QStringLiteral("/metadata")));

        QVERIFY(writeRepository({ package(QStringLiteral("kit"), QStringLiteral("2.0")) }));
        engine(BinaryContent::MagicInstallerMarker, KwTest::RepoBuilder::url(repositoryDir()));
        const bool fetched = m_core->fetchRemotePackagesTree();
        // Unregistered before the QVERIFY2 below, so a failed fetch does not leave the resource
        // registered for later tests.
        QResource::unregisterResource(data, QStringLiteral("/metadata"));
        QVERIFY2(fetched, qPrintable(m_core->error()));

        Component *kit = m_core->componentByName(QStringLiteral("kit"));
        QCOMPARE(kit->value(QStringLiteral("Version")), QStringLiteral("2.0"));
        QVERIFY(kit->isFromOnlineRepository());
        Component *offline = m_core->componentByName(QStringLiteral("kit.offline"));
        QVERIFY(offline);
        QVERIFY(!offline->isFromOnlineRepository());
        // A package only the payload offers hangs under the repository's kit in one tree.
        QCOMPARE(offline->parentComponent(), kit);
    }

    // Repositories are "set:letter": the set of the settings ("default", "temporary", "user")
    // and the last letter of the folder, so that the addresses compare as the letters do.
    void onePackageVersionInTwoRepositories_data()
    {
        QTest::addColumn<QString>("withLicence"); // its kit has a licence
        QTest::addColumn<QString>("without");
        QTest::addColumn<QString>("chosen"); // the one the package comes from

        QTest::newRow("two default repositories, the first address with the licence")
            << "default:a"
            << "default:b"
            << "default:a";
        QTest::newRow("two default repositories, the second address with the licence")
            << "default:b"
            << "default:a"
            << "default:a";
        // The default set wins even though the user repository's letter comes first.
        QTest::newRow("a default repository before a user defined one") << "user:a"
                                                                        << "default:b"
                                                                        << "default:b";
        QTest::newRow("a default repository before a temporary one") << "default:b"
                                                                     << "temporary:a"
                                                                     << "default:b";
        // Temporary comes before user as well, again against the order of the letters.
        QTest::newRow("a temporary repository before a user defined one") << "user:a"
                                                                          << "temporary:b"
                                                                          << "temporary:b";
    }

    // One package at one version in two repositories, one with a licence and one without: the
    // package comes from the repository that comes first in the settings' order, at every
    // fetch alike (the order of the sets and the folders fetched into change between fetches).
    void onePackageVersionInTwoRepositories()
    {
        QFETCH(QString, withLicence);
        QFETCH(QString, without);
        QFETCH(QString, chosen);

        QHash<QString, QUrl> urls;
        for (const QString &repository : { withLicence, without }) {
            KwTest::RepoPackage kit = package(QStringLiteral("kit"));
            if (repository == withLicence) {
                kit.licenses.insert(QStringLiteral("Terms"),
                                    qMakePair(QStringLiteral("terms.txt"), QByteArray("Terms.\n")));
            }
            KwTest::RepoBuilder builder;
            builder.setApplication(QStringLiteral("Kit"), QStringLiteral("1.0"));
            builder.addPackage(kit);
            const QString dir
                = m_dir.filePath(QLatin1String("repo-") + repository.section(QLatin1Char(':'), 1));
            QVERIFY(builder.write(dir));
            urls.insert(repository, KwTest::RepoBuilder::url(dir));
        }

        // Collects the repositories of one set from urls. Only the default set passes true as
        // Repository's second argument.
        const auto repositories = [&urls](const QString &set) {
            QSet<Repository> repositories;
            for (auto it = urls.cbegin(); it != urls.cend(); ++it) {
                if (it.key().section(QLatin1Char(':'), 0, 0) == set)
                    repositories.insert(Repository(it.value(), set == QLatin1String("default")));
            }
            return repositories;
        };
        // Each pass makes a new engine, so nothing fetched in an earlier pass is reused.
        for (int fetch = 0; fetch < 8; ++fetch) {
            // Another order of every set at each fetch.
            qSetGlobalQHashSeed(-1);
            m_core = KwTest::EngineFixture::engine(BinaryContent::MagicInstallerMarker,
                                                   m_dir.filePath(QStringLiteral("target")));
            Pakmor::Settings &settings = m_core->settings();
            settings.setDefaultRepositories(repositories(QStringLiteral("default")));
            settings.setUserRepositories(repositories(QStringLiteral("user")));
            settings.setTemporaryRepositories(repositories(QStringLiteral("temporary")), false);
            QVERIFY2(m_core->fetchRemotePackagesTree(), qPrintable(m_core->error()));
            Component *const kit = m_core->componentByName(QStringLiteral("kit"));
            QVERIFY(kit);
            QCOMPARE(kit->repositoryUrl(), urls.value(chosen));
            // The licence tells which copy was taken, besides its URL.
            QCOMPARE(kit->licenses().isEmpty(), chosen != withLicence);
            m_core.reset();
        }
    }

    void scriptsStayInTheMetadataFolder_data()
    {
        QTest::addColumn<QString>("attack");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a name that leaves the folder")
            << "name"
            << "Refusing the script file name ../../../outside/evil.qs: it must name a file in "
               "the component's folder.";
        QTest::newRow("a script that is a link")
            << "link"
            << "Refusing the script file installscript.qs: it is read through a link.";
        QTest::newRow("a component folder that is a link")
            << "folder"
            << "Refusing the script file installscript.qs: it is read through a link.";
    }

    // A component's script runs with the installer's rights: it is read from the component's
    // metadata folder only, never by a name that leaves it, nor through a link that the
    // metadata archive brought. The fetch fails with the reason, and the script outside never
    // runs.
    void scriptsStayInTheMetadataFolder()
    {
        QFETCH(QString, attack);
        QFETCH(QString, reason);
        // The metadata lands in TMPDIR/remoterepoXXXXXX/kit: "../../../outside" is the folder
        // beside TMPDIR.
        const QString outside = m_dir.filePath(QStringLiteral("outside"));
        // evil.qs sets the installer value Evil. The value is still empty at the end, which shows
        // the script never ran.
        QVERIFY(
            KwTest::writeFile(outside + QLatin1String("/evil.qs"),
                              "function Component() { installer.setValue(\"Evil\", \"ran\"); }"));
        // The same script also lies outside as installscript.qs, where a followed link to the
        // folder would find it.
        QVERIFY(KwTest::writeFile(outside + QLatin1String("/installscript.qs"),
                                  KwTest::readFile(outside + QLatin1String("/evil.qs"))));
        const QString tmp = m_dir.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(tmp));
        const QByteArray oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(tmp));
        // Restores TMPDIR on every return of the test, a failed QVERIFY included.
        const auto restoreTmp = qScopeGuard([&oldTmp] { qputenv("TMPDIR", oldTmp); });

        KwTest::RepoPackage kit = package(QStringLiteral("kit"));
        kit.scriptName = QStringLiteral("installscript.qs");
        kit.script = "function Component() {}";
        QVERIFY(writeRepository({ kit }));
        const QString updatesXml = repositoryDir() + QLatin1String("/Updates.xml");
        QByteArray xml = KwTest::readFile(updatesXml);
        // The name row only edits the Script element of Updates.xml. The other two rows replace
        // the metadata archive.
        if (attack == QLatin1String("name")) {
            xml.replace("<Script>installscript.qs</Script>",
                        "<Script>../../../outside/evil.qs</Script>");
        } else {
            // link: a kit folder whose installscript.qs is a link to outside/evil.qs. folder: kit
            // itself is a link to the outside folder.
            const QVector<KwTest::ArchiveItem> items = attack == QLatin1String("link")
                ? QVector<KwTest::ArchiveItem> { KwTest::ArchiveItem::directory(
                                                     QStringLiteral("kit")),
                                                 KwTest::ArchiveItem::symLink(
                                                     QStringLiteral("kit/installscript.qs"),
                                                     outside + QLatin1String("/evil.qs")) }
                : QVector<KwTest::ArchiveItem> { KwTest::ArchiveItem::symLink(QStringLiteral("kit"),
                                                                              outside) };
            const QByteArray meta = KwTest::makeArchive(QStringLiteral("7z"), items);
            QVERIFY(!meta.isEmpty());
            const QString metaPath = repositoryDir() + QLatin1String("/kit/1.0meta.7z");
            // Updates.xml carries the SHA-1 of the metadata archive. Swapping in the new archive's
            // hash keeps that check passing, so the refusal comes from the script rule alone.
            xml.replace(KwTest::RepoBuilder::sha1Hex(KwTest::readFile(metaPath)),
                        KwTest::RepoBuilder::sha1Hex(meta));
            QVERIFY(KwTest::writeFile(metaPath, meta));
        }
        QVERIFY(KwTest::writeFile(updatesXml, xml));

        engine(BinaryContent::MagicInstallerMarker, KwTest::RepoBuilder::url(repositoryDir()));
        // The fetch fails outright, with the error and status checked below.
        QVERIFY(!m_core->fetchRemotePackagesTree());
        QCOMPARE(m_core->status(), int(PackageManagerCore::Failure));
        QCOMPARE(m_core->error(), reason);
        QCOMPARE(m_core->value(QStringLiteral("Evil")), QString());
    }

    void checksumElement_data()
    {
        QTest::addColumn<QByteArray>("element");
        QTest::addColumn<bool>("before");
        QTest::addColumn<bool>("after");

        // The element is read without regard to case: TRUE turns the setting on and False turns it
        // off.
        QTest::newRow("TRUE") << QByteArray("<Checksum>TRUE</Checksum>") << false << true;
        QTest::newRow("False") << QByteArray("<Checksum>False</Checksum>") << true << false;
        QTest::newRow("absent keeps the setting") << QByteArray() << true << true;
    }

    void checksumElement()
    {
        QFETCH(QByteArray, element);
        QFETCH(bool, before);
        QFETCH(bool, after);
        // The builder writes the element only when asked, here when a row replaces it. Without it,
        // the absent row has none.
        QVERIFY(writeRepository({ package(QStringLiteral("kit")) }, element.isEmpty() ? -1 : 1));
        if (!element.isEmpty()) {
            const QString updatesXml = repositoryDir() + QLatin1String("/Updates.xml");
            QByteArray xml = KwTest::readFile(updatesXml);
            // The replacement relies on the builder writing the lowercase form.
            QVERIFY(xml.contains("<Checksum>true</Checksum>"));
            xml.replace("<Checksum>true</Checksum>", element);
            QVERIFY(KwTest::writeFile(updatesXml, xml));
        }
        engine(BinaryContent::MagicInstallerMarker, KwTest::RepoBuilder::url(repositoryDir()));
        // Each row starts from the opposite of the element's value, so a change is visible. The
        // absent row starts from true and keeps it.
        m_core->setTestChecksum(before);
        QVERIFY2(m_core->fetchRemotePackagesTree(), qPrintable(m_core->error()));
        QCOMPARE(m_core->testChecksum(), after);
    }

    // The element's text is held to its bound as every text of the file is: a longer one fails
    // the fetch.
    void checksumPastItsBound()
    {
        QVERIFY(writeRepository({ package(QStringLiteral("kit")) }, 1));
        const QString updatesXml = repositoryDir() + QLatin1String("/Updates.xml");
        QByteArray xml = KwTest::readFile(updatesXml);
        QVERIFY(xml.contains("<Checksum>true</Checksum>"));
        // One character past MaxUpdatesShortText.
        xml.replace("<Checksum>true</Checksum>",
                    "<Checksum>" + QByteArray(VexoUpdater::MaxUpdatesShortText + 1, 't')
                        + "</Checksum>");
        QVERIFY(KwTest::writeFile(updatesXml, xml));
        engine(BinaryContent::MagicInstallerMarker, KwTest::RepoBuilder::url(repositoryDir()));
        QVERIFY(!m_core->fetchRemotePackagesTree());
        // The failure carries a general message, not one about the Checksum element.
        QCOMPARE(m_core->error(),
                 QStringLiteral("Could not add temporary update source information."));
    }

    // The user canceled while the repository had not answered yet: the fetch ends as canceled,
    // not as a failure of the repository.
    void canceledWhileWaiting()
    {
        KwTest::HttpTestServer server;
        QVERIFY(server.start());
        KwTest::HttpTestServer::Response silent;
        // The server takes the request for Updates.xml and never answers, so the fetch stays
        // waiting.
        silent.silent = true;
        server.setResponse(QStringLiteral("/repo/Updates.xml"), silent);
        engine(BinaryContent::MagicInstallerMarker, server.url(QStringLiteral("/repo")));

        // Polls every 10 ms while the fetch runs its event loop, and cancels only once the server
        // has seen a request, so the cancel lands while the reply is awaited.
        QTimer cancelOnRequest;
        connect(&cancelOnRequest, &QTimer::timeout, this, [&]() {
            if (!server.requests().isEmpty()) {
                cancelOnRequest.stop();
                m_core->setCanceled();
            }
        });
        cancelOnRequest.start(10);
        QVERIFY(!m_core->fetchRemotePackagesTree());
        // A stopped timer shows the cancel did happen before the fetch returned.
        QVERIFY(!cancelOnRequest.isActive());
        QCOMPARE(m_core->status(), int(PackageManagerCore::Canceled));
        // A cancel leaves no error text.
        QCOMPARE(m_core->error(), QString());
    }

    void failures_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QString>("error");
        QTest::newRow("uninstaller") << qint64(BinaryContent::MagicUninstallerMarker)
                                     << "Application running in Uninstaller mode!";
        QTest::newRow("package manager without components.xml")
            << qint64(BinaryContent::MagicPackageManagerMarker)
            << "Failure to read packages from: %1.";
    }

    void failures()
    {
        QFETCH(qint64, marker);
        QFETCH(QString, error);
        QVERIFY(writeRepository({ package(QStringLiteral("kit")) }));
        engine(marker, KwTest::RepoBuilder::url(repositoryDir()));
        // Empty XML: no components.xml is written, which the package manager row needs. The
        // uninstaller row fails before reading it.
        pointAtInstalled(QByteArray());
        QVERIFY(!m_core->fetchRemotePackagesTree());
        QCOMPARE(m_core->status(), int(PackageManagerCore::Failure));
        // The path is only known once the engine exists, so the row's %1 is filled here.
        if (error.contains(QLatin1String("%1")))
            error = error.arg(PackageManagerCorePrivate::get(m_core.get())->componentsXmlPath());
        QCOMPARE(m_core->error(), error);
    }

    void repositoryWithoutPackages_data()
    {
        QTest::addColumn<QString>("application"); // the one the repository's packages are for
        QTest::addColumn<bool>("packages");
        // {AnyApplication} with no packages, and packages for another application name: in both
        // cases nothing is listed for Kit.
        QTest::newRow("no package") << QStringLiteral("{AnyApplication}") << false;
        QTest::newRow("packages of another application") << QStringLiteral("Other Kit") << true;
    }

    // A valid Updates.xml with nothing for this installer: the failure says what was missing
    // and where.
    void repositoryWithoutPackages()
    {
        QFETCH(QString, application);
        QFETCH(bool, packages);
        KwTest::RepoBuilder builder;
        builder.setApplication(application, QStringLiteral("1.0"));
        if (packages)
            builder.addPackage(package(QStringLiteral("kit")));
        QVERIFY(builder.write(repositoryDir()));
        const QUrl url = KwTest::RepoBuilder::url(repositoryDir());
        engine(BinaryContent::MagicInstallerMarker, url);
        QVERIFY(!m_core->fetchRemotePackagesTree());
        QCOMPARE(m_core->status(), int(PackageManagerCore::Failure));
        // The error names the engine's application name and the repository's URL.
        QCOMPARE(m_core->error(),
                 QStringLiteral("Could not retrieve remote tree: no repository lists a package "
                                "for %1 (%2).")
                     .arg(m_core->settings().applicationName(), url.toString()));
    }

    // An Updates.xml that the finder cannot use: its own reason, ending the line once.
    void unusableUpdatesXml()
    {
        QVERIFY(writeRepository({ package(QStringLiteral("kit")) }));
        QFile updates(repositoryDir() + QLatin1String("/Updates.xml"));
        QVERIFY(updates.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Overwrites the builder's Updates.xml with one that lacks ApplicationName.
        updates.write("<Updates><ApplicationVersion>1.0</ApplicationVersion></Updates>");
        updates.close();
        engine(BinaryContent::MagicInstallerMarker, KwTest::RepoBuilder::url(repositoryDir()));
        QVERIFY(!m_core->fetchRemotePackagesTree());
        QCOMPARE(m_core->status(), int(PackageManagerCore::Failure));
        QCOMPARE(m_core->error(),
                 QStringLiteral("Could not retrieve remote tree: Updates.xml contains invalid "
                                "content: ApplicationName element is missing."));
    }

    void updaterWithNothingNewer()
    {
        QVERIFY(writeRepository({ package(QStringLiteral("kit")) }));
        engine(BinaryContent::MagicUpdaterMarker, KwTest::RepoBuilder::url(repositoryDir()));
        // Kit 1.0 is installed and the repository offers kit at 1.0 too, so there is nothing
        // newer. The fetch still succeeds, with no updater components.
        pointAtInstalled("<Packages><ApplicationName>Kit</ApplicationName>"
                         "<ApplicationVersion>1.0</ApplicationVersion>"
                         "<Package><Name>kit</Name><Version>1.0</Version></Package></Packages>");
        QVERIFY2(m_core->fetchRemotePackagesTree(), qPrintable(m_core->error()));
        QCOMPARE(m_core->status(), int(PackageManagerCore::Success));
        QCOMPARE(m_core->updaterComponentCount(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_RemoteFetch)

#include "tst_remotefetch.moc"
