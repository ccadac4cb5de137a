/*
 * Tests ExecuteOperation, which runs the program named by its arguments. The arguments may start
 * with a brace list of allowed exit codes and may end with "&" to run the program detached.
 * performOperation() reports failures through error() and errorString(), stores the exit code as
 * the "ExitCode" value, forwards standard output through outputTextChanged, and applies the
 * Environment overrides to the child. The cancel tests call performOperation() on a worker thread
 * while the object stays on the test thread, so cancelOperation is queued to this thread's loop,
 * which the QTRY macros spin.
 */
#include "updater/operations/executeoperation.h"

#include "updater/system/environment.h"

#include "common/testutils.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using VexoUpdater::ExecuteOperation;

class tst_ExecuteOperation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void perform_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVariant>("exitCode");

        QTest::newRow("exit 0") << QStringList { "sh", "-c", "exit 0" } << true << 0 << QString()
                                << QVariant(0);
        // Error 128 with "Execution failed:" and the joined arguments is a run-time failure; the
        // exit code is still recorded because the program ran. Row 100 shows that the exit-code
        // list is left out of the message.
        QTest::newRow("exit 1 not allowed") << QStringList { "sh", "-c", "exit 1" } << false << 128
                                            << "Execution failed: sh -c exit 1" << QVariant(1);
        QTest::newRow("exit 1 allowed") << QStringList { "{0,1}", "sh", "-c", "exit 1" } << true
                                        << 0 << QString() << QVariant(1);
        QTest::newRow("exit 2 with list") << QStringList { "{0,1}", "sh", "-c", "exit 2" } << false
                                          << 128 << "Execution failed: sh -c exit 2" << QVariant(2);
        QTest::newRow("only 3 allowed") << QStringList { "{3}", "sh", "-c", "exit 0" } << false
                                        << 128 << "Execution failed: sh -c exit 0" << QVariant(0);
        // A list with a blank is not read as exit codes, so "{0, 1}" becomes the program; it
        // cannot start, so no ExitCode is set.
        QTest::newRow("blank in list is a program")
            << QStringList { "{0, 1}", "sh" } << false << 128 << "Execution failed: {0, 1} sh"
            << QVariant();
        QTest::newRow("empty list is a program")
            << QStringList { "{}" } << false << 128 << "Execution failed: {}" << QVariant();
        QTest::newRow("missing program") << QStringList { "/nonexistent/program" } << false << 128
                                         << "Execution failed: /nonexistent/program" << QVariant();
        // Right after the list, "&" is taken as the program rather than the detach marker.
        QTest::newRow("& alone is the program")
            << QStringList { "{0}", "&" } << false << 128 << "Execution failed: &" << QVariant();
        // Error 1 marks bad arguments, caught before any process is started.
        QTest::newRow("no arguments")
            << QStringList() << false << 1
            << "Invalid arguments: 0 arguments given, at least 1 expected." << QVariant();
        QTest::newRow("only the exit codes")
            << QStringList { "{0}" } << false << 1
            << "Invalid arguments: no program given after the exit codes {0}." << QVariant();
    }

    void perform()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, result);
        QFETCH(int, error);
        QFETCH(QString, text);
        QFETCH(QVariant, exitCode);

        ExecuteOperation op;
        op.setArguments(args);
        op.backup();
        QCOMPARE(op.performOperation(), result);
        QCOMPARE(op.error(), error);
        QCOMPARE(op.errorString(), text);
        QCOMPARE(op.value(QStringLiteral("ExitCode")), exitCode);

        // Undo cannot reverse a program and leaves the last error as it was.
        QVERIFY(!op.undoOperation());
        QCOMPARE(op.error(), error);
        QCOMPARE(op.errorString(), text);
    }

    void detached()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString marker = dir.filePath(QStringLiteral("started"));
        ExecuteOperation op;
        op.setArguments({ QStringLiteral("sh"), QStringLiteral("-c"),
                          QStringLiteral("echo x > \"$0\""), marker, QStringLiteral("&") });
        QVERIFY(op.performOperation());
        QVERIFY(!op.hasValue(QStringLiteral("ExitCode")));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 20000);
    }

    void outputIsForwardedErrorsAreNot()
    {
        ExecuteOperation op;
        op.setArguments({ QStringLiteral("sh"), QStringLiteral("-c"),
                          QStringLiteral("printf one; printf err >&2; sleep 0.2; printf two") });
        QString output;
        connect(&op, &ExecuteOperation::outputTextChanged,
                [&output](const QString &text) { output += text; });
        QVERIFY(op.performOperation());
        // The "err" written to standard error is not forwarded; the stdout pieces, split by the
        // sleep, may arrive as separate signals that the lambda joins.
        QCOMPARE(output, QStringLiteral("onetwo"));
    }

    void environmentOverridesOnTopOfInherited()
    {
        VexoUpdater::Environment::instance().setTemporaryValue(QStringLiteral("KW_EXECUTE_TEST"),
                                                               QStringLiteral("set"));
        ExecuteOperation op;
        // "sh" is found through the inherited PATH; the override is seen by the program.
        op.setArguments({ QStringLiteral("sh"), QStringLiteral("-c"),
                          QStringLiteral("printf \"$KW_EXECUTE_TEST\"") });
        QString output;
        connect(&op, &ExecuteOperation::outputTextChanged,
                [&output](const QString &text) { output += text; });
        QVERIFY(op.performOperation());
        QCOMPARE(output, QStringLiteral("set"));
    }

    void cancelStopsARunningProgram()
    {
        // The operation lives on this thread and performs on a worker, as in the installer;
        // the cancel arrives while the program still runs.
        ExecuteOperation op;
        op.setArguments({ QStringLiteral("sh"), QStringLiteral("-c"),
                          QStringLiteral("echo started; exec sleep 60") });
        // Queued to this thread: the output arrives on the worker.
        int outputs = 0;
        // Passing this as the context makes the connection queued, because the worker emits the
        // signal; outputs grows only while QTRY spins this thread.
        connect(&op, &ExecuteOperation::outputTextChanged, this, [&outputs]() { ++outputs; });
        bool result = true;
        QScopedPointer<QThread> worker(QThread::create([&]() { result = op.performOperation(); }));
        QElapsedTimer timer;
        timer.start();
        worker->start();
        QTRY_VERIFY_WITH_TIMEOUT(outputs > 0, 30000);
        QMetaObject::invokeMethod(&op, "cancelOperation", Qt::QueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 30000);
        // Without the cancel, sleep 60 would keep the worker busy for 60 s, so finishing within 40
        // s shows the cancel ended it.
        QVERIFY(timer.elapsed() < 40000);
        QVERIFY(!result);
        QCOMPARE(op.error(), 128);
        QCOMPARE(op.errorString(),
                 QStringLiteral("Execution failed: sh -c echo started; exec sleep 60"));
    }

    // The program runs in a process group of its own, which a terminal's signals to the run do
    // not reach: the cancel ends the whole group, what the program started included.
    void cancelEndsWhatTheProgramStarted()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString pidFile = dir.filePath(QStringLiteral("started"));
        ExecuteOperation op;
        op.setArguments({ QStringLiteral("sh"), QStringLiteral("-c"),
                          QStringLiteral("sleep 60 & echo $! >\"$0\"; wait"), pidFile });
        bool result = true;
        QScopedPointer<QThread> worker(QThread::create([&]() { result = op.performOperation(); }));
        worker->start();
        QTRY_VERIFY_WITH_TIMEOUT(KwTest::readFile(pidFile).endsWith('\n'), 30000);
        const QString started = QString::fromLatin1(KwTest::readFile(pidFile).trimmed());
        QVERIFY(QFileInfo::exists(QStringLiteral("/proc/") + started));
        QMetaObject::invokeMethod(&op, "cancelOperation", Qt::QueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 30000);
        QVERIFY(!result);
        // Gone, or ended and not yet collected by whoever inherited it.
        const auto ended = [&started]() {
            const QByteArray stat = KwTest::readFile(QStringLiteral("/proc/%1/stat").arg(started));
            // In /proc/<pid>/stat the state follows the command name's closing parenthesis, and
            // "Z" is a zombie; an empty read means the process is gone.
            return stat.isEmpty() || stat.contains(") Z ");
        };
        QTRY_VERIFY_WITH_TIMEOUT(ended(), 30000);
    }
};

QTEST_GUILESS_MAIN(tst_ExecuteOperation)
#include "tst_executeoperation.moc"
