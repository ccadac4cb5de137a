// The repository test job against the in-test HTTP server: the codes and texts of each outcome,
// the request it makes, its timeout and size limit, credentials from the download's dialog,
// and its reuse from one test to the next.
#include "setuphost/testrepository.h"

#include "common/httptestserver.h"
#include "common/testutils.h"

#include "installer/core/repositoryjoberror.h"
#include "updater/downloads/downloadlimits.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTimer>
#include <QtTest>

using KwTest::HttpTestServer;

Q_DECLARE_METATYPE(HttpTestServer::Response)

namespace {

const QByteArray ValidUpdates = "<Updates><ApplicationName>{AnyApplication}</ApplicationName>"
                                "<ApplicationVersion>1.0.0</ApplicationVersion></Updates>";

// Answers the download's credentials dialog, once, with the given user and password.
class CredentialsAnswerer : public QObject
{
public:
    CredentialsAnswerer(const QString &user, const QString &password)
    {
        connect(&m_timer, &QTimer::timeout, this, [=] {
            auto dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog || answered)
                return;
            dialog->findChild<QLineEdit *>(QStringLiteral("userEdit"))->setText(user);
            dialog->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->setText(password);
            answered = true;
            dialog->accept();
        });
        m_timer.start(20);
    }

    bool answered = false;

private:
    QTimer m_timer;
};

} // namespace

class tst_TestRepository : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void defaults();
    void outcome_data();
    void outcome();
    void endsOnUnansweredAndEndlessServers_data();
    void endsOnUnansweredAndEndlessServers();
    void passwordsStayOutOfTexts();
    void credentialsFromDialog_data();
    void credentialsFromDialog();
    void reusedAfterTimeout();

private:
    QUrl url(const QString &path) const { return m_server.url(path); }

    HttpTestServer m_server;
};

void tst_TestRepository::initTestCase()
{
    QVERIFY(m_server.start());
}

void tst_TestRepository::defaults()
{
    TestRepository job;
    QCOMPARE(job.timeout(), 10000);
    // As much as the metadata fetch accepts.
    QCOMPARE(job.maximumSize(), VexoUpdater::MaxUpdatesXmlSize);
    QVERIFY(!job.autoDelete());
    QVERIFY(job.hasCapability(VexoJob::Cancelable));
    QCOMPARE(job.error(), 0);
}

void tst_TestRepository::outcome_data()
{
    QTest::addColumn<QString>("repositoryUrl"); // {server} is the test server's address
    QTest::addColumn<HttpTestServer::Response>("response");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text"); // a prefix where the downloader words it
    QTest::addColumn<QByteArray>("request");

    const HttpTestServer::Response good = HttpTestServer::ok(ValidUpdates);
    QTest::newRow("well-formed") << "{server}/repo" << good << 0 << QString()
                                 << QByteArray("GET /repo/Updates.xml HTTP/1.1");
    QTest::newRow("trailing slash") << "{server}/repo/" << good << 0 << QString()
                                    << QByteArray("GET /repo/Updates.xml HTTP/1.1");
    // The address's query goes with the request; a fragment would have it ask elsewhere.
    QTest::newRow("a query") << "{server}/repo/?token=k3y" << good << 0 << QString()
                             << QByteArray("GET /repo/Updates.xml?token=k3y HTTP/1.1");
    QTest::newRow("a fragment")
        << "{server}/repo#main" << good << int(Pakmor::RepositoryUrlError)
        << QStringLiteral("The repository address \"{server}/repo#main\" is refused: its '#' "
                          "begins a fragment, which no request takes along; write a '#' of its "
                          "path or query as %23.")
        << QByteArray();
    QTest::newRow("content not looked at")
        << "{server}/repo" << HttpTestServer::ok("<anything/>") << 0 << QString()
        << QByteArray("GET /repo/Updates.xml HTTP/1.1");

    const QByteArray broken = "<Updates><PackageUpdate></Updates>";
    QTest::newRow("not well-formed")
        << "{server}/repo" << HttpTestServer::ok(broken) << int(Pakmor::RepositoryContentError)
        << QStringLiteral("Could not parse Updates.xml! Error: line 1, column 34: tag mismatch.")
        << QByteArray("GET /repo/Updates.xml HTTP/1.1");
    QTest::newRow("empty file")
        << "{server}/repo" << HttpTestServer::ok(QByteArray())
        << int(Pakmor::RepositoryContentError)
        << QStringLiteral("Could not parse Updates.xml! Error: line 1, column 1: unexpected end of "
                          "file.")
        << QByteArray("GET /repo/Updates.xml HTTP/1.1");

    HttpTestServer::Response notFound;
    notFound.status = 404;
    QTest::newRow("404") << "{server}/missing" << notFound << int(Pakmor::RepositoryDownloadError)
                         << QString() << QByteArray("GET /missing/Updates.xml HTTP/1.1");

    QTest::newRow("empty URL") << QString() << good << int(Pakmor::RepositoryUrlError)
                               << QStringLiteral("Empty repository URL.") << QByteArray();
    QTest::newRow("unknown scheme")
        << "gopher://example.org/repo" << good << int(Pakmor::RepositoryUrlError)
        << QStringLiteral("URL scheme not supported: gopher (gopher://example.org/repo).")
        << QByteArray();
}

void tst_TestRepository::outcome()
{
    QFETCH(QString, repositoryUrl);
    QFETCH(HttpTestServer::Response, response);
    QFETCH(int, code);
    QFETCH(QString, text);
    QFETCH(QByteArray, request);

    m_server.clearResponses();
    m_server.clearRequests();
    const QByteArray path = request.split(' ').value(1);
    if (!path.isEmpty())
        m_server.setResponse(QString::fromUtf8(path), response);

    repositoryUrl.replace(QStringLiteral("{server}"), url(QString()).toString());
    text.replace(QStringLiteral("{server}"), url(QString()).toString());
    TestRepository job;
    job.setRepository(Pakmor::Repository(QUrl(repositoryUrl), false));
    QSignalSpy finished(&job, &VexoJob::finished);
    job.start();
    job.waitForFinished();

    QCOMPARE(finished.count(), 1);
    QCOMPARE(job.error(), code);
    if (code == Pakmor::RepositoryDownloadError) {
        QVERIFY2(job.errorString().contains(QLatin1String("Not Found")),
                 qPrintable(job.errorString()));
    } else {
        QCOMPARE(job.errorString(), text);
    }
    QCOMPARE(m_server.requestLines(),
             request.isEmpty() ? QList<QByteArray>() : QList<QByteArray>({ request }));
}

void tst_TestRepository::endsOnUnansweredAndEndlessServers_data()
{
    QTest::addColumn<HttpTestServer::Response>("response");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    HttpTestServer::Response silent;
    silent.silent = true;
    QTest::newRow("never answers")
        << silent << 300 << 1 << QStringLiteral("The test did not finish within 0.3 seconds.");

    // Far longer than the test may take: the size limit ends it.
    HttpTestServer::Response endless;
    endless.endless = true;
    QTest::newRow("endless body") << endless << 600000 << int(Pakmor::RepositoryDownloadError)
                                  << QStringLiteral(
                                         "Cannot download %1: The file is larger than 64.00 KiB.");

    HttpTestServer::Response trickle;
    trickle.endless = true;
    trickle.chunkSize = 10;
    trickle.chunkDelay = 20;
    QTest::newRow("endless trickle")
        << trickle << 300 << 1 << QStringLiteral("The test did not finish within 0.3 seconds.");
}

void tst_TestRepository::endsOnUnansweredAndEndlessServers()
{
    QFETCH(HttpTestServer::Response, response);
    QFETCH(int, timeout);
    QFETCH(int, code);
    QFETCH(QString, text);

    m_server.setResponse(QStringLiteral("/slow/Updates.xml"), response);
    TestRepository job;
    job.setTimeout(timeout);
    job.setMaximumSize(64 * 1024);
    job.setRepository(Pakmor::Repository(url(QStringLiteral("/slow")), false));
    job.start();
    job.waitForFinished();

    QCOMPARE(job.error(), code);
    if (text.contains(QLatin1String("%1")))
        text = text.arg(url(QStringLiteral("/slow/Updates.xml")).toString());
    QCOMPARE(job.errorString(), text);
}

void tst_TestRepository::passwordsStayOutOfTexts()
{
    HttpTestServer::Response endless;
    endless.endless = true;
    m_server.setResponse(QStringLiteral("/endless/Updates.xml"), endless);
    QUrl endlessUrl = url(QStringLiteral("/endless"));
    endlessUrl.setUserName(QStringLiteral("ada"));
    endlessUrl.setPassword(QStringLiteral("s3cr3t"));

    for (const QUrl &repositoryUrl :
         { endlessUrl, QUrl(QStringLiteral("gopher://ada:s3cr3t@example.org/repo")) }) {
        TestRepository job;
        job.setMaximumSize(1024);
        job.setRepository(Pakmor::Repository(repositoryUrl, false));
        job.start();
        job.waitForFinished();
        QVERIFY(job.error() > 1);
        QVERIFY2(job.errorString().contains(QLatin1String("ada")), qPrintable(job.errorString()));
        QVERIFY2(!job.errorString().contains(QLatin1String("s3cr3t")),
                 qPrintable(job.errorString()));
    }
}

void tst_TestRepository::credentialsFromDialog_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("code");

    QTest::newRow("accepted") << QStringLiteral("right") << 0;
    QTest::newRow("refused") << QStringLiteral("wrong") << int(Pakmor::RepositoryDownloadError);
}

void tst_TestRepository::credentialsFromDialog()
{
    QFETCH(QString, password);
    QFETCH(int, code);

    m_server.setResponse(QStringLiteral("/secured/Updates.xml"),
                         HttpTestServer::secured(ValidUpdates, "ada", "right"));
    TestRepository job;
    job.setRepository(Pakmor::Repository(url(QStringLiteral("/secured")), false));
    CredentialsAnswerer answerer(QStringLiteral("ada"), password);
    job.start();
    job.waitForFinished();

    QVERIFY(answerer.answered);
    QCOMPARE(job.error(), code);
    // Typed credentials stay with the repository, also when the server refused them.
    QCOMPARE(job.repository().username(), QStringLiteral("ada"));
    QCOMPARE(job.repository().password(), password);
}

// The job is reused for every test of the dialog: a test that timed out leaves nothing that
// could end the next one.
void tst_TestRepository::reusedAfterTimeout()
{
    HttpTestServer::Response silent;
    silent.silent = true;
    m_server.setResponse(QStringLiteral("/silent/Updates.xml"), silent);
    HttpTestServer::Response slow = HttpTestServer::ok(ValidUpdates);
    slow.chunkSize = 20;
    slow.chunkDelay = 20;
    m_server.setResponse(QStringLiteral("/good/Updates.xml"), slow);

    TestRepository job;
    job.setTimeout(300);
    job.setRepository(Pakmor::Repository(url(QStringLiteral("/silent")), false));
    QSignalSpy timedOut(&job, &VexoJob::finished);
    job.start();
    job.waitForFinished();
    QCOMPARE(job.error(), 1);
    QCOMPARE(timedOut.count(), 1); // a timeout ends the test once

    job.setTimeout(60000);
    job.setRepository(Pakmor::Repository(url(QStringLiteral("/good")), false));
    QCOMPARE(job.error(), 0);
    QVERIFY(job.errorString().isEmpty());
    QSignalSpy finished(&job, &VexoJob::finished);
    job.start();
    job.waitForFinished();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(job.error(), 0);
    QVERIFY(job.errorString().isEmpty());
}

QTEST_MAIN(tst_TestRepository)

#include "tst_testrepository.moc"
