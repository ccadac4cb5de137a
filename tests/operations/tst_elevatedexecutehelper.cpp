// Execute while the installation holds administrator rights: the program runs inside the
// privileged helper (here started as the user of the test), also from a worker thread.
#include "installer/operations/elevatedexecuteoperation.h"

#include "updater/files/fileaccess.h"
#include "updater/system/environment.h"

#include "privileged/helperfixture.h"
#include "common/testfolder.h"

#include <QAtomicInt>
#include <QDir>
#include <QElapsedTimer>
#include <QMutex>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <utility>
#include <sys/types.h>
#include <unistd.h>

using Pakmor::ElevatedExecuteOperation;

namespace {

// Performs a step whose program prints "ready" once it runs, on a worker thread.
class StepOnWorker
{
public:
    explicit StepOnWorker(ElevatedExecuteOperation *op)
    {
        QObject::connect(
            op, &ElevatedExecuteOperation::outputTextChanged, op,
            [this](const QString &text) {
                if (text.contains(QStringLiteral("ready")))
                    m_ready.storeRelease(1);
            },
            Qt::DirectConnection);
        m_worker.reset(QThread::create(
            [this, op]() { m_result.storeRelease(op->performOperation() ? 1 : 0); }));
        m_worker->start();
    }

    bool isReady() const { return m_ready.loadAcquire() == 1; }
    bool isFinished() const { return m_worker->isFinished(); }
    // 1 for success, 0 for failure, -1 while it runs.
    int result() const { return m_result.loadAcquire(); }

private:
    QAtomicInt m_ready { 0 };
    QAtomicInt m_result { -1 };
    QScopedPointer<QThread> m_worker;
};

} // namespace

class tst_ElevatedExecuteHelper : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_folder.renew());
        QVERIFY(KwTest::startHelper(QLatin1String(KW_HELPER_SERVER)));
    }

    void programRunsInTheHelper_data()
    {
        QTest::addColumn<bool>("onWorker");
        QTest::newRow("main thread") << false;
        QTest::newRow("worker thread") << true;
    }

    void programRunsInTheHelper()
    {
        QFETCH(bool, onWorker);
        qputenv("KW_HELPER_INHERITED", "inherited");
        VexoUpdater::Environment::instance().setTemporaryValue(QStringLiteral("KW_HELPER_OVERRIDE"),
                                                               QStringLiteral("override"));

        ElevatedExecuteOperation op;
        op.setArguments({ "{3}", "sh", "-c",
                          "echo $PPID; pwd; echo \"$KW_HELPER_INHERITED $KW_HELPER_OVERRIDE\"; "
                          "exit 3",
                          "workingdirectory=" + m_folder.path() });
        QString output;
        QMutex mutex;
        connect(
            &op, &ElevatedExecuteOperation::outputTextChanged, this,
            [&](const QString &text) {
                QMutexLocker lock(&mutex);
                output += text;
            },
            Qt::DirectConnection);

        bool result = false;
        if (onWorker) {
            QScopedPointer<QThread> worker(
                QThread::create([&]() { result = op.performOperation(); }));
            worker->start();
            QVERIFY(worker->wait(60000));
        } else {
            result = op.performOperation();
        }
        QVERIFY2(result, qPrintable(op.errorString()));
        QCOMPARE(op.value(QStringLiteral("ExitCode")), QVariant(3));

        QMutexLocker lock(&mutex);
        const QStringList lines = output.split(QLatin1Char('\n'));
        QVERIFY2(lines.count() >= 3, qPrintable(output));
        QVERIFY(lines.at(0).toLongLong() > 0);
        QVERIFY(lines.at(0).toLongLong() != QCoreApplication::applicationPid());
        QCOMPARE(lines.at(1), QDir(m_folder.path()).canonicalPath());
        QCOMPARE(lines.at(2), QStringLiteral("inherited override"));
    }

    void cancelOnAWorkerThread()
    {
        ElevatedExecuteOperation op;
        op.setArguments({ "sh", "-c", "echo ready; exec sleep 30" });
        QElapsedTimer timer;
        timer.start();
        StepOnWorker step(&op);
        QTRY_VERIFY_WITH_TIMEOUT(step.isReady(), 20000);
        op.cancelOperation();
        QTRY_VERIFY_WITH_TIMEOUT(step.isFinished(), 20000);
        QVERIFY2(timer.elapsed() < 25000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(step.result(), 0);
        QCOMPARE(op.error(), 128);
        QCOMPARE(op.errorString(),
                 QStringLiteral("Execution failed(Crash): \"sh -c echo ready; exec sleep 30\""));
    }

    // A helper that stops answering while its program runs fails the step within the reply
    // timeout, with a text that names the helper, and is given up; the next switch-on of the
    // rights starts a new one, which runs the next step. SIGTERM to the installer is a cancel
    // that reaches the step the same way (from the main thread's event loop); the step ends
    // with the helper's loss then too. When another call's wait runs out first (the keep-alive
    // tick's, when the step's own wait is the longer one), the loss is the step's reason too:
    // the helper, given up and let go on, ends, and its end reaches the step's connection
    // before the step notices the loss itself.
    void stoppedHelper_data()
    {
        QTest::addColumn<bool>("canceled");
        QTest::addColumn<bool>("stepWaitsLonger");
        QTest::newRow("stopped") << false << false;
        QTest::newRow("stopped, then canceled") << true << false;
        QTest::newRow("stopped, given up by the keep-alive tick") << false << true;
    }

    void stoppedHelper()
    {
        QFETCH(bool, canceled);
        QFETCH(bool, stepWaitsLonger);
        auto *handler = Pakmor::FSEngineClientHandler::instance();
        // A connection's waits are as long as the reply timeout when it was made.
        if (!stepWaitsLonger)
            handler->setReplyTimeout(2000);
        const qint64 helper = KwTest::helperProcessId(QLatin1String(KW_HELPER_SERVER));
        QVERIFY(helper > 0);

        ElevatedExecuteOperation op;
        op.setArguments({ "sh", "-c", "echo ready; exec sleep 60" });
        StepOnWorker step(&op);
        QTRY_VERIFY_WITH_TIMEOUT(step.isReady(), 20000);
        handler->setReplyTimeout(2000);
        m_stopped = helper;
        QCOMPARE(::kill(pid_t(helper), SIGSTOP), 0);
        if (canceled)
            op.cancelOperation();
        QTRY_VERIFY_WITH_TIMEOUT(step.isFinished(), 30000);
        QCOMPARE(step.result(), 0);
        QCOMPARE(op.errorString(),
                 QStringLiteral("Execution failed: \"sh -c echo ready; exec sleep 60\": The "
                                "privileged helper stopped answering: it did not reply within 2 "
                                "seconds."));
        QVERIFY(!handler->isServerRunning());

        // Given up, it was let go on, and it ends: its installer let go of its standard input.
        QTRY_VERIFY_WITH_TIMEOUT(
            !KwTest::helperProcessIds(QLatin1String(KW_HELPER_SERVER)).contains(helper), 20000);

        handler->setActive(true);
        QVERIFY(handler->isServerRunning());
        ElevatedExecuteOperation next;
        next.setArguments({ "{4}", "sh", "-c", "exit 4" });
        QVERIFY2(next.performOperation(), qPrintable(next.errorString()));
    }

    // A working folder below the installation is the one the walk from the folder the run
    // opened reaches, never one that a link put there (or the installation's own name swapped
    // for a link) leads to: the program starts there or not at all.
    void startsOnlyInTheInstallationsFolder_data()
    {
        QTest::addColumn<bool>("helper");
        QTest::addColumn<bool>("swapped"); // the installation renamed to "held", a link at its name
        QTest::addColumn<QString>("folder"); // relative to the installation
        QTest::addColumn<QString>("ranIn"); // relative to the test's folder; empty: not started
        QTest::newRow("beyond a link") << false << false << "sub"
                                       << "";
        QTest::newRow("beyond a link, in the helper") << true << false << "sub"
                                                      << "";
        QTest::newRow("a folder inside") << false << false << "inner"
                                         << "inst/inner";
        QTest::newRow("the installation, swapped") << false << true << ""
                                                   << "held";
        QTest::newRow("a folder inside, swapped") << false << true << "inner"
                                                  << "held/inner";
    }

    void startsOnlyInTheInstallationsFolder()
    {
        QFETCH(bool, helper);
        QFETCH(bool, swapped);
        QFETCH(QString, folder);
        QFETCH(QString, ranIn);

        KwTest::TestFolder root;
        QVERIFY(root.renew());
        const QString installation = root.filePath(QStringLiteral("inst"));
        const QString outside = root.filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(installation + QStringLiteral("/inner")));
        QVERIFY(QDir().mkpath(outside + QStringLiteral("/inner")));
        QVERIFY(QFile::link(outside, installation + QStringLiteral("/sub")));
        FileAccess::setInstallationFolder(installation);
        if (swapped) {
            QVERIFY(QFile::rename(installation, root.filePath(QStringLiteral("held"))));
            QVERIFY(QFile::link(outside, installation));
        }
        auto *handler = Pakmor::FSEngineClientHandler::instance();
        handler->setActive(helper);

        ElevatedExecuteOperation op;
        op.setArguments({ "sh", "-c", "touch ran",
                          "workingdirectory=" + installation + QLatin1Char('/') + folder });
        const bool done = op.performOperation();
        handler->setActive(true);
        FileAccess::setInstallationFolder(QString());

        QCOMPARE(done, !ranIn.isEmpty());
        if (!done)
            QVERIFY2(
                op.errorString().startsWith(QLatin1String("Execution failed: Could not start")),
                qPrintable(op.errorString()));
        else
            QVERIFY(QFile::exists(root.filePath(ranIn + QStringLiteral("/ran"))));
        QVERIFY(!QFile::exists(outside + QStringLiteral("/ran")));
        QVERIFY(!QFile::exists(outside + QStringLiteral("/inner/ran")));
    }

    // Also after a row that failed: no helper stays stopped, and the next row finds one helper
    // running, with the usual reply timeout.
    void cleanup()
    {
        auto *handler = Pakmor::FSEngineClientHandler::instance();
        handler->setReplyTimeout(30000);
        const qint64 stopped = std::exchange(m_stopped, 0);
        if (stopped > 0)
            ::kill(pid_t(stopped), SIGCONT);
        if (!handler->isServerRunning()) {
            handler->setActive(true);
            // The one given up ends by itself; the next row must not take it for the one that
            // serves.
            if (stopped > 0) {
                QTRY_VERIFY_WITH_TIMEOUT(
                    !KwTest::helperProcessIds(QLatin1String(KW_HELPER_SERVER)).contains(stopped),
                    20000);
            }
        }
    }

    void cleanupTestCase() { KwTest::stopHelper(); }

private:
    KwTest::TestFolder m_folder;
    // The helper that a row stopped.
    qint64 m_stopped = 0;
};

QTEST_MAIN(tst_ElevatedExecuteHelper)
#include "tst_elevatedexecutehelper.moc"
