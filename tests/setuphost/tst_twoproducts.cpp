// Products of different vendors on one machine, tried as a user tries them: kits under other
// names (the demo kit, "Bolt Kit" with its own maintenance tool, "Cobalt Kit" whose tool has the
// demo kit's tool's name), each with the built setuphost in its bundle, offscreen with the demo's
// control scripts. Each compares the whole place around the installations before and after.
// - An installer does not take over a folder that holds another product's installation: it ends
//   with exit code 1 and one line that names the product and its maintenance tool, and the
//   folder is as it was; into its own earlier installation it installs, the question naming the
//   product.
// - Two files "X" and "X.dat", a package's or a user's, are no installation: the maintenance
//   tool starts and removes everything. A real installation made in a folder that the first one
//   extracted into stays whole and is named, and the rest goes.
// - A desktop entry of the user's that a package's step replaced is back after the removal; of
//   two products that write an entry of one name, removing either leaves the one the other
//   still needs.
#include "setuphost/setuphostrun.h"

#include "common/demokit.h"
#include "common/installerrun.h"
#include "common/testfolder.h"
#include "common/testutils.h"

#include <QtTest>

namespace {

using Tree = QMap<QString, QByteArray>;

const QString scInstall = QStringLiteral(KW_SOURCE_DIR "/demo/install.qs");
const QString scMaintain = QStringLiteral(KW_SOURCE_DIR "/demo/maintain.qs");

// The kits: folder below the test's own, product, maintenance tool.
struct Kit
{
    QString folder;
    QString product;
    QString tool;
};
const Kit scDemo { QStringLiteral("demo"), QStringLiteral("Demo Kit"),
                   QStringLiteral("DemoKitMaintenanceTool") };
const Kit scBolt { QStringLiteral("bolt"), QStringLiteral("Bolt Kit"),
                   QStringLiteral("BoltKitMaintenanceTool") };
const Kit scCobalt { QStringLiteral("cobalt"), QStringLiteral("Cobalt Kit"),
                     QStringLiteral("DemoKitMaintenanceTool") };

// The entry every kit's base package writes, by its relative name, into the applications folder
// of the place's XDG data folder.
const QByteArray scEntryStep
    = R"(component.addOperation("CreateDesktopEntry", "kit-widgets.desktop",
                                "Name=@ProductName@\nExec=@TargetDir@/demokit/bin/hello");)";

QByteArray entryOf(const Kit &kit, const QString &target)
{
    return "[Desktop Entry]\nEncoding=UTF-8\nName=" + kit.product.toUtf8()
        + "\nExec=" + target.toUtf8() + "/demokit/bin/hello\n";
}

// The lines of standard error that hold text.
QStringList linesWith(const QByteArray &err, const QString &text)
{
    QStringList result;
    const QStringList lines = QString::fromLocal8Bit(err).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.contains(text))
            result.append(line);
    }
    return result;
}

} // namespace

class tst_TwoProducts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void installerLeavesAnotherProductsInstallation_data();
    void installerLeavesAnotherProductsInstallation();
    void filesOfARecordsNameAreNoInstallation_data();
    void filesOfARecordsNameAreNoInstallation();
    void installationInsideAnExtractedFolder();
    void desktopEntries_data();
    void desktopEntries();

private:
    QString place() const { return m_folder.filePath(QStringLiteral("place")); }
    QString inPlace(const QString &name) const { return place() + QLatin1Char('/') + name; }
    QString entry() const
    {
        return inPlace(QStringLiteral("data/applications/kit-widgets.desktop"));
    }
    QString toolOf(const Kit &kit, const QString &target) const
    {
        return target + QLatin1Char('/') + kit.tool + QStringLiteral(".app/Contents/MacOS/")
            + kit.tool;
    }
    QProcessEnvironment environment() const;
    KwTest::InstallerRun install(const Kit &kit, const QString &target,
                                 const QStringList &more = {}) const;
    KwTest::InstallerRun remove(const Kit &kit, const QString &target) const;

    KwTest::TestFolder m_folder;
    QMap<QString, QString> m_installers; // kit folder -> installer
};

void tst_TwoProducts::initTestCase()
{
    QVERIFY(m_folder.renew());
    for (const Kit &kit : { scDemo, scBolt, scCobalt }) {
        KwTest::DemoKitOptions options;
        options.packages = 1;
        options.filesPerArchive = 1;
        options.productName = kit.product;
        options.toolName = kit.tool;
        options.baseOperations = scEntryStep;
        // A package that ships a program and a file of the name its record would have.
        options.baseFiles.insert(QStringLiteral("examples/run"), "#!/bin/sh\necho run\n");
        options.baseFiles.insert(QStringLiteral("examples/run.dat"), "the example's data\n");
        const QString installer
            = KwTest::writeDemoKitBundle(m_folder.filePath(kit.folder), options);
        QVERIFY(!installer.isEmpty());
        m_installers.insert(kit.folder, installer);
    }
}

void tst_TwoProducts::init()
{
    QVERIFY(QDir(place()).removeRecursively());
    QVERIFY(QDir().mkpath(inPlace(QStringLiteral("home"))));
    QVERIFY(QDir().mkpath(inPlace(QStringLiteral("data"))));
    QVERIFY(KwTest::writeFile(inPlace(QStringLiteral("home/notes.txt")), "the user's notes\n"));
}

QProcessEnvironment tst_TwoProducts::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), inPlace(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_DATA_DIRS"), inPlace(QStringLiteral("data")));
    KwTest::setOwnXdgFolders(&environment, m_folder.path());
    environment.remove(QStringLiteral("KW_DEMO_HOLD"));
    return environment;
}

KwTest::InstallerRun tst_TwoProducts::install(const Kit &kit, const QString &target,
                                              const QStringList &more) const
{
    return KwTest::runInstaller(
        m_installers.value(kit.folder),
        QStringList { QStringLiteral("--script"), scInstall, QStringLiteral("TargetDir=") + target }
            + more,
        m_folder.path(), environment());
}

KwTest::InstallerRun tst_TwoProducts::remove(const Kit &kit, const QString &target) const
{
    return KwTest::runInstaller(toolOf(kit, target), { QStringLiteral("--script"), scMaintain },
                                m_folder.path(), environment());
}

void tst_TwoProducts::installerLeavesAnotherProductsInstallation_data()
{
    QTest::addColumn<QString>("kit"); // whose installer runs into the demo kit's installation
    QTest::addColumn<bool>("own");
    QTest::newRow("another product") << scBolt.folder << false;
    QTest::newRow("another product whose tool has the same name") << scCobalt.folder << false;
    QTest::newRow("its own earlier installation") << scDemo.folder << true;
}

void tst_TwoProducts::installerLeavesAnotherProductsInstallation()
{
    QFETCH(QString, kit);
    QFETCH(bool, own);
    const Kit other = kit == scBolt.folder ? scBolt : kit == scCobalt.folder ? scCobalt : scDemo;
    const QString target = inPlace(QStringLiteral("kit"));
    const KwTest::InstallerRun installed = install(scDemo, target);
    QVERIFY2(installed.finished && installed.exitCode == 0,
             qPrintable(KwTest::describeRun(installed)));
    const Tree before = KwTest::folderSnapshot(place());

    const KwTest::InstallerRun run = install(other, target, { QStringLiteral("Overwrite=true") });
    if (own) {
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(KwTest::describeRun(run)));
        QCOMPARE(linesWith(run.err, QStringLiteral("contains an installation of Demo Kit.")).size(),
                 1);
        return;
    }
    QVERIFY2(run.finished && run.exitCode == 1, qPrintable(KwTest::describeRun(run)));
    // The run's last line says why: the folder, the product there and its tool.
    const QString last = QString::fromLocal8Bit(run.err).trimmed().section(QLatin1Char('\n'), -1);
    for (const QString &named : { target, scDemo.product, scDemo.tool }) {
        QVERIFY2(last.contains(QStringLiteral("\"%1\"").arg(named)),
                 qPrintable(KwTest::describeRun(run)));
    }
    const Tree after = KwTest::folderSnapshot(place());
    QCOMPARE(after.keys(), before.keys());
    QCOMPARE(after, before);

    // The installation there is whole: its own tool removes it.
    const KwTest::InstallerRun removed = remove(scDemo, target);
    QVERIFY2(removed.finished && removed.exitCode == 0, qPrintable(KwTest::describeRun(removed)));
    QVERIFY(!QFileInfo::exists(target));
}

void tst_TwoProducts::filesOfARecordsNameAreNoInstallation_data()
{
    QTest::addColumn<QString>("users"); // a file of the user's beside a file of its name + ".dat"
    QTest::newRow("a package's examples/run and examples/run.dat") << QString();
    QTest::newRow("a user's notes and notes.dat") << QStringLiteral("demokit/notes");
}

// Every mode of the tool starts, and the removal takes everything.
void tst_TwoProducts::filesOfARecordsNameAreNoInstallation()
{
    QFETCH(QString, users);
    const QString target = inPlace(QStringLiteral("kit"));
    const KwTest::InstallerRun installed = install(scDemo, target);
    QVERIFY2(installed.finished && installed.exitCode == 0,
             qPrintable(KwTest::describeRun(installed)));
    QCOMPARE(KwTest::readFile(target + QStringLiteral("/examples/run.dat")),
             QByteArray("the example's data\n"));
    if (!users.isEmpty()) {
        QVERIFY(KwTest::writeFile(target + QLatin1Char('/') + users, "my notes\n"));
        QVERIFY(KwTest::writeFile(target + QLatin1Char('/') + users + QStringLiteral(".dat"),
                                  "my data\n"));
    }

    // The update check finds nothing to offer (exit code 1) but starts.
    const QString tool = toolOf(scDemo, target);
    for (const QStringList &arguments :
         { QStringList { QStringLiteral("--checkupdates") },
           QStringList { QStringLiteral("--updater"), QStringLiteral("--script"), scMaintain },
           QStringList { QStringLiteral("--manage-packages"), QStringLiteral("--script"),
                         scMaintain, QStringLiteral("Add=demokit.extra.p0") } }) {
        const KwTest::InstallerRun run
            = KwTest::runInstaller(tool, arguments, m_folder.path(), environment());
        const bool check = arguments.first() == QLatin1String("--checkupdates");
        QVERIFY2(run.finished && run.exitCode == (check ? 1 : 0)
                     && !run.err.contains("Not started"),
                 qPrintable(arguments.first() + QLatin1Char(' ') + KwTest::describeRun(run)));
    }
    const KwTest::InstallerRun removed = remove(scDemo, target);
    QVERIFY2(removed.finished && removed.exitCode == 0, qPrintable(KwTest::describeRun(removed)));
    QVERIFY(!QFileInfo::exists(target));
}

// The demo kit installed, then Bolt Kit into its folder "demokit" (the user answered Yes to the
// folder's files): the demo kit's removal leaves that folder whole, names it, and takes the
// rest; Bolt Kit's tool then removes Bolt Kit.
void tst_TwoProducts::installationInsideAnExtractedFolder()
{
    const QString target = inPlace(QStringLiteral("kit"));
    const QString inside = target + QStringLiteral("/demokit");
    const KwTest::InstallerRun installed = install(scDemo, target);
    QVERIFY2(installed.finished && installed.exitCode == 0,
             qPrintable(KwTest::describeRun(installed)));
    const KwTest::InstallerRun nested
        = install(scBolt, inside, { QStringLiteral("Overwrite=true") });
    QVERIFY2(nested.finished && nested.exitCode == 0, qPrintable(KwTest::describeRun(nested)));
    // Bolt Kit's entry replaced the demo kit's: it is Bolt Kit's now.
    QCOMPARE(KwTest::readFile(entry()), entryOf(scBolt, inside));
    const Tree before = KwTest::folderSnapshot(place());

    const KwTest::InstallerRun removed = remove(scDemo, target);
    QVERIFY2(removed.finished && removed.exitCode == 0, qPrintable(KwTest::describeRun(removed)));
    QCOMPARE(linesWith(removed.err,
                       QStringLiteral("as it is not this installation's: %1 (it "
                                      "holds an installation of its own)")
                           .arg(inside))
                 .size(),
             1);
    Tree expected;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!it.key().startsWith(QLatin1String("kit/"))
            || it.key().startsWith(QLatin1String("kit/demokit")))
            expected.insert(it.key(), it.value());
    }
    const Tree after = KwTest::folderSnapshot(place());
    QCOMPARE(after.keys(), expected.keys());
    QCOMPARE(after, expected);

    const KwTest::InstallerRun second = remove(scBolt, inside);
    QVERIFY2(second.finished && second.exitCode == 0, qPrintable(KwTest::describeRun(second)));
    QVERIFY(!QFileInfo::exists(inside));
}

void tst_TwoProducts::desktopEntries_data()
{
    QTest::addColumn<bool>("secondProduct"); // Bolt Kit writes the entry after the demo kit
    QTest::addColumn<bool>("secondGoesFirst");
    QTest::newRow("the user's own entry") << false << false;
    QTest::newRow("two products, the second removed first") << true << true;
    QTest::newRow("two products, the first removed first") << true << false;
}

// The user's own entry of the name is there before. Each removal ends with exit code 0.
void tst_TwoProducts::desktopEntries()
{
    QFETCH(bool, secondProduct);
    QFETCH(bool, secondGoesFirst);
    const QByteArray users("[Desktop Entry]\nName=The user's own widgets\n");
    QVERIFY(KwTest::writeFile(entry(), users));
    const QString first = inPlace(QStringLiteral("demo"));
    const QString second = inPlace(QStringLiteral("bolt"));
    const KwTest::InstallerRun installed = install(scDemo, first);
    QVERIFY2(installed.finished && installed.exitCode == 0,
             qPrintable(KwTest::describeRun(installed)));
    QCOMPARE(KwTest::readFile(entry()), entryOf(scDemo, first));
    if (!secondProduct) {
        const KwTest::InstallerRun removed = remove(scDemo, first);
        QVERIFY2(removed.finished && removed.exitCode == 0,
                 qPrintable(KwTest::describeRun(removed)));
        QCOMPARE(KwTest::readFile(entry()), users);
        QCOMPARE(QDir(inPlace(QStringLiteral("data/applications")))
                     .entryList(QDir::Files | QDir::Hidden),
                 QStringList { QStringLiteral("kit-widgets.desktop") });
        return;
    }

    const KwTest::InstallerRun other = install(scBolt, second);
    QVERIFY2(other.finished && other.exitCode == 0, qPrintable(KwTest::describeRun(other)));
    QCOMPARE(KwTest::readFile(entry()), entryOf(scBolt, second));
    const KwTest::InstallerRun removed
        = secondGoesFirst ? remove(scBolt, second) : remove(scDemo, first);
    QVERIFY2(removed.finished && removed.exitCode == 0, qPrintable(KwTest::describeRun(removed)));
    // The other product's entry is in place.
    QCOMPARE(KwTest::readFile(entry()),
             secondGoesFirst ? entryOf(scDemo, first) : entryOf(scBolt, second));
    if (!secondGoesFirst)
        return;
    const KwTest::InstallerRun last = remove(scDemo, first);
    QVERIFY2(last.finished && last.exitCode == 0, qPrintable(KwTest::describeRun(last)));
    QCOMPARE(KwTest::readFile(entry()), users);
}

QTEST_GUILESS_MAIN(tst_TwoProducts)
#include "tst_twoproducts.moc"
