// Runs into a folder that only root may write (the fixture: setuphost/systemfolderfixture.h):
// - the files are root's, the records their user can read, and only root may change them;
// - a killed installer takes its helper with it within seconds;
// - a maintenance tool that cannot have the rights ends at once, and another user's start of it
//   says in one line what it needs; the line it advises works as written;
// - a maintenance run that ends before its first step wrote nothing, and has no log to write;
// - root's tool started while the user's holds the installation names the user's run;
// - an update that fails and is rolled back leaves the records the user's to read, and the
//   user's next Add succeeds; so does a run of root's own on the user's installation;
// - an update that undid steps that changed files in place (in root's folder and in one lent
//   to another user) and then fails, or is killed, keeps the copies the record names: the
//   removal after it ends with exit code 0;
// - a target not there yet in a folder everybody may write: another user's file, or lock, where
//   the run's lock beside the target used to go stops nothing, and the run leaves none there;
// - a program of another user on every port of the helper's range, on 127.0.0.2 (no concern of
//   the helper's) and on 127.0.0.1 (the helper listens on a port the system picks), or one that
//   takes each port it sees a helper named with: an installation, an Add and a removal go
//   through;
// - the sudo rule these tests write grants nothing once its test is gone.
// Skipped where there is no root, setpriv or sudo.
#include "setuphost/setuphostrun.h"
#include "setuphost/systemfolderfixture.h"

#include "common/testutils.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace KwTest;

namespace {

const uint scUser = scSystemFolderUser;
const uint scStranger = scSystemFolderStranger;
const char *const scPython = scSystemPython;

} // namespace

class tst_SystemFolderRuns : public QObject, public SystemFolderFixture
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { initSystemFolder(); }
    void cleanupTestCase() { tearDownSystemFolder(); }
    void cleanup() { cleanUpSystemFolder(); }

    void addAfterFailedUpdate();
    void updateOverChangedFiles_data();
    void updateOverChangedFiles();
    void usersFilesStayTheirs();
    void noChangeThroughUsersLink_data();
    void noChangeThroughUsersLink();
    void recordsAfterRootsRun();
    void lockBesideTargetInSharedFolder_data();
    void lockBesideTargetInSharedFolder();
    void filesAndRecords();
    void installerEnds_data();
    void installerEnds();
    void toolWithoutRights();
    void runEndedBeforeItsFirstStep_data();
    void runEndedBeforeItsFirstStep();
    void anotherUsersTool();
    void waitingLineNamesTheRun();
    void sudoLine_data();
    void sudoLine();
    void strangerOnEveryPort_data();
    void strangerOnEveryPort();
    void portPoller();
    void ruleGrantsNothingOnceGone();
    void staleRulesRemoved();

private:
    // Writes the kit of options into the folder kit and installs base and p0 of it as the user
    // into target, with a sudo rule for its installer and tool: the installation's run.
    InstallerRun installKit(const QString &kit, const DemoKitOptions &options,
                            const QString &target);
    // Another user's program listening on every port of the helper's range on address, until
    // the object goes; false when it could not.
    bool occupyPorts(QProcess *process, const QString &address) const;
    // Another user's program that takes every port it finds after "--startserver" in the
    // process list on the command line of one of programs (or of its launcher), until the object
    // goes. Helpers of other programs (another test's beside this one) are no concern of it.
    bool startPortPoller(QProcess *process, const QStringList &programs) const;
};

// The rule names its test's process and the time it started, and ends by itself shortly after
// the test's limit; it names no program in a folder anybody but root may write, where anybody
// could make one at its name once the test's folder is gone.
void tst_SystemFolderRuns::ruleGrantsNothingOnceGone()
{
    const QList<QByteArray> rule = readFile(rulePath()).split('\n');
    const qint64 pid = QCoreApplication::applicationPid();
    QCOMPARE(rule.value(0),
             "# kitwarden-test " + QByteArray::number(pid) + ' ' + processStart(pid));
    const int start = rule.value(1).indexOf("NOTAFTER=");
    QVERIFY2(start > 0, rule.value(1).constData());
    const QDateTime end = QDateTime::fromString(
        QString::fromLatin1(rule.value(1).mid(start + 9, 14)), QStringLiteral("yyyyMMddHHmmss"));
    QVERIFY(end.isValid());
    bool limited = false;
    const int limit = qEnvironmentVariableIntValue("QTEST_FUNCTION_TIMEOUT", &limited) / 1000;
    QVERIFY(QDateTime(end.date(), end.time(), Qt::UTC)
            <= QDateTime::currentDateTimeUtc().addSecs((limited ? limit : 300) + 300));
    for (const QString &program : rootPrograms())
        QCOMPARE(folderOthersMayWrite(program), QString());

    // A program in a folder that others may write (as every folder in /tmp is, once /tmp is
    // cleaned) gets no rule, and the one before stays as it was.
    const QByteArray before = readFile(rulePath());
    const QString open = filePath(QStringLiteral("tmp/program"));
    QVERIFY(writeFile(open, "#!/bin/sh\n"));
    QVERIFY(!writeRule(rootPrograms() << open));
    QCOMPARE(readFile(rulePath()), before);
    QCOMPARE(folderOthersMayWrite(open), filePath(QStringLiteral("tmp")));
}

// The rules of tests that ended (a process gone, or another process of the same number, which
// started at another time; without the first line, a process that is no such test) are removed
// by the next test that writes one, and by scripts/test; those of tests that still run stay.
void tst_SystemFolderRuns::staleRulesRemoved()
{
    QTemporaryDir rules;
    QVERIFY(rules.isValid());
    const qint64 pid = QCoreApplication::applicationPid();
    const QByteArray start = processStart(pid);
    QProcess ended;
    ended.start(QStringLiteral("true"), QStringList());
    QVERIFY(ended.waitForFinished(scInstallerRunTimeout));
    const QString gone = QString::number(ended.processId());
    const QMap<QString, QByteArray> written {
        { QStringLiteral("kitwarden-test-%1").arg(pid),
          "# kitwarden-test " + QByteArray::number(pid) + ' ' + start + "\n" },
        { QStringLiteral("kitwarden-test-%1").arg(gone),
          "# kitwarden-test " + gone.toLatin1() + " 1\n" },
        { QStringLiteral("kitwarden-test-1"), "# kitwarden-test 1 " + start + "1\n" },
        { QStringLiteral("kitwarden-test-%1").arg(::getppid()), "#65534 ALL=(root) NOPASSWD: x\n" },
        { QStringLiteral("another-rule"), "# kitwarden-test 1 1\n" },
    };
    for (auto it = written.cbegin(); it != written.cend(); ++it)
        QVERIFY(writeFile(rules.filePath(it.key()), it.value()));

    QStringList removed = removeStaleTestRules(rules.path());
    removed.sort();
    QStringList expected = { rules.filePath(QStringLiteral("kitwarden-test-1")),
                             rules.filePath(QStringLiteral("kitwarden-test-%1").arg(gone)),
                             rules.filePath(QStringLiteral("kitwarden-test-%1").arg(::getppid())) };
    expected.sort();
    QCOMPARE(removed, expected);
    QCOMPARE(QDir(rules.path()).entryList(QDir::Files, QDir::Name),
             QStringList(
                 { QStringLiteral("another-rule"), QStringLiteral("kitwarden-test-%1").arg(pid) }));
    // The rule of this test, which runs, stays where sudo reads it.
    QVERIFY(!removeStaleTestRules().contains(rulePath()));
    QVERIFY(QFileInfo::exists(rulePath()));
}

// An update whose new version's step fails (exit code 7) is rolled back through the helper,
// which puts back its copies of the records: they stay root's, in the user's group, readable by
// it, and the user's next run, an Add, ends with exit code 0.
void tst_SystemFolderRuns::addAfterFailedUpdate()
{
    const passwd *user = ::getpwuid(scUser);
    QVERIFY(user);
    const QString kit = filePath(QStringLiteral("updatekit"));
    DemoKitOptions options;
    options.packages = 2;
    options.filesPerArchive = 1;
    options.fileSize = 64;
    options.holdStep = false;
    const QString installer = writeDemoKitBundle(kit, options);
    QVERIFY(!installer.isEmpty());
    const QString updateTarget = filePath(QStringLiteral("system/UpdateKit"));
    const QString updateTool = updateTarget + QLatin1String(scDemoToolPath);
    QVERIFY(writeRule(rootPrograms() << installer << updateTool));
    const auto removeTarget
        = qScopeGuard([&updateTarget] { QDir(updateTarget).removeRecursively(); });
    const InstallerRun installed
        = runAs(scUser, installer,
                { QStringLiteral("--script"), demoScript(QStringLiteral("install.qs")),
                  QStringLiteral("TargetDir=") + updateTarget,
                  QStringLiteral("Select=demokit.base,demokit.extra.p0") });
    QVERIFY2(installed.exitCode == 0, qPrintable(describeRun(installed)));

    options.versions.insert(QStringLiteral("demokit.base"), QStringLiteral("2.0.0"));
    options.baseOperations = R"(    component.addOperation("Execute", "/bin/sh", "-c", "exit 7");)";
    QString error;
    QVERIFY2(writeDemoKitRepository(kit, options, &error), qPrintable(error));
    const QStringList script { QStringLiteral("--script"),
                               demoScript(QStringLiteral("maintain.qs")) };
    const InstallerRun updated
        = runAs(scUser, updateTool, QStringList(QStringLiteral("--updater")) + script);
    QVERIFY2(updated.finished && updated.exitCode == 1, qPrintable(describeRun(updated)));
    QVERIFY(helpersLeftAfter(updateTool, 10000).isEmpty());
    QCOMPARE(installedComponents(updateTarget).value(QStringLiteral("demokit.base")),
             QStringLiteral("1.0.0"));
    const QString problem = recordsProblem(updateTarget, user->pw_gid);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    const InstallerRun added = runAs(
        scUser, updateTool,
        QStringList { QStringLiteral("--manage-packages"), QStringLiteral("Add=demokit.extra.p1") }
            + script);
    QVERIFY2(added.exitCode == 0, qPrintable(describeRun(added)));
    QCOMPARE(installedComponents(updateTarget).keys(),
             QStringList({ "demokit.base", "demokit.extra.p0", "demokit.extra.p1" }));
}

void tst_SystemFolderRuns::updateOverChangedFiles_data()
{
    QTest::addColumn<bool>("killed");
    QTest::newRow("update fails") << false;
    // Killed as the update's undo has put README back and taken file0.bin: one hidden copy was
    // put back in its file's place, the other not yet.
    QTest::newRow("update killed") << true;
}

// p0 appends to a file of root's folder and prepends to one in a folder lent to another user,
// keeping a hidden copy of each as it was. The update to 2.0.0, through the helper, undoes these
// steps, does them again and fails at a later step, or is killed in its undo: the files are back
// with the copies p0's record names, also after the next start put a killed run back, and the
// user's removal ends with exit code 0 and leaves nothing of the installation.
void tst_SystemFolderRuns::updateOverChangedFiles()
{
    QFETCH(bool, killed);
    const QString kit = filePath(QStringLiteral("changedkit"));
    DemoKitOptions options = tinyKit();
    options.packages = 1;
    options.baseFiles.insert(QStringLiteral("shared/README"), "A folder lent to another user.\n");
    const QByteArray steps
        = R"(    component.addOperation("AppendFile", "@TargetDir@/p0/a0/file0.bin", "p0's line\n");
    component.addOperation("PrependFile", "@TargetDir@/shared/README", "p0's head\n");)";
    options.packageOperations.insert(QStringLiteral("demokit.extra.p0"), steps);
    const QString installer = writeDemoKitBundle(kit, options);
    QVERIFY(!installer.isEmpty());
    const QString kitTarget = filePath(QStringLiteral("system/ChangedKit"));
    const QString kitTool = kitTarget + QLatin1String(scDemoToolPath);
    QVERIFY(writeRule(rootPrograms() << installer << kitTool));
    const auto removeTarget = qScopeGuard([&kitTarget] { QDir(kitTarget).removeRecursively(); });
    const InstallerRun installed
        = runAs(scUser, installer,
                { QStringLiteral("--script"), demoScript(QStringLiteral("install.qs")),
                  QStringLiteral("TargetDir=") + kitTarget,
                  QStringLiteral("Select=demokit.base,demokit.extra.p0") });
    QVERIFY2(installed.exitCode == 0, qPrintable(describeRun(installed)));
    QVERIFY(giveTo(kitTarget + QStringLiteral("/shared"), scStranger));
    const QMap<QString, QString> changed[]
        = { entriesWithModes(kitTarget + QStringLiteral("/p0")),
            entriesWithModes(kitTarget + QStringLiteral("/shared")) };
    // Each file with its copy beside it, and the folder a0.
    QCOMPARE(changed[0].size() + changed[1].size(), 5);

    options.versions.insert(QStringLiteral("demokit.extra.p0"), QStringLiteral("2.0.0"));
    options.packageOperations.insert(
        QStringLiteral("demokit.extra.p0"),
        steps + "\n    component.addOperation(\"Execute\", \"/bin/false\");");
    QString error;
    QVERIFY2(writeDemoKitRepository(kit, options, &error), qPrintable(error));
    const QStringList script { QStringLiteral("--script"),
                               demoScript(QStringLiteral("maintain.qs")) };
    const QStringList update = QStringList(QStringLiteral("--updater")) + script;
    if (killed) {
        QProcessEnvironment stopping = environment();
        stopping.insert(QStringLiteral("KITWARDEN_TEST_STOP_AFTER_FIRST_REMOVAL"),
                        kitTarget + QStringLiteral("/p0/a0"));
        QProcess process;
        QVERIFY(startStopped(&process, kitTool, update, stopping));
        QCOMPARE(::kill(pid_t(process.processId()), SIGKILL), 0);
        QVERIFY(process.waitForFinished(scInstallerRunTimeout));
    } else {
        const InstallerRun updated = runAs(scUser, kitTool, update);
        QVERIFY2(updated.finished && updated.exitCode == 1, qPrintable(describeRun(updated)));
    }
    QVERIFY(helpersLeftAfter(kitTool, 10000).isEmpty());
    if (!killed) {
        QCOMPARE(entriesWithModes(kitTarget + QStringLiteral("/p0")), changed[0]);
        QCOMPARE(entriesWithModes(kitTarget + QStringLiteral("/shared")), changed[1]);
    }

    const InstallerRun removed = runAs(scUser, kitTool, script);
    QVERIFY2(removed.finished && removed.exitCode == 0, qPrintable(describeRun(removed)));
    QVERIFY(!QFileInfo::exists(kitTarget));
}

InstallerRun tst_SystemFolderRuns::installKit(const QString &kit, const DemoKitOptions &options,
                                              const QString &target)
{
    const QString installer = writeDemoKitBundle(kit, options);
    if (installer.isEmpty()
        || !writeRule(rootPrograms() << installer << target + QLatin1String(scDemoToolPath))) {
        return InstallerRun();
    }
    return runAs(scUser, installer,
                 { QStringLiteral("--script"), demoScript(QStringLiteral("install.qs")),
                   QStringLiteral("TargetDir=") + target,
                   QStringLiteral("Select=demokit.base,demokit.extra.p0") });
}

// p0 appends to and prepends to files in the user's own folder outside the installation, one
// for the owner alone, one their group may read. The update that fails and is rolled back, and
// the removal after it, both through the helper, leave them the user's, with their modes.
void tst_SystemFolderRuns::usersFilesStayTheirs()
{
    const QString own = filePath(QStringLiteral("home/own"));
    QVERIFY(QDir().mkpath(own));
    QVERIFY(giveTo(own, scUser));
    const QMap<QString, mode_t> files { { QStringLiteral("notes.txt"), 0600 },
                                        { QStringLiteral("list.txt"), 0640 } };
    for (auto file = files.cbegin(); file != files.cend(); ++file) {
        const QString path = own + QLatin1Char('/') + file.key();
        QVERIFY(writeFile(path, "the user's\n"));
        QVERIFY(giveTo(path, scUser));
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), file.value()), 0);
    }
    const QMap<QString, QString> before = entriesWithModes(own);
    const QString kit = filePath(QStringLiteral("ownkit"));
    DemoKitOptions options = tinyKit();
    options.packages = 1;
    const QByteArray steps = "    component.addOperation(\"AppendFile\", \"" + own.toUtf8()
        + "/notes.txt\", \"p0's line\\n\");\n    component.addOperation(\"PrependFile\", \""
        + own.toUtf8() + "/list.txt\", \"p0's head\\n\");";
    options.packageOperations.insert(QStringLiteral("demokit.extra.p0"), steps);
    const QString kitTarget = filePath(QStringLiteral("system/OwnKit"));
    const QString kitTool = kitTarget + QLatin1String(scDemoToolPath);
    const auto removeTarget = qScopeGuard([&kitTarget] { QDir(kitTarget).removeRecursively(); });
    const InstallerRun installed = installKit(kit, options, kitTarget);
    QVERIFY2(installed.finished && installed.exitCode == 0, qPrintable(describeRun(installed)));
    const QMap<QString, QString> installedFiles = entriesWithModes(own);

    options.versions.insert(QStringLiteral("demokit.extra.p0"), QStringLiteral("2.0.0"));
    options.packageOperations.insert(
        QStringLiteral("demokit.extra.p0"),
        steps + "\n    component.addOperation(\"Execute\", \"/bin/false\");");
    QString error;
    QVERIFY2(writeDemoKitRepository(kit, options, &error), qPrintable(error));
    const QStringList script { QStringLiteral("--script"),
                               demoScript(QStringLiteral("maintain.qs")) };
    const InstallerRun updated = runAs(scUser, kitTool, QStringList("--updater") + script);
    QVERIFY2(updated.finished && updated.exitCode == 1, qPrintable(describeRun(updated)));
    QCOMPARE(entriesWithModes(own), installedFiles);

    const InstallerRun removed = runAs(scUser, kitTool, script);
    QVERIFY2(removed.finished && removed.exitCode == 0, qPrintable(describeRun(removed)));
    QCOMPARE(entriesWithModes(own), before);
}

void tst_SystemFolderRuns::noChangeThroughUsersLink_data()
{
    QTest::addColumn<QString>("named"); // what the link names
    QTest::newRow("a file") << QStringLiteral("notes.txt");
    QTest::newRow("nothing yet") << QStringLiteral("new.txt");
}

// p0 appends to a file through a link in the user's folder: the administrator's run follows no
// link that somebody else than root may have made. The installation fails saying so, and the
// link and what it names stay as they were.
void tst_SystemFolderRuns::noChangeThroughUsersLink()
{
    QFETCH(QString, named);
    const QString own = filePath(QStringLiteral("home/linked-") + named);
    QVERIFY(QDir().mkpath(own));
    QVERIFY(giveTo(own, scUser));
    QVERIFY(writeFile(own + QStringLiteral("/notes.txt"), "the user's\n"));
    QVERIFY(QFile::link(named, own + QStringLiteral("/link.txt")));
    QCOMPARE(::lchown(QFile::encodeName(own + QStringLiteral("/link.txt")).constData(), scUser,
                      gid_t(-1)),
             0);
    const QMap<QString, QString> before = entriesWithModes(own);
    DemoKitOptions options = tinyKit();
    options.packages = 1;
    options.packageOperations.insert(QStringLiteral("demokit.extra.p0"),
                                     "    component.addOperation(\"AppendFile\", \"" + own.toUtf8()
                                         + "/link.txt\", \"p0's line\\n\");");
    const QString kitTarget = filePath(QStringLiteral("system/LinkedKit"));
    const auto removeTarget = qScopeGuard([&kitTarget] { QDir(kitTarget).removeRecursively(); });
    const InstallerRun installed
        = installKit(filePath(QStringLiteral("linkedkit-") + named), options, kitTarget);
    QVERIFY2(installed.finished && installed.exitCode == 1
                 && installed.err.contains("Cannot change " + QFile::encodeName(own)
                                           + "/link.txt: the way to it passes a link"),
             qPrintable(describeRun(installed)));
    QCOMPARE(entriesWithModes(own), before);
}

// Root runs the user's installation's tool itself (as the tool advises another user to): the
// records it rewrites keep the user's group, and the user's next run ends with exit code 0.
void tst_SystemFolderRuns::recordsAfterRootsRun()
{
    const passwd *user = ::getpwuid(scUser);
    QVERIFY(user);
    const InstallerRun installed = install();
    QVERIFY2(installed.exitCode == 0, qPrintable(describeRun(installed)));
    const InstallerRun added = maintain(
        { QStringLiteral("--manage-packages"), QStringLiteral("Add=demokit.extra.p1") }, 0);
    QVERIFY2(added.exitCode == 0, qPrintable(describeRun(added)));
    const QString problem = recordsProblem(target(), user->pw_gid);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    const InstallerRun removed = maintain(
        { QStringLiteral("--manage-packages"), QStringLiteral("Remove=demokit.extra.p1") });
    QVERIFY2(removed.exitCode == 0, qPrintable(describeRun(removed)));
    QCOMPARE(installedComponents(target()).keys(),
             QStringList({ "demokit.base", "demokit.extra.p0" }));
}

void tst_SystemFolderRuns::lockBesideTargetInSharedFolder_data()
{
    QTest::addColumn<QString>("name"); // the target's, in the shared folder
    QTest::addColumn<bool>("placed"); // another user's file where the lock went
    QTest::addColumn<bool>("held"); // and that user holds a lock on it
    QTest::newRow("nothing there") << "kwtarget1" << false << false;
    QTest::newRow("another user's file") << "kwtarget2" << true << false;
    QTest::newRow("another user's held lock") << "kwtarget3" << true << true;
}

// The user installs into a target not there yet in a folder everybody may write (sticky, as
// /tmp): what another user put where the lock beside the target used to go (a file of theirs
// others may not write, or one they hold a lock on) stops nothing, and the run puts no lock file
// there.
void tst_SystemFolderRuns::lockBesideTargetInSharedFolder()
{
    QFETCH(QString, name);
    QFETCH(bool, placed);
    QFETCH(bool, held);
    if (placed && !QFileInfo::exists(QLatin1String(scPython)))
        QSKIP("The other user's file is made by a python3 script.");
    const QString shared = filePath(QStringLiteral("tmp"));
    const QString sharedTarget = shared + QLatin1Char('/') + name;
    const auto removeTarget
        = qScopeGuard([&sharedTarget] { QDir(sharedTarget).removeRecursively(); });
    const QString lockFile
        = shared + QStringLiteral("/.kitwarden-run-")
        + QString::fromLatin1(
              QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex())
        + QStringLiteral(".lock");
    QProcess other;
    const auto stop = qScopeGuard([&other, &lockFile] {
        other.kill();
        other.waitForFinished(scInstallerRunTimeout);
        QFile::remove(lockFile);
    });
    if (placed) {
        const QString script
            = QStringLiteral("import fcntl, os, sys, time\n"
                             "fd = os.open(sys.argv[1], os.O_CREAT | os.O_RDWR, 0o644)\n"
                             "os.fchmod(fd, 0o%1)\n"
                             "if sys.argv[2] == 'hold':\n"
                             "    fcntl.flock(fd, fcntl.LOCK_EX)\n"
                             "print('ready', flush=True)\n"
                             "time.sleep(600)\n")
                  .arg(held ? QStringLiteral("666") : QStringLiteral("644"));
        other.start(QStringLiteral("setpriv"),
                    { QStringLiteral("--reuid=%1").arg(scStranger),
                      QStringLiteral("--regid=%1").arg(scStranger),
                      QStringLiteral("--clear-groups"), QLatin1String(scPython),
                      QStringLiteral("-c"), script, lockFile,
                      held ? QStringLiteral("hold") : QStringLiteral("keep") });
        QVERIFY(other.waitForStarted(scInstallerRunTimeout));
        QDeadlineTimer ready(scInstallerRunTimeout);
        while (!other.canReadLine() && other.state() == QProcess::Running && !ready.hasExpired())
            other.waitForReadyRead(100);
        QVERIFY2(other.readLine().startsWith("ready"), other.readAllStandardError().constData());
    }
    const QStringList before = QDir(shared).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                      | QDir::NoDotAndDotDot);

    const InstallerRun installed
        = runAs(scUser, installer(),
                { QStringLiteral("--script"), demoScript(QStringLiteral("install.qs")),
                  QStringLiteral("TargetDir=") + sharedTarget,
                  QStringLiteral("Select=demokit.base,demokit.extra.p0") });
    QVERIFY2(installed.exitCode == 0, qPrintable(describeRun(installed)));
    QCOMPARE(installedComponents(sharedTarget).keys(),
             QStringList({ "demokit.base", "demokit.extra.p0" }));
    QStringList after = QDir(shared).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                               | QDir::NoDotAndDotDot);
    after.removeAll(name);
    QCOMPARE(after, before);
}

// The files are root's; the records, which others may not read, the user may, and only root
// may change them. The log is there too, written as everything else.
void tst_SystemFolderRuns::filesAndRecords()
{
    const passwd *user = ::getpwuid(scUser);
    QVERIFY(user);
    const InstallerRun installed = install();
    QVERIFY2(installed.exitCode == 0, qPrintable(describeRun(installed)));
    QVERIFY2(!lines(installed.err).contains(QStringLiteral("installation log")),
             qPrintable(lines(installed.err)));
    const QFileInfo log(target() + QStringLiteral("/InstallationLog.txt"));
    QVERIFY(log.isFile());
    QCOMPARE(log.ownerId(), uint(0));
    QVERIFY(readFile(log.filePath()).contains("Invoked:"));
    QCOMPARE(QFileInfo(target() + QStringLiteral("/demokit/README")).ownerId(), uint(0));
    for (const char *record :
         { "DemoKitMaintenanceTool.dat", "DemoKitMaintenanceTool.ini", "network.xml" }) {
        struct stat status;
        const QByteArray path
            = QFile::encodeName(target() + QLatin1Char('/') + QLatin1String(record));
        QCOMPARE(::stat(path.constData(), &status), 0);
        QCOMPARE(status.st_uid, uid_t(0));
        QCOMPARE(status.st_gid, user->pw_gid);
        QCOMPARE(status.st_mode & 0777, mode_t(0640));
    }
}

void tst_SystemFolderRuns::installerEnds_data()
{
    QTest::addColumn<bool>("killed");
    // However the installer ended: the system closes what a killed one held.
    QTest::newRow("SIGKILL") << true;
    QTest::newRow("SIGTERM") << false;
}

// The installer ends while its helper runs (on the finished page, where the run waits): the
// helper goes within seconds, not when it has been idle long enough.
void tst_SystemFolderRuns::installerEnds()
{
    QFETCH(bool, killed);
    const QString script = filePath(QStringLiteral("stay.qs"));
    QByteArray stay = readFile(demoScript(QStringLiteral("install.qs")));
    QVERIFY(stay.contains("press(buttons.FinishButton);"));
    stay.replace("press(buttons.FinishButton);", "");
    QVERIFY(writeFile(script, stay));
    QProcessEnvironment staying = environment();
    staying.insert(QStringLiteral("KITWARDEN_UNATTENDED_IDLE_TIMEOUT"), QStringLiteral("600"));

    QProcess process;
    QVERIFY(startAs(&process, scUser, installer(),
                    { QStringLiteral("--script"), script, QStringLiteral("TargetDir=") + target() },
                    staying));
    // Written by the helper just before the finished page.
    QDeadlineTimer deadline(scInstallerRunTimeout);
    while (!QFileInfo::exists(target() + QStringLiteral("/DemoKitMaintenanceTool.dat"))
           && process.state() == QProcess::Running && !deadline.hasExpired()) {
        process.waitForFinished(50);
    }
    QCOMPARE(process.state(), QProcess::Running);
    QVERIFY(!helperProcesses(installer()).isEmpty());

    if (killed)
        process.kill();
    else
        process.terminate();
    QVERIFY(process.waitForFinished(scInstallerRunTimeout));
    const QList<qint64> left = helpersLeftAfter(installer(), 10000);
    QVERIFY2(left.isEmpty(),
             qPrintable(QStringLiteral("still running: %1").arg(QString::number(left.value(0)))));
}

// A tool that has to ask for the rights (root's update left its backup in the installation),
// whose user may not have them any more: it ends at once with what the launcher said, and the
// line that names the failure; it never waits for a person who is not there.
void tst_SystemFolderRuns::toolWithoutRights()
{
    const InstallerRun installed = install();
    QVERIFY2(installed.exitCode == 0, qPrintable(describeRun(installed)));
    QVERIFY(QDir().mkpath(target() + QStringLiteral("/.DemoKitMaintenanceTool.backup")));
    QVERIFY(writeRule({ installer() }));

    QElapsedTimer timer;
    timer.start();
    const InstallerRun added
        = runAs(scUser, tool(),
                { QStringLiteral("--script"), demoScript(QStringLiteral("maintain.qs")),
                  QStringLiteral("--manage-packages"), QStringLiteral("Add=demokit.extra.p1") },
                60000);
    QVERIFY2(added.finished && added.exitCode == 1, qPrintable(describeRun(added)));
    QVERIFY2(lines(added.err).contains(QStringLiteral("sudo ended with exit code 1 before the "
                                                      "privileged helper answered.")),
             qPrintable(lines(added.err)));
    QVERIFY(helpersLeftAfter(tool(), 10000).isEmpty());
    QCOMPARE(installedComponents(target()).keys(),
             QStringList({ "demokit.base", "demokit.extra.p0" }));
    qDebug("The tool ended after %lld ms.", timer.elapsed());
}

void tst_SystemFolderRuns::runEndedBeforeItsFirstStep_data()
{
    QTest::addColumn<QString>("add"); // Add= of the package manager's run
    QTest::addColumn<QString>("reason"); // why it ends, on standard error
    QTest::newRow("nobody offers the component")
        << "demokit.nosuch"
        << "no repository offers the component demokit.nosuch.";
    QTest::newRow("the licence is not accepted") << "demokit.extra.p1"
                                                 << "the licence agreement is not accepted.";
}

// The run ends before it asked for the rights: it changed nothing in the installation, where
// only root may write, and it neither writes a log there nor says that it could not.
void tst_SystemFolderRuns::runEndedBeforeItsFirstStep()
{
    QFETCH(QString, add);
    QFETCH(QString, reason);
    const InstallerRun installed = install();
    QVERIFY2(installed.exitCode == 0, qPrintable(describeRun(installed)));
    const QString log = target() + QStringLiteral("/InstallationLog.txt");
    const QByteArray logBefore = readFile(log);
    // p1 comes with a licence, which the run's script sees and does not accept; the kit's
    // repository is put back for the tests after this one.
    const QString kit = filePath(QStringLiteral("kit0"));
    DemoKitOptions options = tinyKit();
    options.packageLicenses[QStringLiteral("demokit.extra.p1")].insert(
        QStringLiteral("P1 Terms"), qMakePair(QStringLiteral("p1.txt"), QByteArray("p1\n")));
    QString error;
    QVERIFY2(writeDemoKitRepository(kit, options, &error), qPrintable(error));
    const auto restore = qScopeGuard([kit] {
        QString error;
        if (!writeDemoKitRepository(kit, tinyKit(), &error))
            qWarning().noquote() << error;
    });
    const QString script = filePath(QStringLiteral("refuse.qs"));
    QVERIFY(writeFile(script,
                      readFile(demoScript(QStringLiteral("maintain.qs")))
                          + "\nController.prototype.LicenseAgreementPageCallback = "
                            "function()\n{\n    press(buttons.NextButton);\n}\n"));

    const InstallerRun run
        = runAs(scUser, tool(),
                { QStringLiteral("--script"), script, QStringLiteral("--manage-packages"),
                  QStringLiteral("Add=") + add });
    QVERIFY2(run.finished && run.exitCode == 1, qPrintable(describeRun(run)));
    QVERIFY2(run.err.contains(reason.toUtf8()), qPrintable(describeRun(run)));
    QVERIFY2(!run.err.contains("installation log"), qPrintable(describeRun(run)));
    QCOMPARE(readFile(log), logBefore);
    QCOMPARE(installedComponents(target()).keys(),
             QStringList({ "demokit.base", "demokit.extra.p0" }));
}

// Another user's start of the tool: it cannot read the installation's records, and says in one
// line what it needs, not what it is missing.
void tst_SystemFolderRuns::anotherUsersTool()
{
    const InstallerRun installed = install();
    QVERIFY2(installed.exitCode == 0, qPrintable(describeRun(installed)));

    const InstallerRun added
        = maintain({ QStringLiteral("--manage-packages"), QStringLiteral("Add=demokit.extra.p1") },
                   scStranger);
    QVERIFY2(added.finished && added.exitCode == 1, qPrintable(describeRun(added)));
    const QString expected
        = QStringLiteral("The installation in %1 needs administrator rights: this user cannot "
                         "read %1/DemoKitMaintenanceTool.dat. Start its maintenance tool as root, "
                         "for example: sudo %2")
              .arg(target(), tool());
    QCOMPARE(lines(added.err), expected);
    QVERIFY(helperProcesses(tool()).isEmpty());
}

// Root's maintenance tool started while the user's tool holds the installation: the lines it
// writes while it waits name the user's run, not the root helper that serves it.
void tst_SystemFolderRuns::waitingLineNamesTheRun()
{
    const InstallerRun installed = install();
    QVERIFY2(installed.exitCode == 0, qPrintable(describeRun(installed)));
    const QString script = filePath(QStringLiteral("stay-maintain.qs"));
    QByteArray stay = readFile(demoScript(QStringLiteral("maintain.qs")));
    const QByteArray finish
        = "    if (installer.isUninstaller())\n        press(buttons.FinishButton);\n"
          "    else\n        press(buttons.CancelButton);\n";
    QVERIFY(stay.contains(finish));
    stay.replace(finish, "");
    QVERIFY(writeFile(script, stay));
    QProcessEnvironment staying = environment();
    staying.insert(QStringLiteral("KITWARDEN_UNATTENDED_IDLE_TIMEOUT"), QStringLiteral("600"));

    QProcess usersRun;
    QVERIFY(startAs(&usersRun, scUser, tool(),
                    { QStringLiteral("--script"), script, QStringLiteral("--manage-packages"),
                      QStringLiteral("Add=demokit.extra.p1") },
                    staying));
    auto end = qScopeGuard([&usersRun] {
        usersRun.kill();
        usersRun.waitForFinished(scInstallerRunTimeout);
    });
    // On the finished page, with its helper still there.
    QDeadlineTimer deadline(scInstallerRunTimeout);
    while (!installedComponents(target()).contains(QStringLiteral("demokit.extra.p1"))
           && usersRun.state() == QProcess::Running && !deadline.hasExpired()) {
        usersRun.waitForFinished(50);
    }
    QCOMPARE(usersRun.state(), QProcess::Running);
    const qint64 helper = helperItself(tool());
    QVERIFY(helper > 0);

    QProcessEnvironment rootEnvironment = environment(0);
    rootEnvironment.insert(QStringLiteral("KITWARDEN_UNATTENDED_IDLE_TIMEOUT"),
                           QStringLiteral("2"));
    rootEnvironment.insert(QStringLiteral("HOME"), filePath(QStringLiteral("root-home")));
    const InstallerRun rootRun = runInstaller(
        tool(),
        { QStringLiteral("--script"), demoScript(QStringLiteral("maintain.qs")),
          QStringLiteral("--manage-packages"), QStringLiteral("Add=demokit.extra.p1") },
        path(), rootEnvironment);
    const QString program = tool();
    const QString usersPid = QString::number(usersRun.processId());
    QVERIFY2(rootRun.finished && rootRun.exitCode == 1, qPrintable(describeRun(rootRun)));
    QVERIFY2(lines(rootRun.err)
                 .contains(QStringLiteral("Waiting for process %1 to end: it runs "
                                          "%2 too")
                               .arg(usersPid, program)),
             qPrintable(describeRun(rootRun)));
    QVERIFY2(
        lines(rootRun.err)
            .contains(
                QStringLiteral("Not started: process %1 still runs %2").arg(usersPid, program)),
        qPrintable(describeRun(rootRun)));
    QVERIFY2(!rootRun.err.contains(QByteArray::number(helper)), qPrintable(describeRun(rootRun)));
}

void tst_SystemFolderRuns::sudoLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("components"); // what stays installed; none: removed
    QTest::newRow("removal") << QStringList { QStringLiteral("--script"),
                                              demoScript(QStringLiteral("maintain.qs")) }
                             << QStringList();
    QTest::newRow("Add") << QStringList { QStringLiteral("--script"),
                                          demoScript(QStringLiteral("maintain.qs")),
                                          QStringLiteral("--manage-packages"),
                                          QStringLiteral("Add=demokit.extra.p1") }
                         << QStringList { QStringLiteral("demokit.base"),
                                          QStringLiteral("demokit.extra.p0"),
                                          QStringLiteral("demokit.extra.p1") };
}

// The line another user's start prints, and the README, advise running the tool through sudo:
// that works as written, and unattended (a control script) too, through sudo's environment,
// which keeps nothing of the platform the user chose and has no display here.
void tst_SystemFolderRuns::sudoLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, components);
    const InstallerRun installed = install();
    QVERIFY2(installed.exitCode == 0, qPrintable(describeRun(installed)));
    QProcessEnvironment unattended = environment();
    for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY" })
        unattended.remove(QLatin1String(name));

    QProcess process;
    QVERIFY(startAs(&process, scUser, QStringLiteral("sudo"),
                    QStringList { QStringLiteral("-n"), tool() } + arguments, unattended));
    const InstallerRun run = finishInstallerRun(&process);
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(describeRun(run)));
    if (components.isEmpty())
        QVERIFY(!QFileInfo::exists(target()));
    else
        QCOMPARE(installedComponents(target()).keys(), components);
}

bool tst_SystemFolderRuns::occupyPorts(QProcess *process, const QString &address) const
{
    const QString script
        = QStringLiteral(
              "import resource, socket, sys, time\n"
              "hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]\n"
              "resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))\n"
              "held = []\n"
              "for port in range(%1, %2):\n"
              "    s = socket.socket()\n"
              // As the helper does: a port that closed connections used lately is still taken.
              "    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
              "    try:\n"
              "        s.bind((sys.argv[1], port))\n"
              "        s.listen(1)\n"
              "        held.append(s)\n"
              "    except OSError:\n"
              "        s.close()\n"
              "print(len(held), flush=True)\n"
              "time.sleep(600)\n")
              .arg(scHelperFirstPort)
              .arg(scHelperFirstPort + scHelperPortCount);
    process->start(QStringLiteral("setpriv"),
                   { QStringLiteral("--reuid=%1").arg(scStranger),
                     QStringLiteral("--regid=%1").arg(scStranger), QStringLiteral("--clear-groups"),
                     QLatin1String(scPython), QStringLiteral("-c"), script, address });
    if (!process->waitForStarted(scInstallerRunTimeout))
        return false;
    QDeadlineTimer deadline(scInstallerRunTimeout);
    while (!process->canReadLine() && process->state() == QProcess::Running
           && !deadline.hasExpired()) {
        process->waitForReadyRead(100);
    }
    const int held = process->readLine().trimmed().toInt();
    // Ports that others (a test beside this one) hold are no matter.
    return held > scHelperPortCount * 9 / 10;
}

void tst_SystemFolderRuns::strangerOnEveryPort_data()
{
    QTest::addColumn<QString>("address");
    // Another address of the same ports takes no connection to the helper: the key goes to the
    // helper, and the run goes on as if the stranger were not there.
    QTest::newRow("127.0.0.2") << "127.0.0.2";
    // No port of the range is left for the helper: it listens on one that the system picks, and
    // the runs go on all the same.
    QTest::newRow("127.0.0.1") << "127.0.0.1";
}

void tst_SystemFolderRuns::strangerOnEveryPort()
{
    QFETCH(QString, address);
    if (!QFileInfo::exists(QLatin1String(scPython)))
        QSKIP("The other user's program is a python3 script.");
    QProcess stranger;
    auto stop = qScopeGuard([&stranger] {
        stranger.kill();
        stranger.waitForFinished(scInstallerRunTimeout);
    });
    QVERIFY2(occupyPorts(&stranger, address), stranger.readAllStandardError().constData());

    const InstallerRun installed = install();
    QVERIFY2(helpersLeftAfter(installer(), 10000).isEmpty(), qPrintable(lines(installed.err)));
    QVERIFY2(installed.exitCode == 0, qPrintable(describeRun(installed)));
    const InstallerRun added
        = maintain({ QStringLiteral("--manage-packages"), QStringLiteral("Add=demokit.extra.p1") });
    QVERIFY2(added.exitCode == 0, qPrintable(describeRun(added)));
    QCOMPARE(installedComponents(target()).keys(),
             QStringList({ "demokit.base", "demokit.extra.p0", "demokit.extra.p1" }));
    const InstallerRun removed = maintain({});
    QVERIFY2(removed.exitCode == 0, qPrintable(describeRun(removed)));
    QVERIFY(!QFileInfo::exists(target()));
    QVERIFY(helpersLeftAfter(tool(), 10000).isEmpty());
}

bool tst_SystemFolderRuns::startPortPoller(QProcess *process, const QStringList &programs) const
{
    const QString script = QStringLiteral(
        "import os, socket, sys, time\n"
        "programs = set(os.fsencode(p) for p in sys.argv[1:])\n"
        "held = {}\n"
        "print('polling', flush=True)\n"
        "while True:\n"
        "    for pid in os.listdir('/proc'):\n"
        "        if not pid.isdigit():\n"
        "            continue\n"
        "        try:\n"
        "            args = open('/proc/%s/cmdline' % pid, 'rb').read().split(b'\\0')\n"
        "            if not programs.intersection(args):\n"
        "                continue\n"
        "            port = int(args[args.index(b'--startserver') + 1])\n"
        "        except (OSError, ValueError, IndexError):\n"
        "            continue\n"
        "        if port in held:\n"
        "            continue\n"
        "        s = socket.socket()\n"
        "        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
        "        try:\n"
        "            s.bind(('127.0.0.1', port))\n"
        "            s.listen(5)\n"
        "            held[port] = s\n"
        "            print('took', port, flush=True)\n"
        "        except OSError:\n"
        "            s.close()\n"
        "    time.sleep(0.002)\n");
    return startStrangersScript(process, script, programs) == "polling";
}

// Another user's loop reads the helper's port from the process list and listens there first:
// there is nothing to read there, and every installation and removal goes through.
void tst_SystemFolderRuns::portPoller()
{
    if (!QFileInfo::exists(QLatin1String(scPython)))
        QSKIP("The other user's program is a python3 script.");
    QProcess poller;
    auto stop = qScopeGuard([&poller] {
        poller.kill();
        poller.waitForFinished(scInstallerRunTimeout);
    });
    QVERIFY2(startPortPoller(&poller, { installer(), tool() }),
             poller.readAllStandardError().constData());
    for (int round = 0; round < 3; ++round) {
        const InstallerRun installed = install();
        QVERIFY2(installed.exitCode == 0, qPrintable(describeRun(installed)));
        const InstallerRun removed = maintain({});
        QVERIFY2(removed.exitCode == 0, qPrintable(describeRun(removed)));
        QVERIFY(!QFileInfo::exists(target()));
    }
    QCOMPARE(poller.readAllStandardOutput(), QByteArray());
}

QTEST_GUILESS_MAIN(tst_SystemFolderRuns)
#include "tst_systemfolderruns.moc"
