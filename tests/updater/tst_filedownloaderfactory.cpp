// The downloader factory: schemes, what every new downloader inherits, and proxy factories.
#include "updater/downloads/filedownloader.h"
#include "updater/downloads/filedownloaderfactory.h"
#include "updater/downloads/filedownloaderproxyfactory.h"
#include "updater/downloads/httpdownloader.h"
#include "updater/downloads/localfiledownloader.h"
#include "updater/downloads/resourcefiledownloader.h"

#include <QSslSocket>
#include <QTest>

#include <memory>

using namespace VexoUpdater;

namespace {

// Tells its clones apart by a generation number.
class NumberedProxyFactory : public FileDownloaderProxyFactory
{
public:
    // Each instance reports the host "proxy" followed by its number on port 3128. Clones keep the
    // number, so a downloader's clone shows which factory it was given.
    explicit NumberedProxyFactory(int number)
        : number(number)
    { }
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &) override
    {
        return { QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy%1").arg(number),
                               3128) };
    }
    FileDownloaderProxyFactory *clone() const override { return new NumberedProxyFactory(number); }
    const int number;
};

// Returns an empty host when the downloader has no proxy factory. The clone it receives is deleted
// on return.
QString proxyHost(const FileDownloader *downloader)
{
    std::unique_ptr<FileDownloaderProxyFactory> factory(downloader->proxyFactory());
    return factory ? factory->queryProxy(QNetworkProxyQuery()).value(0).hostName() : QString();
}

} // namespace

class tst_FileDownloaderFactory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void create_data();
    void create();
    void followRedirects();
    void proxyFactory();
    void cloneIsFresh();
};

// Scheme names match exactly: "HTTP" in upper case gets no downloader. https gets one only when Qt
// has SSL support.
void tst_FileDownloaderFactory::create_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("className");

    QTest::newRow("file") << "file"
                          << "VexoUpdater::LocalFileDownloader";
    QTest::newRow("ftp") << "ftp"
                         << "VexoUpdater::FtpDownloader";
    QTest::newRow("http") << "http"
                          << "VexoUpdater::HttpDownloader";
    QTest::newRow("resource") << "resource"
                              << "VexoUpdater::ResourceFileDownloader";
    QTest::newRow("https") << "https"
                           << (QSslSocket::supportsSsl() ? "VexoUpdater::HttpDownloader" : "");
    QTest::newRow("upper case") << "HTTP"
                                << "";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("unknown") << "gopher"
                             << "";
}

void tst_FileDownloaderFactory::create()
{
    QFETCH(QString, scheme);
    QFETCH(QString, className);

    QObject parent;
    FileDownloader *downloader = FileDownloaderFactory::instance().create(scheme, &parent);
    if (className.isEmpty()) {
        QVERIFY(!downloader);
        return;
    }
    QVERIFY(downloader);
    // The created type, the parent, the scheme as given and auto-removal switched on are all
    // checked on each new downloader.
    QCOMPARE(QString::fromLatin1(downloader->metaObject()->className()), className);
    QCOMPARE(downloader->parent(), &parent);
    QCOMPARE(downloader->scheme(), scheme);
    QVERIFY(downloader->isAutoRemoveDownloadedFile());

    // Two calls give two downloaders.
    std::unique_ptr<FileDownloader> second(FileDownloaderFactory::instance().create(scheme));
    QVERIFY(second && second.get() != downloader && !second->parent());
}

void tst_FileDownloaderFactory::followRedirects()
{
    // The redirect setting is static to the factory and starts off. It is switched back at the end
    // because later tests share it.
    QVERIFY(!FileDownloaderFactory::followRedirects());
    std::unique_ptr<FileDownloader> before(
        FileDownloaderFactory::instance().create(QStringLiteral("http")));
    FileDownloaderFactory::setFollowRedirects(true);
    std::unique_ptr<FileDownloader> after(
        FileDownloaderFactory::instance().create(QStringLiteral("http")));
    // A downloader keeps the redirect setting it was created with; changing the factory later does
    // not reach it.
    QVERIFY(!before->followRedirects());
    QVERIFY(after->followRedirects());
    FileDownloaderFactory::setFollowRedirects(false);
}

void tst_FileDownloaderFactory::proxyFactory()
{
    auto &factory = FileDownloaderFactory::instance();
    std::unique_ptr<FileDownloader> none(factory.create(QStringLiteral("http")));
    // With no proxy factory set, a new downloader has none.
    QVERIFY(!none->proxyFactory());

    FileDownloaderFactory::setProxyFactory(new NumberedProxyFactory(1));
    std::unique_ptr<FileDownloader> first(factory.create(QStringLiteral("file")));
    // The downloader holds its own clone of the factory's proxy factory, as its host shows.
    QCOMPARE(proxyHost(first.get()), QStringLiteral("proxy1"));

    // A later proxy factory reaches only downloaders created afterwards.
    FileDownloaderFactory::setProxyFactory(new NumberedProxyFactory(2));
    std::unique_ptr<FileDownloader> second(factory.create(QStringLiteral("http")));
    QCOMPARE(proxyHost(first.get()), QStringLiteral("proxy1"));
    QCOMPARE(proxyHost(second.get()), QStringLiteral("proxy2"));
    QVERIFY(proxyHost(none.get()).isEmpty());

    // Setting null clears the factory's proxy factory for downloaders created afterwards. Clearing
    // it also keeps the static state from leaking into other tests.
    FileDownloaderFactory::setProxyFactory(nullptr);
    std::unique_ptr<FileDownloader> third(factory.create(QStringLiteral("http")));
    QVERIFY(!third->proxyFactory());
}

// The original is created with redirects and a proxy and then given a URL and auto-removal off.
// The factory settings are cleared before cloning.
void tst_FileDownloaderFactory::cloneIsFresh()
{
    if (!QSslSocket::supportsSsl())
        QSKIP("no SSL support");
    FileDownloaderFactory::setFollowRedirects(true);
    FileDownloaderFactory::setProxyFactory(new NumberedProxyFactory(3));
    std::unique_ptr<FileDownloader> original(
        FileDownloaderFactory::instance().create(QStringLiteral("https")));
    original->setUrl(QUrl(QStringLiteral("https://127.0.0.1/x")));
    original->setAutoRemoveDownloadedFile(false);
    FileDownloaderFactory::setFollowRedirects(false);
    FileDownloaderFactory::setProxyFactory(nullptr);

    QObject parent;
    // The clone takes none of the original's URL, auto-removal, redirect or proxy settings. It
    // comes out as a default HttpDownloader whose scheme reads "http", under the given parent.
    FileDownloader *copy = original->clone(&parent);
    QVERIFY(qobject_cast<HttpDownloader *>(copy));
    QCOMPARE(copy->parent(), &parent);
    QCOMPARE(copy->scheme(), QStringLiteral("http"));
    QVERIFY(copy->url().isEmpty());
    QVERIFY(copy->isAutoRemoveDownloadedFile());
    QVERIFY(!copy->followRedirects());
    QVERIFY(!copy->proxyFactory());
}

QTEST_MAIN(tst_FileDownloaderFactory)
#include "tst_filedownloaderfactory.moc"
