// The archive download: checksum file first, then the archive, both into the component's
// folder; an accepted archive is readable under its installer:// name; the checksum file's
// forms; failures ask the user, and one that asking again does not change (credentials nobody
// gives, a file over its limit) is not retried without one; names from remote metadata never
// lead outside the download folder, and an archive that cannot be fetched as listed fails the
// job; the job ends once.
#include "installer/components/component.h"
#include "installer/core/downloadarchivesjob.h"
#include "installer/core/messageboxhandler.h"
#include "installer/core/packagemanagercore.h"
#include "installer/payload/binaryformatenginehandler.h"
#include "updater/downloads/filedownloader.h"
#include "updater/downloads/filedownloaderfactory.h"
#include "common/enginefixture.h"
#include "common/httptestserver.h"
#include "common/repobuilder.h"
#include "common/testfolder.h"
#include "common/testutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

Q_DECLARE_METATYPE(QMessageBox::StandardButton)
Q_DECLARE_METATYPE(KwTest::HttpTestServer::Response)

using KwTest::EngineFixture;
using KwTest::HttpTestServer;
using KwTest::RepoBuilder;
using KwTest::TestFolder;
using Pakmor::Component;
using Pakmor::DownloadArchivesJob;
using Pakmor::MessageBoxHandler;
using Pakmor::PackageManagerCore;

namespace {

const int WaitMs = 120000;
const QByteArray scArchive = "pretend this is a 7z archive";

struct Outcome
{
    int ends = 0;
    int code = -1;
    QString text;
    QStringList output;
    QList<double> progress;
};

} // namespace

class tst_DownloadArchivesJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void download_data();
    void download();
    void checksumFileForms_data();
    void checksumFileForms();
    void checksumMismatch_data();
    void checksumMismatch();
    void lastingFailureNotRetried_data();
    void lastingFailureNotRetried();
    void downloadFailureAsks_data();
    void downloadFailureAsks();
    void unsupportedSchemeSaysWhy();
    void passwordStaysOutOfTheQuestion();
    void archivesRefused_data();
    void archivesRefused();
    void cancelEndsOnce();
    void emptyList();

private:
    Outcome run(DownloadArchivesJob *job);
    QString archiveUrl(const QString &component = QStringLiteral("comp")) const
    {
        return m_http.url("/repo/" + component + "/1.0data.7z").toString();
    }
    QStringList requestPaths() const
    {
        QStringList paths;
        const QList<HttpTestServer::Request> requests = m_http.requests();
        for (const HttpTestServer::Request &request : requests)
            paths.append(QString::fromUtf8(request.path));
        return paths;
    }

    std::unique_ptr<Pakforge::BinaryFormatEngineHandler> m_handler;
    std::unique_ptr<PackageManagerCore> m_core;
    HttpTestServer m_http;
    TestFolder m_folder;
};

void tst_DownloadArchivesJob::initTestCase()
{
    QVERIFY(m_http.start());
    m_handler = std::make_unique<Pakforge::BinaryFormatEngineHandler>(Pakforge::ComponentIndex());
}

void tst_DownloadArchivesJob::init()
{
    QVERIFY(m_folder.renew());
    m_http.clearRequests();
    m_http.clearResponses();
    m_http.setResponse(QStringLiteral("/repo/comp/1.0data.7z"), HttpTestServer::ok(scArchive));
    m_http.setResponse(QStringLiteral("/repo/comp/1.0data.7z.sha1"),
                       HttpTestServer::ok(RepoBuilder::sha1Hex(scArchive)));
    // No test may wait for a window.
    MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("DownloadError"),
                                                      QMessageBox::Cancel);
    MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("archiveDownloadError"),
                                                      QMessageBox::Cancel);

    m_core = EngineFixture::engine(EngineFixture::InstallerMarker, m_folder.filePath("target"));
    m_core->setTestChecksum(true);
    auto component = new Component(m_core.get());
    component->setValue(QStringLiteral("Name"), QStringLiteral("comp"));
    component->setValue(QStringLiteral("DisplayName"), QStringLiteral("The Component"));
    component->setLocalTempPath(m_folder.filePath("meta"));
    m_core->appendRootComponent(component);
}

void tst_DownloadArchivesJob::cleanup()
{
    m_core.reset();
}

Outcome tst_DownloadArchivesJob::run(DownloadArchivesJob *job)
{
    Outcome outcome;
    connect(job, &VexoJob::finished, this, [&outcome](VexoJob *j) {
        ++outcome.ends;
        outcome.code = j->error();
        outcome.text = j->errorString();
    });
    connect(job, &DownloadArchivesJob::outputTextChanged, this,
            [&outcome](const QString &text) { outcome.output.append(text); });
    connect(job, &DownloadArchivesJob::progressChanged, this,
            [&outcome](double fraction) { outcome.progress.append(fraction); });
    job->setAutoDelete(false);
    job->setTimeout(WaitMs);
    job->start();
    job->waitForFinished();
    QCoreApplication::processEvents();
    disconnect(job, nullptr, this, nullptr);
    return outcome;
}

void tst_DownloadArchivesJob::download_data()
{
    QTest::addColumn<bool>("checksums");
    QTest::newRow("with checksums") << true;
    QTest::newRow("without checksums") << false;
}

void tst_DownloadArchivesJob::download()
{
    QFETCH(bool, checksums);
    m_core->setTestChecksum(checksums);
    DownloadArchivesJob job(m_core.get());
    const QString name = QStringLiteral("installer://comp/1.0data.7z");
    job.setArchivesToDownload({ { name, archiveUrl() } });
    const Outcome outcome = run(&job);
    QCOMPARE(outcome.ends, 1);
    QVERIFY2(outcome.code == 0, qPrintable(outcome.text));

    QStringList expected;
    if (checksums)
        expected.append(QStringLiteral("/repo/comp/1.0data.7z.sha1"));
    expected.append(QStringLiteral("/repo/comp/1.0data.7z"));
    QCOMPARE(requestPaths(), expected);
    QVERIFY(outcome.output.contains(
        QStringLiteral("Downloading archive for component: The Component")));
    QCOMPARE(outcome.output.contains(
                 QStringLiteral("Downloading archive hash for component: The Component")),
             checksums);
    QCOMPARE(outcome.progress.last(), 1.0);

    // Into the component's folder, and readable under its installer:// name; the second row
    // registers the same name again, which must serve the new file.
    QCOMPARE(KwTest::readFile(m_folder.filePath("meta/comp/1.0data.7z")), scArchive);
    QFile registered(name);
    QVERIFY(registered.open(QIODevice::ReadOnly));
    QCOMPARE(registered.readAll(), scArchive);
}

void tst_DownloadArchivesJob::checksumFileForms_data()
{
    // "@" stands for the archive's digest, "!" for it in upper case, "#" for all but its last
    // digit.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("digest alone") << QByteArray("@") << true;
    QTest::newRow("line end") << QByteArray("@\n") << true;
    QTest::newRow("Windows line end") << QByteArray("@\r\n") << true;
    QTest::newRow("upper case") << QByteArray("!") << true;
    QTest::newRow("blanks around") << QByteArray(" \t@ \n") << true;
    QTest::newRow("as sha1sum writes it") << QByteArray("@  1.0data.7z\n") << true;
    QTest::newRow("binary mark") << QByteArray("@ *1.0data.7z\n") << true;
    // Not this archive's digest, or none at all: the question comes, and Cancel ends the job
    // with what was wrong.
    QTest::newRow("no digest") << QByteArray("not a digest\n") << false;
    QTest::newRow("digest cut short") << QByteArray("#\n") << false;
    QTest::newRow("longer digest") << QByteArray("@0\n") << false;
    QTest::newRow("name first") << QByteArray("1.0data.7z  @\n") << false;
}

// A ".sha1" as people and tools write it is read for its digest.
void tst_DownloadArchivesJob::checksumFileForms()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, accepted);
    const QByteArray digest = RepoBuilder::sha1Hex(scArchive);
    content.replace('@', digest).replace('!', digest.toUpper()).replace('#', digest.left(39));
    m_http.setResponse(QStringLiteral("/repo/comp/1.0data.7z.sha1"), HttpTestServer::ok(content));
    DownloadArchivesJob job(m_core.get());
    job.setArchivesToDownload({ { QStringLiteral("installer://comp/1.0data.7z"), archiveUrl() } });
    const Outcome outcome = run(&job);
    QCOMPARE(outcome.ends, 1);
    if (accepted) {
        QVERIFY2(outcome.code == 0, qPrintable(outcome.text));
        QCOMPARE(KwTest::readFile(m_folder.filePath("meta/comp/1.0data.7z")), scArchive);
        return;
    }
    QCOMPARE(outcome.code, int(Pakmor::RepositoryDownloadError));
    QVERIFY2(outcome.text.startsWith(QLatin1String("Could not fetch archives: Hash verification "
                                                   "failed: the checksum file ")),
             qPrintable(outcome.text));
    QVERIFY2(!outcome.text.contains(QLatin1String("temporary")), qPrintable(outcome.text));
}

void tst_DownloadArchivesJob::checksumMismatch_data()
{
    // In pieces, the archive's progress is reported while it arrives, also when it is fetched
    // again.
    QTest::addColumn<bool>("inPieces");
    QTest::newRow("at once") << false;
    QTest::newRow("in pieces") << true;
}

void tst_DownloadArchivesJob::checksumMismatch()
{
    QFETCH(bool, inPieces);
    if (inPieces) {
        HttpTestServer::Response pieces = HttpTestServer::ok(scArchive);
        pieces.chunkSize = 4;
        pieces.chunkDelay = 20;
        m_http.setResponse(QStringLiteral("/repo/comp/1.0data.7z"), pieces);
    }
    // The checksum file gives another digest: the user is asked.
    const QByteArray expected = RepoBuilder::sha1Hex("another archive");
    m_http.setResponse(QStringLiteral("/repo/comp/1.0data.7z.sha1"),
                       HttpTestServer::ok(expected + '\n'));
    MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("DownloadError"),
                                                      QMessageBox::Retry);
    DownloadArchivesJob job(m_core.get());
    // The second round is the retry; its failure is canceled.
    int hashRounds = 0;
    connect(&job, &DownloadArchivesJob::outputTextChanged, this, [&hashRounds](const QString &t) {
        if (t.startsWith(QLatin1String("Downloading archive hash")) && ++hashRounds == 2) {
            MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("DownloadError"),
                                                              QMessageBox::Cancel);
        }
    });
    job.setArchivesToDownload({ { QStringLiteral("installer://comp/1.0data.7z"), archiveUrl() } });
    KwTest::MessageCapture log(QtDebugMsg);
    const Outcome outcome = run(&job);
    QCOMPARE(outcome.ends, 1);
    QCOMPARE(outcome.code, int(Pakmor::RepositoryDownloadError));
    // What was expected and what arrived, and no word of a temporary error.
    const QString reason = QStringLiteral("the checksum file gives the SHA-1 %1, the archive "
                                          "received has %2.")
                               .arg(QString::fromLatin1(expected),
                                    QString::fromLatin1(RepoBuilder::sha1Hex(scArchive)));
    QCOMPARE(outcome.text,
             QStringLiteral("Could not fetch archives: Hash verification failed: ") + reason
                 + QStringLiteral("\nError while loading ") + archiveUrl());
    QVERIFY(log.text().contains(
        QStringLiteral("Hash verification of %1 failed: %2").arg(archiveUrl(), reason)));
    QVERIFY(!log.text().contains(QLatin1String("temporary")));
    // Retry fetched both files again; the archive counted once for the progress.
    QCOMPARE(requestPaths(),
             QStringList({ "/repo/comp/1.0data.7z.sha1", "/repo/comp/1.0data.7z",
                           "/repo/comp/1.0data.7z.sha1", "/repo/comp/1.0data.7z" }));
    for (double fraction : outcome.progress)
        QVERIFY2(fraction <= 1.0, qPrintable(QString::number(fraction)));
    QCOMPARE(log.lines.filter(QStringLiteral("created critical message box DownloadError")).size(),
             2);
    QFile registered(QStringLiteral("installer://comp/1.0data.7z"));
    QVERIFY(!registered.open(QIODevice::ReadOnly));
}

void tst_DownloadArchivesJob::downloadFailureAsks_data()
{
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("questions");
    // Cancel chosen for the question: the job is canceled.
    QTest::newRow("answered Cancel") << QMessageBox::Cancel << 1 << 1;
    // Retry given without a user: three more tries, then the download's error ends the job as
    // an error, not as a cancel nobody made.
    QTest::newRow("automatic retries are bounded")
        << QMessageBox::Retry << int(Pakmor::RepositoryDownloadError) << 4;
}

void tst_DownloadArchivesJob::downloadFailureAsks()
{
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(int, code);
    QFETCH(int, questions);
    MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("archiveDownloadError"),
                                                      answer);
    const QString url = m_http.url(QStringLiteral("/repo/comp/1.0missing.7z")).toString();
    DownloadArchivesJob job(m_core.get());
    job.setArchivesToDownload({ { QStringLiteral("installer://comp/1.0missing.7z"), url } });
    KwTest::MessageCapture log(QtDebugMsg);
    const Outcome outcome = run(&job);
    QCOMPARE(outcome.ends, 1);
    QCOMPARE(outcome.code, code);
    QCOMPARE(log.lines.filter(QStringLiteral("created critical message box archiveDownloadError"))
                 .size(),
             questions);
    QCOMPARE(m_http.requests().size(), questions);
    QVERIFY(log.text().contains(QLatin1String("Could not download archive: ") + url
                                + QLatin1String(" : ")));
    if (code != 1) {
        QVERIFY2(outcome.text.startsWith(QLatin1String("Could not fetch archives: ")),
                 qPrintable(outcome.text));
        QVERIFY2(outcome.text.contains(QLatin1String("Not Found")), qPrintable(outcome.text));
    }
}

void tst_DownloadArchivesJob::lastingFailureNotRetried_data()
{
    QTest::addColumn<QString>("broken"); // the file of the pair that fails
    QTest::addColumn<HttpTestServer::Response>("response");
    QTest::addColumn<qint64>("announced"); // the component's CompressedSize; 0: none
    QTest::addColumn<QString>("reason");

    const QString archive = QStringLiteral("/repo/comp/1.0data.7z");
    const QString checksum = archive + QStringLiteral(".sha1");
    HttpTestServer::Response endless;
    endless.endless = true;
    endless.body = "0123456789abcdef";
    QTest::newRow("checksum file without end")
        << checksum << endless << qint64(0) << QStringLiteral("larger than 512.00 bytes");
    QTest::newRow("compressed checksum file")
        << checksum << HttpTestServer::deflated(QByteArray(1 << 20, 'c')) << qint64(0)
        << QStringLiteral("larger than 512.00 bytes");
    QTest::newRow("archive larger than announced")
        << archive << HttpTestServer::ok(scArchive) << qint64(scArchive.size() - 1)
        << QStringLiteral("larger than %1.00 bytes").arg(scArchive.size() - 1);
    QTest::newRow("archive asks for credentials")
        << archive << HttpTestServer::secured(scArchive, "kim", "pw") << qint64(0)
        << QStringLiteral("authentication");
}

// Asking again brings the same answer: an answer nobody gave does not retry it, and the job
// ends with the download's reason.
void tst_DownloadArchivesJob::lastingFailureNotRetried()
{
    QFETCH(QString, broken);
    QFETCH(HttpTestServer::Response, response);
    QFETCH(qint64, announced);
    QFETCH(QString, reason);
    m_http.setResponse(broken, response);
    if (announced > 0) {
        m_core->componentByName(QStringLiteral("comp"))
            ->setValue(QStringLiteral("CompressedSize"), QString::number(announced));
    }
    VexoUpdater::FileDownloader::setCanAskUser(false);
    const auto restore = qScopeGuard([] { VexoUpdater::FileDownloader::setCanAskUser(true); });
    MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("archiveDownloadError"),
                                                      QMessageBox::Retry);

    DownloadArchivesJob job(m_core.get());
    job.setArchivesToDownload({ { QStringLiteral("installer://comp/1.0data.7z"), archiveUrl() } });
    const Outcome outcome = run(&job);
    QCOMPARE(outcome.ends, 1);
    QCOMPARE(outcome.code, int(Pakmor::RepositoryDownloadError));
    QVERIFY2(outcome.text.contains(reason), qPrintable(outcome.text));
    QCOMPARE(requestPaths().count(broken), 1);
    QVERIFY(!QFileInfo::exists(m_folder.filePath("meta/comp/1.0data.7z")));
}

// The archive's address is its repository's, which may carry the user's password: the question
// about a failed download goes into the log, and so does the job's error.
void tst_DownloadArchivesJob::passwordStaysOutOfTheQuestion()
{
    QUrl url = m_http.url(QStringLiteral("/repo/comp/1.0missing.7z"));
    url.setUserName(QStringLiteral("ada"));
    url.setPassword(QStringLiteral("s3cr3t"));
    DownloadArchivesJob job(m_core.get());
    job.setArchivesToDownload(
        { { QStringLiteral("installer://comp/1.0missing.7z"), url.toString() } });
    KwTest::MessageCapture log;
    const Outcome outcome = run(&job);
    QCOMPARE(outcome.ends, 1);
    const QString everything = log.text() + outcome.text + outcome.output.join(QLatin1Char(' '));
    QVERIFY2(
        everything.contains(QLatin1String("Could not download archive: http://ada@127.0.0.1:")),
        qPrintable(everything));
    QVERIFY2(!everything.contains(QLatin1String("s3cr3t")), qPrintable(everything));
}

void tst_DownloadArchivesJob::archivesRefused_data()
{
    QTest::addColumn<QString>("name"); // under installer://
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("reason");

    const QString refused = QStringLiteral("Refusing the archive %1: its component or archive "
                                           "name is no plain file name.");
    const auto row = [&](const char *tag, const QString &name, const QString &url = QString()) {
        QTest::newRow(tag) << name << url << refused.arg(name);
    };
    row("archive \"..\"", QStringLiteral("installer://comp/.."));
    row("no archive name", QStringLiteral("installer://comp/"));
    row("component \"..\"", QStringLiteral("installer://../x"));
    row("no component", QStringLiteral("installer://x"));
    // What the repository lists goes after the version: "sub/x.7z", "../x.7z", an absolute name,
    // and a version that holds a '/'.
    row("folder in the name", QStringLiteral("installer://comp/1.0sub/data.7z"));
    row("parent in the name", QStringLiteral("installer://comp/1.0../data.7z"));
    row("absolute name", QStringLiteral("installer://comp//etc/data.7z"));
    row("version with a folder", QStringLiteral("installer://comp/1.0/../../data.7z"));
    row("backslash", QStringLiteral("installer://comp/1.0..\\data.7z"));
    QTest::newRow("unknown component") << QStringLiteral("installer://nope/1.0data.7z") << QString()
                                       << QStringLiteral("Could not find component for: nope.");
    QTest::newRow("no downloader for the scheme")
        << QStringLiteral("installer://comp/1.0data.7z") << QStringLiteral("gopher://host/data.7z")
        << QStringLiteral("gopher://host/data.7z");
}

// Every archive a component lists is installed, or the download fails naming it: one passed
// over would leave its component installed without it, and the run a success. Nothing is
// fetched for an archive that is refused, nor for those after it, and nothing lands outside the
// component's folder.
void tst_DownloadArchivesJob::archivesRefused()
{
    QFETCH(QString, name);
    QFETCH(QString, url);
    QFETCH(QString, reason);
    DownloadArchivesJob job(m_core.get());
    job.setArchivesToDownload({ { name, url.isEmpty() ? archiveUrl() : url },
                                { QStringLiteral("installer://comp/1.0data.7z"), archiveUrl() } });
    const Outcome outcome = run(&job);
    QCOMPARE(outcome.ends, 1);
    QCOMPARE(outcome.code, int(Pakmor::RepositoryDownloadError));
    QVERIFY2(outcome.text.startsWith(QLatin1String("Could not fetch archives: ")),
             qPrintable(outcome.text));
    QVERIFY2(outcome.text.contains(reason), qPrintable(outcome.text));
    QCOMPARE(requestPaths(), QStringList());
    QVERIFY(!QFileInfo::exists(m_folder.filePath("meta/x")));
    QVERIFY(QDir(m_folder.filePath("meta/comp")).entryList(QDir::Files).isEmpty());
}

// Where the TLS library cannot be loaded, an https archive fails the download with what the
// system lacks. Only such a run can show it: tst_setuphost_tlslibrary starts this function with the
// library hidden; elsewhere it is skipped.
void tst_DownloadArchivesJob::unsupportedSchemeSaysWhy()
{
    const QString reason
        = VexoUpdater::FileDownloaderFactory::instance().unsupportedReason(QStringLiteral("https"));
    if (reason.isEmpty())
        QSKIP("https has a downloader here.");
    const QString url = QStringLiteral("https://127.0.0.1:1/repo/comp/1.0data.7z");
    DownloadArchivesJob job(m_core.get());
    job.setArchivesToDownload({ { QStringLiteral("installer://comp/1.0data.7z"), url } });
    const Outcome outcome = run(&job);
    QCOMPARE(outcome.ends, 1);
    QCOMPARE(outcome.code, int(Pakmor::RepositoryDownloadError));
    QVERIFY2(outcome.text.contains(
                 QStringLiteral("Scheme not supported: https (%1.sha1): %2").arg(url, reason)),
             qPrintable(outcome.text));
}

void tst_DownloadArchivesJob::cancelEndsOnce()
{
    HttpTestServer::Response slow = HttpTestServer::ok(scArchive);
    slow.chunkSize = 1;
    slow.chunkDelay = 1000;
    m_http.setResponse(QStringLiteral("/repo/comp/1.0data.7z"), slow);
    DownloadArchivesJob job(m_core.get());
    job.setAutoDelete(false);
    job.setArchivesToDownload({ { QStringLiteral("installer://comp/1.0data.7z"), archiveUrl() } });
    QSignalSpy finished(&job, &VexoJob::finished);
    job.start();
    QTRY_VERIFY_WITH_TIMEOUT(m_http.requests().size() == 2, WaitMs);
    job.cancel();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(job.error(), 1);
    QCoreApplication::processEvents();
    QCOMPARE(finished.size(), 1);
}

void tst_DownloadArchivesJob::emptyList()
{
    DownloadArchivesJob job(m_core.get());
    const Outcome outcome = run(&job);
    QCOMPARE(outcome.ends, 1);
    QCOMPARE(outcome.code, 0);
    QVERIFY(m_http.requests().isEmpty());
}

QTEST_MAIN(tst_DownloadArchivesJob)

#include "tst_downloadarchivesjob.moc"
