#include "installer/config/repository.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using Pakmor::Repository;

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
        QTest::newRow("plain") << QStringLiteral("http://example.org/repo")
                               << QUrl(QStringLiteral("http://example.org/repo")) << QString()
                               << QString();
        QTest::newRow("credentials") << QStringLiteral("https://user:pw@example.org/repo")
                                     << QUrl(QStringLiteral("https://example.org/repo"))
                                     << QStringLiteral("user") << QStringLiteral("pw");
        QTest::newRow("encoded credentials")
            << QStringLiteral("ftp://us%40er:p%3Aw%C3%A4@example.org/repo")
            << QUrl(QStringLiteral("ftp://example.org/repo")) << QStringLiteral("us@er")
            << QStringLiteral("p:w\u00e4");
        QTest::newRow("host only")
            << QStringLiteral("example.org/repo") << QUrl(QStringLiteral("http://example.org/repo"))
            << QString() << QString();
    }

    void fromUserInput()
    {
        QFETCH(QString, input);
        QFETCH(QUrl, url);
        QFETCH(QString, username);
        QFETCH(QString, password);

        const Repository r = Repository::fromUserInput(input);
        QCOMPARE(r.url(), url);
        QVERIFY(r.url().userInfo().isEmpty());
        QCOMPARE(r.username(), username);
        QCOMPARE(r.password(), password);
        QVERIFY(r.isEnabled());
        QVERIFY(!r.isDefault());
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
