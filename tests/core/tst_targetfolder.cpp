// The folders an installation must never take along when its removal deletes its target: the
// root and every home folder the user's files may be in, whatever HOME says. HOME may be unset
// (Qt's home is then the root folder), name a build job's own folder, or be root's under sudo;
// the user database's home of the effective user and of the user who called sudo count all the
// same. The rows read the user database only to know which folders those are.
#include "installer/core/targetfolder.h"

#include "common/testfolder.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <pwd.h>
#include <unistd.h>

namespace {

QString databaseHome(const passwd *entry)
{
    return entry && entry->pw_dir ? QDir::cleanPath(QFile::decodeName(entry->pw_dir)) : QString();
}

// A home that a row can stand on: absolute, not the root, and there.
bool usableHome(const QString &home)
{
    return QDir::isAbsolutePath(home) && home != QDir::rootPath() && QDir(home).exists();
}

// The effective user's home in the user database.
QString ownDatabaseHome()
{
    return databaseHome(::getpwuid(::geteuid()));
}

// Another user of the database with a usable home that is not the effective user's and holds
// none of the test's folders; empty name when there is none.
std::pair<QString, QString> otherDatabaseUser(const QString &testFolder)
{
    const QString own = ownDatabaseHome();
    std::pair<QString, QString> found;
    ::setpwent();
    while (const passwd *entry = ::getpwent()) {
        const QString home = databaseHome(entry);
        if (entry->pw_uid != ::geteuid() && usableHome(home) && home != own
            && !own.startsWith(home + QLatin1Char('/'))
            && !testFolder.startsWith(home + QLatin1Char('/'))) {
            found = { QString::fromLocal8Bit(entry->pw_name), home };
            break;
        }
    }
    ::endpwent();
    return found;
}

} // namespace

class tst_TargetFolder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        m_home = qgetenv("HOME");
        m_sudoUser = qgetenv("SUDO_USER");
        m_hadSudoUser = qEnvironmentVariableIsSet("SUDO_USER");
    }
    void init() { QVERIFY(m_folder.renew()); }
    void cleanup()
    {
        qputenv("HOME", m_home);
        if (m_hadSudoUser)
            qputenv("SUDO_USER", m_sudoUser);
        else
            qunsetenv("SUDO_USER");
    }

    void protectedFolders_data()
    {
        QTest::addColumn<QString>("home"); // HOME; "unset": none. "{t}" is the test's folder
        QTest::addColumn<QString>("sudoUser"); // SUDO_USER; "{other}": another database user
        // "{db}": the user database's home of the effective user, "{other}" that of the other
        // user, "{link}" a link in the test's folder to the database's home
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isProtected");

        const QString unset = QStringLiteral("unset");
        const QString elsewhere = QStringLiteral("{t}/home");
        QTest::newRow("HOME unset, the database's home") << unset << QString() << "{db}" << true;
        QTest::newRow("HOME unset, a link to the database's home")
            << unset << QString() << "{link}" << true;
        QTest::newRow("HOME unset, the database's home through ..")
            << unset << QString() << "{db}/sub/.." << true;
        QTest::newRow("HOME unset, the root") << unset << QString() << "/" << true;
        QTest::newRow("HOME unset, a folder of its own")
            << unset << QString() << "{t}/Kit" << false;
        QTest::newRow("HOME elsewhere, the database's home")
            << elsewhere << QString() << "{db}" << true;
        QTest::newRow("HOME elsewhere, HOME") << elsewhere << QString() << "{t}/home" << true;
        QTest::newRow("HOME elsewhere, the folder that holds HOME")
            << elsewhere << QString() << "{t}" << true;
        QTest::newRow("HOME elsewhere, beside HOME")
            << elsewhere << QString() << "{t}/Kit" << false;
        QTest::newRow("HOME elsewhere, in HOME")
            << elsewhere << QString() << "{t}/home/Kit" << false;
        QTest::newRow("sudo, the caller's home")
            << elsewhere << QStringLiteral("{other}") << "{other}" << true;
        QTest::newRow("no sudo, another user's home")
            << elsewhere << QString() << "{other}" << false;
        QTest::newRow("sudo by an unknown user")
            << elsewhere << QStringLiteral("kw-no-such-user") << "{t}/Kit" << false;
    }

    void protectedFolders()
    {
        QFETCH(QString, home);
        QFETCH(QString, sudoUser);
        QFETCH(QString, path);
        QFETCH(bool, isProtected);

        const QString db = ownDatabaseHome();
        if (!usableHome(db)) {
            if (path.contains(QLatin1String("{db}")) || path.contains(QLatin1String("{link}")))
                QSKIP("The effective user has no home folder in the user database.");
        } else {
            QVERIFY(QFile::link(db, m_folder.filePath(QStringLiteral("link"))));
        }
        const auto other = otherDatabaseUser(m_folder.path());
        if ((sudoUser + path).contains(QLatin1String("{other}")) && other.first.isEmpty())
            QSKIP("The user database has no other user with a home folder.");
        QVERIFY(QDir().mkpath(m_folder.filePath(QStringLiteral("home"))));

        const auto expand = [&](QString text) {
            return text.replace(QLatin1String("{t}"), m_folder.path())
                .replace(QLatin1String("{db}"), db)
                .replace(QLatin1String("{link}"), m_folder.filePath(QStringLiteral("link")))
                .replace(QLatin1String("{other}"), other.second);
        };
        if (home == QLatin1String("unset"))
            qunsetenv("HOME");
        else
            qputenv("HOME", QFile::encodeName(expand(home)));
        if (sudoUser.isEmpty())
            qunsetenv("SUDO_USER");
        else
            qputenv("SUDO_USER",
                    sudoUser == QLatin1String("{other}") ? other.first.toLocal8Bit()
                                                         : sudoUser.toLocal8Bit());

        QCOMPARE(Pakmor::isProtectedFolder(expand(path)), isProtected);
    }

    // The removal keeps the same folders, and its log names the home it kept.
    void removalKeepsTheDatabaseHome()
    {
        const QString db = ownDatabaseHome();
        if (!usableHome(db))
            QSKIP("The effective user has no home folder in the user database.");
        qputenv("HOME", QFile::encodeName(m_folder.filePath(QStringLiteral("home"))));
        qunsetenv("SUDO_USER");
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Not removing the folder \"%1\" "
                                                               ".*the home folder \"%1\"")
                                                    .arg(QRegularExpression::escape(db))));
        QVERIFY(Pakmor::keepsFolderOnRemoval(db));
        QVERIFY(!Pakmor::keepsFolderOnRemoval(m_folder.filePath(QStringLiteral("Kit"))));
    }

private:
    KwTest::TestFolder m_folder;
    QByteArray m_home;
    QByteArray m_sudoUser;
    bool m_hadSudoUser = false;
};

QTEST_GUILESS_MAIN(tst_TargetFolder)
#include "tst_targetfolder.moc"
