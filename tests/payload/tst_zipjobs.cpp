// ZipJob and UnzipJob: packing to a device and unpacking from one, including from a pipe.
#include "common/archivefixture.h"
#include "installer/payload/lib7z.h"
#include "common/testutils.h"
#include "installer/payload/unzipjob.h"
#include "installer/payload/zipjob.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

// Test class whose slots QtTest runs in declaration order; initTestCase builds the shared folder
// and archive that every later slot reads, so it has to succeed first.
class tst_ZipJobs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void zipToDevice();
    void zipWithoutFiles();
    void unzipFromBuffer();
    void unzipFromPipe();
    void unzipEmptyInput();
    void missingProgram();

private:
    // Holds the sample tree under src, tree.zip and the extraction targets; QTemporaryDir removes
    // it when the test object goes away.
    QTemporaryDir m_dir;
    // The bytes of tree.zip, read once so tests can feed the same archive through a QBuffer.
    QByteArray m_zip;
};

void tst_ZipJobs::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(KwTest::makeSampleTree(m_dir.path() + "/src"));
    // Runs zip quietly (-q), recursively (-r), storing symbolic links as links (-y), from src so
    // that every entry path begins with "tree".
    QVERIFY(KwTest::runProgram("zip", { "-qry", m_dir.path() + "/tree.zip", "tree" },
                               m_dir.path() + "/src"));
    m_zip = KwTest::readFile(m_dir.path() + "/tree.zip");
    QVERIFY(!m_zip.isEmpty());
}

void tst_ZipJobs::zipToDevice()
{
    QBuffer out;
    QVERIFY(out.open(QIODevice::WriteOnly));
    // Allocated on the heap, unlike the other tests, because it is handed to a QThreadPool and
    // runs on a worker thread.
    auto *job = new ZipJob;
    job->setOutputDevice(&out);
    job->setWorkingDirectory(QDir(m_dir.path() + "/src"));
    // Only two entries are named, yet the expected listing also holds tree/sub/data.bin: a named
    // folder is archived with its content.
    job->setFilesToArchive({ "tree/sub", "tree/run.sh" });
    QSignalSpy finished(job, &ZipJob::finished);
    QSignalSpy error(job, &ZipJob::error);
    QThreadPool pool;
    pool.start(job);
    // Waits up to a minute for the worker; the spies record the signals emitted on that thread.
    QVERIFY(pool.waitForDone(60000));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(error.size(), 0);

    out.close();
    // Reopening moves the position back to 0, so listArchive reads the archive that was just
    // written from its start.
    QVERIFY(out.open(QIODevice::ReadOnly));
    QStringList paths;
    for (const Lib7z::File &item : Lib7z::listArchive(&out))
        paths << item.path;
    // Sorted so the comparison does not depend on the order of entries in the archive.
    paths.sort();
    QCOMPARE(paths, QStringList({ "tree/run.sh", "tree/sub", "tree/sub/data.bin" }));
}

void tst_ZipJobs::zipWithoutFiles()
{
    // zip has nothing to do and says so with its exit code: still finished().
    QBuffer out;
    QVERIFY(out.open(QIODevice::WriteOnly));
    ZipJob job;
    job.setOutputDevice(&out);
    job.setWorkingDirectory(QDir(m_dir.path()));
    QSignalSpy finished(&job, &ZipJob::finished);
    QSignalSpy error(&job, &ZipJob::error);
    // Called directly, run() works on this thread, so the spies can be checked right after it
    // returns.
    job.run();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(error.size(), 0);
}

void tst_ZipJobs::unzipFromBuffer()
{
    QBuffer in;
    in.setData(m_zip);
    QVERIFY(in.open(QIODevice::ReadOnly));
    const QString target = m_dir.path() + "/from-buffer";
    QVERIFY(QDir().mkpath(target));
    UnzipJob job;
    job.setInputDevice(&in);
    job.setOutputPath(target);
    // The listed path is left out of the extraction, and the last check here verifies this; all
    // other entries must come out.
    job.setFilesToExtract({ "tree/.hidden" });
    QSignalSpy finished(&job, &UnzipJob::finished);
    job.run();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(KwTest::readFile(target + "/tree/run.sh"), QByteArray("#!/bin/sh\necho hi\n"));
    // data.bin must come out whole, at the size it has in the sample tree.
    QCOMPARE(QFileInfo(target + "/tree/sub/data.bin").size(), 70000);
    QVERIFY(!QFileInfo::exists(target + "/tree/.hidden")); // excluded with "-x"
}

void tst_ZipJobs::unzipFromPipe()
{
    // The archive arrives through a pipe, which unzip itself cannot read.
    QProcess cat;
    // cat writes the archive to its standard output; the job reads that output as a sequential
    // device that cannot seek.
    cat.start("cat", { m_dir.path() + "/tree.zip" }, QIODevice::ReadOnly);
    QVERIFY(cat.waitForStarted(30000));
    const QString target = m_dir.path() + "/from-pipe";
    QVERIFY(QDir().mkpath(target));
    UnzipJob job;
    job.setInputDevice(&cat);
    job.setOutputPath(target);
    QSignalSpy finished(&job, &UnzipJob::finished);
    job.run();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(KwTest::readFile(target + "/tree/.hidden"), QByteArray("hidden"));
    QCOMPARE(QFileInfo(target + "/tree/sub/data.bin").size(), 70000);
    // Collects cat once the job has consumed its output.
    cat.waitForFinished(30000);
}

void tst_ZipJobs::unzipEmptyInput()
{
    QBuffer in;
    // A buffer with zero bytes; the job is expected to finish without reporting an error.
    QVERIFY(in.open(QIODevice::ReadOnly));
    UnzipJob job;
    job.setInputDevice(&in);
    job.setOutputPath(m_dir.path());
    QSignalSpy finished(&job, &UnzipJob::finished);
    QSignalSpy error(&job, &UnzipJob::error);
    job.run();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(error.size(), 0);
}

void tst_ZipJobs::missingProgram()
{
    // Saved so that PATH can be restored; with PATH pointing to an empty location, neither job can
    // find its program.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QByteArray(m_dir.path().toLocal8Bit() + "/no-programs-here"));
    QBuffer in;
    in.setData(m_zip);
    QVERIFY(in.open(QIODevice::ReadOnly));
    UnzipJob unzip;
    unzip.setInputDevice(&in);
    unzip.setOutputPath(m_dir.path());
    QSignalSpy unzipError(&unzip, &UnzipJob::error);
    unzip.run();
    QBuffer out;
    QVERIFY(out.open(QIODevice::WriteOnly));
    ZipJob zip;
    zip.setOutputDevice(&out);
    // No working directory is set; the job is expected to fail before that matters.
    zip.setFilesToArchive({ "src" });
    QSignalSpy zipError(&zip, &ZipJob::error);
    zip.run();
    // PATH is restored before the comparisons, because a failed QCOMPARE returns at once and would
    // otherwise leave PATH broken for the rest of the run.
    qputenv("PATH", path);
    QCOMPARE(unzipError.size(), 1);
    QCOMPARE(zipError.size(), 1);
}

// Generates main() with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(tst_ZipJobs)

#include "tst_zipjobs.moc"
