// The maintenance tool acts only on the installation whose folder holds it, and reads and
// writes that installation's records safely, run as a user runs it: the built setuphost in the
// demo kit's bundle, driven offscreen by demo/install.qs and demo/maintain.qs. The folder around
// the installation ("place") holds the user's own files: a home folder with the configured
// default target ($HOME/DemoKit) full of them, a second installation, a file the user keeps
// beside the installation. A tool whose installation was moved or whose link now leads
// elsewhere, whose record cannot be read or names no folder, whose record is another
// installation's or names another product, whose records' names lead outside, or whose record
// holds a step whose undo would act outside the installation (damaged) refuses with
// exit code 1 and one line naming the folders (or the products), and the whole place is byte for
// byte as it was. An update whose records cannot be written (a full disk) fails with exit code 1
// and is rolled back, and the next start of the tool works; a log that no longer fits is named in
// the run's last line, and the log before stays as it was.
#include "common/archivefixture.h"
#include "common/demokit.h"
#include "common/installerrun.h"
#include "common/repobuilder.h"
#include "common/smalldisk.h"
#include "common/testfolder.h"
#include "common/testutils.h"
#include "installer/config/repository.h"
#include "setuphost/setuphostrun.h"

#include <QSettings>
#include <QtTest>

namespace {

using Tree = QMap<QString, QByteArray>;

const QString scTool
    = QStringLiteral("DemoKitMaintenanceTool.app/Contents/MacOS/DemoKitMaintenanceTool");
const QString scIni = QStringLiteral("DemoKitMaintenanceTool.ini");
const QString scData = QStringLiteral("DemoKitMaintenanceTool.dat");
const QString scLog = QStringLiteral("InstallationLog.txt");
const QString scMaintain = QStringLiteral(KW_SOURCE_DIR "/demo/maintain.qs");
const QString scInstall = QStringLiteral(KW_SOURCE_DIR "/demo/install.qs");

// What a row does to the installation in place/kit before the tool runs.
enum Damage {
    Moved, // place/kit renamed to place/kit-1.0, a new place/kit of the user's
    Repointed, // installed through the link place/kit -> real1, which now leads to real2
    IniEmpty,
    IniMissing,
    IniCut, // cut inside its "Variables" value
    IniWithoutTarget,
    IniRecordNameOutside, // "TargetConfigurationFile" = "../victim.xml" in the INI file
    ForeignData, // the .dat of the installation in place/other
    NestedForeignData, // the .dat of an installation made in place/kit/sub
    ComponentsGarbled,
    ComponentsCut,
    OtherProductsRecord, // components.xml as another product's installer wrote it over this one's
    RecordNameOutsideOnCommandLine, // TargetConfigurationFile=../victim.xml given to the tool
    TargetMkdirOutside, // the installer's Mkdir of place/kit names place/kiu, one byte changed
};

// The modes a row runs the tool in.
enum Mode { Removal, AddComponent, RemoveComponent, Update, CheckUpdates };

QStringList modeArguments(Mode mode)
{
    switch (mode) {
    case Removal:
        return { QStringLiteral("--script"), scMaintain };
    case AddComponent:
        return { QStringLiteral("--manage-packages"), QStringLiteral("--script"), scMaintain,
                 QStringLiteral("Add=demokit.extra.p1") };
    case RemoveComponent:
        return { QStringLiteral("--manage-packages"), QStringLiteral("--script"), scMaintain,
                 QStringLiteral("Remove=demokit.extra.p0") };
    case Update:
        return { QStringLiteral("--updater"), QStringLiteral("--script"), scMaintain };
    case CheckUpdates:
        return { QStringLiteral("--checkupdates") };
    }
    return {};
}

bool copyTree(const QString &from, const QString &to)
{
    QDir(to).removeRecursively();
    // Links stay links, and every record keeps its bytes.
    return QProcess::execute(QStringLiteral("cp"), { QStringLiteral("-a"), from, to }) == 0;
}

// Changes the "Variables" of the maintenance tool's INI file as QSettings writes it.
bool editVariables(const QString &ini, const std::function<void(QVariantHash *)> &edit)
{
    Pakmor::Repository::registerMetaType();
    QSettings settings(ini, QSettings::IniFormat);
    QVariantHash variables = settings.value(QStringLiteral("Variables")).toHash();
    if (variables.isEmpty())
        return false;
    edit(&variables);
    settings.setValue(QStringLiteral("Variables"), variables);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

// The line of standard error that holds text.
QString lineWith(const QByteArray &err, const QString &text)
{
    const QStringList lines = QString::fromLocal8Bit(err).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.contains(text))
            return line;
    }
    return QString();
}

} // namespace

class tst_MaintenanceRecords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void refusesWhatIsNotItsOwn_data();
    void refusesWhatIsNotItsOwn();
    void installerRefusesARecordNameOutside();
    void updateThatCannotWriteItsRecordsIsRolledBack();
    void logThatCannotBeWrittenIsNamed();
    void archiveItemAtToolsNames_data();
    void archiveItemAtToolsNames();

private:
    QString place() const { return m_folder.filePath(QStringLiteral("place")); }
    QString inPlace(const QString &name) const { return place() + QLatin1Char('/') + name; }
    QProcessEnvironment environment() const;
    KwTest::InstallerRun run(const QString &program, const QStringList &arguments) const;
    // Installs the demo kit into target (default components); false with a warning.
    bool install(const QString &target, const QStringList &more = {}) const;
    // A disk at path with room for an installation and a few megabytes more; false where none
    // can be mounted.
    static bool mountSmallDisk(KwTest::SmallDisk *disk, const QString &path)
    {
        return disk->mount(path, QFileInfo(KwTest::setupHostPath()).size() + 8 * 1024 * 1024);
    }

    KwTest::TestFolder m_folder;
    // The folder of the installer and its repository, and the place with the installations as
    // they were made.
    QString m_kit;
    QString m_installer;
    QString m_pristine;
};

void tst_MaintenanceRecords::initTestCase()
{
    QVERIFY(m_folder.renew());
    m_kit = m_folder.path();
    QString error;
    QVERIFY2(!KwTest::writeDemoKit(m_kit, KwTest::DemoKitOptions(), &error).isEmpty(),
             qPrintable(error));
    m_installer = m_kit + QStringLiteral("/DemoKit.app/Contents/MacOS/DemoKit");
    QFile::remove(m_installer);
    QVERIFY(KwTest::linkSetupHost(m_installer));

    // The user's files: a home folder whose DemoKit folder is the configured default target,
    // and a file kept beside the installation.
    QVERIFY(KwTest::writeFile(inPlace(QStringLiteral("home/DemoKit/mine.txt")), "mine\n"));
    QVERIFY(KwTest::writeFile(inPlace(QStringLiteral("home/notes.txt")), "notes\n"));
    QVERIFY(
        KwTest::writeFile(inPlace(QStringLiteral("victim.xml")), "<mine>not a record</mine>\n"));
    QVERIFY(install(inPlace(QStringLiteral("kit"))));
    QVERIFY(install(inPlace(QStringLiteral("other")),
                    { QStringLiteral("Select=demokit.base,demokit.extra.p1") }));

    m_pristine = m_folder.filePath(QStringLiteral("pristine"));
    QVERIFY(copyTree(place(), m_pristine));
}

void tst_MaintenanceRecords::init()
{
    QVERIFY(copyTree(m_pristine, place()));
}

QProcessEnvironment tst_MaintenanceRecords::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), inPlace(QStringLiteral("home")));
    return environment;
}

KwTest::InstallerRun tst_MaintenanceRecords::run(const QString &program,
                                                 const QStringList &arguments) const
{
    return KwTest::runInstaller(program, arguments, m_kit, environment());
}

bool tst_MaintenanceRecords::install(const QString &target, const QStringList &more) const
{
    const KwTest::InstallerRun installed = run(
        m_installer,
        QStringList { QStringLiteral("--script"), scInstall, QStringLiteral("TargetDir=") + target }
            + more);
    if (!installed.finished || installed.exitCode != 0) {
        qWarning().noquote() << KwTest::describeRun(installed);
        return false;
    }
    return true;
}

void tst_MaintenanceRecords::refusesWhatIsNotItsOwn_data()
{
    QTest::addColumn<int>("damage");
    QTest::addColumn<int>("mode");
    // Relative to place: the folders (and files) the refusal names.
    QTest::addColumn<QStringList>("named");

    const QStringList kit { QStringLiteral("kit") };
    QTest::newRow("moved, removal")
        << int(Moved) << int(Removal) << QStringList { QStringLiteral("kit-1.0"), "kit" };
    QTest::newRow("moved, update")
        << int(Moved) << int(Update) << QStringList { QStringLiteral("kit-1.0"), "kit" };
    QTest::newRow("moved, update check")
        << int(Moved) << int(CheckUpdates) << QStringList { QStringLiteral("kit-1.0"), "kit" };
    QTest::newRow("link repointed, removal")
        << int(Repointed) << int(Removal) << QStringList { QStringLiteral("real1"), "kit" };
    QTest::newRow("INI empty, removal") << int(IniEmpty) << int(Removal) << kit;
    QTest::newRow("INI missing, removal") << int(IniMissing) << int(Removal) << kit;
    QTest::newRow("INI cut inside its variables, removal") << int(IniCut) << int(Removal) << kit;
    QTest::newRow("INI without a target, removal") << int(IniWithoutTarget) << int(Removal) << kit;
    QTest::newRow("INI without a target, adding")
        << int(IniWithoutTarget) << int(AddComponent) << kit;
    QTest::newRow("INI naming a record outside, adding")
        << int(IniRecordNameOutside) << int(AddComponent) << kit;
    QTest::newRow("another installation's .dat, removing a component")
        << int(ForeignData) << int(RemoveComponent) << QStringList { "kit", "other" };
    QTest::newRow("another installation's .dat, update")
        << int(ForeignData) << int(Update) << QStringList { "kit", "other" };
    QTest::newRow("another installation's .dat, removal")
        << int(ForeignData) << int(Removal) << QStringList { "kit", "other" };
    // Its paths lie inside the target, in the folder that holds the other installation.
    QTest::newRow("a nested installation's .dat, removing a component")
        << int(NestedForeignData) << int(RemoveComponent)
        << QStringList { "kit", QStringLiteral("kit/sub") };
    QTest::newRow("a nested installation's .dat, removal")
        << int(NestedForeignData) << int(Removal)
        << QStringList { "kit", QStringLiteral("kit/sub") };
    QTest::newRow("components.xml garbled, adding")
        << int(ComponentsGarbled) << int(AddComponent)
        << QStringList { QStringLiteral("kit/components.xml") };
    QTest::newRow("components.xml cut, adding")
        << int(ComponentsCut) << int(AddComponent)
        << QStringList { QStringLiteral("kit/components.xml") };
    QTest::newRow("components.xml cut, removal")
        << int(ComponentsCut) << int(Removal)
        << QStringList { QStringLiteral("kit/components.xml") };
    // Another product ("Bolt Kit") wrote its record over this one's: every mode refuses.
    const QStringList otherProduct { QStringLiteral("kit/components.xml"),
                                     QStringLiteral("Bolt Kit"), QStringLiteral("Demo Kit") };
    QTest::newRow("another product's record, removal")
        << int(OtherProductsRecord) << int(Removal) << otherProduct;
    QTest::newRow("another product's record, removing a component")
        << int(OtherProductsRecord) << int(RemoveComponent) << otherProduct;
    QTest::newRow("another product's record, update")
        << int(OtherProductsRecord) << int(Update) << otherProduct;
    QTest::newRow("another product's record, update check")
        << int(OtherProductsRecord) << int(CheckUpdates) << otherProduct;
    // The record's first step, the installer's own Mkdir of the target, leads to a folder of
    // the user's beside it.
    QTest::newRow("the target's Mkdir leading beside it, removal")
        << int(TargetMkdirOutside) << int(Removal) << QStringList { "kit", "kiu" };
    QTest::newRow("the target's Mkdir leading beside it, removing a component")
        << int(TargetMkdirOutside) << int(RemoveComponent) << QStringList { "kit", "kiu" };
    QTest::newRow("record outside named on the command line, adding")
        << int(RecordNameOutsideOnCommandLine) << int(AddComponent)
        << QStringList { QStringLiteral("../victim.xml") };
}

void tst_MaintenanceRecords::refusesWhatIsNotItsOwn()
{
    QFETCH(int, damage);
    QFETCH(int, mode);
    QFETCH(QStringList, named);

    const QString kit = inPlace(QStringLiteral("kit"));
    QString toolFolder = kit;
    QStringList arguments = modeArguments(Mode(mode));
    switch (Damage(damage)) {
    case Moved:
        QVERIFY(QDir(place()).rename(QStringLiteral("kit"), QStringLiteral("kit-1.0")));
        toolFolder = inPlace(QStringLiteral("kit-1.0"));
        // The user's own folder under the old name, with a file of an installed file's name.
        QVERIFY(KwTest::writeFile(kit + QStringLiteral("/demokit/README"), "the user's README\n"));
        QVERIFY(KwTest::writeFile(kit + QStringLiteral("/work.txt"), "work\n"));
        break;
    case Repointed: {
        QVERIFY(QDir(kit).removeRecursively());
        QVERIFY(QDir().mkpath(inPlace(QStringLiteral("real1"))));
        QVERIFY(QFile::link(QStringLiteral("real1"), kit));
        QVERIFY(install(kit));
        QVERIFY(KwTest::writeFile(inPlace(QStringLiteral("real2/demokit/README")),
                                  "the user's README\n"));
        QVERIFY(QFile::remove(kit));
        QVERIFY(QFile::link(QStringLiteral("real2"), kit));
        toolFolder = inPlace(QStringLiteral("real1"));
        break;
    }
    case IniEmpty:
        QVERIFY(KwTest::writeFile(kit + QLatin1Char('/') + scIni, QByteArray()));
        break;
    case IniMissing:
        QVERIFY(QFile::remove(kit + QLatin1Char('/') + scIni));
        break;
    case IniCut: {
        const QByteArray ini = KwTest::readFile(kit + QLatin1Char('/') + scIni);
        const int variables = ini.indexOf("Variables=");
        QVERIFY(variables >= 0);
        const int end = ini.indexOf('\n', variables);
        QVERIFY(end > variables);
        QVERIFY(KwTest::writeFile(kit + QLatin1Char('/') + scIni,
                                  ini.left(variables + (end - variables) / 2)));
        break;
    }
    case IniWithoutTarget:
        QVERIFY(editVariables(kit + QLatin1Char('/') + scIni, [](QVariantHash *variables) {
            variables->remove(QStringLiteral("TargetDir"));
        }));
        break;
    case IniRecordNameOutside:
        QVERIFY(editVariables(kit + QLatin1Char('/') + scIni, [](QVariantHash *variables) {
            variables->insert(QStringLiteral("TargetConfigurationFile"),
                              QStringLiteral("../victim.xml"));
        }));
        break;
    case ForeignData:
        QVERIFY(QFile::remove(kit + QLatin1Char('/') + scData));
        QVERIFY(QFile::copy(inPlace(QStringLiteral("other/")) + scData,
                            kit + QLatin1Char('/') + scData));
        break;
    case NestedForeignData:
        QVERIFY(install(kit + QStringLiteral("/sub")));
        QVERIFY(QFile::remove(kit + QLatin1Char('/') + scData));
        QVERIFY(
            QFile::copy(kit + QStringLiteral("/sub/") + scData, kit + QLatin1Char('/') + scData));
        break;
    case ComponentsGarbled: {
        QByteArray record = KwTest::readFile(kit + QStringLiteral("/components.xml"));
        QVERIFY(record.contains("<Package>"));
        record.replace("<Package>", "<Package");
        QVERIFY(KwTest::writeFile(kit + QStringLiteral("/components.xml"), record));
        break;
    }
    case ComponentsCut: {
        const QByteArray record = KwTest::readFile(kit + QStringLiteral("/components.xml"));
        QVERIFY(KwTest::writeFile(kit + QStringLiteral("/components.xml"),
                                  record.left(record.size() / 2)));
        break;
    }
    case OtherProductsRecord: {
        QByteArray record = KwTest::readFile(kit + QStringLiteral("/components.xml"));
        QVERIFY(record.contains("<ApplicationName>Demo Kit</ApplicationName>"));
        record.replace("<ApplicationName>Demo Kit</ApplicationName>",
                       "<ApplicationName>Bolt Kit</ApplicationName>");
        QVERIFY(KwTest::writeFile(kit + QStringLiteral("/components.xml"), record));
        break;
    }
    case RecordNameOutsideOnCommandLine:
        arguments << QStringLiteral("TargetConfigurationFile=../victim.xml");
        break;
    case TargetMkdirOutside: {
        QVERIFY(KwTest::writeFile(inPlace(QStringLiteral("kiu/mine.txt")), "mine\n"));
        QByteArray data = KwTest::readFile(kit + QLatin1Char('/') + scData);
        const QByteArray argument = "<argument>" + QFile::encodeName(kit) + "</argument>";
        const int at = data.lastIndexOf(argument, data.indexOf("uninstall-only"));
        QVERIFY(at >= 0);
        data[at + argument.indexOf("</argument>") - 1] = 'u';
        QVERIFY(KwTest::writeFile(kit + QLatin1Char('/') + scData, data));
        break;
    }
    }

    const Tree before = KwTest::folderSnapshot(place());
    const KwTest::InstallerRun refused = run(toolFolder + QLatin1Char('/') + scTool, arguments);
    QVERIFY2(refused.finished && refused.exitCode == 1, qPrintable(KwTest::describeRun(refused)));
    const Tree after = KwTest::folderSnapshot(place());
    QCOMPARE(after.keys(), before.keys());
    QCOMPARE(after, before);

    // One line says why, naming the folders.
    const QString line = lineWith(refused.err,
                                  damage == RecordNameOutsideOnCommandLine
                                      ? QStringLiteral("TargetConfigurationFile")
                                      : QStringLiteral("Not started"));
    QVERIFY2(!line.isEmpty(), qPrintable(KwTest::describeRun(refused)));
    for (const QString &name : qAsConst(named)) {
        // A relative path, or a name that is no path (a product's).
        const QString text = name.startsWith(QLatin1String("..")) || name.contains(QLatin1Char(' '))
            ? name
            : inPlace(name);
        QVERIFY2(line.contains(QLatin1Char('"') + text),
                 qPrintable(text + QLatin1String(" not in: ") + line));
    }
}

// A record name outside the target given to the installer ends it before it makes anything.
void tst_MaintenanceRecords::installerRefusesARecordNameOutside()
{
    const Tree before = KwTest::folderSnapshot(place());
    const KwTest::InstallerRun refused
        = run(m_installer,
              { QStringLiteral("--script"), scInstall,
                QStringLiteral("TargetDir=") + inPlace(QStringLiteral("new")),
                QStringLiteral("TargetConfigurationFile=../victim.xml") });
    QVERIFY2(refused.finished && refused.exitCode == 1, qPrintable(KwTest::describeRun(refused)));
    QVERIFY2(!lineWith(refused.err, QStringLiteral("TargetConfigurationFile=\"../victim.xml\""))
                  .isEmpty(),
             qPrintable(KwTest::describeRun(refused)));
    const Tree after = KwTest::folderSnapshot(place());
    QCOMPARE(after.keys(), before.keys());
    QCOMPARE(after, before);
}

// An update whose records no longer fit on the disk: the run has put the new version in when the
// disk fills up (the control script fills it at the finished page, before the maintenance tool
// is written at the end). The run ends with exit code 1 and the reason, the old version is back
// with its records as they were and no backup is left; the next update then succeeds.
void tst_MaintenanceRecords::updateThatCannotWriteItsRecordsIsRolledBack()
{
    KwTest::SmallDisk disk;
    const QString disks = inPlace(QStringLiteral("disk"));
    if (!mountSmallDisk(&disk, disks))
        QSKIP("No small file system can be mounted here (it needs administrator rights).");
    const QString kit = disks + QStringLiteral("/kit");
    QVERIFY(install(kit));

    KwTest::DemoKitOptions options;
    options.versions.insert(QStringLiteral("demokit.base"), QStringLiteral("1.1.0"));
    QString error;
    QVERIFY2(KwTest::writeDemoKitRepository(m_kit, options, &error), qPrintable(error));
    const auto restoreRepository = qScopeGuard([this]() {
        QString ignored;
        KwTest::writeDemoKitRepository(m_kit, KwTest::DemoKitOptions(), &ignored);
    });

    // The update's new files are in, and each small record has the page it needs while it is
    // written beside the old one; the maintenance tool's data file does not fit: the filler
    // leaves half of what the data file takes.
    const qint64 data = QFileInfo(kit + QLatin1Char('/') + scData).size();
    QVERIFY2(data >= 4 * 4096, "The data file is expected to take a few pages.");
    const QString filler = disks + QStringLiteral("/filler");
    const QByteArray fill = R"(
var finish = Controller.prototype.FinishedPageCallback;
Controller.prototype.FinishedPageCallback = function()
{
    installer.execute("/bin/sh", ["-c", 'free=$(($(stat -f -c "%a*%S" "$0"))); '
        + 'head -c $((free - $1)) /dev/zero > "$0/filler"', "@DISK@", "@LEAVE@"]);
    finish.call(this);
}
)";
    const QByteArray script = KwTest::readFile(scMaintain)
        + QByteArray(fill)
              .replace("@DISK@", disks.toUtf8())
              .replace("@LEAVE@", QByteArray::number(data / 2));
    const QString update = m_folder.filePath(QStringLiteral("update.qs"));
    QVERIFY(KwTest::writeFile(update, script));

    Tree before = KwTest::folderSnapshot(place());
    before.remove(QStringLiteral("disk/kit/") + scLog);
    const QStringList arguments { QStringLiteral("--updater"), QStringLiteral("--script"), update };
    const KwTest::InstallerRun failed = run(kit + QLatin1Char('/') + scTool, arguments);
    QVERIFY2(failed.finished && failed.exitCode == 1, qPrintable(KwTest::describeRun(failed)));
    // The reason names the file that could not be written.
    const QString reason = lineWith(failed.err,
                                    QStringLiteral("Could not write uninstaller binary "
                                                   "data to ")
                                        + kit + QLatin1Char('/') + scData);
    QVERIFY2(reason.endsWith(QLatin1String("No space left on device")),
             qPrintable(KwTest::describeRun(failed)));
    QVERIFY(QFile::remove(filler));
    Tree after = KwTest::folderSnapshot(place());
    // The log is the tool's own account of the run, and not a record.
    after.remove(QStringLiteral("disk/kit/") + scLog);
    QCOMPARE(after.keys(), before.keys());
    QCOMPARE(after, before);

    const KwTest::InstallerRun again
        = run(kit + QLatin1Char('/') + scTool,
              { QStringLiteral("--updater"), QStringLiteral("--script"), scMaintain });
    QVERIFY2(again.finished && again.exitCode == 0, qPrintable(KwTest::describeRun(again)));
    QCOMPARE(KwTest::readFile(kit + QStringLiteral("/demokit/README")),
             QByteArray("Demo kit 1.1.0.\n"));
}

// The disk fills up once an installation into its own earlier one has been made and its records
// written (the control script fills it at the finished page): the installation log cannot be
// written. The run says so in its last line, and the log of the run before is as it was.
void tst_MaintenanceRecords::logThatCannotBeWrittenIsNamed()
{
    KwTest::SmallDisk disk;
    const QString disks = inPlace(QStringLiteral("disk"));
    if (!mountSmallDisk(&disk, disks))
        QSKIP("No small file system can be mounted here (it needs administrator rights).");
    const QString kit = disks + QStringLiteral("/kit");
    QVERIFY(install(kit));
    const QString logFile = kit + QLatin1Char('/') + scLog;
    const QByteArray log = KwTest::readFile(logFile);
    QVERIFY(log.startsWith("*************************************Invoked:"));

    const QByteArray fill = R"(
var finish = Controller.prototype.FinishedPageCallback;
Controller.prototype.FinishedPageCallback = function()
{
    installer.execute("/bin/sh", ["-c", 'head -c $(($(stat -f -c "%a*%S" "$0"))) /dev/zero '
        + '> "$0/filler"; while : >> "$0/filler" && echo x >> "$0/filler"; do :; done', "@DISK@"]);
    finish.call(this);
}
)";
    const QString script = m_folder.filePath(QStringLiteral("fill.qs"));
    QVERIFY(KwTest::writeFile(
        script, KwTest::readFile(scInstall) + QByteArray(fill).replace("@DISK@", disks.toUtf8())));
    const KwTest::InstallerRun again
        = run(m_installer,
              { QStringLiteral("--script"), script, QStringLiteral("TargetDir=") + kit,
                QStringLiteral("Overwrite=true") });
    QVERIFY2(again.finished && again.exitCode == 0, qPrintable(KwTest::describeRun(again)));
    const QString last = QString::fromLocal8Bit(again.err).trimmed().section(QLatin1Char('\n'), -1);
    QVERIFY2(
        last.startsWith(QStringLiteral("Could not write the installation log %1: ").arg(logFile))
            && last.endsWith(QLatin1String(": No space left on device")),
        qPrintable(KwTest::describeRun(again)));
    QCOMPARE(KwTest::readFile(logFile), log);
}

void tst_MaintenanceRecords::archiveItemAtToolsNames_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("package"); // whose archive holds the item
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("file"); // the component's own file beside the item
    QTest::addColumn<QString>("name"); // the item's path in the archive
    QTest::addColumn<QString>("leadsTo"); // a link to this file in place; a plain file if empty

    const QString p1 = QStringLiteral("demokit.extra.p1");
    const QString data = QStringLiteral("data0.7z");
    const QString file = QStringLiteral("p1/a0/file0.bin");
    QTest::newRow("data file, adding")
        << int(AddComponent) << p1 << data << file << scData << QString();
    QTest::newRow("data file as a link, adding")
        << int(AddComponent) << p1 << data << file << scData << QStringLiteral("victim.xml");
    QTest::newRow("program, adding")
        << int(AddComponent) << p1 << data << file << scTool << QString();
    // The update of the installed base package.
    const QString base = QStringLiteral("demokit.base");
    const QString baseArchive = QStringLiteral("base.7z");
    const QString readme = QStringLiteral("demokit/README");
    QTest::newRow("data file, update")
        << int(Update) << base << baseArchive << readme << scData << QString();
    QTest::newRow("program, update")
        << int(Update) << base << baseArchive << readme << scTool << QString();
}

// A component's archive that holds an item at a name of the maintenance tool itself, installed
// by a maintenance run: the run's item stays in the installation as the component's, but the
// tool is written as it was after it, from the program and record the run started with, as the
// installer writes its own after whatever its archives put there. The run succeeds, nothing
// outside the installation changes, and the next start of the tool removes the installation.
void tst_MaintenanceRecords::archiveItemAtToolsNames()
{
    QFETCH(int, mode);
    QFETCH(QString, package);
    QFETCH(QString, archive);
    QFETCH(QString, file);
    QFETCH(QString, name);
    QFETCH(QString, leadsTo);

    KwTest::DemoKitOptions options;
    const QString version = mode == Update ? QStringLiteral("1.1.0") : QStringLiteral("1.0.0");
    options.versions.insert(package, version);
    QString error;
    QVERIFY2(KwTest::writeDemoKitRepository(m_kit, options, &error), qPrintable(error));
    const auto restoreRepository = qScopeGuard([this]() {
        QString ignored;
        KwTest::writeDemoKitRepository(m_kit, KwTest::DemoKitOptions(), &ignored);
    });
    const QVector<KwTest::ArchiveItem> items {
        KwTest::ArchiveItem::file(file, "component\n"),
        leadsTo.isEmpty() ? KwTest::ArchiveItem::file(name, "not the maintenance tool's\n")
                          : KwTest::ArchiveItem::symLink(name, inPlace(leadsTo))
    };
    const QByteArray data = KwTest::makeArchive(QStringLiteral("tar"), items);
    QVERIFY(!data.isEmpty());
    QVERIFY(KwTest::RepoBuilder::replaceArchive(m_kit + QStringLiteral("/repository"), package,
                                                version, archive, data));

    const QString kit = inPlace(QStringLiteral("kit"));
    const auto outside = [this]() {
        Tree tree = KwTest::folderSnapshot(place());
        for (auto it = tree.begin(); it != tree.end();)
            it = it.key().section(QLatin1Char('/'), 0, 0) == QLatin1String("kit") ? tree.erase(it)
                                                                                  : std::next(it);
        return tree;
    };
    const Tree before = outside();
    const QByteArray program = KwTest::readFile(kit + QLatin1Char('/') + scTool);
    const QString payload = QStringLiteral("DemoKitMaintenanceTool.app/Contents/Resources/"
                                           "installer.dat");
    const QByteArray emptyPayload = KwTest::readFile(kit + QLatin1Char('/') + payload);

    const KwTest::InstallerRun ran
        = run(kit + QLatin1Char('/') + scTool, modeArguments(Mode(mode)));
    QVERIFY2(ran.finished && ran.exitCode == 0, qPrintable(KwTest::describeRun(ran)));
    QCOMPARE(KwTest::readFile(kit + QLatin1Char('/') + file), QByteArray("component\n"));
    QCOMPARE(outside(), before);
    // The tool is its own again: the program it ran, beside the record of what is installed.
    for (const QString &own : { scTool, scData, scIni, payload }) {
        const QFileInfo info(kit + QLatin1Char('/') + own);
        QVERIFY2(info.isFile() && !info.isSymLink(), qPrintable(info.filePath()));
    }
    QCOMPARE(KwTest::readFile(kit + QLatin1Char('/') + scTool), program);
    QCOMPARE(KwTest::readFile(kit + QLatin1Char('/') + payload), emptyPayload);
    QVERIFY(KwTest::readFile(kit + QLatin1Char('/') + scData) != "not the maintenance tool's\n");

    // The next start reads that record and acts on it: the removal takes the installation.
    const KwTest::InstallerRun removed
        = run(kit + QLatin1Char('/') + scTool, modeArguments(Removal));
    QVERIFY2(removed.finished && removed.exitCode == 0, qPrintable(KwTest::describeRun(removed)));
    QVERIFY2(!QFileInfo::exists(kit), qPrintable(KwTest::describeRun(removed)));
    QCOMPARE(outside(), before);
}

QTEST_GUILESS_MAIN(tst_MaintenanceRecords)
#include "tst_maintenancerecords.moc"
