// The HTTP downloader against the in-test server: plain transfers, redirects, authentication
// with the credentials dialog (and without it, where nobody can answer), failures (a server
// that sends too little too slowly among them), size limits (also on a compressed body),
// cancellation and HTTPS.
#include "common/downloadrecorder.h"
#include "updater/downloads/filedownloaderproxyfactory.h"
#include "updater/downloads/httpdownloader.h"
#include "common/httptestserver.h"
#include "common/smalldisk.h"
#include "common/testutils.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <zlib.h>

#include <cerrno>
#include <cstring>

using namespace VexoUpdater;
using KwTest::DownloadRecorder;
using KwTest::HttpTestServer;

// Drives HttpDownloader against HttpTestServer, a local server that serves a canned Response for
// each path and records every request it gets. Each test sets a response, configures a downloader
// and calls download(). It then waits through DownloadRecorder for the end and checks the recorded
// events, the error text, the file on disk and the request lines the server saw. The server and
// temporary directory are shared by all tests, so tests that count requests clear the list first.
// Tests that change process-wide settings put them back: the stall timeout, whether the user may
// be asked, and the default SSL configuration. Q_DECLARE_METATYPE lets Response be a QTest data
// column.
Q_DECLARE_METATYPE(HttpTestServer::Response)

namespace {

// The last two events of a finished download, in the order the recorder's outcome() is expected to
// list them.
const QStringList Success { QStringLiteral("completed"),
                            QStringLiteral("status:Download finished.") };

// Answers every credentials dialog that opens: records what it showed, then types the given
// credentials and accepts, or rejects.
class DialogAnswerer : public QObject
{
public:
    // Polls every 20 ms rather than waiting for a signal, because the downloader opens its dialog
    // inside a nested event loop where timers still fire.
    DialogAnswerer(bool accept, const QString &user = QString(),
                   const QString &password = QString())
    {
        connect(&m_timer, &QTimer::timeout, this, [=] {
            // A modal dialog is the active modal widget while it waits, so polling it is enough to
            // find it without any reference from the downloader.
            auto dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            // Other modal widgets, and a dialog that already got its answer but is still on screen
            // for the next tick, are left alone.
            if (!dialog || dialog->objectName() != QLatin1String("Dialog") || dialog == m_last)
                return;
            // Remembered so that a dialog counts once in shown, however many ticks pass before it
            // closes.
            m_last = dialog;
            ++shown;
            title = dialog->windowTitle();
            // Read before anything is typed, so shownUser and shownPassword hold what the
            // downloader filled in itself.
            site = dialog->findChild<QLabel *>(QStringLiteral("siteDescription"))->text();
            auto userEdit = dialog->findChild<QLineEdit *>(QStringLiteral("userEdit"));
            auto passwordEdit = dialog->findChild<QLineEdit *>(QStringLiteral("passwordEdit"));
            shownUser = userEdit->text();
            shownPassword = passwordEdit->text();
            if (accept) {
                userEdit->setText(user);
                passwordEdit->setText(password);
                // Accepting after setting the fields hands those credentials back to whoever
                // opened the dialog.
                dialog->accept();
            } else {
                dialog->reject();
            }
        });
        m_timer.start(20);
    }

    // Number of distinct credentials dialogs answered; tests compare it with 0 or 1.
    int shown = 0;
    QString title;
    QString site;
    QString shownUser;
    QString shownPassword;

private:
    QTimer m_timer;
    // Only compared with the active dialog, never dereferenced.
    QDialog *m_last = nullptr;
};

// Sends every request through one HTTP proxy.
class FixedProxyFactory : public FileDownloaderProxyFactory
{
public:
    explicit FixedProxyFactory(quint16 port)
        : m_port(port)
    { }
    // Whatever the query, the answer is a single HTTP proxy on the loopback address, so every
    // request goes to the test server acting as the proxy.
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &) override
    {
        return { QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), m_port) };
    }
    // A separate factory with the same port, for whoever needs its own copy.
    FileDownloaderProxyFactory *clone() const override { return new FixedProxyFactory(m_port); }

private:
    quint16 m_port;
};

// Builds the stored credentials that setAuthenticator() takes.
QAuthenticator credentials(const QString &user, const QString &password)
{
    QAuthenticator authenticator;
    authenticator.setUser(user);
    authenticator.setPassword(password);
    return authenticator;
}

// The Authorization header value a client sends for Basic authentication; for user "a" and
// password "b" it gives "Basic YTpi", the base64 of "a:b".
QByteArray basic(const QByteArray &user, const QByteArray &password)
{
    return "Basic " + (user + ':' + password).toBase64();
}

// No tick of the speed timer may arrive once the download has ended.
bool timerStopped(const DownloadRecorder &recorder)
{
    // Counts the events, waits 350 ms with the event loop running, and reports true only if no
    // event, such as a timer tick, arrived meanwhile.
    const int before = recorder.events.size();
    QTest::qWait(350);
    return recorder.events.size() == before;
}

} // namespace

// Each private slot is one test; a slot ending in _data fills the rows that the slot of the same
// name runs once each.
class tst_HttpDownloader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void transfer_data();
    void transfer();
    void namedDestinationAndAutoRemove();
    void downloadAgainWhileRunning();
    void redirects_data();
    void redirects();
    void redirectLimits_data();
    void redirectLimits();
    void serverFailures_data();
    void serverFailures();
    void destinationFailures();
    void maximumSize_data();
    void maximumSize();
    void compressedBodyUnpackedInBlocks();
    void passwordsLeftOutOfTexts_data();
    void passwordsLeftOutOfTexts();
    void cancel();
    void proxyFromFactory();

    void storedCredentialsSentOnce();
    void dialogAfterStoredCredentialsFail();
    void dialogRejected();
    void thirdRequestFails();
    void noStoredCredentials();
    void credentialsNobodyCanGive_data();
    void credentialsNobodyCanGive();
    void credentialsNotSentToRedirectedHost();
    void endedWhileDialogOpen_data();
    void endedWhileDialogOpen();

    void https();

private:
    // One server for the whole run: later setResponse() calls for a path replace earlier ones, and
    // its request list grows until cleared.
    HttpTestServer m_server;
    // Holds named destinations and the generated certificate; removed with the test object.
    QTemporaryDir m_dir;
};

void tst_HttpDownloader::initTestCase()
{
    // Any test below needs both; a failure here stops the run before them.
    QVERIFY(m_server.start());
    QVERIFY(m_dir.isValid());
}

void tst_HttpDownloader::transfer_data()
{
    QTest::addColumn<HttpTestServer::Response>("response");

    // 204800 plus 1000 bytes, 205800 in all, so the transfer takes several reads.
    const QByteArray body = QByteArray(200 * 1024, 'a') + QByteArray(1000, 'b');
    HttpTestServer::Response response = HttpTestServer::ok(body);
    QTest::newRow("with length") << response;
    // The same body without a length up front, so the downloader cannot know the size in advance.
    response.sendLength = false;
    QTest::newRow("without length") << response;
    response = HttpTestServer::ok(body.left(10000));
    // 10000 bytes in ten chunks of 1000, 80 ms apart: about 800 ms of transfer, time for the
    // status timer to tick more than once.
    response.chunkSize = 1000;
    response.chunkDelay = 80;
    QTest::newRow("slow") << response;
    // A zero-length body must still complete and leave an empty file.
    QTest::newRow("empty") << HttpTestServer::ok(QByteArray());
}

void tst_HttpDownloader::transfer()
{
    QFETCH(HttpTestServer::Response, response);
    m_server.setResponse(QStringLiteral("/file"), response);

    QString fileName;
    {
        HttpDownloader downloader;
        DownloadRecorder recorder(&downloader);
        downloader.setUrl(m_server.url(QStringLiteral("/file")));
        // The SHA-1 of the exact body, so the verification step passes only if every byte arrived.
        downloader.setSha1Sum(QCryptographicHash::hash(response.body, QCryptographicHash::Sha1));
        downloader.download();
        QVERIFY(recorder.events.isEmpty()); // the transfer starts on a later pass
        // Waits for the downloader's final event, or fails the test if none comes.
        QVERIFY(recorder.waitForEnd());

        QCOMPARE(recorder.outcome(), Success);
        QVERIFY(downloader.isDownloaded());
        // Kept outside the scope so the file can be checked after the downloader is gone.
        fileName = downloader.downloadedFileName();
        QCOMPARE(KwTest::readFile(fileName), response.body);
        if (response.chunkDelay > 0) {
            // A slow body shows status lines while it arrives.
            QVERIFY(recorder.events.filter(QStringLiteral("tick-status:")).size() >= 2);
            // 10000 bytes are 10000 / 1024 = 9.77 KiB, the total the slow row must show in its
            // status.
            QVERIFY(!recorder.events.filter(QStringLiteral(" of 9.77 KiB")).isEmpty());
        }
        // Every row, fast or slow, must leave the speed timer stopped.
        QVERIFY(timerStopped(recorder));
    }
    QVERIFY(!QFile::exists(fileName)); // auto-remove is on by default
}

void tst_HttpDownloader::namedDestinationAndAutoRemove()
{
    m_server.setResponse(QStringLiteral("/named"), HttpTestServer::ok("named content"));
    const QString target = m_dir.filePath(QStringLiteral("named.txt"));
    // Longer than the new content, so a file not truncated before writing would keep a tail of old
    // bytes and fail the comparison below.
    QVERIFY(KwTest::writeFile(target, "old and longer content that must go"));

    {
        HttpDownloader downloader;
        DownloadRecorder recorder(&downloader);
        downloader.setUrl(m_server.url(QStringLiteral("/named")));
        downloader.setDownloadedFileName(target);
        // Without this the file would go when the downloader is destroyed, and the check after the
        // scope would find nothing.
        downloader.setAutoRemoveDownloadedFile(false);
        downloader.download();
        QVERIFY(recorder.waitForEnd());
        QCOMPARE(recorder.outcome(), Success);
        QCOMPARE(downloader.downloadedFileName(), target);

        // A completed downloader does not start again.
        downloader.download();
        // Long enough for a queued start to run if the second download() had scheduled one.
        QTest::qWait(100);
        QCOMPARE(recorder.outcome(), Success);
    }
    QCOMPARE(KwTest::readFile(target), QByteArray("named content"));

    // A file the downloader never wrote is not removed when it is destroyed.
    const QString untouched = m_dir.filePath(QStringLiteral("untouched.txt"));
    QVERIFY(KwTest::writeFile(untouched, "keep"));
    {
        HttpDownloader downloader;
        // Naming a destination without downloading must leave that file as it is.
        downloader.setDownloadedFileName(untouched);
    }
    QCOMPARE(KwTest::readFile(untouched), QByteArray("keep"));
}

// download() called on every pass of the event loop, through the transfer, the verification
// and after the end, starts nothing a second time.
void tst_HttpDownloader::downloadAgainWhileRunning()
{
    // 2 MiB and 5 bytes, 2097157 in all, so verification cannot finish in one pass.
    const QByteArray content(2 * 1024 * 1024 + 5, 'v'); // several verification passes
    m_server.setResponse(QStringLiteral("/again"), HttpTestServer::ok(content));
    m_server.clearRequests();
    const QString target = m_dir.filePath(QStringLiteral("again.bin"));

    HttpDownloader downloader;
    DownloadRecorder recorder(&downloader);
    downloader.setUrl(m_server.url(QStringLiteral("/again")));
    downloader.setDownloadedFileName(target);
    downloader.setSha1Sum(QCryptographicHash::hash(content, QCryptographicHash::Sha1));
    // Calls download() again on each pass of the event loop until the end, as the comment above
    // describes.
    QVERIFY(recorder.downloadRepeatedly());

    QCOMPARE(recorder.outcome(), Success);
    QVERIFY(downloader.isDownloaded());
    QCOMPARE(downloader.downloadedFileName(), target);
    QCOMPARE(KwTest::readFile(target), content);
    // One request line proves that none of the repeated calls sent a second GET.
    QCOMPARE(m_server.requestLines().size(), 1);
}

void tst_HttpDownloader::redirects_data()
{
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<bool>("follow");
    QTest::addColumn<QByteArray>("content");

    // A full URL back to this server; the other rows give the same target in relative forms.
    const QByteArray absolute = m_server.url(QStringLiteral("/dir/target")).toEncoded();
    QTest::newRow("absolute") << absolute << true << QByteArray("target body");
    // Resolved against /dir/start, "target" replaces the last path segment and gives /dir/target.
    QTest::newRow("relative to the path")
        << QByteArray("target") << true << QByteArray("target body");
    QTest::newRow("relative to the host")
        << QByteArray("/dir/target") << true << QByteArray("target body");
    // When redirects are not followed, the 301's own body is what gets saved, and the expected
    // content is that body.
    QTest::newRow("not followed") << absolute << false << QByteArray("Moved to " + absolute);
}

void tst_HttpDownloader::redirects()
{
    QFETCH(QByteArray, location);
    QFETCH(bool, follow);
    QFETCH(QByteArray, content);

    m_server.setResponse(QStringLiteral("/dir/start"), HttpTestServer::redirect(location, 301));
    m_server.setResponse(QStringLiteral("/dir/target"), HttpTestServer::ok("target body"));
    m_server.clearRequests();

    HttpDownloader downloader;
    DownloadRecorder recorder(&downloader);
    downloader.setUrl(m_server.url(QStringLiteral("/dir/start")));
    downloader.setFollowRedirects(follow);
    downloader.download();
    QVERIFY(recorder.waitForEnd());
    // An unfollowed redirect still counts as a finished download.
    QCOMPARE(recorder.outcome(), Success);
    QCOMPARE(KwTest::readFile(downloader.downloadedFileName()), content);

    // The start request is always made; the target is requested only when the redirect is
    // followed.
    QList<QByteArray> lines { "GET /dir/start HTTP/1.1" };
    if (follow)
        lines.append("GET /dir/target HTTP/1.1");
    QCOMPARE(m_server.requestLines(), lines);
}

void tst_HttpDownloader::redirectLimits_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("requests");

    // A path that redirects to itself: the test expects 11 requests, the first and ten followed
    // redirects, before the downloader gives up.
    QTest::newRow("loop") << QStringLiteral("/loop")
                          << QStringLiteral("Cannot download %1: Too many redirects.") << 11;
    // A redirect to a file URL is refused before any request for it, so the server sees only the
    // first one.
    QTest::newRow("to a local file")
        << QStringLiteral("/local")
        << QStringLiteral("Cannot download %1: Redirect to file:///etc/hostname refused.") << 1;
}

void tst_HttpDownloader::redirectLimits()
{
    QFETCH(QString, start);
    QFETCH(QString, message);
    QFETCH(int, requests);

    // Both paths are set on every row; each row starts from only one of them.
    m_server.setResponse(QStringLiteral("/loop"), HttpTestServer::redirect("/loop"));
    m_server.setResponse(QStringLiteral("/local"),
                         HttpTestServer::redirect("file:///etc/hostname"));
    m_server.clearRequests();

    HttpDownloader downloader;
    DownloadRecorder recorder(&downloader);
    downloader.setUrl(m_server.url(start));
    downloader.setFollowRedirects(true);
    downloader.download();
    QVERIFY(recorder.waitForEnd());

    // The message holds the start URL, not the last one reached.
    const QString text = message.arg(m_server.url(start).toString());
    QCOMPARE(recorder.outcome(),
             QStringList({ QStringLiteral("status:") + text, QStringLiteral("aborted:") + text }));
    QCOMPARE(downloader.errorString(), text);
    // Counts the requests the server saw, which fixes where the redirect chain stopped.
    QCOMPARE(m_server.requestLines().size(), requests);
    QVERIFY(timerStopped(recorder));
}

void tst_HttpDownloader::serverFailures_data()
{
    QTest::addColumn<HttpTestServer::Response>("response");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("sourceMissing");

    // A default-built Response changed to 404 with a small body.
    HttpTestServer::Response notFound;
    notFound.status = 404;
    notFound.body = "no such file";
    // The last column is true for the 404 rows only: the source is missing, as opposed to a
    // transfer that broke.
    QTest::newRow("404") << notFound << QStringLiteral("server replied: Not Found") << true;
    // The server's page is no part of the file: larger than the file may be, it is still the
    // 404 that fails the download; and a page that never ends ends it too.
    notFound.body = QByteArray(300000, 'p');
    // 300000 bytes exceed the 200000-byte limit that the test sets, yet the 404 must be what the
    // message reports.
    QTest::newRow("404, a page larger than the file may be")
        << notFound << QStringLiteral("server replied: Not Found") << true;
    // The same 404 page streamed without end must not keep the download running.
    notFound.endless = true;
    QTest::newRow("404, a page without end")
        << notFound << QStringLiteral("server replied: Not Found") << true;

    HttpTestServer::Response dropped = HttpTestServer::ok(QByteArray(100000, 'd'));
    // The connection closes after 30000 of the 100000 bytes.
    dropped.closeAfter = 30000;
    QTest::newRow("closed in the middle") << dropped << QStringLiteral("closed") << false;

    // A 500 reports its reason phrase and is not a missing source.
    QTest::newRow("500") << HttpTestServer::failing(500)
                         << QStringLiteral("server replied: Internal Server Error") << false;

    // The connection stays open, and no byte comes: the download gives up, saying why.
    const QString stalled = QStringLiteral("No data received for 1 second.");
    HttpTestServer::Response silent = HttpTestServer::ok(QByteArray(100000, 's'));
    // Sends 30000 bytes, then nothing more while the connection stays open.
    silent.stallAfter = 30000;
    QTest::newRow("stalls in the middle") << silent << stalled << false;
    // Zero bytes before the stall: the timeout must apply before any data arrives too.
    silent.stallAfter = 0;
    QTest::newRow("stalls before the first byte") << silent << stalled << false;

    // A byte now and then is too little to count as a transfer going on.
    HttpTestServer::Response drip = HttpTestServer::ok(QByteArray(100000, 'd'));
    // One byte every 100 ms, about ten bytes a second: the stall check must count this as too
    // little and give up.
    drip.chunkSize = 1;
    drip.chunkDelay = 100;
    QTest::newRow("drips") << drip << QStringLiteral("bytes received in 1 second.") << false;
}

void tst_HttpDownloader::serverFailures()
{
    QFETCH(HttpTestServer::Response, response);
    QFETCH(QString, text);
    QFETCH(bool, sourceMissing);
    m_server.setResponse(QStringLiteral("/fail"), response);
    // Short for the stalled transfers only: a loaded machine may pause the others for longer.
    const int defaultStallTimeout = FileDownloader::stallTimeout();
    if (response.stallAfter >= 0 || response.chunkDelay > 0)
        FileDownloader::setStallTimeout(1000);
    // The guard restores the default even when a QVERIFY returns early, so later tests keep the
    // normal timeout.
    const auto restore = qScopeGuard(
        [defaultStallTimeout] { FileDownloader::setStallTimeout(defaultStallTimeout); });

    // A named destination that received part of the data does not stay behind.
    const QString target = m_dir.filePath(QStringLiteral("partial.bin"));
    HttpDownloader downloader;
    DownloadRecorder recorder(&downloader);
    downloader.setUrl(m_server.url(QStringLiteral("/fail")));
    downloader.setDownloadedFileName(target);
    // Above every file here, below the oversized error pages.
    downloader.setMaximumSize(200000);
    downloader.download();
    QVERIFY(recorder.waitForEnd());

    const QStringList outcome = recorder.outcome();
    // A failure is exactly a status line and an abort, with nothing else recorded.
    QCOMPARE(outcome.size(), 2);
    QVERIFY2(outcome.at(0).startsWith(QStringLiteral("status:")) && outcome.at(0).contains(text),
             qPrintable(outcome.at(0)));
    // "aborted:" has 8 characters and "status:" 7, so both mid() calls cut the prefix and compare
    // the bare texts.
    QCOMPARE(outcome.at(1).mid(8), outcome.at(0).mid(7));
    QCOMPARE(downloader.errorString(), outcome.at(1).mid(8));
    // Only a file the server does not have is a missing source, not a broken transfer.
    QCOMPARE(downloader.isSourceMissing(), sourceMissing);
    QVERIFY(!downloader.isDownloaded());
    // A failed download names no file, even though a destination was set.
    QVERIFY(downloader.downloadedFileName().isEmpty());
    QVERIFY(!QFile::exists(target));
    // The stall and failure paths must also stop the speed timer.
    QVERIFY(timerStopped(recorder));
}

void tst_HttpDownloader::destinationFailures()
{
    m_server.setResponse(QStringLiteral("/big"), HttpTestServer::ok(QByteArray(200000, 'z')));
    const QUrl url = m_server.url(QStringLiteral("/big"));

    // A destination under a regular file cannot be created.
    const QString blocker = m_dir.filePath(QStringLiteral("blocker"));
    // A regular file where the destination expects a directory.
    QVERIFY(KwTest::writeFile(blocker, "file"));
    {
        HttpDownloader downloader;
        DownloadRecorder recorder(&downloader);
        downloader.setUrl(url);
        // The parent of this path is a file, so the temporary file beside it cannot be created.
        downloader.setDownloadedFileName(blocker + QStringLiteral("/file"));
        downloader.download();
        QVERIFY(recorder.waitForEnd());
        const QString prefix
            = QStringLiteral("Cannot download %1: Could not create temporary file: ")
                  .arg(url.toString());
        // Compared by prefix only, because the reason after it comes from the system.
        QCOMPARE(recorder.events.size(), 2);
        QVERIFY2(recorder.events.at(0).startsWith(QStringLiteral("status:") + prefix),
                 qPrintable(recorder.events.at(0)));
        QVERIFY(recorder.events.at(1).startsWith(QStringLiteral("aborted:") + prefix));
        QVERIFY(timerStopped(recorder));
    }
    QCOMPARE(KwTest::readFile(blocker), QByteArray("file"));

    // A device that is always full fails every write; it is no regular file and stays.
    {
        HttpDownloader downloader;
        DownloadRecorder recorder(&downloader);
        downloader.setUrl(url);
        // On Linux every write to /dev/full fails with ENOSPC, so the failure comes at the first
        // write.
        downloader.setDownloadedFileName(QStringLiteral("/dev/full"));
        downloader.download();
        QVERIFY(recorder.waitForEnd());
        const QString prefix
            = QStringLiteral("Cannot download %1: Writing to temporary file failed: ")
                  .arg(url.toString());
        const QStringList outcome = recorder.outcome();
        QCOMPARE(outcome.size(), 2);
        QVERIFY2(outcome.at(0).startsWith(QStringLiteral("status:") + prefix),
                 qPrintable(outcome.at(0)));
        QVERIFY(outcome.at(1).startsWith(QStringLiteral("aborted:") + prefix));
        QVERIFY(timerStopped(recorder));
    }
    // The downloader must not remove a device it could not write to.
    QVERIFY(QFile::exists(QStringLiteral("/dev/full")));

    // A disk that fills up in the middle of a write: the system's reason, not that of a file's
    // buffer cut short, which has no text.
    KwTest::SmallDisk disk;
    const QString small = m_dir.filePath(QStringLiteral("small"));
    // 100 KiB of space for a 200000-byte body, so the disk fills partway. QSKIP ends the test
    // function, so this part comes last.
    if (!disk.mount(small, 100 * 1024))
        QSKIP("No small file system can be mounted here.");
    {
        HttpDownloader downloader;
        DownloadRecorder recorder(&downloader);
        downloader.setUrl(url);
        downloader.setDownloadedFileName(small + QStringLiteral("/file"));
        downloader.download();
        QVERIFY(recorder.waitForEnd());
        const QStringList outcome = recorder.outcome();
        QCOMPARE(outcome.size(), 2);
        // The reason must be the system's text for ENOSPC, compared whole.
        QCOMPARE(outcome.at(0),
                 QStringLiteral("status:Cannot download %1: Writing to temporary file failed: %2")
                     .arg(url.toString(), QString::fromLocal8Bit(std::strerror(ENOSPC))));
        // The partial file on the full disk is removed.
        QVERIFY(!QFile::exists(small + QStringLiteral("/file")));
    }
}

void tst_HttpDownloader::maximumSize_data()
{
    QTest::addColumn<HttpTestServer::Response>("response");
    QTest::addColumn<bool>("completes");

    // 5000 bytes, the limit set below.
    const QByteArray body(5000, 'm');
    QTest::newRow("exactly the limit") << HttpTestServer::ok(body) << true;
    // 5001 bytes: one past the limit already fails.
    QTest::newRow("one byte more") << HttpTestServer::ok(body + 'x') << false;
    HttpTestServer::Response noLength = HttpTestServer::ok(body + 'x');
    noLength.sendLength = false;
    // Without a length the limit can only be found while counting what arrives.
    QTest::newRow("one byte more, no length") << noLength << false;
    HttpTestServer::Response endless;
    endless.endless = true;
    // A default Response streamed without end.
    QTest::newRow("endless") << endless << false;
    // Small as sent, the limit counts what it becomes.
    QTest::newRow("compressed") << HttpTestServer::deflated(QByteArray(1 << 20, 'c')) << false;
}

// A server that sends more than the caller can want, or never stops, ends the download once
// the limit is passed; nothing of it stays on disk.
void tst_HttpDownloader::maximumSize()
{
    QFETCH(HttpTestServer::Response, response);
    QFETCH(bool, completes);
    // A new downloader has a maximum size of 0.
    QCOMPARE(HttpDownloader().maximumSize(), qint64(0));

    m_server.setResponse(QStringLiteral("/limited"), response);
    const QString target = m_dir.filePath(QStringLiteral("limited.bin"));
    HttpDownloader downloader;
    DownloadRecorder recorder(&downloader);
    downloader.setUrl(m_server.url(QStringLiteral("/limited")));
    downloader.setDownloadedFileName(target);
    // 5000 bytes show as 5000 / 1024 = 4.88 KiB in the message below.
    downloader.setMaximumSize(5000);
    downloader.download();
    QVERIFY(recorder.waitForEnd());

    if (completes) {
        QCOMPARE(recorder.outcome(), Success);
        QCOMPARE(KwTest::readFile(target), response.body);
        return;
    }
    const QString text = QStringLiteral("Cannot download %1: The file is larger than 4.88 KiB.")
                             .arg(m_server.url(QStringLiteral("/limited")).toString());
    QCOMPARE(recorder.outcome(),
             QStringList({ QStringLiteral("status:") + text, QStringLiteral("aborted:") + text }));
    // A size refusal is expected to count as lasting.
    QVERIFY(downloader.isLastingFailure());
    QVERIFY(!QFile::exists(target));
    QVERIFY(timerStopped(recorder));
}

namespace {

// A zlib stream of size zero bytes, made a block at a time: it is about a thousandth of that.
QByteArray deflatedZeros(qint64 size)
{
    // Value-initialised, so zalloc, zfree and opaque are null and zlib uses its own allocator.
    z_stream stream = z_stream();
    // On failure the result is empty, and the caller's size check fails the test.
    if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK)
        return QByteArray();
    // One block of zeros used as input on every round; only the count passed in changes.
    const QByteArray zeros(64 * 1024, '\0');
    QByteArray out(64 * 1024, Qt::Uninitialized);
    QByteArray result;
    // For 256 MiB, left starts at 268435456 and drops by 65536 each round, and the round where
    // left is 65536 is the last: 4096 rounds. For size 0 the first round is already last and feeds
    // nothing.
    for (qint64 left = size; left >= 0; left -= zeros.size()) {
        // The last round finishes the stream, so the output ends with a complete zlib trailer.
        const bool last = left <= zeros.size();
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.constData()));
        // Every round feeds a full block except possibly the last, which feeds what is left.
        stream.avail_in = uInt(qMin<qint64>(left, zeros.size()));
        // Drains output until deflate leaves room in the buffer; a buffer filled to the end may
        // mean more output is waiting.
        do {
            stream.next_out = reinterpret_cast<Bytef *>(out.data());
            stream.avail_out = uInt(out.size());
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            // Appends only the bytes deflate wrote this call: the buffer size minus what remains
            // free.
            result.append(out.constData(), out.size() - int(stream.avail_out));
        } while (stream.avail_out == 0);
        if (last)
            break;
    }
    // Frees zlib's internal state once the stream is complete.
    deflateEnd(&stream);
    return result;
}

// The most memory this process has held since resetPeakMemory(), in bytes; -1 where unknown.
qint64 peakMemory()
{
    // A Linux file; where it cannot be opened the answer is -1, which makes the caller skip.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

bool resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // Writing "5" to clear_refs asks the Linux kernel to reset the peak that VmHWM reports; only a
    // complete one-byte write counts as success.
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

} // namespace

// A small compressed body that unpacks to far more than the limit ends the download without
// ever being unpacked whole: 256 MiB of zeros sent as 256 KiB never come near memory.
void tst_HttpDownloader::compressedBodyUnpackedInBlocks()
{
    // 268435456 bytes once unpacked.
    const qint64 unpacked = 256 * 1024 * 1024;
    HttpTestServer::Response response = HttpTestServer::ok(deflatedZeros(unpacked));
    // The packed body must exist and be under 1 MiB, a 256th of what it unpacks to.
    QVERIFY(response.body.size() > 0 && response.body.size() < unpacked / 256);
    // With this header the body is unpacked on the receiving side, so the limit must meet the
    // unpacked bytes.
    response.headers.append({ QByteArray("Content-Encoding"), QByteArray("deflate") });
    m_server.setResponse(QStringLiteral("/bomb"), response);

    // Skipped where the peak cannot be reset and read, since the memory bound below would then
    // mean nothing.
    if (!resetPeakMemory() || peakMemory() < 0)
        QSKIP("The peak of this process's memory cannot be read here.");
    // The baseline is taken after the reset, so only growth during the download counts.
    const qint64 before = peakMemory();
    const QString target = m_dir.filePath(QStringLiteral("bomb.bin"));
    HttpDownloader downloader;
    DownloadRecorder recorder(&downloader);
    downloader.setUrl(m_server.url(QStringLiteral("/bomb")));
    downloader.setDownloadedFileName(target);
    // 5000 bytes, so the limit is passed long before the stream is unpacked.
    downloader.setMaximumSize(5000);
    downloader.download();
    QVERIFY(recorder.waitForEnd());

    const QString text = QStringLiteral("Cannot download %1: The file is larger than 4.88 KiB.")
                             .arg(m_server.url(QStringLiteral("/bomb")).toString());
    QCOMPARE(recorder.outcome(),
             QStringList({ QStringLiteral("status:") + text, QStringLiteral("aborted:") + text }));
    QVERIFY(!QFile::exists(target));
    const qint64 grown = peakMemory() - before;
    // 64 MiB is a quarter of the unpacked size; holding it all at once would exceed the bound.
    QVERIFY2(grown < 64 * 1024 * 1024, qPrintable(QStringLiteral("grew by %1 bytes").arg(grown)));
}

void tst_HttpDownloader::passwordsLeftOutOfTexts_data()
{
    QTest::addColumn<HttpTestServer::Response>("response");
    QTest::addColumn<QString>("password");

    // A 404 with an empty body.
    HttpTestServer::Response notFound;
    notFound.status = 404;
    QTest::newRow("404") << notFound << "s3cr3t";
    // Points back at itself, so the error comes from the redirect limit.
    QTest::newRow("redirect loop") << HttpTestServer::redirect("/private") << "s3cr3t";
    HttpTestServer::Response endless;
    endless.endless = true;
    // Endless, so the 1000-byte limit ends it.
    QTest::newRow("too large") << endless << "s3cr3t";
    QTest::newRow("redirect to a local file")
        << HttpTestServer::redirect("file:///etc/hostname") << "s3cr3t";
    // Characters that end a run of text, or the user information where not encoded.
    QTest::newRow("404, a blank, '#', '@' and '/' in the password") << notFound << "s3 #c@r/3t";
}

// Abort texts reach logs and message boxes: a password given in the URL is never in them,
// whatever characters it holds.
void tst_HttpDownloader::passwordsLeftOutOfTexts()
{
    QFETCH(HttpTestServer::Response, response);
    QFETCH(QString, password);
    m_server.setResponse(QStringLiteral("/private"), response);

    // User name and password in the URL itself, where they could end up in any text built from it.
    QUrl url = m_server.url(QStringLiteral("/private"));
    url.setUserName(QStringLiteral("ada"));
    url.setPassword(password);
    HttpDownloader downloader;
    DownloadRecorder recorder(&downloader);
    downloader.setUrl(url);
    downloader.setFollowRedirects(true);
    // Small enough for the endless row to fail quickly.
    downloader.setMaximumSize(1000);
    downloader.download();
    QVERIFY(recorder.waitForEnd());

    QVERIFY(!downloader.isDownloaded());
    // The user name and host still appear, so the URL is shown with only the password left out.
    QVERIFY2(downloader.errorString().contains(QLatin1String("ada@127.0.0.1")),
             qPrintable(downloader.errorString()));
    // Neither the password nor a piece of it, as written or encoded.
    const QString texts = recorder.events.join(QLatin1Char('\n')) + downloader.errorString();
    // Pieces of the password also catch encoded forms: percent-encoding "s3 #c@r/3t" still leaves
    // "s3" at its start and "3t" at its end.
    QVERIFY2(!texts.contains(QLatin1String("s3")) && !texts.contains(QLatin1String("3t")),
             qPrintable(texts));
}

void tst_HttpDownloader::cancel()
{
    // 4000 bytes in 40 chunks of 100, 50 ms apart: about two seconds, time to cancel in the
    // middle.
    HttpTestServer::Response slow = HttpTestServer::ok(QByteArray(4000, 's'));
    slow.chunkSize = 100;
    slow.chunkDelay = 50;
    m_server.setResponse(QStringLiteral("/slow"), slow);

    HttpDownloader downloader;
    DownloadRecorder recorder(&downloader);
    downloader.setUrl(m_server.url(QStringLiteral("/slow")));

    // Nothing to cancel yet: no signal, and the queued start still runs.
    downloader.download();
    // The first progress event shows the body is arriving, so the cancellation below comes
    // mid-transfer.
    QVERIFY(QTest::qWaitFor(
        [&] { return !recorder.events.filter(QStringLiteral("progress:")).isEmpty(); }, 20000));
    // Expected to end the download at once: the outcome is checked without waiting.
    downloader.cancelDownload();
    QCOMPARE(
        recorder.outcome(),
        QStringList({ QStringLiteral("canceled"), QStringLiteral("status:Download canceled.") }));
    // A cancellation is no error and leaves no error text.
    QVERIFY(downloader.errorString().isEmpty());
    QVERIFY(timerStopped(recorder));

    // Canceling again does nothing; a new download runs normally.
    downloader.cancelDownload();
    // A second cancel adds no events.
    QCOMPARE(recorder.outcome().size(), 2);
    // The same path now answers quickly with a small body.
    m_server.setResponse(QStringLiteral("/slow"), HttpTestServer::ok("quick now"));
    // Cleared so the outcome below shows only the new download.
    recorder.events.clear();
    downloader.download();
    // Waits for completion of the same downloader, showing a canceled downloader can download
    // again.
    QVERIFY(QTest::qWaitFor([&] { return recorder.events.contains(QStringLiteral("completed")); },
                            20000));
    QCOMPARE(recorder.outcome(), Success);
    QCOMPARE(KwTest::readFile(downloader.downloadedFileName()), QByteArray("quick now"));
}

void tst_HttpDownloader::proxyFromFactory()
{
    // The test server plays the proxy: it sees the absolute URL in the request line.
    const QString target = QStringLiteral("http://downloads.invalid/via-proxy");
    // Keyed by the full URL, because a request through a proxy carries the absolute URL in its
    // request line.
    m_server.setResponse(target, HttpTestServer::ok("proxied"));
    m_server.clearRequests();

    HttpDownloader downloader;
    DownloadRecorder recorder(&downloader);
    // A name under .invalid never resolves, so the content can only have come through the proxy.
    downloader.setUrl(QUrl(target));
    downloader.setProxyFactory(new FixedProxyFactory(m_server.serverPort()));
    downloader.download();
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.outcome(), Success);
    QCOMPARE(KwTest::readFile(downloader.downloadedFileName()), QByteArray("proxied"));
    // Exactly one request, carrying the absolute URL, reached the server acting as proxy.
    QCOMPARE(m_server.requestLines(),
             QList<QByteArray>({ "GET " + target.toUtf8() + " HTTP/1.1" }));
}

void tst_HttpDownloader::storedCredentialsSentOnce()
{
    // A path that serves its content only to the given user and password.
    m_server.setResponse(QStringLiteral("/secured"),
                         HttpTestServer::secured("for ada", "ada", "secret"));
    m_server.clearRequests();

    // Rejects any dialog so the test cannot hang; shown staying 0 proves none opened.
    DialogAnswerer answerer(false);
    HttpDownloader downloader;
    DownloadRecorder recorder(&downloader);
    downloader.setUrl(m_server.url(QStringLiteral("/secured")));
    downloader.setAuthenticator(credentials(QStringLiteral("ada"), QStringLiteral("secret")));
    // Dropped so the outcome holds only this download's events.
    recorder.events.clear();
    downloader.download();
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.outcome(), Success);
    QCOMPARE(answerer.shown, 0);
    QCOMPARE(KwTest::readFile(downloader.downloadedFileName()), QByteArray("for ada"));
    // The last request carried the stored credentials in Basic form.
    QCOMPARE(m_server.requests().last().headers.value("authorization"), basic("ada", "secret"));
}

void tst_HttpDownloader::dialogAfterStoredCredentialsFail()
{
    HttpTestServer::Response secured = HttpTestServer::secured("for bob", "bob", "right");
    secured.realm = "Downloads";
    m_server.setResponse(QStringLiteral("/bob"), secured);
    m_server.clearRequests();

    DialogAnswerer answerer(true, QStringLiteral("bob"), QStringLiteral("right"));
    HttpDownloader downloader;
    DownloadRecorder recorder(&downloader);
    downloader.setUrl(m_server.url(QStringLiteral("/bob")));
    // The stored password is wrong, so the server refuses it and the dialog must open.
    downloader.setAuthenticator(credentials(QStringLiteral("bob"), QStringLiteral("wrong")));
    recorder.events.clear();
    downloader.download();
    QVERIFY(recorder.waitForEnd());

    // The credentials event carries the user name typed in the dialog, before completion.
    QCOMPARE(recorder.outcome(),
             QStringList({ QStringLiteral("credentials:bob"), QStringLiteral("completed"),
                           QStringLiteral("status:Download finished.") }));
    QCOMPARE(answerer.shown, 1);
    QCOMPARE(answerer.title, QStringLiteral("Http authentication required"));
    QCOMPARE(answerer.site, QStringLiteral("Downloads at 127.0.0.1"));
    QCOMPARE(answerer.shownUser, QStringLiteral("bob"));
    // The dialog shows the stored credentials as they were, wrong password included.
    QCOMPARE(answerer.shownPassword, QStringLiteral("wrong"));
    // The stored credentials stay; receivers keep the new ones themselves.
    QCOMPARE(downloader.authenticator().password(), QStringLiteral("wrong"));
    // The request that succeeded used the credentials typed in the dialog.
    QCOMPARE(m_server.requests().last().headers.value("authorization"), basic("bob", "right"));
}

void tst_HttpDownloader::dialogRejected()
{
    // Secured path; the stored password below is wrong.
    m_server.setResponse(QStringLiteral("/carl"), HttpTestServer::secured("hidden", "carl", "pw"));

    const QString target = m_dir.filePath(QStringLiteral("rejected.txt"));
    DialogAnswerer answerer(false);
    HttpDownloader downloader;
    DownloadRecorder recorder(&downloader);
    downloader.setUrl(m_server.url(QStringLiteral("/carl")));
    downloader.setDownloadedFileName(target);
    downloader.setAuthenticator(credentials(QStringLiteral("carl"), QStringLiteral("bad")));
    recorder.events.clear();
    downloader.download();
    QVERIFY(recorder.waitForEnd());
    // The canceled event arrives after the downloader's end, so it is waited for separately.
    QVERIFY(QTest::qWaitFor([&] { return recorder.events.contains(QStringLiteral("canceled")); },
                            30000));

    // Rejecting the dialog gives an abort with its own text, then the canceled event.
    QCOMPARE(recorder.outcome(),
             QStringList({ QStringLiteral("status:Authentication request canceled."),
                           QStringLiteral("aborted:Authentication request canceled."),
                           QStringLiteral("canceled") }));
    QCOMPARE(answerer.shown, 1);
    // The named destination is not left behind.
    QVERIFY(!QFile::exists(target));
    QVERIFY(timerStopped(recorder));
}

void tst_HttpDownloader::thirdRequestFails()
{
    m_server.setResponse(QStringLiteral("/fay"), HttpTestServer::secured("never", "fay", "right"));

    // The dialog answers with a password that is still wrong, so a third request is refused too.
    DialogAnswerer answerer(true, QStringLiteral("fay"), QStringLiteral("still wrong"));
    HttpDownloader downloader;
    DownloadRecorder recorder(&downloader);
    downloader.setUrl(m_server.url(QStringLiteral("/fay")));
    downloader.setAuthenticator(credentials(QStringLiteral("fay"), QStringLiteral("wrong")));
    recorder.events.clear();
    downloader.download();
    QVERIFY(recorder.waitForEnd());

    const QStringList outcome = recorder.outcome();
    // One credentials event, a status naming authentication, and an abort.
    QCOMPARE(outcome.size(), 3);
    QCOMPARE(outcome.at(0), QStringLiteral("credentials:fay"));
    QVERIFY2(outcome.at(1).contains(QStringLiteral("authentication")), qPrintable(outcome.at(1)));
    QVERIFY(outcome.at(2).startsWith(QStringLiteral("aborted:")));
    // After the dialog's credentials fail, the download ends rather than asking again.
    QCOMPARE(answerer.shown, 1);
}

void tst_HttpDownloader::noStoredCredentials()
{
    m_server.setResponse(QStringLiteral("/dora"),
                         HttpTestServer::secured("for dora", "dora", "pw"));

    DialogAnswerer answerer(true, QStringLiteral("dora"), QStringLiteral("pw"));
    HttpDownloader downloader;
    DownloadRecorder recorder(&downloader);
    downloader.setUrl(m_server.url(QStringLiteral("/dora")));
    // No authenticator set, so the server's first refusal goes straight to the dialog.
    downloader.download();
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.outcome(),
             QStringList({ QStringLiteral("credentials:dora"), QStringLiteral("completed"),
                           QStringLiteral("status:Download finished.") }));
    QCOMPARE(answerer.shown, 1);
    // With nothing stored, the dialog opens with empty fields.
    QVERIFY(answerer.shownUser.isEmpty() && answerer.shownPassword.isEmpty());
}

void tst_HttpDownloader::credentialsNobodyCanGive_data()
{
    QTest::addColumn<QString>("stored"); // the stored password; empty: no credentials
    QTest::newRow("none stored") << QString();
    QTest::newRow("wrong ones stored") << QStringLiteral("old");
}

// In a run that nobody can see, no dialog waits for credentials: the server's refusal ends the
// download at once, as a failure that asking again does not change.
void tst_HttpDownloader::credentialsNobodyCanGive()
{
    QFETCH(QString, stored);
    m_server.setResponse(QStringLiteral("/gil"), HttpTestServer::secured("for gil", "gil", "new"));
    m_server.clearRequests();
    // A static setting shared by every downloader; the guard puts it back even if a check fails.
    FileDownloader::setCanAskUser(false);
    const auto restore = qScopeGuard([] { FileDownloader::setCanAskUser(true); });

    // Only there to end a dialog that should not have opened.
    DialogAnswerer answerer(false);
    HttpDownloader downloader;
    DownloadRecorder recorder(&downloader);
    downloader.setUrl(m_server.url(QStringLiteral("/gil")));
    // Only the "wrong ones stored" row stores credentials.
    if (!stored.isEmpty())
        downloader.setAuthenticator(credentials(QStringLiteral("gil"), stored));
    recorder.events.clear();
    downloader.download();
    QVERIFY(recorder.waitForEnd());

    QCOMPARE(answerer.shown, 0);
    const QStringList outcome = recorder.outcome();
    QCOMPARE(outcome.size(), 2);
    QVERIFY2(outcome.at(0).contains(QStringLiteral("authentication")), qPrintable(outcome.at(0)));
    QVERIFY(outcome.at(1).startsWith(QStringLiteral("aborted:")));
    QVERIFY(downloader.isLastingFailure());
    // One request without stored credentials; with them, a second request that the server also
    // refuses.
    QCOMPARE(m_server.requests().size(), stored.isEmpty() ? 1 : 2);
}

void tst_HttpDownloader::credentialsNotSentToRedirectedHost()
{
    // A second server on its own port, so the redirect leads to a different origin.
    HttpTestServer other;
    QVERIFY(other.start());
    other.setResponse(QStringLiteral("/file"),
                      HttpTestServer::secured("elsewhere", "eve", "typed"));
    m_server.setResponse(QStringLiteral("/away"),
                         HttpTestServer::redirect(other.url(QStringLiteral("/file")).toEncoded()));

    DialogAnswerer answerer(true, QStringLiteral("eve"), QStringLiteral("typed"));
    HttpDownloader downloader;
    DownloadRecorder recorder(&downloader);
    downloader.setUrl(m_server.url(QStringLiteral("/away")));
    downloader.setFollowRedirects(true);
    // Stored credentials that belong to the first server.
    downloader.setAuthenticator(
        credentials(QStringLiteral("stored"), QStringLiteral("stored-secret")));
    recorder.events.clear();
    downloader.download();
    QVERIFY(recorder.waitForEnd());

    QCOMPARE(recorder.outcome(),
             QStringList({ QStringLiteral("credentials:eve"), QStringLiteral("completed"),
                           QStringLiteral("status:Download finished.") }));
    // The dialog came at once, empty, and named the host that asked.
    QCOMPARE(answerer.shown, 1);
    // Empty fields show the stored credentials were not offered for the other host.
    QVERIFY(answerer.shownUser.isEmpty() && answerer.shownPassword.isEmpty());
    QCOMPARE(answerer.site, QStringLiteral("kitwarden at 127.0.0.1"));
    for (const HttpTestServer::Request &request : other.requests()) {
        // No authorization header sent to the other server may carry the start of the stored
        // password's base64 form.
        QVERIFY(!request.headers.value("authorization")
                     .contains(QByteArray("stored-secret").toBase64().left(8)));
        QVERIFY(request.headers.value("authorization") != basic("stored", "stored-secret"));
    }
    // The last request carries only the credentials typed in the dialog.
    QCOMPARE(other.requests().last().headers.value("authorization"), basic("eve", "typed"));
}

// The credentials dialog runs a nested event loop; a cancellation or the downloader's end that
// comes from there must not pull the request out from under the network library.
void tst_HttpDownloader::endedWhileDialogOpen_data()
{
    // The two ways to end the download while the dialog waits.
    QTest::addColumn<bool>("destroy");
    QTest::newRow("canceled") << false;
    QTest::newRow("destroyed") << true;
}

void tst_HttpDownloader::endedWhileDialogOpen()
{
    QFETCH(bool, destroy);
    m_server.setResponse(QStringLiteral("/gus"), HttpTestServer::secured("locked", "gus", "pw"));

    // Created on the heap, so it can be removed with deleteLater() from inside the dialog's loop.
    auto downloader = new HttpDownloader;
    // Turns null when the downloader is deleted, which shows whether deleteLater() ran.
    QPointer<HttpDownloader> alive(downloader);
    auto recorder = new DownloadRecorder(downloader); // goes with the downloader
    downloader->setUrl(m_server.url(QStringLiteral("/gus")));

    // When the dialog is up, a timer ends the download from the dialog's loop. The dialog then
    // has nothing left to ask for and closes; if it stays, the timer closes it after a while.
    bool ended = false;
    bool leftOpen = false;
    QElapsedTimer sinceEnd;
    QTimer timer;
    // Runs inside the dialog's nested loop once the dialog is up.
    connect(&timer, &QTimer::timeout, [&] {
        auto dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        if (!ended) {
            ended = true;
            sinceEnd.start();
            // deleteLater() defers the deletion to the event loop; cancelDownload() acts at once.
            if (destroy)
                downloader->deleteLater();
            else
                downloader->cancelDownload();
        } else if (sinceEnd.elapsed() > 10000) {
            leftOpen = true;
            dialog->accept();
        }
    });
    // Ticks every 50 ms while the dialog is open.
    timer.start(50);
    downloader->download();
    // Waits up to 30 seconds for the end to be triggered and the dialog to close.
    QTRY_VERIFY_WITH_TIMEOUT(ended && !QApplication::activeModalWidget(), 30000);
    // The dialog closed by itself after the end, not through the timer's fallback.
    QVERIFY(!leftOpen);
    if (destroy) {
        // The deferred deletion must happen once the nested loop has gone.
        QTRY_VERIFY_WITH_TIMEOUT(alive.isNull(), 30000);
        return;
    }
    // Time for anything the cancellation might still bring.
    QTest::qWait(200);
    // A cancellation from inside the dialog gives the same two events as any other.
    QCOMPARE(
        recorder->outcome(),
        QStringList({ QStringLiteral("canceled"), QStringLiteral("status:Download canceled.") }));
    QVERIFY(!downloader->isDownloaded());
    // The recorder goes with it.
    delete downloader;
}

void tst_HttpDownloader::https()
{
    // Skipped where Qt has no TLS backend.
    if (!QSslSocket::supportsSsl())
        QSKIP("no SSL support");
    QSslCertificate certificate;
    QSslKey key;
    // Makes a self-signed certificate and key in the temporary directory.
    QVERIFY(HttpTestServer::makeCertificate(m_dir.path(), &certificate, &key));
    HttpTestServer secure;
    // A TLS server with that certificate, not yet trusted by anyone.
    QVERIFY(secure.startTls(certificate, key));
    secure.setResponse(QStringLiteral("/file"), HttpTestServer::ok("encrypted"));
    // The TLS server redirects to a plain HTTP URL on the first server.
    secure.setResponse(
        QStringLiteral("/down"),
        HttpTestServer::redirect(m_server.url(QStringLiteral("/plain")).toEncoded()));
    m_server.setResponse(QStringLiteral("/plain"), HttpTestServer::ok("plain"));

    // An untrusted certificate fails with the reply's text, the host and what its verification
    // found; nothing is ignored, and the failure counts as a refused certificate.
    {
        HttpDownloader downloader;
        DownloadRecorder recorder(&downloader);
        downloader.setUrl(secure.url(QStringLiteral("/file")));
        downloader.download();
        QVERIFY(recorder.waitForEnd());
        const QStringList outcome = recorder.outcome();
        // A status and an abort, as for every failure here.
        QCOMPARE(outcome.size(), 2);
        QVERIFY2(outcome.at(0).startsWith(QStringLiteral("status:SSL handshake failed: the "
                                                         "certificate of 127.0.0.1 was refused: ")),
                 qPrintable(outcome.at(0)));
        // The errors Qt finds for this certificate and host; each one's text must appear in the
        // status.
        const QList<QSslError> expected
            = QSslCertificate::verify({ certificate }, QStringLiteral("127.0.0.1"));
        // An untrusted self-signed certificate must produce at least one error, or the loop would
        // check nothing.
        QVERIFY(!expected.isEmpty());
        for (const QSslError &error : expected)
            QVERIFY2(outcome.at(0).contains(error.errorString()), qPrintable(outcome.at(0)));
        // Same prefix lengths as before: the abort repeats the status text.
        QCOMPARE(outcome.at(1).mid(8), outcome.at(0).mid(7));
        QVERIFY(!downloader.isDownloaded());
        // The failure is marked as a refused certificate.
        QVERIFY(downloader.isCertificateRefused());
    }

    // Trusted, it works; a redirect from there to plain HTTP is refused.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Kept to put the process-wide default back at the end.
    const QSslConfiguration original = configuration;
    configuration.addCaCertificate(certificate);
    // Downloaders created from here on trust the generated certificate.
    QSslConfiguration::setDefaultConfiguration(configuration);
    {
        HttpDownloader downloader;
        DownloadRecorder recorder(&downloader);
        downloader.setUrl(secure.url(QStringLiteral("/file")));
        downloader.download();
        QVERIFY(recorder.waitForEnd());
        QCOMPARE(recorder.outcome(), Success);
        QCOMPARE(KwTest::readFile(downloader.downloadedFileName()), QByteArray("encrypted"));
    }
    {
        HttpDownloader downloader;
        DownloadRecorder recorder(&downloader);
        downloader.setUrl(secure.url(QStringLiteral("/down")));
        downloader.setFollowRedirects(true);
        downloader.download();
        QVERIFY(recorder.waitForEnd());
        // The message names both the HTTPS start and the plain HTTP target.
        const QString text = QStringLiteral("Cannot download %1: Redirect to %2 refused.")
                                 .arg(secure.url(QStringLiteral("/down")).toString(),
                                      m_server.url(QStringLiteral("/plain")).toString());
        QCOMPARE(
            recorder.outcome(),
            QStringList({ QStringLiteral("status:") + text, QStringLiteral("aborted:") + text }));
        // A refused redirect is not a refused certificate, even on an HTTPS download.
        QVERIFY(!downloader.isCertificateRefused());
    }
    // Restores the default so that no later code trusts the test certificate.
    QSslConfiguration::setDefaultConfiguration(original);
}

// Builds the application object and runs initTestCase, then each test slot in declaration order.
QTEST_MAIN(tst_HttpDownloader)
#include "tst_httpdownloader.moc"
