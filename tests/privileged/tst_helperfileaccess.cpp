// FileAccess's operations with forwarding off and on (through a real helper): each keeps its
// contract either way, above all that none of them writes through a link.
#include "privileged/helperfixture.h"
#include "updater/files/fileaccess.h"
#include "common/testutils.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Forwarding on for the life of the object, when asked for.
struct Forwarding
{
    explicit Forwarding(bool on) { Pakmor::FSEngineClientHandler::instance()->setActive(on); }
    ~Forwarding() { Pakmor::FSEngineClientHandler::instance()->setActive(false); }
};

} // namespace

class tst_HelperFileAccess : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_victim;

    QString path(const QString &name) const { return m_dir->filePath(name); }

private Q_SLOTS:
    void initTestCase() { QVERIFY(KwTest::startHelper(QStringLiteral(KW_HELPER_SERVER))); }
    void cleanupTestCase() { KwTest::stopHelper(); }

    // Every case starts with a victim outside of the way and links to it.
    void init()
    {
        Pakmor::FSEngineClientHandler::instance()->setActive(false);
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
        m_victim = path("victim");
        QVERIFY(KwTest::writeFile(m_victim, "victim"));
        QVERIFY(QFile::link(m_victim, path("link")));
        QVERIFY(QFile::link(path("missing"), path("dangling")));
        QVERIFY(KwTest::writeFile(path("existing"), "existing"));
    }

    void cleanup() { QCOMPARE(KwTest::readFile(m_victim), QByteArray("victim")); }

    void mode_data()
    {
        QTest::addColumn<bool>("forwarded");
        QTest::newRow("local") << false;
        QTest::newRow("helper") << true;
    }

    void openNew_data() { mode_data(); }
    void openNew()
    {
        QFETCH(bool, forwarded);
        Forwarding forwarding(forwarded);
        QCOMPARE(FileAccess::isForwarded(path("new")), forwarded);

        const mode_t mask = ::umask(022);
        QFile file(path("new"));
        QVERIFY(FileAccess::openNew(&file, QIODevice::WriteOnly,
                                    QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup));
        ::umask(mask);
        QCOMPARE(file.write("new"), qint64(3));
        file.close();
        QCOMPARE(KwTest::readFile(path("new")), QByteArray("new"));
        struct stat status;
        QCOMPARE(::stat(QFile::encodeName(path("new")).constData(), &status), 0);
        QCOMPARE(status.st_mode & 0777, mode_t(0640));

        // Anything at the name: refused, and nothing is written through a link.
        for (const char *name : { "existing", "link", "dangling" }) {
            QFile taken(path(name));
            QString error;
            QVERIFY2(!FileAccess::openNew(&taken, QIODevice::WriteOnly,
                                          QFile::ReadUser | QFile::WriteUser, &error),
                     name);
            QVERIFY2(!error.isEmpty(), name);
        }
        QVERIFY(!QFileInfo::exists(path("missing")));
        QCOMPARE(KwTest::readFile(path("existing")), QByteArray("existing"));
    }

    void links_data() { mode_data(); }
    void links()
    {
        QFETCH(bool, forwarded);
        Forwarding forwarding(forwarded);

        // A symbolic link holds its target as given, relative or odd.
        for (const QString &target : { QStringLiteral("../x/y"), QStringLiteral(":res"),
                                       QStringLiteral("installer://a") }) {
            const QString name = path("sym" + QString::number(qHash(target)));
            QVERIFY2(FileAccess::createSymLink(target, name), qPrintable(target));
            QCOMPARE(KwTest::linkText(name), target.toUtf8());
        }
        QString error;
        QVERIFY(!FileAccess::createSymLink("elsewhere", path("dangling"), &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(KwTest::linkText(path("dangling")), QFile::encodeName(path("missing")));

        // A hard link of a link is a second link, not a name of the victim.
        QVERIFY(FileAccess::createHardLink(path("link"), path("hard")));
        QVERIFY(QFileInfo(path("hard")).isSymLink());
        QVERIFY(FileAccess::createHardLink(path("existing"), path("hard2")));
        QCOMPARE(KwTest::readFile(path("hard2")), QByteArray("existing"));
        QVERIFY(!FileAccess::createHardLink(path("existing"), path("dangling"), &error));
        QVERIFY(!QFileInfo::exists(path("missing")));
    }

    void renameAndSync_data() { mode_data(); }
    void renameAndSync()
    {
        QFETCH(bool, forwarded);
        Forwarding forwarding(forwarded);

        // The link at the new name is replaced; the victim stays as it was.
        QVERIFY(FileAccess::renameOverwrite(path("existing"), path("link")));
        QVERIFY(!QFileInfo(path("link")).isSymLink());
        QCOMPARE(KwTest::readFile(path("link")), QByteArray("existing"));
        QVERIFY(!FileAccess::exists(path("existing")));
        QString error;
        QVERIFY(!FileAccess::renameOverwrite(path("existing"), path("other"), &error));
        QVERIFY(!error.isEmpty());

        QVERIFY(FileAccess::sync(path("link")));
        QVERIFY(FileAccess::sync(m_dir->path()));
        QVERIFY(!FileAccess::sync(path("dangling"), &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(FileAccess::exists(path("dangling")));
        QVERIFY(!FileAccess::exists(path("missing")));
    }
};

QTEST_GUILESS_MAIN(tst_HelperFileAccess)
#include "tst_helperfileaccess.moc"
