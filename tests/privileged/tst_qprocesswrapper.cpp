/*
 * Runs QProcessWrapper through the same situations twice: first locally, where it must emit
 * exactly the signals, states and exit data a QProcess gives, then after startTheHelper, with
 * calls forwarded to a helper program. SignalLog records each signal as text, so tests can compare
 * counts and order. QtTest runs the slots in declaration order, so the local tests must stay above
 * startTheHelper and the remote ones below it, with cleanupTestCase stopping the helper last. Two
 * private checks are shared by both halves, so the same expectations hold locally and through the
 * helper.
 */
#include "installer/privileged/qprocesswrapper.h"

#include "privileged/helperfixture.h"
#include "common/testutils.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Records every signal of a facade, in order, as text.
class SignalLog : public QObject
{
public:
    // Connects to every signal of the wrapper and appends one text entry per emission in arrival
    // order, with arguments formatted in; finished with code 3 and NormalExit, for example, is
    // logged as "finished(3)" and then "finished(3,0)".
    explicit SignalLog(QProcessWrapper *process)
    {
        // Every lambda below captures add and, through it, this; each connection uses the log as
        // its context object, so the connections end when the log is destroyed.
        auto add = [this](const QString &entry) {
            entries.append(entry);
        };
        connect(process, &QProcessWrapper::bytesWritten, this,
                [add](qint64 n) { add(QString::fromLatin1("bytesWritten(%1)").arg(n)); });
        connect(process, &QProcessWrapper::aboutToClose, this,
                [add] { add(QLatin1String("aboutToClose")); });
        connect(process, &QProcessWrapper::readChannelFinished, this,
                [add] { add(QLatin1String("readChannelFinished")); });
        connect(process, &QProcessWrapper::error, this,
                [add](QProcess::ProcessError e) { add(QString::fromLatin1("error(%1)").arg(e)); });
        connect(process, &QProcessWrapper::readyReadStandardOutput, this,
                [add] { add(QLatin1String("readyReadStandardOutput")); });
        connect(process, &QProcessWrapper::readyReadStandardError, this,
                [add] { add(QLatin1String("readyReadStandardError")); });
        // The two finished overloads are logged as separate entries, which lets tests check that
        // one directly follows the other.
        connect(process, QOverload<int>::of(&QProcessWrapper::finished), this,
                [add](int code) { add(QString::fromLatin1("finished(%1)").arg(code)); });
        connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcessWrapper::finished), this,
                [add](int code, QProcess::ExitStatus status) {
                    add(QString::fromLatin1("finished(%1,%2)").arg(code).arg(status));
                });
        connect(process, &QProcessWrapper::readyRead, this,
                [add] { add(QLatin1String("readyRead")); });
        connect(process, &QProcessWrapper::started, this, [add] { add(QLatin1String("started")); });
        connect(process, &QProcessWrapper::stateChanged, this, [add](QProcess::ProcessState s) {
            add(QString::fromLatin1("stateChanged(%1)").arg(s));
        });
    }

    int count(const QString &entry) const { return entries.count(entry); }
    int indexOf(const QString &entry) const { return entries.indexOf(entry); }
    // Entries starting with prefix, in their original order; matching("finished") picks up both
    // the one- and the two-argument forms.
    QStringList matching(const QString &prefix) const
    {
        QStringList result;
        for (const QString &entry : entries) {
            if (entry.startsWith(prefix))
                result.append(entry);
        }
        return result;
    }

    // Only the signals that a remote facade passes on.
    QStringList forwarded() const
    {
        QStringList result;
        for (const QString &entry : entries) {
            for (const char *name :
                 { "started", "readyRead", "stateChanged(", "finished(", "error(" }) {
                if (entry == QLatin1String(name)
                    || (QByteArray(name).endsWith('(') && entry.startsWith(QLatin1String(name)))) {
                    result.append(entry);
                }
            }
        }
        return result;
    }

    // Public, so tests can call lastIndexOf on it and compare the whole list with forwarded().
    QStringList entries;
};

class tst_QProcessWrapper : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QSignalSpy and queued connections need these enum argument types registered with the
    // meta-type system before any test spies on them.
    void initTestCase()
    {
        qRegisterMetaType<QProcess::ExitStatus>();
        qRegisterMetaType<QProcess::ProcessState>();
        qRegisterMetaType<QProcess::ProcessError>();
    }

    // Spot checks that the wrapper's enumerators carry QProcess's numbers, which the tests rely on
    // when they compare the two through int.
    void enumerationsMatchQProcess()
    {
        QCOMPARE(int(QProcessWrapper::Running), int(QProcess::Running));
        QCOMPARE(int(QProcessWrapper::CrashExit), int(QProcess::CrashExit));
        QCOMPARE(int(QProcessWrapper::StandardError), int(QProcess::StandardError));
        QCOMPARE(int(QProcessWrapper::ForwardedChannels), int(QProcess::ForwardedChannels));
    }

    // Each row gives a shell script, the output signal it should cause and the expected exit data.
    // In the crash row the shell sends itself signal 9, and the row expects CrashExit with exit
    // code 9, the signal's number.
    void localSignals_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("readySignal");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("exitStatus");
        QTest::addColumn<QByteArray>("output");

        QTest::newRow("output and exit code")
            << "echo x; exit 3"
            << "readyReadStandardOutput" << 3 << int(QProcess::NormalExit) << QByteArray("x\n");
        QTest::newRow("standard error")
            << "echo y >&2"
            << "readyReadStandardError" << 0 << int(QProcess::NormalExit) << QByteArray();
        QTest::newRow("crash") << "echo z; kill -9 $$"
                               << "readyReadStandardOutput" << 9 << int(QProcess::CrashExit)
                               << QByteArray("z\n");
    }

    // Locally the facade passes on exactly the local process's signals: each state once, the
    // start once, output announcements, and the two finished signals one after the other.
    void localSignals()
    {
        QFETCH(QString, script);
        QFETCH(QString, readySignal);
        QFETCH(int, exitCode);
        QFETCH(int, exitStatus);
        QFETCH(QByteArray, output);

        QProcessWrapper process;
        SignalLog log(&process);
        QSignalSpy finishedSpy(
            &process, QOverload<int, QProcess::ExitStatus>::of(&QProcessWrapper::finished));
        process.start(QLatin1String("sh"), { QLatin1String("-c"), script });
        // The spy's wait runs an event loop until the two-argument finished arrives, so every
        // signal emitted up to the end is in the log by then.
        QVERIFY(finishedSpy.wait(30000));

        // States 1, 2 and 0 are Starting, Running and NotRunning, each expected exactly once and
        // in that order.
        QCOMPARE(log.matching(QLatin1String("stateChanged")),
                 QStringList({ "stateChanged(1)", "stateChanged(2)", "stateChanged(0)" }));
        QCOMPARE(log.count(QLatin1String("started")), 1);
        QVERIFY(log.count(readySignal) >= 1);
        // Only the crash row reports an error, the crash itself; a normal exit reports none, even
        // with code 3.
        QCOMPARE(log.matching(QLatin1String("error")).size(),
                 exitStatus == QProcess::CrashExit ? 1 : 0);

        // For the first row these are "finished(3)" and "finished(3,0)".
        const QString finishedOne = QString::fromLatin1("finished(%1)").arg(exitCode);
        const QString finishedTwo
            = QString::fromLatin1("finished(%1,%2)").arg(exitCode).arg(exitStatus);
        QCOMPARE(log.matching(QLatin1String("finished")),
                 QStringList({ finishedOne, finishedTwo }));
        QCOMPARE(log.indexOf(finishedTwo), log.indexOf(finishedOne) + 1);
        // Every output announcement comes before the finish, so a slot on finished finds all
        // output already announced.
        QVERIFY(log.entries.lastIndexOf(readySignal) < log.indexOf(finishedOne));

        QCOMPARE(process.state(), QProcessWrapper::NotRunning);
        QCOMPARE(process.exitCode(), exitCode);
        QCOMPARE(int(process.exitStatus()), exitStatus);
        // readAll reads the current read channel, standard output by default, so the
        // standard-error row expects no bytes here.
        QCOMPARE(process.readAll(), output);
    }

    void localReadyReadCarriesTheOutput()
    {
        QProcessWrapper process;
        SignalLog log(&process);
        process.start(QLatin1String("sh"),
                      { QLatin1String("-c"), QLatin1String("echo x; exit 3") });
        QVERIFY(process.waitForFinished(30000));
        QVERIFY(log.count(QLatin1String("readyRead")) >= 1);
        // With standard output as the read channel, each readyReadStandardOutput is paired one to
        // one with a readyRead.
        QCOMPARE(log.count(QLatin1String("readyRead")),
                 log.count(QLatin1String("readyReadStandardOutput")));
        QCOMPARE(process.readAllStandardOutput(), QByteArray("x\n"));
    }

    // cat copies its input back. Closing the write channel gives it end of input so it exits, and
    // the five bytes come back through one bytesWritten and one readChannelFinished.
    void localWriteAndCloseWriteChannel()
    {
        QProcessWrapper process;
        SignalLog log(&process);
        process.start(QLatin1String("cat"), QStringList());
        QVERIFY(process.waitForStarted(30000));
        QCOMPARE(process.write("hello"), qint64(5));
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.readAll(), QByteArray("hello"));
        QCOMPARE(log.matching(QLatin1String("bytesWritten")), QStringList("bytesWritten(5)"));
        QCOMPARE(log.count(QLatin1String("readChannelFinished")), 1);
    }

    // A program that cannot be started gives exactly one FailedToStart error and no started
    // signal, and leaves the state at NotRunning.
    void localFailureToStart()
    {
        QProcessWrapper process;
        SignalLog log(&process);
        process.start(QLatin1String("/nonexistent/kitwarden-program"), QStringList());
        QVERIFY(!process.waitForStarted(30000));
        QCOMPARE(log.matching(QLatin1String("error")),
                 QStringList(QString::fromLatin1("error(%1)").arg(QProcess::FailedToStart)));
        QCOMPARE(log.count(QLatin1String("started")), 0);
        QCOMPARE(process.state(), QProcessWrapper::NotRunning);
    }

    // Run without the helper, so the program's parent must be this process.
    void localSettingsReachTheProcess() { checkSettingsReachTheProcess(false); }

    // The read channel chosen before start decides what readAll returns; the other channel stays
    // readable through its own accessor.
    void localReadChannel()
    {
        QProcessWrapper process;
        QCOMPARE(process.readChannel(), QProcessWrapper::StandardOutput);
        process.setReadChannel(QProcessWrapper::StandardError);
        QCOMPARE(process.readChannel(), QProcessWrapper::StandardError);
        process.start(QLatin1String("sh"),
                      { QLatin1String("-c"), QLatin1String("echo out; echo err >&2") });
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.readAll(), QByteArray("err\n"));
        QCOMPARE(process.readAllStandardOutput(), QByteArray("out\n"));
    }

    void startWithCommandLine()
    {
        QProcessWrapper process;
        // The one-string form splits a command line; the quoted "exit 4" stays one argument, so sh
        // exits with 4.
        process.start(QLatin1String("sh -c \"exit 4\""));
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 4);

        QProcessWrapper empty;
        // An empty command line names no program, so nothing starts.
        empty.start(QString());
        QVERIFY(!empty.waitForStarted(30000));
    }

    void cancel_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("needsKill");
        QTest::newRow("ends on terminate") << "echo ready; exec sleep 100" << false;
        // trap '' TERM makes the shell ignore SIGTERM, and exec keeps that for sleep, because
        // ignored signals stay ignored across exec.
        QTest::newRow("ignores terminate") << "trap '' TERM; echo ready; exec sleep 100" << true;
    }

    void cancel()
    {
        QFETCH(QString, script);
        QFETCH(bool, needsKill);

        QProcessWrapper process;
        process.start(QLatin1String("sh"), { QLatin1String("-c"), script });
        QVERIFY(process.waitForStarted(30000));
        // The shell says when its trap is set, so the signal never comes before it.
        QByteArray output;
        // Output is added up across retries, because each read empties whatever has arrived so
        // far.
        QTRY_VERIFY_WITH_TIMEOUT((output += process.readAllStandardOutput()).contains("ready"),
                                 30000);

        QElapsedTimer timer;
        timer.start();
        process.cancel();
        // Only the cancel call itself is timed, so the duration shows whether cancel waited out
        // its grace period before it returned.
        const qint64 elapsed = timer.elapsed();
        // A kill takes effect once the end of the program has been noticed.
        QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcessWrapper::NotRunning, 30000);
        QCOMPARE(process.exitStatus(), QProcessWrapper::CrashExit);
        // A program ended by a signal reports that signal's number: 15 for terminate, 9 for kill.
        QCOMPARE(process.exitCode(), needsKill ? 9 : 15);
        if (needsKill)
            QVERIFY2(elapsed >= 9000, "killed before the 10 s grace period ended");
        else
            QVERIFY(elapsed < 9000);
    }

    // cancel on a process that has already finished or never started changes nothing: the state
    // stays NotRunning and the exit code of 5 remains.
    void cancelAfterTheEnd()
    {
        QProcessWrapper process;
        process.start(QLatin1String("sh"), { QLatin1String("-c"), QLatin1String("exit 5") });
        QVERIFY(process.waitForFinished(30000));
        process.cancel();
        QCOMPARE(process.state(), QProcessWrapper::NotRunning);
        QCOMPARE(process.exitCode(), 5);

        QProcessWrapper neverStarted;
        neverStarted.cancel();
        QCOMPARE(neverStarted.state(), QProcessWrapper::NotRunning);
    }

    // The same detached start check as remoteStartDetached, run before the helper is started.
    void localStartDetached() { checkStartDetached(); }

    // From here on forwarding is on: every facade call goes to the helper program.
    void startTheHelper() { QVERIFY(KwTest::startHelper(QLatin1String(KW_HELPER_SERVER))); }

    // The same script as the first local row, run through the helper. Here the log may contain
    // only signals from the forwarded set.
    void remoteSignals()
    {
        QVERIFY(Pakmor::FSEngineClientHandler::instance()->isActive());
        QProcessWrapper process;
        SignalLog log(&process);
        QSignalSpy finishedSpy(
            &process, QOverload<int, QProcess::ExitStatus>::of(&QProcessWrapper::finished));
        process.start(QLatin1String("sh"),
                      { QLatin1String("-c"), QLatin1String("echo x; exit 3") });
        // The signals come with the polls, from the event loop.
        QVERIFY(finishedSpy.wait(30000));
        // The helper records what its process emitted while it processed events, so the
        // order across kinds may differ from a local run; each kind keeps its own order.
        QTRY_COMPARE_WITH_TIMEOUT(
            log.matching(QLatin1String("stateChanged")),
            QStringList({ "stateChanged(1)", "stateChanged(2)", "stateChanged(0)" }), 30000);
        // Equal lists mean that no signal outside the forwarded set was emitted, for example no
        // readyReadStandardOutput.
        QCOMPARE(log.forwarded(), log.entries);
        QCOMPARE(log.count(QLatin1String("started")), 1);
        // started must come after the Starting state, as it does in a local run.
        QVERIFY(log.indexOf(QLatin1String("started"))
                > log.indexOf(QLatin1String("stateChanged(1)")));
        QVERIFY(log.count(QLatin1String("readyRead")) >= 1);
        QCOMPARE(log.matching(QLatin1String("finished")),
                 QStringList({ "finished(3)", "finished(3,0)" }));
        QCOMPARE(log.indexOf(QLatin1String("finished(3,0)")),
                 log.indexOf(QLatin1String("finished(3)")) + 1);
        QVERIFY(log.entries.lastIndexOf(QLatin1String("readyRead"))
                < log.indexOf(QLatin1String("finished(3)")));
        QCOMPARE(log.matching(QLatin1String("error")), QStringList());
        QCOMPARE(process.readAll(), QByteArray("x\n"));
        QCOMPARE(process.exitCode(), 3);
        QCOMPARE(process.exitStatus(), QProcessWrapper::NormalExit);
        QCOMPARE(process.state(), QProcessWrapper::NotRunning);
    }

    // The same settings check through the helper: the program's parent must now be a process other
    // than this one.
    void remoteProcessRunsInTheHelper() { checkSettingsReachTheProcess(true); }

    // A program that writes much: the helper reads many pipe's worths (64 KiB each) of its output
    // for a poll, so that the program is not held to one or two at a time.
    void remoteOutputInLargeReads()
    {
        // 4 MiB of zeros is 64 pipe's worths. A single read of at least 512 KiB means the helper
        // took eight or more of them in one poll.
        const qint64 size = 4 * 1024 * 1024;
        QProcessWrapper process;
        qint64 total = 0;
        qint64 largest = 0;
        // On each readyRead, take drains all buffered output and records both the running total
        // and the largest single read.
        const auto take = [&process, &total, &largest] {
            const qint64 taken = process.readAll().size();
            total += taken;
            largest = qMax(largest, taken);
        };
        connect(&process, &QProcessWrapper::readyRead, this, take);
        QSignalSpy finishedSpy(
            &process, QOverload<int, QProcess::ExitStatus>::of(&QProcessWrapper::finished));
        process.start(QLatin1String("head"),
                      { QLatin1String("-c"), QString::number(size), QLatin1String("/dev/zero") });
        QVERIFY(finishedSpy.wait(120000));
        // A last drain after finished picks up output that arrived without a later readyRead.
        take();
        QCOMPARE(total, size);
        QVERIFY2(largest >= 512 * 1024, qPrintable(QString::number(largest)));
    }

    void remoteCancel()
    {
        QProcessWrapper process;
        process.start(QLatin1String("sleep"), { QLatin1String("100") });
        QVERIFY(process.waitForStarted(30000));
        QElapsedTimer timer;
        timer.start();
        process.cancel();
        // sleep ends on terminate, so cancel must return well before the 9 s mark, with no grace
        // period spent waiting.
        QVERIFY(timer.elapsed() < 9000);
        QCOMPARE(process.state(), QProcessWrapper::NotRunning);
        QCOMPARE(process.exitStatus(), QProcessWrapper::CrashExit);

        // On a program that has ended: terminate is skipped, the wait fails at once and the
        // kill changes nothing.
        process.cancel();
        QCOMPARE(process.state(), QProcessWrapper::NotRunning);
    }

    void remoteStartDetached() { checkStartDetached(); }

    // Stops the helper that startTheHelper started, once every remote test has run.
    void cleanupTestCase() { KwTest::stopHelper(); }

private:
    // Sets the working directory, the environment, merged channels and the read channel, then has
    // a shell print its input line, its parent's pid, its directory and the variable. inHelper
    // says whether that parent should be a process other than this one.
    void checkSettingsReachTheProcess(bool inHelper)
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());

        QProcessWrapper process;
        process.setWorkingDirectory(dir.path());
        QCOMPARE(process.workingDirectory(), dir.path());
        process.setEnvironment({ QLatin1String("KW_FACADE_VALUE=42") });
        // Merged channels put the variable's line, which the shell writes to standard error, into
        // the same stream as the fourth line.
        process.setProcessChannelMode(QProcessWrapper::MergedChannels);
        QCOMPARE(process.processChannelMode(), QProcessWrapper::MergedChannels);
        process.setReadChannel(QProcessWrapper::StandardOutput);
        QCOMPARE(process.readChannel(), QProcessWrapper::StandardOutput);
        process.start(
            QLatin1String("/bin/sh"),
            { QLatin1String("-c"),
              QLatin1String("read line; echo $line; echo $PPID; pwd; echo $KW_FACADE_VALUE >&2") });
        QVERIFY(process.waitForStarted(30000));
        QCOMPARE(process.state(), QProcessWrapper::Running);
        // The shell's read waits for this line, so the output order is the input line, the parent
        // pid, the directory and then the variable.
        QCOMPARE(process.write("hello\n"), qint64(6));
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished(30000));

        const QList<QByteArray> lines = process.readAll().split('\n');
        QCOMPARE(lines.value(0), QByteArray("hello"));
        // Run through the helper, the program's parent is the helper, not this process.
        QVERIFY(lines.value(1).toLongLong() > 0);
        QCOMPARE(lines.value(1).toLongLong() != QCoreApplication::applicationPid(), inHelper);
        QCOMPARE(lines.value(2), QFile::encodeName(QDir(dir.path()).canonicalPath()));
        QCOMPARE(lines.value(3), QByteArray("42"));
    }

    // The detached shell writes its pid and its directory under a temporary name and then renames
    // the file, so the pid file only ever appears complete. Its pid must match the one
    // startDetached reported.
    void checkStartDetached()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString pidFile = dir.filePath(QLatin1String("pid"));

        qint64 pid = 0;
        QVERIFY(QProcessWrapper::startDetached(
            QLatin1String("sh"),
            { QLatin1String("-c"),
              QLatin1String("echo $$ > pid.tmp; pwd >> pid.tmp; mv pid.tmp pid") },
            dir.path(), &pid));
        QVERIFY(pid > 0);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidFile), 30000);
        const QList<QByteArray> lines = KwTest::readFile(pidFile).split('\n');
        QCOMPARE(lines.value(0), QByteArray::number(pid));
        QCOMPARE(lines.value(1), QFile::encodeName(QDir(dir.path()).canonicalPath()));

        // A program that does not exist makes startDetached return false.
        QVERIFY(!QProcessWrapper::startDetached(QLatin1String("/nonexistent/kitwarden-program")));
    }
};

QTEST_MAIN(tst_QProcessWrapper)

#include "tst_qprocesswrapper.moc"
