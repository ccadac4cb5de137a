// The remote file engine: Qt's file classes working through a real helper process, the
// helper's errors reaching QFile, and a helper that answers badly or goes away (played by a
// stand-in) never leaving a call waiting for ever or reading a stale reply.
#include "privileged/fakehelper.h"
#include "installer/privileged/fsengineclient.h"
#include "installer/privileged/fsengineclienthandler.h"
#include "common/testutils.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMutex>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>
#include <memory>

using namespace Pakmor;

namespace {

FSEngineClientHandler *handler()
{
    return FSEngineClientHandler::instance();
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Forwarding on for the life of the object.
struct Forwarding
{
    Forwarding()
    {
        handler()->setActive(true);
        QVERIFY(handler()->isActive());
    }
    ~Forwarding() { handler()->setActive(false); }
};

// Whether this process holds a descriptor of path (read with forwarding off).
bool openHere(const QString &path)
{
    const QFileInfoList entries = QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files);
    for (const QFileInfo &entry : entries) {
        if (entry.symLinkTarget() == path)
            return true;
    }
    return false;
}

// The stand-in's part for the name that the handler gives every new engine.
void acceptFileName(QTcpSocket &socket, QDataStream &stream)
{
    QCOMPARE(FakeHelper::readString(socket, stream), QStringLiteral("QFSFileEngine::setFileName"));
    FakeHelper::readString(socket, stream);
    FakeHelper::reply(socket);
}

} // namespace

class tst_FSEngineClient : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QTemporaryDir m_helperDir;

    // The port of the last stand-in (or of nobody). The next stand-in asks for it, so that
    // what the system does now and then, giving a port just freed to the next listener,
    // happens in every run.
    quint16 m_standInPort = 0;
    bool m_onStandIn = false;

    // Stops the real helper and points the handler at a stand-in's port (or at one where
    // nobody listens).
    void useStandIn(quint16 port, int replyTimeout)
    {
        handler()->setStartServerCommand(QString());
        handler()->init(port);
        handler()->enableTestMode();
        handler()->setReplyTimeout(replyTimeout);
        m_standInPort = port;
        m_onStandIn = true;
    }

    // The name is made before forwarding is switched on: even QTemporaryDir::filePath()
    // asks a file engine whether a name is absolute.
    static std::unique_ptr<FSEngineClient> createEngine(const QString &fileName)
    {
        return std::unique_ptr<FSEngineClient>(
            static_cast<FSEngineClient *>(handler()->create(fileName)));
    }

private Q_SLOTS:
    // The helper runs in a folder of its own, so that where a relative name lands shows
    // which process opened it.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(m_helperDir.isValid());
        const quint16 port = freePort();
        handler()->init(port);
        handler()->setStartTimeout(30000);
        handler()->setReplyTimeout(30000);
        handler()->setStartServerCommand(QStringLiteral("/bin/sh"),
                                         { "-c", "cd \"$1\" && shift && exec \"$@\"", "sh",
                                           m_helperDir.path(), KW_HELPER_SERVER, "--startserver",
                                           QString::number(port), handler()->authorizationKey() },
                                         false);
        handler()->setActive(true);
        QVERIFY(handler()->isServerRunning());
        handler()->setActive(false);
    }

    // A stand-in goes with its test, but the handler still counts it as running, and the next
    // stand-in may be given its port. The handler lets go of it here without a word to that
    // port: the stop request that useStandIn() would send there would otherwise be the next
    // stand-in's first request.
    void cleanup()
    {
        if (!m_onStandIn)
            return;
        m_onStandIn = false;
        handler()->init(0);
        handler()->setStartServerCommand(QString());
        QVERIFY(!handler()->isServerRunning());
    }

    void cleanupTestCase()
    {
        handler()->setActive(false);
        handler()->setStartServerCommand(QString());
    }

    void filesThroughTheHelper()
    {
        const QString sub = m_dir.filePath(QStringLiteral("sub"));
        const QString first = sub + QLatin1String("/a.txt");
        const QString second = sub + QLatin1String("/b.txt");
        QByteArray data(200000, Qt::Uninitialized);
        for (int i = 0; i < data.size(); ++i)
            data[i] = char(i % 251);
        data.prepend("one\ntwo\n");

        {
            Forwarding on;
            QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("sub/deeper")));
            QFile file(first);
            QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
            QCOMPARE(file.write(data), qint64(data.size()));
            QVERIFY(file.flush());
            handler()->setActive(false);
            // The file is open, but in the helper, not here.
            QVERIFY(!openHere(first));
            handler()->setActive(true);
            file.close();

            QVERIFY(QFileInfo::exists(first));
            QCOMPARE(QFileInfo(first).size(), qint64(data.size()));
            QVERIFY(!QFileInfo(first).lastModified().isValid());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readLine(), QByteArray("one\n"));
            QCOMPARE(file.readAll(), data.mid(4));
            file.close();

            QVERIFY(QFile::rename(first, second));
            QVERIFY(!QFileInfo::exists(first));
            QStringList names;
            QDirIterator it(sub, QDir::AllEntries | QDir::NoDotAndDotDot);
            while (it.hasNext())
                names.append(QFileInfo(it.next()).fileName());
            names.sort();
            QCOMPARE(names, QStringList({ "b.txt", "deeper" }));

            QFile relative(QStringLiteral("relative.txt"));
            QVERIFY(relative.open(QIODevice::WriteOnly));
            QCOMPARE(relative.write("r"), qint64(1));
        }
        // What the helper did is there for everybody.
        QCOMPARE(KwTest::readFile(second), data);
        QCOMPARE(KwTest::readFile(m_helperDir.filePath(QStringLiteral("relative.txt"))),
                 QByteArray("r"));
        QVERIFY(!QFileInfo::exists(QStringLiteral("relative.txt")));

        {
            Forwarding on;
            QVERIFY(QFile::remove(second));
            QVERIFY(QDir(sub).rmdir(QStringLiteral("deeper")));
            QVERIFY(QDir(m_dir.path()).rmdir(QStringLiteral("sub")));
        }
        QVERIFY(!QFileInfo::exists(sub));
    }

    void errorsOfTheHelper()
    {
        const QString missing = m_dir.filePath(QStringLiteral("missing/file.txt"));
        QFile local(missing);
        QVERIFY(!local.open(QIODevice::ReadOnly));
        const QString text = local.errorString();

        Forwarding on;
        QFile file(missing);
        QVERIFY(!file.open(QIODevice::ReadOnly));
        QCOMPARE(file.error(), QFile::OpenError);
        QCOMPARE(file.errorString(), text);
        QVERIFY(!file.remove());
        QVERIFY(!file.errorString().isEmpty());

        // A write to a file the helper opened for reading fails there, with its reason.
        const QString existing = m_dir.filePath(QStringLiteral("read-only.txt"));
        QFile writer(existing);
        QVERIFY(writer.open(QIODevice::WriteOnly));
        writer.close();
        std::unique_ptr<QAbstractFileEngine> engine(handler()->create(existing));
        QVERIFY(engine->open(QIODevice::ReadOnly));
        QCOMPARE(engine->write("x", 1), qint64(-1));
        QVERIFY(!engine->errorString().isEmpty());

        // At the end of a file a read gives 0 and copies nothing. (QFile opens its engines
        // unbuffered; a buffered engine reports the end of a file as a read error.)
        engine.reset(handler()->create(existing));
        QVERIFY(engine->open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        char byte = 'b';
        QCOMPARE(engine->read(&byte, 1), qint64(0));
        QCOMPARE(byte, 'b');
    }

    // A file opened through the helper on one thread, then read, written and asked about on
    // another while the first waits in an event loop, as an archive that the engine opened is
    // read on the extraction's thread: the connections belong to no thread, and nothing of
    // them is touched from one that does not own it.
    void fileUsedOnAnotherThread()
    {
        const QString path = m_dir.filePath(QStringLiteral("shared.bin"));
        QByteArray data(300000, Qt::Uninitialized);
        for (int i = 0; i < data.size(); ++i)
            data[i] = char(i % 253);
        QVERIFY(KwTest::writeFile(path, data));

        KwTest::MessageCapture warnings(QtWarningMsg);
        QByteArray read;
        qint64 size = -1;
        {
            Forwarding on;
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QFileInfo info(path);
            QVERIFY(info.exists());
            std::unique_ptr<QThread> worker(QThread::create([&] {
                for (int i = 0; i < 30; ++i) {
                    if (!file.seek(qint64(i) * 9000))
                        break;
                    read += file.read(1000);
                }
                file.seek(0);
                file.write("head");
                file.close();
                info.refresh();
                size = info.size();
            }));
            QEventLoop loop;
            connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit,
                    Qt::QueuedConnection);
            worker->start();
            loop.exec();
            worker->wait();
        }
        QVERIFY2(warnings.lines.isEmpty(), qPrintable(warnings.text()));
        QCOMPARE(size, qint64(data.size()));
        QByteArray expected;
        for (int i = 0; i < 30; ++i)
            expected += data.mid(i * 9000, 1000);
        QVERIFY(read == expected);
        QCOMPARE(KwTest::readFile(path).left(5), QByteArray("head") + data.at(4));
    }

    // Names asked about one after the other, as an installation asks about thousands: a few
    // connections serve them all, each name on a file engine of its own in the helper.
    void namesShareConnections()
    {
        QMutex mutex;
        QStringList named;
        const FakeHelper::Script script = [&](QTcpSocket &socket, QDataStream &stream) {
            for (;;) {
                const QString command = FakeHelper::readString(socket, stream);
                if (command == QLatin1String("QFSFileEngine::setFileName")) {
                    const QString name = FakeHelper::readString(socket, stream);
                    {
                        QMutexLocker locker(&mutex);
                        named.append(name);
                    }
                    FakeHelper::reply(socket);
                } else if (command == QLatin1String("QFSFileEngine::fileFlags")) {
                    FakeHelper::read<qint32>(socket, stream);
                    FakeHelper::reply(
                        socket,
                        qint32(QAbstractFileEngine::ExistsFlag | QAbstractFileEngine::FileType));
                } else {
                    return;
                }
            }
        };
        FakeHelper fake(script, m_standInPort);
        useStandIn(fake.port(), 30000);
        QStringList names;
        for (int i = 0; i < 200; ++i)
            names.append(m_dir.filePath(QStringLiteral("name%1").arg(i)));
        {
            Forwarding on;
            for (const QString &name : qAsConst(names))
                QVERIFY(QFileInfo::exists(name));
        }
        // The keep-alive ticks connect too, once a second.
        QVERIFY2(fake.handshakes() < 20, QByteArray::number(fake.handshakes()));
        {
            QMutexLocker locker(&mutex);
            QCOMPARE(named, names);
        }
        // The idle connections wait for the next engine; the stand-in's part ends once they
        // are closed.
        handler()->init(0);
    }

    // Nobody listens where the helper should: opening fails once the connection attempts
    // are over, without waiting for a reply.
    void helperUnreachable()
    {
        useStandIn(freePort(), 30000);
        const QString fileName = m_dir.filePath(QStringLiteral("unreachable.txt"));
        Forwarding on;
        QElapsedTimer timer;
        timer.start();
        QFile file(fileName);
        QVERIFY(!file.open(QIODevice::WriteOnly));
        QCOMPARE(file.errorString(), QStringLiteral("Could not connect to the privileged helper."));
        QVERIFY2(timer.elapsed() < 10000, QByteArray::number(timer.elapsed()));
    }

    // A reply that does not come in full breaks the engine: the call gives up after the
    // time limit, and every later call fails at once instead of reading a stale answer.
    void incompleteReply_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("error");
        QTest::newRow("silent") << QByteArray() << "The privileged helper did not answer in time.";
        QTest::newRow("cut short") << QByteArray::fromHex("0000000800000000")
                                   << "The privileged helper did not answer in time.";
        QTest::newRow("bad length")
            << QByteArray::fromHex("fffffffb") << "The privileged helper sent a malformed reply.";
    }

    void incompleteReply()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, error);
        const FakeHelper::Script script = [answer](QTcpSocket &socket, QDataStream &stream) {
            acceptFileName(socket, stream);
            FakeHelper::readString(socket, stream);
            socket.write(answer);
            socket.flush();
            // The full answer comes too late: only once the client has given up the call,
            // or asks something else on the same connection, and would then take this
            // answer for the reply to its new request.
            FakeHelper::waitForInputOrClose(socket);
            if (socket.state() == QAbstractSocket::ConnectedState)
                FakeHelper::reply(socket, qint64(4242));
            FakeHelper::waitForClose(socket);
        };
        FakeHelper fake(script, m_standInPort);
        // The engine is set up with time to spare; only the call under test has the short
        // limit.
        useStandIn(fake.port(), 30000);
        const QString fileName = m_dir.filePath(QStringLiteral("x"));
        Forwarding on;
        std::unique_ptr<FSEngineClient> engine = createEngine(fileName);
        QVERIFY(engine && !engine->isBroken());
        engine->setReplyTimeout(1000);

        QElapsedTimer timer;
        timer.start();
        QCOMPARE(engine->size(), qint64(0));
        QVERIFY(engine->isBroken());
        QCOMPARE(engine->errorString(), error);
        QVERIFY2(timer.elapsed() < 10000, QByteArray::number(timer.elapsed()));

        // Later calls fail without waiting for a reply: all three together take less than
        // the one reply timeout that a single wait would cost.
        timer.restart();
        QCOMPARE(engine->size(), qint64(0));
        QCOMPARE(engine->pos(), qint64(0));
        QVERIFY(!engine->open(QIODevice::ReadOnly));
        QVERIFY2(timer.elapsed() < 1000, QByteArray::number(timer.elapsed()));
    }

    // One reply of the helper carries at most the reply cap; a larger read is asked for in
    // turns, never cut short at the cap, and never asks past the caller's buffer. The cap is
    // made small here so that the turns move megabytes; readRequestsAtTheRealCap covers the
    // real one.
    void readLargerThanOneReply_data()
    {
        const qint64 cap = 2 * 1024 * 1024;
        QTest::addColumn<qint64>("cap");
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<qint64>("maxlen");
        QTest::addColumn<QList<qint64>>("requests");

        QTest::newRow("one past the cap")
            << cap << cap + 10 << cap + 110 << QList<qint64> { cap + 110, 110 };
        QTest::newRow("several replies")
            << cap << 3 * cap + 10 << 3 * cap + 110
            << QList<qint64> { 3 * cap + 110, 2 * cap + 110, cap + 110, 110 };
        QTest::newRow("file ends at a full reply")
            << cap << 2 * cap << 2 * cap + 100 << QList<qint64> { 2 * cap + 100, cap + 100, 100 };
        QTest::newRow("buffer ends at a full reply")
            << cap << 3 * cap << 2 * cap << QList<qint64> { 2 * cap, cap };
        QTest::newRow("one short reply") << cap << cap - 1 << 2 * cap << QList<qint64> { 2 * cap };
    }

    void readLargerThanOneReply()
    {
        QFETCH(qint64, cap);
        QFETCH(qint64, fileSize);
        QFETCH(qint64, maxlen);
        QFETCH(QList<qint64>, requests);

        FSEngineClient::setReadReplyCap(cap);
        auto restoreCap = qScopeGuard(
            [] { FSEngineClient::setReadReplyCap(Pakmor::HelperProtocol::MaxReadReply); });
        QCOMPARE(FSEngineClient::readReplyCap(), cap);

        // Every byte tells its place, so a piece that lands at the wrong offset shows.
        QByteArray content(int(fileSize), Qt::Uninitialized);
        for (int i = 0; i < content.size(); ++i)
            content[i] = char(i % 251);
        QMutex mutex;
        QList<qint64> asked;
        const FakeHelper::Script script = [&](QTcpSocket &socket, QDataStream &stream) {
            acceptFileName(socket, stream);
            qint64 sent = 0;
            while (FakeHelper::readString(socket, stream) == QLatin1String("QFSFileEngine::read")) {
                const qint64 length = FakeHelper::read<qint64>(socket, stream);
                {
                    QMutexLocker locker(&mutex);
                    asked.append(length);
                }
                const qint64 count = qMin(qMin(length, cap), fileSize - sent);
                QByteArray block;
                QDataStream out(&block, QIODevice::WriteOnly);
                out << count;
                block += content.mid(int(sent), int(count));
                socket.write(Pakmor::HelperProtocol::reply(block));
                while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(30000)) { }
                sent += count;
            }
        };
        FakeHelper fake(script, m_standInPort);
        useStandIn(fake.port(), 30000);
        const QString fileName = m_dir.filePath(QStringLiteral("large"));
        Forwarding on;
        std::unique_ptr<FSEngineClient> engine = createEngine(fileName);

        const qint64 expected = qMin(fileSize, maxlen);
        QByteArray buffer(int(maxlen), '\0');
        QCOMPARE(engine->read(buffer.data(), maxlen), expected);
        QVERIFY(buffer.left(int(expected)) == content.left(int(expected)));
        QCOMPARE(buffer.mid(int(expected)), QByteArray(int(maxlen - expected), '\0'));
        {
            QMutexLocker locker(&mutex);
            QCOMPARE(asked, requests);
        }
        // The connection waits among the idle ones for the next engine; the stand-in's part
        // ends once it is closed.
        engine.reset();
        handler()->init(0);
    }

    // The requests of a read against a helper that answers with the real cap, computed
    // without sending anything: lengths beyond 2^31 are cut to what the helper accepts, a
    // reply of a whole gibibyte asks for the rest, and nothing overflows.
    void readRequestsAtTheRealCap_data()
    {
        const qint64 gib = qint64(1) << 30;
        const qint64 maxRequest = Pakmor::HelperProtocol::MaxReadLength;
        QCOMPARE(Pakmor::HelperProtocol::MaxReadReply, gib);
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<qint64>("maxlen");
        QTest::addColumn<QList<qint64>>("requests");

        QTest::newRow("one past the cap")
            << gib + 10 << gib + 110 << QList<qint64> { gib + 110, 110 };
        QTest::newRow("file ends at a full reply, buffer of 2^31")
            << gib << 2 * gib << QList<qint64> { maxRequest, gib };
        QTest::newRow("buffer ends at the cap") << 3 * gib << gib << QList<qint64> { gib };
        QTest::newRow("one short reply") << gib - 1 << 4 * gib << QList<qint64> { maxRequest };
        QTest::newRow("five replies, buffer above 2^32")
            << 5 * gib + 3 << 6 * gib
            << QList<qint64> { maxRequest, maxRequest, maxRequest, maxRequest, maxRequest, gib };
        QTest::newRow("largest buffer") << 2 * gib << std::numeric_limits<qint64>::max()
                                        << QList<qint64> { maxRequest, maxRequest, maxRequest };
        QTest::newRow("empty buffer") << qint64(10) << qint64(0) << QList<qint64> { 0 };
    }

    void readRequestsAtTheRealCap()
    {
        QFETCH(qint64, fileSize);
        QFETCH(qint64, maxlen);
        QFETCH(QList<qint64>, requests);

        const qint64 cap = Pakmor::HelperProtocol::MaxReadReply;
        QList<qint64> asked;
        qint64 received = 0;
        qint64 count = -1;
        for (;;) {
            const qint64 length = FSEngineClient::nextReadLength(maxlen, received, count, cap);
            if (length < 0 || asked.size() > requests.size())
                break;
            QVERIFY(length <= Pakmor::HelperProtocol::MaxReadLength);
            asked.append(length);
            count = qMin(qMin(length, cap), fileSize - received);
            received += count;
        }
        QCOMPARE(asked, requests);
        QCOMPARE(received, qMin(fileSize, maxlen));
    }

    // The connection goes while raw data is still outstanding: the call ends at once.
    void goneDuringTransfer_data()
    {
        QTest::addColumn<bool>("reading");
        QTest::newRow("read") << true;
        QTest::newRow("write") << false;
    }

    void goneDuringTransfer()
    {
        QFETCH(bool, reading);
        const FakeHelper::Script script = [](QTcpSocket &socket, QDataStream &stream) {
            acceptFileName(socket, stream);
            const QString command = FakeHelper::readString(socket, stream);
            FakeHelper::read<qint64>(socket, stream);
            if (command == QLatin1String("QFSFileEngine::read")) {
                socket.write(QByteArray::fromHex("0000006c0000000000000064") + "0123456789");
                socket.waitForBytesWritten(10000);
            } else {
                socket.waitForReadyRead(10000);
            }
            socket.abort();
        };
        FakeHelper fake(script, m_standInPort);
        useStandIn(fake.port(), 20000);
        const QString fileName = m_dir.filePath(QStringLiteral("x"));
        Forwarding on;
        std::unique_ptr<FSEngineClient> engine = createEngine(fileName);

        QElapsedTimer timer;
        timer.start();
        if (reading) {
            char buffer[100];
            QCOMPARE(engine->read(buffer, sizeof(buffer)), qint64(-1));
        } else {
            const QByteArray data(8 * 1024 * 1024, 'w');
            QCOMPARE(engine->write(data.constData(), data.size()), qint64(-1));
        }
        QVERIFY2(timer.elapsed() < 10000, QByteArray::number(timer.elapsed()));
        QVERIFY(engine->isBroken());
        QCOMPARE(engine->errorString(),
                 QStringLiteral("The privileged helper closed the connection."));
    }
};

QTEST_GUILESS_MAIN(tst_FSEngineClient)
#include "tst_fsengineclient.moc"
