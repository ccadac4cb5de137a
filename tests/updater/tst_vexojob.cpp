#include "updater/jobs/vexojob.h"
#include "common/testutils.h"

#include <QEventLoop>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

namespace {

// A job whose work ends after finishAfter milliseconds (never when negative, at once inside
// doStart() when 0) with the error code finishError.
class TestJob : public VexoJob
{
    Q_OBJECT

public:
    explicit TestJob(bool cancelable, int finishAfter = -1, QObject *parent = nullptr)
        : VexoJob(parent)
        , m_finishAfter(finishAfter)
    {
        if (cancelable)
            setCapabilities(Cancelable);
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (finishError)
                emitFinishedWithError(finishError, QStringLiteral("failed"));
            else
                emitFinished();
        });
        connect(this, &VexoJob::started, this, [this] { events << QStringLiteral("started"); });
        connect(this, &VexoJob::finished, this, [this] { events << QStringLiteral("finished"); });
    }

    void report(quint64 processed) { setProcessedAmount(processed); }
    void reportTotal(quint64 total) { setTotalAmount(total); }
    void fail(int code, const QString &text) { emitFinishedWithError(code, text); }
    void finish() { emitFinished(); }

    int finishError = 0;
    int cancelCalls = 0;
    QStringList events;

protected:
    void doStart() override
    {
        events << QStringLiteral("doStart");
        if (m_finishAfter == 0)
            emitFinished();
        else if (m_finishAfter > 0)
            m_timer.start(m_finishAfter);
    }
    void doCancel() override
    {
        ++cancelCalls;
        m_timer.stop();
    }

private:
    int m_finishAfter;
    QTimer m_timer;
};

} // namespace

class tst_VexoJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initialState();
    void startIsQueued_data();
    void startIsQueued();
    void failureCode();
    void cancel();
    void cancelKeepsEarlierError();
    void cancelWithoutCapability();
    void timeout_data();
    void timeout();
    void timeoutOnJobThatCannotBeCanceled();
    void nestedWaits();
    void autoDelete_data();
    void autoDelete();
    void progressOnlyOnChange();
};

void tst_VexoJob::initialState()
{
    TestJob job(false);
    QCOMPARE(job.error(), 0);
    QVERIFY(job.errorString().isEmpty());
    QCOMPARE(job.totalAmount(), quint64(100));
    QCOMPARE(job.processedAmount(), quint64(0));
    QCOMPARE(job.timeout(), -1);
    QVERIFY(job.autoDelete());
    QCOMPARE(job.property("timeout").toInt(), -1);
    QVERIFY(job.property("autoDelete").toBool());
    // No capability at all still "has" the empty set; a missing bit is missing.
    QVERIFY(!job.hasCapability(VexoJob::Cancelable));
    QVERIFY(job.hasCapability(VexoJob::Capability(0)));
    TestJob cancelable(true);
    QVERIFY(cancelable.hasCapability(VexoJob::Cancelable));
    QVERIFY(!cancelable.hasCapability(VexoJob::Capability(0)));
}

void tst_VexoJob::startIsQueued_data()
{
    QTest::addColumn<int>("finishAfter");
    QTest::addColumn<QStringList>("events");
    // A job that ends inside doStart() reports finished before started: started follows the
    // return of doStart().
    QTest::newRow("synchronous") << 0 << QStringList { "doStart", "finished", "started" };
    QTest::newRow("asynchronous") << 20 << QStringList { "doStart", "started", "finished" };
}

void tst_VexoJob::startIsQueued()
{
    QFETCH(int, finishAfter);
    QFETCH(QStringList, events);
    TestJob job(false, finishAfter);
    job.setAutoDelete(false);
    job.start();
    QVERIFY(job.events.isEmpty()); // nothing runs before the event loop does
    job.waitForFinished();
    QCOMPARE(job.events, events);
    QCOMPARE(job.error(), 0);
}

void tst_VexoJob::failureCode()
{
    TestJob job(false, 10);
    job.setAutoDelete(false);
    job.finishError = 0x24B06;
    job.start();
    job.waitForFinished();
    QCOMPARE(job.error(), 0x24B06);
    QCOMPARE(job.errorString(), QStringLiteral("failed"));
}

void tst_VexoJob::cancel()
{
    TestJob job(true);
    job.setAutoDelete(false);
    QSignalSpy finished(&job, &VexoJob::finished);
    job.start();
    QTimer::singleShot(10, &job, &VexoJob::cancel);
    job.waitForFinished();
    QCOMPARE(job.error(), 1);
    QCOMPARE(job.errorString(), QStringLiteral("Canceled"));
    QCOMPARE(job.cancelCalls, 1);
    QCOMPARE(finished.count(), 1);

    // Every cancel of a cancelable job ends it again.
    job.cancel();
    QCOMPARE(job.error(), 1);
    QCOMPARE(job.cancelCalls, 2);
    QCOMPARE(finished.count(), 2);
}

void tst_VexoJob::cancelKeepsEarlierError()
{
    TestJob job(true);
    job.setAutoDelete(false);
    QSignalSpy finished(&job, &VexoJob::finished);
    job.fail(5, QStringLiteral("broken"));
    job.cancel();
    QCOMPARE(job.error(), 5);
    QCOMPARE(job.errorString(), QStringLiteral("broken"));
    QCOMPARE(finished.count(), 2);
}

void tst_VexoJob::cancelWithoutCapability()
{
    TestJob job(false);
    job.setAutoDelete(false);
    QSignalSpy finished(&job, &VexoJob::finished);
    KwTest::MessageCapture capture(QtDebugMsg);
    job.cancel();
    QCOMPARE(capture.lines,
             QStringList { "The current job can not be canceled, missing \"Cancelable\" "
                           "capability!" });
    QCOMPARE(job.cancelCalls, 0);
    QCOMPARE(job.error(), 0);
    QCOMPARE(finished.count(), 0);
}

void tst_VexoJob::timeout_data()
{
    QTest::addColumn<int>("timeout");
    QTest::newRow("zero cancels on the first pass") << 0;
    QTest::newRow("50 ms") << 50;
}

void tst_VexoJob::timeout()
{
    QFETCH(int, timeout);
    TestJob job(true); // never ends by itself
    job.setAutoDelete(false);
    job.setTimeout(timeout);
    QElapsedTimer clock;
    clock.start();
    job.start();
    job.waitForFinished();
    QVERIFY(clock.elapsed() >= timeout * 9 / 10); // coarse timers may fire a little early
    QCOMPARE(job.error(), 1);
    QCOMPARE(job.errorString(), QStringLiteral("Canceled"));
    QCOMPARE(job.cancelCalls, 1);
    QVERIFY(job.hasTimedOut());
    // finished stopped the timer: it does not cancel again.
    QTest::qWait(timeout + 100);
    QCOMPARE(job.cancelCalls, 1);

    // A cancellation that no wait's timeout caused is none.
    job.start();
    QVERIFY(!job.hasTimedOut());
    job.cancel();
    QVERIFY(!job.hasTimedOut());
}

void tst_VexoJob::timeoutOnJobThatCannotBeCanceled()
{
    // The refusal repeats at every interval, and the wait goes on until the job ends: here
    // once it has been refused twice, however late the timer fires on a busy machine (or
    // after half a minute, when the refusal does not repeat).
    TestJob job(false);
    job.setAutoDelete(false);
    job.setTimeout(20);
    KwTest::MessageCapture capture(QtDebugMsg);
    QElapsedTimer clock;
    clock.start();
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, &job, [&] {
        if (capture.lines.size() >= 2 || clock.elapsed() > 30000) {
            watcher.stop();
            job.finish();
        }
    });
    watcher.start(5);
    job.start();
    job.waitForFinished();
    QCOMPARE(job.error(), 0);
    QVERIFY2(capture.lines.size() >= 2, qPrintable(capture.lines.join('\n')));
    const int refusals = capture.lines.size();
    QTest::qWait(100);
    QCOMPARE(capture.lines.size(), refusals);
}

void tst_VexoJob::nestedWaits()
{
    // An outer job is waited for inside a running event loop; while it waits, a timer starts
    // and waits for an inner job. Both waits return with their own job's result, and the
    // events of the outer loop keep flowing during the waits.
    QEventLoop outerLoop;
    QStringList order;
    TestJob outer(false, 200);
    outer.setAutoDelete(false);
    TestJob inner(true);
    inner.setAutoDelete(false);
    inner.setTimeout(30);

    QTimer::singleShot(0, [&] {
        QTimer::singleShot(10, [&] {
            order << QStringLiteral("inner wait");
            inner.start();
            inner.waitForFinished();
            order << QStringLiteral("inner done");
        });
        outer.start();
        outer.waitForFinished();
        order << QStringLiteral("outer done");
        outerLoop.quit();
    });
    QTimer::singleShot(30000, &outerLoop, &QEventLoop::quit);
    outerLoop.exec();

    QCOMPARE(order, QStringList({ "inner wait", "inner done", "outer done" }));
    QCOMPARE(inner.error(), 1);
    QCOMPARE(outer.error(), 0);
}

void tst_VexoJob::autoDelete_data()
{
    QTest::addColumn<bool>("autoDelete");
    QTest::newRow("on") << true;
    QTest::newRow("off") << false;
}

void tst_VexoJob::autoDelete()
{
    QFETCH(bool, autoDelete);
    QPointer<TestJob> job = new TestJob(false, 10);
    job->setAutoDelete(autoDelete);
    bool alive = false;
    connect(job, &VexoJob::finished, this, [&](VexoJob *j) { alive = j->error() == 0; });
    job->start();
    job->waitForFinished();
    QVERIFY(alive); // the job is still usable by receivers of finished()
    QVERIFY(job); // and until control returns to the outer event loop
    if (autoDelete) {
        QTRY_VERIFY_WITH_TIMEOUT(job.isNull(), 30000);
    } else {
        QTest::qWait(50);
        QVERIFY(!job.isNull());
        delete job;
    }
}

void tst_VexoJob::progressOnlyOnChange()
{
    TestJob job(false);
    QSignalSpy progress(&job, &VexoJob::progress);
    job.reportTotal(100);
    QCOMPARE(progress.count(), 0);
    job.report(1);
    QCOMPARE(progress.count(), 1);
    QCOMPARE(progress.at(0).at(1).value<quint64>(), quint64(1));
    QCOMPARE(progress.at(0).at(2).value<quint64>(), quint64(100));
    job.report(1);
    QCOMPARE(progress.count(), 1);
    job.reportTotal(200);
    QCOMPARE(progress.count(), 2);
    QCOMPARE(progress.at(1).at(1).value<quint64>(), quint64(1));
    QCOMPARE(progress.at(1).at(2).value<quint64>(), quint64(200));
}

QTEST_MAIN(tst_VexoJob)

#include "tst_vexojob.moc"
