// Addresses in text lose their password, and nothing else: the user stays, and text that holds
// no user information is left as it is. The password is found by the address's structure,
// whatever characters it holds, in every form in which an address is written.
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
        // Only a path, a query or a fragment ends the user information, as the address reads.
        QTest::newRow("a blank in the password") << "Fetching http://carol:pw x@host/ failed"
                                                 << "Fetching http://carol@host/ failed";
        QTest::newRow("blanks and an '@'") << "http://carol: p @ w @host:8080/r"
                                           << "http://carol@host:8080/r";
        QTest::newRow("encoded '#' and '/'") << "ftp://carol:p%23w%2Fx@host/"
                                             << "ftp://carol@host/";
        QTest::newRow("a blank, no path") << "\"http://carol:pw x@host\" failed"
                                          << "\"http://carol@host\" failed";
        QTest::newRow("the line ends the address") << "http://carol:pw x@host\nmail@example.com"
                                                   << "http://carol@host\nmail@example.com";
        QTest::newRow("an address after one without a path")
            << "Source: http://host, Target: ftp://u:p w@h/"
            << "Source: http://host, Target: ftp://u@h/";
    }

    void withoutPasswords()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(VexoUpdater::withoutPasswords(text), shown);
    }

    // A password as QUrl writes it, in each form the program writes addresses: characters that
    // would end the user information encoded, a blank as it is where the form decodes.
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
        const QStringList forms = {
            url.toString(),
            QString::fromLatin1(url.toEncoded()),
            // As a line of the log may hold it, with an address of mail after it.
            QStringLiteral("\"%1\" was refused, ask carol@example.com").arg(url.toString()),
        };
        for (const QString &form : forms) {
            // The password as this form writes it, with its ':'.
            const int start = form.indexOf(QLatin1String("carol:")) + 5;
            const int end = form.lastIndexOf(QLatin1String("@host:8080"));
            QVERIFY2(start > 4 && end > start, qPrintable(form));
            QCOMPARE(VexoUpdater::withoutPasswords(form), QString(form).remove(start, end - start));
        }
    }
};

QTEST_GUILESS_MAIN(tst_UrlText)
#include "tst_urltext.moc"
