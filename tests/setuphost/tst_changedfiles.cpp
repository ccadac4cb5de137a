// Steps that change files in place, in the installation and in the user's own folder outside it
// (AppendFile, PrependFile, GlobalConfig, Mkdir), run as a user runs them: the built setuphost
// in the demo kit's bundle, driven offscreen by demo/install.qs and demo/maintain.qs against a
// repository in the test's folder. What an update of p0 undoes of the earlier version comes back
// when the update fails, or when its process is killed and the next start puts the installation
// back; the removal after it puts every file of the user's back as it was before the
// installation and ends with exit code 0. A step that cannot keep a backup of the file it would
// change (AppendFile, Copy or Move over it, Delete) changes nothing, and the installation fails
// saying why. A file moved into the installation that its undo cannot move back stays there,
// with the maintenance tool, and the removal fails saying why.
#include "common/demokit.h"
#include "common/installerrun.h"
#include "common/smalldisk.h"
#include "common/testfolder.h"
#include "common/testutils.h"
#include "setuphost/setuphostrun.h"

#include <QColor>
#include <QDate>
#include <QSettings>
#include <QtTest>

using Tree = QMap<QString, QByteArray>;

namespace {

const QString scTool
    = QStringLiteral("DemoKitMaintenanceTool.app/Contents/MacOS/DemoKitMaintenanceTool");

// A JavaScript string of text, in double quotes.
QByteArray quoted(const QString &text)
{
    QByteArray result = text.toUtf8();
    result.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + result + '"';
}

} // namespace

class tst_ChangedFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void updateThenRemoval_data();
    void updateThenRemoval();
    void rollbackKilledAfterAMove_data();
    void rollbackKilledAfterAMove();
    void removalPutsBackSettingsAndFolders();
    void stepWithoutBackup_data();
    void stepWithoutBackup();
    void movedFileThatCannotGoBack_data();
    void movedFileThatCannotGoBack();
    void settingsRemovalOnAFullDisk();
    void failedUpdateKeepsLaterValue_data();
    void failedUpdateKeepsLaterValue();
    void removalTriedAgain_data();
    void removalTriedAgain();
    void changedThroughLinks();
    void failedUndoReported_data();
    void failedUndoReported();

private:
    // Writes the kit with p0 at version and its script lines; with installer, the installer
    // too (else only the repository, which then offers what it holds as an update).
    bool writeKit(const QByteArray &operations, const QString &version = QStringLiteral("1.0.0"),
                  bool installer = true);
    KwTest::InstallerRun run(const QString &program, const QStringList &arguments) const;
    KwTest::InstallerRun install() const;
    KwTest::InstallerRun maintain(const QStringList &arguments) const;
    QString target() const { return m_folder.filePath(QStringLiteral("Kit")); }
    QString home() const { return m_folder.filePath(QStringLiteral("home")); }

    KwTest::TestFolder m_folder;
};

void tst_ChangedFiles::init()
{
    QVERIFY(m_folder.renew());
    QVERIFY(QDir().mkpath(home()));
}

bool tst_ChangedFiles::writeKit(const QByteArray &operations, const QString &version,
                                bool installer)
{
    KwTest::DemoKitOptions options;
    options.packages = 1;
    options.filesPerArchive = 1;
    options.fileSize = 64;
    options.holdStep = false;
    options.versions.insert(QStringLiteral("demokit.extra.p0"), version);
    options.packageOperations.insert(QStringLiteral("demokit.extra.p0"), operations);
    if (installer)
        return !KwTest::writeDemoKitBundle(m_folder.path(), options).isEmpty();
    QString error;
    if (KwTest::writeDemoKitRepository(m_folder.path(), options, &error))
        return true;
    qWarning().noquote() << error;
    return false;
}

KwTest::InstallerRun tst_ChangedFiles::run(const QString &program,
                                           const QStringList &arguments) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    KwTest::setOwnXdgFolders(&environment, m_folder.path());
    return KwTest::runInstaller(program, arguments, m_folder.path(), environment);
}

KwTest::InstallerRun tst_ChangedFiles::install() const
{
    return run(m_folder.filePath(QStringLiteral("DemoKit.app/Contents/MacOS/DemoKit")),
               { QStringLiteral("--script"), KwTest::demoScript(QStringLiteral("install.qs")),
                 QStringLiteral("TargetDir=") + target(),
                 QStringLiteral("Select=demokit.base,demokit.extra.p0") });
}

KwTest::InstallerRun tst_ChangedFiles::maintain(const QStringList &arguments) const
{
    return run(target() + QLatin1Char('/') + scTool,
               arguments
                   + QStringList { QStringLiteral("--script"),
                                   KwTest::demoScript(QStringLiteral("maintain.qs")) });
}

void tst_ChangedFiles::updateThenRemoval_data()
{
    QTest::addColumn<QByteArray>("laterStep");
    QTest::addColumn<bool>("killed");
    QTest::addColumn<bool>("otherVolume");
    QTest::newRow("update fails") << QByteArray(R"("/bin/false")") << false << false;
    // The step ends the maintenance tool, its parent, as a power cut would.
    QTest::newRow("update killed")
        << QByteArray(R"("/bin/sh", "-c", "kill -9 $PPID")") << true << false;
    // The backup copies them in, as no rename reaches them, and copies them back.
    QTest::newRow("update fails, the user's files on another file system")
        << QByteArray(R"("/bin/false")") << false << true;
}

// p0 appends to and prepends to files in the installation and the user's own, empty ones among
// them, keeping a hidden copy of each as it was, and writes a key of the user's settings file.
// The update to 2.0.0 undoes these steps, does them again and then fails at a later step, or is
// killed there: the user's files are back as 1.0.0 left them, with the copies its record names,
// and the removal puts them back as they were before the installation.
void tst_ChangedFiles::updateThenRemoval()
{
    QFETCH(QByteArray, laterStep);
    QFETCH(bool, killed);
    QFETCH(bool, otherVolume);
    QString user = home();
    std::unique_ptr<QTemporaryDir> volume;
    if (otherVolume) {
        const QString folder = KwTest::otherVolumeThan(m_folder.path());
        if (folder.isEmpty())
            QSKIP("No folder on another file system than the test folder's here (/dev/shm).");
        volume
            = std::make_unique<QTemporaryDir>(folder + QLatin1String("/tst_changedfiles-XXXXXX"));
        QVERIFY(volume->isValid());
        user = volume->path();
    }
    QVERIFY(KwTest::writeFile(user + QStringLiteral("/notes.txt"), "the user's notes\n"));
    QVERIFY(KwTest::writeFile(user + QStringLiteral("/empty.txt"), ""));
    QVERIFY(KwTest::writeFile(user + QStringLiteral("/list.txt"), "first\nsecond\n"));
    QVERIFY(KwTest::writeFile(user + QStringLiteral("/empty-list.txt"), ""));
    QVERIFY(KwTest::writeFile(user + QStringLiteral("/cfg.ini"), "[sec]\nk=orig\nother=keepme\n"));
    QByteArray steps
        = R"(    component.addOperation("AppendFile", "@TargetDir@/p0/a0/file0.bin", "inside\n");)";
    for (const char *name : { "notes.txt", "empty.txt" }) {
        steps += "\n    component.addOperation(\"AppendFile\", "
            + quoted(user + QLatin1Char('/') + QLatin1String(name)) + ", \"p0's line\\n\");";
    }
    for (const char *name : { "list.txt", "empty-list.txt" }) {
        steps += "\n    component.addOperation(\"PrependFile\", "
            + quoted(user + QLatin1Char('/') + QLatin1String(name)) + ", \"p0's head\\n\");";
    }
    steps += "\n    component.addOperation(\"GlobalConfig\", " + quoted(user + "/cfg.ini")
        + ", \"sec/k\", \"new1\");";
    const Tree beforeInstallation = KwTest::folderSnapshot(user);
    QVERIFY(writeKit(steps));
    const KwTest::InstallerRun installed = install();
    QVERIFY2(installed.exitCode == 0, qPrintable(KwTest::describeRun(installed)));

    QVERIFY(writeKit(steps + "\n    component.addOperation(\"Execute\", " + laterStep + ");",
                     QStringLiteral("2.0.0"), false));
    const Tree beforeUpdate = KwTest::folderSnapshot(user);
    // A hidden copy beside each file appended to or prepended to.
    QCOMPARE(beforeUpdate.size(), beforeInstallation.size() + 4);
    const KwTest::InstallerRun updated = maintain({ QStringLiteral("--updater") });
    QVERIFY2(updated.finished && updated.exitCode == (killed ? -1 : 1),
             qPrintable(KwTest::describeRun(updated)));
    if (!killed)
        QCOMPARE(KwTest::folderSnapshot(user), beforeUpdate);

    // A killed update is put back as the removal starts.
    const KwTest::InstallerRun removed = maintain({});
    QVERIFY2(removed.finished && removed.exitCode == 0, qPrintable(KwTest::describeRun(removed)));
    QCOMPARE(KwTest::folderSnapshot(user), beforeInstallation);
    QVERIFY(!QFileInfo::exists(target()));
}

void tst_ChangedFiles::rollbackKilledAfterAMove_data()
{
    QTest::addColumn<QByteArray>("operation");
    QTest::newRow("SimpleMoveFile") << QByteArray("SimpleMoveFile");
    QTest::newRow("Move") << QByteArray("Move");
}

// p0 moves the user's file into the installation. The update to 2.0.0 moves it back, fails,
// and its rollback moves it in again; then a later step of 1.0.0, performed again too, kills
// the maintenance tool. The next start finishes the rollback without moving the file a second
// time, and the removal puts it back where it was before the installation.
void tst_ChangedFiles::rollbackKilledAfterAMove()
{
    QFETCH(QByteArray, operation);
    QVERIFY(KwTest::writeFile(home() + QStringLiteral("/data.txt"), "the user's data\n"));
    const QString armed = m_folder.filePath(QStringLiteral("kill-armed"));
    const QByteArray move = "    component.addOperation(\"" + operation + "\", "
        + quoted(home() + QStringLiteral("/data.txt")) + ", \"@TargetDir@/data.txt\");";
    const QByteArray killer = "\n    component.addOperation(\"Execute\", \"/bin/sh\", \"-c\", "
        + quoted(QStringLiteral("if [ -e '%1' ]; then kill -9 $PPID; fi").arg(armed))
        + ", \"UNDOEXECUTE\", \"/bin/true\");";
    const Tree beforeInstallation = KwTest::folderSnapshot(home());
    QVERIFY(writeKit(move + killer));
    const KwTest::InstallerRun installed = install();
    QVERIFY2(installed.exitCode == 0, qPrintable(KwTest::describeRun(installed)));
    QVERIFY(!QFileInfo::exists(home() + QStringLiteral("/data.txt")));

    QVERIFY(writeKit(move + "\n    component.addOperation(\"Execute\", \"/bin/false\");",
                     QStringLiteral("2.0.0"), false));
    QVERIFY(KwTest::writeFile(armed, ""));
    const KwTest::InstallerRun updated = maintain({ QStringLiteral("--updater") });
    QVERIFY2(updated.finished && updated.exitCode == -1, qPrintable(KwTest::describeRun(updated)));
    QVERIFY(QFile::remove(armed));
    QCOMPARE(KwTest::readFile(target() + QStringLiteral("/data.txt")),
             QByteArray("the user's data\n"));

    const KwTest::InstallerRun removed = maintain({});
    QVERIFY2(removed.finished && removed.exitCode == 0, qPrintable(KwTest::describeRun(removed)));
    QCOMPARE(KwTest::folderSnapshot(home()), beforeInstallation);
}

// p0 writes keys of the user's settings file, which held a colour, an empty text, @Invalid(), a
// null date and a list, and makes folders three deep in the installation and in the user's
// folder: the removal puts the file back byte for byte, removes every folder p0 made, and ends
// with exit code 0.
void tst_ChangedFiles::removalPutsBackSettingsAndFolders()
{
    const QString settingsFile = home() + QStringLiteral("/app.ini");
    const QStringList keys { "colour", "empty", "invalid", "date", "list", "absent" };
    {
        QSettings settings(settingsFile, QSettings::IniFormat);
        settings.setValue(QStringLiteral("kept"), QStringLiteral("the user's"));
        settings.setValue(keys.at(0), QColor(10, 20, 30));
        settings.setValue(keys.at(1), QString(QLatin1String("")));
        settings.setValue(keys.at(2), QVariant());
        settings.setValue(keys.at(3), QDate());
        settings.setValue(keys.at(4), QStringList { "a", "b" });
    }
    QByteArray steps = "    component.addOperation(\"Mkdir\", \"@TargetDir@/ext/a/b\");\n"
                       "    component.addOperation(\"Mkdir\", "
        + quoted(home() + QStringLiteral("/made/a/b")) + ");";
    for (const QString &key : keys) {
        steps += "\n    component.addOperation(\"GlobalConfig\", " + quoted(settingsFile) + ", "
            + quoted(key) + ", \"p0's\");";
    }
    const Tree beforeInstallation = KwTest::folderSnapshot(home());
    QVERIFY(writeKit(steps));
    const KwTest::InstallerRun installed = install();
    QVERIFY2(installed.exitCode == 0, qPrintable(KwTest::describeRun(installed)));
    QVERIFY(QFileInfo(home() + QStringLiteral("/made/a/b")).isDir());
    QCOMPARE(QSettings(settingsFile, QSettings::IniFormat).value(keys.at(2)), QVariant("p0's"));

    const KwTest::InstallerRun removed = maintain({});
    QVERIFY2(removed.finished && removed.exitCode == 0, qPrintable(KwTest::describeRun(removed)));
    QCOMPARE(KwTest::folderSnapshot(home()), beforeInstallation);
    QVERIFY(!QFileInfo::exists(target()));
}

void tst_ChangedFiles::stepWithoutBackup_data()
{
    // %1 in the arguments and the reason stands for the file whose backup is refused.
    QTest::addColumn<QByteArray>("operation");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<bool>("noRoom");
    QTest::addColumn<QString>("reason");
    const QString noRoom = QStringLiteral(
        "%1 holds 4.88 MiB of data, more than is left on the disk: it is not copied.");
    QTest::newRow("AppendFile, no room")
        << QByteArray("AppendFile") << QStringLiteral(R"("%1", "p0's line\n")") << true
        << QStringLiteral("Cannot backup file %1: ") + noRoom;
    QTest::newRow("Delete, no room") << QByteArray("Delete") << QStringLiteral(R"("%1")") << true
                                     << QStringLiteral("Cannot create backup of %1: ") + noRoom;
    // A name of the longest length allowed leaves no room for a backup name beside it.
    QTest::newRow("Delete, no name") << QByteArray("Delete") << QStringLiteral(R"("%1")") << false
                                     << QStringLiteral("Cannot create backup of %1: ");
    QTest::newRow("Copy, no name") << QByteArray("Copy") << QStringLiteral(R"("%2", "%1")") << false
                                   << QStringLiteral("Could not backup file %1.");
    QTest::newRow("Move, no name") << QByteArray("Move") << QStringLiteral(R"("%2", "%1")") << false
                                   << QStringLiteral("Could not backup file %1.");
    // Not a backup, but the same outcome: an extraction into the user's folder, whose record no
    // maintenance tool could act on, is not made.
    QTest::newRow("Extract outside the installation")
        << QByteArray("Extract") << QStringLiteral(R"("%2", "%1")") << false
        << QStringLiteral("The step Extract of demokit.extra.p0 would write into \"%1\", outside "
                          "the installation folder");
    QTest::newRow("CreateDesktopEntry outside the desktop folders")
        << QByteArray("CreateDesktopEntry") << QStringLiteral(R"("%1", "Type=Application")")
        << false
        << QStringLiteral("The step CreateDesktopEntry of demokit.extra.p0 would write into "
                          "\"%1\", outside the installation folder");
}

// p0's step cannot keep a backup of an existing file (a disk without room for a copy of it, or
// a name too long for a name beside it), or would extract outside the installation, so it
// leaves the files as they are, and the installation fails with that reason and is rolled back.
void tst_ChangedFiles::stepWithoutBackup()
{
    QFETCH(QByteArray, operation);
    QFETCH(QString, arguments);
    QFETCH(bool, noRoom);
    QFETCH(QString, reason);
    QString folder = home();
    KwTest::SmallDisk smallDisk;
    if (noRoom) {
        folder = m_folder.filePath(QStringLiteral("disk"));
        if (!smallDisk.mount(folder, 8 * 1024 * 1024))
            QSKIP("A small disk of its own needs administrator rights to mount.");
    }
    const QString file = folder + QLatin1Char('/')
        + (noRoom ? QStringLiteral("large.txt") : QString(255, QLatin1Char('f')));
    const QString source = home() + QStringLiteral("/source.txt");
    QVERIFY(KwTest::writeFile(file, QByteArray(noRoom ? 5000 * 1024 : 16, 'x')));
    QVERIFY(KwTest::writeFile(source, "the user's source"));
    const Tree before = KwTest::folderSnapshot(folder);
    const Tree homeBefore = KwTest::folderSnapshot(home());
    QVERIFY(writeKit("    component.addOperation(\"" + operation + "\", "
                     + arguments.arg(file, source).toUtf8() + ");"));

    const KwTest::InstallerRun installed = install();
    QVERIFY2(installed.finished && installed.exitCode == 1,
             qPrintable(KwTest::describeRun(installed)));
    QVERIFY2(QString::fromLocal8Bit(installed.err).contains(reason.arg(file)),
             qPrintable(KwTest::describeRun(installed)));
    QCOMPARE(KwTest::folderSnapshot(folder), before);
    QCOMPARE(KwTest::folderSnapshot(home()), homeBefore);
    QVERIFY(!QFileInfo::exists(target() + QStringLiteral("/components.xml")));
}

void tst_ChangedFiles::movedFileThatCannotGoBack_data()
{
    QTest::addColumn<QByteArray>("operation");
    QTest::addColumn<QString>("reason"); // on standard error; %1 the target's file, %2 the user's
    QTest::newRow("Move") << QByteArray("Move") << QStringLiteral("Cannot copy %1 to %2: ");
    QTest::newRow("SimpleMoveFile")
        << QByteArray("SimpleMoveFile") << QStringLiteral("Cannot move %1 back to %2: ");
}

// p0 moves the user's file into the installation; the user removes the folder it came from. The
// removal cannot move the file back: it fails saying why, and leaves the file, the only copy, in
// the installation with the maintenance tool; run again once the folder is back, it puts the file
// back and removes the rest.
void tst_ChangedFiles::movedFileThatCannotGoBack()
{
    QFETCH(QByteArray, operation);
    QFETCH(QString, reason);
    const QString folder = home() + QStringLiteral("/gone");
    const QString file = folder + QStringLiteral("/data.txt");
    const QString moved = target() + QStringLiteral("/data.txt");
    QVERIFY(KwTest::writeFile(file, "the user's only copy\n"));
    const Tree beforeInstallation = KwTest::folderSnapshot(home());
    QVERIFY(writeKit("    component.addOperation(\"" + operation + "\", " + quoted(file)
                     + ", \"@TargetDir@/data.txt\");"));
    const KwTest::InstallerRun installed = install();
    QVERIFY2(installed.exitCode == 0, qPrintable(KwTest::describeRun(installed)));
    QVERIFY(!QFileInfo::exists(file));
    QVERIFY(QDir().rmdir(folder));

    const KwTest::InstallerRun removed = maintain({});
    QVERIFY2(removed.finished && removed.exitCode == 1
                 && QString::fromLocal8Bit(removed.err).contains(reason.arg(moved, file)),
             qPrintable(KwTest::describeRun(removed)));
    QCOMPARE(KwTest::readFile(moved), QByteArray("the user's only copy\n"));
    QVERIFY(QFileInfo::exists(target() + QLatin1Char('/') + scTool));

    QVERIFY(QDir().mkdir(folder));
    const KwTest::InstallerRun again = maintain({});
    QVERIFY2(again.finished && again.exitCode == 0, qPrintable(KwTest::describeRun(again)));
    QCOMPARE(KwTest::folderSnapshot(home()), beforeInstallation);
    QVERIFY(!QFileInfo::exists(target()));
}

// p0 writes a key of a settings file on a small disk of its own, which is full when the user
// removes everything: the file stays whole, as the installation left it, the removal says why and
// ends with exit code 1, keeping the tool; once there is room, the next removal puts the file
// back as it was before the installation and ends with exit code 0.
void tst_ChangedFiles::settingsRemovalOnAFullDisk()
{
    const QString disk = m_folder.filePath(QStringLiteral("disk"));
    KwTest::SmallDisk smallDisk;
    if (!smallDisk.mount(disk, 64 * 1024))
        QSKIP("A small disk of its own needs administrator rights to mount.");
    const QString file = disk + QStringLiteral("/app.ini");
    QVERIFY(KwTest::writeFile(file, "[General]\nkey=the user's\nother=kept\n"));
    const QByteArray beforeInstallation = KwTest::readFile(file);
    QVERIFY(writeKit("    component.addOperation(\"GlobalConfig\", " + quoted(file)
                     + ", \"key\", \"p0's\");"));
    const KwTest::InstallerRun installed = install();
    QVERIFY2(installed.exitCode == 0, qPrintable(KwTest::describeRun(installed)));
    const QByteArray installedBytes = KwTest::readFile(file);
    QVERIFY(installedBytes.contains("key=p0's"));

    QFile fill(disk + QStringLiteral("/fill"));
    QVERIFY(fill.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray block(4096, 'x');
    while (fill.write(block) == block.size()) { }
    fill.close();
    const KwTest::InstallerRun full = maintain({});
    QVERIFY2(full.finished && full.exitCode == 1, qPrintable(KwTest::describeRun(full)));
    QVERIFY2(QString::fromLocal8Bit(full.err).contains(
                 QStringLiteral("Failed to put back the earlier value of key in %1").arg(file)),
             qPrintable(KwTest::describeRun(full)));
    QCOMPARE(KwTest::readFile(file), installedBytes);
    QVERIFY(QFileInfo::exists(target() + QLatin1Char('/') + scTool));

    QVERIFY(fill.remove());
    const KwTest::InstallerRun removed = maintain({});
    QVERIFY2(removed.finished && removed.exitCode == 0, qPrintable(KwTest::describeRun(removed)));
    QCOMPARE(KwTest::readFile(file), beforeInstallation);
    QVERIFY(!QFileInfo::exists(target()));
}

void tst_ChangedFiles::failedUpdateKeepsLaterValue_data()
{
    QTest::addColumn<QString>("later"); // the user's value set after the installation; or none
    QTest::newRow("the user's later value") << QStringLiteral("the user's");
    QTest::newRow("p0's value") << QString();
}

// p0 writes a key of the user's settings of an application (GlobalConfig of organization and
// application); the user may set their own value of it afterwards. The update to 2.0.0 undoes
// the step, does its own and fails at a later step: the rollback does p0's 1.0.0 step again only
// where its undo had put the earlier value back, so the key holds what it held before the
// update, the user's value or p0's.
void tst_ChangedFiles::failedUpdateKeepsLaterValue()
{
    QFETCH(QString, later);
    const QString file = m_folder.filePath(QStringLiteral("xdg/XDG_CONFIG_HOME/KwOrg/KwApp.conf"));
    QVERIFY(KwTest::writeFile(file, "[General]\nkey=before\n"));
    const QByteArray step
        = R"(    component.addOperation("GlobalConfig", "KwOrg", "KwApp", "key", "p0's");)";
    QVERIFY(writeKit(step));
    const KwTest::InstallerRun installed = install();
    QVERIFY2(installed.exitCode == 0, qPrintable(KwTest::describeRun(installed)));
    if (!later.isEmpty())
        QSettings(file, QSettings::IniFormat).setValue(QStringLiteral("key"), later);
    const QByteArray beforeUpdate = KwTest::readFile(file);

    QVERIFY(
        writeKit(R"(    component.addOperation("GlobalConfig", "KwOrg", "KwApp", "key", "p0 2.0's");
    component.addOperation("Execute", "/bin/false");)",
                 QStringLiteral("2.0.0"), false));
    const KwTest::InstallerRun updated = maintain({ QStringLiteral("--updater") });
    QVERIFY2(updated.finished && updated.exitCode == 1, qPrintable(KwTest::describeRun(updated)));
    QCOMPARE(KwTest::readFile(file), beforeUpdate);
}

void tst_ChangedFiles::removalTriedAgain_data()
{
    QTest::addColumn<bool>("killed");
    QTest::newRow("a step's undo failed") << false;
    // A step's undo ends the maintenance tool, its parent, as a power cut would.
    QTest::newRow("killed in the middle") << true;
}

// p0 appends to and prepends to the user's files and moves one into the installation. The
// first removal undoes some of them and then fails (the folder the file came from is gone, so
// it cannot move back) or is killed. Run again, the removal undoes the rest only: it puts every
// file of the user's back as it was before the installation, once, and ends with exit code 0.
void tst_ChangedFiles::removalTriedAgain()
{
    QFETCH(bool, killed);
    const QString folder = home() + QStringLiteral("/gone");
    const QString armed = m_folder.filePath(QStringLiteral("kill-armed"));
    QVERIFY(KwTest::writeFile(home() + QStringLiteral("/notes.txt"), "the user's notes\n"));
    QVERIFY(KwTest::writeFile(home() + QStringLiteral("/list.txt"), "first\nsecond\n"));
    QVERIFY(KwTest::writeFile(folder + QStringLiteral("/data.txt"), "the user's data\n"));
    // Undone in the reverse order: the move first, the killer last.
    const QByteArray steps = "    component.addOperation(\"Execute\", \"/bin/true\", "
                             "\"UNDOEXECUTE\", \"/bin/sh\", \"-c\", "
        + quoted(QStringLiteral("if [ -e '%1' ]; then kill -9 $PPID; fi").arg(armed))
        + ");\n    component.addOperation(\"AppendFile\", "
        + quoted(home() + QStringLiteral("/notes.txt"))
        + ", \"p0's line\\n\");\n    component.addOperation(\"PrependFile\", "
        + quoted(home() + QStringLiteral("/list.txt"))
        + ", \"p0's head\\n\");\n    component.addOperation(\"Move\", "
        + quoted(folder + QStringLiteral("/data.txt")) + ", \"@TargetDir@/data.txt\");";
    const Tree beforeInstallation = KwTest::folderSnapshot(home());
    QVERIFY(writeKit(steps));
    const KwTest::InstallerRun installed = install();
    QVERIFY2(installed.exitCode == 0, qPrintable(KwTest::describeRun(installed)));

    if (killed)
        QVERIFY(KwTest::writeFile(armed, ""));
    else
        QVERIFY(QDir(folder).removeRecursively());
    const KwTest::InstallerRun removed = maintain({});
    QVERIFY2(removed.finished && removed.exitCode == (killed ? -1 : 1),
             qPrintable(KwTest::describeRun(removed)));
    QVERIFY(QFileInfo::exists(target() + QLatin1Char('/') + scTool));
    QCOMPARE(KwTest::readFile(home() + QStringLiteral("/notes.txt")),
             QByteArray("the user's notes\n"));
    if (killed)
        QVERIFY(QFile::remove(armed));
    else
        QVERIFY(QDir().mkdir(folder));

    const KwTest::InstallerRun again = maintain({});
    QVERIFY2(again.finished && again.exitCode == 0, qPrintable(KwTest::describeRun(again)));
    QCOMPARE(KwTest::folderSnapshot(home()), beforeInstallation);
    QVERIFY(!QFileInfo::exists(target()));
}

// p0 appends to and prepends to the user's files through links in the user's folder (the
// user's own run): the files the links name get the text, and the links stay links; the removal
// puts those files back and leaves the links as they were.
void tst_ChangedFiles::changedThroughLinks()
{
    QVERIFY(KwTest::writeFile(home() + QStringLiteral("/dot/notes.txt"), "the user's notes\n"));
    QVERIFY(KwTest::writeFile(home() + QStringLiteral("/dot/list.txt"), "first\nsecond\n"));
    for (const char *name : { "notes.txt", "list.txt" }) {
        QVERIFY(QFile::link(QStringLiteral("dot/") + QLatin1String(name),
                            home() + QLatin1Char('/') + QLatin1String(name)));
    }
    const Tree beforeInstallation = KwTest::folderSnapshot(home());
    QVERIFY(writeKit("    component.addOperation(\"AppendFile\", "
                     + quoted(home() + QStringLiteral("/notes.txt"))
                     + ", \"p0's line\\n\");\n    component.addOperation(\"PrependFile\", "
                     + quoted(home() + QStringLiteral("/list.txt")) + ", \"p0's head\\n\");"));
    const KwTest::InstallerRun installed = install();
    QVERIFY2(installed.exitCode == 0, qPrintable(KwTest::describeRun(installed)));
    for (const char *name : { "notes.txt", "list.txt" })
        QVERIFY(QFileInfo(home() + QLatin1Char('/') + QLatin1String(name)).isSymLink());
    QCOMPARE(KwTest::readFile(home() + QStringLiteral("/dot/notes.txt")),
             QByteArray("the user's notes\np0's line\n"));
    QCOMPARE(KwTest::readFile(home() + QStringLiteral("/dot/list.txt")),
             QByteArray("p0's head\nfirst\nsecond\n"));

    const KwTest::InstallerRun removed = maintain({});
    QVERIFY2(removed.finished && removed.exitCode == 0, qPrintable(KwTest::describeRun(removed)));
    QCOMPARE(KwTest::folderSnapshot(home()), beforeInstallation);
}

QTEST_GUILESS_MAIN(tst_ChangedFiles)

void tst_ChangedFiles::failedUndoReported_data()
{
    QTest::addColumn<bool>("updating"); // the update to 2.0.0, not the installation
    QTest::newRow("installation") << false;
    QTest::newRow("update") << true;
}

// p0 registers itself in the user's folder, with an undo that fails, and then fails: the run is
// rolled back, but the registration stays. The run's end says so in one line, naming the undo
// that failed, besides the step's own failure, and ends with exit code 1.
void tst_ChangedFiles::failedUndoReported()
{
    QFETCH(bool, updating);
    const QString registration = home() + QStringLiteral("/registration");
    const QByteArray steps = "    component.addOperation(\"Execute\", \"/bin/sh\", \"-c\", "
        + quoted(QStringLiteral("echo registered > '%1'").arg(registration))
        + ", \"UNDOEXECUTE\", \"/bin/sh\", \"-c\", \"echo cannot unregister; exit 3\");\n"
          "    component.addOperation(\"Execute\", \"/bin/false\");";
    KwTest::InstallerRun run;
    if (updating) {
        QVERIFY(writeKit(QByteArray()));
        const KwTest::InstallerRun installed = install();
        QVERIFY2(installed.exitCode == 0, qPrintable(KwTest::describeRun(installed)));
        QVERIFY(writeKit(steps, QStringLiteral("2.0.0"), false));
        run = maintain({ QStringLiteral("--updater") });
    } else {
        QVERIFY(writeKit(steps));
        run = install();
    }
    QVERIFY2(run.finished && run.exitCode == 1, qPrintable(KwTest::describeRun(run)));
    QVERIFY(QFileInfo::exists(registration));
    const QList<QByteArray> lines = run.err.split('\n');
    const auto reported = std::count_if(lines.cbegin(), lines.cend(), [](const QByteArray &line) {
        return line.contains("The run could not be rolled back completely: ")
            && line.contains("echo cannot unregister; exit 3");
    });
    QVERIFY2(reported == 1, qPrintable(KwTest::describeRun(run)));
    QVERIFY2(run.err.contains("Execution failed(Unexpected exit code: 1): \"/bin/false\""),
             qPrintable(KwTest::describeRun(run)));
}

#include "tst_changedfiles.moc"
