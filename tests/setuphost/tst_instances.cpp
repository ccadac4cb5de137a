// Several processes of one program: the privileged helper started through the program's own
// "--startserver" mode, and the run-once rule that makes a second start wait for the first.
// Each test runs its own name of the built program: the rule goes by the executable's path,
// and the other tests of the suite run the program meanwhile.
#include "setuphost/setuphostrun.h"

#include "common/demokit.h"
#include "common/testfolder.h"
#include "common/testutils.h"
#include "privileged/helperfixture.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

using KwTest::InstallerRun;
using KwTest::runInstaller;

namespace {

// A first instance of the program for a start to wait for: its helper mode, which new
// connections keep from ending by itself while the test needs it, however slow the machine.
class FirstInstance
{
public:
    bool start(const QString &program, const QString &workingDirectory)
    {
        m_port = KwTest::freeLocalPort();
        m_process.setWorkingDirectory(workingDirectory);
        m_process.start(
            program,
            { QStringLiteral("--startserver"), QString::number(m_port), QStringLiteral("secret") });
        if (!m_process.waitForStarted(KwTest::scInstallerRunTimeout))
            return false;
        QObject::connect(&m_keepAliveTimer, &QTimer::timeout, &m_keepAliveTimer, [this] {
            m_keepAlive.abort();
            m_keepAlive.connectToHost(QHostAddress::LocalHost, m_port);
        });
        m_keepAliveTimer.start(1000);
        return true;
    }

    bool stop()
    {
        m_keepAliveTimer.stop();
        m_keepAlive.abort();
        m_process.kill();
        return m_process.waitForFinished(KwTest::scInstallerRunTimeout);
    }

    bool isRunning() const { return m_process.state() == QProcess::Running; }

private:
    quint16 m_port = 0;
    QProcess m_process;
    QTcpSocket m_keepAlive;
    QTimer m_keepAliveTimer;
};

// The one line of a start that leaves because another one waits.
bool isRunOnceNotice(const QByteArray &err)
{
    return err.startsWith("Not started: ") && err.endsWith(" waits for it to end.\n")
        && err.count('\n') == 1;
}

// CPU time the process has used so far, in milliseconds; -1 when it cannot be read.
qint64 cpuTimeMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The fields after the command name, which is in parentheses and may hold blanks.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const qint64 ticks = fields.at(11).toLongLong() + fields.at(12).toLongLong();
    return ticks * 1000 / sysconf(_SC_CLK_TCK);
}

} // namespace

class tst_Instances : public QObject
{
    Q_OBJECT

private:
    KwTest::TestFolder m_folder;
    QString m_program;

    // A graphical start, once it has taken the lock file and waits for the first instance.
    bool startWaiting(QProcess *second) const
    {
        second->setWorkingDirectory(m_folder.path());
        second->start(m_program, QStringList());
        if (!second->waitForStarted(KwTest::scInstallerRunTimeout))
            return false;
        const QString lockFile = m_folder.filePath(QStringLiteral("lockmyApp1234865.lock"));
        return QTest::qWaitFor(
            [&]() {
                return KwTest::readFile(lockFile).trimmed()
                    == QByteArray::number(second->processId());
            },
            KwTest::scInstallerRunTimeout);
    }

private Q_SLOTS:
    void init()
    {
        // The starts here wait as long as the instances before them run: a start nobody attends
        // would end at the idle limit instead, which a loaded machine may reach.
        qputenv("KITWARDEN_UNATTENDED_IDLE_TIMEOUT", "600");
        QVERIFY(m_folder.renew());
        m_program = m_folder.filePath(QStringLiteral("bin/setuphost"));
        QVERIFY(KwTest::linkSetupHost(m_program));
    }

    // The installer's way of starting its helper: the key arrives on standard input.
    void startServerServesAClient()
    {
        QVERIFY(KwTest::startHelper(m_program));
        const QString file = m_folder.filePath(QStringLiteral("written-by-helper"));
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            QCOMPARE(out.write("through the helper"), qint64(18));
        }
        KwTest::stopHelper();
        QCOMPARE(KwTest::readFile(file), QByteArray("through the helper"));
    }

    // Ctrl-C, a closed terminal and a canceled job reach the helper together with the installer
    // it serves, which answers them with a rollback that needs the helper: it serves on, and
    // ends when the installer lets it go.
    void startServerOutlivesInterrupts()
    {
        auto *handler = Pakmor::FSEngineClientHandler::instance();
        const quint16 port = KwTest::freeLocalPort();
        handler->init(port);
        const QString pidFile = m_folder.filePath(QStringLiteral("helper.pid"));
        handler->setStartServerCommand(QStringLiteral("/bin/sh"),
                                       { QStringLiteral("-c"),
                                         QStringLiteral("echo $$ > \"$0\" && exec \"$@\""), pidFile,
                                         m_program, QStringLiteral("--startserver"),
                                         QString::number(port), handler->authorizationKey() },
                                       false);
        handler->setActive(true);
        // Also when a check fails: the tests after this one write locally.
        const auto stop = qScopeGuard([]() { KwTest::stopHelper(); });
        QVERIFY(handler->isActive());
        const qint64 pid = KwTest::readFile(pidFile).trimmed().toLongLong();
        QVERIFY(pid > 0);
        const auto runs = [pid]() {
            const QByteArray stat = KwTest::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
            const int end = stat.lastIndexOf(')');
            return end > 0 && stat.size() > end + 2 && stat.at(end + 2) != 'Z';
        };

        for (int signalNumber : { SIGINT, SIGHUP, SIGTERM })
            QCOMPARE(::kill(pid_t(pid), signalNumber), 0);
        const QString file = m_folder.filePath(QStringLiteral("written-by-helper"));
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            QCOMPARE(out.write("after the interrupts"), qint64(20));
        }
        QVERIFY(runs());
        KwTest::stopHelper();
        QCOMPARE(KwTest::readFile(file), QByteArray("after the interrupts"));
        QTRY_VERIFY_WITH_TIMEOUT(!runs(), KwTest::scInstallerRunTimeout);
    }

    // Nobody connects: the helper ends by itself after its idle time.
    void startServerEndsWhenIdle()
    {
        QProcess helper;
        helper.setWorkingDirectory(m_folder.path());
        helper.start(m_program,
                     { QStringLiteral("--startserver"), QString::number(KwTest::freeLocalPort()),
                       QStringLiteral("secret") });
        QVERIFY(helper.waitForStarted(KwTest::scInstallerRunTimeout));
        QVERIFY(helper.waitForFinished(KwTest::scInstallerRunTimeout));
        QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
        QCOMPARE(helper.exitCode(), 0);
    }

    void runOnce()
    {
        FirstInstance first;
        QVERIFY(first.start(m_program, m_folder.path()));

        // The console modes that must not run twice leave at once, silently.
        for (const QString &mode :
             { QStringLiteral("--checkupdates"), QStringLiteral("--update-setuphost") }) {
            const InstallerRun run
                = runInstaller(m_program, { mode, QStringLiteral("/nowhere") }, m_folder.path());
            QCOMPARE(run.out, QByteArray());
            QCOMPARE(run.err, QByteArray());
            QCOMPARE(run.exitCode, 0);
        }
        QVERIFY(!QFileInfo::exists(m_program + QStringLiteral(".bak")));

        // A graphical start takes the lock file and waits for the first instance.
        QProcess second;
        QVERIFY(startWaiting(&second));

        // A third start while the second waits leaves at once, and says so in one line.
        const InstallerRun third = runInstaller(m_program, QStringList(), m_folder.path());
        QCOMPARE(third.out, QByteArray());
        QVERIFY2(isRunOnceNotice(third.err), third.err.constData());
        QCOMPARE(third.exitCode, 0);

        // The waiting one sleeps between its checks. Over a window of a few seconds a
        // process that polled without pause would use about all of it; one that sleeps stays
        // well below, also when each look at a long process list is slow (a loaded machine,
        // a sanitizer build).
        const qint64 cpuBefore = cpuTimeMs(second.processId());
        QVERIFY(cpuBefore >= 0);
        QElapsedTimer window;
        window.start();
        QTRY_VERIFY_WITH_TIMEOUT(window.elapsed() >= 3000, 10000);
        const qint64 cpuUsed = cpuTimeMs(second.processId()) - cpuBefore;
        const qint64 elapsed = window.elapsed();
        QVERIFY2(cpuUsed * 2 < elapsed,
                 qPrintable(QStringLiteral("%1 ms of CPU in %2 ms").arg(cpuUsed).arg(elapsed)));
        QCOMPARE(second.state(), QProcess::Running);

        // Once the first has ended, the second goes on (and ends, without a payload).
        QVERIFY(first.stop());
        QVERIFY(second.waitForFinished(KwTest::scInstallerRunTimeout));
        QCOMPARE(second.exitCode(), 1);
        QVERIFY(!second.readAllStandardError().isEmpty());
    }

    // A start that waits for an earlier instance is canceled by an interrupt at once, not when
    // the earlier one has ended.
    void waitingStartEndsOnInterrupt()
    {
        FirstInstance first;
        QVERIFY(first.start(m_program, m_folder.path()));

        QProcess second;
        QVERIFY(startWaiting(&second));

        QCOMPARE(::kill(pid_t(second.processId()), SIGTERM), 0);
        // With the event loop running: the keep-alive holds the first one up meanwhile.
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning,
                                  KwTest::scInstallerRunTimeout);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 3);
        const QByteArray err = second.readAllStandardError();
        QVERIFY2(err.contains("Interrupted by SIGTERM: the run is canceled, as with Cancel.\n"),
                 err.constData());
        QCOMPARE(err.count("Interrupted"), 1);
        QVERIFY(first.isRunning());
        QVERIFY(first.stop());
    }

    // A start whose lock file cannot be made (from a working folder the user cannot write; here
    // a folder stands at the lock file's name, which nobody can open as a file, root neither)
    // waits for the instance that runs, as every start does, and says why it holds no lock,
    // naming the file and the folder.
    void startWithoutLockFileWaits()
    {
        FirstInstance first;
        QVERIFY(first.start(m_program, m_folder.path()));
        const QString folder = m_folder.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/lockmyApp1234865.lock")));

        QProcess second;
        second.setWorkingDirectory(folder);
        second.start(m_program, QStringList());
        QVERIFY(second.waitForStarted(KwTest::scInstallerRunTimeout));
        QByteArray err;
        QVERIFY(QTest::qWaitFor(
            [&]() {
                err += second.readAllStandardError();
                return err.contains("Waiting for ") || second.state() == QProcess::NotRunning;
            },
            KwTest::scInstallerRunTimeout));
        QVERIFY2(second.state() == QProcess::Running, err.constData());
        const QByteArray line = "Could not create lock file lockmyApp1234865.lock: "
            + QByteArray(strerror(EISDIR)) + " (in the working folder " + QFile::encodeName(folder)
            + "): this start waits without it.\n";
        QVERIFY2(err.contains(line), err.constData());
        QVERIFY2(!err.contains("Not started"), err.constData());

        QCOMPARE(::kill(pid_t(second.processId()), SIGTERM), 0);
        QVERIFY(second.waitForFinished(KwTest::scInstallerRunTimeout));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 3);
        QVERIFY(first.isRunning());
        QVERIFY(first.stop());
    }

    // A build machine starts one installer several times at once, each start with the demo's
    // control script and a target of its own, while an instance of the installer runs (its
    // helper). From one working folder, one start takes the lock file and waits; every other
    // one leaves at once with its line on standard error and exit code 1, so that it is never
    // taken for an installation, and its target stays untouched. Starts from working folders
    // of their own each take their own lock and wait: they go one after the other, each
    // waiting only for those started before it, and all of them install.
    void unattendedStartsWhileOneRuns_data()
    {
        QTest::addColumn<int>("starts");
        QTest::addColumn<bool>("ownFolders");
        QTest::newRow("one working folder") << 4 << false;
        QTest::newRow("working folders of their own") << 3 << true;
    }

    void unattendedStartsWhileOneRuns()
    {
        QFETCH(int, starts);
        QFETCH(bool, ownFolders);
        KwTest::DemoKitOptions options;
        options.packages = 1;
        QString error;
        QVERIFY2(!KwTest::writeDemoKit(m_folder.path(), options, &error).isEmpty(),
                 qPrintable(error));
        const QString installer
            = m_folder.filePath(QStringLiteral("DemoKit.app/Contents/MacOS/DemoKit"));
        QFile::remove(installer);
        QVERIFY(KwTest::linkSetupHost(installer));

        // The helper stays (the handler keeps it alive) while this process writes locally.
        QVERIFY(KwTest::startHelper(installer));
        Pakmor::FSEngineClientHandler::instance()->setActive(false);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        std::vector<std::unique_ptr<QProcess>> runs;
        QStringList targets;
        for (int i = 0; i < starts; ++i) {
            targets << m_folder.filePath(QStringLiteral("installed/%1").arg(i));
            const QString folder = ownFolders
                ? m_folder.filePath(QStringLiteral("started/%1").arg(i))
                : m_folder.path();
            QVERIFY(QDir().mkpath(folder));
            runs.push_back(std::make_unique<QProcess>());
            runs.back()->setProcessEnvironment(environment);
            runs.back()->setWorkingDirectory(folder);
            runs.back()->start(installer,
                               { QStringLiteral("--script"),
                                 QStringLiteral(KW_SOURCE_DIR "/demo/install.qs"),
                                 QStringLiteral("TargetDir=") + targets.last() });
        }
        for (const auto &process : runs)
            QVERIFY(process->waitForStarted(KwTest::scInstallerRunTimeout));

        QVector<int> waiting;
        if (ownFolders) {
            // Each start holds its own lock file once it waits.
            for (int i = 0; i < starts; ++i) {
                const QString lock
                    = m_folder.filePath(QStringLiteral("started/%1/lockmyApp1234865.lock").arg(i));
                QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(lock), KwTest::scInstallerRunTimeout);
                waiting << i;
            }
        } else {
            const auto ended = [&runs] {
                return std::count_if(runs.begin(), runs.end(), [](const auto &process) {
                    return process->state() == QProcess::NotRunning;
                });
            };
            QTRY_VERIFY_WITH_TIMEOUT(ended() >= starts - 1, KwTest::scInstallerRunTimeout);
            for (int i = 0; i < starts; ++i) {
                QProcess &process = *runs.at(size_t(i));
                if (process.state() != QProcess::NotRunning) {
                    waiting << i;
                    continue;
                }
                const QByteArray err = process.readAllStandardError();
                QVERIFY2(isRunOnceNotice(err), err.constData());
                QCOMPARE(process.exitStatus(), QProcess::NormalExit);
                QCOMPARE(process.exitCode(), 1);
                QVERIFY(!QFileInfo::exists(targets.at(i)));
            }
            QCOMPARE(waiting.size(), 1);
        }
        for (const int i : qAsConst(waiting))
            QCOMPARE(runs.at(size_t(i))->state(), QProcess::Running);

        KwTest::stopHelper();
        for (const int i : qAsConst(waiting)) {
            QProcess &run = *runs.at(size_t(i));
            QVERIFY2(run.waitForFinished(KwTest::scInstallerRunTimeout),
                     qPrintable(QStringLiteral("start %1 still waits").arg(i)));
            const QByteArray err = run.readAllStandardError();
            QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0,
                     err.constData());
            QVERIFY2(!err.contains("Not started"), err.constData());
            QVERIFY(QFileInfo::exists(targets.at(i) + QStringLiteral("/components.xml")));
        }
    }
};

QTEST_MAIN(tst_Instances)

#include "tst_instances.moc"
