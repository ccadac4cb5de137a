// The shell's watch for the requests to end (SIGINT, SIGTERM, SIGHUP), in the test process
// itself: what the program's runs cannot show, a signal that whoever started the program
// chose to ignore, a request held before the watch is made, a request whose event runs before
// anything receives it, and the behaviour
// the signals have once the watch is gone: the earlier one again, or, for a watch kept to the
// end of the process, none that ends it.
#include "setuphost/interruptwatch.h"

#include <QSignalSpy>
#include <QtTest>

#include <csignal>

namespace {

volatile sig_atomic_t sForeignHandlerCalls = 0;

void foreignHandler(int)
{
    sForeignHandlerCalls = sForeignHandlerCalls + 1;
}

} // namespace

class tst_InterruptWatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void requestsArriveInOrder_data();
    void requestsArriveInOrder();
    void ignoredSignalStaysIgnored();
    void earlierBehaviourComesBack();
    void heldRequestReachesTheWatch();
    void requestBeforeAnyReceiver();
    void keptToTheEnd();
};

// A suite started as a script's background job, or under nohup, inherits SIGINT or SIGHUP
// ignored; each test here sets the behaviour it needs from the default.
void tst_InterruptWatch::initTestCase()
{
    for (int signalNumber : { SIGINT, SIGTERM, SIGHUP })
        QVERIFY(::signal(signalNumber, SIG_DFL) != SIG_ERR);
}

void tst_InterruptWatch::requestsArriveInOrder_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("name");
    QTest::newRow("SIGINT") << int(SIGINT) << QStringLiteral("SIGINT");
    QTest::newRow("SIGTERM") << int(SIGTERM) << QStringLiteral("SIGTERM");
    QTest::newRow("SIGHUP") << int(SIGHUP) << QStringLiteral("SIGHUP");
}

// Noted at once for code that runs no events, and an event per request, the first one marked.
void tst_InterruptWatch::requestsArriveInOrder()
{
    QFETCH(int, signalNumber);
    QFETCH(QString, name);

    Pakmor::InterruptWatch watch;
    QSignalSpy received(&watch, &Pakmor::InterruptWatch::signalReceived);
    QVERIFY(!watch.interrupted());
    QVERIFY(watch.firstSignalName().isEmpty());

    QCOMPARE(::raise(signalNumber), 0);
    QVERIFY(watch.interrupted());
    QCOMPARE(watch.firstSignalName(), name);
    QCOMPARE(::raise(SIGTERM), 0);

    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 2, 30000);
    QCOMPARE(received.at(0), QVariantList({ name, true }));
    QCOMPARE(received.at(1), QVariantList({ QStringLiteral("SIGTERM"), false }));
    QCOMPARE(watch.firstSignalName(), name);
}

// Started under nohup, or as a script's background job: the signal was meant not to reach the
// program, and the watch does not make it.
void tst_InterruptWatch::ignoredSignalStaysIgnored()
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous = {};
    QCOMPARE(::sigaction(SIGHUP, &ignore, &previous), 0);
    {
        Pakmor::InterruptWatch watch;
        QSignalSpy received(&watch, &Pakmor::InterruptWatch::signalReceived);
        QCOMPARE(::raise(SIGHUP), 0);
        QVERIFY(!watch.interrupted());
        // Behind the ignored one: once it has arrived, the other would have too.
        QCOMPARE(::raise(SIGINT), 0);
        QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, 30000);
        QCOMPARE(received.at(0), QVariantList({ QStringLiteral("SIGINT"), true }));
    }
    struct sigaction after = {};
    QCOMPARE(::sigaction(SIGHUP, &previous, &after), 0);
    QVERIFY(after.sa_handler == SIG_IGN);
}

void tst_InterruptWatch::earlierBehaviourComesBack()
{
    struct sigaction foreign = {};
    foreign.sa_handler = foreignHandler;
    sigemptyset(&foreign.sa_mask);
    struct sigaction previous = {};
    QCOMPARE(::sigaction(SIGTERM, &foreign, &previous), 0);
    {
        Pakmor::InterruptWatch watch;
        QCOMPARE(::raise(SIGTERM), 0);
        QCOMPARE(int(sForeignHandlerCalls), 0);
        QVERIFY(watch.interrupted());
    }
    QCOMPARE(::raise(SIGTERM), 0);
    QCOMPARE(int(sForeignHandlerCalls), 1);
    QCOMPARE(::sigaction(SIGTERM, &previous, nullptr), 0);

    // A new watch starts without the requests of the one before it.
    Pakmor::InterruptWatch next;
    QSignalSpy received(&next, &Pakmor::InterruptWatch::signalReceived);
    QVERIFY(!next.interrupted());
    QCOMPARE(::raise(SIGINT), 0);
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, 30000);
    QCOMPARE(received.at(0), QVariantList({ QStringLiteral("SIGINT"), true }));
}

// A request before the watch exists waits for it (raised with the default behaviour, it would
// end this test), and comes to it first.
void tst_InterruptWatch::heldRequestReachesTheWatch()
{
    Pakmor::InterruptWatch::holdRequests();
    QCOMPARE(::raise(SIGTERM), 0);
    Pakmor::InterruptWatch watch;
    QVERIFY(watch.interrupted());
    QCOMPARE(watch.firstSignalName(), QStringLiteral("SIGTERM"));
    QSignalSpy received(&watch, &Pakmor::InterruptWatch::signalReceived);
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, 30000);
    QCOMPARE(received.at(0), QVariantList({ QStringLiteral("SIGTERM"), true }));
    // No longer held: the next request arrives at once.
    QCOMPARE(::raise(SIGINT), 0);
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 2, 30000);
}

// The owner still builds what is to receive the requests while events run: the request read
// meanwhile comes to the first receiver connected.
void tst_InterruptWatch::requestBeforeAnyReceiver()
{
    Pakmor::InterruptWatch watch;
    QCOMPARE(::raise(SIGHUP), 0);
    // The byte is in the pipe already: the events run here read it, with nobody to receive it.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    QVERIFY(watch.interrupted());

    QSignalSpy received(&watch, &Pakmor::InterruptWatch::signalReceived);
    QCOMPARE(received.count(), 0); // not while it is being connected
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, 30000);
    QCOMPARE(received.at(0), QVariantList({ QStringLiteral("SIGHUP"), true }));
    QCOMPARE(::raise(SIGINT), 0);
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 2, 30000);
    QCOMPARE(received.at(1), QVariantList({ QStringLiteral("SIGINT"), false }));
}

// The process ends with the owner's outcome after such a watch has gone: a request then is
// noted and ends nothing (raised with the default behaviour back, it would end this test).
void tst_InterruptWatch::keptToTheEnd()
{
    {
        Pakmor::InterruptWatch watch;
        watch.keepToTheEnd();
    }
    for (int signalNumber : { SIGINT, SIGTERM, SIGHUP })
        QCOMPARE(::raise(signalNumber), 0);
    struct sigaction after = {};
    QCOMPARE(::sigaction(SIGTERM, nullptr, &after), 0);
    QVERIFY(after.sa_handler != SIG_DFL);
    for (int signalNumber : { SIGINT, SIGTERM, SIGHUP })
        QVERIFY(::signal(signalNumber, SIG_DFL) != SIG_ERR);
}

QTEST_GUILESS_MAIN(tst_InterruptWatch)
#include "tst_interruptwatch.moc"
