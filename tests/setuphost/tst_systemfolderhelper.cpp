// Runs into a folder that only root may write (the fixture: setuphost/systemfolderfixture.h),
// whose privileged helper stops (SIGSTOP) while it runs a step of the installation (or of an
// Add) for the user, with its launcher or without: the run does not wait for it without end,
// it leaves no target (an Add: the installation as it was) and no root process behind. A
// launcher that never starts the helper (it waits for a password nobody types) is not waited
// for longer than any reply of the helper, and a cancel ends that wait at once. A run whose last
// write, the maintenance tool's record, fails is rolled back through the helper as one without
// the helper is: no folder of it stays.
// Skipped where there is no root, setpriv or sudo.
#include "setuphost/setuphostrun.h"
#include "setuphost/systemfolderfixture.h"

#include "common/testutils.h"

#include <QDeadlineTimer>
#include <QtTest>

#include <csignal>
#include <unistd.h>

using namespace KwTest;

namespace {

const uint scUser = scSystemFolderUser;

// The reply limit of the runs whose helper stops: the program's own is 30 seconds, which each
// run would wait out.
const int scReplySeconds = 8;

} // namespace

class tst_SystemFolderHelper : public QObject, public SystemFolderFixture
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { initSystemFolder(); }
    void cleanupTestCase() { tearDownSystemFolder(); }
    void cleanup() { cleanUpSystemFolder(); }

    void stoppedHelper_data();
    void stoppedHelper();
    void launcherWithoutHelper_data();
    void launcherWithoutHelper();
    void failedRecordWrite();

private:
    // An installer of the kit whose base package's last step (inAdd: p1's, which an Add brings),
    // run by the helper, notes that it runs in the file heldMarker() and waits: written once, its
    // program returned.
    QString heldInstaller(bool inAdd = false);
    QString heldMarker() const { return filePath(QStringLiteral("held/running")); }
    // An installer of the kit whose package p0 holds many small files: its extraction through
    // the helper takes a while.
    QString manyFilesInstaller();
};

QString tst_SystemFolderHelper::heldInstaller(bool inAdd)
{
    DemoKitOptions options = tinyKit();
    const QByteArray held = "    component.addOperation(\"Execute\", \"/bin/sh\", \"-c\", \"touch '"
        + QFile::encodeName(heldMarker()) + "'; exec sleep 600\");";
    if (inAdd)
        options.packageOperations.insert(QStringLiteral("demokit.extra.p1"), held);
    else
        options.baseOperations = held;
    QDir().mkpath(QFileInfo(heldMarker()).absolutePath());
    return kitInstaller(inAdd ? QStringLiteral("kit-held-add") : QStringLiteral("kit-held"),
                        options);
}

QString tst_SystemFolderHelper::manyFilesInstaller()
{
    DemoKitOptions options = tinyKit();
    options.packages = 1;
    options.filesPerArchive = 2000;
    options.fileSize = 16;
    return kitInstaller(QStringLiteral("kit-many"), options);
}

void tst_SystemFolderHelper::stoppedHelper_data()
{
    QTest::addColumn<bool>("extraction");
    QTest::addColumn<bool>("interrupted");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("withLauncher");
    QTest::addColumn<bool>("adding"); // the maintenance tool's Add of p1, not the installation
    QTest::addColumn<int>("signal"); // what the helper gets
    const QByteArray stalled = "The privileged helper stopped answering: it did not reply within "
        + QByteArray::number(scReplySeconds) + " seconds.";
    // The step fails when the helper has not answered within its limit; the run rolls back
    // through a new helper and ends by itself, saying why.
    QTest::newRow("stopped in a step")
        << false << false << 1 << stalled << false << false << SIGSTOP;
    // SIGTERM while the helper is stopped is the user's cancel: it takes effect once the helper
    // has been given up, and the run is rolled back all the same.
    QTest::newRow("stopped, then SIGTERM")
        << false << true << 3
        << QByteArray("Interrupted by SIGTERM: the run is canceled, as with Cancel.") << false
        << false << SIGSTOP;
    // Stopped while it writes an archive's files: the extraction's failure says why, and what
    // the helper wrote is taken back, root's files though they are.
    QTest::newRow("stopped in an extraction")
        << true << false << 1 << stalled << false << false << SIGSTOP;
    // Somebody stops sudo too, before the helper: sudo then never sees the helper stop, and
    // stops itself again when it is let go on the first time, finding the helper stopped.
    QTest::newRow("stopped with its sudo")
        << false << false << 1 << stalled << true << false << SIGSTOP;
    // The same in a step of the maintenance tool's Add: the Add is taken back, the installation
    // stays as it was, and the tool's sudo and helper end.
    QTest::newRow("stopped with its sudo in an Add")
        << false << false << 1 << stalled << true << true << SIGSTOP;
    // A helper killed (or crashed) in the middle of a step has ended: the connection it closed
    // is not just the step's failure. The run is rolled back through a new helper all the same.
    const QByteArray ended = "The privileged helper has ended.";
    QTest::newRow("killed in a step") << false << false << 1 << ended << false << false << SIGKILL;
    QTest::newRow("killed in an Add") << false << false << 1 << ended << false << true << SIGKILL;
}

// The helper stops (SIGSTOP) while it runs a step of the installation (or of an Add) for the
// user: the run does not wait for it without end. It leaves no target (an Add: the installation
// as it was), and no root process behind.
void tst_SystemFolderHelper::stoppedHelper()
{
    QFETCH(bool, extraction);
    QFETCH(bool, interrupted);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, line);
    QFETCH(bool, withLauncher);
    QFETCH(bool, adding);
    QFETCH(int, signal);
    const QString installer = extraction ? manyFilesInstaller() : heldInstaller(adding);
    QVERIFY(!installer.isEmpty());
    QVERIFY(writeRule(rootPrograms() << installer));
    QFile::remove(heldMarker());
    // What shows that the helper is at the point where it is to stop.
    const QString running
        = extraction ? target() + QStringLiteral("/p0/a0/file0.bin") : heldMarker();
    const QStringList installing
        = { QStringLiteral("--script"), demoScript(QStringLiteral("install.qs")),
            QStringLiteral("TargetDir=") + target(),
            QStringLiteral("Select=demokit.base,demokit.extra.p0") };
    const QStringList installed = { "demokit.base", "demokit.extra.p0" };
    if (adding) {
        const InstallerRun run = runAs(scUser, installer, installing);
        QVERIFY2(run.exitCode == 0, qPrintable(describeRun(run)));
    }
    // The program whose helper is stopped.
    const QString program = adding ? tool() : installer;
    const QStringList arguments = adding
        ? QStringList { QStringLiteral("--script"), demoScript(QStringLiteral("maintain.qs")),
                        QStringLiteral("--manage-packages"),
                        QStringLiteral("Add=demokit.extra.p1") }
        : installing;

    // The helper is given up after a reply limit of its own, shorter than the program's.
    QProcessEnvironment limited = environment();
    limited.insert(QStringLiteral("KITWARDEN_HELPER_REPLY_TIMEOUT"),
                   QString::number(scReplySeconds));
    QProcess process;
    QVERIFY(startAs(&process, scUser, program, arguments, limited));
    QDeadlineTimer deadline(scInstallerRunTimeout);
    while (!QFileInfo::exists(running) && process.state() == QProcess::Running
           && !deadline.hasExpired()) {
        process.waitForFinished(5);
    }
    QVERIFY2(QFileInfo::exists(running), process.readAllStandardError().constData());
    const qint64 helper = helperItself(program);
    QVERIFY(helper > 0);
    // sudo stops itself when the program it started stops, and goes on only when told.
    const QList<qint64> launched = helperProcesses(program);
    const auto resume = [launched] {
        for (const qint64 pid : launched)
            ::kill(pid_t(pid), SIGCONT);
    };
    auto resumeAtTheEnd = qScopeGuard(resume);
    if (withLauncher) {
        for (const qint64 pid : launched) {
            if (pid != helper)
                QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
        }
    }
    // The step's own program outlives a helper that is killed: it is ended with the test.
    QList<qint64> stepPrograms;
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(helper));
    if (children.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> pids = children.readAll().simplified().split(' ');
        for (const QByteArray &pid : pids) {
            if (pid.toLongLong() > 0)
                stepPrograms.append(pid.toLongLong());
        }
    }
    const auto endStepPrograms = qScopeGuard([stepPrograms, signal] {
        if (signal != SIGSTOP) {
            for (const qint64 pid : stepPrograms)
                ::kill(pid_t(pid), SIGKILL);
        }
    });
    QCOMPARE(::kill(pid_t(helper), signal), 0);
    if (interrupted)
        process.terminate();

    const InstallerRun run = finishInstallerRun(&process, 240000);
    QVERIFY2(run.finished && run.exitCode == exitCode, qPrintable(describeRun(run)));
    QVERIFY2(linesWith(run.err, line) == 1, qPrintable(describeRun(run)));
    const auto asBefore = [&] {
        if (!adding)
            return !QFileInfo::exists(target());
        return installedComponents(target()).keys() == installed
            && !QFileInfo::exists(target() + QStringLiteral("/p1"));
    };
    QVERIFY2(asBefore(), qPrintable(describeRun(run)));

    // Given up, the stopped helper and the launcher that stopped with it were let go on: they
    // end, doing nothing of what the helper had been sent.
    const QList<qint64> left = helpersLeftAfter(program, 30000);
    QVERIFY2(left.isEmpty(),
             qPrintable(QStringLiteral("still running: %1").arg(QString::number(left.value(0)))));
    QVERIFY(asBefore());
}

void tst_SystemFolderHelper::launcherWithoutHelper_data()
{
    QTest::addColumn<QString>("signaled"); // "", "run" or "group"
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("line");
    const QByteArray canceled = "Interrupted by SIGTERM: the run is canceled, as with Cancel.";
    // Nobody types the password: the start fails after the reply limit, with its reason.
    QTest::newRow("never answers")
        << QString() << 1 << QByteArray("Error while elevating access rights.");
    // SIGTERM to the run while its launcher waits: the run ends at once, canceled, and so does
    // the launcher.
    QTest::newRow("SIGTERM to the run") << QStringLiteral("run") << 3 << canceled;
    // Ctrl-C at a terminal, a canceled build job: the launcher ends by the same signal as the run
    // (here the run sees it end before it takes the signal), which is the run's cancel, not a
    // failed start.
    QTest::newRow("SIGTERM to the run and its launcher")
        << QStringLiteral("group") << 3 << canceled;
}

void tst_SystemFolderHelper::launcherWithoutHelper()
{
    QFETCH(QString, signaled);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, line);
    const QString pidFile = work() + QStringLiteral("/launcher.pid");
    QFile::remove(pidFile);
    const QString launcher = filePath(QStringLiteral("hanging-launcher"));
    QVERIFY(writeFile(
        launcher, "#!/bin/sh\necho $$ >'" + QFile::encodeName(pidFile) + "'\nexec sleep 600\n"));
    QVERIFY(QFile::setPermissions(launcher,
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                      | QFile::ReadOther | QFile::ExeOther));
    QProcessEnvironment hanging = environment();
    hanging.insert(QStringLiteral("KITWARDEN_ELEVATE"), launcher);
    // Short, so that the start without a signal fails soon: the program's own limit is the
    // same as that of the replies, 30 seconds.
    if (signaled.isEmpty())
        hanging.insert(QStringLiteral("KITWARDEN_HELPER_REPLY_TIMEOUT"), QStringLiteral("3"));
    QProcess process;
    QVERIFY(startAs(&process, scUser, installer(),
                    { QStringLiteral("--script"), demoScript(QStringLiteral("install.qs")),
                      QStringLiteral("TargetDir=") + target(),
                      QStringLiteral("Select=demokit.base,demokit.extra.p0") },
                    hanging));
    QDeadlineTimer deadline(scInstallerRunTimeout);
    qint64 launched = 0;
    while (launched <= 0 && process.state() == QProcess::Running && !deadline.hasExpired()) {
        process.waitForFinished(5);
        QFile file(pidFile);
        if (file.open(QIODevice::ReadOnly))
            launched = file.readAll().trimmed().toLongLong();
    }
    QVERIFY2(launched > 0, process.readAllStandardError().constData());
    const auto endLauncher = qScopeGuard([launched] { ::kill(pid_t(launched), SIGKILL); });
    // The run sees its launcher end (it has collected it) before the signal reaches the run.
    if (signaled == QLatin1String("group")) {
        QCOMPARE(::kill(pid_t(launched), SIGTERM), 0);
        QVERIFY(QTest::qWaitFor([launched] { return ::kill(pid_t(launched), 0) != 0; },
                                scInstallerRunTimeout));
    }
    if (!signaled.isEmpty())
        process.terminate();

    // Well below the 90 seconds that the start used to be waited for.
    const InstallerRun run = finishInstallerRun(&process, 60000);
    QVERIFY2(run.finished && run.exitCode == exitCode, qPrintable(describeRun(run)));
    QVERIFY2(linesWith(run.err, line) == 1, qPrintable(describeRun(run)));
    QVERIFY2(!QFileInfo::exists(target()), qPrintable(describeRun(run)));
    if (!signaled.isEmpty())
        QVERIFY2(processEndsWithin(launched, 30000), "the launcher still runs");
}

// The limit of file size lets the program's copy through, which the start checks, but not the
// maintenance tool's record, which this kit's steps make larger than the program: the run's last
// write fails through the helper, which has the same limit. The run fails with the limit named,
// and is rolled back with root's rights: no folder, licence or record of it stays.
void tst_SystemFolderHelper::failedRecordWrite()
{
    const qint64 programSize = QFileInfo(installer()).size();
    QVERIFY(programSize > 0);
    DemoKitOptions options = tinyKit();
    // Steps whose arguments the record keeps: a mebibyte each, more than the program in all.
    const int steps = int(programSize / (1024 * 1024)) + 2;
    options.baseOperations = "    var big = new Array(100001).join(\"r\");\n"
                             "    for (var i = 0; i < "
        + QByteArray::number(steps)
        + "; ++i)\n"
          "        component.addOperation(\"Execute\", \"/bin/true\", big, big, big, big, "
          "big, big, big, big, big, big);\n";
    const QString bigRecord = kitInstaller(QStringLiteral("kit-big-record"), options);
    QVERIFY(!bigRecord.isEmpty());
    QVERIFY(writeRule(rootPrograms() << bigRecord));

    KwTest::RunLimits limits;
    limits.fileSizeKiB = quint64(programSize / 1024 + 64);
    limits.user = scUser;
    KwTest::LimitedProcess process(limits);
    QVERIFY(startInstaller(&process, bigRecord,
                           { QStringLiteral("--script"), demoScript(QStringLiteral("install.qs")),
                             QStringLiteral("TargetDir=") + target(),
                             QStringLiteral("Select=demokit.base,demokit.extra.p0") },
                           work(), environment()));
    const InstallerRun run = finishInstallerRun(&process);
    QVERIFY2(run.finished && run.exitCode == 1, qPrintable(describeRun(run)));
    QVERIFY2(!QFileInfo::exists(target()), qPrintable(describeRun(run)));
    QVERIFY2(run.err.contains("(ulimit -f) is " + QByteArray::number(limits.fileSizeKiB) + " KiB"),
             qPrintable(describeRun(run)));
    const QList<qint64> left = helpersLeftAfter(bigRecord, 30000);
    QVERIFY2(left.isEmpty(),
             qPrintable(QStringLiteral("still running: %1").arg(QString::number(left.value(0)))));
}

QTEST_GUILESS_MAIN(tst_SystemFolderHelper)
#include "tst_systemfolderhelper.moc"
