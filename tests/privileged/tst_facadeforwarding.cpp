// Which facade calls reach the helper, and how the facades behave when the helper stops
// answering: a stand-in for the helper records every request and answers as told.
#include "installer/privileged/qprocesswrapper.h"
#include "installer/privileged/qsettingswrapper.h"

#include "installer/privileged/fsengineclienthandler.h"
#include "installer/privileged/helperprotocol.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

using namespace Pakmor::HelperProtocol;

class RecordingHelper : public QThread
{
public:
    // How the "QProcess::state" and "QSettings::value" requests are met.
    enum Behaviour { Answer, Silent, HangUp };

    // The constructor returns only after run() has bound the server and stored its port, because
    // it blocks on m_ready until the helper thread releases it; so port() is valid right after
    // construction.
    RecordingHelper()
    {
        start();
        m_ready.acquire();
    }

    // quit() ends the exec() loop inside run(), and wait() joins the thread so the server on
    // run()'s stack is gone before the object is.
    ~RecordingHelper() override
    {
        quit();
        wait();
    }

    quint16 port() const { return m_port; }
    // Called from the test thread while serve() reads the value on the helper thread, which is why
    // m_behaviour is atomic.
    void setBehaviour(Behaviour behaviour) { m_behaviour = behaviour; }

    // Every request after a connection's handshake, as "command argument"; file engines
    // (which repeat the handshake) show as "file engine" and are turned away.
    QStringList requests() const
    {
        // The lock is needed because record() appends on the helper thread while the tests read
        // from theirs.
        QMutexLocker locker(&m_mutex);
        return m_requests;
    }
    void clear()
    {
        QMutexLocker locker(&m_mutex);
        m_requests.clear();
    }

protected:
    // The server lives on this thread's stack, so its sockets and the lambdas below run in this
    // thread's event loop, started by exec().
    void run() override
    {
        QTcpServer server;
        // Port 0 lets the system choose a free port, which is then published through m_port.
        server.listen(QHostAddress::LocalHost, 0);
        m_port = server.serverPort();
        QObject::connect(&server, &QTcpServer::newConnection, [this, &server] {
            // One newConnection signal may stand for several connections, so every pending one is
            // taken.
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                // Each socket gets its own stream that outlives a single readyRead, so a request
                // split over several reads can be rolled back and read again.
                auto *stream = new QDataStream(socket);
                stream->setVersion(StreamVersion);
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [this, socket, stream] { serve(socket, stream); });
                // The stream is deleted at once and the socket later, because the socket may still
                // be in use by the signal that is being handled.
                QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, stream] {
                    delete stream;
                    socket->deleteLater();
                });
            }
        });
        // Released only after m_port is set and the handler is connected, so a caller never sees a
        // port that does not yet accept connections.
        m_ready.release();
        exec();
    }

private:
    void record(const QString &request)
    {
        QMutexLocker locker(&m_mutex);
        m_requests.append(request);
    }

    // The block defaults to empty, which serves the commands that only need an acknowledgement.
    static void reply(QTcpSocket *socket, const QByteArray &block = QByteArray())
    {
        socket->write(Pakmor::HelperProtocol::reply(block));
    }

    // Serialises one value with the same stream version as the connection; blocks can be joined,
    // as the detached start does with a flag followed by a pid, and the client reads them in
    // order.
    template<typename T> static QByteArray block(const T &value)
    {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setVersion(StreamVersion);
        out << value;
        return bytes;
    }

    // Reads every complete request already buffered; the arguments read depend on the command, and
    // a command in none of the branches is read alone.
    void serve(QTcpSocket *socket, QDataStream *stream)
    {
        // The loop stops once the buffer is drained or once an abort below has closed the socket.
        while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable()) {
            stream->startTransaction();
            QString command;
            QString text;
            QVariant value;
            QStringList list;
            QString workingDirectory;
            qint32 number = 0;
            *stream >> command;
            if (command == Command::Authorize || command == Command::CreateSettings
                || command == Command::SettingsBeginGroup
                || command == Command::FileSetInstallationFolder)
                *stream >> text;
            else if (command == Command::SettingsValue || command == Command::SettingsSetValue)
                *stream >> text >> value;
            else if (command == Command::ProcessStart)
                *stream >> text >> list >> number;
            else if (command == Command::ProcessWaitForFinished
                     || command == Command::ProcessWaitForStarted)
                *stream >> number;
            else if (command == Command::ProcessStartDetached)
                *stream >> text >> list >> workingDirectory;
            // When the request is not complete yet, the failed commit restores the read position,
            // and the next readyRead starts again from the command.
            if (!stream->commitTransaction())
                return;

            // The first handshake on a connection only marks it, since the flag is a property of
            // that socket; a second one on the same connection is recorded as a file engine and
            // the connection is dropped.
            if (command == Command::Authorize) {
                if (socket->property("authorized").toBool()) {
                    record(QLatin1String("file engine"));
                    socket->abort();
                    return;
                }
                socket->setProperty("authorized", true);
                continue;
            }
            // Only the text argument is recorded: value("key") shows as the SettingsValue command
            // followed by " key", and a process start shows only its program.
            record(text.isEmpty() ? command : command + QLatin1Char(' ') + text);

            // Only these five requests feel the behaviour; creating and destroying objects is
            // still answered, so a facade can open a new connection while the helper misbehaves.
            const bool answered = command == Command::ProcessState
                || command == Command::SettingsValue || command == Command::ProcessWaitForFinished
                || command == Command::ProcessWaitForStarted
                || command == Command::GetProcessSignals;
            // Silent: the request is recorded but never answered, so the client waits until its
            // reply timeout ends.
            if (answered && m_behaviour == Silent)
                continue;
            // HangUp: the connection is dropped, so the client sees it closed instead of waiting.
            if (answered && m_behaviour == HangUp) {
                socket->abort();
                return;
            }
            // Canned answers: state Running, true for both waits, a fixed string for any key, true
            // plus pid 4242 for a detached start, and an empty list of signals.
            if (command == Command::ProcessState)
                reply(socket, block(qint32(QProcess::Running)));
            else if (command == Command::ProcessWaitForFinished
                     || command == Command::ProcessWaitForStarted)
                reply(socket, block(true));
            else if (command == Command::SettingsValue)
                reply(socket, block(QVariant(QLatin1String("from the helper"))));
            else if (command == Command::ProcessStartDetached)
                reply(socket, block(true) + block(qint64(4242)));
            else if (command == Command::GetProcessSignals)
                reply(socket, block(QVariantList()));
            else
                reply(socket);
        }
    }

    QSemaphore m_ready;
    // Written on the helper thread before m_ready is released and read on the test thread
    // afterwards.
    std::atomic<quint16> m_port { 0 };
    // Stored as an int holding a Behaviour, so that it can be atomic.
    std::atomic<int> m_behaviour { Answer };
    // Mutable so that the const requests() can lock it.
    mutable QMutex m_mutex;
    QStringList m_requests;
};

class tst_FacadeForwarding : public QObject
{
    Q_OBJECT

private:
    // Without the file engines and the keep-alive ticks, which ask for one reply.
    QStringList facadeRequests() const
    {
        QStringList result = m_helper.requests();
        // removeAll drops every occurrence, not just the first.
        result.removeAll(QLatin1String("file engine"));
        result.removeAll(QString(Command::FileCaseSensitive));
        return result;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // QSignalSpy can only store these enum arguments, and value<>() can only read them back,
        // once they are registered.
        qRegisterMetaType<QProcess::ExitStatus>();
        qRegisterMetaType<QProcess::ProcessError>();
        QVERIFY(m_dir.isValid());
        auto *handler = Pakmor::FSEngineClientHandler::instance();
        handler->enableTestMode();
        // Forwarding goes to the recording helper; the 30000 ms timeout set below is the one the
        // shorter-timeout tests restore.
        handler->init(m_helper.port());
        handler->setReplyTimeout(30000);
        handler->setActive(true);
        QVERIFY(handler->isActive());
    }

    // Runs before each test function and each data row, so no test sees the behaviour or requests
    // left by another.
    void init()
    {
        m_helper.setBehaviour(RecordingHelper::Answer);
        m_helper.clear();
    }

    // Both an ini file given by path and an ini file given by scope stay local: the empty list
    // shows the helper was never asked anything.
    void iniFacadeNeverConnects()
    {
        {
            QSettingsWrapper settings(m_dir.filePath(QLatin1String("local.ini")),
                                      QSettingsWrapper::IniFormat);
            settings.setValue(QLatin1String("key"), 1);
            QCOMPARE(settings.value(QLatin1String("key")).toInt(), 1);
            QCOMPARE(settings.format(), QSettingsWrapper::IniFormat);
            QSettingsWrapper scoped(QSettingsWrapper::IniFormat, QSettingsWrapper::UserScope,
                                    QLatin1String("KitwardenTest"), QLatin1String("Ini"));
            scoped.setValue(QLatin1String("key"), 2);
            QCOMPARE(scoped.value(QLatin1String("key")).toInt(), 2);
        }
        QCOMPARE(facadeRequests(), QStringList());
    }

    // Constructing and destroying facades without calling them sends nothing, so a connection is
    // opened only on first use.
    void unusedFacadesSendNothing()
    {
        {
            QProcessWrapper process;
            QSettingsWrapper settings(QLatin1String("KitwardenTest"), QLatin1String("Unused"));
            QCOMPARE(settings.format(), QSettingsWrapper::NativeFormat);
            QCOMPARE(settings.scope(), QSettingsWrapper::UserScope);
        }
        QCOMPARE(facadeRequests(), QStringList());
    }

    void settingsGetTheTwinsFileName_data()
    {
        QTest::addColumn<bool>("withFileName");
        QTest::newRow("organization and application") << false;
        QTest::newRow("relative file name") << true;
    }

    // The helper runs as another user in another folder: it is always given the absolute
    // name of the file that the twin stands for, after the installation folder (none here), below
    // which it keeps the file inside.
    void settingsGetTheTwinsFileName()
    {
        QFETCH(bool, withFileName);
        QString twinFile;
        {
            std::unique_ptr<QSettingsWrapper> settings;
            if (withFileName) {
                settings.reset(new QSettingsWrapper(QLatin1String("relative.conf"),
                                                    QSettingsWrapper::NativeFormat));
                // A relative name is resolved against the current folder, e.g. relative.conf
                // becomes that folder's absolute path to relative.conf.
                twinFile = QDir::current().absoluteFilePath(QLatin1String("relative.conf"));
            } else {
                settings.reset(new QSettingsWrapper(QLatin1String("KitwardenTest"),
                                                    QLatin1String("Forwarded")));
                // The expected name is taken from a local QSettings made for the same organization
                // and application.
                twinFile = QSettings(QLatin1String("KitwardenTest"), QLatin1String("Forwarded"))
                               .fileName();
            }
            // The read opens the connection, and the answer is the helper's canned string.
            QCOMPARE(settings->value(QLatin1String("key")).toString(),
                     QLatin1String("from the helper"));
        }
        // The facade is destroyed when the inner block ends, so DestroySettings is already
        // recorded here, last, after the read.
        QCOMPARE(facadeRequests(),
                 QStringList({ QString(Command::FileSetInstallationFolder),
                               QString(Command::CreateSettings) + QLatin1Char(' ') + twinFile,
                               QString(Command::SettingsValue) + QLatin1String(" key"),
                               QString(Command::DestroySettings) }));
    }

    void startDetachedGoesToTheHelper()
    {
        qint64 pid = 0;
        QVERIFY(QProcessWrapper::startDetached(QLatin1String("program"),
                                               { QLatin1String("argument") },
                                               QLatin1String("/some/dir"), &pid));
        QCOMPARE(pid, qint64(4242));
        QCOMPARE(facadeRequests(),
                 QStringList({ QString(Command::FileSetInstallationFolder),
                               QString(Command::CreateProcess),
                               QString(Command::ProcessStartDetached) + QLatin1String(" program"),
                               QString(Command::DestroyProcess) }));
    }

    // A helper that stops answering holds no call for longer than the reply timeout; the
    // next call opens a new connection with a new process.
    void silentHelper()
    {
        // Only this test waits for replies that never come: a short limit keeps it quick,
        // while the other tests have time to spare for every reply.
        auto *handler = Pakmor::FSEngineClientHandler::instance();
        handler->setReplyTimeout(1000);
        // The guard restores the long timeout even when a failed check leaves the function early.
        auto restore = qScopeGuard([handler] { handler->setReplyTimeout(30000); });
        QProcessWrapper process;
        m_helper.setBehaviour(RecordingHelper::Silent);
        QElapsedTimer timer;
        timer.start();
        // A state the helper does not answer comes back as NotRunning, well within the limit.
        QCOMPARE(process.state(), QProcessWrapper::NotRunning);
        QVERIFY2(timer.elapsed() < 10000, QByteArray::number(timer.elapsed()));

        timer.restart();
        // With no answer, waitForFinished(1000) takes its whole second and then reports failure.
        QVERIFY(!process.waitForFinished(1000));
        QVERIFY(timer.elapsed() >= 1000);
        QVERIFY2(timer.elapsed() < 10000, QByteArray::number(timer.elapsed()));

        QSettingsWrapper settings(QLatin1String("KitwardenTest"), QLatin1String("Silent"));
        // A value the helper does not answer falls back to the given default of 7.
        QCOMPARE(settings.value(QLatin1String("key"), 7).toInt(), 7);

        m_helper.setBehaviour(RecordingHelper::Answer);
        QCOMPARE(process.state(), QProcessWrapper::Running);
        // Three process calls each lost the helper or followed a loss, so each opened its own
        // connection and process: three CreateProcess requests.
        QCOMPARE(facadeRequests().count(QString(Command::CreateProcess)), 3);
    }

    // A group opened in a helper object that was lost is not silently dropped: keys set
    // before the caller closes the group go nowhere, instead of to the top level of a new
    // object; after the group is closed the facade reconnects.
    void lostGroupKeysDoNotGoToTopLevel()
    {
        QSettingsWrapper settings(QLatin1String("KitwardenTest"), QLatin1String("Groups"));
        settings.beginGroup(QLatin1String("group"));
        m_helper.setBehaviour(RecordingHelper::HangUp);
        // Hanging up on the read loses the object that held the group; the default 1 comes back.
        QCOMPARE(settings.value(QLatin1String("probe"), 1).toInt(), 1);
        m_helper.setBehaviour(RecordingHelper::Answer);
        // Cleared so the checks below see only what follows the loss.
        m_helper.clear();

        settings.setValue(QLatin1String("inside"), 2);
        // Still inside the lost group, the read gives the default 5 and, like the write before it,
        // sends nothing.
        QCOMPARE(settings.value(QLatin1String("inside"), 5).toInt(), 5);
        settings.endGroup();
        QVERIFY2(facadeRequests().isEmpty(), qPrintable(facadeRequests().join(QLatin1Char('|'))));

        settings.setValue(QLatin1String("top"), 3);
        const QStringList requests = facadeRequests();
        // Exactly one new settings object is made, after endGroup; it gets the write of top but
        // not the earlier write of inside.
        QCOMPARE(
            requests.count(
                QString(Command::CreateSettings) + QLatin1Char(' ')
                + QSettings(QLatin1String("KitwardenTest"), QLatin1String("Groups")).fileName()),
            1);
        QVERIFY(requests.contains(QString(Command::SettingsSetValue) + QLatin1String(" top")));
        QVERIFY(!requests.contains(QString(Command::SettingsSetValue) + QLatin1String(" inside")));
    }

    // A helper that goes away ends even a call that may wait without limit.
    void helperGone()
    {
        QProcessWrapper process;
        m_helper.setBehaviour(RecordingHelper::HangUp);
        QElapsedTimer timer;
        timer.start();
        // -1 means no time limit; the hang-up alone must end the wait, well within 10 seconds.
        QVERIFY(!process.waitForFinished(-1));
        QCOMPARE(process.state(), QProcessWrapper::NotRunning);
        QVERIFY(timer.elapsed() < 10000);
    }

    void startedProgramLostWithTheHelper_data()
    {
        // The behaviour travels as an int and is cast back below, since addColumn needs a type
        // Qt's metatype system knows.
        QTest::addColumn<int>("behaviour");
        QTest::addColumn<QString>("reason");
        QTest::newRow("helper stops answering")
            << int(RecordingHelper::Silent) << "The privileged helper did not answer in time.";
        QTest::newRow("helper gone")
            << int(RecordingHelper::HangUp) << "The privileged helper closed the connection.";
    }

    // A program started in the helper is lost with it: the facade reports its end by itself
    // (its user waits in an event loop for that), and no new process in the helper, nor a
    // local one, stands in for it: it would say NotRunning and exit code 0 for a program that
    // may never have ended.
    void startedProgramLostWithTheHelper()
    {
        QFETCH(int, behaviour);
        QFETCH(QString, reason);
        auto *handler = Pakmor::FSEngineClientHandler::instance();
        handler->setReplyTimeout(1000);
        auto restore = qScopeGuard([handler] { handler->setReplyTimeout(30000); });
        QProcessWrapper process;
        QSignalSpy finished(&process,
                            QOverload<int, QProcess::ExitStatus>::of(&QProcessWrapper::finished));
        QSignalSpy errors(&process, &QProcessWrapper::error);
        // The start itself is answered, because ProcessStart is not among the requests the
        // behaviour affects; only later requests meet silence or the hang-up.
        process.start(QLatin1String("program"), { QLatin1String("argument") });
        m_helper.setBehaviour(RecordingHelper::Behaviour(behaviour));
        QVERIFY(finished.wait(20000));
        // The facade reports the lost program itself, with exit code -1 and CrashExit.
        QCOMPARE(finished.first().at(0).toInt(), -1);
        QCOMPARE(finished.first().at(1).value<QProcess::ExitStatus>(), QProcess::CrashExit);
        QCOMPARE(errors.count(), 1);
        QVERIFY(process.helperLost());
        QCOMPARE(process.errorString(), reason);

        m_helper.setBehaviour(RecordingHelper::Answer);
        // Once the helper answers again, the facade still reports the lost program and does not
        // reconnect: a single CreateProcess, and an unlimited wait returns false at once.
        QCOMPARE(process.state(), QProcessWrapper::NotRunning);
        QCOMPARE(process.exitCode(), -1);
        QCOMPARE(process.exitStatus(), QProcessWrapper::CrashExit);
        QVERIFY(!process.waitForFinished(-1));
        QCOMPARE(facadeRequests().count(QString(Command::CreateProcess)), 1);
        // Time for any late queued signal to arrive; finished must still have come only once.
        QTest::qWait(600);
        QCOMPARE(finished.count(), 1);
    }

    // A wait without limit is no wait without end: the helper is asked in pieces of its reply
    // timeout, and one that stops answering ends the wait.
    void waitWithoutLimitEnds_data()
    {
        QTest::addColumn<bool>("forStart");
        QTest::newRow("waitForStarted") << true;
        QTest::newRow("waitForFinished") << false;
    }

    void waitWithoutLimitEnds()
    {
        QFETCH(bool, forStart);
        auto *handler = Pakmor::FSEngineClientHandler::instance();
        handler->setReplyTimeout(1000);
        auto restore = qScopeGuard([handler] { handler->setReplyTimeout(30000); });
        QProcessWrapper process;
        process.start(QLatin1String("program"), QStringList());
        m_helper.setBehaviour(RecordingHelper::Silent);
        QElapsedTimer timer;
        timer.start();
        // Each piece of the unlimited wait is bounded by the 1000 ms reply timeout, so silence
        // ends it well within 20 seconds.
        QVERIFY(!(forStart ? process.waitForStarted(-1) : process.waitForFinished(-1)));
        QVERIFY2(timer.elapsed() < 20000, QByteArray::number(timer.elapsed()));
        QCOMPARE(process.state(), QProcessWrapper::NotRunning);
        QVERIFY(process.helperLost());
    }

    // While forwarding is on, a program that the helper cannot be reached for does not run at
    // all: never without the rights it was meant to have.
    void noHelperNoProgram()
    {
        auto *handler = Pakmor::FSEngineClientHandler::instance();
        quint16 closedPort = 0;
        {
            // The probe takes a free port and releases it when this block ends, so nothing of this
            // test listens on closedPort.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            closedPort = probe.serverPort();
        }
        handler->init(closedPort);
        // Restores forwarding to the recording helper for the tests that follow.
        auto restore = qScopeGuard([this, handler] { handler->init(m_helper.port()); });
        const QString marker = m_dir.filePath(QLatin1String("ran-locally"));
        QProcessWrapper process;
        QSignalSpy errors(&process, &QProcessWrapper::error);
        // Run locally, sh would create the marker file; its absence at the end shows the program
        // did not run without the helper.
        process.start(QLatin1String("sh"), { QLatin1String("-c"), "touch '" + marker + "'" });
        QVERIFY(!process.waitForStarted(10000));
        QVERIFY(process.helperLost());
        QCOMPARE(process.errorString(),
                 QStringLiteral("Could not connect to the privileged helper."));
        // The FailedToStart error may be emitted after waitForStarted returns, so the spy waits
        // for it.
        QVERIFY(errors.wait(10000));
        QCOMPARE(errors.first().at(0).value<QProcess::ProcessError>(), QProcess::FailedToStart);
        QVERIFY(!QProcessWrapper::startDetached(QLatin1String("sh"),
                                                { QLatin1String("-c"), "touch '" + marker + "'" }));
        // Gives any stray local process time to create the marker before the check.
        QTest::qWait(200);
        QVERIFY(!QFileInfo::exists(marker));
    }

    // Forwarding is turned off before the recording helper and the folder are destroyed.
    void cleanupTestCase() { Pakmor::FSEngineClientHandler::instance()->setActive(false); }

private:
    // Constructed together with the test object, so its server already listens when initTestCase
    // reads its port.
    RecordingHelper m_helper;
    QTemporaryDir m_dir;
};

QTEST_MAIN(tst_FacadeForwarding)

#include "tst_facadeforwarding.moc"
