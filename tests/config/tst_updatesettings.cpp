/*
 * Checks that UpdateSettings gives defaults on an empty store, persists its values to the per-user
 * file QSettings derives from the organisation and application names, and lets all instances share
 * one store once setSettingsSource() installs an external QSettings. initTestCase() redirects
 * XDG_CONFIG_HOME into a temporary directory before any settings object exists, so the real user
 * store is never touched. cleanup() resets the source to null after every test, so each test
 * starts on the own store. Repository storage is expected to keep only URLs and to fall back to
 * the installer configuration resource when the store holds none.
 */
#include "installer/payload/errors.h"
#include "installer/config/updatesettings.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using Pakmor::Repository;
using Pakmor::UpdateSettings;

// Sets compare regardless of order, so the repository tests compare contents without depending on
// the order the store returns them in.
typedef QSet<Repository> RepositorySet;

class tst_UpdateSettings : public QObject
{
    Q_OBJECT

private:
    // Kept for the whole run because XDG_CONFIG_HOME points into it; it is removed with the test
    // object.
    QTemporaryDir m_home;

    // Reduces repositories to their URLs, so a comparison ignores the flags and credentials that
    // the store does not keep.
    static QSet<QUrl> urls(const RepositorySet &repositories)
    {
        QSet<QUrl> result;
        for (const Repository &r : repositories)
            result.insert(r.url());
        return result;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // A store of its own for every run; the settings paths are fixed on first use.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path()));
        // These two names become the folder and file name of the own store, which valuesPersist()
        // finds below the temporary home.
        QCoreApplication::setOrganizationName(QStringLiteral("KitwardenTest"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_updatesettings"));
    }

    // Runs after every test function, failed ones too, so an external QSettings living on a test's
    // stack is never left installed for the next test.
    void cleanup() { UpdateSettings::setSettingsSource(nullptr); }

    void freshStoreDefaults()
    {
        const UpdateSettings settings;
        QCOMPARE(settings.updateInterval(), 604800);
        QVERIFY(!settings.checkOnlyImportantUpdates());
        // An empty result and an invalid QDateTime stand for "never checked".
        QVERIFY(settings.lastResult().isEmpty());
        QVERIFY(!settings.lastCheck().isValid());
    }

    void valuesPersist()
    {
        const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);
        {
            // Destroyed at the end of this block, so the reads below come from a new instance over
            // the same store, not from this one.
            UpdateSettings settings;
            settings.setUpdateInterval(3600);
            settings.setLastCheck(when);
            // The non-ASCII character checks that the text round-trips unchanged.
            settings.setLastResult(QStringLiteral("2 updates \u00e4vailable"));
            settings.setCheckOnlyImportantUpdates(true);
        }
        const UpdateSettings settings;
        QCOMPARE(settings.updateInterval(), 3600);
        QCOMPARE(settings.lastCheck(), when);
        QCOMPARE(settings.lastResult(), QStringLiteral("2 updates \u00e4vailable"));
        QVERIFY(settings.checkOnlyImportantUpdates());

        // The file lies under the temporary home, which shows the XDG_CONFIG_HOME redirect took
        // effect.
        QVERIFY(QFile::exists(
            m_home.filePath(QStringLiteral("KitwardenTest/tst_updatesettings.conf"))));
    }

    void externalSource()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QSettings external(dir.filePath(QStringLiteral("external.ini")), QSettings::IniFormat);
        // Every UpdateSettings made from here on reads and writes this object until the source is
        // reset, so the object must outlive those instances.
        UpdateSettings::setSettingsSource(&external);

        UpdateSettings first;
        UpdateSettings second;
        // A write through one instance is seen at once through the other, so they share the source
        // instead of holding copies.
        first.setUpdateInterval(42);
        QCOMPARE(second.updateInterval(), 42);
        second.setLastResult(QStringLiteral("shared"));
        QCOMPARE(first.lastResult(), QStringLiteral("shared"));
        // Values sit in the "updatesettings" group; the interval is stored under "interval".
        QCOMPARE(external.value(QStringLiteral("updatesettings/interval")).toInt(), 42);

        // Back to the own stores: the external values are not seen there.
        UpdateSettings::setSettingsSource(nullptr);
        const UpdateSettings own;
        // Only inequality is checked, because the own store may still hold what valuesPersist()
        // wrote earlier.
        QVERIFY(own.updateInterval() != 42);
        QVERIFY(own.lastResult() != QStringLiteral("shared"));
    }

    void repositoriesKeepOnlyUrls()
    {
        Repository secured(QUrl(QStringLiteral("https://example.org/secure")), true);
        secured.setUsername(QStringLiteral("user"));
        secured.setPassword(QStringLiteral("secret"));
        secured.setEnabled(false);
        const RepositorySet stored {
            secured, Repository(QUrl(QStringLiteral("http://example.org/a")), false),
            Repository(QUrl(QStringLiteral("ftp://example.org/b")), true)
        };
        {
            UpdateSettings settings;
            settings.setRepositories(stored);
        }
        UpdateSettings settings;
        const RepositorySet read = settings.repositories();
        // Every repository comes back enabled, not default and without credentials, whatever flags
        // and credentials it was stored with.
        QCOMPARE(urls(read), urls(stored));
        for (const Repository &r : read) {
            QVERIFY(r.isEnabled());
            QVERIFY(!r.isDefault());
            QVERIFY(r.username().isEmpty());
            QVERIFY(r.password().isEmpty());
        }

        // A shorter list replaces the longer one completely.
        const RepositorySet fewer { Repository(QUrl(QStringLiteral("http://example.org/c")),
                                               false) };
        settings.setRepositories(fewer);
        QCOMPARE(settings.repositories(), fewer);
        // A QSettings without arguments opens the same own store; the array size drops to 1 and
        // the second entry's key is gone, so old entries are removed rather than left behind.
        QSettings raw;
        QCOMPARE(raw.value(QStringLiteral("updatesettings/repositories/size")).toInt(), 1);
        QVERIFY(!raw.contains(QStringLiteral("updatesettings/repositories/2/url")));
    }

    void repositoriesFallBackToInstallerConfiguration()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QSettings empty(dir.filePath(QStringLiteral("empty.ini")), QSettings::IniFormat);
        UpdateSettings::setSettingsSource(&empty);

        const UpdateSettings settings;
        const RepositorySet fallback = settings.repositories();
        // The empty source holds no repositories, so the set comes from the installer
        // configuration: one URL, enabled.
        QCOMPARE(urls(fallback),
                 QSet<QUrl>({ QUrl(QStringLiteral("http://example.org/updates")) }));
        QVERIFY(fallback.cbegin()->isEnabled());

        // Without an installer configuration the caller learns why.
        Q_CLEANUP_RESOURCE(installerconfig);
        QVERIFY_EXCEPTION_THROWN(settings.repositories(), Pakmor::Error);
        // Registered again so the installer configuration is available to anything that runs after
        // this test.
        Q_INIT_RESOURCE(installerconfig);
    }
};

QTEST_GUILESS_MAIN(tst_UpdateSettings)
#include "tst_updatesettings.moc"
