// The archive download: checksum file first, then the archive, both into the component's
// folder; an accepted archive is readable under its installer:// name; failures ask the user;
// names from remote metadata never lead outside the download folder, and an archive that cannot
// be fetched as listed fails the job; the job ends once.
#include "installer/components/component.h"
#include "installer/core/downloadarchivesjob.h"
#include "installer/core/messageboxhandler.h"
#include "installer/core/packagemanagercore.h"
#include "installer/payload/binaryformatenginehandler.h"
#include "common/enginefixture.h"
#include "common/httptestserver.h"
#include "common/repobuilder.h"
#include "common/testfolder.h"
#include "common/testutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

Q_DECLARE_METATYPE(QMessageBox::StandardButton)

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
    void checksumMismatch_data();
    void checksumMismatch();
    void downloadFailureAsks_data();
    void downloadFailureAsks();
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
    // A checksum file with a line break never matches: the user is asked.
    m_http.setResponse(QStringLiteral("/repo/comp/1.0data.7z.sha1"),
                       HttpTestServer::ok(RepoBuilder::sha1Hex(scArchive) + '\n'));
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
    QCOMPARE(outcome.text,
             QStringLiteral("Could not fetch archives: Could not verify Hash\nError while loading ")
                 + archiveUrl());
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
