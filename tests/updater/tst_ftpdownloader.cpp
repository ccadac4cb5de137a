// The FTP downloader against a real FTP server on 127.0.0.1: anonymous and password logins,
// credentials from the address, failures of the login, the file and the connection (a refused
// login is lasting), cancellation, FTP proxies, a passive-mode reply that names another host, a
// server that sends too little too slowly, and a file over the size limit.
#include "common/downloadrecorder.h"
#include "updater/downloads/filedownloaderproxyfactory.h"
#include "updater/downloads/ftpdownloader.h"
#include "common/ftptestserver.h"
#include "common/testutils.h"

#include <QCryptographicHash>
#include <QScopeGuard>
#include <QFileInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace VexoUpdater;
using KwTest::DownloadRecorder;
using KwTest::FtpTestServer;

namespace {

const QStringList Success { QStringLiteral("started"), QStringLiteral("completed"),
                            QStringLiteral("status:Download finished.") };
const QString NetworkErrors = QStringLiteral("Download was aborted due to network errors.");

// Answers every query with the same list.
class FixedProxyFactory : public FileDownloaderProxyFactory
{
public:
    explicit FixedProxyFactory(const QList<QNetworkProxy> &proxies)
        : m_proxies(proxies)
    { }
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &) override { return m_proxies; }
    FileDownloaderProxyFactory *clone() const override { return new FixedProxyFactory(m_proxies); }

private:
    QList<QNetworkProxy> m_proxies;
};

QAuthenticator credentials(const QString &user, const QString &password)
{
    QAuthenticator authenticator;
    authenticator.setUser(user);
    authenticator.setPassword(password);
    return authenticator;
}

// A port on 127.0.0.1 on which nothing listens.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

} // namespace

class tst_FtpDownloader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void transfer_data();
    void transfer();
    void failure_data();
    void failure();
    void writeFailure_data();
    void writeFailure();
    void cancelInTheMiddle();
    void proxy_data();
    void proxy();
    void credentialsFromTheAddress_data();
    void credentialsFromTheAddress();
    void passiveReplyNamingAnotherHost();
    void dripStalls();
    void largerThanAllowed();

private:
    QTemporaryDir m_root;
    QByteArray m_big;
    FtpTestServer m_server;
    // Stands in for an FTP proxy: it knows only the users "user@host" that a proxy login names.
    FtpTestServer m_proxyServer;
};

void tst_FtpDownloader::initTestCase()
{
    QVERIFY(m_root.isValid());
    m_big.resize(3 * 1024 * 1024 + 17);
    for (int i = 0; i < m_big.size(); ++i)
        m_big[i] = char((i * 7 + i / 4096) & 0xff);
    QVERIFY(KwTest::writeFile(m_root.filePath(QStringLiteral("small.txt")), "small file\n"));
    QVERIFY(KwTest::writeFile(m_root.filePath(QStringLiteral("empty.txt")), QByteArray()));
    QVERIFY(KwTest::writeFile(m_root.filePath(QStringLiteral("sub/big.bin")), m_big));
    QVERIFY(KwTest::writeFile(m_root.filePath(QStringLiteral("drop.bin")), "never sent"));
    QVERIFY(KwTest::writeFile(m_root.filePath(QStringLiteral("short.bin")), "short of it"));
    QVERIFY2(m_server.start(m_root.path()), qPrintable(m_server.errorString()));
    QVERIFY2(m_proxyServer.start(m_root.path(),
                                 { QStringLiteral("tester@ftp.example.invalid:2121"),
                                   QStringLiteral("tester@ftp.example.invalid") }),
             qPrintable(m_proxyServer.errorString()));
}

void tst_FtpDownloader::transfer_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("named");
    QTest::addColumn<bool>("withSha1");
    // download() is called on every pass of the event loop, during the transfer and the
    // verification; it must start nothing a second time.
    QTest::addColumn<bool>("again");

    QTest::newRow("anonymous") << "small.txt" << QString() << false << false << false;
    QTest::newRow("password, verified") << "sub/big.bin"
                                        << "tester" << false << true << false;
    QTest::newRow("named destination") << "sub/big.bin" << QString() << true << false << false;
    QTest::newRow("empty file") << "empty.txt" << QString() << false << true << false;
    QTest::newRow("download() again while running")
        << "sub/big.bin" << QString() << true << true << true;
}

void tst_FtpDownloader::transfer()
{
    QFETCH(QString, path);
    QFETCH(QString, user);
    QFETCH(bool, named);
    QFETCH(bool, withSha1);
    QFETCH(bool, again);

    const QByteArray expected = KwTest::readFile(m_root.filePath(path));
    QTemporaryDir target;
    const QString namedFile = target.filePath(QStringLiteral("copy"));

    QString downloaded;
    {
        FtpDownloader downloader;
        downloader.setUrl(m_server.url(path));
        if (!user.isEmpty())
            downloader.setAuthenticator(credentials(user, QStringLiteral("secret")));
        if (named)
            downloader.setDownloadedFileName(namedFile);
        if (withSha1)
            downloader.setSha1Sum(QCryptographicHash::hash(expected, QCryptographicHash::Sha1));
        QVERIFY(downloader.canDownload());

        DownloadRecorder recorder(&downloader);
        if (again) {
            QVERIFY(recorder.downloadRepeatedly(60000));
        } else {
            downloader.download();
            QVERIFY(recorder.waitForEnd(60000));
        }
        QVERIFY(QTest::qWaitFor(
            [&] { return recorder.events.last() == QLatin1String("status:Download finished."); },
            30000));

        QCOMPARE(recorder.outcome(), Success);
        // The file request announces itself once, at 0 %, before anything else.
        QCOMPARE(recorder.events.mid(0, 2),
                 QStringList({ QStringLiteral("started"), QStringLiteral("progress:0") }));
        QVERIFY(downloader.isDownloaded());
        downloaded = downloader.downloadedFileName();
        if (named)
            QCOMPARE(downloaded, namedFile);
        QCOMPARE(KwTest::readFile(downloaded), expected);

        // A completed downloader does not start again.
        downloader.download();
        QTest::qWait(50);
        QCOMPARE(recorder.outcome(), Success);
    }
    // Auto-removal deletes the file with the downloader.
    QVERIFY(!QFileInfo::exists(downloaded));
}

void tst_FtpDownloader::failure_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("started");
    // Asking the server again brings the same answer.
    QTest::addColumn<bool>("lasting");

    // An empty message: the FTP client's own text, which the test only requires to be there.
    QTest::newRow("wrong password") << "small.txt"
                                    << "tester"
                                    << "wrong" << false << QString() << false << true;
    QTest::newRow("unknown user") << "small.txt"
                                  << "nobody"
                                  << "secret" << false << QString() << false << true;
    QTest::newRow("missing file") << "missing.txt" << QString() << QString() << false << QString()
                                  << false << false;
    QTest::newRow("refused port") << "small.txt" << QString() << QString() << true << QString()
                                  << false << false;
    QTest::newRow("connection lost")
        << "drop.bin" << QString() << QString() << false << NetworkErrors << true << false;
    QTest::newRow("ends short") << "short.bin" << QString() << QString() << false << NetworkErrors
                                << true << false;
    // A line break in the path would send a command of the address's choosing.
    QTest::newRow("line break in the path")
        << "small.txt\r\nDELE small.txt" << QString() << QString() << false
        << QStringLiteral("The address or the credentials hold a line break.") << false << false;
}

void tst_FtpDownloader::failure()
{
    QFETCH(QString, path);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, refused);
    QFETCH(QString, message);
    QFETCH(bool, started);
    QFETCH(bool, lasting);

    // A failure that went unnoticed would end only at the stall limit; keep it short.
    const int stall = FileDownloader::stallTimeout();
    FileDownloader::setStallTimeout(1500);
    auto restore = qScopeGuard([stall] { FileDownloader::setStallTimeout(stall); });

    QTemporaryDir target;
    const QString namedFile = target.filePath(QStringLiteral("copy"));
    QVERIFY(KwTest::writeFile(namedFile, "kept unless written"));

    FtpDownloader downloader;
    QUrl url = m_server.url(path);
    if (refused)
        url.setPort(closedPort());
    downloader.setUrl(url);
    if (!user.isEmpty())
        downloader.setAuthenticator(credentials(user, password));
    downloader.setDownloadedFileName(namedFile);

    DownloadRecorder recorder(&downloader);
    downloader.download();
    QVERIFY(recorder.waitForEnd(60000));

    const QStringList outcome = recorder.outcome();
    QCOMPARE(outcome.size(), started ? 3 : 2);
    QCOMPARE(outcome.first() == QLatin1String("started"), started);
    const QString text = outcome.last().mid(int(qstrlen("aborted:")));
    QVERIFY2(outcome.last().startsWith(QLatin1String("aborted:")), qPrintable(outcome.last()));
    QCOMPARE(outcome.at(outcome.size() - 2), QStringLiteral("status:") + text);
    QCOMPARE(downloader.errorString(), text);
    if (message.isEmpty())
        QVERIFY(!text.isEmpty());
    else
        QVERIFY2(text.endsWith(message), qPrintable(text));
    QCOMPARE(downloader.isLastingFailure(), lasting);

    QVERIFY(!downloader.isDownloaded());
    QVERIFY(downloader.downloadedFileName().isEmpty());
    // A named destination that never received data keeps its content; one that received
    // part of a file does not stay behind as if it were complete.
    if (started)
        QVERIFY(!QFileInfo::exists(namedFile));
    else
        QCOMPARE(KwTest::readFile(namedFile), QByteArray("kept unless written"));
}

void tst_FtpDownloader::writeFailure_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("while receiving") << "sub/big.bin";
    QTest::newRow("at the end") << "small.txt";
}

// A device that is always full fails every write that reaches it: the small file only when it
// is flushed at the end. The device is no regular file and stays.
void tst_FtpDownloader::writeFailure()
{
    QFETCH(QString, path);
    const QUrl url = m_server.url(path);
    FtpDownloader downloader;
    downloader.setUrl(url);
    downloader.setDownloadedFileName(QStringLiteral("/dev/full"));
    DownloadRecorder recorder(&downloader);
    downloader.download();
    QVERIFY(recorder.waitForEnd(60000));

    const QString prefix = QStringLiteral("Cannot download %1: Writing to temporary file failed: ")
                               .arg(url.toString());
    const QStringList outcome = recorder.outcome();
    QCOMPARE(outcome.size(), 3);
    QCOMPARE(outcome.at(0), QStringLiteral("started"));
    QVERIFY2(outcome.at(1).startsWith(QStringLiteral("status:") + prefix),
             qPrintable(outcome.at(1)));
    QCOMPARE(outcome.at(2).mid(8), outcome.at(1).mid(7));
    QVERIFY(!downloader.isDownloaded());
    QVERIFY(QFile::exists(QStringLiteral("/dev/full")));
}

void tst_FtpDownloader::cancelInTheMiddle()
{
    QTemporaryDir root;
    QVERIFY(KwTest::writeFile(root.filePath(QStringLiteral("big.bin")), m_big));
    QVERIFY(KwTest::writeFile(root.filePath(QStringLiteral("small.txt")), "small file\n"));
    FtpTestServer slowServer;
    QVERIFY2(slowServer.start(root.path(), { QStringLiteral("tester") }, QStringLiteral("secret"),
                              256 * 1024),
             qPrintable(slowServer.errorString()));

    QTemporaryDir target;
    const QString namedFile = target.filePath(QStringLiteral("copy"));

    FtpDownloader downloader;
    downloader.setUrl(slowServer.url(QStringLiteral("big.bin")));
    downloader.setDownloadedFileName(namedFile);

    // Cancel before the queued start: nothing happens.
    downloader.cancelDownload();

    DownloadRecorder recorder(&downloader);
    QTimer poll;
    connect(&poll, &QTimer::timeout, &downloader, [&] {
        if (QFileInfo(namedFile).size() > 0) {
            poll.stop();
            downloader.cancelDownload();
        }
    });
    poll.start(5);
    downloader.download();
    QVERIFY(recorder.waitForEnd(60000));

    QCOMPARE(recorder.outcome(),
             QStringList({ QStringLiteral("started"), QStringLiteral("canceled"),
                           QStringLiteral("status:Download canceled.") }));
    QVERIFY(!downloader.isDownloaded());
    QVERIFY(downloader.errorString().isEmpty());
    QVERIFY(!QFileInfo::exists(namedFile));

    // After the end a cancel changes nothing, and the downloader can run again.
    downloader.cancelDownload();
    QCOMPARE(recorder.outcome().size(), 3);
    downloader.setUrl(slowServer.url(QStringLiteral("small.txt")));
    DownloadRecorder again(&downloader);
    downloader.download();
    QVERIFY(again.waitForEnd(60000));
    QCOMPARE(again.outcome().mid(0, 2), Success.mid(0, 2));
    QCOMPARE(KwTest::readFile(downloader.downloadedFileName()), QByteArray("small file\n"));
}

void tst_FtpDownloader::proxy_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("throughProxy");

    // Through the proxy the login names the real server, with its port unless it is 21.
    QTest::newRow("proxy, port named") << "ftp://ftp.example.invalid:2121/small.txt" << true;
    QTest::newRow("proxy, default port") << "ftp://ftp.example.invalid/small.txt" << true;
    QTest::newRow("first entry without host") << QString() << false;
}

void tst_FtpDownloader::proxy()
{
    QFETCH(QString, url);
    QFETCH(bool, throughProxy);

    // The proxy's type is not looked at, only its host and port.
    const QNetworkProxy server(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
                               m_proxyServer.port());
    const QNetworkProxy unreachable(QNetworkProxy::FtpCachingProxy, QStringLiteral("127.0.0.1"),
                                    closedPort());

    FtpDownloader downloader;
    if (throughProxy) {
        downloader.setUrl(QUrl(url));
        downloader.setProxyFactory(new FixedProxyFactory({ server, unreachable }));
        downloader.setAuthenticator(
            credentials(QStringLiteral("tester"), QStringLiteral("secret")));
    } else {
        downloader.setUrl(m_server.url(QStringLiteral("small.txt")));
        downloader.setProxyFactory(
            new FixedProxyFactory({ QNetworkProxy(QNetworkProxy::HttpProxy), unreachable }));
    }

    DownloadRecorder recorder(&downloader);
    downloader.download();
    QVERIFY(recorder.waitForEnd(60000));
    QCOMPARE(recorder.outcome().mid(0, 2), Success.mid(0, 2));
    QCOMPARE(KwTest::readFile(downloader.downloadedFileName()), QByteArray("small file\n"));
}

void tst_FtpDownloader::credentialsFromTheAddress_data()
{
    QTest::addColumn<QString>("userInfo");
    QTest::addColumn<QString>("stored"); // the stored user, with the password "secret"
    QTest::addColumn<bool>("loggedIn");

    QTest::newRow("user and password") << "tester:secret" << QString() << true;
    QTest::newRow("encoded password") << "tester:s%65cret" << QString() << true;
    QTest::newRow("wrong password") << "tester:wrong" << QString() << false;
    // Characters that end a run of text, or the user information where not encoded.
    QTest::newRow("wrong password with a blank, '#', '@' and '/'")
        << "tester:w%20r%23o%40n%2Fg" << QString() << false;
    // Credentials given to the downloader come first.
    QTest::newRow("stored credentials first") << "tester:wrong"
                                              << "tester" << true;
}

// A server without anonymous login: only the credentials the address names get the file.
void tst_FtpDownloader::credentialsFromTheAddress()
{
    QFETCH(QString, userInfo);
    QFETCH(QString, stored);
    QFETCH(bool, loggedIn);

    FtpTestServer server;
    server.setAnonymous(false);
    QVERIFY2(server.start(m_root.path()), qPrintable(server.errorString()));
    QUrl url = server.url(QStringLiteral("small.txt"));
    url.setUserInfo(userInfo);

    FtpDownloader downloader;
    downloader.setUrl(url);
    if (!stored.isEmpty())
        downloader.setAuthenticator(credentials(stored, QStringLiteral("secret")));
    DownloadRecorder recorder(&downloader);
    downloader.download();
    QVERIFY(recorder.waitForEnd(60000));
    if (loggedIn) {
        QCOMPARE(recorder.outcome().mid(0, 2), Success.mid(0, 2));
        QCOMPARE(KwTest::readFile(downloader.downloadedFileName()), QByteArray("small file\n"));
    } else {
        QVERIFY2(downloader.errorString().contains(QLatin1String("refused the login")),
                 qPrintable(downloader.errorString()));
        QVERIFY(downloader.isLastingFailure());
        // The failure names the address without its password, in any form.
        const QString texts = recorder.events.join(QLatin1Char('\n')) + downloader.errorString();
        QVERIFY2(texts.contains(QLatin1String("ftp://tester@127.0.0.1:")), qPrintable(texts));
        for (const QString &form : { url.password(QUrl::FullyDecoded),
                                     url.password(QUrl::FullyEncoded), QStringLiteral("w r") }) {
            QVERIFY2(!texts.contains(form), qPrintable(texts));
        }
    }
}

// The data connection goes to the server the downloader is connected to, not to the host a
// passive-mode reply names (here one that nobody answers).
void tst_FtpDownloader::passiveReplyNamingAnotherHost()
{
    FtpTestServer server;
    server.setPassiveAddress(QStringLiteral("192.0.2.1"));
    QVERIFY2(server.start(m_root.path()), qPrintable(server.errorString()));
    const int stall = FileDownloader::stallTimeout();
    FileDownloader::setStallTimeout(5000);
    auto restore = qScopeGuard([stall] { FileDownloader::setStallTimeout(stall); });

    FtpDownloader downloader;
    downloader.setUrl(server.url(QStringLiteral("sub/big.bin")));
    DownloadRecorder recorder(&downloader);
    downloader.download();
    QVERIFY(recorder.waitForEnd(60000));
    QVERIFY2(downloader.isDownloaded(), qPrintable(downloader.errorString()));
    QCOMPARE(KwTest::readFile(downloader.downloadedFileName()), m_big);
}

// A server that sends a few bytes now and then (here some every two seconds) is as good as
// silent: the transfer ends at the stall limit, not when the last byte has trickled in.
void tst_FtpDownloader::dripStalls()
{
    QTemporaryDir root;
    QVERIFY(KwTest::writeFile(root.filePath(QStringLiteral("drip.bin")), m_big.left(8 * 1024)));
    FtpTestServer dripping;
    QVERIFY2(
        dripping.start(root.path(), { QStringLiteral("tester") }, QStringLiteral("secret"), 16),
        qPrintable(dripping.errorString()));
    const int stall = FileDownloader::stallTimeout();
    FileDownloader::setStallTimeout(3000);
    auto restore = qScopeGuard([stall] { FileDownloader::setStallTimeout(stall); });

    FtpDownloader downloader;
    downloader.setUrl(dripping.url(QStringLiteral("drip.bin")));
    DownloadRecorder recorder(&downloader);
    downloader.download();
    QVERIFY(recorder.waitForEnd(60000));
    QVERIFY(!downloader.isDownloaded());
    QVERIFY2(downloader.errorString().contains(QLatin1String(" received ")),
             qPrintable(downloader.errorString()));
    QVERIFY(recorder.events.contains(QStringLiteral("started")));
}

void tst_FtpDownloader::largerThanAllowed()
{
    QTemporaryDir target;
    const QString namedFile = target.filePath(QStringLiteral("copy"));
    FtpDownloader downloader;
    downloader.setUrl(m_server.url(QStringLiteral("sub/big.bin")));
    downloader.setDownloadedFileName(namedFile);
    downloader.setMaximumSize(64 * 1024);
    DownloadRecorder recorder(&downloader);
    downloader.download();
    QVERIFY(recorder.waitForEnd(60000));
    QVERIFY2(downloader.errorString().endsWith(QLatin1String("The file is larger than 64.00 KiB.")),
             qPrintable(downloader.errorString()));
    QVERIFY(downloader.isLastingFailure());
    QVERIFY(!QFileInfo::exists(namedFile));
}

QTEST_GUILESS_MAIN(tst_FtpDownloader)

#include "tst_ftpdownloader.moc"
