// What a removal leaves, run as a user runs it: the built setuphost in the demo kit's bundle,
// offscreen, driven by demo/install.qs and demo/maintain.qs. The complete removal takes what is
// the installation's and leaves what is not, and says so on standard error: another file system
// mounted inside the target (a user's folder bound there, also over a folder of the
// installation's, or the installation's folder made read-only; each in a mount namespace of the
// removal's own, skipped where none can be made), and another installation made inside it,
// before or while the removal runs, which stays whole with its maintenance tool. A removal, the
// complete one or the package manager's of a component, that could not do everything (files
// that cannot be deleted, an error that nobody answered and that was taken as Ignore) ends with
// exit code 1 and one line that names the first thing left, the system's reason and how many
// more; a complete removal that could not finish keeps the maintenance tool and the records it
// needs, and run again once the cause is gone it finishes; so does one that could not look at
// what it removes (a folder without search permission), as the user who owns the installation
// runs it. Each compares the whole folder around the target before and after.
#include "common/demokit.h"
#include "common/installerrun.h"
#include "common/repobuilder.h"
#include "common/testfolder.h"
#include "common/testutils.h"
#include "setuphost/setuphostrun.h"

#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Tree = QMap<QString, QByteArray>;

const QString scTool
    = QStringLiteral("DemoKitMaintenanceTool.app/Contents/MacOS/DemoKitMaintenanceTool");
const QString scInstallScript = QStringLiteral(KW_SOURCE_DIR "/demo/install.qs");
const QString scMaintainScript = QStringLiteral(KW_SOURCE_DIR "/demo/maintain.qs");

// The entries of tree whose path is prefix or lies inside it.
Tree subtree(const Tree &tree, const QString &prefix)
{
    Tree result;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (it.key() == prefix || it.key().startsWith(prefix + QLatin1Char('/')))
            result.insert(it.key(), it.value());
    }
    return result;
}

// What a complete removal leaves in the test's place of the tree before it: the user's folder,
// the target's folder, and the entries at kept with everything in them.
Tree leftByRemoval(const Tree &before, const QStringList &kept)
{
    Tree expected = subtree(before, QStringLiteral("user"));
    expected.insert(QStringLiteral("Kit"), "<dir>");
    for (const QString &path : kept) {
        const Tree part = subtree(before, path);
        for (auto it = part.cbegin(); it != part.cend(); ++it)
            expected.insert(it.key(), it.value());
    }
    return expected;
}

// What a removal that could not finish keeps of the tree before it, to be run again once the
// cause is gone: the maintenance tool's bundle, its data file and the installation's records.
// The installed-packages record is written anew (without the components it removed).
const QString scRecord = QStringLiteral("Kit/components.xml");
Tree keptForRerun(const Tree &before)
{
    Tree kept = subtree(before, QStringLiteral("Kit/DemoKitMaintenanceTool.app"));
    for (const QString &name : { QStringLiteral("Kit/DemoKitMaintenanceTool.dat"),
                                 QStringLiteral("Kit/DemoKitMaintenanceTool.ini"),
                                 QStringLiteral("Kit/network.xml"), scRecord }) {
        if (before.contains(name))
            kept.insert(name, before.value(name));
    }
    return kept;
}

// The journal of the steps that a removal that could not finish has undone, which it keeps with
// the maintenance tool for the run that finishes it: as that run wrote it.
Tree removalJournalIn(const Tree &after)
{
    return subtree(after, QStringLiteral("Kit/.DemoKitMaintenanceTool.removal"));
}

// The tree after a run, with the installed-packages record as expected says when it is there:
// the run writes it anew.
Tree withRecordOf(Tree after, const Tree &expected)
{
    if (after.contains(scRecord) && expected.contains(scRecord))
        after.insert(scRecord, expected.value(scRecord));
    return after;
}

// The line a removal writes about the folders it left in place, where nobody sees its box.
QByteArray keptLine(const QString &folder, const QString &reason)
{
    return QStringLiteral("Left in place (removalKeptFolders, answered Ok without a user): Left in "
                          "place with everything in it, as it is not this installation's: %1 "
                          "(%2).\n")
        .arg(folder, reason)
        .toLocal8Bit();
}

// kit.m makes the folder "data" with a step of its own, besides its file.
const QByteArray scFolderScript = R"(function Component() {}

Component.prototype.createOperations = function()
{
    component.createOperations();
    component.addOperation("Mkdir", "@TargetDir@/data");
}
)";

} // namespace

class tst_RemovalLeaves : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void mountsInsideTheTarget_data();
    void mountsInsideTheTarget();
    void nestedInstallation_data();
    void nestedInstallation();
    void filesThatCannotBeDeleted();
    void errorIgnoredWithoutUser_data();
    void errorIgnoredWithoutUser();
    void folderWithoutSearchPermission_data();
    void folderWithoutSearchPermission();

private:
    QProcessEnvironment environment() const;
    KwTest::InstallerRun install(const QString &target, const QStringList &more = {}) const;
    QString place() const { return m_folder.filePath(QStringLiteral("place")); }
    QString target() const { return place() + QStringLiteral("/Kit"); }

    KwTest::TestFolder m_folder;
    QString m_installer;
};

void tst_RemovalLeaves::init()
{
    QVERIFY(m_folder.renew());
    KwTest::DemoKitOptions options;
    options.packages = 1;
    m_installer = KwTest::writeDemoKitBundle(m_folder.path(), options);
    QVERIFY(!m_installer.isEmpty());
    QVERIFY(KwTest::writeFile(place() + QStringLiteral("/user/notes.txt"), "the user's notes\n"));
    QVERIFY(KwTest::writeFile(place() + QStringLiteral("/user/README"), "the user's README\n"));
}

QProcessEnvironment tst_RemovalLeaves::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.remove(QStringLiteral("KW_DEMO_HOLD"));
    return environment;
}

KwTest::InstallerRun tst_RemovalLeaves::install(const QString &target,
                                                const QStringList &more) const
{
    return KwTest::runInstaller(m_installer,
                                QStringList { QStringLiteral("--script"), scInstallScript,
                                              QStringLiteral("TargetDir=") + target }
                                    + more,
                                m_folder.path(), environment());
}

void tst_RemovalLeaves::mountsInsideTheTarget_data()
{
    QTest::addColumn<QString>("mounts"); // shell commands; $T is the target, $U the user's folder
    QTest::addColumn<QString>("mountPoint"); // inside the target
    // Whether what the installation made is left too (under the mount, or on it): then the
    // removal could not remove everything, and fails saying so.
    QTest::addColumn<bool>("installedLeft");

    QTest::newRow("a user's folder bound inside")
        << QStringLiteral("mount --bind \"$U\" \"$T/mnt\"") << QStringLiteral("mnt") << false;
    // The user's folder holds a file of the name of one the installation made there.
    QTest::newRow("a user's folder bound over the installation's")
        << QStringLiteral("mount --bind \"$U\" \"$T/demokit\"") << QStringLiteral("demokit")
        << true;
    QTest::newRow("the installation's folder made read-only")
        << QStringLiteral("mount --bind \"$T/demokit\" \"$T/demokit\" && "
                          "mount -o remount,bind,ro \"$T/demokit\"")
        << QStringLiteral("demokit") << true;
}

void tst_RemovalLeaves::mountsInsideTheTarget()
{
    QFETCH(QString, mounts);
    QFETCH(QString, mountPoint);
    QFETCH(bool, installedLeft);

    QProcessEnvironment namespaced = environment();
    namespaced.insert(QStringLiteral("T"), target());
    namespaced.insert(QStringLiteral("U"), place() + QStringLiteral("/user"));
    const auto runMounted = [&namespaced](const QString &commands, const QString &program,
                                          const QStringList &arguments) {
        return KwTest::runInstaller(
            QStringLiteral("unshare"),
            QStringList { QStringLiteral("--mount"), QStringLiteral("--propagation"),
                          QStringLiteral("private"), QStringLiteral("/bin/sh"),
                          QStringLiteral("-c"), commands + QStringLiteral(" && exec \"$@\""),
                          QStringLiteral("sh"), program }
                + arguments,
            QString(), namespaced);
    };
    if (runMounted(QStringLiteral("mount --bind \"$U\" \"$U\""), QStringLiteral("/bin/true"), {})
            .exitCode
        != 0) {
        QSKIP("No mount namespace can be made here (it needs root and unshare).");
    }

    const KwTest::InstallerRun installed = install(target());
    QVERIFY2(installed.finished && installed.exitCode == 0,
             qPrintable(KwTest::describeRun(installed)));
    QVERIFY(QDir().mkpath(target() + QLatin1Char('/') + mountPoint));
    const Tree before = KwTest::folderSnapshot(place());

    const KwTest::InstallerRun removed
        = runMounted(mounts, target() + QLatin1Char('/') + scTool,
                     { QStringLiteral("--script"), scMaintainScript });
    QVERIFY2(removed.finished && removed.exitCode == (installedLeft ? 1 : 0),
             qPrintable(KwTest::describeRun(removed)));
    QCOMPARE(removed.err.contains("Not everything could be removed: "), installedLeft);
    // The mount was the removal's alone: here the folder under it is as it was, so is the
    // user's folder, and of the installation nothing else is left but, where the removal could
    // not finish, what runs it again.
    Tree expected = leftByRemoval(before, { QStringLiteral("Kit/") + mountPoint });
    const Tree found = KwTest::folderSnapshot(place());
    if (installedLeft)
        expected.unite(keptForRerun(before)).unite(removalJournalIn(found));
    const Tree after = withRecordOf(found, expected);
    QCOMPARE(after.keys(), expected.keys());
    QCOMPARE(after, expected);
    QVERIFY2(removed.err.contains(keptLine(target() + QLatin1Char('/') + mountPoint,
                                           QStringLiteral("another file system is mounted there"))),
             qPrintable(KwTest::describeRun(removed)));
    if (!installedLeft)
        return;

    // Run again without the mount, the removal finishes.
    const KwTest::InstallerRun again = KwTest::runInstaller(
        target() + QLatin1Char('/') + scTool, { QStringLiteral("--script"), scMaintainScript },
        m_folder.path(), environment());
    QVERIFY2(again.finished && again.exitCode == 0, qPrintable(KwTest::describeRun(again)));
    QCOMPARE(KwTest::folderSnapshot(place()), subtree(before, QStringLiteral("user")));
}

void tst_RemovalLeaves::nestedInstallation_data()
{
    QTest::addColumn<bool>("whileRemoving");
    QTest::newRow("installed before the removal") << false;
    QTest::newRow("installed while the removal runs") << true;
}

void tst_RemovalLeaves::nestedInstallation()
{
    QFETCH(bool, whileRemoving);

    const QString nested = target() + QStringLiteral("/sub");
    const KwTest::InstallerRun installed = install(target());
    QVERIFY2(installed.finished && installed.exitCode == 0,
             qPrintable(KwTest::describeRun(installed)));
    if (!whileRemoving) {
        const KwTest::InstallerRun second = install(nested);
        QVERIFY2(second.finished && second.exitCode == 0, qPrintable(KwTest::describeRun(second)));
    }

    // Held in each component's undo until "go" is there, the removal waits while the other
    // installation is made.
    const QString hold = m_folder.filePath(QStringLiteral("hold"));
    QVERIFY(QDir().mkpath(hold));
    QProcessEnvironment removalEnvironment = environment();
    if (whileRemoving)
        removalEnvironment.insert(QStringLiteral("KW_DEMO_HOLD"), hold);
    QProcess process;
    QVERIFY(KwTest::startInstaller(&process, target() + QLatin1Char('/') + scTool,
                                   { QStringLiteral("--script"), scMaintainScript },
                                   m_folder.path(), removalEnvironment));
    Tree before;
    if (whileRemoving) {
        const bool held = QTest::qWaitFor(
            [&]() {
                return QFileInfo::exists(hold + QStringLiteral("/held"))
                    || process.state() == QProcess::NotRunning;
            },
            KwTest::scInstallerRunTimeout);
        const KwTest::InstallerRun second = install(nested);
        before = KwTest::folderSnapshot(place());
        QVERIFY(KwTest::writeFile(hold + QStringLiteral("/go"), QByteArray()));
        QVERIFY(held);
        QVERIFY2(second.finished && second.exitCode == 0, qPrintable(KwTest::describeRun(second)));
    } else {
        before = KwTest::folderSnapshot(place());
    }
    const KwTest::InstallerRun removed = KwTest::finishInstallerRun(&process);
    QVERIFY2(removed.finished && removed.exitCode == 0, qPrintable(KwTest::describeRun(removed)));
    Tree expected = leftByRemoval(before, { QStringLiteral("Kit/sub") });
    QVERIFY(expected.contains(QStringLiteral("Kit/sub/") + scTool));
    Tree after = KwTest::folderSnapshot(place());
    QCOMPARE(after.keys(), expected.keys());
    QCOMPARE(after, expected);
    QVERIFY2(removed.err.contains(
                 keptLine(nested, QStringLiteral("it holds an installation of its own"))),
             qPrintable(KwTest::describeRun(removed)));

    // The other installation is whole: its own maintenance tool removes it.
    const KwTest::InstallerRun second = KwTest::runInstaller(
        nested + QLatin1Char('/') + scTool, { QStringLiteral("--script"), scMaintainScript },
        m_folder.path(), environment());
    QVERIFY2(second.finished && second.exitCode == 0, qPrintable(KwTest::describeRun(second)));
    QCOMPARE(KwTest::folderSnapshot(place()), leftByRemoval(before, {}));
}

// Files of the installation that cannot be deleted (immutable; skipped where that cannot be
// made): the rest goes, they stay with the folders that hold them, and the run ends as the
// failure it is.
void tst_RemovalLeaves::filesThatCannotBeDeleted()
{
    const KwTest::InstallerRun installed = install(target());
    QVERIFY2(installed.finished && installed.exitCode == 0,
             qPrintable(KwTest::describeRun(installed)));
    const QStringList stuck { target() + QStringLiteral("/demokit/README"),
                              target() + QStringLiteral("/demokit/bin/hello") };
    const auto deletable = qScopeGuard([&stuck] {
        QProcess::execute(QStringLiteral("chattr"), QStringList { QStringLiteral("-i") } + stuck);
    });
    if (QProcess::execute(QStringLiteral("chattr"), QStringList { QStringLiteral("+i") } + stuck)
        != 0) {
        QSKIP("No file can be made immutable here (it needs root, chattr and a file system "
              "that has the flag).");
    }
    const Tree before = KwTest::folderSnapshot(place());

    const KwTest::InstallerRun removed = KwTest::runInstaller(
        target() + QLatin1Char('/') + scTool, { QStringLiteral("--script"), scMaintainScript },
        m_folder.path(), environment());
    QVERIFY2(removed.finished && removed.exitCode == 1, qPrintable(KwTest::describeRun(removed)));
    for (const QString &line :
         { QStringLiteral("Error (installationError, answered Ok without a user): Not everything "
                          "could be removed: Could not remove %1/demokit/")
               .arg(target()),
           QStringLiteral(": Operation not permitted (and 1 more)\n") }) {
        QVERIFY2(removed.err.contains(line.toLocal8Bit()),
                 qPrintable(KwTest::describeRun(removed)));
    }
    // The folder holds nothing but the two files (and the folder of one of them); the tool
    // stays to run again.
    const Tree found = KwTest::folderSnapshot(place());
    const Tree expected = leftByRemoval(before, { QStringLiteral("Kit/demokit") })
                              .unite(keptForRerun(before))
                              .unite(removalJournalIn(found));
    QCOMPARE(subtree(expected, QStringLiteral("Kit/demokit")).size(), 4);
    const Tree after = withRecordOf(found, expected);
    QCOMPARE(after.keys(), expected.keys());
    QCOMPARE(after, expected);

    // Once the files may be deleted, the removal run again finishes.
    QCOMPARE(
        QProcess::execute(QStringLiteral("chattr"), QStringList { QStringLiteral("-i") } + stuck),
        0);
    const KwTest::InstallerRun again = KwTest::runInstaller(
        target() + QLatin1Char('/') + scTool, { QStringLiteral("--script"), scMaintainScript },
        m_folder.path(), environment());
    QVERIFY2(again.finished && again.exitCode == 0, qPrintable(KwTest::describeRun(again)));
    QCOMPARE(KwTest::folderSnapshot(place()), subtree(before, QStringLiteral("user")));
}

void tst_RemovalLeaves::errorIgnoredWithoutUser_data()
{
    QTest::addColumn<bool>("everything"); // the complete removal, else the package manager's
    QTest::addColumn<QString>("line"); // on standard error; %1 is the target
    QTest::addColumn<QStringList>("gone"); // from the target, with everything in them
    QTest::addColumn<QStringList>("rewritten"); // the records the run writes anew

    const QString error = QStringLiteral("Error (installationError, answered Ok without a user): ");
    // The target is not deleted as a whole here, so what the step left stays; so does the
    // maintenance tool, which finishes the removal when it is run again.
    QTest::newRow("the complete removal") << true
                                          << error
            + QStringLiteral("Not everything could be removed: Cannot remove directory %1/data: "
                             "Directory not empty\n")
                                          << QStringList { "Kit/m" } << QStringList();
    // What the run did stands: its records are written.
    QTest::newRow("removing the component")
        << false
        << error
            + QStringLiteral("Not everything could be done: Cannot remove directory %1/data: "
                             "Directory not empty\n")
        << QStringList("Kit/m")
        << QStringList { "Kit/DemoKitMaintenanceTool.dat", "Kit/DemoKitMaintenanceTool.ini",
                         "Kit/InstallationLog.txt", "Kit/components.xml" };
}

// A step's undo fails (a folder it made holds the user's file) and nobody answers the question:
// after the automatic retries the run goes on as Ignore would, and ends as a failure that names
// what was left.
void tst_RemovalLeaves::errorIgnoredWithoutUser()
{
    QFETCH(bool, everything);
    QFETCH(QString, line);
    QFETCH(QStringList, gone);
    QFETCH(QStringList, rewritten);

    KwTest::RepoPackage package;
    package.name = QStringLiteral("kit.m");
    package.isDefault = QStringLiteral("true");
    package.archives.insert(QStringLiteral("content.7z"), { { QStringLiteral("m/x"), "x\n" } });
    package.scriptName = QStringLiteral("installscript.qs");
    package.script = scFolderScript;
    KwTest::RepoBuilder builder;
    builder.setApplication(QStringLiteral("Demo Kit"), QStringLiteral("1.0.0"));
    builder.setChecksum(true);
    builder.addPackage(package);
    const QString repository = m_folder.filePath(QStringLiteral("repository"));
    QVERIFY(QDir(repository).removeRecursively());
    QVERIFY(builder.write(repository));

    const QString removeTargetDir = QStringLiteral("RemoveTargetDir=false");
    const KwTest::InstallerRun installed = install(target(), { removeTargetDir });
    QVERIFY2(installed.finished && installed.exitCode == 0,
             qPrintable(KwTest::describeRun(installed)));
    QCOMPARE(KwTest::readFile(target() + QStringLiteral("/m/x")), QByteArray("x\n"));
    QVERIFY(KwTest::writeFile(target() + QStringLiteral("/data/notes.txt"), "notes\n"));
    const Tree before = KwTest::folderSnapshot(place());

    // The package manager's run is left on its finished page, which then ends it with its
    // outcome: how the page is closed plays no part.
    const QString staying = m_folder.filePath(QStringLiteral("staying.qs"));
    QVERIFY(KwTest::writeFile(staying,
                              KwTest::readFile(scMaintainScript)
                                  + "\nController.prototype.FinishedPageCallback = "
                                    "function() {}\n"));
    QProcessEnvironment runEnvironment = environment();
    runEnvironment.insert(QStringLiteral("KITWARDEN_UNATTENDED_IDLE_TIMEOUT"), QStringLiteral("1"));
    const QStringList arguments = everything
        ? QStringList { QStringLiteral("--script"), scMaintainScript, removeTargetDir }
        : QStringList { QStringLiteral("--manage-packages"), QStringLiteral("--script"), staying,
                        QStringLiteral("Remove=kit.m") };
    const KwTest::InstallerRun removed = KwTest::runInstaller(
        target() + QLatin1Char('/') + scTool, arguments, m_folder.path(), runEnvironment);
    QVERIFY2(removed.finished && removed.exitCode == 1, qPrintable(KwTest::describeRun(removed)));
    QVERIFY2(removed.err.contains(line.arg(target()).toLocal8Bit()),
             qPrintable(KwTest::describeRun(removed)));

    // The component's file went (and with the complete removal the maintenance tool); the
    // folder stays with the user's file, and so does the rest as it was.
    Tree expected = before;
    for (const QString &path : qAsConst(gone)) {
        for (const QString &entry : subtree(before, path).keys())
            expected.remove(entry);
    }
    QVERIFY(expected.contains(QStringLiteral("Kit/data/notes.txt")));
    Tree after = KwTest::folderSnapshot(place());
    if (everything)
        expected.unite(removalJournalIn(after));
    for (const QString &record : qAsConst(rewritten)) {
        QVERIFY(after.contains(record));
        after.insert(record, expected.value(record));
    }
    QCOMPARE(after.keys(), expected.keys());
    QCOMPARE(after, expected);
    if (!everything) {
        // The component stays installed, for a later run to finish its undo.
        const QByteArray record = KwTest::readFile(target() + QStringLiteral("/components.xml"));
        QVERIFY2(record.contains("<Name>kit.m</Name>"), record.constData());
        return;
    }

    // The user takes their file away, and the removal run again finishes: the step's folder,
    // the maintenance tool and the installed-packages record go; the tool's data file and
    // configuration stay, as "RemoveTargetDir" false leaves them.
    QVERIFY(QFile::remove(target() + QStringLiteral("/data/notes.txt")));
    const KwTest::InstallerRun again = KwTest::runInstaller(
        target() + QLatin1Char('/') + scTool, arguments, m_folder.path(), runEnvironment);
    QVERIFY2(again.finished && again.exitCode == 0, qPrintable(KwTest::describeRun(again)));
    for (const QString &path : { QStringLiteral("Kit/data"), QStringLiteral("Kit/components.xml"),
                                 QStringLiteral("Kit/DemoKitMaintenanceTool.app") }) {
        for (const QString &entry : subtree(before, path).keys())
            expected.remove(entry);
    }
    // So does the journal of the first run: the removal is complete.
    for (const QString &entry : removalJournalIn(expected).keys())
        expected.remove(entry);
    after = KwTest::folderSnapshot(place());
    QCOMPARE(after.keys(), expected.keys());
    QCOMPARE(after, expected);
}

void tst_RemovalLeaves::folderWithoutSearchPermission_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("operations"); // p0's steps; %1 is the test's place
    QTest::addColumn<QString>("closed"); // made 0600; below the test's place, as gone is
    QTest::addColumn<QString>("gone"); // what the run again removes
    QTest::addColumn<QString>("line"); // on standard error; %1 is the test's place
    const QStringList everything { QStringLiteral("--script"), scMaintainScript };
    QTest::newRow("the complete removal")
        << everything << QByteArray() << QStringLiteral("Kit/p0/a0") << QStringLiteral("Kit/p0/a0")
        << QStringLiteral("Not everything could be removed: Could not remove %1/Kit/p0/a0/");
    QTest::newRow("removing the component")
        << QStringList { QStringLiteral("--manage-packages"), QStringLiteral("--script"),
                         scMaintainScript, QStringLiteral("Remove=demokit.extra.p0") }
        << QByteArray() << QStringLiteral("Kit/p0/a0") << QStringLiteral("Kit/p0/a0")
        << QStringLiteral("Not everything could be done: Could not remove %1/Kit/p0/a0/");
    // The folders a step made in a folder of the user's, which the user closes.
    QTest::newRow("folders a step made outside")
        << everything << QByteArray("component.addOperation(\"Mkdir\", \"%1/user/made/a/b\");\n")
        << QStringLiteral("user/made") << QStringLiteral("user/made/a")
        << QStringLiteral("Not everything could be removed: Cannot remove directory "
                          "%1/user/made/a/b: Permission denied");
}

// The user's own installation, one of its folders made 0600 (no search permission), or a folder
// of the user's that holds folders a step of it made: the removal cannot look at what is in it,
// and counts it as left, with the system's reason: exit code 1, the maintenance tool and its
// records stay (the component stays installed). With the mode mended, the same run again
// removes them. Run as the user the installation belongs to (nobody, through setpriv, where the
// test runs as root, who passes every permission).
void tst_RemovalLeaves::folderWithoutSearchPermission()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, operations);
    QFETCH(QString, closed);
    QFETCH(QString, gone);
    QFETCH(QString, line);
    const bool root = ::geteuid() == 0;
    if (root && QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("needs setpriv to run as a user whom permissions hold");
    const uint user = 65534;
    if (!operations.isEmpty()) {
        KwTest::DemoKitOptions options;
        options.packages = 1;
        options.packageOperations.insert(QStringLiteral("demokit.extra.p0"),
                                         QString::fromUtf8(operations).arg(place()).toUtf8());
        m_installer = KwTest::writeDemoKitBundle(m_folder.path(), options);
        QVERIFY(!m_installer.isEmpty());
    }
    // A folder of the user's from before the installation, in which a step may make its own.
    QVERIFY(QDir().mkpath(place() + QStringLiteral("/user/made")));
    // The user's: their folders and the place of the installation. The kit is theirs to read;
    // its program is the build's own file under another name, which stays root's.
    QProcessEnvironment userEnvironment = environment();
    QStringList theirs { place() };
    for (const char *name : { "HOME", "XDG_RUNTIME_DIR" }) {
        const QString folder = m_folder.filePath(QString::fromLatin1(name).toLower());
        QVERIFY(QDir().mkpath(folder));
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
        userEnvironment.insert(QString::fromLatin1(name), folder);
        theirs.append(folder);
    }
    if (root) {
        QCOMPARE(
            QProcess::execute(QStringLiteral("chown"),
                              QStringList { QStringLiteral("-R"), QString::number(user) } + theirs),
            0);
        QCOMPARE(::chmod(QFile::encodeName(m_folder.path()).constData(), 0755), 0);
    }
    const auto asUser = [&](const QString &program, const QStringList &more) {
        if (!root)
            return KwTest::runInstaller(program, more, m_folder.path(), userEnvironment);
        return KwTest::runInstaller(QStringLiteral("setpriv"),
                                    QStringList { QStringLiteral("--reuid=%1").arg(user),
                                                  QStringLiteral("--regid=%1").arg(user),
                                                  QStringLiteral("--clear-groups"), program }
                                        + more,
                                    m_folder.path(), userEnvironment);
    };
    const KwTest::InstallerRun installed = asUser(
        m_installer,
        { QStringLiteral("--script"), scInstallScript, QStringLiteral("TargetDir=") + target(),
          QStringLiteral("Select=demokit.base,demokit.extra.p0") });
    QVERIFY2(installed.finished && installed.exitCode == 0,
             qPrintable(KwTest::describeRun(installed)));
    const QString folder = place() + QLatin1Char('/') + closed;
    QVERIFY(QDir(folder).count() > 2);
    const Tree before = KwTest::folderSnapshot(place());
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0600), 0);
    const auto searchable = [&folder] {
        ::chmod(QFile::encodeName(folder).constData(), 0755);
    };
    auto mended = qScopeGuard(searchable);
    const QString tool = target() + QLatin1Char('/') + scTool;

    const KwTest::InstallerRun removed = asUser(tool, arguments);
    QVERIFY2(removed.finished && removed.exitCode == 1, qPrintable(KwTest::describeRun(removed)));
    QVERIFY2(removed.err.contains(line.arg(place()).toLocal8Bit())
                 && removed.err.contains(": Permission denied"),
             qPrintable(KwTest::describeRun(removed)));
    searchable();
    // What it could not look at is as it was, and so is what runs the complete removal again
    // (the package manager's run writes its tool anew).
    const bool component = arguments.contains(QStringLiteral("--manage-packages"));
    Tree expected = subtree(before, QFileInfo(closed).path());
    if (!component)
        expected.insert(keptForRerun(before));
    const Tree after = withRecordOf(KwTest::folderSnapshot(place()), expected);
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(after.value(it.key()), it.value());
    QVERIFY(KwTest::installedComponents(target()).contains(QStringLiteral("demokit.extra.p0")));

    const KwTest::InstallerRun again = asUser(tool, arguments);
    QVERIFY2(again.finished && again.exitCode == 0, qPrintable(KwTest::describeRun(again)));
    QVERIFY(!QFileInfo::exists(place() + QLatin1Char('/') + gone));
    if (component) {
        QVERIFY(
            !KwTest::installedComponents(target()).contains(QStringLiteral("demokit.extra.p0")));
    } else {
        expected = subtree(before, QStringLiteral("user"));
        for (const QString &entry : subtree(before, gone).keys())
            expected.remove(entry);
        QCOMPARE(KwTest::folderSnapshot(place()), expected);
    }
}

QTEST_GUILESS_MAIN(tst_RemovalLeaves)
#include "tst_removalleaves.moc"
