// Several processes of one program: the privileged helper started through the program's own
// "--startserver" mode, and the run-once rule that makes a second start wait for the first.
// Each test runs its own name of the built program: the rule goes by the executable's path,
// and the other tests of the suite run the program meanwhile.
#include "setuphost/setuphostrun.h"

#include "common/testfolder.h"
#include "common/testutils.h"
#include "privileged/helperfixture.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <unistd.h>

using KwTest::runSetupHost;
using KwTest::SetupHostRun;

namespace {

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

private Q_SLOTS:
    void init()
    {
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

    // Nobody connects: the helper ends by itself after its idle time.
    void startServerEndsWhenIdle()
    {
        QProcess helper;
        helper.setWorkingDirectory(m_folder.path());
        helper.start(m_program,
                     { QStringLiteral("--startserver"), QString::number(KwTest::freeLocalPort()),
                       QStringLiteral("secret") });
        QVERIFY(helper.waitForStarted(KwTest::scSetupHostTimeout));
        QVERIFY(helper.waitForFinished(KwTest::scSetupHostTimeout));
        QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
        QCOMPARE(helper.exitCode(), 0);
    }

    void runOnce()
    {
        // The first instance: a helper. Connections keep it from ending by itself while
        // the test needs it, however slow the machine.
        const quint16 port = KwTest::freeLocalPort();
        QProcess first;
        first.setWorkingDirectory(m_folder.path());
        first.start(
            m_program,
            { QStringLiteral("--startserver"), QString::number(port), QStringLiteral("secret") });
        QVERIFY(first.waitForStarted(KwTest::scSetupHostTimeout));
        QTcpSocket keepAlive;
        QTimer keepAliveTimer;
        connect(&keepAliveTimer, &QTimer::timeout, this, [&keepAlive, port] {
            keepAlive.abort();
            keepAlive.connectToHost(QHostAddress::LocalHost, port);
        });
        keepAliveTimer.start(1000);

        // The console modes that must not run twice leave at once, silently.
        for (const QString &mode :
             { QStringLiteral("--checkupdates"), QStringLiteral("--update-setuphost") }) {
            const SetupHostRun run
                = runSetupHost(m_program, { mode, QStringLiteral("/nowhere") }, m_folder.path());
            QCOMPARE(run.out, QByteArray());
            QCOMPARE(run.err, QByteArray());
            QCOMPARE(run.exitCode, 0);
        }
        QVERIFY(!QFileInfo::exists(m_program + QStringLiteral(".bak")));

        // A graphical start takes the lock file and waits for the first instance.
        QProcess second;
        second.setWorkingDirectory(m_folder.path());
        second.start(m_program, QStringList());
        QVERIFY(second.waitForStarted(KwTest::scSetupHostTimeout));
        const QString lockFile = m_folder.filePath(QStringLiteral("lockmyApp1234865.lock"));
        QTRY_COMPARE_WITH_TIMEOUT(KwTest::readFile(lockFile).trimmed(),
                                  QByteArray::number(second.processId()),
                                  KwTest::scSetupHostTimeout);

        // A third start while the second waits leaves at once without a word.
        const SetupHostRun third = runSetupHost(m_program, QStringList(), m_folder.path());
        QCOMPARE(third.out, QByteArray());
        QCOMPARE(third.err, QByteArray());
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
        keepAliveTimer.stop();
        keepAlive.abort();
        first.kill();
        QVERIFY(first.waitForFinished(KwTest::scSetupHostTimeout));
        QVERIFY(second.waitForFinished(KwTest::scSetupHostTimeout));
        QCOMPARE(second.exitCode(), 1);
        QVERIFY(!second.readAllStandardError().isEmpty());
    }
};

QTEST_MAIN(tst_Instances)

#include "tst_instances.moc"
