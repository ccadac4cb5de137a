// The folders an installation must never take along when its removal deletes its target: the
// root and every home folder the user's files may be in, whatever HOME says. HOME may be unset
// (Qt's home is then the root folder), relative, name a build job's own folder, or be root's
// under sudo or pkexec; the user database's home of the effective user and of the user who called
// sudo or pkexec count all the same. The rows read the user database only to know which folders
// those are. A bind mount shows one of these folders under another path: the rows that make one
// do so in a child process with a mount namespace of its own, and are skipped where the system
// gives none.
#include "installer/core/targetfolder.h"

#include "common/testfolder.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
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

// The user id the user database gives name; empty when it knows no such user.
QByteArray databaseUserId(const QString &name)
{
    const passwd *entry = ::getpwnam(name.toLocal8Bit().constData());
    return entry ? QByteArray::number(uint(entry->pw_uid)) : QByteArray();
}

bool writeProcFile(const char *path, const QByteArray &text)
{
    const int descriptor = ::open(path, O_WRONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const bool written = ::write(descriptor, text.constData(), size_t(text.size())) == text.size();
    ::close(descriptor);
    return written;
}

// Exit codes of the child that asks through a bind mount.
enum BindMountOutcome { NotProtected = 0, Protected = 1, NoNamespace = 2, NoBindMount = 3 };

// Answers isProtectedFolder(path) in a child process that has bound source at mountPoint in a
// mount namespace of its own (and a user namespace, for a user without the right to mount), so
// that nothing outside the child ever sees the mount.
BindMountOutcome askThroughBindMount(const QString &source, const QString &mountPoint,
                                     const QString &path)
{
    const QByteArray sourceName = QFile::encodeName(source);
    const QByteArray mountPointName = QFile::encodeName(mountPoint);
    const QByteArray user = QByteArray::number(uint(::geteuid()));
    const QByteArray group = QByteArray::number(uint(::getegid()));
    const QByteArray userMap = user + ' ' + user + " 1\n";
    const QByteArray groupMap = group + ' ' + group + " 1\n";
    const pid_t child = ::fork();
    if (child < 0)
        return NoNamespace;
    if (child == 0) {
        // The same user ids inside as outside: the user database must answer as it does for
        // the test.
        if (::geteuid() == 0) {
            if (::unshare(CLONE_NEWNS) != 0)
                ::_exit(NoNamespace);
        } else if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0
                   || !writeProcFile("/proc/self/uid_map", userMap)
                   || !writeProcFile("/proc/self/setgroups", "deny")
                   || !writeProcFile("/proc/self/gid_map", groupMap)) {
            ::_exit(NoNamespace);
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(NoNamespace);
        if (::mount(sourceName.constData(), mountPointName.constData(), nullptr, MS_BIND | MS_REC,
                    nullptr)
            != 0) {
            ::_exit(NoBindMount);
        }
        ::_exit(Pakmor::isProtectedFolder(path) ? Protected : NotProtected);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return NoNamespace;
    }
    return WIFEXITED(status) ? BindMountOutcome(WEXITSTATUS(status)) : NoBindMount;
}

} // namespace

class tst_TargetFolder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        m_home = qgetenv("HOME");
        m_workingFolder = QDir::currentPath();
        for (const char *variable : scCallerVariables) {
            if (qEnvironmentVariableIsSet(variable))
                m_callers.insert(variable, qgetenv(variable));
        }
    }
    void init()
    {
        QVERIFY(m_folder.renew());
        for (const char *variable : scCallerVariables)
            qunsetenv(variable);
    }
    void cleanup()
    {
        qputenv("HOME", m_home);
        QDir::setCurrent(m_workingFolder);
        for (const char *variable : scCallerVariables) {
            if (m_callers.contains(variable))
                qputenv(variable, m_callers.value(variable));
            else
                qunsetenv(variable);
        }
    }

    void protectedFolders_data()
    {
        // HOME; "unset": none. "{t}" is the test's folder, which is the working folder
        QTest::addColumn<QString>("home");
        // NAME=value of the launcher's variable; "{other}": another database user's id
        QTest::addColumn<QString>("caller");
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
        QTest::newRow("HOME relative, HOME") << "home/u" << QString() << "{t}/home/u" << true;
        QTest::newRow("HOME relative, the folder that holds HOME")
            << "home/u" << QString() << "{t}/home" << true;
        QTest::newRow("HOME relative, beside HOME") << "home/u" << QString() << "{t}/Kit" << false;
        QTest::newRow("sudo, the caller's home")
            << elsewhere << QStringLiteral("SUDO_UID={other}") << "{other}" << true;
        QTest::newRow("pkexec, the caller's home")
            << elsewhere << QStringLiteral("PKEXEC_UID={other}") << "{other}" << true;
        QTest::newRow("no sudo, another user's home")
            << elsewhere << QString() << "{other}" << false;
        QTest::newRow("sudo by an unknown user")
            << elsewhere << QStringLiteral("SUDO_UID=3999999999") << "{t}/Kit" << false;
    }

    void protectedFolders()
    {
        QFETCH(QString, home);
        QFETCH(QString, caller);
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
        if ((caller + path).contains(QLatin1String("{other}")) && other.first.isEmpty())
            QSKIP("The user database has no other user with a home folder.");
        QVERIFY(QDir().mkpath(m_folder.filePath(QStringLiteral("home"))));
        QVERIFY(QDir::setCurrent(m_folder.path()));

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
        if (!caller.isEmpty()) {
            const QStringList assignment = caller.split(QLatin1Char('='));
            QByteArray value = assignment.at(1).toLocal8Bit();
            if (value == "{other}") {
                value = databaseUserId(other.first);
                QVERIFY(!value.isEmpty());
            }
            qputenv(assignment.at(0).toLatin1().constData(), value);
        }

        QCOMPARE(Pakmor::isProtectedFolder(expand(path)), isProtected);
    }

    // A bind mount of the root, of HOME or of a folder that holds HOME at {t}/bm deletes the
    // same files as the folder itself.
    void protectedThroughBindMount_data()
    {
        // What is bound at {t}/bm: "{t}" is the test's folder, HOME is {t}/home
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("isProtected");

        QTest::newRow("HOME") << "{t}/home" << true;
        QTest::newRow("the folder that holds HOME") << "{t}" << true;
        QTest::newRow("the root") << "/" << true;
        QTest::newRow("the database's home") << "{db}" << true;
        QTest::newRow("a folder in HOME") << "{t}/home/Kit" << false;
        QTest::newRow("a folder of its own") << "{t}/Kit" << false;
    }

    void protectedThroughBindMount()
    {
        QFETCH(QString, source);
        QFETCH(bool, isProtected);

        const QString db = ownDatabaseHome();
        if (source == QLatin1String("{db}") && !usableHome(db))
            QSKIP("The effective user has no home folder in the user database.");
        source.replace(QLatin1String("{t}"), m_folder.path()).replace(QLatin1String("{db}"), db);
        const QString mountPoint = m_folder.filePath(QStringLiteral("bm"));
        for (const char *folder : { "home/Kit", "Kit", "bm" })
            QVERIFY(QDir().mkpath(m_folder.filePath(QString::fromLatin1(folder))));
        qputenv("HOME", QFile::encodeName(m_folder.filePath(QStringLiteral("home"))));

        const BindMountOutcome outcome = askThroughBindMount(source, mountPoint, mountPoint);
        if (outcome == NoNamespace)
            QSKIP("No mount namespace can be made here.");
        QCOMPARE(outcome, isProtected ? Protected : NotProtected);
        // The mount stayed in the child's namespace.
        QVERIFY(QDir(mountPoint).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }

    // The removal keeps the same folders, and its log names the home it kept.
    void removalKeepsTheDatabaseHome()
    {
        const QString db = ownDatabaseHome();
        if (!usableHome(db))
            QSKIP("The effective user has no home folder in the user database.");
        qputenv("HOME", QFile::encodeName(m_folder.filePath(QStringLiteral("home"))));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Not removing the folder \"%1\" "
                                                               ".*the home folder \"%1\"")
                                                    .arg(QRegularExpression::escape(db))));
        QVERIFY(Pakmor::keepsFolderOnRemoval(db));
        QVERIFY(!Pakmor::keepsFolderOnRemoval(m_folder.filePath(QStringLiteral("Kit"))));
    }

private:
    // What pkexec and sudo leave for the program they start; the test's own are put back.
    static constexpr const char *scCallerVariables[] = { "PKEXEC_UID", "SUDO_UID", "SUDO_USER" };

    KwTest::TestFolder m_folder;
    QByteArray m_home;
    QString m_workingFolder;
    QHash<QByteArray, QByteArray> m_callers;
};

QTEST_GUILESS_MAIN(tst_TargetFolder)
#include "tst_targetfolder.moc"
