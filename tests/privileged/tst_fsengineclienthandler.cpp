// The switch that forwards file access to the privileged helper: which names it forwards,
// whom it trusts with the key, how it starts, keeps alive and stops the helper, and the
// "Authorization Error" question when the rights are refused.
#include "privileged/fakehelper.h"
#include "privileged/helperfixture.h"
#include "installer/privileged/fsengineclienthandler.h"
#include "installer/privileged/helperprotocol.h"
#include "installer/core/messageboxhandler.h"
#include "installer/privileged/helperplatform.h"
#include "installer/privileged/helpersocket.h"
#include "common/testutils.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace Pakmor;

namespace {

QStringList g_messages;
QtMessageHandler g_previousHandler = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_messages.append(message);
    g_previousHandler(type, context, message);
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool isListening(quint16 port)
{
    QList<uint> owners;
    return tcpListenerOwners(QHostAddress::LocalHost, port, &owners) && !owners.isEmpty();
}

} // namespace

class tst_FSEngineClientHandler : public QObject
{
    Q_OBJECT

private:
    FSEngineClientHandler *handler = FSEngineClientHandler::instance();
    QTemporaryDir m_dir;

    QString refusingLauncher()
    {
        const QString path = m_dir.filePath(QStringLiteral("refuse.sh"));
        const QByteArray record = m_dir.filePath(QStringLiteral("refused.txt")).toUtf8();
        // One line of input: the launcher's input stays open as long as the installer lives.
        KwTest::writeFile(path,
                          "#!/bin/sh\necho \"$@\" > \"" + record + "\"\nhead -n 1 >> \"" + record
                              + "\"\nexit 126\n");
        QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        g_previousHandler = qInstallMessageHandler(captureMessage);
    }

    void cleanupTestCase() { qInstallMessageHandler(g_previousHandler); }

    void cleanup()
    {
        handler->setActive(false);
        qunsetenv("KITWARDEN_ELEVATE");
    }

    // A program of another user on the helper's port never gets the key.
    void untrustedListener()
    {
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (::geteuid() != 0 || setpriv.isEmpty())
            QSKIP("needs root and setpriv to listen as another user");
        const quint16 port = freePort();
        QProcess listener;
        listener.start(setpriv,
                       { "--reuid=65534", "--regid=65534", "--clear-groups", KW_HELPER_SERVER,
                         "--startserver", QString::number(port), "key" });
        QVERIFY(listener.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(isListening(port), 20000);

        handler->init(port);
        HelperSocket socket;
        g_messages.clear();
        QVERIFY(!handler->connect(&socket));
        QVERIFY(!socket.isOpen());
        QVERIFY(
            g_messages.join(QLatin1Char('\n')).contains(QLatin1String("belongs to user 65534")));

        listener.kill();
        listener.waitForFinished(10000);
    }

    // The key goes only over a connection whose own other end is trusted: a listening socket
    // made by root and handed to a program of another user (here: the same program after it
    // gave up root) shows root as the port's listener, but the connection is that user's.
    void keyOnlyToTheConnectionsOwner()
    {
        const QString python = QStringLiteral("/usr/bin/python3");
        if (::geteuid() != 0 || !QFile::exists(python))
            QSKIP("needs root and python3 to hand a listening socket to another user");
        const QString script = QStringLiteral("import os, socket\n"
                                              "s = socket.socket()\n"
                                              "s.bind(('127.0.0.1', 0))\n"
                                              "s.listen(5)\n"
                                              "print(s.getsockname()[1], flush=True)\n"
                                              "os.setgid(65534)\n"
                                              "os.setuid(65534)\n"
                                              "c, _ = s.accept()\n"
                                              "c.settimeout(20)\n"
                                              "data = b''\n"
                                              "try:\n"
                                              "    while True:\n"
                                              "        chunk = c.recv(4096)\n"
                                              "        if not chunk:\n"
                                              "            break\n"
                                              "        data += chunk\n"
                                              "except OSError:\n"
                                              "    pass\n"
                                              "print('received', len(data), flush=True)\n");
        QProcess listener;
        listener.start(python, { QStringLiteral("-c"), script });
        QVERIFY(listener.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(listener.canReadLine(), 20000);
        const quint16 port = quint16(listener.readLine().trimmed().toUInt());
        QVERIFY(port != 0);
        QList<uint> owners;
        QVERIFY(tcpListenerOwners(QHostAddress::LocalHost, port, &owners));
        QCOMPARE(owners, QList<uint>({ 0 }));

        handler->init(port);
        HelperSocket socket;
        g_messages.clear();
        QVERIFY(!handler->connect(&socket));
        QVERIFY(!socket.isOpen());
        QVERIFY2(
            g_messages.join(QLatin1Char('\n')).contains(QLatin1String("belongs to user 65534")),
            qPrintable(g_messages.join(QLatin1Char('\n'))));
        QVERIFY(listener.waitForFinished(30000));
        QCOMPARE(listener.readAll().trimmed(), QByteArray("received 0"));
    }

    void create_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<bool>("forwarded");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("resource") << ":/x" << false;
        QTest::newRow("archive") << "installer://c/a.7z" << false;
        QTest::newRow("http") << "http://h/x" << false;
        QTest::newRow("absolute") << "/tmp/x" << true;
        QTest::newRow("relative") << "rel/x" << true;
        QTest::newRow("capital scheme") << "Http://h/x" << true;
    }

    void create()
    {
        QFETCH(QString, fileName);
        QFETCH(bool, forwarded);
        FakeHelper fake;
        handler->init(fake.port());
        handler->enableTestMode();
        handler->setActive(true);
        QVERIFY(handler->isActive());
        std::unique_ptr<QAbstractFileEngine> engine(handler->create(fileName));
        QCOMPARE(bool(engine), forwarded);
        engine.reset();
        handler->setActive(false);
        engine.reset(handler->create(fileName));
        QVERIFY(!engine);
    }

    void keepAlive()
    {
        FakeHelper fake;
        handler->init(fake.port());
        handler->enableTestMode();
        QTRY_VERIFY_WITH_TIMEOUT(fake.handshakes() >= 3, 30000);
        for (const QString &key : fake.keys())
            QCOMPARE(key, HelperProtocol::testAuthorizationKey());

        // A new start command stops the helper (here: sends it "shutdown"), and with it the
        // ticks.
        handler->setStartServerCommand(QString());
        QVERIFY(!handler->isServerRunning());
        const int handshakes = fake.handshakes();
        QTest::qWait(2500);
        QVERIFY(fake.handshakes() <= handshakes + 1);
    }

    void refusedAuthorization_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("startTimeout");
        QTest::newRow("abort") << int(QMessageBox::Abort) << 30000;
        QTest::newRow("ok, nobody starts the helper") << int(QMessageBox::Ok) << 1500;
    }

    void refusedAuthorization()
    {
        QFETCH(int, answer);
        QFETCH(int, startTimeout);
        qputenv("KITWARDEN_ELEVATE", refusingLauncher().toUtf8());
        MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("Authorization Error"),
                                                          QMessageBox::StandardButton(answer));
        const quint16 port = freePort();
        handler->init(port);
        const QString key = handler->authorizationKey();
        const QStringList arguments { "--startserver", QString::number(port), key };
        handler->setStartServerCommand(QStringLiteral("/opt/kw/setuphost"), arguments, true);
        handler->setStartTimeout(startTimeout);

        g_messages.clear();
        QElapsedTimer timer;
        timer.start();
        handler->setActive(true);
        const qint64 elapsed = timer.elapsed();
        QVERIFY(!handler->isActive());
        QVERIFY(!handler->isServerRunning());
        // The launcher's end is the refusal: no waiting for the time limit. After Ok the
        // helper gets the time limit to come up, and no more.
        if (answer == QMessageBox::Abort)
            QVERIFY2(elapsed < 15000, QByteArray::number(elapsed));
        else
            QVERIFY2(elapsed >= startTimeout && elapsed < startTimeout + 15000,
                     QByteArray::number(elapsed));

        // The box shows the key (a person needs it to start the helper by hand); the log line
        // does not.
        const QString expected
            = QStringLiteral(
                  "created critical message box Authorization Error: 'Couldn't get "
                  "authorization.', "
                  "Couldn't get authorization that is needed for continuing the installation.\n"
                  "Either abort the installation or use the fallback solution by running\n"
                  "/opt/kw/setuphost --startserver %1 ******** %2\nas root and then clicking ok.")
                  .arg(port)
                  .arg(::getuid());
        QVERIFY2(g_messages.contains(expected), qPrintable(g_messages.join(QLatin1Char('\n'))));
        QVERIFY(!g_messages.join(QLatin1Char('\n')).contains(key));

        // The launcher saw "-" in the key's place (and the installer's user after it) and got
        // the key on its standard input.
        QCOMPARE(KwTest::readFile(m_dir.filePath(QStringLiteral("refused.txt"))),
                 QStringLiteral("/opt/kw/setuphost --startserver %1 - %2\n%3\n")
                     .arg(port)
                     .arg(::getuid())
                     .arg(key)
                     .toUtf8());
        handler->setStartServerCommand(QString());
    }

    // A helper that finds each port it is started on taken (its exit code says so) was not
    // refused: after a few ports the start fails and names them, and no box offers to start
    // the helper by hand, which would meet the same ports.
    void everyPortTaken()
    {
        const QString path = m_dir.filePath(QStringLiteral("taken.sh"));
        QVERIFY(KwTest::writeFile(path,
                                  "#!/bin/sh\nhead -n 1 >/dev/null\nexit "
                                      + QByteArray::number(HelperProtocol::PortTakenExitCode)
                                      + "\n"));
        QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
        qputenv("KITWARDEN_ELEVATE", path.toUtf8());
        MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("Authorization Error"),
                                                          QMessageBox::Abort);
        const quint16 port = freePort();
        handler->init(port);
        handler->setStartServerCommand(
            QStringLiteral("/opt/kw/setuphost"),
            { "--startserver", QString::number(port), handler->authorizationKey() }, true);
        handler->setStartTimeout(30000);

        g_messages.clear();
        handler->setActive(true);
        QVERIFY(!handler->isActive());
        QVERIFY(!handler->isServerRunning());
        const QString messages = g_messages.join(QLatin1Char('\n'));
        QVERIFY2(messages.contains(QLatin1String("The privileged helper could not listen: other "
                                                 "programs hold the ports it tried (")),
                 qPrintable(messages));
        QVERIFY2(!messages.contains(QLatin1String("Authorization Error")), qPrintable(messages));
        handler->setStartServerCommand(QString());
    }

    // A port that another user's program holds is no failure: the helper starts on another
    // port of the range, whether the program held it before the start or took it while the
    // helper started (it may have read the port from the process list).
    void portTaken_data()
    {
        QTest::addColumn<bool>("whileStarting");
        QTest::newRow("before the start") << false;
        QTest::newRow("while the helper starts") << true;
    }

    void portTaken()
    {
        QFETCH(bool, whileStarting);
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        const QString python = QStringLiteral("/usr/bin/python3");
        if (::geteuid() != 0 || setpriv.isEmpty() || !QFile::exists(python))
            QSKIP("needs root, setpriv and python3 to listen as another user");
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        // Where the other user may say that it listens.
        const QString shared = m_dir.filePath(QStringLiteral("shared"));
        QVERIFY(QDir().mkpath(shared));
        QCOMPARE(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0);
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
        const QString ready = shared + QStringLiteral("/ready-") + tag;
        const QString takerPid = m_dir.filePath(QStringLiteral("taker-") + tag);
        // Listens on 127.0.0.1 and the port, then says so in a file.
        const QString listener
            = QStringLiteral("import socket, sys, time\n"
                             "s = socket.socket()\n"
                             "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                             "s.bind(('127.0.0.1', int(sys.argv[1])))\n"
                             "s.listen(1)\n"
                             "open(sys.argv[2], 'w').close()\n"
                             "time.sleep(120)\n");
        // Starts the other user's listener on the port it is given, once, and then the helper.
        const QString start = QStringLiteral(
            "ready=$1; pidfile=$2; setpriv=$3; python=$4; listener=$5; shift 5\n"
            "if [ -n \"$pidfile\" ] && [ ! -e \"$ready\" ]; then\n"
            "  \"$setpriv\" --reuid=4242 --regid=4242 --clear-groups \"$python\" -c \"$listener\" "
            "\"$3\" \"$ready\" &\n"
            "  echo $! > \"$pidfile\"\n"
            "  i=0; while [ ! -e \"$ready\" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
            "fi\n"
            "exec \"$@\"\n");
        const quint16 port = freePort();
        QProcess taker;
        auto stopTakers = qScopeGuard([&] {
            taker.kill();
            taker.waitForFinished(10000);
            const qint64 pid = KwTest::readFile(takerPid).trimmed().toLongLong();
            if (pid > 0)
                ::kill(pid_t(pid), SIGKILL);
        });
        if (!whileStarting) {
            taker.start(setpriv,
                        { "--reuid=4242", "--regid=4242", "--clear-groups", python, "-c", listener,
                          QString::number(port), ready });
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ready), 30000);
        }

        handler->init(port);
        handler->setStartTimeout(30000);
        handler->setStartServerCommand(QStringLiteral("/bin/sh"),
                                       { "-c", start, "sh", ready,
                                         whileStarting ? takerPid : QString(), setpriv, python,
                                         listener, KW_HELPER_SERVER, "--startserver",
                                         QString::number(port), handler->authorizationKey() },
                                       false);
        handler->setActive(true);
        QVERIFY(handler->isActive());
        QVERIFY(QFile::exists(ready));
        QVERIFY(handler->port() != port);
        QVERIFY(isListening(handler->port()));
        const QString written = m_dir.filePath(QStringLiteral("written-") + tag);
        {
            QFile file(written);
            QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
            QCOMPARE(file.write("x"), qint64(1));
        }
        handler->setActive(false);
        handler->setStartServerCommand(QString());
        QCOMPARE(KwTest::readFile(written), QByteArray("x"));
    }

    // A launcher stopped (with its helper) before the helper answered: once the start has timed
    // out, the launcher and the helper are let go on, and end; nothing stays behind, stopped.
    void stoppedBeforeAnswering()
    {
        const quint16 port = freePort();
        handler->init(port);
        handler->setStartTimeout(2000);
        auto restore = qScopeGuard([this] { handler->setStartTimeout(90000); });
        // The launcher writes its process id there, and stops itself before it becomes the
        // helper.
        const QString launcherId = m_dir.filePath(QStringLiteral("stopped-launcher"));
        handler->setStartServerCommand(QStringLiteral("/bin/sh"),
                                       { "-c", "echo $$ > \"$0\"; kill -STOP $$; exec \"$@\"",
                                         launcherId, KW_HELPER_SERVER, "--startserver",
                                         QString::number(port), handler->authorizationKey() },
                                       false);
        handler->setActive(true);
        QVERIFY(!handler->isServerRunning());
        qint64 pid = 0;
        const auto launcherKnown = [&pid, &launcherId] {
            pid = KwTest::readFile(launcherId).trimmed().toLongLong();
            return pid > 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(launcherKnown(), 60000);
        // The launcher, and the helper it became, by its process id: its command line reads
        // empty for a moment while it becomes the helper, a zombie's for good.
        const auto ended = [pid] {
            const QByteArray stat = KwTest::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
            // The state and the parent follow the command name, which ends with the last ')'.
            const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
            return fields.size() < 2 || fields.at(0) == "Z"
                || fields.at(1).toLongLong() != qint64(::getpid());
        };
        // Also when the test fails: nothing it started stays behind.
        auto kill = qScopeGuard([&ended, &pid] {
            if (!ended())
                ::kill(pid_t(pid), SIGKILL);
        });
        // A second or two alone, some more on a loaded machine.
        QTRY_VERIFY_WITH_TIMEOUT(ended(), 60000);
        handler->setStartServerCommand(QString());
    }

    // A real helper started as a plain child: it answers, the keep-alive ticks hold it up
    // beyond its idle time, a new start command stops it, and a later switch-on starts it
    // again. While it is down, forwarded files fail instead of opening locally.
    void startKeepAliveAndStop()
    {
        const quint16 port = freePort();
        handler->init(port);
        handler->setStartTimeout(30000);
        // Each start of the helper leaves a line in a file, through a shell in front of it.
        const QString starts = m_dir.filePath(QStringLiteral("starts.txt"));
        auto startCount = [&starts] {
            return KwTest::readFile(starts).count('\n');
        };
        // The idle time is three tick periods, so that a late tick on a busy machine does not
        // end the helper.
        auto startCommand = [&](int idleMs) {
            return QStringList { "-c",
                                 "echo started >> \"$0\" && exec \"$@\"",
                                 starts,
                                 KW_HELPER_SERVER,
                                 "--idle-ms",
                                 QString::number(idleMs),
                                 "--startserver",
                                 QString::number(port),
                                 handler->authorizationKey() };
        };
        const int idle = 3000;
        handler->setStartServerCommand(QStringLiteral("/bin/sh"), startCommand(idle), false);
        handler->setActive(true);
        QVERIFY(handler->isActive());
        QVERIFY(handler->isServerRunning());
        QVERIFY(isListening(port));
        QCOMPARE(startCount(), 1);

        // Well past its idle time, the ticks have kept it up.
        QTest::qWait(2 * idle + 1000);
        QVERIFY(isListening(port));

        // Switching on again while it runs starts nothing.
        QElapsedTimer timer;
        timer.start();
        handler->setActive(true);
        QVERIFY(handler->isActive());
        QCOMPARE(startCount(), 1);
        QVERIFY2(timer.elapsed() < 10000, QByteArray::number(timer.elapsed()));

        // The next helper would stay a minute without connections: its quick end below is
        // the stop request's doing.
        handler->setStartServerCommand(QStringLiteral("/bin/sh"), startCommand(60000), false);
        QVERIFY(!handler->isServerRunning());
        QVERIFY(handler->isActive());
        QTRY_VERIFY_WITH_TIMEOUT(!isListening(port), 20000);
        {
            QFile file(m_dir.filePath(QStringLiteral("down.txt")));
            QVERIFY(!file.open(QIODevice::WriteOnly));
            QCOMPARE(file.errorString(), QStringLiteral("The privileged helper is not running."));
        }
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("down.txt"))));

        handler->setActive(true);
        QVERIFY(handler->isActive());
        QVERIFY(isListening(port));
        QCOMPARE(startCount(), 2);
        handler->setActive(false);
        timer.restart();
        handler->setStartServerCommand(QString());
        QTRY_VERIFY_WITH_TIMEOUT(!isListening(port), 20000);
        QVERIFY(timer.elapsed() < 20000);
    }
};

QTEST_MAIN(tst_FSEngineClientHandler)
#include "tst_fsengineclienthandler.moc"
