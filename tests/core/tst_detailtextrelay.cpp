// An operation's output lines reach the progress coordinator's detail text in batches: every
// line, in order, on the main thread, from the worker that emits them or from the main thread.
#include "installer/core/detailtextrelay.h"
#include "installer/core/progresscoordinator.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using Pakmor::DetailTextRelay;
using Pakmor::ProgressCoordinator;

class Emitter : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    void outputTextChanged(const QString &text);
};

class tst_DetailTextRelay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void linesArriveInOrder_data()
    {
        QTest::addColumn<bool>("fromWorker");
        QTest::newRow("worker thread") << true;
        QTest::newRow("main thread") << false;
    }

    // Emits 2000 numbered lines and checks that the coordinator's detailTextChanged delivers every
    // one, in order, and only on the application's thread.
    void linesArriveInOrder()
    {
        QFETCH(bool, fromWorker);
        const int count = 2000;
        Emitter emitter;
        DetailTextRelay relay(&emitter);
        // DirectConnection runs take on the emitting thread, so in the worker row the relay itself
        // is called off the main thread.
        connect(&emitter, SIGNAL(outputTextChanged(QString)), &relay, SLOT(take(QString)),
                Qt::DirectConnection);

        QStringList received;
        QList<QThread *> threads;
        // The lambda captures locals by reference on a coordinator instance that outlives the
        // test, so the connection is kept to be cut before they go.
        const QMetaObject::Connection connection
            = connect(ProgressCoordinator::instance(), &ProgressCoordinator::detailTextChanged,
                      this, [&received, &threads](const QString &text) {
                          received.append(text);
                          threads.append(QThread::currentThread());
                      });

        auto emitAll = [&emitter, count]() {
            for (int i = 0; i < count; ++i)
                Q_EMIT emitter.outputTextChanged(QString::number(i));
        };
        if (fromWorker) {
            QThread *worker = QThread::create(emitAll);
            worker->start();
            // QTRY processes events while it waits, so lines handed toward the main thread can
            // arrive; it gives up after 60 seconds.
            QTRY_COMPARE_WITH_TIMEOUT(received.size(), count, 60000);
            // The worker must have finished before its QThread is deleted.
            worker->wait();
            delete worker;
        } else {
            emitAll();
            // Nothing was pending: each line went on at once.
            QCOMPARE(received.size(), count);
        }
        disconnect(connection);

        for (int i = 0; i < count; ++i)
            QCOMPARE(received.at(i), QString::number(i));
        // Every recorded delivery must have run on the application's thread, whichever thread
        // emitted the line.
        QVERIFY(std::all_of(threads.cbegin(), threads.cend(), [](QThread *thread) {
            return thread == QCoreApplication::instance()->thread();
        }));
    }
};

QTEST_GUILESS_MAIN(tst_DetailTextRelay)
#include "tst_detailtextrelay.moc"
