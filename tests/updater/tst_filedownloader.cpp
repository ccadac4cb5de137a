// The downloader base: status line, speed estimate, verification endings, the download's
// state, credentials and the hash helpers.
#include "updater/downloads/calculatehash.h"
#include "common/downloadrecorder.h"
#include "updater/downloads/filedownloader.h"
#include "updater/downloads/filedownloaderproxyfactory.h"
#include "updater/downloads/tlslibrary.h"
#include "common/testutils.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace VexoUpdater;

namespace {

// Exposes the protected machinery of the base and records what the base asks of a subclass.
class TestDownloader : public FileDownloader
{
public:
    // The base gets the string "test" from this constructor; none of the tests here read it back.
    TestDownloader()
        : FileDownloader(QStringLiteral("test"))
    { }
    bool canDownload() const override { return true; }
    // Each clone is a new TestDownloader with both counters at zero, so it carries no state from
    // the object it was cloned from.
    FileDownloader *clone(QObject *parent) const override
    {
        auto copy = new TestDownloader;
        copy->setParent(parent);
        return copy;
    }

    using FileDownloader::addSample;
    using FileDownloader::emitDownloadSpeed;
    using FileDownloader::emitEstimatedDownloadTime;
    using FileDownloader::setDownloadAborted;
    using FileDownloader::setDownloadCanceled;
    using FileDownloader::setDownloadCompleted;
    using FileDownloader::setProgress;
    using FileDownloader::statusText;

    // starts counts the base's calls to doDownload() and stops counts its calls to stopTransfer().
    // startsOnlyWhenIdle reads both to tell whether the base began or stopped a transfer.
    int starts = 0;
    int stops = 0;

private:
    // No transfer really happens, so each test ends a download itself through
    // setDownloadCompleted, setDownloadAborted or setDownloadCanceled.
    void doDownload() override { ++starts; }
    void stopTransfer() override { ++stops; }
};

// Answers every query with a single NoProxy entry. clone() returns a new object, which lets
// proxyFactoryClones tell a clone from the stored factory by address.
class CountingProxyFactory : public FileDownloaderProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &) override
    {
        return { QNetworkProxy::NoProxy };
    }
    FileDownloaderProxyFactory *clone() const override { return new CountingProxyFactory; }
};

} // namespace

class tst_FileDownloader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void statusLine_data();
    void statusLine();
    void speedAverage();
    void estimatedTime();
    void verification_data();
    void verification();
    void reopenFailure();
    void cancellationKeepsErrorText();
    void startsOnlyWhenIdle_data();
    void startsOnlyWhenIdle();
    void authenticator();
    void proxyFactoryClones();
    void calculateHash();
};

// Each row pairs received bytes, the announced total and a speed in bytes per second with the
// expected status line. When the total is zero, the line takes the "downloaded." form without a
// total. When nothing is known at all, the size part is empty. When more has arrived than was
// announced, the time part is empty.
void tst_FileDownloader::statusLine_data()
{
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("speed");
    QTest::addColumn<QString>("line");

    // Worked: 1572864 bytes is 1.50 MiB and 10485760 is 10.00 MiB, so the unit is written once
    // after the total. The 8912896 bytes left at 524288 bytes/sec take 17 seconds.
    QTest::newRow("same unit") << qint64(1572864) << qint64(10485760) << qint64(524288)
                               << "1.50 of 10.00 MiB (512.00 KiB/sec) - 17 seconds remaining.";
    // Worked: 9961472 bytes left at 1024 bytes/sec is 9728 s, that is 2 h 42 min 8 s; the seconds
    // are not shown once hours and minutes are.
    QTest::newRow("hours and minutes")
        << qint64(524288) << qint64(10485760) << qint64(1024)
        << "512.00 KiB of 10.00 MiB (1.00 KiB/sec) - 2 hours, 42 minutes remaining.";
    QTest::newRow("no total") << qint64(2048) << qint64(0) << qint64(0)
                              << "2.00 KiB downloaded. (0.00 bytes/sec) - unknown time remaining.";
    QTest::newRow("nothing yet") << qint64(0) << qint64(0) << qint64(0)
                                 << " (0.00 bytes/sec) - unknown time remaining.";
    QTest::newRow("exactly two hours")
        << qint64(0) << qint64(7200) << qint64(1)
        << "0.00 bytes of 7.03 KiB (1.00 bytes/sec) - 2 hours, 1 second remaining.";
    // 3725 s is 1 h 2 min 5 s; the 5 seconds are dropped behind the minutes, and 3725 bytes print
    // as 3.64 KiB.
    QTest::newRow("seconds dropped after minutes")
        << qint64(0) << qint64(3725) << qint64(1)
        << "0.00 bytes of 3.64 KiB (1.00 bytes/sec) - 1 hour, 2 minutes remaining.";
    // 172860 s is 2 days and 60 s, shown as 2 days and 1 minute; 172860 bytes print as 168.81 KiB.
    QTest::newRow("days")
        << qint64(0) << qint64(2 * 86400 + 60) << qint64(1)
        << "0.00 bytes of 168.81 KiB (1.00 bytes/sec) - 2 days, 1 minute remaining.";
    QTest::newRow("one second") << qint64(0) << qint64(1) << qint64(1)
                                << "0.00 of 1.00 bytes (1.00 bytes/sec) - 1 second remaining.";
    QTest::newRow("more than announced") << qint64(4096) << qint64(2048) << qint64(1024)
                                         << "4.00 of 2.00 KiB (1.00 KiB/sec) -  remaining.";
}

// statusText is called without an object, so it is a static helper of the base that depends only
// on its three arguments.
void tst_FileDownloader::statusLine()
{
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(qint64, speed);
    QFETCH(QString, line);
    QCOMPARE(TestDownloader::statusText(received, total, speed), line);
}

void tst_FileDownloader::speedAverage()
{
    TestDownloader downloader;
    QSignalSpy speed(&downloader, &FileDownloader::downloadSpeed);

    // The reported speed is ten times the mean bytes per tick over the samples held so far. One
    // sample of 1000 bytes therefore gives 10000.
    downloader.addSample(1000);
    downloader.emitDownloadSpeed();
    QCOMPARE(speed.takeLast().at(0).toLongLong(), qint64(10000));

    // 60 ticks in all: the first ten carried 1000 bytes (one above), then 50 ticks of 100 bytes
    // push every large sample out of the ring of 50.
    for (int i = 1; i < 10; ++i) {
        downloader.addSample(1000);
        downloader.emitDownloadSpeed();
    }
    QCOMPARE(speed.takeLast().at(0).toLongLong(), qint64(10000));
    for (int i = 0; i < 50; ++i) {
        downloader.addSample(100);
        downloader.emitDownloadSpeed();
    }
    // After the 50 ticks of 100 bytes, the ring holds only 100-byte samples: a mean of 100,
    // reported as 1000.
    QCOMPARE(speed.takeLast().at(0).toLongLong(), qint64(1000));

    // The bytes since the last tick are consumed by a tick.
    downloader.emitDownloadSpeed();
    // This tick adds a 0-byte sample that pushes one 100 out: (49 × 100 + 0) / 50 = 98, reported
    // as 980.
    QCOMPARE(speed.takeLast().at(0).toLongLong(), qint64(980));
}

void tst_FileDownloader::estimatedTime()
{
    TestDownloader downloader;
    QSignalSpy time(&downloader, &FileDownloader::estimatedDownloadTime);

    downloader.setProgress(0, -1);
    downloader.addSample(100);
    downloader.emitDownloadSpeed();
    downloader.emitEstimatedDownloadTime();
    // A total of -1 means none was announced, and the estimate is then -1 whatever the speed.
    QCOMPARE(time.takeLast().at(0).toInt(), -1); // total not announced

    // The speed is still the one from the single 100-byte tick above, 100 × 10 = 1000 bytes/s,
    // applied to 11000 − 1000 bytes left.
    downloader.setProgress(1000, 11000);
    downloader.emitEstimatedDownloadTime();
    QCOMPARE(time.takeLast().at(0).toInt(), 10); // 10000 bytes at 1000 bytes/s

    TestDownloader idle;
    QSignalSpy idleTime(&idle, &FileDownloader::estimatedDownloadTime);
    idle.setProgress(0, 1000);
    // With no sample added, the speed is 0, and the estimate is -1 rather than a division by zero.
    idle.emitDownloadSpeed();
    idle.emitEstimatedDownloadTime();
    QCOMPARE(idleTime.takeLast().at(0).toInt(), -1); // speed 0
}

// The expected SHA-1 is compared against the digest of the completed file. An empty expectation
// skips the check and counts as success. The outcome strings are the recorder's event names, each
// reason placed after a colon.
void tst_FileDownloader::verification_data()
{
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QStringList>("outcome");

    const QByteArray content = QByteArray(300 * 1024, 'k'); // several verification blocks
    const QByteArray sha1 = QCryptographicHash::hash(content, QCryptographicHash::Sha1);
    const QStringList success { QStringLiteral("completed"),
                                QStringLiteral("status:Download finished.") };
    const QStringList mismatch { QStringLiteral("status:Cryptographic hashes do not match."),
                                 QStringLiteral("aborted:Cryptographic hashes do not match.") };

    QTest::newRow("matching") << sha1 << success;
    QTest::newRow("none expected") << QByteArray() << success;
    QTest::newRow("different") << QCryptographicHash::hash("other", QCryptographicHash::Sha1)
                               << mismatch;
    // The 40-character hex text of the correct digest is not equal to the 20 raw digest bytes, so
    // the expectation is compared as raw bytes.
    QTest::newRow("hexadecimal never matches") << sha1.toHex() << mismatch;
}

void tst_FileDownloader::verification()
{
    QFETCH(QByteArray, expected);
    QFETCH(QStringList, outcome);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("file"));
    QVERIFY(KwTest::writeFile(path, QByteArray(300 * 1024, 'k')));

    TestDownloader downloader;
    KwTest::DownloadRecorder recorder(&downloader);
    downloader.setSha1Sum(expected);
    downloader.setDownloadCompleted(path);
    // The outcome always arrives from a later pass of the event loop.
    QVERIFY(recorder.events.isEmpty());
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.events, outcome);

    // Success is judged by the first event of the outcome, then checked against isDownloaded() and
    // an empty errorString().
    const bool success = outcome.first() == QLatin1String("completed");
    QCOMPARE(downloader.isDownloaded(), success);
    QCOMPARE(downloader.errorString().isEmpty(), success);
}

void tst_FileDownloader::reopenFailure()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("missing"));
    TestDownloader downloader;
    KwTest::DownloadRecorder recorder(&downloader);
    downloader.setDownloadCompleted(path);

    // A file that cannot be opened ends the download before setDownloadCompleted returns, with no
    // wait for the event loop, unlike a readable file.
    QCOMPARE(recorder.events.size(), 3);
    QCOMPARE(recorder.events.at(0), QStringLiteral("progress:1"));
    QVERIFY(recorder.events.at(1).startsWith(
        QStringLiteral("status:Could not reopen downloaded file %1 for reading: ").arg(path)));
    // mid(8) strips "aborted:" and mid(7) strips "status:", so the abort reason is the same text
    // as the status line.
    QCOMPARE(recorder.events.at(2).mid(8), recorder.events.at(1).mid(7));
    QVERIFY(!downloader.isDownloaded());
    QCOMPARE(downloader.errorString(), recorder.events.at(2).mid(8));
}

void tst_FileDownloader::cancellationKeepsErrorText()
{
    TestDownloader downloader;
    KwTest::DownloadRecorder recorder(&downloader);
    downloader.setDownloadCanceled();
    QCOMPARE(
        recorder.events,
        QStringList({ QStringLiteral("canceled"), QStringLiteral("status:Download canceled.") }));
    // A cancellation sets no error text of its own.
    QVERIFY(downloader.errorString().isEmpty());

    downloader.setDownloadAborted(QStringLiteral("broken"));
    downloader.setDownloadCanceled();
    // A cancellation after an abort leaves the abort's reason in errorString().
    QCOMPARE(downloader.errorString(), QStringLiteral("broken"));
}

// The base decides for every scheme whether download() starts a transfer: only when idle, that
// is before the first download and after a failure or a cancellation. cancelDownload() acts on a
// transfer only, never on a verification.
void tst_FileDownloader::startsOnlyWhenIdle_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("startsAgain");

    QTest::newRow("transferring") << "transferring" << false;
    QTest::newRow("verifying") << "verifying" << false;
    QTest::newRow("completed") << "completed" << false;
    QTest::newRow("digest differs") << "digest differs" << true;
    QTest::newRow("failed") << "failed" << true;
    QTest::newRow("canceled") << "canceled" << true;
}

void tst_FileDownloader::startsOnlyWhenIdle()
{
    QFETCH(QString, state);
    QFETCH(bool, startsAgain);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("file"));
    QVERIFY(KwTest::writeFile(path, "content"));

    TestDownloader downloader;
    KwTest::DownloadRecorder recorder(&downloader);
    // Two starts queued while idle still make one transfer.
    downloader.download();
    downloader.download();
    QTRY_COMPARE_WITH_TIMEOUT(downloader.starts, 1, 30000);
    // Flushing any queued meta-calls that remain shows there is no second start still waiting.
    QCoreApplication::sendPostedEvents(&downloader, QEvent::MetaCall);
    QCOMPARE(downloader.starts, 1);

    if (state == QLatin1String("digest differs"))
        downloader.setSha1Sum(QCryptographicHash::hash("other", QCryptographicHash::Sha1));
    if (state == QLatin1String("failed"))
        downloader.setDownloadAborted(QStringLiteral("broken"));
    if (state == QLatin1String("canceled")) {
        // Cancelling during a transfer stops it through stopTransfer exactly once.
        downloader.cancelDownload();
        QCOMPARE(downloader.stops, 1);
    }
    if (state == QLatin1String("verifying") || state == QLatin1String("completed")
        || state == QLatin1String("digest differs")) {
        downloader.setDownloadCompleted(path);
    }
    // The "verifying" state is deliberately not waited for, so its verification is still running
    // when download() is called again.
    if (state == QLatin1String("completed") || state == QLatin1String("digest differs"))
        QVERIFY(recorder.waitForEnd());

    // The queued start runs before the verification's first step, which needs a timer.
    const int stops = downloader.stops;
    downloader.download();
    QCoreApplication::sendPostedEvents(&downloader, QEvent::MetaCall);
    QCOMPARE(downloader.starts, startsAgain ? 2 : 1);
    // Every state except transferring and verifying has already reached an end event at this
    // point.
    QCOMPARE(recorder.hasEnded(),
             state != QLatin1String("transferring") && state != QLatin1String("verifying"));

    // stopTransfer is expected only if a transfer is running: either the one just restarted or the
    // original one in the transferring state.
    const bool transferring = startsAgain || state == QLatin1String("transferring");
    downloader.cancelDownload();
    QCOMPARE(downloader.stops, stops + (transferring ? 1 : 0));
    if (state == QLatin1String("verifying")) {
        // The verification goes on to its end untouched.
        QVERIFY(recorder.waitForEnd());
        QCOMPARE(recorder.outcome().first(), QStringLiteral("completed"));
        QVERIFY(downloader.isDownloaded());
    }
}

void tst_FileDownloader::authenticator()
{
    TestDownloader downloader;
    QSignalSpy changed(&downloader, &FileDownloader::authenticatorChanged);

    // The first call always stores and reports, even empty credentials.
    downloader.setAuthenticator(QAuthenticator());
    QCOMPARE(changed.count(), 1);

    QAuthenticator credentials;
    credentials.setUser(QStringLiteral("ada"));
    credentials.setPassword(QStringLiteral("secret"));
    downloader.setAuthenticator(credentials);
    QCOMPARE(changed.count(), 2);
    // The signal carries the newly stored credentials as a QAuthenticator in its first argument.
    QCOMPARE(changed.last().at(0).value<QAuthenticator>().user(), QStringLiteral("ada"));

    QAuthenticator same;
    same.setUser(QStringLiteral("ada"));
    same.setPassword(QStringLiteral("secret"));
    // Credentials equal in user and password to the stored ones are not reported again.
    downloader.setAuthenticator(same);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(downloader.authenticator().password(), QStringLiteral("secret"));
}

// proxyFactory() returns a new clone on every call, owned by the caller; it never returns the
// stored object. Null before any factory is set and after null is set.
void tst_FileDownloader::proxyFactoryClones()
{
    TestDownloader downloader;
    QVERIFY(!downloader.proxyFactory());

    auto held = new CountingProxyFactory;
    downloader.setProxyFactory(held);
    std::unique_ptr<FileDownloaderProxyFactory> first(downloader.proxyFactory());
    std::unique_ptr<FileDownloaderProxyFactory> second(downloader.proxyFactory());
    QVERIFY(first && second);
    QVERIFY(first.get() != held && second.get() != first.get());
    downloader.setProxyFactory(nullptr);
    QVERIFY(!downloader.proxyFactory());
}

void tst_FileDownloader::calculateHash()
{
    // 600 KiB plus four bytes spans more than one read block and ends in a partial one.
    const QByteArray content = QByteArray(600 * 1024, 'x') + "tail"; // more than one block
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data"));
    QVERIFY(KwTest::writeFile(path, content));

    // The same digests as Qt's SHA-1 gives, also once a download has set the TLS library up (its
    // SHA-1 digests from then on).
    for (const bool tlsLibrary : { false, true }) {
        if (tlsLibrary) {
            QVERIFY(VexoUpdater::loadTlsLibrary());
            QVERIFY(VexoUpdater::TlsSha1().isValid());
        }
        const QByteArray expected = QCryptographicHash::hash(content, QCryptographicHash::Sha1);
        QCOMPARE(VexoUpdater::calculateHash(path, QCryptographicHash::Sha1), expected);
        // A file that cannot be read gives an empty digest rather than the digest of nothing.
        QVERIFY(VexoUpdater::calculateHash(dir.filePath(QStringLiteral("none")),
                                           QCryptographicHash::Sha1)
                    .isEmpty());

        // The device is read from its current position on.
        QBuffer buffer;
        buffer.setData(content);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        // Seeking past the first four bytes must make the digest cover only content.mid(4).
        QVERIFY(buffer.seek(4));
        QCOMPARE(VexoUpdater::calculateHash(&buffer, QCryptographicHash::Sha1),
                 QCryptographicHash::hash(content.mid(4), QCryptographicHash::Sha1));
    }
}

QTEST_MAIN(tst_FileDownloader)
#include "tst_filedownloader.moc"
