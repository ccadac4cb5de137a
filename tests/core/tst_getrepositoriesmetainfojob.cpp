// The metadata fetch over all repositories: which repositories it fetches and in which order,
// how the end of one repository decides the whole fetch (fail, go on, start again), what it
// keeps for the engine, and that it ends once per start.
#include "installer/config/settings.h"
#include "installer/core/getrepositoriesmetainfojob.h"
#include "installer/core/getrepositorymetainfojob.h"
#include "installer/core/maintenanceini.h"
#include "installer/core/messageboxhandler.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/packagemanagercore_p.h"
#include "common/enginefixture.h"
#include "common/httptestserver.h"
#include "common/payloadbuilder.h"
#include "common/testfolder.h"
#include "common/testutils.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QResource>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using KwTest::EngineFixture;
using KwTest::HttpTestServer;
using KwTest::TestFolder;
using Pakmor::GetRepositoriesMetaInfoJob;
using Pakmor::MessageBoxHandler;
using Pakmor::PackageManagerCore;
using Pakmor::PackageManagerCorePrivate;
using Pakmor::Repository;

namespace {

const int WaitMs = 120000;

// An Updates.xml without packages that tells the repositories apart by application name.
QByteArray updatesXml(const QString &name, const QByteArray &extra = QByteArray())
{
    return "<Updates><ApplicationName>" + name.toUtf8()
        + "</ApplicationName><ApplicationVersion>1</ApplicationVersion>" + extra + "</Updates>";
}

} // namespace

class tst_GetRepositoriesMetaInfoJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void fetchesEnabledRepositories();
    void failureOfSecondEndsFetch();
    void repositoryListChangeRestarts();
    void repositoryChangesAreBounded_data();
    void repositoryChangesAreBounded();
    void entityFloodRefused();
    void textPastItsBoundRefused_data();
    void textPastItsBoundRefused();
    void cancel();
    void nothingToFetch();
    void offlineOnlyInstaller();

private:
    GetRepositoriesMetaInfoJob *job() const
    {
        return PackageManagerCorePrivate::get(m_core.get())->m_repoMetaInfoJob;
    }
    // Serves updatesXml(name) for the repository "/name" and returns its URL.
    QUrl repository(const QString &name, const QByteArray &extra = QByteArray())
    {
        m_http.setResponse('/' + name + QStringLiteral("/Updates.xml"),
                           HttpTestServer::ok(updatesXml(name, extra)));
        return m_http.url('/' + name);
    }
    // The repositories in the order the job fetches them.
    // The enabled repositories, one after another in the settings' order.
    QList<Repository> fetchOrder() const
    {
        QList<Repository> order;
        for (const Repository &repository : m_core->settings().repositoriesInOrder()) {
            if (repository.isEnabled())
                order.append(repository);
        }
        return order;
    }
    int runFetch(int *ends = nullptr);
    int requestsFor(const QString &prefix) const
    {
        int count = 0;
        const QList<HttpTestServer::Request> requests = m_http.requests();
        for (const HttpTestServer::Request &request : requests)
            count += request.path.startsWith(prefix.toUtf8()) ? 1 : 0;
        return count;
    }

    std::unique_ptr<PackageManagerCore> m_core;
    HttpTestServer m_http;
    TestFolder m_folder;
    TestFolder m_temp;
    QByteArray m_oldTemp;
};

void tst_GetRepositoriesMetaInfoJob::initTestCase()
{
    QVERIFY(m_http.start());
    MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("updatesXmlDownloadError"),
                                                      QMessageBox::Cancel);
    m_oldTemp = qgetenv("TMPDIR");
}

void tst_GetRepositoriesMetaInfoJob::init()
{
    QVERIFY(m_folder.renew());
    QVERIFY(m_temp.renew());
    qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
    m_http.clearRequests();
    m_http.clearResponses();
    m_core = EngineFixture::engine(EngineFixture::InstallerMarker, m_folder.filePath("target"));
    QVERIFY(job());
}

void tst_GetRepositoriesMetaInfoJob::cleanup()
{
    m_core.reset();
    qputenv("TMPDIR", m_oldTemp);
}

int tst_GetRepositoriesMetaInfoJob::runFetch(int *ends)
{
    QSignalSpy finished(job(), &VexoJob::finished);
    job()->reset();
    job()->setTimeout(WaitMs);
    job()->start();
    job()->waitForFinished();
    QCoreApplication::processEvents();
    if (ends)
        *ends = finished.size();
    return job()->error();
}

void tst_GetRepositoriesMetaInfoJob::fetchesEnabledRepositories()
{
    Repository disabled(repository(QStringLiteral("off")), false);
    disabled.setEnabled(false);
    Repository user(repository(QStringLiteral("user")), false);
    user.setUsername(QStringLiteral("hugo"));
    m_core->settings().setDefaultRepositories({ Repository(repository(QStringLiteral("one")), true),
                                                Repository(repository(QStringLiteral("two")), true),
                                                disabled });
    m_core->settings().setUserRepositories({ user });

    QList<VexoJob *> senders;
    connect(job(), &VexoJob::infoMessage, this,
            [&senders](VexoJob *sender, const QString &) { senders.append(sender); });
    int ends = 0;
    QCOMPARE(runFetch(&ends), 0);
    QCOMPARE(ends, 1);
    QCOMPARE(requestsFor(QStringLiteral("/off")), 0);

    // Each folder is known with the repository it came from, in the settings' order: the
    // default repositories by address, then the user's.
    const QStringList dirs = job()->temporaryDirectories();
    QCOMPARE(dirs.size(), 3);
    QCOMPARE(job()->numberOfRetrievedRepositories(), 3);
    QStringList names;
    for (const QString &dir : dirs) {
        const Repository fetched = job()->repositoryForTemporaryDirectory(dir);
        const QString name = fetched.url().path().mid(1);
        QCOMPARE(KwTest::readFile(dir + QStringLiteral("/Updates.xml")), updatesXml(name));
        if (name == QLatin1String("user"))
            QCOMPARE(fetched.username(), QStringLiteral("hugo"));
        names.append(name);
    }
    QCOMPARE(names, QStringList({ "one", "two", "user" }));
    QVERIFY(job()->repositoryForTemporaryDirectory(m_temp.path()).url().isEmpty());

    // The status lines come with the repository job that sent them.
    QVERIFY(!senders.isEmpty());
    QVERIFY(!senders.contains(job()));

    // The folders stay until the next reset.
    job()->reset();
    for (const QString &dir : dirs)
        QVERIFY(!QFileInfo::exists(dir));
    QVERIFY(job()->temporaryDirectories().isEmpty());
}

void tst_GetRepositoriesMetaInfoJob::failureOfSecondEndsFetch()
{
    // An updater must store a changed repository list beside itself, and cannot here.
    QVERIFY(KwTest::writeFile(m_folder.filePath("file"), "not a folder"));
    m_core = EngineFixture::engine(EngineFixture::UpdaterMarker, m_folder.filePath("file/target"));
    m_core->settings().setDefaultRepositories({ Repository(m_http.url("/a"), true),
                                                Repository(m_http.url("/b"), true),
                                                Repository(m_http.url("/c"), true) });
    const QList<Repository> order = fetchOrder();
    QCOMPARE(order.size(), 3);
    const QString first = order.at(0).url().path().mid(1);
    const QString second = order.at(1).url().path().mid(1);
    const QString third = order.at(2).url().path().mid(1);
    repository(first);
    repository(second,
               "<RepositoryUpdate><Repository action=\"add\" url=\"http://new.invalid/\"/>"
               "</RepositoryUpdate>");
    repository(third);

    int ends = 0;
    QCOMPARE(runFetch(&ends), int(Pakmor::RepositoryDownloadError));
    QCOMPARE(ends, 1);
    QVERIFY2(job()->errorString().startsWith(
                 QLatin1String("Could not write installer configuration to")),
             qPrintable(job()->errorString()));
    QCOMPARE(requestsFor('/' + third), 0);
    // The first repository's folder stays held until the next reset; the failed one is gone.
    const QStringList dirs = job()->temporaryDirectories();
    QCOMPARE(dirs.size(), 1);
    QCOMPARE(job()->repositoryForTemporaryDirectory(dirs.first()).url(), order.at(0).url());
    QCOMPARE(QDir(m_temp.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
    job()->reset();
    QVERIFY(!QFileInfo::exists(dirs.first()));
}

void tst_GetRepositoriesMetaInfoJob::repositoryListChangeRestarts()
{
    const QUrl added = repository(QStringLiteral("added"));
    const QUrl announcing = repository(QStringLiteral("announcing"),
                                       "<RepositoryUpdate><Repository action=\"add\" url=\""
                                           + added.toString().toUtf8() + "\"/></RepositoryUpdate>");
    m_core->settings().setDefaultRepositories({ Repository(announcing, true) });

    int ends = 0;
    QCOMPARE(runFetch(&ends), 0);
    QCOMPARE(ends, 1);
    // Fetched again after the change, with the new repository; the second announcement of the
    // same addition changes nothing and does not restart again.
    const QString plain = QStringLiteral("/announcing/Updates.xml");
    QCOMPARE(requestsFor(plain), 2);
    QCOMPARE(requestsFor(QStringLiteral("/added/Updates.xml")), 1);
    QCOMPARE(job()->temporaryDirectories().size(), 2);
    // Nothing of the interrupted first round is left behind.
    QCOMPARE(QDir(m_temp.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 2);
}

void tst_GetRepositoriesMetaInfoJob::repositoryChangesAreBounded_data()
{
    QTest::addColumn<QString>("chain");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("firstFetches"); // of the first repository's Updates.xml, at most

    QTest::newRow("replaced, and replaced back")
        << "loop" << int(Pakmor::RepositoryContentError)
        << "Could not fetch the repositories: the repository changes announced by @B@ bring back "
           "@A@, which an earlier change replaced or removed."
        << 1;
    QTest::newRow("a new repository on every fetch")
        << "endless" << int(Pakmor::RepositoryContentError)
        << "Could not fetch the repositories: @A@ changed the list of repositories again after 8 "
           "changes in this fetch."
        << 9;
    // A repository that moved twice is followed to its place.
    QTest::newRow("moved twice") << "moves" << 0 << QString() << 1;
}

// Repository changes are followed a bounded number of times in one fetch, and a repository that
// comes back into the list after the chain of changes had it ends the chain: otherwise the fetch
// would run forever. The fetch then fails with the reason, and the maintenance tool's default
// repositories, in memory and in its file, are those it began with: they do not grow with every
// run.
void tst_GetRepositoriesMetaInfoJob::repositoryChangesAreBounded()
{
    QFETCH(QString, chain);
    QFETCH(int, code);
    QFETCH(QString, reason);
    QFETCH(int, firstFetches);

    m_core = EngineFixture::engine(EngineFixture::UpdaterMarker, m_folder.filePath("target"));
    const QUrl a = m_http.url(QStringLiteral("/a"));
    const QUrl b = m_http.url(QStringLiteral("/b"));
    const QUrl c = m_http.url(QStringLiteral("/c"));
    const auto replace = [](const QUrl &from, const QUrl &to) {
        return "<RepositoryUpdate><Repository action=\"replace\" oldUrl=\""
            + from.toString().toUtf8() + "\" newUrl=\"" + to.toString().toUtf8()
            + "\"/></RepositoryUpdate>";
    };
    if (chain == QLatin1String("loop")) {
        repository(QStringLiteral("a"), replace(a, b));
        repository(QStringLiteral("b"), replace(b, a));
    } else if (chain == QLatin1String("moves")) {
        repository(QStringLiteral("a"), replace(a, b));
        repository(QStringLiteral("b"), replace(b, c));
        repository(QStringLiteral("c"));
    } else {
        // Every fetch of a announces one more repository; each of them can be fetched.
        HttpTestServer::Response endless = HttpTestServer::ok(
            updatesXml(QStringLiteral("a"),
                       "<RepositoryUpdate><Repository action=\"add\" url=\""
                           + m_http.url(QStringLiteral("/new@N@")).toString().toUtf8()
                           + "\"/></RepositoryUpdate>"));
        endless.numbered = true;
        m_http.setResponse(QStringLiteral("/a/Updates.xml"), endless);
        for (int i = 1; i <= 12; ++i)
            repository(QStringLiteral("new%1").arg(i));
    }
    const QSet<Repository> start { Repository(a, true) };
    m_core->settings().setDefaultRepositories(start);

    int ends = 0;
    QCOMPARE(runFetch(&ends), code);
    QCOMPARE(ends, 1);
    reason.replace(QStringLiteral("@A@"), a.toString())
        .replace(QStringLiteral("@B@"), b.toString());
    QCOMPARE(job()->errorString(), reason);
    const int fetches = requestsFor(QStringLiteral("/a/Updates.xml"));
    QVERIFY2(fetches >= 1 && fetches <= firstFetches, qPrintable(QString::number(fetches)));

    const QString ini
        = PackageManagerCorePrivate::get(m_core.get())->maintenanceConfigFilePaths().first();
    if (code == 0) {
        QCOMPARE(m_core->settings().defaultRepositories(),
                 QSet<Repository>({ Repository(c, true) }));
        QCOMPARE(job()->temporaryDirectories().size(), 1);
        QCOMPARE(Pakmor::MaintenanceIni::read(KwTest::readFile(ini)).defaultRepositories,
                 m_core->settings().defaultRepositories());
        return;
    }
    QCOMPARE(m_core->settings().defaultRepositories(), start);
    QCOMPARE(Pakmor::MaintenanceIni::read(KwTest::readFile(ini)).defaultRepositories, start);
}

// An Updates.xml of 100 KB whose one entity, referenced fifty times, would expand to 5 MB of
// text (as one of 160 KB would to gigabytes): refused at the reference that goes past (the 42nd,
// its last character), with the reason, and nothing of the fetch is left in TMPDIR.
void tst_GetRepositoriesMetaInfoJob::entityFloodRefused()
{
    const QByteArray flood = "<?xml version=\"1.0\"?><!DOCTYPE Updates [<!ENTITY e \""
        + QByteArray(100000, 'x') + "\">]><Updates><ApplicationName>"
        + QByteArray("&e;").repeated(50)
        + "</ApplicationName><ApplicationVersion>1</ApplicationVersion></Updates>";
    m_http.setResponse(QStringLiteral("/flood/Updates.xml"), HttpTestServer::ok(flood));
    const QUrl url = m_http.url(QStringLiteral("/flood"));
    m_core->settings().setDefaultRepositories({ Repository(url, true) });

    int ends = 0;
    QCOMPARE(runFetch(&ends), 1);
    QCOMPARE(ends, 1);
    QCOMPARE(job()->errorString(),
             QStringLiteral("Could not fetch a valid version of Updates.xml from repository: %1. "
                            "Error: line 1, column 100208: The entity references of the document "
                            "expand to more than 4194304 characters, too many to process (counted "
                            "where the parser expands them, and anywhere in the document type)")
                 .arg(url.toString()));
    QCOMPARE(QDir(m_temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// A text of Updates.xml past its bound ends the fetch before any of the file's names reaches an
// address, a folder or the log: no metadata is asked for, and the line names the element, the
// package and the line.
void tst_GetRepositoriesMetaInfoJob::textPastItsBoundRefused_data()
{
    QTest::addColumn<QByteArray>("package"); // the children of the one PackageUpdate
    QTest::addColumn<QByteArray>("extra"); // more children of Updates
    QTest::addColumn<QString>("problem");

    const QByteArray rest = "<Version>1</Version><ReleaseDate>2026-01-01</ReleaseDate>"
                            "<UpdateFile OS=\"Any\"/>";
    QTest::newRow("a name") << "\n<Name>" + QByteArray(257, 'n') + "</Name>" + rest << QByteArray()
                            << "The Name of a package (line 2) has more than 256 characters.";
    QTest::newRow("a description, the name after it")
        << "\n<Description>" + QByteArray(65537, 'd') + "</Description>\n<Name>p</Name>" + rest
        << QByteArray()
        << "The Description of the package \"p\" (line 2) has more than 65536 characters.";
    QTest::newRow("an address")
        << "<Name>p</Name>" + rest
        << "\n<RepositoryUpdate><Repository action=\"add\" url=\"http://h/" + QByteArray(65536, 'u')
            + "\"/></RepositoryUpdate>"
        << "The attribute url of Repository (line 2) has more than 65536 characters.";
}

void tst_GetRepositoriesMetaInfoJob::textPastItsBoundRefused()
{
    QFETCH(QByteArray, package);
    QFETCH(QByteArray, extra);
    QFETCH(QString, problem);
    const QUrl url = repository(QStringLiteral("text"),
                                extra + "<PackageUpdate>" + package + "</PackageUpdate>");
    m_core->settings().setDefaultRepositories({ Repository(url, true) });

    QCOMPARE(runFetch(), 1);
    QCOMPARE(job()->errorString(),
             QStringLiteral("Could not fetch a valid version of Updates.xml from repository: %1. "
                            "Error: %2")
                 .arg(url.toString(), problem));
    QCOMPARE(requestsFor(QStringLiteral("/text/")), requestsFor(QStringLiteral("/text/Updates")));
    QCOMPARE(QDir(m_temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void tst_GetRepositoriesMetaInfoJob::cancel()
{
    HttpTestServer::Response slow = HttpTestServer::ok(updatesXml(QStringLiteral("slow")));
    slow.chunkSize = 1;
    slow.chunkDelay = 1000;
    const QString localized = QStringLiteral("Updates_%1.xml").arg(QLocale().name().toLower());
    m_http.setResponse(QStringLiteral("/slow/") + localized, slow);
    m_core->settings().setDefaultRepositories({ Repository(m_http.url("/slow"), true) });

    QSignalSpy finished(job(), &VexoJob::finished);
    job()->reset();
    job()->start();
    QTRY_VERIFY_WITH_TIMEOUT(!m_http.requests().isEmpty(), WaitMs);
    job()->cancel();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(job()->error(), 1);
    QVERIFY(job()->isCanceled());
    QCoreApplication::processEvents();
    QCOMPARE(finished.size(), 1);
    QVERIFY(job()->temporaryDirectories().isEmpty());

    job()->reset();
    QVERIFY(!job()->isCanceled());
    QCOMPARE(job()->error(), 0);
}

void tst_GetRepositoriesMetaInfoJob::nothingToFetch()
{
    Repository disabled(repository(QStringLiteral("off")), true);
    disabled.setEnabled(false);
    m_core->settings().setDefaultRepositories({ disabled });
    int ends = 0;
    QCOMPARE(runFetch(&ends), 0);
    QCOMPARE(ends, 1);
    QVERIFY(job()->temporaryDirectories().isEmpty());
    QVERIFY(m_http.requests().isEmpty());
}

void tst_GetRepositoriesMetaInfoJob::offlineOnlyInstaller()
{
    static const QByteArray image = KwTest::PayloadBuilder::resourceImage(
        { { QStringLiteral("config-internal.ini"), QByteArray("[General]\nofflineOnly=true\n") } });
    QVERIFY(QResource::registerResource(reinterpret_cast<const uchar *>(image.constData()),
                                        QStringLiteral("/config")));
    m_core->settings().setDefaultRepositories({ Repository(repository("one"), true) });
    QVERIFY(m_core->isOfflineOnly());

    int ends = 0;
    const int code = runFetch(&ends);
    QVERIFY(QResource::unregisterResource(reinterpret_cast<const uchar *>(image.constData()),
                                          QStringLiteral("/config")));
    QCOMPARE(code, 0);
    QCOMPARE(ends, 1);
    QVERIFY(m_http.requests().isEmpty());
    QVERIFY(job()->temporaryDirectories().isEmpty());
}

QTEST_MAIN(tst_GetRepositoriesMetaInfoJob)

#include "tst_getrepositoriesmetainfojob.moc"
