// The keep-alive thread of the helper's client and the application object. The thread runs an
// event loop, which Qt refuses without an application ("QEventLoop: Cannot be used without
// QApplication"). The engine starts the thread; in a short run (one operation from the command
// line) on a loaded machine the thread may get its first turn only after the application object
// is gone. So it ends with the application object, and the next one gets it again. Each test
// makes its own application objects, one after the other.
#include "installer/privileged/fsengineclienthandler.h"
#include "installer/privileged/helperplatform.h"

#include "common/testutils.h"

#include <QCoreApplication>
#include <QDir>
#include <QTcpServer>
#include <QtTest>

#include <memory>

namespace {

// The threads of this process.
int threadCount()
{
    return QDir(QStringLiteral("/proc/self/task"))
        .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
        .count();
}

bool isListening(quint16 port)
{
    QList<uint> owners;
    return Pakmor::tcpListenerOwners(QHostAddress::LocalHost, port, &owners) && !owners.isEmpty();
}

} // namespace

class tst_KeepAliveThread : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void endsWithTheApplication()
    {
        const int before = threadCount();
        KwTest::MessageCapture warnings(QtWarningMsg);
        for (int round = 0; round < 2; ++round) {
            int argc = 1;
            char name[] = "tst_keepalivethread";
            char *argv[] = { name, nullptr };
            auto application = std::make_unique<QCoreApplication>(argc, argv);
            // As the engine does; no helper is started, so the thread only waits.
            Pakmor::FSEngineClientHandler::instance()->init(0);
            QCOMPARE(threadCount(), before + 1);
            // At once, while the thread is most likely still on its way to its event loop.
            application.reset();
            QTRY_COMPARE_WITH_TIMEOUT(threadCount(), before, 60000);
        }
        QVERIFY2(warnings.lines.isEmpty(), qPrintable(warnings.text()));
    }

    // The application's end is the end of the run: the helper that the handler started is
    // told to end then, and goes at once rather than once it has been idle long enough. (Its
    // key comes on the command line here, through a shell, so that nothing else ends it.)
    void stopsItsHelperWithTheApplication()
    {
        int argc = 1;
        char name[] = "tst_keepalivethread";
        char *argv[] = { name, nullptr };
        auto application = std::make_unique<QCoreApplication>(argc, argv);
        Pakmor::FSEngineClientHandler *const handler = Pakmor::FSEngineClientHandler::instance();
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        handler->init(port);
        handler->setStartTimeout(30000);
        // "$@" is the helper, "--startserver", the port, "-" and the user: the key from the
        // standard input goes in the place of the "-".
        handler->setStartServerCommand(
            QStringLiteral("/bin/sh"),
            { "-c", "read key && exec \"$1\" --idle-ms 120000 \"$2\" \"$3\" \"$key\" \"$5\"", "sh",
              KW_HELPER_SERVER, "--startserver", QString::number(port),
              handler->authorizationKey() },
            false);
        handler->setActive(true);
        QVERIFY(handler->isActive());
        const quint16 helperPort = handler->port();
        QVERIFY(isListening(helperPort));
        handler->setActive(false);

        application.reset();
        QVERIFY(!handler->isServerRunning());
        QTRY_VERIFY_WITH_TIMEOUT(!isListening(helperPort), 10000);
    }
};

QTEST_APPLESS_MAIN(tst_KeepAliveThread)
#include "tst_keepalivethread.moc"
