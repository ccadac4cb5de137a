// FileAccess's operations with forwarding off and on (through a real helper): each keeps its
// contract either way, above all that none of them writes through a link.
#include "privileged/helperfixture.h"
#include "updater/files/fileaccess.h"
#include "common/testutils.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

    // Below an installation folder, in the helper as here: a file opened to be written is a
    // plain file, and a pipe put there fails at once (a reader holds its other end here, so
    // that an open that waited for one would not wait for good); an open file is synced on what
    // was written, whatever its folder became since (swapped for a link to a folder outside that
    // holds a file of that name), and a name is synced only as the walk reaches it.
    void writesBelowAnInstallation_data() { mode_data(); }
    void writesBelowAnInstallation()
    {
        QFETCH(bool, forwarded);
        QVERIFY(KwTest::writeFile(path("kit/sub/file"), "file"));
        QVERIFY(KwTest::writeFile(path("outside/file"), "outside's"));
        const QByteArray pipeName = QFile::encodeName(path("kit/pipe"));
        QCOMPARE(::mkfifo(pipeName.constData(), 0666), 0);
        const int reader = ::open(pipeName.constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);
        const auto closeReader = qScopeGuard([reader] { ::close(reader); });

        FileAccess::setInstallationFolder(path("kit"));
        const auto noFolder = qScopeGuard([] { FileAccess::setInstallationFolder(QString()); });
        Forwarding forwarding(forwarded);
        QString error;
        QFile pipe(path("kit/pipe"));
        QVERIFY(!FileAccess::open(&pipe, QIODevice::WriteOnly | QIODevice::Append, &error));
        QCOMPARE(error,
                 QStringLiteral("%1 is no plain file (a pipe, a socket or a device): it is not "
                                "opened.")
                     .arg(path("kit/pipe")));

        QFile file(path("kit/sub/file"));
        QVERIFY2(FileAccess::open(&file, QIODevice::WriteOnly | QIODevice::Append, &error),
                 qPrintable(error));
        QCOMPARE(file.write("+"), qint64(1));
        QVERIFY(QDir().rename(path("kit/sub"), path("kit/sub.real")));
        QVERIFY(QFile::link(path("outside"), path("kit/sub")));
        QVERIFY2(FileAccess::sync(&file, &error), qPrintable(error));
        file.close();
        QCOMPARE(KwTest::readFile(path("kit/sub.real/file")), QByteArray("file+"));
        QVERIFY(!FileAccess::sync(path("kit/sub/file"), &error));
        QCOMPARE(error,
                 QStringLiteral("%1 is reached through the link %2/sub, and no link below %2 is "
                                "followed.")
                     .arg(path("kit/sub/file"), path("kit")));
        QCOMPARE(KwTest::readFile(path("outside/file")), QByteArray("outside's"));
    }

    // The installation folder is opened once, here and in the helper: renamed away, with a link
    // to a folder outside at its name (which holds files of the same names), the acts below it
    // go on in the folder opened, and nothing outside changes.
    void installationFolderExchanged_data() { mode_data(); }
    void installationFolderExchanged()
    {
        QFETCH(bool, forwarded);
        QVERIFY(KwTest::writeFile(path("kit/file"), "kit's"));
        QVERIFY(KwTest::writeFile(path("outside/file"), "outside's"));
        FileAccess::setInstallationFolder(path("kit"));
        const auto noFolder = qScopeGuard([] { FileAccess::setInstallationFolder(QString()); });
        Forwarding forwarding(forwarded);
        QFile first(path("kit/first"));
        QVERIFY(FileAccess::openNew(&first, QIODevice::WriteOnly, QFile::ReadOwner));
        first.close();

        QVERIFY(QDir().rename(path("kit"), path("kit.moved")));
        QVERIFY(QFile::link(path("outside"), path("kit")));
        QFile next(path("kit/next"));
        QString error;
        QVERIFY2(
            FileAccess::openNewOnDescriptor(&next, QIODevice::WriteOnly, QFile::ReadOwner, &error),
            qPrintable(error));
        next.close();
        QVERIFY(FileAccess::makePath(path("kit/made/deeper")));
        QVERIFY(FileAccess::remove(path("kit/file")));

        QCOMPARE(KwTest::entriesBelow(path("outside")).keys(), QStringList { "file" });
        QCOMPARE(KwTest::readFile(path("outside/file")), QByteArray("outside's"));
        QVERIFY(!QFileInfo::exists(path("kit.moved/file")));
        QVERIFY(QFileInfo::exists(path("kit.moved/next")));
        QVERIFY(QFileInfo::exists(path("kit.moved/made/deeper")));
    }

    // A removal's removal or move aside and a plain rename below an installation folder: each is
    // one act, on the folder the walk from there reached, in the helper as here. A link on the
    // way ("d" to a folder outside that holds a file of the same name, "lib" to a folder inside)
    // is met and noted as left, nothing done through it; a folder that cannot be deleted goes
    // aside in its own folder; a rename never replaces, and is never made up for by a copy and a
    // removal (onto a dangling link outside the installation, where the helper acts by name).
    void removeOrMoveAsideAndRename_data()
    {
        QTest::addColumn<bool>("forwarded");
        QTest::addColumn<QString>("act");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("from"); // what changes: the entry and all below it
        QTest::addColumn<QString>("to"); // renamed to this; empty: gone
        const char *const throughLink = "through a link; left %1: a link is there, where the "
                                        "installation had a folder; no link below kit is followed";
        const struct
        {
            const char *tag, *act, *path, *second;
            QString result;
            const char *from, *to;
        } rows[] = {
            { "a file removed", "removeOrMoveAside", "kit/file", "", "removed", "kit/file", "" },
            { "a folder moved aside in its folder", "removeOrMoveAside", "kit/full", "",
              "moved aside to kit/.full.XXXXXX", "kit/full", "kit/.full.XXXXXX" },
            { "through a link to outside", "removeOrMoveAside", "kit/d/x", "",
              QString::fromLatin1(throughLink).arg("kit/d"), "", "" },
            { "through a link inside", "removeOrMoveAside", "kit/lib/a.so", "",
              QString::fromLatin1(throughLink).arg("kit/lib"), "", "" },
            { "renamed", "rename", "kit/file", "kit/renamed", "renamed", "kit/file",
              "kit/renamed" },
            { "not over a file", "rename", "kit/file", "kit/existing", "failed", "", "" },
            { "not into a link", "rename", "kit/file", "kit/d/file", "failed", "", "" },
            { "not onto a dangling link outside", "rename", "loose", "dangling", "failed", "", "" },
        };
        for (const bool forwarded : { false, true }) {
            for (const auto &row : rows) {
                QTest::addRow("%s, %s", forwarded ? "helper" : "local", row.tag)
                    << forwarded << QString::fromLatin1(row.act) << QString::fromLatin1(row.path)
                    << QString::fromLatin1(row.second) << row.result
                    << QString::fromLatin1(row.from) << QString::fromLatin1(row.to);
            }
        }
    }

    void removeOrMoveAsideAndRename()
    {
        QFETCH(bool, forwarded);
        QFETCH(QString, act);
        QFETCH(QString, entry);
        QFETCH(QString, second);
        QFETCH(QString, result);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QVERIFY(KwTest::writeFile(path("outside/x"), "outside's x"));
        QVERIFY(KwTest::writeFile(path("loose"), "loose"));
        QVERIFY(KwTest::writeFile(path("kit/file"), "file"));
        QVERIFY(KwTest::writeFile(path("kit/existing"), "existing"));
        QVERIFY(KwTest::writeFile(path("kit/full/y"), "y"));
        QVERIFY(KwTest::writeFile(path("kit/lib64/a.so"), "a"));
        QVERIFY(QFile::link("lib64", path("kit/lib")));
        QVERIFY(QFile::link(path("outside"), path("kit/d")));
        // Afterwards: the entries of before, those at from and below it at to instead.
        QMap<QString, QByteArray> expected;
        const QMap<QString, QByteArray> before = KwTest::folderSnapshot(m_dir->path());
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            QString name = it.key();
            if (!from.isEmpty() && (name == from || name.startsWith(from + QLatin1Char('/')))) {
                if (to.isEmpty())
                    continue;
                name.replace(0, from.size(), to);
            }
            expected.insert(name, it.value());
        }

        FileAccess::setInstallationFolder(path("kit"));
        QString said;
        QString error;
        {
            Forwarding forwarding(forwarded);
            QCOMPARE(FileAccess::isForwarded(path(entry)), forwarded);
            if (act == QLatin1String("rename")) {
                said = FileAccess::rename(path(entry), path(second), &error)
                    ? QStringLiteral("renamed")
                    : QStringLiteral("failed");
            } else {
                QString movedTo;
                switch (
                    FileAccess::Judged::removeOrMoveAside(path(entry), true, &movedTo, &error)) {
                case FileAccess::Removal::Removed:
                    said = QStringLiteral("removed");
                    break;
                case FileAccess::Removal::MovedAside:
                    said = QStringLiteral("moved aside to ") + movedTo;
                    break;
                case FileAccess::Removal::ThroughLink:
                    said = QStringLiteral("through a link");
                    break;
                default:
                    said = QStringLiteral("failed");
                    break;
                }
            }
        }
        FileAccess::setInstallationFolder(QString());
        for (const FileAccess::LeftEntry &left : FileAccess::takeLeftEntries())
            said += QStringLiteral("; left %1: %2").arg(left.path, left.reason);
        // A name put aside ends in six random letters.
        const QRegularExpression aside(QStringLiteral("(/\\.[^/]+\\.)[A-Za-z0-9]{6}(?=/|$)"));
        const auto plain = [&aside](QString name) {
            return name.replace(aside, QStringLiteral("\\1XXXXXX"));
        };
        QCOMPARE(plain(said).replace(m_dir->path() + QLatin1Char('/'), QString()), result);
        if (said.startsWith(QLatin1String("failed")) || said.startsWith(QLatin1String("through")))
            QVERIFY2(!error.isEmpty(), "a failure says why");
        QMap<QString, QByteArray> after;
        const QMap<QString, QByteArray> found = KwTest::folderSnapshot(m_dir->path());
        for (auto it = found.cbegin(); it != found.cend(); ++it)
            after.insert(plain(QLatin1Char('/') + it.key()).mid(1), it.value());
        QCOMPARE(after, expected);
    }
};

QTEST_GUILESS_MAIN(tst_HelperFileAccess)
#include "tst_helperfileaccess.moc"
