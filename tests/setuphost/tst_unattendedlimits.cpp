// Unattended runs under small limits of the system (see unattendedruns.h), set in the program's
// process as `ulimit -n`, `-v`, `-f`, `-s` and `-u` set them in a shell. A run ends by itself:
// installed (exit code 0), or with exit code 1 and a reason that names the limit; never by a
// signal or a hang, and it leaves nothing in its temporary folder. Below what a run needs it
// says so at once; a soft limit of open files below that is raised to the hard one, and the run
// installs. The script engine reserves 2 GiB of address space when it is made, and a run under a
// smaller limit of address space ends at once with the reason; under a limit with room for the
// run it installs. The soft limit of CPU time met in the middle of a run cancels it as an
// interrupt does: it is rolled back, and ends with exit code 1 and the limit named.
// (What a step does where a descriptor runs out during the run is tst_core_processlimits'.)
#include "setuphost/unattendedruns.h"

#include "common/installerrun.h"
#include "common/testutils.h"

#include <QtTest>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Every program of the sanitizer build reserves terabytes of address space at its start for
// AddressSanitizer's shadow memory: none starts under a limit of address space.
bool addressSanitizer()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// A user that nothing else on the machine runs as: the limit of processes counts every process
// of the user.
const uint scLimitedUser = 47103;

// Gives the folder and every folder in it to user, who writes there. Files stay root's, readable
// by all: the program in the bundle is a link to the one built, which must stay root's.
bool giveFolderTo(const QString &folder, uint user)
{
    bool given = ::chown(QFile::encodeName(folder).constData(), user, user) == 0;
    QDirIterator folders(folder,
                         QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                         QDirIterator::Subdirectories);
    while (folders.hasNext())
        given = ::chown(QFile::encodeName(folders.next()).constData(), user, user) == 0 && given;
    return given;
}

// The CPU time process pid has used so far, in seconds; -1 when it cannot be read.
double cpuSecondsOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The fields after the program's name, which may hold blanks and parentheses.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const double ticks = double(::sysconf(_SC_CLK_TCK));
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) / ticks;
}

// The run spins as it starts its steps, until the file "go" is in the folder named by the value
// "Hold".
const QByteArray scSpinAtTheRunStart = R"(
var demoReady = Controller.prototype.ReadyForInstallationPageCallback;
Controller.prototype.ReadyForInstallationPageCallback = function()
{
    installer.installationStarted.connect(function() {
        installer.execute("/bin/touch", [installer.value("Hold") + "/held"]);
        var end = Date.now() + 120000;
        while (!installer.fileExists(installer.value("Hold") + "/go") && Date.now() < end) {}
    });
    demoReady.call(this);
}
)";

} // namespace

class tst_UnattendedLimits : public KwTest::UnattendedRuns
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { startServer(); }
    void cleanupTestCase() { stopServer(); }
    void init() { renew(); }

    void runEndsUnderLimit_data();
    void runEndsUnderLimit();
    void cpuTimeLimitEndsTheRun();
};

void tst_UnattendedLimits::runEndsUnderLimit_data()
{
    QTest::addColumn<char>("limit"); // the option of ulimit
    QTest::addColumn<quint64>("value");
    QTest::addColumn<bool>("softOnly");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("reason");

    const QString openFiles = QStringLiteral("The limit of open files (ulimit -n) is %1, and this "
                                             "program needs ");
    QTest::newRow("16 open files") << 'n' << quint64(16) << false << 1 << openFiles.arg(16);
    // Each thread's event loop takes a descriptor for its wake-up as it starts, where nothing
    // could end the run but a signal: the start leaves room for them all.
    for (const quint64 files : { 32, 36, 40 }) {
        QTest::addRow("%d open files", int(files))
            << 'n' << files << false << 1 << openFiles.arg(files);
    }
    QTest::newRow("16 open files, more allowed") << 'n' << quint64(16) << true << 0 << QString();
    QTest::newRow("1,000,000 KiB of address space")
        << 'v' << quint64(1000000) << false << 1
        << QStringLiteral("The limit of address space (ulimit -v) is 1000000 KiB, and this "
                          "program needs");
    QTest::newRow("4,000,000 KiB of address space")
        << 'v' << quint64(4000000) << false << 0 << QString();
    // Below the maintenance tool's copy of the program, in either build (the checked one's is
    // smaller than 1 MiB).
    for (const quint64 kibibytes : { 64, 512 }) {
        QTest::addRow("%d KiB of file size", int(kibibytes))
            << 'f' << kibibytes << false << 1
            << QStringLiteral("The limit of file size (ulimit -f) is %1 KiB, and this program "
                              "writes files of ")
                   .arg(kibibytes);
    }
    for (const quint64 kibibytes : { 64, 96 }) {
        QTest::addRow("%d KiB of stack", int(kibibytes))
            << 's' << kibibytes << false << 1
            << QStringLiteral("The limit of stack size (ulimit -s) is %1 KiB, and this program "
                              "needs ")
                   .arg(kibibytes);
    }
    // As a user of its own, whose processes nothing else counts: root's are not limited.
    for (const quint64 processes : { 3, 8, 12 }) {
        QTest::addRow("%d processes", int(processes))
            << 'u' << processes << false << 1
            << QStringLiteral("The limit of processes (ulimit -u) is %1, and this user runs ")
                   .arg(processes);
    }
    QTest::newRow("1,000 processes") << 'u' << quint64(1000) << false << 0 << QString();
}

void tst_UnattendedLimits::runEndsUnderLimit()
{
    QFETCH(char, limit);
    QFETCH(quint64, value);
    QFETCH(bool, softOnly);
    QFETCH(int, exitCode);
    QFETCH(QString, reason);
    if (limit == 'v' && addressSanitizer())
        QSKIP("AddressSanitizer reserves terabytes of address space as a program of this build "
              "starts: none starts under a limit of address space.");
    struct rlimit files;
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &files), 0);
    if (softOnly && files.rlim_max != RLIM_INFINITY && files.rlim_max < 128)
        QSKIP("The hard limit of open files here leaves no room to raise the soft one.");
    KwTest::RunLimits limits;
    limits.softOnly = softOnly;
    switch (limit) {
    case 'n':
        limits.openFiles = value;
        break;
    case 'v':
        limits.addressSpaceKiB = value;
        break;
    case 'f':
        limits.fileSizeKiB = value;
        break;
    case 's':
        limits.stackKiB = value;
        break;
    default:
        if (::geteuid() != 0)
            QSKIP("Runs as a user of its own need root.");
        limits.processes = value;
        limits.user = scLimitedUser;
        break;
    }

    const QString installer = writeDemoKit();
    QVERIFY(!installer.isEmpty());
    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    QProcessEnvironment environment = ownTmpEnvironment();
    if (limits.user != 0) {
        // Its home and runtime folder are the user's own, as everything else the run writes.
        for (const char *name : { "HOME", "XDG_RUNTIME_DIR" }) {
            const QString folder = m_folder.filePath(QLatin1String(name));
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(QFile::setPermissions(folder,
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            environment.insert(QLatin1String(name), folder);
        }
        QVERIFY(giveFolderTo(m_folder.path(), limits.user));
    }
    const KwTest::InstallerRun run
        = KwTest::runInstaller(installer,
                               { QStringLiteral("--script"), controlScript(QByteArray()),
                                 QStringLiteral("TargetDir=") + target,
                                 QStringLiteral("Select=") + KwTest::scUnattendedSelection },
                               m_folder.path(), environment, limits);

    QVERIFY2(run.finished && run.exitCode == exitCode, qPrintable(KwTest::describeRun(run)));
    if (exitCode == 0) {
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/components.xml")));
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/p0/a0/file0.bin")));
    } else {
        QVERIFY2(run.err.contains(reason.toUtf8()), qPrintable(KwTest::describeRun(run)));
        QVERIFY2(!QFileInfo::exists(target), qPrintable(KwTest::describeRun(run)));
    }
    QCOMPARE(leftInTmp(), QStringList());
}

// The soft limit of CPU time (ulimit -St) passes while the run spins in its first step: SIGXCPU
// is taken as a cancel that names the limit, the run rolls back and ends as failed, never killed
// half way by the signal. (A start slow enough to pass the limit before it ends the same way.)
void tst_UnattendedLimits::cpuTimeLimitEndsTheRun()
{
    const quint64 seconds = 3;
    const QString installer = writeDemoKit();
    QVERIFY(!installer.isEmpty());
    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    const QString hold = m_folder.filePath(QStringLiteral("hold"));
    QVERIFY(QDir().mkpath(hold));
    const QString script = controlScript(scSpinAtTheRunStart);
    QVERIFY(!script.isEmpty());
    KwTest::RunLimits limits;
    limits.cpuSeconds = seconds;
    limits.softOnly = true;
    KwTest::LimitedProcess process(limits);
    QVERIFY(KwTest::startInstaller(&process, installer,
                                   { QStringLiteral("--script"), script,
                                     QStringLiteral("TargetDir=") + target,
                                     QStringLiteral("Select=") + KwTest::scUnattendedSelection,
                                     QStringLiteral("Hold=") + hold },
                                   m_folder.path(), ownTmpEnvironment()));
    QDeadlineTimer deadline(KwTest::scInstallerRunTimeout);
    while (process.state() == QProcess::Running && !deadline.hasExpired()
           && !(QFileInfo::exists(hold + QStringLiteral("/held"))
                && cpuSecondsOf(process.processId()) > seconds + 0.5)) {
        process.waitForFinished(20);
    }
    KwTest::writeFile(hold + QStringLiteral("/go"), QByteArray());
    const KwTest::InstallerRun run = KwTest::finishInstallerRun(&process);

    QVERIFY2(run.finished && run.exitCode == 1, qPrintable(KwTest::describeRun(run)));
    QVERIFY2(run.err.contains(QStringLiteral("Interrupted by SIGXCPU (the limit of CPU time "
                                             "(ulimit -t) of %1 seconds was reached): the run is "
                                             "canceled, as with Cancel.\n")
                                  .arg(seconds)
                                  .toUtf8()),
             qPrintable(KwTest::describeRun(run)));
    QVERIFY2(!QFileInfo::exists(target), qPrintable(KwTest::describeRun(run)));
    QCOMPARE(leftInTmp(), QStringList());
}

QTEST_GUILESS_MAIN(tst_UnattendedLimits)
#include "tst_unattendedlimits.moc"
