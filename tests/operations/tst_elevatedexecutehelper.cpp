// Execute while the installation holds administrator rights: the program runs inside the
// privileged helper (here started as the user of the test), also from a worker thread.
#include "installer/operations/elevatedexecuteoperation.h"

#include "updater/system/environment.h"

#include "privileged/helperfixture.h"
#include "common/testfolder.h"

#include <QAtomicInt>
#include <QDir>
#include <QElapsedTimer>
#include <QMutex>
#include <QThread>
#include <QtTest>

using Pakmor::ElevatedExecuteOperation;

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
        QAtomicInt ready(0);
        connect(
            &op, &ElevatedExecuteOperation::outputTextChanged, this,
            [&ready](const QString &text) {
                if (text.contains(QStringLiteral("ready")))
                    ready.storeRelease(1);
            },
            Qt::DirectConnection);
        QAtomicInt result(-1);
        QScopedPointer<QThread> worker(
            QThread::create([&]() { result.storeRelease(op.performOperation() ? 1 : 0); }));
        QElapsedTimer timer;
        timer.start();
        worker->start();
        QTRY_VERIFY_WITH_TIMEOUT(ready.loadAcquire() == 1, 20000);
        op.cancelOperation();
        QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 20000);
        QVERIFY2(timer.elapsed() < 25000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(result.loadAcquire(), 0);
        QCOMPARE(op.error(), 128);
        QCOMPARE(op.errorString(),
                 QStringLiteral("Execution failed(Crash): \"sh -c echo ready; exec sleep 30\""));
    }

    void cleanupTestCase() { KwTest::stopHelper(); }

private:
    KwTest::TestFolder m_folder;
};

QTEST_MAIN(tst_ElevatedExecuteHelper)
#include "tst_elevatedexecutehelper.moc"
