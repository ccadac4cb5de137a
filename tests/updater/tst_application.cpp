#include "updater/records/application.h"
#include "updater/records/configurationinterface.h"
#include "updater/records/packagesinfo.h"
#include "common/testutils.h"
#include "updater/discovery/updatesourcesinfo.h"

#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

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
    // A start deletes what its installation listed; the rest of the list is other
    // installations' and stays as it was.
    void delayedDeletion()
    {
        const QString installation = m_dir.filePath("installation");
        const QString deletable = installation + "/deletable";
        const QString gone = installation + "/gone";
        const QString stuck = installation + "/stuck"; // a folder cannot be removed as a file
        const QString elsewhere = m_dir.filePath("elsewhere/file");
        QVERIFY(KwTest::writeFile(deletable, "x"));
        QVERIFY(KwTest::writeFile(stuck + "/inside", "x"));
        QVERIFY(KwTest::writeFile(elsewhere, "x"));

        QVariantMap values;
        values.insert("FilesForDelayedDeletion",
                      QStringList() << deletable << elsewhere << gone << stuck);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Could not delete file %1: ")
                                                    .arg(QRegularExpression::escape(stuck))));
        {
            Application app(new MemoryConfig(&values));
            // Nothing is deleted before the installation is known.
            QVERIFY(QFile::exists(deletable));
            QCOMPARE(app.filesForDelayedDeletion(),
                     QStringList() << deletable << elsewhere << gone << stuck);

            app.deleteFilesForDelayedDeletion(installation);
            QVERIFY(!QFile::exists(deletable));
            QVERIFY(QFile::exists(elsewhere));
            const QStringList left = QStringList() << elsewhere << stuck;
            QCOMPARE(app.filesForDelayedDeletion(), left);
            QCOMPARE(values.value("FilesForDelayedDeletion").toStringList(), left);

            // Added to what the store holds, also what another run stored meanwhile.
            const QString other = m_dir.filePath("other/file");
            values.insert("FilesForDelayedDeletion", left + QStringList(other));
            app.addFilesForDelayedDeletion(QStringList() << stuck << gone);
            QCOMPARE(app.filesForDelayedDeletion(),
                     QStringList() << left << other << stuck << gone);
            QCOMPARE(values.value("FilesForDelayedDeletion").toStringList(),
                     app.filesForDelayedDeletion());
        }

        // Nothing stored: nothing is written either.
        QVariantMap empty;
        Application app(new MemoryConfig(&empty));
        app.deleteFilesForDelayedDeletion(installation);
        QVERIFY(empty.isEmpty());
    }

    // Of a listed path inside the installation's folder (as the folder resolves, however the
    // path spells it), only one that stays inside and is this user's is deleted. Another
    // installation's entry stays listed while its file is there.
    void delayedDeletionKeepsToItsInstallation_data()
    {
        QTest::addColumn<QString>("listed"); // relative to the test's folder
        QTest::addColumn<bool>("listedAfter");
        QTest::addColumn<bool>("there"); // the file, afterwards

        QTest::newRow("through a link that leads out") << "installation/out/file" << true << true;
        QTest::newRow("up and out by name") << "installation/../outside/file" << true << true;
        QTest::newRow("beside, with the installation's name as prefix")
            << "installation-other/file" << true << true;
        QTest::newRow("another user's") << "installation/theirs" << false << true;
        QTest::newRow("through a link to the installation's folder")
            << "link-to-installation/listed" << false << false;
        QTest::newRow("of an installation that is gone")
            << "gone-installation/file" << false << false;
    }

    void delayedDeletionKeepsToItsInstallation()
    {
        QFETCH(QString, listed);
        QFETCH(bool, listedAfter);
        QFETCH(bool, there);
        const QString installation = m_dir.filePath("installation");
        QVERIFY(KwTest::writeFile(installation + "/kept", "x"));
        QVERIFY(KwTest::writeFile(installation + "/listed", "x"));
        QFile::remove(m_dir.filePath("link-to-installation"));
        QVERIFY(QFile::link(installation, m_dir.filePath("link-to-installation")));
        QVERIFY(KwTest::writeFile(m_dir.filePath("outside/file"), "x"));
        QVERIFY(KwTest::writeFile(m_dir.filePath("installation-other/file"), "x"));
        QFile::remove(installation + "/out");
        QVERIFY(QFile::link(m_dir.filePath("outside"), installation + "/out"));
        const QString theirs = installation + "/theirs";
        QVERIFY(KwTest::writeFile(theirs, "x"));
        if (listed.endsWith("theirs")) {
            if (::geteuid() != 0)
                QSKIP("needs root to give a file to another user");
            QCOMPARE(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
            QTest::ignoreMessage(QtWarningMsg,
                                 qPrintable(QStringLiteral("Not deleting file %1: it belongs "
                                                           "to another user.")
                                                .arg(theirs)));
        }

        const QString path = m_dir.filePath(listed);
        QVariantMap values;
        values.insert("FilesForDelayedDeletion", QStringList(path));
        Application app(new MemoryConfig(&values));
        app.deleteFilesForDelayedDeletion(installation);
        QCOMPARE(QFileInfo::exists(path), there);
        QCOMPARE(app.filesForDelayedDeletion(), listedAfter ? QStringList(path) : QStringList());
        QVERIFY(QFile::exists(m_dir.filePath("outside/file")));
        QVERIFY(QFile::exists(installation + "/kept"));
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

    // A start writes the list back only when it changed, and writes nothing when nothing is
    // stored: the settings file is not even made.
    void storeWrittenOnlyWhenChanged()
    {
        QSettings settings;
        settings.remove(QStringLiteral("VexoUpdater"));
        settings.sync();
        const QString path = settings.fileName();
        QFile::remove(path);
        const auto inode = [&path]() {
            struct stat status = {};
            return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino
                                                                             : ino_t(0);
        };
        const QString installation = m_dir.filePath(QStringLiteral("installation"));

        {
            Application app;
            app.deleteFilesForDelayedDeletion(installation);
        }
        QCOMPARE(inode(), ino_t(0));

        // A pending file of another installation stays, and the file with it.
        const QStringList others(m_dir.filePath(QStringLiteral("other/pending")));
        QVERIFY(KwTest::writeFile(others.first(), "x"));
        settings.setValue(QStringLiteral("VexoUpdater/FilesForDelayedDeletion"), others);
        settings.sync();
        const ino_t written = inode();
        QVERIFY(written != 0);
        {
            Application app;
            app.deleteFilesForDelayedDeletion(installation);
        }
        QCOMPARE(inode(), written);

        // One of this installation that is gone by now changes the list.
        settings.setValue(QStringLiteral("VexoUpdater/FilesForDelayedDeletion"),
                          QStringList(installation + QStringLiteral("/gone")) + others);
        settings.sync();
        const ino_t pending = inode();
        {
            Application app;
            app.deleteFilesForDelayedDeletion(installation);
        }
        QVERIFY(inode() != pending);
        settings.sync();
        QCOMPARE(
            settings.value(QStringLiteral("VexoUpdater/FilesForDelayedDeletion")).toStringList(),
            others);
        settings.remove(QStringLiteral("VexoUpdater"));
    }

    // Root given another user's HOME (sudo -E) finds that user's settings: it neither acts on
    // their list nor writes into their folder.
    void anotherUsersSettingsAreLeftAlone()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to give the settings to another user");
        const QString installation = m_dir.filePath(QStringLiteral("installation"));
        const QString listed = installation + QStringLiteral("/listed");
        QVERIFY(KwTest::writeFile(listed, "x"));
        QString path;
        {
            QSettings settings;
            settings.setValue(QStringLiteral("VexoUpdater/FilesForDelayedDeletion"),
                              QStringList(listed));
            settings.sync();
            path = settings.fileName();
        }
        const QString folder = QFileInfo(path).path();
        const QByteArray before = KwTest::readFile(path);
        const auto giveTo = [&](uint user) {
            return ::chown(QFile::encodeName(path).constData(), user, user) == 0
                && ::chown(QFile::encodeName(folder).constData(), user, user) == 0;
        };
        // Back to this user and empty, also when a check fails: the tests after this one (and
        // the next run of this program) use the same settings file.
        const auto restore = qScopeGuard([&]() {
            giveTo(0);
            QSettings().remove(QStringLiteral("VexoUpdater"));
        });
        QVERIFY(giveTo(65534));
        {
            Application app;
            QCOMPARE(app.filesForDelayedDeletion(), QStringList());
            app.deleteFilesForDelayedDeletion(installation);
            app.addFilesForDelayedDeletion(QStringList(installation + QStringLiteral("/more")));
        }
        const QStringList entries
            = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QVERIFY(QFile::exists(listed));
        QCOMPARE(entries, QStringList(QFileInfo(path).fileName()));
        QCOMPARE(KwTest::readFile(path), before);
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
