// Addresses in text lose their password, and nothing else: the user stays, and text that holds
// no user information is left as it is.
#include "updater/common/urltext.h"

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
        QTest::newRow("port, then a mail address") << "http://host:80 mail@example.com"
                                                   << "http://host:80 mail@example.com";
        QTest::newRow("no address") << "user:pw@host"
                                    << "user:pw@host";
    }

    void withoutPasswords()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(VexoUpdater::withoutPasswords(text), shown);
    }
};

QTEST_GUILESS_MAIN(tst_UrlText)
#include "tst_urltext.moc"
