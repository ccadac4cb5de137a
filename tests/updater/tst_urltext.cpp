// Addresses in text lose their password, and nothing else: the user stays, and text that holds
// no password is left as it is. An address the program holds loses its password whatever
// characters it holds, in every form in which it is written; an address as the user wrote it is
// quoted as written, its password masked; free text is read word by word.
#include "updater/common/urltext.h"

#include <QUrl>
#include <QtTest>

class tst_UrlText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void withoutPasswords_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");

        QTest::newRow("user and password") << "Could not fetch http://alice:pw@host/repo/x.7z"
                                           << "Could not fetch http://alice@host/repo/x.7z";
        QTest::newRow("no path") << "ftp://bob:pw@host"
                                 << "ftp://bob@host";
        QTest::newRow("port") << "https://bob:pw@host:8443/r"
                              << "https://bob@host:8443/r";
        QTest::newRow("password holding '@' and ':'") << "http://bob:p@s:s@host/r"
                                                      << "http://bob@host/r";
        QTest::newRow("encoded password") << "http://bob:p%40ss@host/"
                                          << "http://bob@host/";
        QTest::newRow("no user") << "http://:pw@host/"
                                 << "http://@host/";
        QTest::newRow("two addresses") << "http://a:1@h/x, http://b:2@h/y"
                                       << "http://a@h/x, http://b@h/y";
        QTest::newRow("quoted") << "\"http://a:1@h/\""
                                << "\"http://a@h/\"";
        QTest::newRow("user only") << "http://alice@host/"
                                   << "http://alice@host/";
        QTest::newRow("port, no user") << "http://127.0.0.1:8080/r"
                                       << "http://127.0.0.1:8080/r";
        QTest::newRow("port and path, then a mail address") << "http://host:80/ mail@example.com"
                                                            << "http://host:80/ mail@example.com";
        QTest::newRow("no address") << "user:pw@host"
                                    << "user:pw@host";
        QTest::newRow("encoded '#' and '/'") << "ftp://carol:p%23w%2Fx@host/"
                                             << "ftp://carol@host/";
        // A blank or a line's end ends the user information, as a path, a query or a fragment
        // do: a word after the address is not part of it.
        QTest::newRow("no path, then a user's mail address")
            << "Connecting to http://localhost:8080 as bob@example.com failed"
            << "Connecting to http://localhost:8080 as bob@example.com failed";
        QTest::newRow("a port, then a mail address")
            << "http://host:8080 contact admin@example.com"
            << "http://host:8080 contact admin@example.com";
        QTest::newRow("an IPv6 host, then a user") << "http://[::1]:8080 user@x"
                                                   << "http://[::1]:8080 user@x";
        QTest::newRow("a password, then a mail address")
            << "Error for http://alice:s3cret@host (contact admin@example.com)"
            << "Error for http://alice@host (contact admin@example.com)";
        QTest::newRow("a tab, then a user and password of another kind")
            << "Mirror http://mirror:21\tlogin ftp:anonymous@mirror"
            << "Mirror http://mirror:21\tlogin ftp:anonymous@mirror";
        QTest::newRow("the line ends the address") << "http://carol:pw@host\nmail:x@example.com"
                                                   << "http://carol@host\nmail:x@example.com";
        QTest::newRow("an address after one without a path")
            << "Source: http://host:80, Target: ftp://u:p@h/"
            << "Source: http://host:80, Target: ftp://u@h/";
    }

    void withoutPasswords()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(VexoUpdater::withoutPasswords(text), shown);
    }

    // An address that the program holds as text, typed or read: its user information runs
    // from the scheme to the last '@' before the next address, whatever it holds.
    void addressText_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("shown");

        QTest::newRow("a blank in the password") << "http://carol:pw x@host/"
                                                 << "http://carol:****@host/";
        QTest::newRow("blanks and an '@'") << "http://carol: p @ w @host:8080/r"
                                           << "http://carol:****@host:8080/r";
        QTest::newRow("a blank, no path") << "http://carol:pw x@host"
                                          << "http://carol:****@host";
        QTest::newRow("'#' and '/', not encoded") << "ftp://carol:p#w/x y@host/"
                                                  << "ftp://carol:****@host/";
        QTest::newRow("encoded") << "https://carol:a%20b%23c%40d%2Fe@host:8443/r?1"
                                 << "https://carol:****@host:8443/r?1";
        QTest::newRow("an option's value") << "--addRepository=http://u:p w@h/r"
                                           << "--addRepository=http://u:****@h/r";
        QTest::newRow("a list") << "http://h/r,ftp://u:p w@h/,http://v:q#@h"
                                << "http://h/r,ftp://u:****@h/,http://v:****@h";
        // Each character that ends the authority, in a password written with or without the
        // scheme, and a port out of range: however QUrl would read it, the password goes.
        for (const char *character : { "#", "@", "/", "?" }) {
            const QString password = QStringLiteral("S3%1CRET").arg(QLatin1String(character));
            for (const char *scheme : { "http://", "" }) {
                const QString prefix = QLatin1String(scheme);
                QTest::addRow("'%s' in the password, %s", character,
                              *scheme ? "with a scheme" : "without a scheme")
                    << prefix + QStringLiteral("alice:") + password + "@127.0.0.1:8080/"
                    << prefix + QStringLiteral("alice:****@127.0.0.1:8080/");
            }
        }
        QTest::newRow("a port out of range") << "http://alice:S3CRET@127.0.0.1:70000/"
                                             << "http://alice:****@127.0.0.1:70000/";
        QTest::newRow("a port out of range, without a scheme") << "alice:S3CRET@127.0.0.1:70000/"
                                                               << "alice:****@127.0.0.1:70000/";
        QTest::newRow("without a scheme, no path") << "alice:S3CRET@127.0.0.1"
                                                   << "alice:****@127.0.0.1";
        QTest::newRow("an option's value without a scheme")
            << "--setTempRepository=alice:S3#CRET@h/"
            << "--setTempRepository=alice:****@h/";
        QTest::newRow("a list, the first without a scheme") << "alice:S3/C@h/,http://h2/r"
                                                            << "alice:****@h/,http://h2/r";
        // What QUrl reads as a port and a path: the '@' there may end a password holding a
        // '/', which is masked with all up to it; the rest stays as written.
        QTest::newRow("a password of digits, then '/'") << "http://alice:1234/S3CRET@h:8080/"
                                                        << "http://alice:****@h:8080/";
        QTest::newRow("a list, then such an address") << "http://h/r,http://alice:12/S3@h2/"
                                                      << "http://h/r,http://alice:****@h2/";
        QTest::newRow("an address, then an '@' in the path") << "http://carol@host:8080/pkg@1.0/"
                                                             << "http://carol@host:****@1.0/";
        QTest::newRow("a port and an '@' in the path") << "http://host:8080/pkg@1.0"
                                                       << "http://host:****@1.0";
        QTest::newRow("a port and an '@' in the path, no letters") << "http://127.0.0.1:18431/a@b"
                                                                   << "http://127.0.0.1:****@b";
        QTest::newRow("an empty password") << "http://carol:@host/"
                                           << "http://carol:@host/";
        QTest::newRow("masked already") << "http://carol:****@host/"
                                        << "http://carol:****@host/";
        // Nothing to leave out: the text as it is.
        QTest::newRow("no password") << "http://carol@host:8080/pkg/"
                                     << "http://carol@host:8080/pkg/";
        QTest::newRow("an '@' in the path") << "http://host/pkg@1.0"
                                            << "http://host/pkg@1.0";
        QTest::newRow("a path") << "/home/carol/repo@2"
                                << "/home/carol/repo@2";
        QTest::newRow("no address") << "Select=a,b"
                                    << "Select=a,b";
    }

    void addressText()
    {
        QFETCH(QString, address);
        QFETCH(QString, shown);
        QCOMPARE(VexoUpdater::addressText(address), shown);
    }

    // A password as QUrl holds it, in each form the program writes an address: through the
    // formatting helpers whatever it holds, and once more in free text, where the address is
    // written encoded.
    void passwordsOfAddresses_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("a blank") << "pw x";
        QTest::newRow("'#'") << "p#w";
        QTest::newRow("'@'") << "p@w";
        QTest::newRow("'/'") << "p/w";
        QTest::newRow("all of them and ':'") << "a b#c@d/e?f:g";
    }

    void passwordsOfAddresses()
    {
        QFETCH(QString, password);
        QUrl url(QStringLiteral("http://host:8080/repo/Updates.xml?123"));
        url.setUserName(QStringLiteral("carol"));
        url.setPassword(password);
        const QString shown = QStringLiteral("http://carol@host:8080/repo/Updates.xml?123");
        const QString masked = QStringLiteral("http://carol:****@host:8080/repo/Updates.xml?123");
        QCOMPARE(VexoUpdater::urlText(url), shown);
        QCOMPARE(VexoUpdater::addressText(url.toString()), masked);
        QCOMPARE(VexoUpdater::addressText(QString::fromLatin1(url.toEncoded())), masked);
        // A masked address leaves the program as it is.
        QCOMPARE(VexoUpdater::withoutPasswords(masked), masked);
        // As a line of the log may hold it, with an address of mail after it.
        const QString line = QStringLiteral("\"%1\" was refused, ask carol@example.com");
        QCOMPARE(VexoUpdater::withoutPasswords(line.arg(VexoUpdater::urlText(url))),
                 line.arg(shown));
        QCOMPARE(VexoUpdater::withoutPasswords(line.arg(QString::fromLatin1(url.toEncoded()))),
                 line.arg(shown));
    }
};

QTEST_GUILESS_MAIN(tst_UrlText)
#include "tst_urltext.moc"
