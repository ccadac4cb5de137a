// The metadata fetch of one repository: what it requests and in which order, what lands in its
// folder, its checksum checks, retries (none for a refused certificate, credentials nobody gives
// or a file over its limit) and questions, the
// repository changes it applies, and how it treats hostile metadata (names that are no folder
// names, archives that try to leave the folder). Every job must end exactly once.
#include "installer/config/settings.h"
#include "installer/core/getrepositorymetainfojob.h"
#include "installer/core/messageboxhandler.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/packagemanagercore_p.h"
#include "updater/downloads/downloaddestination.h"
#include "updater/downloads/filedownloader.h"
#include "updater/downloads/filedownloaderfactory.h"
#include "common/archivefixture.h"
#include "common/enginefixture.h"
#include "common/httptestserver.h"
#include "common/repobuilder.h"
#include "common/testfolder.h"
#include "common/testutils.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslKey>
#include <QtTest>

#include <functional>
#include <memory>

using KwTest::ArchiveItem;
using KwTest::EngineFixture;
using KwTest::HttpTestServer;
using KwTest::MessageCapture;
using KwTest::RepoBuilder;
using KwTest::RepoPackage;
using KwTest::TestFolder;
using Pakmor::GetRepositoryMetaInfoJob;
using Pakmor::MessageBoxHandler;
using Pakmor::PackageManagerCore;
using Pakmor::PackageManagerCorePrivate;
using Pakmor::Repository;

Q_DECLARE_METATYPE(KwTest::HttpTestServer::Response)

namespace {

const int WaitMs = 120000;

// A downloader whose transfer ends as soon as it starts, leaving the file to its verification;
// whatever sOnVerifying does then meets the download in that state.
class VerifyingDownloader : public VexoUpdater::FileDownloader
{
public:
    VerifyingDownloader()
        : FileDownloader(QStringLiteral("verifying"))
    { }
    bool canDownload() const override { return true; }
    FileDownloader *clone(QObject *parent) const override
    {
        auto copy = new VerifyingDownloader;
        copy->setParent(parent);
        return copy;
    }

    static std::function<void(FileDownloader *, const QString &)> sOnVerifying;

private:
    void doDownload() override
    {
        if (!destination().open())
            return;
        QFile *const file = destination().file();
        file->write("<Updates><ApplicationName>{AnyApplication}</ApplicationName></Updates>");
        file->flush();
        const QString name = file->fileName();
        setDownloadCompleted(name);
        if (sOnVerifying)
            sOnVerifying(this, name);
    }
    void stopTransfer() override { }
};

std::function<void(VexoUpdater::FileDownloader *, const QString &)>
    VerifyingDownloader::sOnVerifying;

RepoPackage package(const QString &name)
{
    RepoPackage p;
    p.name = name;
    p.scriptName = QStringLiteral("installscript.qs");
    p.script = "function Component() {} // " + name.toUtf8();
    p.licenses.insert(QStringLiteral("License"),
                      { QStringLiteral("license.txt"), "licence of " + name.toUtf8() });
    return p;
}

// One PackageUpdate of a hand-written Updates.xml; a null text leaves the element out.
QByteArray packageUpdate(const QString &name, const QString &version, const QByteArray &sha1)
{
    QByteArray xml = "<PackageUpdate>";
    if (!name.isNull())
        xml += "<Name>" + name.toUtf8() + "</Name>";
    if (!version.isNull())
        xml += "<Version>" + version.toUtf8() + "</Version>";
    if (!sha1.isNull())
        xml += "<SHA1>" + sha1 + "</SHA1>";
    return xml + "</PackageUpdate>";
}

QByteArray updatesXml(const QByteArray &body)
{
    return "<Updates><ApplicationName>{AnyApplication}</ApplicationName>"
           "<ApplicationVersion>1.0.0</ApplicationVersion>"
        + body + "</Updates>";
}

// A metadata archive that holds the folder "<name>/" with one script.
QByteArray metaArchive(const QString &name)
{
    return KwTest::makeArchive(
        QStringLiteral("7z"),
        { ArchiveItem::file(name + QStringLiteral("/installscript.qs"), "// " + name.toUtf8()) });
}

struct Outcome
{
    int ends = 0;
    int code = -1;
    QString text;
    QStringList infos;
};

} // namespace

class tst_GetRepositoryMetaInfoJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void fetchesLocalRepository_data();
    void fetchesLocalRepository();
    void requestsOverHttp_data();
    void requestsOverHttp();
    void wrongChecksumAsksAfterSilentRetries();
    void refusedCertificateAskedAtOnce_data();
    void refusedCertificateAskedAtOnce();
    void lastingFailureAskedAtOnce_data();
    void lastingFailureAskedAtOnce();
    void notWellFormedNamesWhere_data();
    void notWellFormedNamesWhere();
    void checksumsPairedPerPackage();
    void hostileNamesPassedOver();
    void unpackingFailureFailsJob_data();
    void unpackingFailureFailsJob();
    void repositoryActions_data();
    void repositoryActions();
    void maintenanceFilesFailure();
    void urlErrors_data();
    void urlErrors();
    void passwordsStayOutOfTheLog_data();
    void passwordsStayOutOfTheLog();
    void cancelEndsOnce();
    void stepsQueuedBeforeCancelAreDropped();
    void cancelWhileVerifyingLeavesNoFile();
    void manyPackagesInFlight_data();
    void manyPackagesInFlight();

private:
    std::unique_ptr<GetRepositoryMetaInfoJob> makeJob(const QUrl &url, int silentRetries);
    Outcome run(GetRepositoryMetaInfoJob *job);
    // Serves the files of dir below "/repo" and answers "/repo/Updates.xml" with updates.
    QUrl serve(const QString &dir, const QByteArray &updates = QByteArray());
    QStringList requestPaths() const;

    std::unique_ptr<PackageManagerCore> m_core;
    HttpTestServer m_http;
    TestFolder m_folder;
    TestFolder m_temp;
    TestFolder m_manyPackages; // built once for all rows: packing many archives takes long
    QByteArray m_oldTemp;
};

void tst_GetRepositoryMetaInfoJob::initTestCase()
{
    QVERIFY(m_http.start());
    QVERIFY(m_manyPackages.renew());
    // No test may wait for a window.
    MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("updatesXmlDownloadError"),
                                                      QMessageBox::Cancel);
    m_oldTemp = qgetenv("TMPDIR");
}

void tst_GetRepositoryMetaInfoJob::init()
{
    QVERIFY(m_folder.renew());
    QVERIFY(m_temp.renew());
    // Everything the jobs and downloaders make goes here, where the test can see it.
    qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
    m_http.clearRequests();
    m_http.clearResponses();
    m_core = EngineFixture::engine(EngineFixture::InstallerMarker, m_folder.filePath("target"));
}

void tst_GetRepositoryMetaInfoJob::cleanup()
{
    m_core.reset();
    qputenv("TMPDIR", m_oldTemp);
}

std::unique_ptr<GetRepositoryMetaInfoJob> tst_GetRepositoryMetaInfoJob::makeJob(const QUrl &url,
                                                                                int silentRetries)
{
    auto job
        = std::make_unique<GetRepositoryMetaInfoJob>(PackageManagerCorePrivate::get(m_core.get()));
    job->setAutoDelete(false);
    job->setSilentRetries(silentRetries);
    job->setRepository(Repository(url, true));
    return job;
}

Outcome tst_GetRepositoryMetaInfoJob::run(GetRepositoryMetaInfoJob *job)
{
    Outcome outcome;
    connect(job, &VexoJob::finished, this, [&outcome](VexoJob *j) {
        ++outcome.ends;
        outcome.code = j->error();
        outcome.text = j->errorString();
    });
    connect(job, &VexoJob::infoMessage, this,
            [&outcome](VexoJob *, const QString &text) { outcome.infos.append(text); });
    job->setTimeout(WaitMs);
    job->start();
    job->waitForFinished();
    // Anything that would end the job again is queued by now, or sits in the retry pause.
    QCoreApplication::processEvents();
    disconnect(job, nullptr, this, nullptr);
    return outcome;
}

QUrl tst_GetRepositoryMetaInfoJob::serve(const QString &dir, const QByteArray &updates)
{
    m_http.serveFolder(QStringLiteral("/repo"), dir);
    if (!updates.isNull())
        m_http.setResponse(QStringLiteral("/repo/Updates.xml"), HttpTestServer::ok(updates));
    return m_http.url(QStringLiteral("/repo"));
}

QStringList tst_GetRepositoryMetaInfoJob::requestPaths() const
{
    QStringList paths;
    const QList<HttpTestServer::Request> requests = m_http.requests();
    for (const HttpTestServer::Request &request : requests)
        paths.append(QString::fromUtf8(request.path));
    return paths;
}

void tst_GetRepositoryMetaInfoJob::fetchesLocalRepository_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("file:///") << QString();
    // The local folder too, not a network share named "//localhost/...".
    QTest::newRow("file://localhost/") << QStringLiteral("localhost");
}

void tst_GetRepositoryMetaInfoJob::fetchesLocalRepository()
{
    QFETCH(QString, host);
    RepoBuilder repo;
    for (const QString &name : { QStringLiteral("kit.a"), QStringLiteral("kit.b") })
        repo.addPackage(package(name));
    QVERIFY(repo.write(m_folder.filePath("repo")));

    // No localized file, no silent retry: the fallback to Updates.xml is no failure, so no
    // question is asked (its automatic answer would cancel).
    QUrl url = RepoBuilder::url(m_folder.filePath("repo"));
    url.setHost(host);
    auto job = makeJob(url, 0);
    MessageCapture log(QtDebugMsg);
    const Outcome outcome = run(job.get());
    QCOMPARE(outcome.ends, 1);
    QCOMPARE(outcome.code, 0);
    QVERIFY2(!log.text().contains(QLatin1String("message box")), qPrintable(log.text()));

    const QString dir = job->temporaryDirectory();
    QVERIFY(dir.startsWith(m_temp.path()));
    QCOMPARE(KwTest::readFile(dir + QStringLiteral("/Updates.xml")),
             KwTest::readFile(m_folder.filePath("repo/Updates.xml")));
    QCOMPARE(KwTest::readFile(dir + QStringLiteral("/kit.b/installscript.qs")),
             QByteArray("function Component() {} // kit.b"));
    QCOMPARE(KwTest::readFile(dir + QStringLiteral("/kit.a/license.txt")),
             QByteArray("licence of kit.a"));
    // The archives went once unpacked.
    QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
             QStringList({ "Updates.xml", "kit.a", "kit.b" }));
    QCOMPARE(job->totalAmount(), quint64(3));
    QCOMPARE(job->processedAmount(), quint64(1));
    QCOMPARE(outcome.infos.first(), QStringLiteral("Retrieving component meta information..."));
    QVERIFY(
        outcome.infos.contains(QStringLiteral("Finished updating component meta information.")));

    // From the last listed package to the first.
    const QStringList order = log.lines.filter(QStringLiteral("fetching metadata of"));
    QCOMPARE(order.size(), 2);
    QVERIFY(order.at(0).contains(QLatin1String("kit.b")));
    QVERIFY(order.at(1).contains(QLatin1String("kit.a")));

    // The folder belongs to the job until it is released.
    QCOMPARE(job->releaseTemporaryDirectory(), dir);
    job.reset();
    QVERIFY(QFileInfo::exists(dir));
}

void tst_GetRepositoryMetaInfoJob::requestsOverHttp_data()
{
    QTest::addColumn<bool>("localized");
    QTest::addColumn<QString>("query"); // of the repository's address
    QTest::newRow("no localized file") << false << QString();
    QTest::newRow("localized file") << true << QString();
    // Every request keeps the address's query, and the file names go into its path.
    QTest::newRow("a query") << false << QStringLiteral("token=k3y&user=a%26b");
    QTest::newRow("a query, localized file") << true << QStringLiteral("token=k3y");
}

void tst_GetRepositoryMetaInfoJob::requestsOverHttp()
{
    QFETCH(bool, localized);
    QFETCH(QString, query);
    RepoBuilder repo;
    repo.addPackage(package(QStringLiteral("kit.a")));
    repo.addPackage(package(QStringLiteral("kit.b")));
    QVERIFY(repo.write(m_folder.filePath("repo")));
    const QString localizedName = QStringLiteral("Updates_%1.xml").arg(QLocale().name().toLower());
    const QByteArray plain = KwTest::readFile(m_folder.filePath("repo/Updates.xml"));
    if (localized) {
        QVERIFY(QFile::rename(m_folder.filePath("repo/Updates.xml"),
                              m_folder.filePath("repo/" + localizedName)));
    }

    QUrl url = serve(m_folder.filePath("repo"));
    if (!query.isEmpty())
        url = QUrl(url.toString() + QStringLiteral("/?") + query);
    const auto job = makeJob(url, 0);
    const Outcome outcome = run(job.get());
    QCOMPARE(outcome.ends, 1);
    QVERIFY2(outcome.code == 0, qPrintable(outcome.text));
    QCOMPARE(KwTest::readFile(job->temporaryDirectory() + QStringLiteral("/Updates.xml")), plain);

    const QString kept = query.isEmpty() ? QString() : QRegularExpression::escape(query);
    const QString number = (kept.isEmpty() ? QString() : kept + '&') + QStringLiteral("-?\\d+");
    QStringList expected
        = { QRegularExpression::escape("/repo/" + localizedName) + "\\?" + number };
    if (!localized)
        expected.append(QStringLiteral("/repo/Updates\\.xml\\?") + number);
    const QString metaQuery = kept.isEmpty() ? QString() : QStringLiteral("\\?") + kept;
    expected.append(QStringLiteral("/repo/kit\\.b/1\\.0\\.0meta\\.7z") + metaQuery);
    expected.append(QStringLiteral("/repo/kit\\.a/1\\.0\\.0meta\\.7z") + metaQuery);
    const QStringList paths = requestPaths();
    QCOMPARE(paths.size(), expected.size());
    for (int i = 0; i < paths.size(); ++i) {
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(expected.at(i)))
                     .match(paths.at(i))
                     .hasMatch(),
                 qPrintable(paths.join(QLatin1Char(' '))));
    }
}

void tst_GetRepositoryMetaInfoJob::wrongChecksumAsksAfterSilentRetries()
{
    const QByteArray meta = metaArchive(QStringLiteral("kit.a"));
    QVERIFY(KwTest::writeFile(m_folder.filePath("repo/kit.a/1.0meta.7z"), meta));
    // Upper-case digits are no match either: the comparison is byte for byte.
    const QUrl url = serve(m_folder.filePath("repo"),
                           updatesXml(packageUpdate(QStringLiteral("kit.a"), QStringLiteral("1.0"),
                                                    RepoBuilder::sha1Hex(meta).toUpper())));

    const auto job = makeJob(url, 1);
    MessageCapture log(QtDebugMsg);
    const Outcome outcome = run(job.get());
    QCOMPARE(outcome.ends, 1);
    QCOMPARE(outcome.code, 1);
    // Both digests, and where the expected one comes from.
    const QString repository = url.toString();
    QCOMPARE(outcome.text,
             QStringLiteral("Could not download meta information for component: kit.a. "
                            "Error: Bad hash. Expected %1 (the SHA1 element of the package in "
                            "%2/Updates.xml), received %3 (the SHA-1 of %2/kit.a/1.0meta.7z).")
                 .arg(QString::fromLatin1(RepoBuilder::sha1Hex(meta).toUpper()), repository,
                      QString::fromLatin1(RepoBuilder::sha1Hex(meta))));
    QCOMPARE(outcome.infos.count(
                 QStringLiteral("The hash of one component does not match the expected one.")),
             2);
    // One silent retry, then the question.
    QCOMPARE(requestPaths().filter(QStringLiteral("meta.7z")).size(), 2);
    QCOMPARE(
        log.lines.filter(QStringLiteral("created critical message box updatesXmlDownloadError"))
            .size(),
        1);
    // Nothing of the rejected archive was unpacked.
    QVERIFY(!QFileInfo::exists(job->temporaryDirectory() + QStringLiteral("/kit.a")));
}

void tst_GetRepositoryMetaInfoJob::refusedCertificateAskedAtOnce_data()
{
    QTest::addColumn<bool>("archive"); // the metadata archive is refused, not Updates.xml
    QTest::newRow("Updates.xml") << false;
    QTest::newRow("metadata archive") << true;
}

// A server whose certificate is not trusted shows the same certificate on every retry: the
// question comes at once, with what the verification found.
void tst_GetRepositoryMetaInfoJob::refusedCertificateAskedAtOnce()
{
    QFETCH(bool, archive);
    QSslCertificate certificate;
    QSslKey key;
    QVERIFY(HttpTestServer::makeCertificate(m_folder.path(), &certificate, &key));
    HttpTestServer secure;
    QVERIFY(secure.startTls(certificate, key));

    QUrl url = secure.url(QStringLiteral("/repo"));
    // The plain server sends the archive's request on to the untrusted one.
    const bool followed = VexoUpdater::FileDownloaderFactory::followRedirects();
    VexoUpdater::FileDownloaderFactory::setFollowRedirects(true);
    if (archive) {
        const QByteArray meta = metaArchive(QStringLiteral("kit.a"));
        url = serve(m_folder.filePath("repo"),
                    updatesXml(packageUpdate(QStringLiteral("kit.a"), QStringLiteral("1.0"),
                                             RepoBuilder::sha1Hex(meta))));
        m_http.setResponse(QStringLiteral("/repo/kit.a/1.0meta.7z"),
                           HttpTestServer::redirect(
                               secure.url(QStringLiteral("/repo/kit.a/1.0meta.7z")).toEncoded()));
    }

    const auto job = makeJob(url, 2);
    MessageCapture log(QtDebugMsg);
    const Outcome outcome = run(job.get());
    VexoUpdater::FileDownloaderFactory::setFollowRedirects(followed);
    QCOMPARE(outcome.ends, 1);
    QCOMPARE(outcome.code, 1);
    QVERIFY2(outcome.text.contains(
                 QLatin1String("SSL handshake failed: the certificate of 127.0.0.1 was refused: ")),
             qPrintable(outcome.text));
    QCOMPARE(secure.connectionCount(), 1);
    QCOMPARE(
        log.lines.filter(QStringLiteral("created critical message box updatesXmlDownloadError"))
            .size(),
        1);
}

void tst_GetRepositoryMetaInfoJob::lastingFailureAskedAtOnce_data()
{
    QTest::addColumn<bool>("archive"); // the metadata archive fails, not Updates.xml
    QTest::addColumn<HttpTestServer::Response>("response");
    QTest::addColumn<QString>("password"); // the repository's, for the user "kim"
    QTest::addColumn<QString>("reason");

    const QByteArray updates = updatesXml(QByteArray());
    const QString credentials = QStringLiteral("authentication");
    QTest::newRow("Updates.xml asks for credentials")
        << false << HttpTestServer::secured(updates, "kim", "new") << QString() << credentials;
    QTest::newRow("Updates.xml refuses the credentials")
        << false << HttpTestServer::secured(updates, "kim", "new") << QStringLiteral("old")
        << credentials;
    // Some kilobytes as sent, more than its limit unpacked.
    QTest::newRow("Updates.xml compressed beyond its limit")
        << false << HttpTestServer::deflated(QByteArray(17 * 1024 * 1024, ' ')) << QString()
        << QStringLiteral("larger than 8.00 MiB");
    QTest::newRow("metadata archive asks for credentials")
        << true << HttpTestServer::secured(metaArchive(QStringLiteral("kit.a")), "kim", "new")
        << QString() << credentials;
    HttpTestServer::Response endless;
    endless.endless = true;
    endless.body = QByteArray(64 * 1024, 'm');
    QTest::newRow("metadata archive without end")
        << true << endless << QString() << QStringLiteral("larger than 64.00 MiB");
}

// Credentials that nobody gives or the server refuses, and a file over its limit, come the same
// way however often they are asked for: the question comes at once, and the file is fetched once.
void tst_GetRepositoryMetaInfoJob::lastingFailureAskedAtOnce()
{
    QFETCH(bool, archive);
    QFETCH(HttpTestServer::Response, response);
    QFETCH(QString, password);
    QFETCH(QString, reason);
    VexoUpdater::FileDownloader::setCanAskUser(false);
    const auto restore = qScopeGuard([] { VexoUpdater::FileDownloader::setCanAskUser(true); });

    QString broken = QStringLiteral("/repo/Updates.xml");
    QUrl url = m_http.url(QStringLiteral("/repo"));
    if (archive) {
        broken = QStringLiteral("/repo/kit.a/1.0meta.7z");
        url = serve(m_folder.filePath("repo"),
                    updatesXml(packageUpdate(QStringLiteral("kit.a"), QStringLiteral("1.0"),
                                             QByteArray())));
    }
    m_http.setResponse(broken, response);

    const auto job = makeJob(url, 2);
    if (!password.isEmpty()) {
        Repository repository(url, true);
        repository.setUsername(QStringLiteral("kim"));
        repository.setPassword(password);
        job->setRepository(repository);
    }
    MessageCapture log(QtDebugMsg);
    const Outcome outcome = run(job.get());
    QCOMPARE(outcome.ends, 1);
    QCOMPARE(outcome.code, 1);
    QVERIFY2(outcome.text.contains(reason), qPrintable(outcome.text));
    // One download: stored credentials go with a second request of it.
    const QRegularExpression brokenPath(QRegularExpression::escape(broken)
                                        + QStringLiteral("(\\?|$)"));
    QCOMPARE(requestPaths().filter(brokenPath).size(), password.isEmpty() ? 1 : 2);
    QCOMPARE(
        log.lines.filter(QStringLiteral("created critical message box updatesXmlDownloadError"))
            .size(),
        1);
    // What arrived of the failed file does not stay in the temporary folder.
    qint64 left = 0;
    QDirIterator files(m_temp.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext())
        left += QFileInfo(files.next()).size();
    QVERIFY2(left < 64 * 1024, qPrintable(QString::number(left)));
}

void tst_GetRepositoryMetaInfoJob::notWellFormedNamesWhere_data()
{
    QTest::addColumn<QByteArray>("updates");
    QTest::addColumn<QString>("error");
    QTest::newRow("tag mismatch") << QByteArray(
        "<Updates>\n<PackageUpdate>\n  <Name>kit</Nme>\n</PackageUpdate></Updates>")
                                  << QStringLiteral("line 3, column 17: tag mismatch");
    QTest::newRow("cut short") << QByteArray("<Updates>\n<PackageUpdate>")
                               << QStringLiteral("line 2, column 16: unexpected end of file");
}

// A vendor is told where the parser stopped, to mend the file.
void tst_GetRepositoryMetaInfoJob::notWellFormedNamesWhere()
{
    QFETCH(QByteArray, updates);
    QFETCH(QString, error);
    const QUrl url = serve(m_folder.filePath("repo"), updates);
    const auto job = makeJob(url, 0);
    const Outcome outcome = run(job.get());
    QCOMPARE(outcome.ends, 1);
    QCOMPARE(outcome.code, 1);
    QCOMPARE(outcome.text,
             QStringLiteral("Could not fetch a valid version of Updates.xml from repository: %1. "
                            "Error: %2")
                 .arg(url.toString(), error));
}

void tst_GetRepositoryMetaInfoJob::checksumsPairedPerPackage()
{
    QByteArray body;
    for (const QString &name : { QStringLiteral("one"), QStringLiteral("two"),
                                 QStringLiteral("three"), QStringLiteral("four") }) {
        const QByteArray meta = metaArchive(name);
        QVERIFY(KwTest::writeFile(m_folder.filePath("repo/" + name + "/1meta.7z"), meta));
        // "two" names no checksum, "three" two of them (the first counts): with checksums
        // paired by position, "three" and "one" would meet the wrong ones.
        QByteArray sha1 = RepoBuilder::sha1Hex(meta);
        if (name == QLatin1String("two"))
            sha1 = QByteArray();
        body += packageUpdate(name, QStringLiteral("1"), sha1);
        if (name == QLatin1String("three"))
            body.insert(body.size() - int(strlen("</PackageUpdate>")), "<SHA1>0000</SHA1>");
    }
    // A package without a name is passed over; its checksum pairs with nothing.
    body += packageUpdate(QString(), QStringLiteral("1"), "ffff");

    const auto job = makeJob(serve(m_folder.filePath("repo"), updatesXml(body)), 0);
    const Outcome outcome = run(job.get());
    QCOMPARE(outcome.ends, 1);
    QVERIFY2(outcome.code == 0, qPrintable(outcome.text));
    for (const QString &name : { QStringLiteral("one"), QStringLiteral("two"),
                                 QStringLiteral("three"), QStringLiteral("four") }) {
        QVERIFY2(QFileInfo::exists(job->temporaryDirectory() + '/' + name + "/installscript.qs"),
                 qPrintable(name));
    }
}

void tst_GetRepositoryMetaInfoJob::hostileNamesPassedOver()
{
    const QByteArray meta = metaArchive(QStringLiteral("good"));
    QVERIFY(KwTest::writeFile(m_folder.filePath("repo/good/1meta.7z"), meta));
    // Served as well, so that only the job's own refusal keeps them out.
    QVERIFY(KwTest::writeFile(m_folder.filePath("x/1meta.7z"), metaArchive("x")));

    const QStringList hostile
        = { QStringLiteral("../x"), QStringLiteral("/tmp/x"), QString(""),
            QStringLiteral("."),    QStringLiteral(".."),     QStringLiteral("a/b") };
    QByteArray body;
    for (const QString &name : hostile)
        body += packageUpdate(name, QStringLiteral("1"), QByteArray());
    body += packageUpdate(QStringLiteral("good"), QStringLiteral("1"), RepoBuilder::sha1Hex(meta));
    m_http.serveFolder(QStringLiteral("/x"), m_folder.filePath("x"));

    const auto job = makeJob(serve(m_folder.filePath("repo"), updatesXml(body)), 0);
    const Outcome outcome = run(job.get());
    QCOMPARE(outcome.ends, 1);
    QVERIFY2(outcome.code == 0, qPrintable(outcome.text));
    QCOMPARE(job->totalAmount(), quint64(2));

    // Every refused name is named in a status line; only the good package was requested.
    const QStringList refusals = outcome.infos.filter(QStringLiteral("Passing over the package"));
    QCOMPARE(refusals.size(), hostile.size());
    for (int i = 0; i < hostile.size(); ++i)
        QVERIFY(refusals.at(i).contains('"' + hostile.at(i) + '"'));
    const QStringList metaRequests = requestPaths().filter(QStringLiteral("meta.7z"));
    QCOMPARE(metaRequests, QStringList({ QStringLiteral("/repo/good/1meta.7z") }));
    // Nothing but the job's folder and its owner mark (see createTemporaryDirectory()).
    const QString folder = QFileInfo(job->temporaryDirectory()).fileName();
    QCOMPARE(QDir(m_temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList({ folder.chopped(4), folder }));
}

void tst_GetRepositoryMetaInfoJob::unpackingFailureFailsJob_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QString>("outside");
    QTest::addColumn<QString>("reason"); // after "Error while extracting <archive's URL>. "

    const QString evil
        = QStringLiteral("evil-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QTest::newRow("item leaves the folder") << KwTest::makeArchive(
        QStringLiteral("7z"), { ArchiveItem::file("../" + evil, "written outside") })
                                            << evil << QStringLiteral("Error: Extraction failed.");
    // The checksum is right, the archive is not: the job used to report success because the
    // unpacking result arrived after its end.
    QTest::newRow("damaged") << QByteArray("7z\xBC\xAF\x27\x1C not really an archive") << QString()
                             << QStringLiteral("Error: ");
    // Some kilobytes that unpack to more than metadata may: refused before it is written.
    QTest::newRow("unpacks beyond the bound")
        << KwTest::makeArchive(QStringLiteral("tar.gz"),
                               { ArchiveItem::file(QStringLiteral("bad/zeros"),
                                                   QByteArray(65 * 1024 * 1024, '\0')) })
        << QString()
        << QStringLiteral("Error: Extraction failed: The archive unpacks to more than 64.00 MiB, "
                          "more than it may.");
    QVector<ArchiveItem> many;
    for (int i = 0; i <= 4096; ++i)
        many.append(ArchiveItem::file(QStringLiteral("bad/%1").arg(i), QByteArray()));
    QTest::newRow("more items than the bound")
        << KwTest::makeArchive(QStringLiteral("tar.gz"), many) << QString()
        << QStringLiteral("Error: Extraction failed: The archive holds more than 4096 items, more "
                          "than it may.");
}

void tst_GetRepositoryMetaInfoJob::unpackingFailureFailsJob()
{
    QFETCH(QByteArray, archive);
    QFETCH(QString, outside);
    QFETCH(QString, reason);
    QVERIFY(!archive.isEmpty());
    QVERIFY(KwTest::writeFile(m_folder.filePath("repo/bad/1meta.7z"), archive));

    auto job = makeJob(
        serve(m_folder.filePath("repo"),
              updatesXml(packageUpdate("bad", QStringLiteral("1"), RepoBuilder::sha1Hex(archive)))),
        0);
    const Outcome outcome = run(job.get());
    QCOMPARE(outcome.ends, 1);
    QCOMPARE(outcome.code, int(Pakmor::MetaArchiveError));
    // The archive named by its address, which names the repository.
    const QString named = QStringLiteral("Error while extracting %1/bad/1meta.7z. ")
                              .arg(m_http.url(QStringLiteral("/repo")).toString());
    QVERIFY2(outcome.text.startsWith(named + reason), qPrintable(outcome.text));
    // What was unpacked goes with the job's folder.
    job.reset();
    qint64 left = 0;
    QDirIterator files(m_temp.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext())
        left += QFileInfo(files.next()).size();
    QCOMPARE(left, qint64(0));
    if (!outside.isEmpty()) {
        QVERIFY(!QFileInfo::exists(m_temp.filePath(outside)));
        QVERIFY(!QFileInfo::exists(QFileInfo(m_temp.path()).absolutePath() + '/' + outside));
    }
}

void tst_GetRepositoryMetaInfoJob::repositoryActions_data()
{
    QTest::addColumn<QByteArray>("actions");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("defaults");

    const QString own = QStringLiteral("@own@");
    QTest::newRow("add") << QByteArray("<Repository action=\"add\" url=\"http://new.invalid/r\" "
                                       "username=\"u\" password=\"p\"/>")
                         << int(Pakmor::RepositoryListChanged)
                         << QStringList({ own, QStringLiteral("http://new.invalid/r") });
    QTest::newRow("remove") << QByteArray("<Repository action=\"remove\" url=\"@own@\"/>")
                            << int(Pakmor::RepositoryListChanged) << QStringList();
    QTest::newRow("replace") << QByteArray("<Repository action=\"replace\" oldUrl=\"@own@\" "
                                           "newUrl=\"http://moved.invalid/r\"/>")
                             << int(Pakmor::RepositoryListChanged)
                             << QStringList({ QStringLiteral("http://moved.invalid/r") });
    // Nothing changes: the fetch goes on with the packages.
    QTest::newRow("replace by itself")
        << QByteArray("<Repository action=\"replace\" oldUrl=\"@own@\" newUrl=\"@own@\"/>") << 0
        << QStringList({ own });
    QTest::newRow("remove of an unknown one")
        << QByteArray("<Repository action=\"remove\" url=\"http://unknown.invalid/\"/>") << 0
        << QStringList({ own });
    QTest::newRow("unknown action")
        << QByteArray("<Repository action=\"rename\" url=\"http://x.invalid/\"/>") << 0
        << QStringList({ own });
}

void tst_GetRepositoryMetaInfoJob::repositoryActions()
{
    QFETCH(QByteArray, actions);
    QFETCH(int, code);
    QFETCH(QStringList, defaults);

    const QByteArray meta = metaArchive(QStringLiteral("kit"));
    QVERIFY(KwTest::writeFile(m_folder.filePath("repo/kit/1meta.7z"), meta));
    const QUrl url = m_http.url(QStringLiteral("/repo"));
    actions.replace("@own@", url.toString().toUtf8());
    serve(m_folder.filePath("repo"),
          updatesXml("<RepositoryUpdate>" + actions + "</RepositoryUpdate>"
                     + packageUpdate("kit", QStringLiteral("1"), RepoBuilder::sha1Hex(meta))));
    m_core->settings().setDefaultRepositories({ Repository(url, true) });

    const auto job = makeJob(url, 0);
    MessageCapture log(QtDebugMsg);
    const Outcome outcome = run(job.get());
    QCOMPARE(outcome.ends, 1);
    QCOMPARE(outcome.code, code);
    QStringList urls;
    const QSet<Repository> repositories = m_core->settings().defaultRepositories();
    for (const Repository &repository : repositories)
        urls.append(repository.url().toString());
    urls.sort();
    defaults.replaceInStrings(QStringLiteral("@own@"), url.toString());
    defaults.sort();
    QCOMPARE(urls, defaults);

    if (code == Pakmor::RepositoryListChanged) {
        QCOMPARE(outcome.text, QStringLiteral("Repository updates received."));
        QVERIFY(requestPaths().filter(QStringLiteral("meta.7z")).isEmpty());
    } else {
        QVERIFY(QFileInfo::exists(job->temporaryDirectory() + QStringLiteral("/kit")));
    }
    if (QTest::currentDataTag() == QByteArray("unknown action")) {
        QVERIFY2(log.text().contains(QLatin1String(
                     "Invalid additional repositories action set in Updates.xml fetched from:")),
                 qPrintable(log.text()));
        QVERIFY(log.text().contains(QLatin1String("Line:")));
    }
}

void tst_GetRepositoryMetaInfoJob::maintenanceFilesFailure()
{
    // The maintenance tool stores a changed repository list beside itself; here it cannot, as
    // its target "directory" lies below a plain file. The job ends with that error.
    QVERIFY(KwTest::writeFile(m_folder.filePath("file"), "not a folder"));
    m_core = EngineFixture::engine(EngineFixture::UpdaterMarker, m_folder.filePath("file/target"));
    const QUrl url = serve(m_folder.filePath("repo"),
                           updatesXml("<RepositoryUpdate><Repository action=\"add\" "
                                      "url=\"http://new.invalid/r\"/></RepositoryUpdate>"));

    const auto job = makeJob(url, 0);
    const Outcome outcome = run(job.get());
    QCOMPARE(outcome.ends, 1);
    QCOMPARE(outcome.code, int(Pakmor::RepositoryDownloadError));
    QVERIFY2(outcome.text.startsWith(QLatin1String("Could not write installer configuration to")),
             qPrintable(outcome.text));
}

void tst_GetRepositoryMetaInfoJob::urlErrors_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QUrl() << QStringLiteral("Empty repository URL.");
    QTest::newRow("invalid") << QUrl(QStringLiteral("http://exa mple.invalid/"))
                             << QStringLiteral("Invalid repository URL: ");
    QTest::newRow("scheme") << QUrl(QStringLiteral("gopher://example.invalid/r"))
                            << QStringLiteral("URL scheme not supported: gopher "
                                              "(gopher://example.invalid/r)");
    // As a stored list or a repository's announcement may hold it: refused before any
    // request, as its files would be asked for elsewhere.
    QTest::newRow("fragment") << QUrl(QStringLiteral("http://127.0.0.1:1/repo?token=k3y#main"))
                              << QStringLiteral("The repository address "
                                                "\"http://127.0.0.1:1/repo?token=k3y#main\" is "
                                                "refused: its '#' begins a fragment");
}

void tst_GetRepositoryMetaInfoJob::urlErrors()
{
    QFETCH(QUrl, url);
    QFETCH(QString, text);
    const auto job = makeJob(url, 0);
    const Outcome outcome = run(job.get());
    QCOMPARE(outcome.ends, 1);
    QCOMPARE(outcome.code, int(Pakmor::RepositoryUrlError));
    QVERIFY2(outcome.text.startsWith(text), qPrintable(outcome.text));
}

void tst_GetRepositoryMetaInfoJob::passwordsStayOutOfTheLog_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("updates"); // null: no Updates.xml there; empty: a repository
    QTest::newRow("missing") << QStringLiteral("/missing") << QByteArray();
    QTest::newRow("not well-formed") << QStringLiteral("/repo") << QByteArray("<Updates>");
    QTest::newRow("fetched") << QStringLiteral("/repo") << QByteArray("");
}

// The installation log keeps every message: a password written into a repository URL must
// not reach it, nor the texts that the user sees.
void tst_GetRepositoryMetaInfoJob::passwordsStayOutOfTheLog()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, updates);
    if (updates.isEmpty() && !updates.isNull()) {
        // Every file of the repository needs the credentials, which only the URL carries.
        RepoBuilder repo;
        repo.addPackage(package(QStringLiteral("kit.a")));
        QVERIFY(repo.write(m_folder.filePath("repo")));
        QDirIterator files(m_folder.filePath("repo"), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            HttpTestServer::Response secured;
            secured.bodyFile = files.next();
            secured.user = "ada";
            secured.password = "s3cr3t";
            m_http.setResponse(
                path + QLatin1Char('/')
                    + QDir(m_folder.filePath("repo")).relativeFilePath(secured.bodyFile),
                secured);
        }
    } else if (!updates.isNull()) {
        m_http.setResponse(path + QStringLiteral("/Updates.xml"), HttpTestServer::ok(updates));
    }
    QUrl url = m_http.url(path);
    url.setUserName(QStringLiteral("ada"));
    url.setPassword(QStringLiteral("s3cr3t"));

    MessageCapture log;
    const auto job = makeJob(url, 0);
    const Outcome outcome = run(job.get());
    QCOMPARE(outcome.ends, 1);
    QCOMPARE(outcome.code == 0, updates.isEmpty() && !updates.isNull());
    const QString everything = log.text() + outcome.text + outcome.infos.join(QLatin1Char(' '));
    QVERIFY2(everything.contains(QLatin1String("ada@127.0.0.1")), qPrintable(everything));
    QVERIFY2(!everything.contains(QLatin1String("s3cr3t")), qPrintable(everything));
}

void tst_GetRepositoryMetaInfoJob::cancelEndsOnce()
{
    HttpTestServer::Response slow = HttpTestServer::ok(updatesXml(QByteArray()));
    slow.chunkSize = 1;
    slow.chunkDelay = 1000;
    m_http.setResponse(QStringLiteral("/repo/Updates.xml"), slow);
    m_http.setResponse(QStringLiteral("/repo/")
                           + QStringLiteral("Updates_%1.xml").arg(QLocale().name().toLower()),
                       slow);

    const auto job = makeJob(m_http.url(QStringLiteral("/repo")), 0);
    QSignalSpy finished(job.get(), &VexoJob::finished);
    job->start();
    QTRY_VERIFY_WITH_TIMEOUT(!m_http.requests().isEmpty(), WaitMs);
    job->cancel();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(job->error(), 1);

    // The canceled download reports nothing more, and nothing else is requested.
    const int requests = m_http.requests().size();
    QCoreApplication::processEvents();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(m_http.requests().size(), requests);
}

void tst_GetRepositoryMetaInfoJob::stepsQueuedBeforeCancelAreDropped()
{
    // Both files are missing: the localized one falls back at once, the plain one is retried
    // after a pause. A cancel in that pause ends the job; the retry must not run.
    const auto job = makeJob(m_http.url(QStringLiteral("/repo")), 1);
    QSignalSpy finished(job.get(), &VexoJob::finished);
    MessageCapture log(QtDebugMsg);
    job->start();
    QTRY_VERIFY_WITH_TIMEOUT(log.text().contains(QLatin1String("Scheduling a retry")), WaitMs);
    job->cancel();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(job->error(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(log.text().contains(QLatin1String("Dropping an Updates.xml request")),
                             WaitMs);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(m_http.requests().size(), 2);
}

// A cancel that comes once Updates.xml has arrived, while it is verified: the file was to be
// moved into the job's folder, and nobody does that any more; it must not stay behind.
void tst_GetRepositoryMetaInfoJob::cancelWhileVerifyingLeavesNoFile()
{
    VexoUpdater::FileDownloaderFactory::instance().registerClass<VerifyingDownloader>(
        QStringLiteral("verifying"));
    auto job = makeJob(QUrl(QStringLiteral("verifying://repo")), 0);
    QPointer<VexoUpdater::FileDownloader> downloader;
    QString downloaded;
    VerifyingDownloader::sOnVerifying
        = [&](VexoUpdater::FileDownloader *current, const QString &name) {
              downloader = current;
              downloaded = name;
              job->cancel();
          };
    const auto forget = qScopeGuard([]() { VerifyingDownloader::sOnVerifying = nullptr; });
    QSignalSpy finished(job.get(), &VexoJob::finished);
    job->start();
    QTRY_VERIFY_WITH_TIMEOUT(!downloaded.isEmpty(), WaitMs);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(job->error(), 1);
    QVERIFY(downloaded.startsWith(m_temp.path()));
    // The verification ends, or its downloader has gone before.
    QTRY_VERIFY_WITH_TIMEOUT(!downloader || downloader->isDownloaded(), WaitMs);
    job.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!QFileInfo::exists(downloaded));
    QCOMPARE(QDir(m_temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void tst_GetRepositoryMetaInfoJob::manyPackagesInFlight_data()
{
    // Packages are taken from the last listed to the first: "kit.p125" is fetched before
    // "kit.p20". Whatever is in flight, the outcome is that of fetching one after the other:
    // the first failing package in that order is the one reported.
    QTest::addColumn<QStringList>("missing");
    QTest::addColumn<QStringList>("damaged");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("all arrive") << QStringList() << QStringList() << 0 << QString();
    QTest::newRow("two archives missing")
        << QStringList({ QStringLiteral("kit.p20"), QStringLiteral("kit.p125") }) << QStringList()
        << 1
        << QStringLiteral("Could not download meta information for component: kit.p125. Error: ");
    QTest::newRow("a damaged archive before a missing one")
        << QStringList({ QStringLiteral("kit.p20") }) << QStringList({ QStringLiteral("kit.p125") })
        << int(Pakmor::MetaArchiveError) << QStringLiteral("Error while extracting ");
    QTest::newRow("a missing archive before a damaged one")
        << QStringList({ QStringLiteral("kit.p125") }) << QStringList({ QStringLiteral("kit.p20") })
        << 1
        << QStringLiteral("Could not download meta information for component: kit.p125. Error: ");
}

void tst_GetRepositoryMetaInfoJob::manyPackagesInFlight()
{
    QFETCH(QStringList, missing);
    QFETCH(QStringList, damaged);
    QFETCH(int, code);
    QFETCH(QString, text);

    const int count = 130;
    if (!QFile::exists(m_manyPackages.filePath("repo/Updates.xml"))) {
        RepoBuilder repo;
        for (int i = 0; i < count; ++i)
            repo.addPackage(package(QStringLiteral("kit.p%1").arg(i)));
        QVERIFY(repo.write(m_manyPackages.filePath("repo")));
    }
    QDirIterator files(m_manyPackages.filePath("repo"), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString source = files.next();
        const QString target = m_folder.filePath(
            "repo/" + QDir(m_manyPackages.filePath("repo")).relativeFilePath(source));
        QVERIFY(QDir().mkpath(QFileInfo(target).path()));
        QVERIFY(QFile::copy(source, target));
    }
    for (const QString &name : qAsConst(missing))
        QVERIFY(QFile::remove(m_folder.filePath("repo/" + name + "/1.0.0meta.7z")));
    QByteArray updates = KwTest::readFile(m_folder.filePath("repo/Updates.xml"));
    for (const QString &name : qAsConst(damaged)) {
        // Its checksum is right: only the unpacking finds out.
        const QByteArray broken("7z\xBC\xAF\x27\x1C not really an archive");
        const QString archive = m_folder.filePath("repo/" + name + "/1.0.0meta.7z");
        const QByteArray sha1 = RepoBuilder::sha1Hex(KwTest::readFile(archive));
        QVERIFY(KwTest::writeFile(archive, broken));
        updates.replace(sha1, RepoBuilder::sha1Hex(broken));
    }

    const auto job = makeJob(serve(m_folder.filePath("repo"), updates), 0);
    MessageCapture log(QtDebugMsg);
    const Outcome outcome = run(job.get());
    QCOMPARE(outcome.ends, 1);
    QCOMPARE(outcome.code, code);
    QVERIFY2(outcome.text.startsWith(text), qPrintable(outcome.text));
    // Every package was taken in the order of one fetch after the other.
    const QStringList order = log.lines.filter(QStringLiteral("fetching metadata of"));
    QVERIFY(!order.isEmpty());
    for (int i = 0; i < order.size(); ++i) {
        QVERIFY2(order.at(i).contains(QStringLiteral("\"kit.p%1\"").arg(count - 1 - i)),
                 qPrintable(order.at(i)));
    }
    if (code != 0)
        return;

    // Exactly the repository's files, each unpacked once; the downloads are gone.
    const QString dir = job->temporaryDirectory();
    QStringList expected = { QStringLiteral("Updates.xml") };
    for (int i = 0; i < count; ++i)
        expected.append(QStringLiteral("kit.p%1").arg(i));
    expected.sort();
    QStringList entries = QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    entries.sort();
    QCOMPARE(entries, expected);
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("kit.p%1").arg(i);
        QCOMPARE(
            QDir(dir + '/' + name).entryList(QDir::Files, QDir::Name),
            QStringList({ QStringLiteral("installscript.qs"), QStringLiteral("license.txt") }));
        QCOMPARE(KwTest::readFile(dir + '/' + name + QStringLiteral("/installscript.qs")),
                 "function Component() {} // " + name.toUtf8());
        QCOMPARE(KwTest::readFile(dir + '/' + name + QStringLiteral("/license.txt")),
                 "licence of " + name.toUtf8());
    }
    // Nothing but the job's folder and its owner mark.
    const QString folder = QFileInfo(dir).fileName();
    QCOMPARE(QDir(m_temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList({ folder.chopped(4), folder }));
    QCOMPARE(outcome.infos.count(
                 QStringLiteral("Retrieving component information from remote repository...")),
             count + 1);
}

QTEST_MAIN(tst_GetRepositoryMetaInfoJob)

#include "tst_getrepositorymetainfojob.moc"
