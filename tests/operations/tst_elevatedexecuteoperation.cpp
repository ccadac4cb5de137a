/*
 * Tests the Execute operation: how its argument list is split into exit-code list, program,
 * options such as workingdirectory, showStandardError, a trailing "&" and an UNDOEXECUTE part, and
 * which error, text and ExitCode value each run leaves. It also covers bounded output, the
 * environment the program sees, cancelling from the main thread and from a worker, and cloning.
 * init gives every row an emptied folder. OutputCollector gathers the outputTextChanged text
 * across threads under a mutex, and LoggedLength swaps the Qt message handler to measure what is
 * logged during a run.
 */
#include "installer/operations/elevatedexecuteoperation.h"

#include "updater/system/environment.h"

#include "common/testfolder.h"
#include "common/testutils.h"

#include <QAtomicInt>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <QtTest>

using Pakmor::ElevatedExecuteOperation;

namespace {

// Collects what the operation reports while it runs, on whichever thread it runs.
class OutputCollector : public QObject
{
public:
    // Qt::DirectConnection makes append run on the thread that emits, which is the worker when
    // performOperation runs there; the mutex then guards m_text against the test thread reading
    // it.
    explicit OutputCollector(ElevatedExecuteOperation *op)
    {
        // The collector is the context object, so the connection goes with it; the tests declare
        // it after the operation, so it is destroyed first.
        connect(
            op, &ElevatedExecuteOperation::outputTextChanged, this,
            [this](const QString &text) { append(text); }, Qt::DirectConnection);
    }

    // Returns a copy taken under the lock, so polling from QTRY_VERIFY_WITH_TIMEOUT while a worker
    // appends sees only whole appends.
    QString text() const
    {
        QMutexLocker lock(&m_mutex);
        return m_text;
    }

private:
    void append(const QString &text)
    {
        QMutexLocker lock(&m_mutex);
        m_text += text;
    }

    // Mutable so that the const text() can lock it.
    mutable QMutex m_mutex;
    QString m_text;
};

// The length of every message logged while it lives, and nothing printed of them.
class LoggedLength
{
public:
    // Resets the counter, then installs a handler that only adds each message's length and prints
    // nothing; the handler it replaces is kept for the destructor.
    LoggedLength()
    {
        s_length = 0;
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &,
                                               const QString &text) { s_length += text.size(); });
    }
    // Puts back the handler that was active before, so later tests log as usual.
    ~LoggedLength() { qInstallMessageHandler(m_previous); }
    static qint64 length() { return s_length; }

private:
    // Static because the capture-less lambda given as a QtMessageHandler cannot reach a member;
    // all instances share this one counter.
    static qint64 s_length;
    QtMessageHandler m_previous = nullptr;
};

qint64 LoggedLength::s_length = 0;

// Wraps a command in double quotes as the error texts show it, e.g. sh -c exit 0 becomes "sh -c
// exit 0".
QString quoted(const QString &command)
{
    return QLatin1Char('"') + command + QLatin1Char('"');
}

} // namespace

class tst_ElevatedExecuteOperation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Files such as "ran" or "performed" left by an earlier row cannot make a check pass, since
    // each row starts in an emptied folder.
    void init() { QVERIFY(m_folder.renew()); }

    void perform_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVariant>("exitCode");

        // %1 is the exit code, %2 the quoted command.
        const QString unexpected = QStringLiteral("Execution failed(Unexpected exit code: %1): %2");
        // Rows rejected while the arguments are read expect error 1; rows whose program ran or
        // failed to start expect error 128.
        QTest::newRow("exit 0") << QStringList { "sh", "-c", "exit 0" } << true << 0 << QString()
                                << QVariant(0);
        QTest::newRow("exit 1 allowed by list") << QStringList { "{0,1}", "sh", "-c", "exit 1" }
                                                << true << 0 << QString() << QVariant(1);
        QTest::newRow("exit 2 outside the list")
            << QStringList { "{0,1}", "sh", "-c", "exit 2" } << false << 128
            << "Execution failed(Unexpected exit code: 2): \"sh -c exit 2\"" << QVariant(2);
        QTest::newRow("only 1 allowed, exit 0")
            << QStringList { "{1}", "sh", "-c", "exit 0" } << false << 128
            << unexpected.arg(0).arg(quoted("sh -c exit 0")) << QVariant(0);
        // kill -9 $$ kills the shell itself, so the run is reported as a crash, and the ExitCode
        // value expected is the signal number 9.
        QTest::newRow("crash") << QStringList { "sh", "-c", "kill -9 $$" } << false << 128
                               << "Execution failed(Crash): \"sh -c kill -9 $$\"" << QVariant(9);
        // "{0, 1}" with a blank is not taken as a code list, so it is passed on as the program
        // name and execvp fails.
        QTest::newRow("blank in the list makes it the program")
            << QStringList { "{0, 1}", "sh" } << false << 128
            << "Execution failed: Could not start: \"{0, 1} sh\": execvp: No such file or directory"
            << QVariant(QStringLiteral("any"));
        QTest::newRow("missing program")
            << QStringList { "/nonexistent/kw-program" } << false << 128
            << "Execution failed: Could not start: \"/nonexistent/kw-program\": execvp: No such "
               "file or directory"
            << QVariant(QStringLiteral("any"));
        QTest::newRow("& alone is the program")
            << QStringList { "&" } << false << 128
            << "Execution failed: Could not start: \"&\": execvp: No such file or directory"
            << QVariant(QStringLiteral("any"));
        // Rows with no program are rejected before any process starts and leave no ExitCode value.
        QTest::newRow("no arguments")
            << QStringList() << false << 1
            << "Invalid arguments in Execute: 0 arguments given, at least 1 expected."
            << QVariant();
        QTest::newRow("only options")
            << QStringList { "workingdirectory=/tmp", "{0}" } << false << 1
            << "Invalid arguments in Execute: no program given in \"workingdirectory=/tmp {0}\"."
            << QVariant();
        // With the marker first the perform part is empty, so the quoted list in the message is
        // empty as well.
        QTest::newRow("nothing before the undo part")
            << QStringList { "UNDOEXECUTE", "sh", "-c", "exit 0" } << false << 1
            << "Invalid arguments in Execute: no program given in \"\"." << QVariant();
    }

    void perform()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, result);
        QFETCH(int, error);
        QFETCH(QString, text);
        QFETCH(QVariant, exitCode);

        ElevatedExecuteOperation op;
        op.setArguments(args);
        op.backup();
        QCOMPARE(op.performOperation(), result);
        QCOMPARE(op.error(), error);
        QCOMPARE(op.errorString(), text);
        // A program that never started still leaves a code, whatever the process reports then.
        if (exitCode != QVariant(QStringLiteral("any")))
            QCOMPARE(op.value(QStringLiteral("ExitCode")), exitCode);
        else
            QVERIFY(op.hasValue(QStringLiteral("ExitCode")));
    }

    // The part after UNDOEXECUTE is a full command with its own code list and working directory;
    // perform runs only the part before the marker, undo only the part after it, and {3} allows
    // the undo's exit 3, which lands in ExitCode.
    void undoRunsThePartAfterTheMarker()
    {
        const QString dir = m_folder.path();
        ElevatedExecuteOperation op;
        op.setArguments({ "sh", "-c", "touch performed", "workingdirectory=" + dir, "UNDOEXECUTE",
                          "{3}", "sh", "-c", "touch undone; exit 3", "workingdirectory=" + dir });
        QVERIFY(op.performOperation());
        QVERIFY(QFileInfo::exists(m_folder.filePath("performed")));
        QVERIFY(!QFileInfo::exists(m_folder.filePath("undone")));

        QVERIFY(op.undoOperation());
        QVERIFY(QFileInfo::exists(m_folder.filePath("undone")));
        QCOMPARE(op.value(QStringLiteral("ExitCode")), QVariant(3));

        // The undo part fails on its own terms.
        op.setArguments({ "sh", "-c", "exit 0", "UNDOEXECUTE", "sh", "-c", "exit 4" });
        QVERIFY(!op.undoOperation());
        QCOMPARE(op.error(), 128);
        QCOMPARE(op.errorString(),
                 QStringLiteral("Execution failed(Unexpected exit code: 4): \"sh -c exit 4\""));
    }

    void undoWithoutAnUndoPart_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no marker") << QStringList { "sh", "-c", "touch ran", "workingdirectory=@" };
        QTest::newRow("nothing after the marker")
            << QStringList { "sh", "-c", "touch ran", "workingdirectory=@", "UNDOEXECUTE" };
    }

    // Undo with no command after the marker succeeds, sets no error and no ExitCode, and starts
    // nothing, as the missing "ran" file shows.
    void undoWithoutAnUndoPart()
    {
        QFETCH(QStringList, args);
        args.replaceInStrings(QStringLiteral("@"), m_folder.path());
        ElevatedExecuteOperation op;
        op.setArguments(args);
        QVERIFY(op.undoOperation());
        QCOMPARE(op.error(), 0);
        QVERIFY(!QFileInfo::exists(m_folder.filePath("ran")));
        QVERIFY(!op.hasValue(QStringLiteral("ExitCode")));

        // Perform runs what precedes the marker.
        QVERIFY(op.performOperation());
        QVERIFY(QFileInfo::exists(m_folder.filePath("ran")));
    }

    void workingDirectory_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("output");

        // "$*" shows what reached the program besides its script and its name "kw".
        const QString script = QStringLiteral("pwd; printf '%s' \"$*\"");
        // The option is matched in any case and is taken out of the program's arguments wherever
        // it stands.
        QTest::newRow("option first, any case")
            << QStringList { "WorkingDirectory=@A@", "sh", "-c", script, "kw" } << "@A@\n";
        QTest::newRow("option last, other case")
            << QStringList { "sh", "-c", script, "kw", "WORKINGDIRECTORY=@A@" } << "@A@\n";
        QTest::newRow("copies of the first are removed")
            << QStringList { "workingdirectory=@A@", "sh", "-c", script, "kw",
                             "workingdirectory=@A@" }
            << "@A@\n";
        // Only exact copies of the first option are removed; a different one reaches the program
        // and is printed after pwd's newline.
        QTest::newRow("a second, different one reaches the program")
            << QStringList { "workingdirectory=@A@", "sh", "-c", script, "kw",
                             "workingdirectory=@B@" }
            << "@A@\nworkingdirectory=@B@";
    }

    void workingDirectory()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, output);

        QVERIFY(QDir().mkpath(m_folder.filePath("a")));
        // pwd's output is compared with this canonical path.
        const QString a = QDir(m_folder.filePath("a")).canonicalPath();
        args.replaceInStrings(QStringLiteral("@A@"), a);
        // @B@ only appears as the text of an argument, never as a folder pwd reports.
        args.replaceInStrings(QStringLiteral("@B@"), m_folder.path());

        ElevatedExecuteOperation op;
        op.setArguments(args);
        OutputCollector collector(&op);
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        QCOMPARE(collector.text(),
                 QString(output)
                     .replace(QStringLiteral("@A@"), a)
                     .replace(QStringLiteral("@B@"), m_folder.path()));
    }

    // showStandardError as the last argument, or as its suffix in "--showStandardError", merges
    // standard error into the reported output; without it only "out" is reported.
    void standardError_data()
    {
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("output");
        QTest::newRow("separate") << QString() << "out";
        QTest::newRow("merged") << "showStandardError"
                                << "errout";
        QTest::newRow("merged by a suffix") << "--showStandardError"
                                            << "errout";
    }

    void standardError()
    {
        QFETCH(QString, last);
        QFETCH(QString, output);

        // The sleep makes "err" arrive before "out", so the merged text reads "errout" whatever
        // the scheduling.
        QStringList args { "sh", "-c", "printf err >&2; sleep 0.2; printf out" };
        if (!last.isEmpty())
            args.append(last);
        ElevatedExecuteOperation op;
        op.setArguments(args);
        OutputCollector collector(&op);
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        QCOMPARE(collector.text(), output);
    }

    // Everything a program writes is read, so that it never blocks on a full pipe; what is
    // passed on and logged of it is bounded: the head as it comes, then a note of what was
    // dropped and the tail.
    void outputKeptBounded_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("whole");
        QTest::newRow("small") << 1000 << true;
        // 64 KiB is exactly the kept head, so it still arrives whole; 4 MiB is more than head plus
        // tail.
        QTest::newRow("the head exactly") << 64 * 1024 << true;
        QTest::newRow("4 MiB") << 4 * 1024 * 1024 << false;
        QTest::newRow("4 MiB, merged with standard error") << 4 * 1024 * 1024 << false;
    }

    void outputKeptBounded()
    {
        QFETCH(int, bytes);
        QFETCH(bool, whole);
        // A line of its own ends the output, so that the tail shows.
        const QString last = QStringLiteral("the last line\n");
        // The script writes bytes - 14 "x" characters, then the 14-character last line, so the
        // output is exactly bytes long; the newline is escaped so that printf writes it.
        QStringList args { "sh", "-c",
                           QStringLiteral("head -c %1 /dev/zero | tr '\\0' x; printf '%2'")
                               .arg(bytes - last.size())
                               .arg(QString(last).replace(QLatin1Char('\n'), "\\n")) };
        if (QByteArray(QTest::currentDataTag()).contains("merged"))
            args.append(QStringLiteral("showStandardError"));
        ElevatedExecuteOperation op;
        op.setArguments(args);
        OutputCollector collector(&op);
        LoggedLength logged;
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        const QString text = collector.text();
        if (whole) {
            QCOMPARE(text, QString(bytes - last.size(), QLatin1Char('x')) + last);
            return;
        }
        // 256 KiB leaves room above the 64 KiB head, the note and the 64 KiB tail, for the text
        // passed on and for what is logged.
        const int bound = 256 * 1024;
        QVERIFY2(text.size() < bound, qPrintable(QString::number(text.size())));
        QVERIFY2(LoggedLength::length() < bound, qPrintable(QString::number(logged.length())));
        QVERIFY(text.startsWith(QString(1000, QLatin1Char('x'))));
        QVERIFY(text.endsWith(QString(1000, QLatin1Char('x')) + last));
        // For 4 MiB, 4194304 - 2 * 65536 = 4063232 bytes are reported as dropped; on failure, the
        // 200 characters after the head show where the note should stand.
        QVERIFY2(text.contains(QStringLiteral("[%1 bytes of the program's output were not kept; "
                                              "its last 65536 bytes follow.]")
                                   .arg(bytes - 2 * 65536)),
                 qPrintable(text.mid(65536, 200)));
    }

    void detached()
    {
        const QString marker = m_folder.filePath("started");
        ElevatedExecuteOperation op;
        // A trailing "&" starts the program detached: perform returns without waiting and sets no
        // ExitCode, so the test waits for the marker file, whose path the script receives as $0.
        op.setArguments({ "sh", "-c", "echo x > \"$0\"", marker, "&" });
        QVERIFY(op.performOperation());
        QCOMPARE(op.error(), 0);
        QVERIFY(!op.hasValue(QStringLiteral("ExitCode")));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 30000);

        ElevatedExecuteOperation failing;
        // A failed detached start gives error 128 and no ExitCode; the quoted command in the
        // message keeps "-x &" but not "{0,1}".
        failing.setArguments({ "{0,1}", "/nonexistent/kw-program", "-x", "&" });
        QVERIFY(!failing.performOperation());
        QCOMPARE(failing.error(), 128);
        QCOMPARE(
            failing.errorString(),
            QStringLiteral(
                "Execution failed: Could not start detached: \"/nonexistent/kw-program -x &\""));
        QVERIFY(!failing.hasValue(QStringLiteral("ExitCode")));
    }

    void environmentOverridesOnTopOfInherited()
    {
        // qputenv changes this process's own environment, which the program inherits; the
        // Environment instance adds its temporary value on top of it.
        qputenv("KW_EXECUTE_INHERITED", "inherited");
        VexoUpdater::Environment::instance().setTemporaryValue(
            QStringLiteral("KW_EXECUTE_OVERRIDE"), QStringLiteral("override"));
        ElevatedExecuteOperation op;
        // "sh" is found through the inherited PATH.
        op.setArguments(
            { "sh", "-c", "printf '%s %s' \"$KW_EXECUTE_INHERITED\" \"$KW_EXECUTE_OVERRIDE\"" });
        OutputCollector collector(&op);
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        QCOMPARE(collector.text(), QStringLiteral("inherited override"));
    }

    void cancelOnTheMainThread()
    {
        ElevatedExecuteOperation op;
        op.setArguments({ "sleep", "30" });
        // Fires in the run's own event loop, that is while the program runs.
        QTimer::singleShot(0, &op, &ElevatedExecuteOperation::cancelOperation);
        QElapsedTimer timer;
        timer.start();
        // The cancel ends the program long before sleep 30 would, and the run counts as a crash
        // with error 128.
        QVERIFY(!op.performOperation());
        QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(op.error(), 128);
        QCOMPARE(op.errorString(), QStringLiteral("Execution failed(Crash): \"sleep 30\""));
    }

    void cancelOnAWorkerThread()
    {
        // As in an installation: the operation belongs to this thread, performs on a worker,
        // and the cancel comes from this thread while the program runs.
        ElevatedExecuteOperation op;
        // exec makes sleep run in the shell's own process, so the process the operation started is
        // the one that sleeps.
        op.setArguments({ "sh", "-c", "echo ready; exec sleep 30" });
        OutputCollector collector(&op);
        // -1 until the worker stores 1 or 0; release and acquire make the worker's store visible
        // here once isFinished is true.
        QAtomicInt result(-1);
        QScopedPointer<QThread> worker(
            QThread::create([&]() { result.storeRelease(op.performOperation() ? 1 : 0); }));
        QElapsedTimer timer;
        timer.start();
        worker->start();
        // Waiting for "ready" makes the cancel arrive while the program runs, not before it
        // started.
        QTRY_VERIFY_WITH_TIMEOUT(collector.text().contains(QStringLiteral("ready")), 20000);
        op.cancelOperation();
        QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 20000);
        QVERIFY2(timer.elapsed() < 25000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(result.loadAcquire(), 0);
        QCOMPARE(op.error(), 128);
        QCOMPARE(op.errorString(),
                 QStringLiteral("Execution failed(Crash): \"sh -c echo ready; exec sleep 30\""));
    }

    // clone gives a fresh operation of the same name, without the original's arguments, values or
    // error.
    void cloneAndMetaCast()
    {
        ElevatedExecuteOperation op;
        op.setArguments({ "sh" });
        op.setValue(QStringLiteral("ExitCode"), 3);
        op.setError(128, QStringLiteral("failed"));
        QScopedPointer<VexoUpdater::UpdateOperation> clone(op.clone());
        QCOMPARE(clone->name(), QStringLiteral("Execute"));
        QVERIFY(clone->arguments().isEmpty());
        QVERIFY(!clone->hasValue(QStringLiteral("ExitCode")));
        QCOMPARE(clone->error(), 0);

        // qt_metacast with "Operation" yields the UpdateOperation base pointer, and with the full
        // class name the object itself.
        QCOMPARE(op.qt_metacast("Operation"),
                 static_cast<void *>(static_cast<VexoUpdater::UpdateOperation *>(&op)));
        QCOMPARE(op.qt_metacast("Pakmor::ElevatedExecuteOperation"), static_cast<void *>(&op));
    }

private:
    KwTest::TestFolder m_folder;
};

// A QCoreApplication without GUI drives the event loops that the runs and the QTRY macros use.
QTEST_GUILESS_MAIN(tst_ElevatedExecuteOperation)
#include "tst_elevatedexecuteoperation.moc"
