#include "updater/files/vexolockfile.h"
#include "updater/files/vexorunoncechecker.h"
#include "updater/files/vexoselfrestarter.h"

#include "common/testfolder.h"
#include "common/testutils.h"

#include <QDir>
#include <QProcess>
#include <QtTest>

#include <cstdio>

using KwTest::readFile;
using KwTest::writeFile;

namespace {

// A second instance of this very program that idles until its standard input closes.
const char idleVariable[] = "KW_RUNONCE_IDLE";
// A second instance that says whether it sees an earlier instance running ("earlier" or
// "first") and ends.
const char askEarlierVariable[] = "KW_RUNONCE_ASK_EARLIER";

class SecondInstance
{
public:
    SecondInstance()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QLatin1String(idleVariable), QStringLiteral("1"));
        process.setProcessEnvironment(env);
        process.start(QCoreApplication::applicationFilePath(), QStringList());
    }
    ~SecondInstance()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(30000))
            process.kill();
        process.waitForFinished(30000);
    }
    bool ready() { return process.waitForReadyRead(30000); }

    QProcess process;
};

int openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd"))
        .entryList(QDir::NoDotAndDotDot | QDir::System)
        .size();
}

} // namespace

class tst_RunOnce : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void lockWritesPid();
    void unlockWithoutLock();
    void lockUnderRegularFile();
    void secondLockInProcess();
    void lockIsNeverALink();
    void lockHeldByOtherProcess();
    void lockNotInheritedByChildren();

    void checkersOnOneFile();
    void checkerOnBadPath();
    void processList();
    void processnameEquals_data();
    void processnameEquals();
    void earlierInstance_data();
    void earlierInstance();

    void restartWithoutInstance();
    void restart();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    KwTest::TestFolder m_dir;
};

void tst_RunOnce::init()
{
    QVERIFY(m_dir.renew());
}

void tst_RunOnce::lockWritesPid()
{
    // A longer id left by an earlier holder must not leave digits behind.
    QVERIFY(writeFile(path("app.lock"), "123456789012345"));
    {
        VexoLockFile lock(path("app.lock"));
        QVERIFY(lock.lock());
        QVERIFY(lock.lock()); // held already
        QVERIFY(lock.errorString().isEmpty());
        QCOMPARE(readFile(path("app.lock")),
                 QByteArray::number(QCoreApplication::applicationPid()));
        QVERIFY(lock.unlock());
        QVERIFY(lock.unlock());
        // Released: it can be taken again, also by another object.
        VexoLockFile other(path("app.lock"));
        QVERIFY(other.lock());
    }
    QVERIFY(QFileInfo::exists(path("app.lock"))); // never removed
}

void tst_RunOnce::unlockWithoutLock()
{
    QVERIFY(writeFile(path("file"), "regular"));
    VexoLockFile lock(path("file/app.lock"));
    QVERIFY(!lock.lock());
    QVERIFY(!lock.errorString().isEmpty());
    QVERIFY(lock.unlock());
    QVERIFY(lock.errorString().isEmpty());
}

void tst_RunOnce::lockUnderRegularFile()
{
    QVERIFY(writeFile(path("file"), "regular"));
    const QString name = path("file/app.lock");
    VexoLockFile lock(name);
    const int before = openDescriptors();
    QVERIFY(!lock.lock());
    QCOMPARE(lock.errorString(),
             QStringLiteral("Could not create lock file %1: %2")
                 .arg(name, QString::fromLocal8Bit(strerror(ENOTDIR))));
    QVERIFY(!lock.isHeldElsewhere());
    QCOMPARE(openDescriptors(), before);
}

void tst_RunOnce::lockIsNeverALink()
{
    // A link at the lock's name (planted in a shared start directory) is not followed: the
    // file it names keeps its content.
    QVERIFY(writeFile(path("victim"), "precious"));
    QVERIFY(QFile::link(path("victim"), path("app.lock")));
    VexoLockFile lock(path("app.lock"));
    QVERIFY(!lock.lock());
    QVERIFY(lock.errorString().startsWith(QStringLiteral("Could not create lock file ")));
    QCOMPARE(readFile(path("victim")), QByteArray("precious"));
}

void tst_RunOnce::secondLockInProcess()
{
    VexoLockFile first(path("app.lock"));
    VexoLockFile second(path("app.lock"));
    QVERIFY(first.lock());
    const int before = openDescriptors();
    for (int i = 0; i < 3; ++i) {
        QVERIFY(!second.lock());
        QVERIFY2(second.errorString().startsWith(
                     QStringLiteral("Could not lock lock file %1: ").arg(path("app.lock"))),
                 qPrintable(second.errorString()));
        QVERIFY(second.isHeldElsewhere());
    }
    QCOMPARE(openDescriptors(), before); // a failed attempt keeps no descriptor open
    QVERIFY(first.unlock());
    QVERIFY(second.lock());
}

void tst_RunOnce::lockHeldByOtherProcess()
{
    const QString flock = QStandardPaths::findExecutable(QStringLiteral("flock"));
    if (flock.isEmpty())
        QSKIP("flock is not installed");
    QVERIFY(writeFile(path("app.lock"), "4242"));
    QProcess holder;
    holder.start(flock, { path("app.lock"), "/bin/sh", "-c", "echo locked; cat >/dev/null" });
    QVERIFY(holder.waitForReadyRead(30000));

    VexoRunOnceChecker checker(path("app.lock"));
    QVERIFY(checker.isRunning(VexoRunOnceChecker::LockFile));
    QCOMPARE(checker.lockFileProblem(), QString());
    // The loser did not overwrite the holder's id.
    QCOMPARE(readFile(path("app.lock")), QByteArray("4242"));

    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(30000));
    QVERIFY(!checker.isRunning(VexoRunOnceChecker::LockFile));
}

void tst_RunOnce::lockNotInheritedByChildren()
{
    // A program started while the lock is held must not keep it alive after we are gone.
    VexoLockFile lock(path("app.lock"));
    QVERIFY(lock.lock());
    QProcess child;
    child.start("/bin/sh", { "-c", "ls -l /proc/self/fd/" });
    QVERIFY(child.waitForFinished(30000));
    const QByteArray fds = child.readAllStandardOutput();
    QVERIFY(fds.contains("/proc/")); // the listing worked
    QVERIFY2(!fds.contains("app.lock"), fds.constData());
}

void tst_RunOnce::checkersOnOneFile()
{
    {
        VexoRunOnceChecker first(path("app.lock"));
        VexoRunOnceChecker second(path("app.lock"));
        QVERIFY(!first.isRunning(VexoRunOnceChecker::LockFile));
        QVERIFY(!first.isRunning(VexoRunOnceChecker::LockFile)); // holds it, asks again
        QVERIFY(second.isRunning(VexoRunOnceChecker::LockFile));
        // Only one instance of this program runs, so the lock alone does not decide.
        QVERIFY(!second.isRunning(VexoRunOnceChecker::Both));
        QVERIFY(!second.isRunning(VexoRunOnceChecker::Dependencies(7)));
    }
    VexoRunOnceChecker third(path("app.lock")); // the first one released the lock
    QVERIFY(!third.isRunning(VexoRunOnceChecker::LockFile));
}

// A lock file that cannot be made (here under a plain file, as in a folder the user cannot
// write) is no sign of another instance: the checker says why it has no lock instead.
void tst_RunOnce::checkerOnBadPath()
{
    QVERIFY(writeFile(path("file"), "regular"));
    VexoRunOnceChecker checker(path("file/app.lock"));
    QCOMPARE(checker.lockFileProblem(), QString()); // not checked yet
    QVERIFY(!checker.isRunning(VexoRunOnceChecker::LockFile));
    QVERIFY(!checker.isRunning(VexoRunOnceChecker::Both));
    QCOMPARE(checker.lockFileProblem(),
             QStringLiteral("Could not create lock file %1: %2")
                 .arg(path("file/app.lock"), QString::fromLocal8Bit(strerror(ENOTDIR))));
}

void tst_RunOnce::processList()
{
    VexoRunOnceChecker holder(path("app.lock"));
    VexoRunOnceChecker checker(path("app.lock"));
    QVERIFY(!checker.isRunning(VexoRunOnceChecker::ProcessList));

    SecondInstance second;
    QVERIFY(second.ready());
    QVERIFY(checker.isRunning(VexoRunOnceChecker::ProcessList));
    QVERIFY(!holder.isRunning(VexoRunOnceChecker::Both)); // takes the free lock
    QVERIFY(checker.isRunning(VexoRunOnceChecker::Both)); // lock held and two instances
}

void tst_RunOnce::processnameEquals_data()
{
    QTest::addColumn<QString>("processName");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("equal");

    QTest::newRow("same path") << "/opt/sdk/setuphost"
                               << "/opt/sdk/setuphost" << true;
    QTest::newRow("file name") << "/opt/sdk/setuphost"
                               << "setuphost" << true;
    QTest::newRow("base name") << "/opt/sdk/setuphost.bin"
                               << "setuphost" << true;
    QTest::newRow("case differs") << "/opt/sdk/SetupHost"
                                  << "setuphost" << false;
    QTest::newRow("other path") << "/opt/sdk/setuphost"
                                << "/opt/other/setuphost" << false;
    QTest::newRow("prefix") << "/opt/sdk/setuphost2"
                            << "setuphost" << false;
}

void tst_RunOnce::processnameEquals()
{
    QFETCH(QString, processName);
    QFETCH(QString, name);
    QFETCH(bool, equal);
    QCOMPARE(ProcessnameEquals(name)(VexoUpdater::ProcessInfo { 1, processName }), equal);
}

// This test started before the instance it starts, and still runs: that instance sees an
// earlier one, also from a PID namespace of its own whose /proc is this one's, where its own id
// is 1 and /proc/1 is another process, the first of the machine's.
void tst_RunOnce::earlierInstance_data()
{
    QTest::addColumn<bool>("pidNamespace");

    QTest::newRow("same namespace") << false;
    QTest::newRow("PID namespace, the parent's /proc") << true;
}

void tst_RunOnce::earlierInstance()
{
    QFETCH(bool, pidNamespace);
    QString program = QCoreApplication::applicationFilePath();
    QStringList arguments;
    if (pidNamespace) {
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (unshare.isEmpty()
            || QProcess::execute(unshare, { "--pid", "--fork", "/bin/sh", "-c", "exit 0" }) != 0)
            QSKIP("No PID namespace can be made here (it needs root and unshare).");
        arguments = QStringList { "--pid", "--fork", program };
        program = unshare;
    }
    QProcess instance;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(askEarlierVariable), QStringLiteral("1"));
    instance.setProcessEnvironment(env);
    instance.start(program, arguments);
    QVERIFY(instance.waitForFinished(60000));
    QCOMPARE(instance.exitCode(), 0);
    QCOMPARE(instance.readAllStandardOutput(), QByteArray("earlier\n"));
}

void tst_RunOnce::restartWithoutInstance()
{
    VexoSelfRestarter::setRestartOnQuit(true);
    QVERIFY(!VexoSelfRestarter::restartOnQuit());
}

void tst_RunOnce::restart()
{
    // The program is started again with its arguments in the directory it was started in.
    const QString saved = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir.path()));
    QByteArray program("/bin/sh"), option("-c"), command("echo \"$0\" > restarted"),
        argument("again");
    char *argv[] = { program.data(), option.data(), command.data(), argument.data() };
    std::unique_ptr<VexoSelfRestarter> restarter(new VexoSelfRestarter(4, argv));
    QVERIFY(QDir::setCurrent(saved));

    QVERIFY(!VexoSelfRestarter::restartOnQuit());
    VexoSelfRestarter::setRestartOnQuit(true);
    QVERIFY(VexoSelfRestarter::restartOnQuit());
    restarter.reset();
    QVERIFY(!VexoSelfRestarter::restartOnQuit());
    QTRY_COMPARE_WITH_TIMEOUT(readFile(path("restarted")), QByteArray("again\n"), 30000);
}

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsSet(idleVariable)) {
        std::fputs("idle\n", stdout);
        std::fflush(stdout);
        while (std::fgetc(stdin) != EOF) { }
        return 0;
    }
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(askEarlierVariable)) {
        const bool earlier = VexoRunOnceChecker(QString()).isEarlierInstanceRunning();
        std::fputs(earlier ? "earlier\n" : "first\n", stdout);
        return 0;
    }
    tst_RunOnce test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_runonce.moc"
