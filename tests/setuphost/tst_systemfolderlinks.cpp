// Runs into a folder that only root may write (the fixture: setuphost/systemfolderfixture.h),
// where another user was lent a folder of the installation and puts a link in the place of one
// of its folders while runs of root's helper remove and write there (tst_systemfolderlent.cpp:
// while a package's steps act there):
// - that user swaps a folder of it for a link to a folder of root's outside while a removal
//   deletes in it: nothing outside changes;
// - that user exchanges a folder for a link to a file of another component just before the Add
//   sets the folder's mode: no mode changes; swapped for a link to another component's folder
//   before a removal or an update, nothing of that component changes, and the run says what it
//   left.
// Skipped where there is no root, setpriv or sudo.
#include "setuphost/setuphostrun.h"
#include "setuphost/systemfolderfixture.h"

#include "common/testutils.h"

#include <QDeadlineTimer>
#include <QtTest>

#include <csignal>
#include <unistd.h>

using namespace KwTest;

namespace {

const uint scUser = scSystemFolderUser;
const uint scStranger = scSystemFolderStranger;
const char *const scPython = scSystemPython;

} // namespace

class tst_SystemFolderLinks : public QObject, public SystemFolderFixture
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { initSystemFolder(); }
    void cleanupTestCase() { tearDownSystemFolder(); }
    void cleanup() { cleanUpSystemFolder(); }

    void folderSwappedDuringRemoval_data();
    void folderSwappedDuringRemoval();
    void folderExchangedBeforeItsMode();
    void linkToAnotherComponent_data();
    void linkToAnotherComponent();
};

void tst_SystemFolderLinks::folderSwappedDuringRemoval_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("the component") << QStringList { QStringLiteral("--manage-packages"),
                                                    QStringLiteral("Remove=demokit.extra.p0") };
    QTest::newRow("everything") << QStringList();
}

// The folder p0 of the installation is lent to another user, who may rename what it holds. That
// user's loop waits until the removal deletes in p0/a0, renames p0/a0 away and puts a link to a
// folder of root's outside in its place, which holds files of the same names. The removal goes
// on as far as it may: nothing outside changes, and what it could not reach from inside the
// installation stays, the link named on standard error with exit code 1; a complete removal that
// removes the whole folder after all ends with exit code 0.
void tst_SystemFolderLinks::folderSwappedDuringRemoval()
{
    QFETCH(QStringList, arguments);
    if (!QFileInfo::exists(QLatin1String(scPython)))
        QSKIP("The other user's loop is a python3 script.");
    const int files = 300;
    const QString kit = filePath(QStringLiteral("swapkit"));
    QString installer = kit + QStringLiteral("/DemoKit.app/Contents/MacOS/DemoKit");
    if (!QFileInfo::exists(installer)) {
        DemoKitOptions options;
        options.packages = 1;
        options.filesPerArchive = files;
        options.fileSize = 64;
        options.holdStep = false;
        installer = writeDemoKitBundle(kit, options);
        QVERIFY(!installer.isEmpty());
    }
    const QString swapTarget = filePath(QStringLiteral("system/SwapKit"));
    const QString swapTool = swapTarget + QLatin1String(scDemoToolPath);
    QVERIFY(writeRule(rootPrograms() << installer << swapTool));
    const auto removeTarget = qScopeGuard([&swapTarget] { QDir(swapTarget).removeRecursively(); });
    // Root's folder outside the installation, with files of the names the removal deletes.
    const QString outside = filePath(QStringLiteral("outside"));
    for (int f = 0; f < files; ++f)
        QVERIFY(writeFile(outside + QStringLiteral("/file%1.bin").arg(f), "root's own"));
    const QMap<QString, QByteArray> outsideBefore = folderSnapshot(outside);
    const QString swapper = QStringLiteral("import os, sys, time\n"
                                           "a0, moved, outside = sys.argv[1:4]\n"
                                           "full = len(os.listdir(a0))\n"
                                           "print('ready', full, flush=True)\n"
                                           "deadline = time.monotonic() + 300\n"
                                           "left = full\n"
                                           "while left == full and time.monotonic() < deadline:\n"
                                           "    try:\n"
                                           "        left = len(os.listdir(a0))\n"
                                           "    except OSError:\n"
                                           "        left = -1\n"
                                           "if 0 < left < full:\n"
                                           "    os.rename(a0, moved)\n"
                                           "    os.symlink(outside, a0)\n"
                                           "    print('swapped', left, flush=True)\n"
                                           "else:\n"
                                           "    print('missed', left, flush=True)\n");

    // The loop may come too late on a loaded machine: the removal is then tried again.
    bool swapped = false;
    for (int attempt = 0; attempt < 3 && !swapped; ++attempt) {
        QDir(swapTarget).removeRecursively();
        const InstallerRun installed
            = runAs(scUser, installer,
                    { QStringLiteral("--script"), demoScript(QStringLiteral("install.qs")),
                      QStringLiteral("TargetDir=") + swapTarget,
                      QStringLiteral("Select=demokit.base,demokit.extra.p0") });
        QVERIFY2(installed.exitCode == 0, qPrintable(describeRun(installed)));
        const QString folder = swapTarget + QStringLiteral("/p0");
        QVERIFY(giveTo(folder, scStranger));

        QProcess loop;
        loop.start(QStringLiteral("setpriv"),
                   { QStringLiteral("--reuid=%1").arg(scStranger),
                     QStringLiteral("--regid=%1").arg(scStranger), QStringLiteral("--clear-groups"),
                     QLatin1String(scPython), QStringLiteral("-c"), swapper,
                     folder + QStringLiteral("/a0"), folder + QStringLiteral("/a0.moved"),
                     outside });
        QVERIFY(loop.waitForStarted(scInstallerRunTimeout));
        QDeadlineTimer ready(scInstallerRunTimeout);
        while (!loop.canReadLine() && loop.state() == QProcess::Running && !ready.hasExpired())
            loop.waitForReadyRead(100);
        QVERIFY2(loop.readLine().startsWith("ready"), loop.readAllStandardError().constData());

        const InstallerRun removed = runAs(
            scUser, swapTool,
            QStringList { QStringLiteral("--script"), demoScript(QStringLiteral("maintain.qs")) }
                + arguments);
        // A loop that never saw the removal delete there waits for nothing now.
        if (!loop.waitForFinished(10000)) {
            loop.kill();
            loop.waitForFinished(scInstallerRunTimeout);
        }
        const QByteArray said = loop.readAllStandardOutput().trimmed();
        // Whether the loop came in time or not, nothing outside changed.
        QCOMPARE(folderSnapshot(outside), outsideBefore);
        QVERIFY2(removed.finished, qPrintable(describeRun(removed)));
        QVERIFY(helpersLeftAfter(swapTool, 10000).isEmpty());
        swapped = said.startsWith("swapped");
        if (!swapped) {
            qDebug("The loop came too late (%s): the removal is tried again.", said.constData());
            continue;
        }
        if (arguments.isEmpty() && removed.exitCode == 0) {
            QVERIFY(!QFileInfo::exists(swapTarget));
            continue;
        }
        // The link is named, as in a run of the installation's own user: what the helper met
        // on the way is the link, not each file it did not remove.
        QVERIFY2(removed.exitCode == 1, qPrintable(describeRun(removed)));
        QVERIFY2(lines(removed.err)
                     .contains(QStringLiteral("Could not remove %1/a0: a link is there, where the "
                                              "installation had a folder")
                                   .arg(folder)),
                 qPrintable(lines(removed.err)));
        if (!arguments.isEmpty()) {
            QCOMPARE(installedComponents(swapTarget).keys(),
                     QStringList { QStringLiteral("demokit.base") });
        }
    }
    QVERIFY2(swapped, "The other user's loop never found the removal deleting in p0/a0.");
}

// The folder p1 of the installation is lent to another user. The Add of p1 is stopped just
// before it sets the mode of its folder p1/a0 (the extraction's files are all written), and the
// other user exchanges that folder for a link to a file of p0 in one step (renameat2 with
// RENAME_EXCHANGE, as a loop of theirs does again and again): the mode is set on the folder the
// helper opens without following a link, so no file changes its mode, and the Add ends as it
// would without it.
void tst_SystemFolderLinks::folderExchangedBeforeItsMode()
{
    if (!QFileInfo::exists(QLatin1String(scPython)))
        QSKIP("The other user's exchange is a python3 script.");
    const InstallerRun installed = installLinkKit(QStringLiteral("demokit.base,demokit.extra.p0"));
    QVERIFY2(installed.exitCode == 0, qPrintable(describeRun(installed)));
    const QMap<QString, QString> p0Before = entriesWithModes(target() + QStringLiteral("/p0"));
    const QMap<QString, QString> baseBefore
        = entriesWithModes(target() + QStringLiteral("/demokit"));

    const QString folder = target() + QStringLiteral("/p1/a0");
    QProcessEnvironment stopping = environment();
    stopping.insert(QStringLiteral("KITWARDEN_TEST_STOP_BEFORE_FOLDER_MODE"), folder);
    QProcess process;
    QVERIFY(startAs(&process, scUser, tool(),
                    { QStringLiteral("--script"), demoScript(QStringLiteral("maintain.qs")),
                      QStringLiteral("--manage-packages"), QStringLiteral("Add=demokit.extra.p1") },
                    stopping));
    auto resume = qScopeGuard([&process] { ::kill(pid_t(process.processId()), SIGCONT); });
    QVERIFY2(waitUntilStopped(&process), process.readAllStandardError().constData());
    QVERIFY(QFileInfo(folder).isDir());

    QVERIFY(giveTo(target() + QStringLiteral("/p1"), scStranger));
    const QString exchange
        = QStringLiteral("import ctypes, os, sys\n"
                         "folder, target = sys.argv[1:3]\n"
                         "link = folder + '.link'\n"
                         "os.symlink(target, link)\n"
                         "libc = ctypes.CDLL(None, use_errno=True)\n"
                         "if libc.renameat2(-100, folder.encode(), -100, link.encode(), 2) != 0:\n"
                         "    raise OSError(ctypes.get_errno(), 'renameat2')\n"
                         "print('exchanged', flush=True)\n");
    QProcess stranger;
    QCOMPARE(
        startStrangersScript(&stranger, exchange, { folder, QStringLiteral("../p0/a0/file0.bin") }),
        QByteArray("exchanged"));
    stranger.waitForFinished(scInstallerRunTimeout);
    QVERIFY(QFileInfo(folder).isSymLink());
    resume.dismiss();
    QCOMPARE(::kill(pid_t(process.processId()), SIGCONT), 0);

    const InstallerRun added = finishInstallerRun(&process);
    QVERIFY2(added.finished && added.exitCode == 0, qPrintable(describeRun(added)));
    QVERIFY(QFileInfo(folder).isSymLink());
    QCOMPARE(entriesWithModes(target() + QStringLiteral("/p0")), p0Before);
    QCOMPARE(entriesWithModes(target() + QStringLiteral("/demokit")), baseBefore);
    QVERIFY(installedComponents(target()).contains(QStringLiteral("demokit.extra.p1")));
}

void tst_SystemFolderLinks::linkToAnotherComponent_data()
{
    QTest::addColumn<bool>("update");
    QTest::addColumn<bool>("absolute");
    QTest::newRow("removal, a relative link") << false << false;
    QTest::newRow("removal, an absolute link") << false << true;
    QTest::newRow("update, a relative link") << true << false;
}

// The folder p0 of the installation is lent to another user, who moves p0/a0 away and puts a
// link to p1's folder a0 in its place. A removal of p0, or an update of it, follows no link: every
// file of p1 stays as it was (content, mode, owner), p1 stays installed, and the run ends with
// exit code 1, saying what it left (the removal) or why it failed (the update, rolled back).
void tst_SystemFolderLinks::linkToAnotherComponent()
{
    QFETCH(bool, update);
    QFETCH(bool, absolute);
    const InstallerRun installed
        = installLinkKit(QStringLiteral("demokit.base,demokit.extra.p0,demokit.extra.p1"));
    QVERIFY2(installed.exitCode == 0, qPrintable(describeRun(installed)));
    if (update) {
        QVERIFY(
            !linkKitInstaller({ { QStringLiteral("demokit.extra.p0"), QStringLiteral("2.0.0") } })
                 .isEmpty());
    }

    const QString p0 = target() + QStringLiteral("/p0");
    QVERIFY(giveTo(p0, scStranger));
    QVERIFY(::rename(QFile::encodeName(p0 + QStringLiteral("/a0")).constData(),
                     QFile::encodeName(p0 + QStringLiteral("/a0.moved")).constData())
            == 0);
    const QString link
        = absolute ? target() + QStringLiteral("/p1/a0") : QStringLiteral("../p1/a0");
    QVERIFY(QFile::link(link, p0 + QStringLiteral("/a0")));
    const QMap<QString, QString> p1Before = entriesWithModes(target() + QStringLiteral("/p1"));
    QVERIFY(!p1Before.isEmpty());

    const InstallerRun run = update ? maintain({ QStringLiteral("--updater") })
                                    : maintain({ QStringLiteral("--manage-packages"),
                                                 QStringLiteral("Remove=demokit.extra.p0") });
    QVERIFY2(run.finished && run.exitCode == 1, qPrintable(describeRun(run)));
    QCOMPARE(entriesWithModes(target() + QStringLiteral("/p1")), p1Before);
    QVERIFY(installedComponents(target()).contains(QStringLiteral("demokit.extra.p1")));
    QVERIFY(QFileInfo(p0 + QStringLiteral("/a0")).isSymLink());
    const QString linkPath = p0 + QStringLiteral("/a0");
    QVERIFY2(
        lines(run.err).contains(
            update
                ? QStringLiteral("is reached through the link %1").arg(linkPath)
                : QStringLiteral(
                      "Could not remove %1: a link is there, where the installation had a folder")
                      .arg(linkPath)),
        qPrintable(lines(run.err)));
    QVERIFY(helpersLeftAfter(tool(), 10000).isEmpty());
}

QTEST_GUILESS_MAIN(tst_SystemFolderLinks)
#include "tst_systemfolderlinks.moc"
