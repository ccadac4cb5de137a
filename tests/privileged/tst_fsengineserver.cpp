// The privileged helper as a process: its wire protocol byte for byte, the handshake and the
// peer check, the file, settings and process commands, and how it ends.
#include "installer/privileged/helperprotocol.h"
#include "common/testutils.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#ifdef Q_OS_LINUX
#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

using namespace Pakmor;
namespace Command = HelperProtocol::Command;

namespace {

const QString scKey = QStringLiteral("{5b1c7e0a-6f3d-4a51-9d7e-2c2f0b9d4e11}");

// One helper process started by a test and killed when the test is done with it.
class Helper
{
public:
    ~Helper()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }

    // Starts the helper on a free port and waits until it listens. arguments follow the
    // port; input is written to its standard input, which stays open, as the installer holds
    // it for as long as it lives.
    bool start(const QStringList &options = QStringList(),
               const QStringList &arguments = QStringList() << QStringLiteral("-"),
               const QByteArray &input = scKey.toUtf8() + '\n')
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            launch(options, freePort(), arguments, input, false);
            if (waitForLog("listens on", 20000))
                return true;
            // Another program took the port between the probe and the helper's start.
            if (!log().contains("cannot listen"))
                return false;
        }
        return false;
    }

    void launch(const QStringList &options, quint16 helperPort, const QStringList &arguments,
                const QByteArray &input, bool closeInput = true)
    {
        port = helperPort;
        output.clear();
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(KW_HELPER_SERVER),
                      QStringList(options)
                          << QStringLiteral("--startserver") << QString::number(port) << arguments);
        process.waitForStarted(30000);
        process.write(input);
        if (closeInput)
            process.closeWriteChannel();
    }

    static quint16 freePort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    QByteArray log()
    {
        output += process.readAll();
        return output;
    }

    bool waitForLog(const QByteArray &text, int msecs = 10000)
    {
        QDeadlineTimer deadline(msecs);
        while (!log().contains(text)) {
            if (process.state() == QProcess::NotRunning || deadline.hasExpired())
                return log().contains(text);
            process.waitForReadyRead(50);
        }
        return true;
    }

    bool isRunning() { return process.state() == QProcess::Running; }

    // Waits for the helper to end; the time it took lands in elapsed.
    bool waitForExit(int msecs, qint64 *elapsed = nullptr)
    {
        QElapsedTimer timer;
        timer.start();
        const bool ended
            = process.state() == QProcess::NotRunning || process.waitForFinished(msecs);
        if (elapsed)
            *elapsed = timer.elapsed();
        log();
        return ended;
    }

    QProcess process;
    quint16 port = 0;
    QByteArray output;
};

// A client connection that speaks the protocol with blocking calls.
class Client
{
public:
    bool connectTo(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(10000);
    }

    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(10000)) { }
    }

    template<typename... Args> void request(const QString &command, const Args &...arguments)
    {
        send(HelperProtocol::request(command, arguments...));
    }

    bool connectAndAuthorize(quint16 port, const QString &key = scKey)
    {
        if (!connectTo(port))
            return false;
        request(Command::Authorize, key);
        return true;
    }

    bool readBytes(qint64 count, QByteArray *bytes, int msecs = 20000)
    {
        QDeadlineTimer deadline(msecs);
        while (socket.bytesAvailable() < count) {
            if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime())))
                break;
        }
        if (socket.bytesAvailable() < count)
            return false;
        *bytes = socket.read(count);
        return true;
    }

    // The block of the next reply frame; a null array when none came.
    QByteArray readReply()
    {
        QByteArray length;
        if (!readBytes(4, &length))
            return QByteArray();
        QDataStream stream(length);
        qint32 size = 0;
        stream >> size;
        QByteArray block;
        if (size < 0 || !readBytes(size, &block))
            return QByteArray();
        return block.isNull() ? QByteArray("") : block;
    }

    template<typename T, typename... Args> T call(const QString &command, const Args &...arguments)
    {
        request(command, arguments...);
        QDataStream stream(readReply());
        stream.setVersion(HelperProtocol::StreamVersion);
        T value = T();
        stream >> value;
        return value;
    }

    // True when the helper closed the connection within msecs without sending anything.
    bool closedSilently(int msecs = 10000)
    {
        QDeadlineTimer deadline(msecs);
        while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired())
            socket.waitForReadyRead(int(deadline.remainingTime()));
        return socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0;
    }

    // True when nothing arrives for msecs and the connection stays open.
    bool quiet(int msecs = 400)
    {
        return !socket.waitForReadyRead(msecs) && socket.bytesAvailable() == 0
            && socket.state() == QAbstractSocket::ConnectedState;
    }

    QTcpSocket socket;
};

#ifdef Q_OS_LINUX
// Whether every thread of process pid is stopped (by a signal or a tracer).
bool allThreadsStopped(qint64 pid)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    const QStringList threads = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (threads.isEmpty())
        return false;
    for (const QString &thread : threads) {
        QFile stat(tasks + QLatin1Char('/') + thread + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        // The state follows the command name, which ends with the last ')'.
        const QByteArray line = stat.readAll();
        const int end = line.lastIndexOf(')');
        if (end < 0 || end + 2 >= line.size()
            || (line.at(end + 2) != 'T' && line.at(end + 2) != 't'))
            return false;
    }
    return true;
}

// Why startStranger() cannot work here; null when it can.
const char *strangerMissing()
{
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        return "Connecting as another user needs root and setpriv.";
    if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
        return "The client of another user is a python3 script.";
    return nullptr;
}

// Starts script with python3 as another user (nobody), with port as its argument.
void startStranger(QProcess *process, const QString &script, quint16 port)
{
    process->start(QStringLiteral("setpriv"),
                   { "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
                     script, QString::number(port) });
}
#endif

QByteArray int64Bytes(qint64 value)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << value;
    return bytes;
}

// One file-engine round trip that shows the connection is still in step.
qint64 posOf(Client &client)
{
    return client.call<qint64>(Command::FilePos);
}

// Ports of the helper's range that the test holds on 127.0.0.1, listening, as another program
// would hold them. Each address is reusable, as the helper's own is, so that a port that closed
// connections used lately is held too. Copies of this test that run at once take turns through a
// lock file in the temporary folder: a port that one of them leaves free for its helper is not
// taken by another's gathering meanwhile.
class RangeHold
{
public:
    RangeHold()
    {
        // A thousand descriptors, beside those of the test.
        rlimit files;
        if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
            files.rlim_cur = files.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &files);
        }
    }
    ~RangeHold()
    {
        releaseAll();
        if (m_turn >= 0)
            ::close(m_turn);
    }

    // Waits for this copy's turn until deadline; false when it did not come.
    bool takeTurn(const QDeadlineTimer &deadline)
    {
        const QByteArray lock
            = QFile::encodeName(QDir::tempPath() + QStringLiteral("/kw-helper-port-range.lock"));
        m_turn = ::open(lock.constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (m_turn < 0)
            return false;
        while (::flock(m_turn, LOCK_EX | LOCK_NB) != 0) {
            if (deadline.hasExpired())
                return false;
            QTest::qWait(100);
        }
        return true;
    }

    // Lets go of every port it holds, and of the turn.
    void release()
    {
        releaseAll();
        if (m_turn >= 0)
            ::flock(m_turn, LOCK_UN);
    }

    // Takes every port of the range that it does not hold yet and that is free now.
    void takeFree()
    {
        for (int port = HelperProtocol::FirstPort;
             port < HelperProtocol::FirstPort + HelperProtocol::PortCount; ++port) {
            if (m_held.contains(quint16(port)))
                continue;
            const int fd = listenOn(quint16(port));
            if (fd >= 0)
                m_held.insert(quint16(port), fd);
        }
    }

    int count() const { return m_held.size(); }
    bool holdsAll() const { return m_held.size() == HelperProtocol::PortCount; }

    // Lets go of one port that it holds, and says which; 0 when it holds none.
    quint16 releaseOne()
    {
        if (m_held.isEmpty())
            return 0;
        const auto port = m_held.begin();
        const quint16 released = port.key();
        ::close(port.value());
        m_held.erase(port);
        return released;
    }

    void releaseAll()
    {
        for (const int fd : qAsConst(m_held))
            ::close(fd);
        m_held.clear();
    }

    // Whether nobody holds port now: the test can listen on it.
    static bool isFree(quint16 port)
    {
        const int fd = listenOn(port);
        if (fd < 0)
            return false;
        ::close(fd);
        return true;
    }

private:
    static int listenOn(quint16 port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0
            && ::listen(fd, 1) == 0) {
            return fd;
        }
        ::close(fd);
        return -1;
    }

    QHash<quint16, int> m_held;
    int m_turn = -1;
};

} // namespace

class tst_FSEngineServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void frames();
    void emptyAndUnknownCommands();
    void handshake_data();
    void handshake();
    void keyArguments_data();
    void keyArguments();
    void otherUser();
    void fileWrite();
    void failingWrite_data();
    void failingWrite();
    void fileRead();
    void splitArguments();
    void refusedVariant();
    void settings();
    void settingsBelowTheInstallationFolder_data();
    void settingsBelowTheInstallationFolder();
    void removeOrMoveAside_data();
    void removeOrMoveAside();
    void processSignals();
    void peerTimeout();
    void idleEnd();
    void shutdown();
    void shutdownLimit();
    void startFailures_data();
    void startFailures();
    void endsWithItsInstaller_data();
    void endsWithItsInstaller();
    void portChosenAndTold_data();
    void portChosenAndTold();
    void nothingAfterTheInstallerLetGo();
    void strangersKeepNothingAlive();
    void closedStrangersNamed();

private:
    Helper m_helper;
    QTemporaryDir m_dir;
};

void tst_FSEngineServer::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // It serves the tests however long the program takes on a loaded machine (its idle end is
    // tested on a helper of its own), and is still there at the end.
    QVERIFY2(m_helper.start(QStringList() << "--peer-ms"
                                          << "3000"
                                          << "--idle-ms"
                                          << "600000"),
             m_helper.log().constData());
}

void tst_FSEngineServer::cleanupTestCase()
{
    QVERIFY2(m_helper.isRunning(), m_helper.log().constData());
}

void tst_FSEngineServer::frames()
{
    const QString path = m_dir.filePath(QStringLiteral("frames.txt"));
    QVERIFY(KwTest::writeFile(path, "0123456789"));

    const QByteArray pos = HelperProtocol::request(Command::FilePos);
    QCOMPARE(pos.size(), 40);
    QCOMPARE(pos.left(4), QByteArray::fromHex("00000024"));
    QCOMPARE(pos.mid(4, 6), QByteArray("\0Q\0F\0S", 6));

    Client client;
    QVERIFY(client.connectAndAuthorize(m_helper.port));
    QVERIFY2(client.quiet(), "authorize has no reply");
    client.request(Command::FileSetFileName, path);
    QCOMPARE(client.readReply(), QByteArray(""));
    QCOMPARE(
        client.call<bool>(Command::FileOpen, qint32(QIODevice::ReadOnly | QIODevice::Unbuffered)),
        true);
    QCOMPARE(client.call<bool>(Command::FileSeek, qint64(5)), true);

    client.send(pos);
    QByteArray reply;
    QVERIFY(client.readBytes(12, &reply));
    QCOMPARE(reply, QByteArray::fromHex("00000008") + int64Bytes(5));
    QVERIFY(client.quiet(200));

    client.request(Command::CreateSettings, m_dir.filePath(QStringLiteral("frames.ini")));
    QCOMPARE(client.readReply(), QByteArray(""));
    client.request(Command::SettingsSync);
    QVERIFY(client.readBytes(4, &reply));
    QCOMPARE(reply, QByteArray::fromHex("00000000"));
    QVERIFY(client.quiet(200));

    QCOMPARE(client.call<bool>(Command::FileSupportsExtension, qint32(0)), false);
}

void tst_FSEngineServer::emptyAndUnknownCommands()
{
    Client client;
    QVERIFY(client.connectAndAuthorize(m_helper.port));

    // Empty and null command strings get no reply and leave the connection open.
    client.request(QString(""));
    client.request(QString());
    QVERIFY(client.quiet());
    QCOMPARE(posOf(client), qint64(-1));

    client.request(QStringLiteral("QFSFileEngine::bogus"));
    QCOMPARE(client.readReply(), QByteArray(""));
    QVERIFY(m_helper.waitForLog("unknown command: \"QFSFileEngine::bogus\""));

    // Settings and process commands before their create command: their arguments are
    // read, the reply is empty, and the next request is understood.
    client.request(Command::SettingsSetValue, QStringLiteral("key"), QVariant(42));
    QCOMPARE(client.readReply(), QByteArray(""));
    client.request(Command::ProcessStart, QStringLiteral("/bin/true"), QStringList(),
                   qint32(QIODevice::ReadWrite));
    QCOMPARE(client.readReply(), QByteArray(""));
    client.request(Command::GetProcessSignals);
    QCOMPARE(client.readReply(), QByteArray(""));
    QVERIFY(m_helper.waitForLog("command before its create command: \"QProcess::start\""));
    QCOMPARE(posOf(client), qint64(-1));
}

void tst_FSEngineServer::handshake_data()
{
    QTest::addColumn<QByteArray>("requests");
    using HelperProtocol::request;

    QTest::newRow("wrong key") << request(Command::Authorize, QStringLiteral("{wrong}"));
    QTest::newRow("empty key") << request(Command::Authorize, QString());
    QTest::newRow("command first") << request(Command::FilePos);
    QTest::newRow("shutdown first") << request(Command::Shutdown);
    QTest::newRow("wrong key again") << request(Command::Authorize, scKey)
            + request(Command::Authorize, QStringLiteral("x")) + request(Command::FilePos);
    // A stranger announcing a long string is closed on without the helper waiting for it.
    QTest::newRow("long key") << request(Command::Authorize) + QByteArray::fromHex("00100000");
    QTest::newRow("long command") << QByteArray::fromHex("7ffffffe") + QByteArray(64, 'x');
}

void tst_FSEngineServer::handshake()
{
    QFETCH(QByteArray, requests);

    Client client;
    QVERIFY(client.connectTo(m_helper.port));
    client.send(requests);
    QVERIFY2(client.closedSilently(), "the helper must close such a connection");

    // The helper goes on serving others.
    Client other;
    QVERIFY(other.connectAndAuthorize(m_helper.port));
    QCOMPARE(posOf(other), qint64(-1));
}

void tst_FSEngineServer::keyArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("goodKey");
    QTest::addColumn<QString>("badKey");

    QTest::newRow("no key") << QStringList() << QString() << QStringLiteral("x");
    QTest::newRow("key argument") << (QStringList() << "abc") << QStringLiteral("abc")
                                  << QStringLiteral("abd");
    QTest::newRow("key on input") << (QStringList() << "-") << scKey << QString();
}

void tst_FSEngineServer::keyArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, goodKey);
    QFETCH(QString, badKey);

    Helper helper;
    QVERIFY2(helper.start(QStringList(), arguments), helper.log().constData());
    Client good;
    QVERIFY(good.connectAndAuthorize(helper.port, goodKey));
    QCOMPARE(posOf(good), qint64(-1));
    Client bad;
    QVERIFY(bad.connectAndAuthorize(helper.port, badKey));
    QVERIFY(bad.closedSilently());
}

void tst_FSEngineServer::otherUser()
{
#ifdef Q_OS_LINUX
    if (::geteuid() != 0)
        QSKIP("Running a client as another user needs root.");
    if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
        QSKIP("The client of another user is a python3 script.");

    // Authorizes with the right key, asks for the position, prints what came back.
    const QString script
        = QStringLiteral("import socket, struct, sys\n"
                         "def qs(s):\n"
                         "    b = s.encode('utf-16-be')\n"
                         "    return struct.pack('>I', len(b)) + b\n"
                         "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
                         "s.sendall(qs('authorize') + qs(sys.argv[2]) + qs('QFSFileEngine::pos'))\n"
                         "s.settimeout(10)\n"
                         "try:\n"
                         "    data = s.recv(64)\n"
                         "except OSError:\n"
                         "    data = b''\n"
                         "print('reply' if len(data) == 12 else 'closed')\n");

    auto runAs = [&script](const QStringList &user, quint16 port) {
        QStringList arguments = user;
        arguments << QStringLiteral("/usr/bin/python3") << QStringLiteral("-c") << script
                  << QString::number(port) << scKey;
        QProcess client;
        client.start(QStringLiteral("setpriv"), arguments);
        client.waitForFinished(30000);
        return client.readAllStandardOutput().trimmed() + client.readAllStandardError();
    };
    const QStringList nobody = { "--reuid=65534", "--regid=65534", "--clear-groups" };

    QCOMPARE(runAs(QStringList("--reuid=0"), m_helper.port), QByteArray("reply"));
    QCOMPARE(runAs(nobody, m_helper.port), QByteArray("closed"));

    // Counted, and named when the helper ends.
    Helper refusing;
    QVERIFY(refusing.start());
    QCOMPARE(runAs(nobody, refusing.port), QByteArray("closed"));
    refusing.process.closeWriteChannel();
    QVERIFY2(refusing.waitForExit(15000), refusing.log().constData());
    QVERIFY2(refusing.log().contains("Refused 1 helper connection of other users (user 65534: 1)."),
             refusing.log().constData());

    // The user that started the installer is served, named on the command line.
    Helper helper;
    QVERIFY(helper.start(QStringList(),
                         QStringList() << "-"
                                       << "65534"));
    QCOMPARE(runAs(nobody, helper.port), QByteArray("reply"));
#else
    QSKIP("The peer check is tested on Linux.");
#endif
}

void tst_FSEngineServer::fileWrite()
{
    const QString path = m_dir.filePath(QStringLiteral("written.bin"));
    QByteArray data(200000, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + i / 256);

    Client client;
    QVERIFY(client.connectAndAuthorize(m_helper.port));
    client.request(Command::FileSetFileName, path);
    QCOMPARE(client.readReply(), QByteArray(""));
    QVERIFY(
        client.call<bool>(Command::FileOpen, qint32(QIODevice::WriteOnly | QIODevice::Unbuffered)));

    // The data arrives in pieces with pauses longer than the helper's poll.
    client.request(Command::FileWrite, qint64(data.size()));
    client.send(data.left(70000));
    QThread::msleep(300);
    client.send(data.mid(70000, 100));
    QThread::msleep(300);
    client.send(data.mid(70100));
    QDataStream reply(client.readReply());
    qint64 written = 0;
    reply >> written;
    QCOMPARE(written, qint64(data.size()));

    QCOMPARE(client.call<qint64>(Command::FileWrite, qint64(0)), qint64(0));
    QCOMPARE(client.call<bool>(Command::FileClose), true);
    QCOMPARE(KwTest::readFile(path), data);
}

void tst_FSEngineServer::failingWrite_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("open");

    QTest::newRow("not open") << m_dir.filePath(QStringLiteral("never-opened")) << false;
    if (QFile::exists(QStringLiteral("/dev/full")))
        QTest::newRow("disk full") << QStringLiteral("/dev/full") << true;
}

void tst_FSEngineServer::failingWrite()
{
    QFETCH(QString, fileName);
    QFETCH(bool, open);

    Client client;
    QVERIFY(client.connectAndAuthorize(m_helper.port));
    client.request(Command::FileSetFileName, fileName);
    QCOMPARE(client.readReply(), QByteArray(""));
    if (open) {
        QVERIFY(client.call<bool>(Command::FileOpen,
                                  qint32(QIODevice::WriteOnly | QIODevice::Unbuffered)));
    }

    const QByteArray data(150000, 'x');
    client.request(Command::FileWrite, qint64(data.size()));
    client.send(data);
    QDataStream reply(client.readReply());
    qint64 written = 0;
    reply >> written;
    QCOMPARE(written, qint64(-1));
    // Every announced byte was taken: the next request is read in step.
    QCOMPARE(client.call<QString>(Command::FileFileName, qint32(0)), fileName);
    QCOMPARE(client.call<qint64>(Command::FileWrite, qint64(-3)), qint64(-1));
    QCOMPARE(client.call<QString>(Command::FileFileName, qint32(0)), fileName);
}

void tst_FSEngineServer::fileRead()
{
    const QString path = m_dir.filePath(QStringLiteral("read.txt"));
    QVERIFY(KwTest::writeFile(path, "hello\nworld\n"));

    Client client;
    QVERIFY(client.connectAndAuthorize(m_helper.port));
    client.request(Command::FileSetFileName, path);
    QCOMPARE(client.readReply(), QByteArray(""));
    QVERIFY(
        client.call<bool>(Command::FileOpen, qint32(QIODevice::ReadOnly | QIODevice::Unbuffered)));
    QCOMPARE(client.call<qint64>(Command::FileSize), qint64(12));

    auto readCall = [&client](const QString &command, qint64 length) {
        client.request(command, length);
        QByteArray block = client.readReply();
        QDataStream stream(block);
        qint64 count = 0;
        stream >> count;
        const QByteArray bytes = block.mid(8);
        return qMakePair(count, bytes);
    };

    QCOMPARE(readCall(Command::FileReadLine, 100), qMakePair(qint64(6), QByteArray("hello\n")));
    QCOMPARE(readCall(Command::FileRead, 100), qMakePair(qint64(6), QByteArray("world\n")));
    QCOMPARE(readCall(Command::FileRead, 100), qMakePair(qint64(0), QByteArray()));

    // Lengths the protocol does not allow are refused, not allocated.
    QCOMPARE(readCall(Command::FileRead, qint64(1) << 40), qMakePair(qint64(-1), QByteArray()));
    QCOMPARE(readCall(Command::FileRead, -5), qMakePair(qint64(-1), QByteArray()));
    QCOMPARE(readCall(Command::FileReadLine, qint64(1) << 31), qMakePair(qint64(-1), QByteArray()));

    // The largest allowed length costs only what the file holds.
    QVERIFY(client.call<bool>(Command::FileSeek, qint64(0)));
    QCOMPARE(readCall(Command::FileRead, HelperProtocol::MaxReadLength),
             qMakePair(qint64(12), QByteArray("hello\nworld\n")));
    QCOMPARE(readCall(Command::FileRead, 0), qMakePair(qint64(0), QByteArray()));
}

void tst_FSEngineServer::splitArguments()
{
    const QString longName = m_dir.filePath(QString(200, QLatin1Char('n')));
    const QByteArray setName = HelperProtocol::request(Command::FileSetFileName, longName);

    Client client;
    QVERIFY(client.connectAndAuthorize(m_helper.port));
    client.send(setName.left(60));
    QThread::msleep(400);
    client.send(setName.mid(60));
    QCOMPARE(client.readReply(), QByteArray(""));
    QCOMPARE(client.call<QString>(Command::FileFileName, qint32(0)), longName);

    // A list argument split inside one of its strings.
    QDir(m_dir.path()).mkdir(QStringLiteral("listing"));
    QVERIFY(KwTest::writeFile(m_dir.filePath(QStringLiteral("listing/a.txt")), "a"));
    QVERIFY(KwTest::writeFile(m_dir.filePath(QStringLiteral("listing/b.dat")), "b"));
    client.request(Command::FileSetFileName, m_dir.filePath(QStringLiteral("listing")));
    QCOMPARE(client.readReply(), QByteArray(""));
    QStringList filters;
    for (int i = 0; i < 2000; ++i)
        filters << QStringLiteral("*.x%1").arg(i);
    filters << QStringLiteral("*.txt");
    const QByteArray list
        = HelperProtocol::request(Command::FileEntryList, qint32(QDir::Files), filters);
    client.send(list.left(list.size() / 2 + 1));
    QThread::msleep(400);
    client.send(list.mid(list.size() / 2 + 1));
    QDataStream reply(client.readReply());
    reply.setVersion(HelperProtocol::StreamVersion);
    QStringList entries;
    reply >> entries;
    QCOMPARE(entries, QStringList() << "a.txt");

    // A second connection has a file engine of its own.
    Client other;
    QVERIFY(other.connectAndAuthorize(m_helper.port));
    other.request(Command::FileSetFileName, QStringLiteral("/other"));
    QCOMPARE(other.readReply(), QByteArray(""));
    QCOMPARE(other.call<QString>(Command::FileFileName, qint32(0)), QStringLiteral("/other"));
    QCOMPARE(client.call<QString>(Command::FileFileName, qint32(0)),
             m_dir.filePath(QStringLiteral("listing")));
}

void tst_FSEngineServer::refusedVariant()
{
    Client client;
    QVERIFY(client.connectAndAuthorize(m_helper.port));
    client.request(Command::CreateSettings, m_dir.filePath(QStringLiteral("refused.ini")));
    QCOMPARE(client.readReply(), QByteArray(""));

    // A QVariant of a type that needs a GUI application (a pixmap, type 65) would abort the
    // helper; it is refused and the connection closed instead.
    QByteArray request = HelperProtocol::request(Command::SettingsSetValue, QStringLiteral("k"));
    request += QByteArray::fromHex("000000410000000000");
    client.send(request);
    QVERIFY(client.closedSilently());
    QVERIFY(m_helper.isRunning());
}

void tst_FSEngineServer::settings()
{
    const QString path = m_dir.filePath(QStringLiteral("settings.ini"));
    {
        Client client;
        QVERIFY(client.connectAndAuthorize(m_helper.port));
        client.request(Command::CreateSettings, path);
        QCOMPARE(client.readReply(), QByteArray(""));
        client.request(Command::SettingsSetValue, QStringLiteral("group/number"), QVariant(42));
        QCOMPARE(client.readReply(), QByteArray(""));
        const QVariantMap nested { { "list", QVariantList { 1, "two", QStringList { "3" } } } };
        client.request(Command::SettingsSetValue, QStringLiteral("nested"), QVariant(nested));
        QCOMPARE(client.readReply(), QByteArray(""));
        client.request(Command::SettingsBeginWriteArray, QStringLiteral("items"), qint32(2));
        QCOMPARE(client.readReply(), QByteArray(""));
        for (int i = 0; i < 2; ++i) {
            client.request(Command::SettingsSetArrayIndex, qint32(i));
            QCOMPARE(client.readReply(), QByteArray(""));
            client.request(Command::SettingsSetValue, QStringLiteral("name"),
                           QVariant(QStringLiteral("item%1").arg(i)));
            QCOMPARE(client.readReply(), QByteArray(""));
        }
        client.request(Command::SettingsEndArray);
        QCOMPARE(client.readReply(), QByteArray(""));
        QCOMPARE(
            client.call<QVariant>(Command::SettingsValue, QStringLiteral("nested"), QVariant()),
            QVariant(nested));
        client.request(Command::DestroySettings);
        QCOMPARE(client.readReply(), QByteArray(""));
    }

    QSettings written(path, QSettings::IniFormat);
    QCOMPARE(written.value(QStringLiteral("group/number")).toInt(), 42);

    Client client;
    QVERIFY(client.connectAndAuthorize(m_helper.port));
    client.request(Command::CreateSettings, path);
    QCOMPARE(client.readReply(), QByteArray(""));
    QCOMPARE(client.call<qint32>(Command::SettingsBeginReadArray, QStringLiteral("items")), 2);
    client.request(Command::SettingsSetArrayIndex, qint32(1));
    QCOMPARE(client.readReply(), QByteArray(""));
    QCOMPARE(client.call<QVariant>(Command::SettingsValue, QStringLiteral("name"), QVariant()),
             QVariant(QStringLiteral("item1")));
    client.request(Command::SettingsEndArray);
    QCOMPARE(client.readReply(), QByteArray(""));
    QCOMPARE(client.call<bool>(Command::SettingsContains, QStringLiteral("group/number")), true);
    QCOMPARE(client.call<QVariant>(Command::SettingsValue, QStringLiteral("missing"), QVariant(7)),
             QVariant(7));
    QCOMPARE(client.call<QString>(Command::SettingsFileName), path);
    QCOMPARE(client.call<qint32>(Command::SettingsStatus), qint32(QSettings::NoError));
}

void tst_FSEngineServer::settingsBelowTheInstallationFolder_data()
{
    QTest::addColumn<bool>("link"); // the file's name is a link to a file outside
    QTest::addColumn<QByteArray>("content"); // of the file, or of the one the link leads to
    QTest::addColumn<int>("status");
    const QByteArray ini("[General]\nkeep=1\n");
    QTest::newRow("a link to a file outside") << true << ini << int(QSettings::AccessError);
    QTest::newRow("a file without settings")
        << false << QByteArray("root:x:0:0:root:/root:/bin/bash\n") << int(QSettings::FormatError);
    QTest::newRow("settings") << false << ini << int(QSettings::NoError);
}

// The helper's settings object on a file below the installation folder of its connection: a
// link at the file's name is refused and says so, a file that holds no settings is left as it
// is, and settings are replaced whole, with the file's mode.
void tst_FSEngineServer::settingsBelowTheInstallationFolder()
{
    QFETCH(bool, link);
    QFETCH(QByteArray, content);
    QFETCH(int, status);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString installation = dir.filePath(QStringLiteral("installation"));
    const QString file = installation + QStringLiteral("/shared/gc.ini");
    const QString outside = dir.filePath(QStringLiteral("outside.ini"));
    QVERIFY(QDir().mkpath(installation + QStringLiteral("/shared")));
    QVERIFY(KwTest::writeFile(link ? outside : file, content));
    const QFile::Permissions owners = QFile::ReadOwner | QFile::WriteOwner;
    QVERIFY(QFile::setPermissions(link ? outside : file, owners));
    if (link)
        QVERIFY(QFile::link(outside, file));
    const QMap<QString, QByteArray> before = KwTest::folderSnapshot(dir.path());

    Client client;
    QVERIFY(client.connectAndAuthorize(m_helper.port));
    client.request(Command::FileSetInstallationFolder, installation);
    QCOMPARE(client.readReply(), QByteArray(""));
    client.request(Command::CreateSettings, file);
    QCOMPARE(client.readReply(), QByteArray(""));
    QCOMPARE(client.call<bool>(Command::SettingsIsWritable), !link);
    client.request(Command::SettingsSetValue, QStringLiteral("kwkey"), QVariant("kwvalue"));
    QCOMPARE(client.readReply(), QByteArray(""));
    client.request(Command::SettingsSync);
    QCOMPARE(client.readReply(), QByteArray(""));
    QCOMPARE(client.call<qint32>(Command::SettingsStatus), qint32(status));
    const QString reason = client.call<QString>(Command::SettingsErrorString);
    QCOMPARE(client.call<QString>(Command::SettingsFileName), file);
    client.request(Command::DestroySettings);
    QCOMPARE(client.readReply(), QByteArray(""));

    if (status != QSettings::NoError) {
        QCOMPARE(KwTest::folderSnapshot(dir.path()), before);
        if (link)
            QVERIFY2(reason.contains(QStringLiteral("is a symbolic link")), qPrintable(reason));
        return;
    }
    QVERIFY2(reason.isEmpty(), qPrintable(reason));
    QSettings written(file, QSettings::IniFormat);
    QCOMPARE(written.value(QStringLiteral("keep")).toString(), QStringLiteral("1"));
    QCOMPARE(written.value(QStringLiteral("kwkey")).toString(), QStringLiteral("kwvalue"));
    const QFile::Permissions anybody = owners | QFile::ExeOwner | QFile::ReadGroup
        | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
        | QFile::ExeOther;
    QCOMPARE(QFileInfo(file).permissions() & anybody, owners);
    QCOMPARE(QDir(installation + QStringLiteral("/shared"))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList(QStringLiteral("gc.ini")));
}

void tst_FSEngineServer::removeOrMoveAside_data()
{
    QTest::addColumn<QString>("name"); // below the installation folder; null: none given
    QTest::addColumn<bool>("foldersToo");
    QTest::addColumn<qint32>("removal"); // a FileAccess::Removal
    QTest::addColumn<QString>("link");
    // Removed, MovedAside, FolderThere, ThroughLink, Failed
    QTest::newRow("no name") << QString() << true << qint32(4) << QString();
    QTest::newRow("a file") << "f" << false << qint32(0) << QString();
    QTest::newRow("a folder, folders too") << "sub" << true << qint32(1) << QString();
    QTest::newRow("a folder") << "sub" << false << qint32(2) << QString();
    QTest::newRow("through a link") << "d/x" << true << qint32(3) << "d";
}

// The removal's one request: its reply says how it ended, where the entry went aside (in its
// own folder), the link met on the way and why it failed. A request without a name fails, and
// the connection goes on; through a link nothing changes.
void tst_FSEngineServer::removeOrMoveAside()
{
    QFETCH(QString, name);
    QFETCH(bool, foldersToo);
    QFETCH(qint32, removal);
    QFETCH(QString, link);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString installation = dir.filePath(QStringLiteral("installation"));
    QVERIFY(KwTest::writeFile(installation + QStringLiteral("/f"), "f"));
    QVERIFY(KwTest::writeFile(installation + QStringLiteral("/sub/y"), "y"));
    QVERIFY(KwTest::writeFile(dir.filePath(QStringLiteral("outside/x")), "x"));
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("outside")), installation + "/d"));
    const QMap<QString, QByteArray> before = KwTest::folderSnapshot(dir.path());

    Client client;
    QVERIFY(client.connectAndAuthorize(m_helper.port));
    client.request(Command::FileSetInstallationFolder, installation);
    QCOMPARE(client.readReply(), QByteArray(""));
    if (!name.isNull()) {
        client.request(Command::FileSetFileName, installation + QLatin1Char('/') + name);
        QCOMPARE(client.readReply(), QByteArray(""));
    }
    client.request(Command::FileRemoveOrMoveAside, foldersToo);
    QDataStream reply(client.readReply());
    reply.setVersion(HelperProtocol::StreamVersion);
    qint32 done = -1;
    QString movedTo;
    QString linkMet;
    QString error;
    reply >> done >> movedTo >> linkMet >> error;
    QCOMPARE(reply.status(), QDataStream::Ok);
    QCOMPARE(done, removal);
    QCOMPARE(linkMet, link.isEmpty() ? QString() : installation + QLatin1Char('/') + link);
    QCOMPARE(error.isEmpty(), removal < 2);
    QCOMPARE(client.call<QString>(Command::FileErrorString).isEmpty(), removal < 2);
    const QMap<QString, QByteArray> after = KwTest::folderSnapshot(dir.path());
    if (removal == 1) {
        QCOMPARE(QFileInfo(movedTo).path(), installation);
        QVERIFY2(QFileInfo(movedTo).fileName().startsWith(".sub."), qPrintable(movedTo));
        QCOMPARE(KwTest::readFile(movedTo + QStringLiteral("/y")), QByteArray("y"));
    } else if (removal == 0) {
        QVERIFY(!QFileInfo::exists(installation + QStringLiteral("/f")));
    } else {
        QVERIFY(movedTo.isEmpty());
        QCOMPARE(after, before);
    }
    QCOMPARE(after.size(), before.size() - (removal == 0 ? 1 : 0));
}

void tst_FSEngineServer::processSignals()
{
    Client client;
    QVERIFY(client.connectAndAuthorize(m_helper.port));
    client.request(Command::CreateProcess);
    QCOMPARE(client.readReply(), QByteArray(""));
    client.request(Command::ProcessStart, QStringLiteral("/bin/sh"),
                   QStringList() << "-c"
                                 << "echo hi; exit 3",
                   qint32(QIODevice::ReadWrite));
    QCOMPARE(client.readReply(), QByteArray(""));
    QCOMPARE(client.call<bool>(Command::ProcessWaitForFinished, qint32(20000)), true);

    const QVariantList expected { QStringLiteral("stateChanged"), int(QProcess::Starting),
                                  QStringLiteral("stateChanged"), int(QProcess::Running),
                                  QStringLiteral("started"),      QStringLiteral("readyRead"),
                                  QStringLiteral("stateChanged"), int(QProcess::NotRunning),
                                  QStringLiteral("finished"),     3,
                                  int(QProcess::NormalExit) };
    QCOMPARE(client.call<QVariantList>(Command::GetProcessSignals), expected);
    QCOMPARE(client.call<QVariantList>(Command::GetProcessSignals), QVariantList());

    QCOMPARE(client.call<qint32>(Command::ProcessExitCode), 3);
    QCOMPARE(client.call<QByteArray>(Command::ProcessReadAll), QByteArray("hi\n"));

    // A channel QProcess has no buffer for is ignored rather than indexed.
    client.request(Command::ProcessSetReadChannel, qint32(123456));
    QCOMPARE(client.readReply(), QByteArray(""));
    QCOMPARE(client.call<qint32>(Command::ProcessReadChannel), qint32(QProcess::StandardOutput));

    client.request(Command::ProcessStartDetached, QStringLiteral("/nonexistent/program"),
                   QStringList(), QDir::tempPath());
    QDataStream detached(client.readReply());
    bool started = true;
    detached >> started;
    QCOMPARE(started, false);

    client.request(Command::DestroyProcess);
    QCOMPARE(client.readReply(), QByteArray(""));
    client.request(Command::GetProcessSignals);
    QCOMPARE(client.readReply(), QByteArray(""));
}

void tst_FSEngineServer::peerTimeout()
{
    Helper helper;
    QVERIFY(helper.start(QStringList() << "--peer-ms"
                                       << "700"));

    // Stops in the middle of an argument.
    Client partial;
    QVERIFY(partial.connectAndAuthorize(helper.port));
    partial.send(
        HelperProtocol::request(Command::FileSetFileName, QStringLiteral("abcdef")).chopped(4));
    QVERIFY(partial.closedSilently(10000));

    // Stops in the middle of announced file data.
    Client writer;
    QVERIFY(writer.connectAndAuthorize(helper.port));
    writer.request(Command::FileWrite, qint64(1000));
    writer.send(QByteArray(10, 'x'));
    QVERIFY(writer.closedSilently(10000));

    // Never authorizes.
    Client silent;
    QVERIFY(silent.connectTo(helper.port));
    QVERIFY(silent.closedSilently(10000));

    // An authorized connection may rest between requests as long as it likes.
    Client resting;
    QVERIFY(resting.connectAndAuthorize(helper.port));
    QVERIFY(resting.quiet(1500));
    QCOMPARE(posOf(resting), qint64(-1));
}

void tst_FSEngineServer::idleEnd()
{
    // The ticks below come about every 300 ms; the idle time leaves a late one ample room.
    const int idleMs = 3000;
    Helper helper;
    QVERIFY(helper.start(QStringList() << "--idle-ms" << QString::number(idleMs)));
    Client old;
    QVERIFY(old.connectAndAuthorize(helper.port));

    // New connections keep it alive past its idle time, a request on an old one does not.
    QElapsedTimer timer;
    timer.start();
    // Started before the last tick connects, so it is a bound that load cannot shorten:
    // the helper's idle period begins when it takes that connection, later still.
    QElapsedTimer sinceLastTick;
    while (timer.elapsed() < idleMs * 3 / 2) {
        sinceLastTick.start();
        Client tick;
        QVERIFY2(tick.connectAndAuthorize(helper.port), helper.log().constData());
        QCOMPARE(posOf(old), qint64(-1));
        QThread::msleep(300);
    }
    QVERIFY(helper.isRunning());

    QVERIFY(helper.waitForExit(30000));
    const qint64 idle = sinceLastTick.elapsed();
    // A coarse timer may fire up to 5 % early.
    QVERIFY2(idle >= idleMs * 95 / 100, QByteArray::number(idle).constData());
    QCOMPARE(helper.process.exitCode(), 0);
}

void tst_FSEngineServer::shutdown()
{
    Helper helper;
    QVERIFY(helper.start());
    Client busy;
    QVERIFY(busy.connectAndAuthorize(helper.port));

    Client stopper;
    QVERIFY(stopper.connectAndAuthorize(helper.port));
    stopper.request(Command::Shutdown);
    QVERIFY(stopper.closedSilently());

    // The helper stays while another connection is open, and serves it.
    QVERIFY(!helper.waitForExit(600));
    QCOMPARE(posOf(busy), qint64(-1));
    busy.socket.close();
    QVERIFY2(helper.waitForExit(10000), helper.log().constData());
    QCOMPARE(helper.process.exitCode(), 0);
}

void tst_FSEngineServer::shutdownLimit()
{
    Helper helper;
    QVERIFY(helper.start(QStringList() << "--shutdown-ms"
                                       << "800"));
    Client lingering;
    QVERIFY(lingering.connectAndAuthorize(helper.port));

    Client stopper;
    QVERIFY(stopper.connectAndAuthorize(helper.port));
    stopper.request(Command::Shutdown);

    // A connection that never ends does not hold the helper past the limit.
    QVERIFY2(helper.waitForExit(15000), helper.log().constData());
    QCOMPARE(helper.process.exitCode(), 0);
    QVERIFY(lingering.closedSilently());
}

void tst_FSEngineServer::startFailures_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("closeInput");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("exitCode");

    // A port that another program holds has an exit code of its own: the installer then
    // starts the helper on another port.
    QTest::newRow("port taken") << QStringList() << QString() << QStringList() << true
                                << QByteArray("cannot listen on 127.0.0.1")
                                << HelperProtocol::PortTakenExitCode;
    QTest::newRow("bad port") << QStringList() << "30k" << QStringList() << true
                              << QByteArray("port \"30k\" is not a number") << 1;
    QTest::newRow("no key on input") << QStringList() << QString() << QStringList("-") << true
                                     << QByteArray("no authorization key on standard input") << 1;
    QTest::newRow("key too late") << (QStringList() << "--key-ms"
                                                    << "300")
                                  << QString() << QStringList("-") << false
                                  << QByteArray("nothing arrived within 300 ms") << 1;
    QTest::newRow("bad user") << QStringList() << QString()
                              << (QStringList() << "k"
                                                << "bob")
                              << true << QByteArray("user id \"bob\" is not a number") << 1;
}

void tst_FSEngineServer::startFailures()
{
    QFETCH(QStringList, options);
    QFETCH(QString, port);
    QFETCH(QStringList, arguments);
    QFETCH(bool, closeInput);
    QFETCH(QByteArray, message);
    QFETCH(int, exitCode);

    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));

    Helper helper;
    if (port.isEmpty()) {
        helper.launch(options, taken.serverPort(), arguments, QByteArray(), closeInput);
    } else {
        helper.process.setProcessChannelMode(QProcess::MergedChannels);
        helper.process.start(QStringLiteral(KW_HELPER_SERVER),
                             QStringList(options) << "--startserver" << port << arguments);
        helper.process.closeWriteChannel();
    }
    QVERIFY2(helper.waitForExit(15000), helper.log().constData());
    QCOMPARE(helper.process.exitCode(), exitCode);
    QVERIFY2(helper.log().contains(message), helper.log().constData());
}

void tst_FSEngineServer::endsWithItsInstaller_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("ends");
    // The installer hands over the key on standard input and holds it open while it lives;
    // its end (however it ended: the system closes what a killed process held) is the
    // helper's.
    QTest::newRow("key on input") << QStringList("-") << true;
    // Started by hand, with the key on the command line: standard input is a terminal, or
    // nothing, and tells nothing.
    QTest::newRow("key argument") << QStringList(scKey) << false;
}

void tst_FSEngineServer::endsWithItsInstaller()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, ends);
    Helper helper;
    QVERIFY2(helper.start(QStringList(), arguments), helper.log().constData());
    Client client;
    QVERIFY(client.connectAndAuthorize(helper.port));

    helper.process.closeWriteChannel();
    if (ends) {
        QVERIFY2(helper.waitForExit(15000), helper.log().constData());
        QCOMPARE(helper.process.exitCode(), 0);
        QVERIFY2(helper.log().contains("The installer that started the helper has ended."),
                 helper.log().constData());
        QVERIFY(client.closedSilently());
    } else {
        QVERIFY(!helper.waitForExit(1500));
        QCOMPARE(posOf(client), qint64(-1));
    }
}

// With the port "-" the helper listens on a port of the range that it picked, and says which in
// one line on its standard output, the only line it writes there: no command line names the
// port before the helper listens on it. When other programs hold every port of the range (a
// user may listen on a thousand ports), it listens on one that the system picks. The test holds
// the ports itself, all of the range but one or all of it, so that the helper's choice follows
// from what the test did, whatever other programs beside it (a copy of this test) hold a while.
void tst_FSEngineServer::portChosenAndTold_data()
{
    QTest::addColumn<bool>("rangeTaken");
    QTest::newRow("a port of the range") << false;
    QTest::newRow("every port of the range taken") << true;
}

void tst_FSEngineServer::portChosenAndTold()
{
    QFETCH(bool, rangeTaken);
    // Far above the few seconds for which a copy of this test holds the range.
    QDeadlineTimer deadline(90000);
    for (int attempt = 1;; ++attempt) {
        RangeHold range;
        const auto gathered = [&range, rangeTaken] {
            return rangeTaken ? range.holdsAll() : range.count() > 0;
        };
        bool turn = range.takeTurn(deadline);
        for (range.takeFree(); turn && !gathered(); range.takeFree()) {
            turn = !deadline.hasExpired();
            QTest::qWait(100);
        }
        if (!turn)
            QSKIP("Other programs held ports of the range throughout.");
        // The one port of the range that the helper finds free.
        const quint16 left = rangeTaken ? 0 : range.releaseOne();

        QProcess helper;
        helper.start(QStringLiteral(KW_HELPER_SERVER), { "--startserver", "-", "-" });
        QVERIFY(helper.waitForStarted(30000));
        helper.write(scKey.toUtf8() + '\n');
        QTRY_VERIFY_WITH_TIMEOUT(helper.canReadLine() || helper.state() != QProcess::Running,
                                 120000);
        range.release();
        const QByteArray line = helper.readLine();
        quint16 port = 0;
        QVERIFY2(HelperProtocol::parseListeningLine(line.trimmed(), &port),
                 (line + helper.readAllStandardError()).constData());
        const bool inRange = port >= HelperProtocol::FirstPort
            && port < HelperProtocol::FirstPort + HelperProtocol::PortCount;
        if (!rangeTaken && !inRange) {
            // Only another program can have taken the port left, between the test's release and
            // the helper's look; it holds it still. One that is free was passed over.
            QVERIFY2(!RangeHold::isFree(left),
                     qPrintable(QStringLiteral("The helper listens on %1 and passed over %2, "
                                               "which is free.")
                                    .arg(port)
                                    .arg(left)));
            if (attempt < 5) {
                helper.closeWriteChannel();
                QVERIFY(helper.waitForFinished(30000));
                continue;
            }
        }
        QCOMPARE(inRange, !rangeTaken);
        Client client;
        QVERIFY(client.connectAndAuthorize(port));
        QCOMPARE(posOf(client), qint64(-1));

        helper.closeWriteChannel();
        QVERIFY(helper.waitForFinished(30000));
        QCOMPARE(helper.exitCode(), 0);
        QCOMPARE(helper.readAllStandardOutput(), QByteArray());
        QVERIFY(helper.readAllStandardError().contains(
            "The installer that started the helper has ended."));
        return;
    }
}

// A helper that was stopped while its installer gave it up (and rolled back without it) finds,
// when it goes on, what the installer had sent before: it carries none of it out.
void tst_FSEngineServer::nothingAfterTheInstallerLetGo()
{
#ifdef Q_OS_LINUX
    Helper helper;
    QVERIFY2(helper.start(), helper.log().constData());
    Client client;
    QVERIFY(client.connectAndAuthorize(helper.port));
    QCOMPARE(posOf(client), qint64(-1));

    const QString folder = m_dir.filePath(QStringLiteral("after-the-end"));
    const qint64 pid = helper.process.processId();
    QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
    auto resume = qScopeGuard([pid] { ::kill(pid_t(pid), SIGCONT); });
    // The signal stops each thread when it next runs: a thread that reads the request before
    // would carry it out while the installer still holds the helper.
    QTRY_VERIFY_WITH_TIMEOUT(allThreadsStopped(pid), 10000);
    client.request(Command::FileMkdir, folder, false);
    helper.process.closeWriteChannel();
    // The request has reached the helper's socket before it goes on.
    client.socket.flush();
    QTRY_COMPARE_WITH_TIMEOUT(client.socket.bytesToWrite(), qint64(0), 10000);
    QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);

    QVERIFY2(helper.waitForExit(15000), helper.log().constData());
    QVERIFY(client.closedSilently());
    QVERIFY(!QFileInfo::exists(folder));
#else
    QSKIP("Stopping the helper is tested on Linux.");
#endif
}

// Another user's connections are refused, and they are no sign of life: however often a
// stranger connects, the helper ends at its idle time.
void tst_FSEngineServer::strangersKeepNothingAlive()
{
#ifdef Q_OS_LINUX
    if (const char *missing = strangerMissing())
        QSKIP(missing);
    // Time enough for the stranger's first connection on a loaded machine.
    const int idleMs = 5000;
    Helper helper;
    QVERIFY(helper.start(QStringList() << "--idle-ms" << QString::number(idleMs)));

    // Connects every 200 ms for 20 s, or until the helper is gone; each connection waits
    // until the helper has closed it.
    const QString script = QStringLiteral("import socket, sys, time\n"
                                          "end = time.time() + 20\n"
                                          "while time.time() < end:\n"
                                          "    try:\n"
                                          "        s = socket.create_connection(('127.0.0.1', "
                                          "int(sys.argv[1])))\n"
                                          "        s.settimeout(10)\n"
                                          "        s.recv(1)\n"
                                          "        s.close()\n"
                                          "    except OSError:\n"
                                          "        break\n"
                                          "    time.sleep(0.2)\n");
    QProcess stranger;
    startStranger(&stranger, script, helper.port);
    QVERIFY(stranger.waitForStarted(30000));
    // Within its idle time from its start, not 20 s of connections later.
    QVERIFY2(helper.waitForExit(idleMs + 3000), helper.log().constData());
    QCOMPARE(helper.process.exitCode(), 0);
    stranger.waitForFinished(30000);
    // The flood of refusals is one line on the installer's terminal, the helper's last.
    QList<QByteArray> refusals;
    for (const QByteArray &line : helper.log().split('\n')) {
        if (line.contains("Refused"))
            refusals.append(line);
    }
    QVERIFY2(refusals.size() == 1, helper.log().constData());
    QVERIFY2(refusals.first().startsWith("Refused ")
                 && refusals.first().contains(" helper connections of other users (user 65534: "),
             helper.log().constData());
#else
    QSKIP("The peer check is tested on Linux.");
#endif
}

// Another user's connections that were closed before the helper took them: the summary names
// that user wherever the system still did when the helper took the connection. Here the
// stranger's closing cannot be completed before then (its data are still on their way), as it
// also cannot while a helper that runs takes a connection opened and closed at once, most of the
// time.
void tst_FSEngineServer::closedStrangersNamed()
{
#ifdef Q_OS_LINUX
    if (const char *missing = strangerMissing())
        QSKIP(missing);
    Helper helper;
    QVERIFY2(helper.start(), helper.log().constData());
    // Stopped, the helper takes the connections only once they are closed.
    const qint64 pid = helper.process.processId();
    QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
    auto resume = qScopeGuard([pid] { ::kill(pid_t(pid), SIGCONT); });
    QTRY_VERIFY_WITH_TIMEOUT(allThreadsStopped(pid), 10000);

    const QString script = QStringLiteral("import socket, sys\n"
                                          "for i in range(3):\n"
                                          "    s = socket.create_connection(('127.0.0.1', "
                                          "int(sys.argv[1])))\n"
                                          "    s.setblocking(False)\n"
                                          "    try:\n"
                                          "        while True:\n"
                                          "            s.send(b'x' * 65536)\n"
                                          "    except BlockingIOError:\n"
                                          "        pass\n"
                                          "    s.close()\n"
                                          "print('closed')\n");
    QProcess stranger;
    startStranger(&stranger, script, helper.port);
    QVERIFY(stranger.waitForFinished(30000));
    QCOMPARE(stranger.readAllStandardOutput().trimmed(), QByteArray("closed"));
    QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);

    helper.process.closeWriteChannel();
    QVERIFY2(helper.waitForExit(15000), helper.log().constData());
    QVERIFY2(helper.log().contains("Refused 3 helper connections of other users (user 65534: 3)."),
             helper.log().constData());
#else
    QSKIP("The peer check is tested on Linux.");
#endif
}

QTEST_GUILESS_MAIN(tst_FSEngineServer)

#include "tst_fsengineserver.moc"
