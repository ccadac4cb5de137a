// The archive jobs: listing and extracting as jobs, on the event loop or a thread pool.
#include "common/archivefixture.h"
#include "installer/payload/extractitemjob.h"
#include "installer/payload/lib7z.h"
#include "installer/payload/listarchivejob.h"
#include "common/testutils.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

using KwTest::ArchiveItem;

// Each slot builds its archive in memory with KwTest::makeArchive and reads it through a QBuffer,
// so no archive file is needed on disk.
class tst_Lib7zJobs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void listJob();
    void extractJobs();
    void destroyedDevice();
    void parallelExtractions();
};

// Lists a zip archive with the job's asynchronous start(), then checks the index order: the
// directory entry first, then the file.
void tst_Lib7zJobs::listJob()
{
    QBuffer buffer;
    buffer.setData(KwTest::makeArchive(
        "zip", { ArchiveItem::directory("d"), ArchiveItem::file("d/a.txt", "a") }));
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    Lib7z::ListArchiveJob job;
    job.setArchive(&buffer);
    QSignalSpy finished(&job, &Lib7z::Job::finished);
    job.start();
    // start() only schedules the listing, so finished cannot have fired yet; the spy's wait()
    // spins the event loop that runs it.
    QVERIFY(finished.isEmpty()); // runs later, on the event loop
    QVERIFY(finished.wait(10000));
    // The only argument of finished is the job that emitted it.
    QCOMPARE(finished.first().first().value<Lib7z::Job *>(), &job);
    QVERIFY(!job.hasError());
    QCOMPARE(job.index().size(), 2);
    QVERIFY(job.index().at(0).isDirectory);
    QCOMPARE(job.index().at(1).path, QString("d/a.txt"));
}

// Covers three cases: one item streamed into a device on a pool thread, a whole archive unpacked
// synchronously with progress, and a damaged archive that reports an error code and message.
void tst_Lib7zJobs::extractJobs()
{
    QTemporaryDir dir;
    QBuffer buffer;
    buffer.setData(KwTest::makeArchive(
        "7z",
        { ArchiveItem::file("a.txt", QByteArray(100000, 'a')), ArchiveItem::file("b.txt", "b") }));
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    // Index 1 is "b.txt", the second item passed to makeArchive, which is why the output must be
    // "b".
    const QVector<Lib7z::File> items = Lib7z::listArchive(&buffer);

    // One item into a device, on a thread pool.
    QBuffer out;
    QVERIFY(out.open(QIODevice::WriteOnly));
    // Allocated on the heap because it is handed to pool.start() and is not deleted in this
    // function.
    auto *job = new Lib7z::ExtractItemJob;
    job->setArchive(&buffer);
    job->setItem(items.at(1));
    job->setTarget(&out);
    QSignalSpy finished(job, &Lib7z::Job::finished);
    QThreadPool pool;
    pool.start(job);
    QVERIFY(pool.waitForDone(30000));
    // One run on a pool thread gives exactly one finished signal.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(out.data(), QByteArray("b"));

    // The whole archive into a folder (no item path), with progress.
    Lib7z::ExtractItemJob whole;
    whole.setArchive(&buffer);
    whole.setTarget(&out);
    whole.setTargetDirectory(dir.path() + "/all");
    QSignalSpy progress(&whole, &Lib7z::Job::progress);
    // run() executes on the calling thread, so results and progress are available as soon as it
    // returns.
    whole.run();
    QVERIFY2(!whole.hasError(), qPrintable(whole.errorString()));
    QCOMPARE(KwTest::readFile(dir.path() + "/all/a.txt"), QByteArray(100000, 'a'));
    QVERIFY(!progress.isEmpty());
    // In the last progress signal both values are equal, so the final report shows the work as
    // complete.
    QCOMPARE(progress.last().at(0).toLongLong(), progress.last().at(1).toLongLong());

    // A damaged archive sets the error.
    QBuffer damaged;
    // 3000 'x' bytes form no known archive format, so opening fails with error code 1.
    damaged.setData(QByteArray(3000, 'x'));
    QVERIFY(damaged.open(QIODevice::ReadOnly));
    Lib7z::ExtractItemJob failing;
    failing.setArchive(&damaged);
    failing.setTargetDirectory(dir.path() + "/failing");
    failing.run();
    QCOMPARE(failing.error(), 1);
    QCOMPARE(failing.errorString(), QString("Could not open archive"));
}

// The device is deleted after both jobs take it. Each job still runs, finishes and reports code 1,
// but with its own message.
void tst_Lib7zJobs::destroyedDevice()
{
    auto *buffer = new QBuffer;
    Lib7z::ExtractItemJob extract;
    extract.setArchive(buffer);
    Lib7z::ListArchiveJob list;
    list.setArchive(buffer);
    delete buffer;
    QSignalSpy finished(&extract, &Lib7z::Job::finished);
    // A failing synchronous run still emits finished once.
    extract.run();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(extract.error(), 1);
    QCOMPARE(extract.errorString(),
             QString("Could not list archive: QIODevice not set or already destroyed."));
    list.run();
    QCOMPARE(list.error(), 1);
    QCOMPARE(list.errorString(), QString("Could not list archive: QIODevice already destroyed."));
}

// Eight archives in five formats share four pool threads. Each archive's big file has its own size
// and fill byte (i = 2 gives 300002 'c' bytes), so output that lands in the wrong directory or
// gets mixed up fails the comparison.
void tst_Lib7zJobs::parallelExtractions()
{
    // Metadata archives are unpacked on a thread pool, several at once.
    QTemporaryDir dir;
    const QStringList formats
        = { "7z", "zip", "tar.gz", "tar.xz", "7z", "zip", "tar.gz", "tar.bz2" };
    QVector<QBuffer *> buffers;
    QThreadPool pool;
    pool.setMaxThreadCount(4);
    for (int i = 0; i < formats.size(); ++i) {
        auto *buffer = new QBuffer(this);
        buffer->setData(KwTest::makeArchive(
            formats.at(i),
            { ArchiveItem::file("big.bin", QByteArray(300000 + i, char('a' + i))),
              ArchiveItem::file(QString("dir%1/small.txt").arg(i), "small") }));
        QVERIFY(buffer->open(QIODevice::ReadOnly));
        buffers.append(buffer);
        auto *job = new Lib7z::ExtractItemJob;
        job->setArchive(buffer);
        job->setTargetDirectory(dir.path() + QString("/t%1").arg(i));
        pool.start(job);
    }
    // The pool must finish all eight jobs within 60 seconds before any output is checked.
    QVERIFY(pool.waitForDone(60000));
    for (int i = 0; i < formats.size(); ++i) {
        const QString target = dir.path() + QString("/t%1").arg(i);
        QCOMPARE(KwTest::readFile(target + "/big.bin"), QByteArray(300000 + i, char('a' + i)));
        QCOMPARE(KwTest::readFile(target + QString("/dir%1/small.txt").arg(i)),
                 QByteArray("small"));
    }
    qDeleteAll(buffers);
}

QTEST_GUILESS_MAIN(tst_Lib7zJobs)

#include "tst_lib7zjobs.moc"
