// Unattended runs under small limits of the system (see unattendedruns.h), set in the program's
// process as `ulimit -n` and `ulimit -v` set them in a shell. A run ends by itself: installed
// (exit code 0), or with exit code 1 and a reason that names the limit; never by a signal, and
// it leaves nothing in its temporary folder. Below what a run needs it says so at once; a soft
// limit of open files below that is raised to the hard one, and the run installs. The script
// engine reserves 2 GiB of address space when it is made, and a run under a smaller limit of
// address space ends at once with the reason; under a limit with room for the run it installs.
// (What a step does where a descriptor runs out during the run is tst_core_processlimits'.)
#include "setuphost/unattendedruns.h"

#include "common/installerrun.h"

#include <QtTest>

#include <sys/resource.h>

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
};

void tst_UnattendedLimits::runEndsUnderLimit_data()
{
    QTest::addColumn<quint64>("openFiles");
    QTest::addColumn<bool>("softOnly");
    QTest::addColumn<quint64>("addressSpaceKiB");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("reason");

    QTest::newRow("16 open files")
        << quint64(16) << false << quint64(0) << 1
        << QStringLiteral("The limit of open files (ulimit -n) is 16, and this program needs 32 "
                          "open at once at least");
    QTest::newRow("16 open files, more allowed")
        << quint64(16) << true << quint64(0) << 0 << QString();
    QTest::newRow("1,000,000 KiB of address space")
        << quint64(0) << false << quint64(1000000) << 1
        << QStringLiteral("The limit of address space (ulimit -v) is 1000000 KiB, and this "
                          "program needs");
    QTest::newRow("4,000,000 KiB of address space")
        << quint64(0) << false << quint64(4000000) << 0 << QString();
}

void tst_UnattendedLimits::runEndsUnderLimit()
{
    QFETCH(quint64, openFiles);
    QFETCH(bool, softOnly);
    QFETCH(quint64, addressSpaceKiB);
    QFETCH(int, exitCode);
    QFETCH(QString, reason);
    if (addressSpaceKiB != 0 && addressSanitizer())
        QSKIP("AddressSanitizer reserves terabytes of address space as a program of this build "
              "starts: none starts under a limit of address space.");
    struct rlimit files;
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &files), 0);
    if (softOnly && files.rlim_max != RLIM_INFINITY && files.rlim_max < 64)
        QSKIP("The hard limit of open files here leaves no room to raise the soft one.");

    const QString installer = writeDemoKit();
    QVERIFY(!installer.isEmpty());
    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    KwTest::RunLimits limits;
    limits.openFiles = openFiles;
    limits.addressSpaceKiB = addressSpaceKiB;
    limits.softOnly = softOnly;
    const KwTest::InstallerRun run
        = KwTest::runInstaller(installer,
                               { QStringLiteral("--script"), controlScript(QByteArray()),
                                 QStringLiteral("TargetDir=") + target,
                                 QStringLiteral("Select=") + KwTest::scUnattendedSelection },
                               m_folder.path(), ownTmpEnvironment(), limits);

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

QTEST_GUILESS_MAIN(tst_UnattendedLimits)
#include "tst_unattendedlimits.moc"
