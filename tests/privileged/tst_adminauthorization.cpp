// Administrator rights on Linux: which launcher starts the helper, what the started program
// gets (arguments and standard input), and the child that tells when it has ended.
#include "installer/privileged/adminauthorization.h"
#include "installer/privileged/helperlauncher.h"
#include "common/testutils.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace Pakmor;

namespace {

// Writes a sh script with the given body and adds the owner's execute bit; a failed check returns
// only from this helper, not from the test that called it.
void writeScript(const QString &path, const QByteArray &body)
{
    QVERIFY(KwTest::writeFile(path, "#!/bin/sh\n" + body));
    QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner));
}

// Polls hasFinished every 10 ms for up to 20 s, and returns false on timeout; on success,
// hasFinished has filled exitCode.
bool waitForEnd(HelperLauncher &launcher, int *exitCode)
{
    QDeadlineTimer deadline(20000);
    while (!launcher.hasFinished(exitCode)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
    return true;
}

} // namespace

class tst_AdminAuthorization : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // These folders serve as PATH in the launchCommand rows; the scripts only need to exist and be
    // executable.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // One folder with both launchers, one with sudo alone, one with neither.
        for (const char *name : { "both/pkexec", "both/sudo", "sudo/sudo" })
            writeScript(m_dir.filePath(QLatin1String(name)), "exit 0\n");
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("none")));
    }

    // Each row holds PATH, KITWARDEN_ELEVATE, SUDO_ASKPASS, whether the caller is root, the
    // program, and the expected command line, which is empty when no launcher applies.
    void launchCommand_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("elevate");
        QTest::addColumn<QString>("askPass");
        QTest::addColumn<bool>("root");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("expected");

        const QString both = m_dir.filePath(QStringLiteral("both"));
        const QString sudo = m_dir.filePath(QStringLiteral("sudo"));
        const QString none = m_dir.filePath(QStringLiteral("none"));
        const QStringList args { "--startserver", "30001", "-" };
        // A relative program path is expected to be resolved against this folder in the pkexec
        // row.
        const QString cwd = QDir::currentPath();

        // With both launchers on PATH, pkexec is chosen, and the relative "bin/setuphost" becomes
        // cwd + "/bin/setuphost".
        QTest::newRow("pkexec first, with the absolute path")
            << both << ""
            << "/bin/ask" << false << "bin/setuphost"
            << (QStringList { both + "/pkexec", cwd + "/bin/setuphost" } + args);
        QTest::newRow("sudo -A with an askpass program")
            << sudo << ""
            << "/bin/ask" << false << "/opt/setuphost"
            << (QStringList { sudo + "/sudo", "-A", "/opt/setuphost" } + args);
        // Without SUDO_ASKPASS, sudo gets -n instead of -A.
        QTest::newRow("sudo -n without one")
            << sudo << ""
            << "" << false << "/opt/setuphost"
            << (QStringList { sudo + "/sudo", "-n", "/opt/setuphost" } + args);
        QTest::newRow("no launcher") << none << ""
                                     << "" << false << "/opt/setuphost" << QStringList();
        // As root, no launcher is used and the program keeps its relative path.
        QTest::newRow("root starts the program itself")
            << both << ""
            << "" << true << "setuphost" << (QStringList("setuphost") + args);
        // KITWARDEN_ELEVATE is split the way a shell would split it, so the quoted "a b" stays one
        // argument, and it is preferred even when running as root.
        QTest::newRow("KITWARDEN_ELEVATE wins, also for root")
            << both << "/usr/local/bin/launch --quiet \"a b\""
            << "" << true << "/opt/setuphost"
            << (QStringList { "/usr/local/bin/launch", "--quiet", "a b", "/opt/setuphost" } + args);
    }

    void launchCommand()
    {
        QFETCH(QString, path);
        QFETCH(QString, elevate);
        QFETCH(QString, askPass);
        QFETCH(bool, root);
        QFETCH(QString, program);
        QFETCH(QStringList, expected);

        // Starts empty, so launchCommand sees only the variables of the row and nothing from the
        // test process.
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), path);
        if (!elevate.isEmpty())
            environment.insert(QStringLiteral("KITWARDEN_ELEVATE"), elevate);
        if (!askPass.isEmpty())
            environment.insert(QStringLiteral("SUDO_ASKPASS"), askPass);
        QCOMPARE(AdminAuthorization::launchCommand(program, { "--startserver", "30001", "-" },
                                                   environment, root),
                 expected);
    }

    void authorizeWithRights()
    {
        // hasAdminRights must follow the effective user id; the rest of this test needs root.
        QCOMPARE(AdminAuthorization::hasAdminRights(), ::geteuid() == 0);
        if (!AdminAuthorization::hasAdminRights())
            QSKIP("needs to run as root");
        AdminAuthorization authorization;
        QSignalSpy spy(&authorization, &AdminAuthorization::authorized);
        QVERIFY(!authorization.isAuthorized());
        QVERIFY(authorization.authorize());
        QVERIFY(authorization.isAuthorized());
        QVERIFY(authorization.authorize());
        // Since the process is already root, authorize succeeds twice without ever emitting
        // authorized.
        QCOMPARE(spy.count(), 0);
        QVERIFY(authorization.property("authorized").toBool());
        QVERIFY(qobject_cast<AdminAuthorizationBase *>(&authorization));
        QVERIFY(authorization.qt_metacast("AdminAuthorizationBase"));
    }

    // The launcher gets the program with its arguments and passes the input on; what it
    // started is watched until it ends.
    void executeThroughLauncher()
    {
        const QString launcher = m_dir.filePath(QStringLiteral("record-launcher"));
        const QString record = m_dir.filePath(QStringLiteral("record.txt"));
        // The fake launcher writes its arguments and then its standard input to record.txt, and
        // exits with 126 so the reported exit code can be checked.
        writeScript(launcher,
                    "echo \"$@\" > \"" + record.toUtf8() + "\"\ncat >> \"" + record.toUtf8()
                        + "\"\nexit 126\n");
        // Makes execute use the recording script in place of pkexec or sudo.
        qputenv("KITWARDEN_ELEVATE", launcher.toUtf8());
        AdminAuthorization authorization;
        QVERIFY(authorization.authorize());
        QVERIFY2(authorization.execute(nullptr, QStringLiteral("/opt/setuphost"),
                                       { "--startserver", "30002", "-" }, "the key\n"),
                 qPrintable(authorization.errorString()));
        // One program per authorization object.
        QVERIFY(!authorization.execute(nullptr, QStringLiteral("/bin/true"), {}));
        int exitCode = 0;
        // QTRY_VERIFY_WITH_TIMEOUT runs the event loop while polling, for up to 20 s.
        QTRY_VERIFY_WITH_TIMEOUT(authorization.hasFinished(&exitCode), 20000);
        QCOMPARE(exitCode, 126);
        // The first line holds the arguments the launcher received; the second is the input passed
        // on through its standard input.
        QCOMPARE(KwTest::readFile(record),
                 QByteArray("/opt/setuphost --startserver 30002 -\n"
                            "the key\n"));
        qunsetenv("KITWARDEN_ELEVATE");
    }

    void launcherEnds_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("exit code")
            << QStringList { "/bin/sh", "-c", "read k; [ \"$k\" = s ] && exit 7" } << 7;
        // A program killed by signal 9 is expected to be reported as 128 + 9.
        QTest::newRow("killed") << QStringList { "/bin/sh", "-c", "kill -9 $$" } << 128 + 9;
    }

    void launcherEnds()
    {
        QFETCH(QStringList, command);
        QFETCH(int, exitCode);
        HelperLauncher launcher;
        QVERIFY2(launcher.start(command, "s\n"), qPrintable(launcher.errorString()));
        QVERIFY(launcher.processId() > 0);
        int code = 0;
        QVERIFY(waitForEnd(launcher, &code));
        QCOMPARE(code, exitCode);
    }

    void launcherFails()
    {
        HelperLauncher launcher;
        // A missing program makes start fail with an error text; an empty command also fails, and
        // so does /bin/true with 1 MiB of input.
        QVERIFY(!launcher.start({ m_dir.filePath(QStringLiteral("missing")) }));
        QVERIFY(!launcher.errorString().isEmpty());
        QVERIFY(!launcher.start({}));
        QVERIFY(!launcher.start({ "/bin/true" }, QByteArray(1 << 20, 'x')));
    }

private:
    // Holds the launcher scripts, the empty PATH folder and the record file.
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(tst_AdminAuthorization)
#include "tst_adminauthorization.moc"
