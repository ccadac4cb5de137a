// The local-file and resource downloaders: copies, their failures, cancellation and resources
// registered at run time.
#include "common/downloadrecorder.h"
#include "updater/downloads/localfiledownloader.h"
#include "updater/downloads/resourcefiledownloader.h"
#include "common/testutils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QProcess>
#include <QResource>
#include <QTemporaryDir>
#include <QTest>

using namespace VexoUpdater;
using KwTest::DownloadRecorder;

namespace {

// The two events a download that succeeds ends with, in this order: the completion notice, then
// its status text.
const QStringList Success { QStringLiteral("completed"),
                            QStringLiteral("status:Download finished.") };

// Builds the pair of events a failed download ends with: the status message, then the aborted
// notice, both with the same text; failure("x") gives {"status:x", "aborted:x"}.
QStringList failure(const QString &text)
{
    return { QStringLiteral("status:") + text, QStringLiteral("aborted:") + text };
}

} // namespace

class tst_LocalDownloaders : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void copy_data();
    void copy();
    void namedDestination();
    void downloadAgainWhileRunning();
    void openFailures();
    void anotherHostsFile_data();
    void anotherHostsFile();
    void readFailure();
    void writeFailure();
    void cancel();
    void mismatchRemovesCopy();

    void resource();
    void resourceMissing();
    void resourceCancel();

private:
    // Shared by every test: it holds the sources, copies and the compiled resource file, and is
    // removed together with the test object.
    QTemporaryDir m_dir;
};

void tst_LocalDownloaders::initTestCase()
{
    QVERIFY(m_dir.isValid());

    // The installer registers its payload's metadata under ":/metadata" at run time; do the same.
    const QString data = m_dir.filePath(QStringLiteral("resources"));
    QVERIFY(KwTest::writeFile(data + QStringLiteral("/Updates.xml"), "<Updates/>\n"));
    // The alias puts the file at ":/metadata/Updates.xml". The relative path
    // "resources/Updates.xml" resolves against rcc's working folder, which is set just below.
    QVERIFY(KwTest::writeFile(m_dir.filePath(QStringLiteral("meta.qrc")),
                              "<RCC><qresource prefix=\"/metadata\">"
                              "<file alias=\"Updates.xml\">resources/Updates.xml</file>"
                              "</qresource></RCC>"));
    const QString rccFile = m_dir.filePath(QStringLiteral("meta.rcc"));
    QProcess rcc;
    rcc.setWorkingDirectory(m_dir.path());
    // rcc comes from the running Qt's binaries folder, and "--binary" makes a file that
    // QResource::registerResource can load while the process runs.
    rcc.start(
        QLibraryInfo::location(QLibraryInfo::BinariesPath) + QStringLiteral("/rcc"),
        { QStringLiteral("--binary"), QStringLiteral("meta.qrc"), QStringLiteral("-o"), rccFile });
    QVERIFY(rcc.waitForFinished(60000));
    QCOMPARE(rcc.exitCode(), 0);
    // From here on, the resource tests can read the registered ":/metadata" entries.
    QVERIFY(QResource::registerResource(rccFile));
}

void tst_LocalDownloaders::copy_data()
{
    // Three sizes: no blocks at all, one partial block, and 100000 bytes, which is three full
    // 32768-byte blocks plus 1696 bytes.
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("small") << QByteArray("hello");
    QByteArray blocks;
    // A repeating alphabet rather than one byte, so a block copied to the wrong offset changes the
    // content.
    for (int i = 0; i < 100000; ++i)
        blocks.append(char('a' + i % 26));
    QTest::newRow("several blocks") << blocks;
}

void tst_LocalDownloaders::copy()
{
    QFETCH(QByteArray, content);
    const QString source = m_dir.filePath(QStringLiteral("source.bin"));
    QVERIFY(KwTest::writeFile(source, content));

    // Kept outside the scope so that, after the downloader is destroyed, the test can check
    // whether its automatically named copy still exists.
    QString fileName;
    {
        LocalFileDownloader downloader;
        DownloadRecorder recorder(&downloader);
        downloader.setUrl(QUrl::fromLocalFile(source));
        // With an expected SHA-1 set, the verification step runs and must pass for the download to
        // complete.
        downloader.setSha1Sum(QCryptographicHash::hash(content, QCryptographicHash::Sha1));
        QVERIFY(downloader.canDownload());
        downloader.download();
        QVERIFY(recorder.waitForEnd());

        QCOMPARE(recorder.events.mid(0, 2),
                 QStringList({ QStringLiteral("started"), QStringLiteral("progress:0") }));
        // The expected outcome lists no progress entries, only the start and the two ending
        // events.
        QCOMPARE(recorder.outcome(), QStringList({ QStringLiteral("started") }) + Success);
        // One progress notice per block, the last at 1.
        const int blocks = (content.size() + 32767) / 32768;
        const QStringList progress = recorder.events.filter(QStringLiteral("progress:"));
        // Worked numbers: 100000 bytes gives (100000 + 32767) / 32768 = 4 blocks and 5 progress
        // events; an empty source gives 0 blocks and only "progress:0", so the check on the last
        // value is skipped.
        QCOMPARE(progress.size(), 1 + blocks);
        if (blocks > 0)
            QCOMPARE(progress.last(), QStringLiteral("progress:1"));

        QVERIFY(downloader.isDownloaded());
        fileName = downloader.downloadedFileName();
        QVERIFY(QFileInfo(fileName).isFile());
        QCOMPARE(KwTest::readFile(fileName), content);
    }
    // No destination name was given, so the copy went to a name the downloader chose, and
    // destroying the downloader removed it.
    QVERIFY(!QFile::exists(fileName));
    QCOMPARE(KwTest::readFile(source), content); // the source is untouched
}

void tst_LocalDownloaders::namedDestination()
{
    const QString source = m_dir.filePath(QStringLiteral("named-source"));
    const QString target = m_dir.filePath(QStringLiteral("named-target"));
    QVERIFY(KwTest::writeFile(source, "new"));
    // The target starts longer than the new content, so reading exactly "new" afterwards shows the
    // old file was replaced rather than partly overwritten.
    QVERIFY(KwTest::writeFile(target, "older and longer"));

    {
        LocalFileDownloader downloader;
        DownloadRecorder recorder(&downloader);
        downloader.setUrl(QUrl::fromLocalFile(source));
        downloader.setDownloadedFileName(target);
        downloader.setAutoRemoveDownloadedFile(false);
        downloader.download();
        QVERIFY(recorder.waitForEnd());
        QCOMPARE(recorder.outcome().mid(1), Success);
        QCOMPARE(downloader.downloadedFileName(), target);
    }
    QCOMPARE(KwTest::readFile(target), QByteArray("new"));

    {
        LocalFileDownloader downloader;
        DownloadRecorder recorder(&downloader);
        downloader.setUrl(QUrl::fromLocalFile(source));
        downloader.setDownloadedFileName(target);
        downloader.download();
        QVERIFY(recorder.waitForEnd());
    }
    // With the default auto-remove, even a named target that existed before is deleted when the
    // downloader is destroyed.
    QVERIFY(!QFile::exists(target)); // auto-remove on
}

// download() called on every pass of the event loop, through the copy, the verification and
// after the end, starts nothing a second time.
void tst_LocalDownloaders::downloadAgainWhileRunning()
{
    // 2 MiB plus 5 bytes, so the copy and the checksum check each take more than one pass of the
    // event loop.
    const QByteArray content(2 * 1024 * 1024 + 5, 'v'); // several verification passes
    const QString source = m_dir.filePath(QStringLiteral("again-source"));
    const QString target = m_dir.filePath(QStringLiteral("again-target"));
    QVERIFY(KwTest::writeFile(source, content));

    LocalFileDownloader downloader;
    DownloadRecorder recorder(&downloader);
    downloader.setUrl(QUrl::fromLocalFile(source));
    downloader.setDownloadedFileName(target);
    downloader.setSha1Sum(QCryptographicHash::hash(content, QCryptographicHash::Sha1));
    QVERIFY(recorder.downloadRepeatedly());

    // Exactly one start and one end, however often download() was called.
    QCOMPARE(recorder.outcome(), QStringList({ QStringLiteral("started") }) + Success);
    QVERIFY(downloader.isDownloaded());
    QCOMPARE(downloader.downloadedFileName(), target);
    QCOMPARE(KwTest::readFile(target), content);
}

void tst_LocalDownloaders::openFailures()
{
    LocalFileDownloader missing;
    DownloadRecorder missingRecorder(&missing);
    // The folder "sub" does not exist, so the source cannot be opened.
    missing.setUrl(QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("sub/x"))));
    QVERIFY(!missing.canDownload());
    missing.download();
    QVERIFY(missingRecorder.waitForEnd());
    // canDownload() already reports false, yet download() still reports the failure; no "started"
    // event comes first. The message names only the file, not its folder.
    QCOMPARE(missingRecorder.events,
             failure(QStringLiteral("Cannot open source file 'x' for reading.")));
    QCOMPARE(missing.errorString(), QStringLiteral("Cannot open source file 'x' for reading."));
    QVERIFY(missing.isSourceMissing());

    const QString source = m_dir.filePath(QStringLiteral("present"));
    const QString blocker = m_dir.filePath(QStringLiteral("blocker"));
    QVERIFY(KwTest::writeFile(source, "data"));
    QVERIFY(KwTest::writeFile(blocker, "a file, no folder"));
    LocalFileDownloader blocked;
    DownloadRecorder blockedRecorder(&blocked);
    blocked.setUrl(QUrl::fromLocalFile(source));
    // A path below a regular file cannot be opened for writing.
    blocked.setDownloadedFileName(blocker + QStringLiteral("/target.bin"));
    blocked.download();
    QVERIFY(blockedRecorder.waitForEnd());
    QCOMPARE(blockedRecorder.events,
             failure(QStringLiteral("Cannot open destination file 'target.bin' for writing.")));
    // The failed open leaves the existing file that blocked the path unchanged.
    QCOMPARE(KwTest::readFile(blocker), QByteArray("a file, no folder"));
    QVERIFY(!blocked.isSourceMissing());
}

void tst_LocalDownloaders::anotherHostsFile_data()
{
    QTest::addColumn<bool>("hostIsFirstFolder");
    // "file://tmp/x/file" read as "//tmp/x/file" would be the local "/tmp/x/file".
    QTest::newRow("the host is the path's first folder") << true;
    QTest::newRow("another host") << false;
}

// A file address of another host names another computer's file: neither a local file there
// nor what the path after the host names here is read, and the reason names the host.
void tst_LocalDownloaders::anotherHostsFile()
{
    QFETCH(bool, hostIsFirstFolder);
    const QString source = m_dir.filePath(QStringLiteral("hosted.bin"));
    QVERIFY(KwTest::writeFile(source, "local data"));
    QString path = source;
    QString host = QStringLiteral("otherhost");
    if (hostIsFirstFolder) {
        host = source.section(QLatin1Char('/'), 1, 1);
        path = source.mid(host.size() + 1);
    }
    QUrl url;
    url.setScheme(QStringLiteral("file"));
    url.setHost(host);
    url.setPath(path);
    QVERIFY(url.isValid());

    LocalFileDownloader downloader;
    DownloadRecorder recorder(&downloader);
    downloader.setUrl(url);
    const QString target = m_dir.filePath(QStringLiteral("hosted-copy.bin"));
    downloader.setDownloadedFileName(target);
    // The host is rejected before anything is read, so the events are only the failure, with no
    // "started", and no copy is made.
    QVERIFY(!downloader.canDownload());
    downloader.download();
    QVERIFY(recorder.waitForEnd());
    const QString reason
        = QStringLiteral("Cannot read %1: its host \"%2\" is not this computer: a local file's "
                         "address is file:///path or file://localhost/path.")
              .arg(url.toString(), host);
    QCOMPARE(recorder.events, failure(reason));
    QVERIFY(!QFileInfo::exists(target));
}

void tst_LocalDownloaders::readFailure()
{
    // The process's own memory file opens, but reading at its start fails.
    const QString source = QStringLiteral("/proc/self/mem");
    QFile probe(source);
    QVERIFY(probe.open(QIODevice::ReadOnly));
    char byte;
    // Some systems let this read succeed; then there is no read failure to test, and the test is
    // skipped.
    if (probe.read(&byte, 1) >= 0)
        QSKIP("reading the memory file does not fail here");
    // The downloader is expected to report exactly the error text that the system gives for this
    // read.
    const QString error = probe.errorString();

    LocalFileDownloader downloader;
    DownloadRecorder recorder(&downloader);
    downloader.setUrl(QUrl::fromLocalFile(source));
    downloader.download();
    QVERIFY(recorder.waitForEnd());
    // Unlike an open failure, this one comes after "started", because opening succeeded.
    QCOMPARE(recorder.outcome(), QStringList({ QStringLiteral("started") }) + failure(error));
    QVERIFY(!downloader.isDownloaded());
    QVERIFY(downloader.downloadedFileName().isEmpty());
}

void tst_LocalDownloaders::writeFailure()
{
    const QString source = m_dir.filePath(QStringLiteral("to-full"));
    QVERIFY(KwTest::writeFile(source, QByteArray(100000, 'f')));

    LocalFileDownloader downloader;
    DownloadRecorder recorder(&downloader);
    downloader.setUrl(QUrl::fromLocalFile(source));
    // Opening /dev/full for writing succeeds, but every write to it fails because the device
    // reports that no space is left.
    downloader.setDownloadedFileName(QStringLiteral("/dev/full"));
    downloader.download();
    QVERIFY(recorder.waitForEnd());
    const QStringList outcome = recorder.outcome();
    QCOMPARE(outcome.size(), 3);
    QVERIFY2(outcome.at(1).startsWith(QStringLiteral("status:Writing to /dev/full failed: ")),
             qPrintable(outcome.at(1)));
    // mid(8) strips "aborted:" and mid(7) strips "status:", so this checks that both events carry
    // the same reason.
    QCOMPARE(outcome.at(2).mid(8), outcome.at(1).mid(7));
    // Cleaning up after the failed copy does not delete the device.
    QVERIFY(QFile::exists(QStringLiteral("/dev/full")));
}

void tst_LocalDownloaders::cancel()
{
    const QString source = m_dir.filePath(QStringLiteral("large"));
    // 1 MiB is 32 blocks, so the copy is still running when the first progress event arrives.
    QVERIFY(KwTest::writeFile(source, QByteArray(1024 * 1024, 'l')));

    LocalFileDownloader downloader;
    DownloadRecorder recorder(&downloader);
    downloader.setUrl(QUrl::fromLocalFile(source));

    downloader.cancelDownload(); // idle: nothing happens
    downloader.download();
    downloader.cancelDownload(); // the queued start has not run yet
    // Neither call records anything. The start is only queued, and the download still begins once
    // the event loop runs, as the outcome below expects.
    QVERIFY(recorder.events.isEmpty());

    // Cancel once the first block was copied.
    connect(&downloader, QOverload<double>::of(&FileDownloader::downloadProgress), this,
            [&downloader](double progress) {
                if (progress > 0.0)
                    downloader.cancelDownload();
            });
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.outcome(),
             QStringList({ QStringLiteral("started"), QStringLiteral("canceled"),
                           QStringLiteral("status:Download canceled.") }));
    // Only "progress:0" and the first block's progress: no further block is copied after the
    // cancel.
    QCOMPARE(recorder.events.filter(QStringLiteral("progress:")).size(), 2);
    QVERIFY(!downloader.isDownloaded());
    QVERIFY(downloader.downloadedFileName().isEmpty());
    const int count = recorder.events.size();
    // Waiting lets any remaining timers fire; the event count must stay the same.
    QTest::qWait(300);
    QCOMPARE(recorder.events.size(), count); // no copy or speed ticks after the cancel
}

void tst_LocalDownloaders::mismatchRemovesCopy()
{
    const QString source = m_dir.filePath(QStringLiteral("checked"));
    QVERIFY(KwTest::writeFile(source, "content"));
    const QString target = m_dir.filePath(QStringLiteral("checked-copy"));

    LocalFileDownloader downloader;
    DownloadRecorder recorder(&downloader);
    downloader.setUrl(QUrl::fromLocalFile(source));
    downloader.setDownloadedFileName(target);
    // The copy completes, then verification against the SHA-1 of "other" fails.
    downloader.setSha1Sum(QCryptographicHash::hash("other", QCryptographicHash::Sha1));
    downloader.download();
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.outcome().mid(1),
             failure(QStringLiteral("Cryptographic hashes do not match.")));
    // A copy that fails verification is deleted, even though a destination name was set.
    QVERIFY(!QFile::exists(target));
}

void tst_LocalDownloaders::resource()
{
    ResourceFileDownloader downloader;
    DownloadRecorder recorder(&downloader);
    downloader.setUrl(QUrl(QStringLiteral("resource://metadata//Updates.xml")));
    // This destination is discarded: right after it is set, the file name reads back empty, and no
    // file is created under it.
    downloader.setDownloadedFileName(m_dir.filePath(QStringLiteral("ignored")));
    downloader.setSha1Sum(QCryptographicHash::hash("<Updates/>\n", QCryptographicHash::Sha1));
    QVERIFY(downloader.canDownload());
    QVERIFY(downloader.downloadedFileName().isEmpty());

    // Started again while it runs or is verified, it still ends once.
    QVERIFY(recorder.downloadRepeatedly());
    // There is a single progress event and no copy step: the resource is read where it is.
    QCOMPARE(recorder.events,
             QStringList({ QStringLiteral("started"), QStringLiteral("progress:0") }) + Success);
    // The reported name is a Qt resource path that QFile can read directly, so no file exists
    // outside the resource.
    QCOMPARE(downloader.downloadedFileName(), QStringLiteral("://metadata//Updates.xml"));
    QCOMPARE(KwTest::readFile(downloader.downloadedFileName()), QByteArray("<Updates/>\n"));
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("ignored"))));
}

void tst_LocalDownloaders::resourceMissing()
{
    ResourceFileDownloader downloader;
    DownloadRecorder recorder(&downloader);
    downloader.setUrl(QUrl(QStringLiteral("resource://metadata//Missing.xml")));
    // canDownload() already sees that the entry is missing, yet download() still starts and runs
    // up to a failure on reopen.
    QVERIFY(!downloader.canDownload());
    downloader.download();
    QVERIFY(recorder.waitForEnd());
    // Five events in all; only the first four are checked here.
    QCOMPARE(recorder.events.size(), 5);
    QCOMPARE(recorder.events.mid(0, 3),
             QStringList({ QStringLiteral("started"), QStringLiteral("progress:0"),
                           QStringLiteral("progress:1") }));
    QVERIFY(recorder.events.at(3).startsWith(QStringLiteral(
        "status:Could not reopen downloaded file ://metadata//Missing.xml for reading: ")));
    QVERIFY(!downloader.isDownloaded());
}

void tst_LocalDownloaders::resourceCancel()
{
    ResourceFileDownloader downloader;
    DownloadRecorder recorder(&downloader);
    downloader.setUrl(QUrl(QStringLiteral("resource://metadata//Updates.xml")));
    downloader.download();
    // The cancel is sent as soon as something has been recorded. By then both "started" and
    // "progress:0" are present, as the comparison below expects.
    QVERIFY(QTest::qWaitFor([&] { return !recorder.events.isEmpty(); }, 30000));
    downloader.cancelDownload();
    QCOMPARE(
        recorder.events,
        QStringList({ QStringLiteral("started"), QStringLiteral("progress:0"),
                      QStringLiteral("canceled"), QStringLiteral("status:Download canceled.") }));
    // After the cancel, nothing more arrives, not even a late completion.
    QTest::qWait(100);
    QCOMPARE(recorder.events.size(), 4);
}

// Creates the application object, runs every private slot of the test object in order, and returns
// the number of failures.
QTEST_MAIN(tst_LocalDownloaders)
#include "tst_localdownloaders.moc"
