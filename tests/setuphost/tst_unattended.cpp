// Unattended runs that fail or are interrupted, as a build machine makes them (see
// unattendedruns.h): the built setuphost in the demo kit's bundle, driven by demo/install.qs on
// the offscreen platform, against a repository this test serves over HTTP. Each row breaks one
// thing: a damaged configuration in installer.dat, too little room on the target's volume, a
// folder the installation cannot use, a callback that throws, a fetch or a download that fails (a
// repository that asks for credentials nobody can give among them), an archive that is damaged or
// altered. Every run must end by itself, long before the kill limit, with its exit code and the
// reason on standard error, and leave the target as it was. A script that cancels gets exit code
// 3, and one that leaves the finished page open keeps its installation and success. A repository
// whose HTTPS certificate is not trusted ends the run with the certificate's errors, asked for
// once. Transfers that stall are tst_unattendedstalls'.
//
// Interrupts: SIGTERM, SIGINT or SIGHUP while a step of the demo kit's packages holds the run
// (KW_DEMO_HOLD), or while the repository is read, is the user's cancel. The run rolls back, also
// through a second signal, and ends with exit code 3 and one line naming the signal; the target
// and TMPDIR are as they were, and the same command then does its work. A signal that comes as
// the perform page is about to start the run (its callback holds the event loop until the signal
// is in) cancels it before it starts, a removal too; one that comes as the maintenance tool is
// being written (the title that announces it holds the run) is too late to cancel, and its
// line says that the outcome stands.
#include "setuphost/unattendedruns.h"

#include "common/demokit.h"
#include "common/repobuilder.h"
#include "common/testutils.h"
#include "installer/config/repository.h"
#include "setuphost/setuphostrun.h"

#include <QRegularExpression>
#include <QSettings>
#include <QSslCertificate>
#include <QSslKey>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

using KwTest::AtTheRunStart;
using KwTest::AtTheToolWrite;
using KwTest::InAStep;
using KwTest::WhileFetching;

namespace {

// Control-script callbacks that hold the run where the signal is to come, until the folder named
// by the value "Hold" has "go" in it. They wait without running events, so that nothing the
// event loop would do next (the run's delayed start, the signal's own event) runs before.
const QByteArray scHoldAtTheRunStart = R"(
Controller.prototype.PerformInstallationPageCallback = function()
{
    var end = Date.now() + 120000;
    while (!installer.fileExists(installer.value("Hold") + "/go") && Date.now() < end) {}
}
)";
const QByteArray scHoldAtTheToolWrite = R"(
var demoReady = Controller.prototype.ReadyForInstallationPageCallback;
Controller.prototype.ReadyForInstallationPageCallback = function()
{
    installer.titleMessageChanged.connect(function(title) {
        if (title != "Creating Uninstaller")
            return;
        installer.execute("/bin/touch", [installer.value("Hold") + "/held"]);
        var end = Date.now() + 120000;
        while (!installer.fileExists(installer.value("Hold") + "/go") && Date.now() < end) {}
    });
    demoReady.call(this);
}
)";

} // namespace

class tst_Unattended : public KwTest::UnattendedRuns
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { startServer(); }
    void cleanupTestCase() { stopServer(); }
    void init() { renew(); }

    void runEndsAndSaysWhy_data() { addRunEndRows(false); }
    void runEndsAndSaysWhy();
    void finishedPageLeftOpen();
    void untrustedCertificate();

    // SIGTERM, SIGINT and SIGHUP are the user's cancel.
    void interruptedInstallation_data();
    void interruptedInstallation();
    void interruptedMaintenance_data();
    void interruptedMaintenance();
    void interruptedAsTheToolIsWritten();
};

void tst_Unattended::runEndsAndSaysWhy()
{
    QFETCH(QString, failure);
    QFETCH(bool, targetExists);
    QFETCH(int, exitCode);
    QFETCH(QStringList, reasons);
    runEndsAndChecks(failure, targetExists, exitCode, reasons);
}

// A script that never presses Finish: the run is over, and so is the waiting, but the
// installation stands and so does its success.
void tst_Unattended::finishedPageLeftOpen()
{
    const QString installer = writeDemoKit();
    QVERIFY(!installer.isEmpty());
    const QString script
        = controlScript("Controller.prototype.FinishedPageCallback = function()\n{\n}\n");
    QVERIFY(!script.isEmpty());
    const QString target = m_folder.filePath(QStringLiteral("Kit"));

    const KwTest::InstallerRun run = runScript(installer, script, target);
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(KwTest::describeRun(run)));
    QVERIFY2(run.err.contains("The wizard stayed on the page FinishedPage for 3 seconds"),
             qPrintable(KwTest::describeRun(run)));
    QVERIFY(QFileInfo::exists(target + QStringLiteral("/components.xml")));
    QVERIFY(QFileInfo::exists(target + QStringLiteral("/p0/a0/file0.bin")));
}

// A repository over HTTPS whose certificate nobody trusts: the line that ends the run names
// the host and what the verification found, without -v, and the certificate is not asked for
// again and again before the run gives up.
void tst_Unattended::untrustedCertificate()
{
    QSslCertificate certificate;
    QSslKey key;
    QVERIFY(KwTest::HttpTestServer::makeCertificate(m_folder.path(), &certificate, &key));
    KwTest::ServerThread secure;
    QVERIFY(secure.startTls(certificate, key));
    const QList<QSslError> expected = QSslCertificate::verify({ certificate }, "127.0.0.1");
    QVERIFY(!expected.isEmpty());

    KwTest::DemoKitOptions options;
    const QString installer
        = KwTest::writeDemoKitInstaller(m_folder.path(), options, secure.server());
    QVERIFY(!installer.isEmpty());
    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    const KwTest::InstallerRun run = runScript(installer, controlScript(QByteArray()), target);
    QVERIFY2(run.finished && run.exitCode == 1, qPrintable(KwTest::describeRun(run)));

    const QStringList lines = QString::fromLocal8Bit(run.err).split(QLatin1Char('\n'));
    const auto last = std::find_if(lines.crbegin(), lines.crend(), [](const QString &line) {
        return line.startsWith(
            QLatin1String("The wizard cannot go on from the page IntroductionPage"));
    });
    QVERIFY2(last != lines.crend(), qPrintable(KwTest::describeRun(run)));
    QVERIFY2(last->contains(QLatin1String("SSL handshake failed: the certificate of 127.0.0.1 "
                                          "was refused: ")),
             qPrintable(*last));
    for (const QSslError &error : expected)
        QVERIFY2(last->contains(error.errorString()), qPrintable(*last));
    // One handshake, for the first request: a retry would be shown the same certificate.
    QCOMPARE(secure.server()->connectionCount(), 1);
    QVERIFY(!QFileInfo::exists(target));
}

// -- interrupts

void tst_Unattended::interruptedInstallation_data()
{
    QTest::addColumn<int>("at"); // InterruptPoint
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QByteArray>("signalName");
    QTest::addColumn<int>("secondSignal"); // during the rollback; 0: none
    QTest::addColumn<bool>("targetExists"); // with the user's own files in it

    QTest::newRow("SIGTERM in a step, new target")
        << int(InAStep) << int(SIGTERM) << QByteArray("SIGTERM") << 0 << false;
    QTest::newRow("SIGINT in a step, existing target")
        << int(InAStep) << int(SIGINT) << QByteArray("SIGINT") << 0 << true;
    QTest::newRow("SIGHUP in a step, then SIGINT during the rollback")
        << int(InAStep) << int(SIGHUP) << QByteArray("SIGHUP") << int(SIGINT) << false;
    // Nothing installed yet: the run just ends as canceled.
    QTest::newRow("SIGTERM while the repository is read")
        << int(WhileFetching) << int(SIGTERM) << QByteArray("SIGTERM") << 0 << false;
    // The fetch before has ended with success, the run has not begun: it never does.
    QTest::newRow("SIGTERM as the run is about to start")
        << int(AtTheRunStart) << int(SIGTERM) << QByteArray("SIGTERM") << 0 << false;
    QTest::newRow("SIGINT as the run is about to start, existing target")
        << int(AtTheRunStart) << int(SIGINT) << QByteArray("SIGINT") << 0 << true;
}

// The run stops where it is, rolls back and ends as canceled, with the target and the temporary
// folder as they were; the same command then installs.
void tst_Unattended::interruptedInstallation()
{
    QFETCH(int, at);
    QFETCH(int, signalNumber);
    QFETCH(QByteArray, signalName);
    QFETCH(int, secondSignal);
    QFETCH(bool, targetExists);

    const QString installer = writeDemoKit();
    QVERIFY(!installer.isEmpty());
    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    const QString script = controlScript(at == AtTheRunStart ? scHoldAtTheRunStart : QByteArray());
    QVERIFY(!script.isEmpty());
    QStringList arguments { QStringLiteral("--script"), script,
                            QStringLiteral("TargetDir=") + target,
                            QStringLiteral("Select=") + KwTest::scUnattendedSelection };
    if (at == AtTheRunStart)
        arguments << QStringLiteral("-v") << holdArgument();
    if (targetExists) {
        arguments << QStringLiteral("Overwrite=true");
        QVERIFY(KwTest::writeFile(target + QLatin1String("/mine.txt"), "mine"));
        QVERIFY(KwTest::writeFile(target + QLatin1String("/p0/notes.txt"), "notes"));
    }
    if (secondSignal != 0)
        arguments << QStringLiteral("-v");
    const QMap<QString, QByteArray> before = KwTest::folderSnapshot(target);

    const KwTest::InstallerRun run = interruptRunAt(KwTest::InterruptPoint(at), installer,
                                                    arguments, signalNumber, secondSignal);
    QVERIFY2(run.finished && run.exitCode == 3, qPrintable(KwTest::describeRun(run)));
    const QByteArray line
        = "Interrupted by " + signalName + ": the run is canceled, as with Cancel.\n";
    QVERIFY2(run.err.contains(line), qPrintable(KwTest::describeRun(run)));
    QVERIFY2(run.err.count("Interrupted") == 1, qPrintable(KwTest::describeRun(run)));
    // A canceled run did not fail.
    QVERIFY2(!run.err.contains("Wizard failed"), qPrintable(KwTest::describeRun(run)));
    if (targetExists)
        QCOMPARE(KwTest::folderSnapshot(target), before);
    else
        QVERIFY2(!QFileInfo::exists(target), qPrintable(KwTest::describeRun(run)));
    QCOMPARE(leftInTmp(), QStringList());

    const KwTest::InstallerRun again
        = KwTest::runInstaller(installer, arguments, m_folder.path(), interruptEnvironment({}));
    QVERIFY2(again.finished && again.exitCode == 0, qPrintable(KwTest::describeRun(again)));
    QVERIFY(QFileInfo::exists(target + QStringLiteral("/components.xml")));
    QCOMPARE(KwTest::readFile(target + QStringLiteral("/demokit/README")),
             QByteArray("Demo kit 1.0.0.\n"));
}

void tst_Unattended::interruptedMaintenance_data()
{
    QTest::addColumn<QStringList>("mode"); // none: the removal of everything
    QTest::addColumn<int>("at"); // InterruptPoint
    QTest::addColumn<QByteArray>("line");

    const QByteArray canceled = "Interrupted by SIGTERM: the run is canceled, as with Cancel.\n";
    const QStringList update { QStringLiteral("--updater") };
    QTest::newRow("update, held in a step") << update << int(InAStep) << canceled;
    QTest::newRow("update, while the repository is read")
        << update << int(WhileFetching) << canceled;
    QTest::newRow("package manager adding, while the repository is read")
        << QStringList { QStringLiteral("--manage-packages"),
                         QStringLiteral("Add=demokit.extra.p1") }
        << int(WhileFetching) << canceled;
    QTest::newRow("removal, as the run is about to start")
        << QStringList() << int(AtTheRunStart)
        << QByteArray("Interrupted by SIGTERM: the removal is canceled, as with Cancel: what it "
                      "had not removed yet stays installed, with the maintenance tool.\n");
}

// The maintenance tool interrupted keeps the installation as it was, as a canceled run does: an
// update held while it removes the old version keeps the old version. The same command then
// does its work.
void tst_Unattended::interruptedMaintenance()
{
    QFETCH(QStringList, mode);
    QFETCH(int, at);
    QFETCH(QByteArray, line);

    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    const QString tool = installDemoKit(target);
    QVERIFY(!tool.isEmpty());

    KwTest::DemoKitOptions options;
    options.packages = 2;
    options.filesPerArchive = 2;
    options.versions.insert(QStringLiteral("demokit.base"), QStringLiteral("1.1.0"));
    QString error;
    QVERIFY2(KwTest::writeDemoKitRepository(m_folder.path(), options, &error), qPrintable(error));
    m_server->serveFolder(QStringLiteral("/repository"),
                          m_folder.filePath(QStringLiteral("repository")));
    // The log of each run of the maintenance tool goes into the target.
    const QString log = QStringLiteral("InstallationLog.txt");
    QMap<QString, QByteArray> before = KwTest::folderSnapshot(target);
    before.remove(log);

    const QString script = controlScript(at == AtTheRunStart ? scHoldAtTheRunStart : QByteArray(),
                                         QStringLiteral("maintain.qs"));
    QVERIFY(!script.isEmpty());
    QStringList arguments = mode + QStringList { QStringLiteral("--script"), script };
    if (at == AtTheRunStart)
        arguments << QStringLiteral("-v") << holdArgument();
    const KwTest::InstallerRun run
        = interruptRunAt(KwTest::InterruptPoint(at), tool, arguments, SIGTERM, 0);
    QVERIFY2(run.finished && run.exitCode == 3, qPrintable(KwTest::describeRun(run)));
    QMap<QString, QByteArray> after = KwTest::folderSnapshot(target);
    after.remove(log);
    QCOMPARE(after.keys(), before.keys());
    QCOMPARE(after, before);
    QVERIFY2(run.err.contains(line), qPrintable(KwTest::describeRun(run)));
    QVERIFY2(run.err.count("Interrupted") == 1, qPrintable(KwTest::describeRun(run)));
    QCOMPARE(leftInTmp(), QStringList());

    const KwTest::InstallerRun again
        = KwTest::runInstaller(tool, arguments, m_folder.path(), interruptEnvironment({}));
    QVERIFY2(again.finished && again.exitCode == 0, qPrintable(KwTest::describeRun(again)));
    if (mode.isEmpty()) {
        QVERIFY2(!QFileInfo::exists(target), qPrintable(KwTest::describeRun(again)));
    } else if (mode.contains(QStringLiteral("--updater"))) {
        QCOMPARE(KwTest::readFile(target + QStringLiteral("/demokit/README")),
                 QByteArray("Demo kit 1.1.0.\n"));
    } else {
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/p1/a0/file0.bin")));
    }
}

// All steps have run when the signal comes, as the maintenance tool is being written: too late
// to cancel. The installation completes, and the line says that its outcome stands.
void tst_Unattended::interruptedAsTheToolIsWritten()
{
    const QString installer = writeDemoKit();
    QVERIFY(!installer.isEmpty());
    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    const QString script = controlScript(scHoldAtTheToolWrite);
    QVERIFY(!script.isEmpty());
    const QStringList arguments { QStringLiteral("--script"), script,
                                  QStringLiteral("TargetDir=") + target,
                                  QStringLiteral("Select=") + KwTest::scUnattendedSelection,
                                  holdArgument() };

    const KwTest::InstallerRun run
        = interruptRunAt(AtTheToolWrite, installer, arguments, SIGTERM, 0);
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(KwTest::describeRun(run)));
    QVERIFY2(run.err.contains("Interrupted by SIGTERM as the run was ending: it was not canceled, "
                              "and its outcome stands.\n"),
             qPrintable(KwTest::describeRun(run)));
    QVERIFY2(run.err.count("Interrupted") == 1, qPrintable(KwTest::describeRun(run)));
    QVERIFY(QFileInfo::exists(target + QStringLiteral("/components.xml")));
    QVERIFY(QFileInfo::exists(target + QStringLiteral("/p0/a0/file0.bin")));
    QCOMPARE(KwTest::readFile(target + QStringLiteral("/demokit/README")),
             QByteArray("Demo kit 1.0.0.\n"));
    QVERIFY(QFileInfo(target
                      + QStringLiteral("/DemoKitMaintenanceTool.app/Contents/MacOS/"
                                       "DemoKitMaintenanceTool"))
                .isExecutable());
    QCOMPARE(leftInTmp(), QStringList());
}

QTEST_GUILESS_MAIN(tst_Unattended)
#include "tst_unattended.moc"
