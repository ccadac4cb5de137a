// The engine's proxy factory: what it answers for each proxy type and request, that it follows
// the configuration at the moment of each query, and that the downloads made by the downloader
// factory really go through the proxy it names.
#include "installer/config/settings.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/packagemanagerproxyfactory.h"
#include "updater/downloads/filedownloader.h"
#include "updater/downloads/filedownloaderfactory.h"
#include "updater/downloads/filedownloaderproxyfactory.h"
#include "common/downloadrecorder.h"
#include "common/enginefixture.h"
#include "common/ftptestserver.h"
#include "common/httptestserver.h"
#include "common/testutils.h"

#include <QAuthenticator>
#include <QNetworkProxy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using KwTest::DownloadRecorder;
using KwTest::EngineFixture;
using KwTest::FtpTestServer;
using KwTest::HttpTestServer;
using Pakmor::PackageManagerCore;
using Pakmor::PackageManagerProxyFactory;
using Pakmor::Settings;
using VexoUpdater::FileDownloader;
using VexoUpdater::FileDownloaderFactory;
using VexoUpdater::FileDownloaderProxyFactory;

namespace {

const QNetworkProxy scHttpProxy(QNetworkProxy::HttpProxy, QStringLiteral("http.proxy.invalid"),
                                8080, QStringLiteral("hugo"), QStringLiteral("pw1"));
const QNetworkProxy scFtpProxy(QNetworkProxy::HttpProxy, QStringLiteral("ftp.proxy.invalid"), 2121,
                               QStringLiteral("fred"), QStringLiteral("pw2"));

// Sets an environment variable for the life of the object, then puts the old state back.
class EnvironmentValue
{
public:
    EnvironmentValue(const char *name, const QByteArray &value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~EnvironmentValue()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

// Hands every download one fixed proxy; tells engine-made factories from the ones set on it.
class FixedProxyFactory : public FileDownloaderProxyFactory
{
public:
    explicit FixedProxyFactory(const QNetworkProxy &proxy)
        : m_proxy(proxy)
    { }
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &) override { return { m_proxy }; }
    FileDownloaderProxyFactory *clone() const override { return new FixedProxyFactory(m_proxy); }

private:
    QNetworkProxy m_proxy;
};

void compareProxy(const QNetworkProxy &actual, const QNetworkProxy &expected)
{
    QCOMPARE(actual.type(), expected.type());
    QCOMPARE(actual.hostName(), expected.hostName());
    QCOMPARE(actual.port(), expected.port());
    QCOMPARE(actual.user(), expected.user());
    QCOMPARE(actual.password(), expected.password());
}

} // namespace

class tst_PackageManagerProxyFactory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void query_data();
    void query();
    void systemProxyFromEnvironment();
    void followsConfigurationAtEveryQuery();

    void engineHandsFactoryToDownloads();
    void setFactoryOnEngine();
    void factoryLeavesWithEngine();

    void httpDownloadThroughProxy_data();
    void httpDownloadThroughProxy();
    void ftpDownloadThroughProxy();

private:
    std::unique_ptr<PackageManagerCore> m_core;
    QTemporaryDir m_root;
    QTemporaryDir m_target;
    // Plays both the repository server and the HTTP proxy: a proxied request line carries
    // the absolute URL, a direct one only the path.
    HttpTestServer m_http;
    // Stands in for an FTP proxy: it knows only the login "user@host" a proxy login names.
    FtpTestServer m_ftpProxy;
};

void tst_PackageManagerProxyFactory::initTestCase()
{
    QVERIFY(m_root.isValid());
    QVERIFY(m_target.isValid());
    QVERIFY(KwTest::writeFile(m_root.filePath(QStringLiteral("small.txt")), "small file\n"));
    QVERIFY(m_http.start());
    QVERIFY2(m_ftpProxy.start(m_root.path(), { QStringLiteral("tester@ftp.example.invalid") }),
             qPrintable(m_ftpProxy.errorString()));
}

void tst_PackageManagerProxyFactory::init()
{
    m_core = EngineFixture::engine(EngineFixture::InstallerMarker, m_target.path());
    m_core->settings().setHttpProxy(scHttpProxy);
    m_core->settings().setFtpProxy(scFtpProxy);
    m_http.clearRequests();
}

void tst_PackageManagerProxyFactory::cleanup()
{
    m_core.reset();
}

void tst_PackageManagerProxyFactory::query_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QNetworkProxyQuery>("query");
    QTest::addColumn<QNetworkProxy>("expected");

    const QNetworkProxyQuery http(QUrl(QStringLiteral("http://repo.invalid/Updates.xml")));
    const QNetworkProxyQuery ftp(QUrl(QStringLiteral("ftp://repo.invalid/Updates.xml")));
    const QNetworkProxyQuery https(QUrl(QStringLiteral("https://repo.invalid/Updates.xml")));
    const QNetworkProxyQuery file(QUrl(QStringLiteral("file:///tmp/Updates.xml")));
    const QNetworkProxyQuery socket(QStringLiteral("repo.invalid"), 80, QString(),
                                    QNetworkProxyQuery::TcpSocket);
    const QNetworkProxyQuery server(8080, QString(), QNetworkProxyQuery::TcpServer);
    const QNetworkProxy none(QNetworkProxy::NoProxy);
    const QNetworkProxy application(QNetworkProxy::DefaultProxy);

    QTest::newRow("none, http") << int(Settings::ProxyNone) << http << none;
    QTest::newRow("none, ftp") << int(Settings::ProxyNone) << ftp << none;
    QTest::newRow("none, socket") << int(Settings::ProxyNone) << socket << none;
    QTest::newRow("user, http") << int(Settings::ProxyUserDefined) << http << scHttpProxy;
    QTest::newRow("user, ftp") << int(Settings::ProxyUserDefined) << ftp << scFtpProxy;
    // Only plain HTTP and FTP are meant for the configured proxies; the rest goes the
    // application's way.
    QTest::newRow("user, https") << int(Settings::ProxyUserDefined) << https << application;
    QTest::newRow("user, file") << int(Settings::ProxyUserDefined) << file << application;
    QTest::newRow("user, socket") << int(Settings::ProxyUserDefined) << socket << application;
    QTest::newRow("user, server") << int(Settings::ProxyUserDefined) << server << application;
    // A number no version of the program writes (network.xml is read without a range check)
    // uses no proxy rather than whatever the proxy fields happen to hold.
    QTest::newRow("unknown type 4, http") << 4 << http << none;
    QTest::newRow("unknown type 7, ftp") << 7 << ftp << none;
    QTest::newRow("unknown type -1, http") << -1 << http << none;
}

void tst_PackageManagerProxyFactory::query()
{
    QFETCH(int, type);
    QFETCH(QNetworkProxyQuery, query);
    QFETCH(QNetworkProxy, expected);

    m_core->settings().setProxyType(Settings::ProxyType(type));
    PackageManagerProxyFactory factory(m_core.get());
    const QList<QNetworkProxy> proxies = factory.queryProxy(query);
    QCOMPARE(proxies.size(), 1);
    compareProxy(proxies.first(), expected);
}

void tst_PackageManagerProxyFactory::systemProxyFromEnvironment()
{
    const EnvironmentValue noProxy("no_proxy", QByteArray());
    const EnvironmentValue httpProxy("http_proxy", "http://127.0.0.1:3128");
    m_core->settings().setProxyType(Settings::ProxySystem);

    PackageManagerProxyFactory factory(m_core.get());
    const QList<QNetworkProxy> proxies
        = factory.queryProxy(QNetworkProxyQuery(QUrl(QStringLiteral("http://repo.invalid/"))));
    QVERIFY(!proxies.isEmpty());
    QCOMPARE(proxies.first().type(), QNetworkProxy::HttpProxy);
    QCOMPARE(proxies.first().hostName(), QStringLiteral("127.0.0.1"));
    QCOMPARE(proxies.first().port(), quint16(3128));
}

void tst_PackageManagerProxyFactory::followsConfigurationAtEveryQuery()
{
    const QNetworkProxyQuery http(QUrl(QStringLiteral("http://repo.invalid/Updates.xml")));
    Settings &settings = m_core->settings();
    settings.setProxyType(Settings::ProxyNone);

    PackageManagerProxyFactory factory(m_core.get());
    const std::unique_ptr<FileDownloaderProxyFactory> clone(factory.clone());
    QVERIFY(dynamic_cast<PackageManagerProxyFactory *>(clone.get()));
    compareProxy(clone->queryProxy(http).value(0), QNetworkProxy(QNetworkProxy::NoProxy));

    // Both the factory and its clone read the same engine, now.
    settings.setProxyType(Settings::ProxyUserDefined);
    compareProxy(factory.queryProxy(http).value(0), scHttpProxy);
    compareProxy(clone->queryProxy(http).value(0), scHttpProxy);

    // An empty proxy in the configuration is handed on as it is.
    settings.setHttpProxy(QNetworkProxy());
    const QList<QNetworkProxy> proxies = clone->queryProxy(http);
    QCOMPARE(proxies.size(), 1);
    compareProxy(proxies.first(), QNetworkProxy());
}

void tst_PackageManagerProxyFactory::engineHandsFactoryToDownloads()
{
    const QNetworkProxyQuery http(QUrl(QStringLiteral("http://repo.invalid/Updates.xml")));
    m_core->settings().setProxyType(Settings::ProxyUserDefined);

    // A new object on every call, each an engine factory.
    const std::unique_ptr<FileDownloaderProxyFactory> first(m_core->proxyFactory());
    const std::unique_ptr<FileDownloaderProxyFactory> second(m_core->proxyFactory());
    QVERIFY(first && second);
    QVERIFY(first.get() != second.get());
    QVERIFY(dynamic_cast<PackageManagerProxyFactory *>(first.get()));
    compareProxy(first->queryProxy(http).value(0), scHttpProxy);

    // The engine's construction installed one for every downloader made afterwards.
    const std::unique_ptr<FileDownloader> downloader(
        FileDownloaderFactory::instance().create(QStringLiteral("http")));
    QVERIFY(downloader);
    const std::unique_ptr<FileDownloaderProxyFactory> used(downloader->proxyFactory());
    QVERIFY(dynamic_cast<PackageManagerProxyFactory *>(used.get()));
    compareProxy(used->queryProxy(http).value(0), scHttpProxy);
}

void tst_PackageManagerProxyFactory::setFactoryOnEngine()
{
    const QNetworkProxyQuery http(QUrl(QStringLiteral("http://repo.invalid/Updates.xml")));
    const QNetworkProxy fixed(QNetworkProxy::HttpProxy, QStringLiteral("fixed.invalid"), 1);
    m_core->settings().setProxyType(Settings::ProxyNone);

    m_core->setProxyFactory(new FixedProxyFactory(fixed));
    const std::unique_ptr<FileDownloaderProxyFactory> clone(m_core->proxyFactory());
    QVERIFY(dynamic_cast<FixedProxyFactory *>(clone.get()));
    compareProxy(clone->queryProxy(http).value(0), fixed);
    {
        const std::unique_ptr<FileDownloader> downloader(
            FileDownloaderFactory::instance().create(QStringLiteral("http")));
        const std::unique_ptr<FileDownloaderProxyFactory> used(downloader->proxyFactory());
        QVERIFY(dynamic_cast<FixedProxyFactory *>(used.get()));
    }

    // Without one the engine's own answers again, for the downloads too.
    m_core->setProxyFactory(nullptr);
    const std::unique_ptr<FileDownloaderProxyFactory> own(m_core->proxyFactory());
    QVERIFY(dynamic_cast<PackageManagerProxyFactory *>(own.get()));
    const std::unique_ptr<FileDownloader> downloader(
        FileDownloaderFactory::instance().create(QStringLiteral("http")));
    const std::unique_ptr<FileDownloaderProxyFactory> used(downloader->proxyFactory());
    QVERIFY(dynamic_cast<PackageManagerProxyFactory *>(used.get()));
}

void tst_PackageManagerProxyFactory::factoryLeavesWithEngine()
{
    // The installed factory reads the engine; a downloader made after the engine is gone
    // must not get one that points at freed memory.
    m_core.reset();
    const std::unique_ptr<FileDownloader> downloader(
        FileDownloaderFactory::instance().create(QStringLiteral("http")));
    QVERIFY(downloader);
    const std::unique_ptr<FileDownloaderProxyFactory> used(downloader->proxyFactory());
    QVERIFY(!used);
}

void tst_PackageManagerProxyFactory::httpDownloadThroughProxy_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("proxied");

    QTest::newRow("none") << int(Settings::ProxyNone) << false;
    QTest::newRow("system") << int(Settings::ProxySystem) << true;
    QTest::newRow("user-defined") << int(Settings::ProxyUserDefined) << true;
}

void tst_PackageManagerProxyFactory::httpDownloadThroughProxy()
{
    QFETCH(int, type);
    QFETCH(bool, proxied);

    // The environment and the configuration both name the in-test proxy; only the proxy type
    // decides whether it is used.
    const QByteArray proxyUrl = "http://127.0.0.1:" + QByteArray::number(m_http.serverPort());
    const EnvironmentValue noProxy("no_proxy", QByteArray());
    const EnvironmentValue httpProxy("http_proxy", proxyUrl);
    m_core->settings().setHttpProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), m_http.serverPort()));

    const QString remote = QStringLiteral("http://downloads.invalid/Updates.xml");
    const QUrl url = proxied ? QUrl(remote) : m_http.url(QStringLiteral("/Updates.xml"));
    m_http.setResponse(proxied ? remote : QStringLiteral("/Updates.xml"),
                       HttpTestServer::ok("<Updates/>"));

    const std::unique_ptr<FileDownloader> downloader(
        FileDownloaderFactory::instance().create(QStringLiteral("http")));
    QVERIFY(downloader);
    // Read at the request, not when the downloader was made.
    m_core->settings().setProxyType(Settings::ProxyType(type));
    DownloadRecorder recorder(downloader.get());
    downloader->setUrl(url);
    downloader->download();
    QVERIFY(recorder.waitForEnd(60000));
    QVERIFY2(recorder.outcome().contains(QStringLiteral("completed")),
             qPrintable(recorder.events.join(QLatin1Char('\n'))));
    QCOMPARE(KwTest::readFile(downloader->downloadedFileName()), QByteArray("<Updates/>"));
    const QByteArray target = proxied ? remote.toUtf8() : QByteArray("/Updates.xml");
    QCOMPARE(m_http.requestLines(), QList<QByteArray>({ "GET " + target + " HTTP/1.1" }));
}

void tst_PackageManagerProxyFactory::ftpDownloadThroughProxy()
{
    m_core->settings().setProxyType(Settings::ProxyUserDefined);
    m_core->settings().setFtpProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), m_ftpProxy.port()));

    const std::unique_ptr<FileDownloader> downloader(
        FileDownloaderFactory::instance().create(QStringLiteral("ftp")));
    QVERIFY(downloader);
    QAuthenticator credentials;
    credentials.setUser(QStringLiteral("tester"));
    credentials.setPassword(QStringLiteral("secret"));
    downloader->setAuthenticator(credentials);
    // Only the proxy knows the login "tester@ftp.example.invalid"; the host does not exist.
    downloader->setUrl(QUrl(QStringLiteral("ftp://ftp.example.invalid/small.txt")));
    DownloadRecorder recorder(downloader.get());
    downloader->download();
    QVERIFY(recorder.waitForEnd(60000));
    QVERIFY2(recorder.outcome().contains(QStringLiteral("completed")),
             qPrintable(recorder.events.join(QLatin1Char('\n'))));
    QCOMPARE(KwTest::readFile(downloader->downloadedFileName()), QByteArray("small file\n"));
}

QTEST_MAIN(tst_PackageManagerProxyFactory)

#include "tst_packagemanagerproxyfactory.moc"
