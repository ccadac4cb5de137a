#include "updater/records/application.h"
#include "updater/records/configurationinterface.h"
#include "updater/records/packagesinfo.h"
#include "common/testutils.h"
#include "updater/discovery/updatesourcesinfo.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace VexoUpdater;

namespace {

// Keeps the values in a map the test still reads after the application deleted the store.
class MemoryConfig : public ConfigurationInterface
{
public:
    explicit MemoryConfig(QVariantMap *values)
        : m_values(values)
    { }
    QVariant value(const QString &key) const override { return m_values->value(key); }
    void setValue(const QString &key, const QVariant &value) override
    {
        m_values->insert(key, value);
    }

private:
    QVariantMap *m_values;
};

} // namespace

class tst_Application : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private Q_SLOTS:
    void delayedDeletion()
    {
        const QString deletable = m_dir.filePath("deletable");
        const QString gone = m_dir.filePath("gone");
        const QString stuck = m_dir.filePath("stuck"); // a directory cannot be removed as a file
        KwTest::writeFile(deletable, "x");
        KwTest::writeFile(stuck + "/inside", "x");

        QVariantMap values;
        values.insert("FilesForDelayedDeletion", QStringList() << deletable << gone << stuck);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Could not delete file %1: ")
                                                    .arg(QRegularExpression::escape(stuck))));
        {
            Application app(new MemoryConfig(&values));
            QVERIFY(!QFile::exists(deletable));
            QCOMPARE(app.filesForDelayedDeletion(), QStringList(stuck));
            QCOMPARE(values.value("FilesForDelayedDeletion").toStringList(), QStringList(stuck));

            app.addFilesForDelayedDeletion(QStringList() << stuck << gone);
            QCOMPARE(app.filesForDelayedDeletion(), QStringList() << stuck << stuck << gone);
            QCOMPARE(values.value("FilesForDelayedDeletion").toStringList(),
                     app.filesForDelayedDeletion());
        }

        // Nothing stored: an empty list is written all the same.
        QVariantMap empty;
        Application app(new MemoryConfig(&empty));
        QVERIFY(empty.contains("FilesForDelayedDeletion"));
        QCOMPARE(empty.value("FilesForDelayedDeletion").toStringList(), QStringList());
    }

    void defaultStoreUsesSettings()
    {
        const QString file = m_dir.filePath("kept-by-settings");
        {
            Application app;
            app.addFilesForDelayedDeletion(QStringList(file));
        }
        QSettings settings;
        QCOMPARE(settings.value("VexoUpdater/FilesForDelayedDeletion").toStringList(),
                 QStringList(file));
        settings.remove("VexoUpdater");
    }

    // Each start writes the list back; the settings file is only replaced when that changes
    // what it holds.
    void storeWrittenOnlyWhenChanged()
    {
        QSettings settings;
        settings.remove(QStringLiteral("VexoUpdater"));
        settings.sync();
        const QString path = settings.fileName();
        const auto inode = [&path]() {
            struct stat status = {};
            return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino
                                                                             : ino_t(0);
        };

        // Nothing stored: the empty list is written.
        {
            Application app;
        }
        settings.sync();
        QVERIFY(settings.contains(QStringLiteral("VexoUpdater/FilesForDelayedDeletion")));
        const ino_t written = inode();
        QVERIFY(written != 0);
        {
            Application app;
        }
        QCOMPARE(inode(), written);

        // A pending file that is gone by now changes the list.
        settings.setValue(QStringLiteral("VexoUpdater/FilesForDelayedDeletion"),
                          QStringList(m_dir.filePath(QStringLiteral("gone"))));
        settings.sync();
        const ino_t pending = inode();
        {
            Application app;
        }
        QVERIFY(inode() != pending);
        settings.sync();
        QVERIFY(settings.value(QStringLiteral("VexoUpdater/FilesForDelayedDeletion"))
                    .toStringList()
                    .isEmpty());
        settings.remove(QStringLiteral("VexoUpdater"));
    }

    void filesAndInstance()
    {
        QVariantMap values;
        QVERIFY(!Application::instance());
        auto *app = new Application(new MemoryConfig(&values));
        QCOMPARE(Application::instance(), app);
        const QString appDir = QCoreApplication::applicationDirPath();
        QCOMPARE(app->applicationDirectory(), appDir);
        QCOMPARE(app->packagesXMLFileName(), appDir + "/Packages.xml");
        QCOMPARE(app->updateSourcesXMLFileName(), appDir + "/UpdateSources.xml");
        QCOMPARE(app->packagesInfo()->application(), app);
        QCOMPARE(app->updateSourcesInfo()->parent(), app);

        // The stored directory again: no new read.
        QSignalSpy reset(app->packagesInfo(), &PackagesInfo::reset);
        app->setApplicationDirectory(appDir);
        QCOMPARE(reset.count(), 0);

        const QString dir = m_dir.filePath("appdir");
        QVERIFY(QDir().mkpath(dir));
        app->setApplicationDirectory(dir);
        QCOMPARE(reset.count(), 1);
        QCOMPARE(app->packagesXMLFileName(), dir + "/Packages.xml");

        // A file that does not exist yet is valid: its (empty) values count.
        app->packagesInfo()->setCompatLevel(3);
        QVERIFY(app->applicationName().isEmpty());
        QCOMPARE(app->compatLevel(), 3);

        app->addUpdateSource("repo", "Repo", QString(), QUrl("resource://metadata/"), 0);
        QCOMPARE(app->updateSourcesInfo()->updateSourceInfo(0).priority, 0);
        app->updateSourcesInfo()->setModified(false);

        // Not valid (parse error, or no file name): the running program's values.
        const QString broken = m_dir.filePath("broken.xml");
        KwTest::writeFile(broken, "<Packages>");
        app->setPackagesXMLFileName(broken);
        QCOMPARE(app->applicationName(), QCoreApplication::applicationName());
        QCOMPARE(app->compatLevel(), -1);
        QVERIFY(app->applicationVersion().isEmpty());

        // Destruction writes the pending installed-packages record.
        const QString components = m_dir.filePath("components.xml");
        app->setPackagesXMLFileName(components);
        app->packagesInfo()->installPackage("p", "1", QString(), QString(), QStringList(), false,
                                            false, 0, QString());
        delete app;
        QVERIFY(!Application::instance());
        QVERIFY(KwTest::readFile(components).contains("<Name>p</Name>"));
    }
};

QTEST_GUILESS_MAIN(tst_Application)
#include "tst_application.moc"
