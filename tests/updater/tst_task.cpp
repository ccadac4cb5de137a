/*
 * Drives VexoUpdater::Task through scripted sequences of run, stop, pause, resume, done, failure,
 * and progress calls, then compares one combined log with the expected one. TestTask appends every
 * signal and every call of a virtual operation to a shared list. While a script runs, a temporary
 * message handler appends the task's debug lines to that same list, so their interleaving is
 * checked too. Each table row also fixes the capabilities, which virtual operations answer false,
 * the final state flags, and the error code. Two more tests check that an auto-deleting task is
 * deleted later through the event loop after a refusal or after done.
 */
#include "updater/jobs/task.h"

#include <QPointer>
#include <QtTest>

using VexoUpdater::Task;

namespace {

// Points at the running script's log only while stateTable executes; when it is null, debug lines
// go to the previous handler.
QStringList *g_log = nullptr;
QtMessageHandler g_previousHandler = nullptr;

// Only debug messages are captured. Every other type, and every message arriving while no log is
// set, is passed on to the handler installed before this one, if any.
void captureDebug(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg && g_log)
        g_log->append(QStringLiteral("debug: ") + message);
    else if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// Records every signal, every call of a virtual operation and every debug line in one log,
// so a test sees their order.
class TestTask : public Task
{
    Q_OBJECT

public:
    // "Fetch" is the name that shows up in the task's own texts, such as "Fetch done". Auto-delete
    // is turned off because stateTable keeps the task on the stack; the auto-delete tests turn it
    // back on.
    TestTask(int capabilities, QStringList *log)
        : Task(QStringLiteral("Fetch"), capabilities)
        , m_log(log)
    {
        setAutoDelete(false);
        // Every connection uses the task itself as receiver in the same thread, so each lambda
        // runs directly on emit and log entries appear in emission order.
        connect(this, qOverload<int, const QString &>(&Task::error), this,
                [this](int code, const QString &text) {
                    *m_log << QStringLiteral("error %1 %2").arg(code).arg(text);
                });
        connect(this, &Task::progressValue, this,
                [this](int percent) { *m_log << QStringLiteral("progress %1").arg(percent); });
        connect(this, qOverload<const QString &>(&Task::progressText), this,
                [this](const QString &text) { *m_log << QStringLiteral("text ") + text; });
        connect(this, &Task::started, this, [this] { *m_log << QStringLiteral("started"); });
        connect(this, &Task::paused, this, [this] { *m_log << QStringLiteral("paused"); });
        connect(this, &Task::resumed, this, [this] { *m_log << QStringLiteral("resumed"); });
        connect(this, &Task::stopped, this, [this] { *m_log << QStringLiteral("stopped"); });
        connect(this, &Task::finished, this, [this] { *m_log << QStringLiteral("finished"); });
    }

    // Carries out one step of a test script.
    void step(const QString &action)
    {
        // Actions are matched exactly, except "progress N text": "progress 30 loading" reports 30
        // with the text "loading". An unknown action makes QFAIL mark the test failed and return
        // from step.
        if (action == QLatin1String("run"))
            run();
        else if (action == QLatin1String("stop"))
            stop();
        else if (action == QLatin1String("pause"))
            pause();
        else if (action == QLatin1String("resume"))
            resume();
        else if (action == QLatin1String("done"))
            reportDone();
        else if (action == QLatin1String("fail"))
            reportError(QStringLiteral("broken"));
        else if (action == QLatin1String("fail 7"))
            reportError(7, QStringLiteral("seven"));
        else if (action.startsWith(QLatin1String("progress ")))
            reportProgress(action.section(' ', 1, 1).toInt(), action.section(' ', 2));
        else
            QFAIL(qPrintable(action));
    }

    // One letter per state in the fixed order running, finished, paused, stopped, with a dash when
    // a state is clear; "R-P-" means running and paused.
    QString flags() const
    {
        QString f;
        f += isRunning() ? 'R' : '-';
        f += isFinished() ? 'F' : '-';
        f += isPaused() ? 'P' : '-';
        f += isStopped() ? 'S' : '-';
        return f;
    }

    // These are the answers of doStop, doPause, and doResume; stateTable sets to false only the
    // one named in the row's refuse column.
    bool stopResult = true;
    bool pauseResult = true;
    bool resumeResult = true;

protected:
    void doRun() override { *m_log << QStringLiteral("doRun"); }
    bool doStop() override
    {
        *m_log << QStringLiteral("doStop");
        return stopResult;
    }
    bool doPause() override
    {
        *m_log << QStringLiteral("doPause");
        return pauseResult;
    }
    bool doResume() override
    {
        *m_log << QStringLiteral("doResume");
        return resumeResult;
    }

private:
    QStringList *m_log;
};

} // namespace

class tst_Task : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stateTable_data();
    void stateTable();
    void autoDeleteAfterRefusal();
    void autoDeleteAfterDone();
};

void tst_Task::stateTable_data()
{
    QTest::addColumn<int>("capabilities");
    QTest::addColumn<QString>("refuse"); // which virtual operations answer false
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QString>("flags");
    QTest::addColumn<int>("error");

    const int all = Task::Pausable | Task::Stoppable;
    // An empty string matches none of "stop", "pause", or "resume", so every virtual operation
    // agrees.
    const QString noRefusal;

    // A fresh task is at 0 % already, so its start reports no progress.
    QTest::newRow("run") << all << noRefusal << QStringList { "run" }
                         << QStringList { "started", "doRun" } << "R---" << 0;
    // A second run only adds a debug line; neither started nor doRun is repeated.
    QTest::newRow("run twice") << all << noRefusal << QStringList { "run", "run" }
                               << QStringList { "started", "doRun",
                                                "debug: Trying to start an already started task" }
                               << "R---" << 0;
    QTest::newRow("run after done")
        << all << noRefusal << QStringList { "run", "done", "run" }
        << QStringList { "started",      "doRun",
                         "progress 100", "text Fetch done",
                         "finished",     "debug: Trying to start a finished or canceled task" }
        << "-F--" << 0;
    // Progress is reported even before run. run then resets the task to 0 and sets the "Fetch
    // started" text, and both show because the value changed from 30.
    QTest::newRow("run after progress restarts at 0")
        << all << noRefusal << QStringList { "progress 30 loading", "run" }
        << QStringList { "progress 30", "text loading",       "started",
                         "progress 0",  "text Fetch started", "doRun" }
        << "R---" << 0;
    // A repeated percentage emits nothing at all, so the new text "two" is not reported either.
    QTest::newRow("progress only on change")
        << all << noRefusal << QStringList { "progress 50 one", "progress 50 two" }
        << QStringList { "progress 50", "text one" } << "----" << 0;

    // Without the Stoppable capability, doStop is never called: the task reports error 4 and keeps
    // running.
    QTest::newRow("stop without capability")
        << int(Task::Pausable) << noRefusal << QStringList { "run", "stop" }
        << QStringList { "started", "doRun", "error 4 Fetch cannot be stopped" } << "R---" << 4;
    QTest::newRow("stop unstarted")
        << all << noRefusal << QStringList { "stop" }
        << QStringList { "debug: Trying to stop an unstarted task" } << "----" << 0;
    // A stop clears running and sets stopped; afterwards run is refused just as after done.
    QTest::newRow("stop") << all << noRefusal << QStringList { "run", "stop", "run" }
                          << QStringList { "started", "doRun", "doStop", "stopped",
                                           "debug: Trying to start a finished or canceled task" }
                          << "---S" << 0;
    QTest::newRow("stop refused") << all << "stop" << QStringList { "run", "stop" }
                                  << QStringList { "started", "doRun", "doStop",
                                                   "error 4 Cannot stop task Fetch" }
                                  << "R---" << 4;

    QTest::newRow("pause without capability")
        << int(Task::Stoppable) << noRefusal << QStringList { "run", "pause" }
        << QStringList { "started", "doRun", "error 2 Fetch cannot be paused" } << "R---" << 2;
    QTest::newRow("pause unstarted")
        << all << noRefusal << QStringList { "pause" }
        << QStringList { "debug: Trying to pause an unstarted task" } << "----" << 0;
    // After done, pause gets the same "unstarted" debug line as a task that never ran.
    QTest::newRow("pause after done")
        << all << noRefusal << QStringList { "run", "done", "pause" }
        << QStringList { "started",         "doRun",    "progress 100",
                         "text Fetch done", "finished", "debug: Trying to pause an unstarted task" }
        << "-F--" << 0;
    // Nothing guards a repeated pause: doPause runs again and paused is emitted twice.
    QTest::newRow("pause twice calls doPause again")
        << all << noRefusal << QStringList { "run", "pause", "pause" }
        << QStringList { "started", "doRun", "doPause", "paused", "doPause", "paused" } << "R-P-"
        << 0;
    QTest::newRow("pause refused")
        << all << "pause" << QStringList { "run", "pause" }
        << QStringList { "started", "doRun", "doPause", "error 2 Cannot pause task Fetch" }
        << "R---" << 2;
    // Stopping a paused task clears running but leaves the paused flag set, giving "--PS".
    QTest::newRow("stop while paused keeps paused")
        << all << noRefusal << QStringList { "run", "pause", "stop" }
        << QStringList { "started", "doRun", "doPause", "paused", "doStop", "stopped" } << "--PS"
        << 0;

    QTest::newRow("resume unpaused")
        << all << noRefusal << QStringList { "run", "resume" }
        << QStringList { "started", "doRun", "debug: Trying to resume an unpaused task" } << "R---"
        << 0;
    QTest::newRow("resume") << all << noRefusal << QStringList { "run", "pause", "resume" }
                            << QStringList { "started", "doRun",    "doPause",
                                             "paused",  "doResume", "resumed" }
                            << "R---" << 0;
    // A refused resume reports error 3 and leaves the task paused.
    QTest::newRow("resume refused")
        << all << "resume" << QStringList { "run", "pause", "resume" }
        << QStringList { "started", "doRun",    "doPause",
                         "paused",  "doResume", "error 3 Cannot resume task Fetch" }
        << "R-P-" << 3;

    // Reported failures leave the state flags alone; done clears the error.
    QTest::newRow("error with text only")
        << all << noRefusal << QStringList { "run", "fail" }
        << QStringList { "started", "doRun", "error 5 broken" } << "R---" << 5;
    // An explicit code replaces the default 5 used when a failure carries only a text.
    QTest::newRow("error with own code")
        << all << noRefusal << QStringList { "run", "fail 7" }
        << QStringList { "started", "doRun", "error 7 seven" } << "R---" << 7;
    QTest::newRow("done after error")
        << all << noRefusal << QStringList { "run", "fail", "done" }
        << QStringList { "started",      "doRun",           "error 5 broken",
                         "progress 100", "text Fetch done", "finished" }
        << "-F--" << 0;
    // When the task is already at 100, done emits no progress and keeps the last text, adding only
    // finished.
    QTest::newRow("done at 100 keeps the text")
        << all << noRefusal << QStringList { "run", "progress 100 all there", "done" }
        << QStringList { "started", "doRun", "progress 100", "text all there", "finished" }
        << "-F--" << 0;
}

void tst_Task::stateTable()
{
    QFETCH(int, capabilities);
    QFETCH(QString, refuse);
    QFETCH(QStringList, actions);
    QFETCH(QStringList, log);
    QFETCH(QString, flags);
    QFETCH(int, error);

    QStringList actual;
    TestTask task(capabilities, &actual);
    // Only the operation named by refuse answers false.
    task.stopResult = refuse != QLatin1String("stop");
    task.pauseResult = refuse != QLatin1String("pause");
    task.resumeResult = refuse != QLatin1String("resume");

    g_log = &actual;
    // The handler is installed just for the script and restored right after, so the global pointer
    // never outlives actual.
    g_previousHandler = qInstallMessageHandler(captureDebug);
    for (const QString &action : qAsConst(actions))
        task.step(action);
    qInstallMessageHandler(g_previousHandler);
    g_log = nullptr;

    QCOMPARE(actual, log);
    QCOMPARE(task.flags(), flags);
    QCOMPARE(task.error(), error);
    // The error text must be empty exactly when the error code is 0.
    QCOMPARE(task.errorString().isEmpty(), error == 0);
}

void tst_Task::autoDeleteAfterRefusal()
{
    QStringList log;
    // The QPointer becomes null once the task is deleted, which is how the test observes the
    // auto-deletion.
    QPointer<TestTask> task = new TestTask(Task::Stoppable, &log);
    task->setAutoDelete(true);
    task->run();
    task->pause(); // refused: no Pausable
    QCOMPARE(log.last(), QStringLiteral("error 2 Fetch cannot be paused"));
    QVERIFY(task); // deletion goes through the event loop
    // QTRY keeps processing events until the deferred deletion has happened.
    QTRY_VERIFY_WITH_TIMEOUT(task.isNull(), 30000);
}

void tst_Task::autoDeleteAfterDone()
{
    QStringList log;
    // Capability 0 is enough here because neither run nor done needs one.
    QPointer<TestTask> kept = new TestTask(0, &log);
    QPointer<TestTask> deleted = new TestTask(0, &log);
    deleted->setAutoDelete(true);
    kept->run();
    deleted->run();
    kept->step(QStringLiteral("done"));
    deleted->step(QStringLiteral("done"));
    QTRY_VERIFY_WITH_TIMEOUT(deleted.isNull(), 30000);
    QVERIFY(kept);
    // After done, the task holds 100 % and the text "Fetch done".
    QCOMPARE(kept->progressPercent(), 100);
    QCOMPARE(kept->progressText(), QStringLiteral("Fetch done"));
    // This task was never set to auto-delete, so the test deletes it itself.
    delete kept;
}

QTEST_MAIN(tst_Task)

#include "tst_task.moc"
