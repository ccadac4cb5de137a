#include "installer/config/repository.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using Pakmor::Repository;

namespace {

const QString otherHost = QStringLiteral("its host \"%1\" is not this computer: a local file's "
                                         "address is file:///path or file://localhost/path");

} // namespace

class tst_Repository : public QObject
{
    Q_OBJECT

private:
    static Repository repository(const QString &url, bool isDefault, bool enabled,
                                 const QString &username, const QString &password)
    {
        Repository r(QUrl(url), isDefault);
        r.setEnabled(enabled);
        r.setUsername(username);
        r.setPassword(password);
        return r;
    }

private Q_SLOTS:
    void construction()
    {
        const Repository empty;
        QVERIFY(!empty.isEnabled());
        QVERIFY(!empty.isDefault());
        QVERIFY(empty.url().isEmpty());
        QVERIFY(empty.username().isEmpty() && empty.password().isEmpty());

        const Repository fromUrl(QUrl(QStringLiteral("http://example.org/repo")), true);
        QVERIFY(fromUrl.isEnabled());
        QVERIFY(fromUrl.isDefault());
        QVERIFY(fromUrl.isValid());

        // Constructing one registers the type under both names.
        QCOMPARE(QMetaType::type("Pakmor::Repository"), qMetaTypeId<Repository>());
        QCOMPARE(QMetaType::type("Repository"), qMetaTypeId<Repository>());
    }

    void equalityAndHash_data()
    {
        QTest::addColumn<Repository>("other");
        const QString url = QStringLiteral("http://example.org/repo");
        QTest::newRow("url") << repository(QStringLiteral("http://example.org/other"), true, true,
                                           QStringLiteral("u"), QStringLiteral("p"));
        QTest::newRow("default") << repository(url, false, true, QStringLiteral("u"),
                                               QStringLiteral("p"));
        QTest::newRow("enabled") << repository(url, true, false, QStringLiteral("u"),
                                               QStringLiteral("p"));
        QTest::newRow("username") << repository(url, true, true, QStringLiteral("x"),
                                                QStringLiteral("p"));
        QTest::newRow("password") << repository(url, true, true, QStringLiteral("u"),
                                                QStringLiteral("x"));
    }

    void equalityAndHash()
    {
        QFETCH(Repository, other);
        const Repository base = repository(QStringLiteral("http://example.org/repo"), true, true,
                                           QStringLiteral("u"), QStringLiteral("p"));
        Repository copy = base;
        QVERIFY(copy == base);
        QCOMPARE(qHash(copy), qHash(base));

        QVERIFY(other != base);
        QVERIFY(!(other == base));
        if (other.url() == base.url())
            QCOMPARE(qHash(other), qHash(base));

        // Differing repositories are two members of a set, equal ones collapse.
        QSet<Repository> set { base, copy, other };
        QCOMPARE(set.size(), 2);
    }

    void streamRoundTrip_data()
    {
        QTest::addColumn<Repository>("repository");
        QTest::newRow("empty") << Repository();
        QTest::newRow("plain") << repository(QStringLiteral("https://example.org/a b/repo"), true,
                                             false, QStringLiteral("user"),
                                             QStringLiteral("secret"));
        QTest::newRow("non-ascii") << repository(
            QStringLiteral("ftp://example.org/r%C3%A9po"), false, true,
            QStringLiteral("J\u00fcrgen \u65e5\u672c"), QStringLiteral("p\u00e4ss\u20ac:@/"));
    }

    void streamRoundTrip()
    {
        QFETCH(Repository, repository);
        QByteArray data;
        {
            QDataStream out(&data, QIODevice::WriteOnly);
            out << repository;
        }
        QDataStream in(data);
        Repository read(QUrl(QStringLiteral("http://before/")), true);
        in >> read;
        QCOMPARE(in.status(), QDataStream::Ok);
        QVERIFY(in.atEnd());
        QCOMPARE(read, repository);
    }

    // Maintenance tools read this exact form back: Base64 of the encoded URL, two bools and
    // Base64 of the UTF-8 credentials; empty fields are empty arrays, not null ones.
    void streamForm()
    {
        const Repository withCredentials
            = repository(QStringLiteral("http://example.org/r\u00e9po"), true, false,
                         QStringLiteral("\u00fcser"), QStringLiteral("pw"));
        QByteArray actual;
        {
            QDataStream out(&actual, QIODevice::WriteOnly);
            out << withCredentials;
        }
        QByteArray expected;
        {
            QDataStream out(&expected, QIODevice::WriteOnly);
            out << QByteArray("http://example.org/r%C3%A9po").toBase64() << true << false
                << QByteArray("\xc3\xbcser").toBase64() << QByteArray("pw").toBase64();
        }
        QCOMPARE(actual.toHex(), expected.toHex());

        QByteArray empty;
        {
            QDataStream out(&empty, QIODevice::WriteOnly);
            out << Repository();
        }
        QCOMPARE(empty.toHex(),
                 QByteArray("00000000"
                            "00"
                            "00"
                            "00000000"
                            "00000000"));
    }

    void truncatedStreamGivesEmptyRepository()
    {
        QByteArray data;
        {
            QDataStream out(&data, QIODevice::WriteOnly);
            out << repository(QStringLiteral("http://example.org/"), true, true,
                              QStringLiteral("u"), QStringLiteral("p"));
        }
        data.chop(3);
        QDataStream in(data);
        Repository read(QUrl(QStringLiteral("http://before/")), true);
        in >> read;
        QCOMPARE(in.status(), QDataStream::ReadPastEnd);
        QCOMPARE(read, Repository());
    }

    // The maintenance tool keeps its default repositories in an ini file through variants.
    void variantInSettingsFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("maintenance.ini"));
        const Repository stored
            = repository(QStringLiteral("https://example.org/repo"), true, true,
                         QStringLiteral("\u00e9l\u00e8ve"), QStringLiteral("m\u00f6t"));
        {
            QSettings settings(path, QSettings::IniFormat);
            settings.setValue(QStringLiteral("DefaultRepositories"),
                              QVariantList { QVariant::fromValue(stored) });
        }
        QSettings settings(path, QSettings::IniFormat);
        const QVariantList read = settings.value(QStringLiteral("DefaultRepositories")).toList();
        QCOMPARE(read.size(), 1);
        QCOMPARE(read.first().userType(), qMetaTypeId<Repository>());
        QCOMPARE(read.first().value<Repository>(), stored);
    }

    void fromUserInput_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        // Empty: taken. Else the address as the refusal shows it, and why.
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("reason");
        QTest::newRow("plain") << QStringLiteral("http://example.org/repo")
                               << QUrl(QStringLiteral("http://example.org/repo")) << QString()
                               << QString() << QString() << QString();
        QTest::newRow("credentials")
            << QStringLiteral("https://user:pw@example.org/repo")
            << QUrl(QStringLiteral("https://example.org/repo")) << QStringLiteral("user")
            << QStringLiteral("pw") << QString() << QString();
        QTest::newRow("encoded credentials")
            << QStringLiteral("ftp://us%40er:p%3Aw%C3%A4@example.org/repo")
            << QUrl(QStringLiteral("ftp://example.org/repo")) << QStringLiteral("us@er")
            << QStringLiteral("p:w\u00e4") << QString() << QString();
        QTest::newRow("host only")
            << QStringLiteral("example.org/repo") << QUrl(QStringLiteral("http://example.org/repo"))
            << QString() << QString() << QString() << QString();

        // A password as typed, with and without the scheme: what ends the authority is
        // percent-encoded; an '@' is not, as the last '@' before the host ends the user
        // information, and neither are ':', blanks and letters beyond ASCII.
        const QUrl local(QStringLiteral("http://127.0.0.1:8080/repo"));
        for (const char *scheme : { "http://", "" }) {
            const QString prefix = QLatin1String(scheme);
            const char *how = *scheme ? "with a scheme" : "without a scheme";
            QTest::addRow("'@' in the password, %s", how)
                << prefix + QStringLiteral("alice:S3@CRET@127.0.0.1:8080/repo") << local
                << QStringLiteral("alice") << QStringLiteral("S3@CRET") << QString() << QString();
            QTest::addRow("'#', '/', '?' and '@' encoded, %s", how)
                << prefix + QStringLiteral("alice:S3%23C%2FR%3FE%40T@127.0.0.1:8080/repo") << local
                << QStringLiteral("alice") << QStringLiteral("S3#C/R?E@T") << QString()
                << QString();
            QTest::addRow("':', a blank and '\u00e4' in the password, %s", how)
                << prefix + QStringLiteral("alice:S3: CR\u00e4T@127.0.0.1:8080/repo") << local
                << QStringLiteral("alice") << QStringLiteral("S3: CR\u00e4T") << QString()
                << QString();
        }
        QTest::newRow("an IPv6 host")
            << QStringLiteral("http://alice:S3CRET@[::1]:8080/repo")
            << QUrl(QStringLiteral("http://[::1]:8080/repo")) << QStringLiteral("alice")
            << QStringLiteral("S3CRET") << QString() << QString();
        QTest::newRow("a host and port without a scheme")
            << QStringLiteral("localhost:8080/repo")
            << QUrl(QStringLiteral("http://localhost:8080/repo")) << QString() << QString()
            << QString() << QString();
        // A local file's address names no user: an '@' in its path is the path's.
        QTest::newRow("a local file, '@' in its path")
            << QStringLiteral("file:///srv/kit@2/repo")
            << QUrl(QStringLiteral("file:///srv/kit@2/repo")) << QString() << QString() << QString()
            << QString();
        QTest::newRow("a local file without '//', '@' in its path")
            << QStringLiteral("file:/srv/kit@2/repo")
            << QUrl(QStringLiteral("file:/srv/kit@2/repo")) << QString() << QString() << QString()
            << QString();
        QTest::newRow("an ftp host without a scheme")
            << QStringLiteral("ftp.example.org/repo")
            << QUrl(QStringLiteral("ftp://ftp.example.org/repo")) << QString() << QString()
            << QString() << QString();

        // Refused, never read as something else: neither the password nor a piece of it shows.
        const QString ambiguous = QStringLiteral(
            "an '@' stands after its host, where it cannot be told from a user name or password "
            "that holds a '/', '?' or '#'; write these characters percent-encoded: '/' as %2F, "
            "'?' as %3F, '#' as %23 and '@' as %40");
        const QString port = QStringLiteral("its port is not a number from 0 to 65535");
        for (const char *scheme : { "http://", "" }) {
            const QString prefix = QLatin1String(scheme);
            const char *how = *scheme ? "with a scheme" : "without a scheme";
            for (const char *character : { "#", "/", "?" }) {
                QTest::addRow("'%s' in the password, %s", character, how)
                    << prefix
                        + QStringLiteral("alice:S3%1CRET@127.0.0.1:8080/repo")
                              .arg(QLatin1String(character))
                    << QUrl() << QString() << QString()
                    << prefix + QStringLiteral("alice:****@127.0.0.1:8080/repo") << ambiguous;
            }
            QTest::addRow("'#' and '@' in the password, %s", how)
                << prefix + QStringLiteral("alice:S3#C@RET@127.0.0.1:8080/") << QUrl() << QString()
                << QString() << prefix + QStringLiteral("alice:****@127.0.0.1:8080/") << ambiguous;
            QTest::addRow("a password of digits, then '/', %s", how)
                << prefix + QStringLiteral("alice:1234/S3CRET@127.0.0.1:8080/") << QUrl()
                << QString() << QString() << prefix + QStringLiteral("alice:****@127.0.0.1:8080/")
                << ambiguous;
            QTest::addRow("a port out of range, %s", how)
                << prefix + QStringLiteral("alice:S3CRET@127.0.0.1:70000/repo") << QUrl()
                << QString() << QString()
                << prefix + QStringLiteral("alice:****@127.0.0.1:70000/repo") << port;
            QTest::addRow("a port of letters, %s", how)
                << prefix + QStringLiteral("alice:S3CRET@127.0.0.1:80a/") << QUrl() << QString()
                << QString() << prefix + QStringLiteral("alice:****@127.0.0.1:80a/") << port;
            QTest::addRow("no host, %s", how)
                << prefix + QStringLiteral("alice:S3CRET@/repo") << QUrl() << QString() << QString()
                << prefix + QStringLiteral("alice:****@/repo")
                << QStringLiteral("it names no host");
            QTest::addRow("a blank in the host, %s", how)
                << prefix + QStringLiteral("alice:S3CRET@exa mple.org/repo") << QUrl() << QString()
                << QString() << prefix + QStringLiteral("alice:****@exa mple.org/repo")
                << QStringLiteral("it names no valid host");
            QTest::addRow("a '%%' that encodes nothing, %s", how)
                << prefix + QStringLiteral("alice:S3%CRET@127.0.0.1:8080/") << QUrl() << QString()
                << QString() << prefix + QStringLiteral("alice:****@127.0.0.1:8080/")
                << QStringLiteral("a '%' in its user name or password begins no percent-encoded "
                                  "character; write a '%' as %25");
        }
        // Quoted as written, what may be a password masked: not as another address.
        QTest::newRow("a port and an '@' in the path")
            << QStringLiteral("http://127.0.0.1:18431/a@b") << QUrl() << QString() << QString()
            << QStringLiteral("http://127.0.0.1:****@b") << ambiguous;
        QTest::newRow("an '@' in the path")
            << QStringLiteral("http://example.org/kit@1.0") << QUrl() << QString() << QString()
            << QStringLiteral("http://example.org/kit@1.0") << ambiguous;
        QTest::newRow("a scheme without '//'")
            << QStringLiteral("http:alice:S3CRET@127.0.0.1:8080/") << QUrl() << QString()
            << QString() << QStringLiteral("http:****@127.0.0.1:8080/")
            << QStringLiteral("its scheme is not followed by \"//\"");
        QTest::newRow("a line's end")
            << QStringLiteral("http://alice:S3\nCRET@127.0.0.1:8080/") << QUrl() << QString()
            << QString() << QStringLiteral("http://alice:****@127.0.0.1:8080/")
            << QStringLiteral("it holds a control character");

        // A query goes with every request, a fragment with none: it is refused, not dropped,
        // as the files would be asked for elsewhere.
        QTest::newRow("a query")
            << QStringLiteral("http://alice:S3CRET@127.0.0.1:8080/repo/?token=abc&x=%2F")
            << QUrl(QStringLiteral("http://127.0.0.1:8080/repo/?token=abc&x=%2F"))
            << QStringLiteral("alice") << QStringLiteral("S3CRET") << QString() << QString();
        const QString fragment = QStringLiteral("its '#' begins a fragment, which no request "
                                                "takes along; write a '#' of its path or query "
                                                "as %23");
        QTest::newRow("a fragment")
            << QStringLiteral("http://alice:S3CRET@127.0.0.1:8080/repo#main") << QUrl() << QString()
            << QString() << QStringLiteral("http://alice:****@127.0.0.1:8080/repo#main")
            << fragment;
        QTest::newRow("a query and a fragment")
            << QStringLiteral("http://127.0.0.1:8080/repo?token=abc#") << QUrl() << QString()
            << QString() << QStringLiteral("http://127.0.0.1:8080/repo?token=abc#") << fragment;
        QTest::newRow("a local file's fragment")
            << QStringLiteral("file:///srv/kit#2") << QUrl() << QString() << QString()
            << QStringLiteral("file:///srv/kit#2") << fragment;
        QTest::newRow("a local path with '#'")
            << QStringLiteral("/srv/kit#2") << QUrl::fromLocalFile(QStringLiteral("/srv/kit#2"))
            << QString() << QString() << QString() << QString();
        // The local folder, as "file:///srv/kit" names it.
        QTest::newRow("a local file of localhost")
            << QStringLiteral("file://localhost/srv/kit") << QUrl(QStringLiteral("file:///srv/kit"))
            << QString() << QString() << QString() << QString();
        QTest::newRow("a local file of LOCALHOST")
            << QStringLiteral("FILE://LOCALHOST/srv/kit") << QUrl(QStringLiteral("file:///srv/kit"))
            << QString() << QString() << QString() << QString();
        // Another host's file is not the local path after the host: "file://tmp/x" is no
        // "/tmp/x".
        QTest::newRow("a local file of another host")
            << QStringLiteral("file://otherhost/srv/kit") << QUrl() << QString() << QString()
            << QStringLiteral("file://otherhost/srv/kit") << otherHost.arg("otherhost");
        QTest::newRow("a local folder with two slashes only")
            << QStringLiteral("file://tmp/x/repository/") << QUrl() << QString() << QString()
            << QStringLiteral("file://tmp/x/repository/") << otherHost.arg("tmp");
    }

    // An address that did not come as typed (a stored list, a repository's announcement) is
    // held to the same rules before anything is fetched.
    void refusalOf_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("reason"); // empty: taken
        QTest::newRow("a local folder") << QUrl(QStringLiteral("file:///srv/kit")) << QString();
        QTest::newRow("a local folder of localhost")
            << QUrl(QStringLiteral("file://localhost/srv/kit")) << QString();
        QTest::newRow("a local folder with two slashes only")
            << QUrl(QStringLiteral("file://tmp/x/repository/")) << otherHost.arg("tmp");
        QTest::newRow("another host's folder")
            << QUrl(QStringLiteral("FILE://OtherHost/srv/kit")) << otherHost.arg("otherhost");
        QTest::newRow("a web server")
            << QUrl(QStringLiteral("http://otherhost/srv/kit")) << QString();
    }

    void refusalOf()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, reason);
        const QString refusal = Repository::refusalOf(url);
        if (reason.isEmpty()) {
            QCOMPARE(refusal, QString());
            return;
        }
        QCOMPARE(refusal,
                 QStringLiteral("The repository address \"%1\" is refused: %2.")
                     .arg(url.toString(), reason));
    }

    void fromUserInput()
    {
        QFETCH(QString, input);
        QFETCH(QUrl, url);
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(QString, shown);
        QFETCH(QString, reason);

        QString problem;
        const Repository r = Repository::fromUserInput(input, &problem);
        QString urlProblem;
        const QUrl written = Repository::urlFromUserInput(input, &urlProblem);
        QCOMPARE(urlProblem, problem);
        if (!reason.isEmpty()) {
            QCOMPARE(
                problem,
                QStringLiteral("The repository address \"%1\" is refused: %2.").arg(shown, reason));
            QVERIFY2(!problem.contains(QLatin1String("S3")), qPrintable(problem));
            QVERIFY2(!problem.contains(QLatin1String("CRET")), qPrintable(problem));
            QVERIFY(written.isEmpty());
            QVERIFY(r.url().isEmpty());
            QVERIFY(!r.isValid());
            QCOMPARE(Repository::fromUserInput(input), Repository());
            return;
        }
        QCOMPARE(problem, QString());
        QCOMPARE(r.url(), url);
        QVERIFY(r.url().userInfo().isEmpty());
        QCOMPARE(r.username(), username);
        QCOMPARE(r.password(), password);
        QVERIFY(r.isEnabled());
        QVERIFY(!r.isDefault());
        // Read for a place that keeps the credentials in the address, it holds the same.
        QCOMPARE(written.userName(), username);
        QCOMPARE(written.password(), password);
        QCOMPARE(written.adjusted(QUrl::RemoveUserInfo), url);
    }

    void fromUserInputLocalPath()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const Repository r = Repository::fromUserInput(dir.path());
        QCOMPARE(r.url().scheme(), QStringLiteral("file"));
        QCOMPARE(QDir(r.url().toLocalFile()), QDir(dir.path()));
        QVERIFY(r.isEnabled());
        QVERIFY(!r.isDefault());
    }
};

QTEST_GUILESS_MAIN(tst_Repository)
#include "tst_repository.moc"
