// The program run as a user runs it: the version and usage texts, the options of the graphical
// run that end it or are reported, the operation runner, the installation log and the update
// check of an installer and of a maintenance tool.
#include "setuphost/setuphostrun.h"

#include "common/archivefixture.h"
#include "common/componentsxml.h"
#include "common/lockholder.h"
#include "common/payloadbuilder.h"
#include "common/repobuilder.h"
#include "common/testfolder.h"
#include "common/testutils.h"
#include "updater/files/filenamecodec.h"

#include <QSettings>
#include <QtTest>

#include <dirent.h>
#include <unistd.h>

using KwTest::InstallerRun;
using KwTest::runInstaller;
using KwTest::setupHostPath;

namespace {

// Runs the built setup-host program as a child process through runInstaller and checks its
// standard output, standard error and exit code against exact texts defined at the top of the
// file. Each slot runs either the bare program from setupHostPath, which has no payload, or a
// bundle made by installerBundle, which pairs a written configuration and a marker with a link to
// that program. init renews the shared scratch folder m_folder before every slot, so no bundle,
// log, script or repository carries over from one test to the next. Each *_data function feeds
// rows to the slot of the same name, and several slots repeat a run under two environments or two
// programs to show that the result does not depend on them.
const QByteArray scVersionText
    = "Installer creation time: 2013-01-30 - 07:31:35\n"
      "Brix Version: \"1.0.0\", Installer base SHA1: \"6a5da82\", Build date: \"Jan 29 2013\".\n";

// The operation runner prints this line before its outcome; scSuccess follows it only on success,
// because a failed undo in runAndUndoOperation prints the separator alone.
const QByteArray scSeparator = "========================================\n";
const QByteArray scSuccess = "Operation was successfully performed.\n";

// Builds one row of the usage table: the option padded with spaces to 55 columns, the description
// padded to 40, then a newline. leftJustified pads but never cuts, so longer text pushes the
// columns apart: the 47-character --runoperation option gets 8 spaces, and descriptions over 40
// characters get no padding.
QByteArray usageRow(const char *option, const char *description)
{
    return QString::fromLatin1(option).leftJustified(55).toLatin1()
        + QString::fromLatin1(description).leftJustified(40).toLatin1() + '\n';
}

// The usage text is compared byte for byte, so the rows must appear here in the same order as the
// program prints them.
QByteArray usageText()
{
    // Section headings and blank lines are written as they are; only option rows go through
    // usageRow.
    QByteArray text = "Usage: Kitwarden [OPTIONS]\n\nUser:\n";
    text += usageRow("  --help", "Show commandline usage");
    text += usageRow("  --version", "Show current version");
    text += usageRow("  --checkupdates",
                     "Check for updates and return an XML file of the available updates");
    text += usageRow("  --proxy",
                     "Set system proxy on Win and Mac. This option has no effect on Linux.");
    text += usageRow("  --verbose", "Show debug output on the console");
    text += "\nDeveloper:\n";
    text += usageRow("  --runoperation [operationName] [arguments...]",
                     "Perform an operation with a list of arguments");
    text += usageRow("  --undooperation [operationName] [arguments...]",
                     "Undo an operation with a list of arguments");
    text += usageRow("  --script [scriptName]", "Execute a script");
    text += usageRow("  --no-force-installations", "Enable deselection of forced components");
    text += usageRow("  --addRepository [URI]",
                     "Add a local or remote repo to the list of user defined repos.");
    text += usageRow("  --addTempRepository [URI]",
                     "Add a local or remote repo to the list of temporary available repos.");
    text += usageRow(
        "  --setTempRepository [URI]",
        "Set a local or remote repo as tmp repo, it is the only one used during fetch.");
    // The single-space option pads to 55 blank columns, so the note lines up under the
    // descriptions of the repository options above it.
    text += usageRow(
        " ", "Note: URI must be prefixed with the protocol, i.e. file:/// , http:// or ftp://");
    text += usageRow("  --show-virtual-components",
                     "Show virtual components in package manager and updater");
    text += usageRow("  --update-setuphost [path/to/new/setuphost]",
                     "Patch a full installer with a new installer base");
    return text;
}

// The environment of a machine without a display: no window system announces one and no
// platform plugin is chosen.
QProcessEnvironment withoutDisplay()
{
    // Starts from this process's environment so that everything else reaches the child unchanged;
    // only the three display-related variables are removed.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : { "QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY" })
        environment.remove(QString::fromLatin1(name));
    return environment;
}

// The program must print this on standard error when a graphical run has no display:
// graphicalRunWithoutDisplay compares it in full for refused rows and requires it to be absent for
// the others.
const QByteArray scNoDisplay = "Cannot start the graphical installer: no display was found.\n";

// The smallest configuration these tests give the engine: a fixed name, version and title, with
// the given target directory pasted in as UTF-8. The path is not escaped, so it must contain no
// '<' or '&'.
QByteArray configXml(const QString &targetDir)
{
    return "<?xml version=\"1.0\"?>\n<Installer><Name>Kit</Name><Version>1.0.0</Version>"
           "<Title>Kit</Title><TargetDir>"
        + targetDir.toUtf8() + "</TargetDir></Installer>\n";
}

} // namespace

// QTest runs the private slots in declaration order and calls each *_data function before its
// slot; m_folder is the only state the slots share.
class tst_CommandLine : public QObject
{
    Q_OBJECT

private:
    // Renewed by init before every slot; bundles, scripts, logs, repositories and the TMPDIR
    // contents are all written beneath it.
    KwTest::TestFolder m_folder;

    // An installer bundle around a name of the built program; returns the program's path.
    QString installerBundle(const QByteArray &config,
                            qint64 marker = Pakmor::BinaryContent::MagicInstallerMarker)
    {
        KwTest::PayloadBuilder payload;
        // An empty return means that some step failed, so every caller checks the path with
        // QVERIFY before running it.
        if (!payload.addConfig(config))
            return QString();
        // The marker decides what the program takes itself to be: the default makes an installer,
        // and checkUpdatesOfAMaintenanceTool passes MagicUninstallerMarker to get a maintenance
        // tool.
        payload.setMagicMarker(marker);
        KwTest::createBundle(m_folder.path(), QStringLiteral("Kit"), payload.data());
        const QString program = m_folder.filePath(QStringLiteral("Kit.app/Contents/MacOS/Kit"));
        // Clears whatever is at the program path so that linkSetupHost can create the link there;
        // a failed remove is ignored because nothing may be at that path. The bundle then runs the
        // current build against its own payload.
        QFile::remove(program);
        if (!KwTest::linkSetupHost(program))
            return QString();
        return program;
    }

private Q_SLOTS:
    // As the program does: this process lists and removes the names that are not UTF-8 which
    // the program writes.
    void initTestCase() { FileNameCodec::install(); }

    // Each slot starts from an empty folder, and a failed renewal stops the slot before it runs.
    void init() { QVERIFY(m_folder.renew()); }

    void version_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("alone") << QStringList { QStringLiteral("--version") };
        // Every other mode in this row would act or fail on its own; --version must still win
        // regardless of where it appears, and the Mkdir of x must not happen.
        QTest::newRow("with other modes") << QStringList { QStringLiteral("--runoperation"),
                                                           QStringLiteral("Mkdir"),
                                                           QStringLiteral("x"),
                                                           QStringLiteral("--help"),
                                                           QStringLiteral("--version"),
                                                           QStringLiteral("--update-setuphost") };
    }

    void version()
    {
        QFETCH(QStringList, arguments);
        // No payload anywhere near the program.
        const InstallerRun run = runInstaller(setupHostPath(), arguments, m_folder.path());
        QVERIFY(run.finished);
        QCOMPARE(run.out, scVersionText);
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.exitCode, 0);
        // Mkdir would create x in the working directory, m_folder, if the operation ran; its
        // absence shows that --version ended the run first.
        QVERIFY(!QFileInfo::exists(m_folder.filePath(QStringLiteral("x"))));
    }

    // The version text shows whatever an installer maker wrote into the creation-time field.
    void versionReadsCreationTimeField_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QByteArray>("firstLine");
        QTest::newRow("another time")
            << QByteArray("2026-12-14 - 01:02:03")
            << QByteArray("Installer creation time: 2026-12-14 - 01:02:03\n");
        QTest::newRow("no time") << QByteArray("not a time") << QByteArray();
    }

    void versionReadsCreationTimeField()
    {
        QFETCH(QByteArray, field);
        QFETCH(QByteArray, firstLine);

        // Patches a copy of the built program. The delivered creation time followed by its
        // terminating zero must occur exactly once, so the replacement cannot land on some other
        // copy of the string.
        QByteArray program = KwTest::readFile(setupHostPath());
        const QByteArray delivered("2013-01-30 - 07:31:35");
        const int at = program.indexOf(delivered + '\0');
        QVERIFY(at >= 0);
        QCOMPARE(program.indexOf(delivered + '\0', at + 1), -1);
        // Overwrites field.size()+1 bytes starting at the match with the field and a zero, which
        // keeps the file size unchanged. In the first row a 21-byte time replaces the 21-byte
        // delivered one. In the second row, "not a time" takes 10 bytes plus its zero, and the
        // leftover old bytes after that zero are never read. A field longer than the delivered
        // time would overwrite the bytes that follow it.
        program.replace(at, field.size() + 1, field + '\0');
        const QString patched = m_folder.filePath(QStringLiteral("patched"));
        QVERIFY(KwTest::writeFile(patched, program));
        // Owner read, write and execute, so the patched copy can be started.
        QVERIFY(
            QFile::setPermissions(patched, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // Frees the in-memory copy of the program before the child runs.
        program.clear();

        const InstallerRun run = runInstaller(patched, { QStringLiteral("--version") });
        QCOMPARE(run.exitCode, 0);
        // Only the first line depends on the field: an unreadable field produces no creation-time
        // line at all, and everything after the first newline of scVersionText must be unchanged.
        QCOMPARE(run.out, firstLine + scVersionText.mid(scVersionText.indexOf('\n') + 1));
    }

    void help_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("err");

        QTest::newRow("--help") << QStringList { QStringLiteral("--help") } << QByteArray();
        QTest::newRow("-h") << QStringList { QStringLiteral("-h") } << QByteArray();
        // A name=value argument before --help passes without any report.
        QTest::newRow("after a value")
            << QStringList { QStringLiteral("A=B=C"), QStringLiteral("--help") } << QByteArray();
        // Unknown options are reported and the run goes on to the usage.
        QTest::newRow("unknown option first")
            << QStringList { QStringLiteral("--bogus"), QStringLiteral("--help") }
            << QByteArray("Unknown option: --bogus\n");
        // An option with its argument joined by '=' stays a value; the line says how to write
        // it.
        QTest::newRow("option with '='")
            << QStringList { QStringLiteral("--script=run.qs"), QStringLiteral("--help") }
            << QByteArray("\"--script=run.qs\" is taken as the value \"--script\" set to "
                          "\"run.qs\", not as an option: an option and its argument are written "
                          "apart (--script run.qs).\n");
        // Nothing after the usage is looked at.
        QTest::newRow("options after it")
            << QStringList { QStringLiteral("--help"), QStringLiteral("--bogus"),
                             QStringLiteral("--script"), QStringLiteral("/nonexistent") }
            << QByteArray();
    }

    void help()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, err);
        // The usage needs no display.
        for (const QProcessEnvironment &environment :
             { QProcessEnvironment::systemEnvironment(), withoutDisplay() }) {
            // Both runs must give the same usage, error text and exit code, whether or not a
            // display is announced.
            const InstallerRun run
                = runInstaller(setupHostPath(), arguments, m_folder.path(), environment);
            QVERIFY(run.finished);
            QCOMPARE(run.out, usageText());
            QCOMPARE(run.err, err);
            QCOMPARE(run.exitCode, 0);
        }
    }

    // A run that would show a window says that there is no display, instead of aborting in
    // Qt's window-system plugin; a platform plugin chosen explicitly is still used.
    void graphicalRunWithoutDisplay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM, none when empty
        QTest::addColumn<bool>("refused");

        QTest::newRow("no display") << QStringList() << QString() << true;
        // Neither -v nor a value argument stops the refusal.
        QTest::newRow("verbose, a value")
            << QStringList { QStringLiteral("-v"), QStringLiteral("A=B") } << QString() << true;
        // Offscreen is chosen once by the environment variable and once by Qt's -platform
        // argument; both must bypass the refusal.
        QTest::newRow("offscreen") << QStringList() << QStringLiteral("offscreen") << false;
        QTest::newRow("offscreen argument")
            << QStringList { QStringLiteral("-platform"), QStringLiteral("offscreen") } << QString()
            << false;
        // A control script's run needs no display: it takes the offscreen platform by itself
        // (sudo's reset environment keeps no QT_QPA_PLATFORM).
        QTest::newRow("control script") << QStringList() << QString() << false;
    }

    void graphicalRunWithoutDisplay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, platform);
        QFETCH(bool, refused);
        const QString program
            = installerBundle(configXml(m_folder.filePath(QStringLiteral("target"))));
        QVERIFY(!program.isEmpty());
        // Starts with no display and adds back only the row's platform, if it has one.
        QProcessEnvironment environment = withoutDisplay();
        if (!platform.isEmpty())
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        // Every row expected to show the wizard gets the cancel script, the offscreen rows
        // included, so the run ends by itself instead of waiting for input that never comes.
        if (!refused) {
            // Nobody sees the window: a control script leaves it on the first page.
            const QString script = m_folder.filePath(QStringLiteral("leave.qs"));
            QVERIFY(KwTest::writeFile(script,
                                      "function Controller() {}\n"
                                      "Controller.prototype.IntroductionPageCallback = function()\n"
                                      "{\n    gui.clickButton(buttons.CancelButton);\n}\n"));
            arguments << QStringLiteral("--script") << script;
        }
        const InstallerRun run = runInstaller(program, arguments, m_folder.path(), environment);
        QVERIFY(run.finished);
        if (refused) {
            QCOMPARE(run.exitCode, 1); // an ordinary end, not the abort of a missing display
            QCOMPARE(run.err, scNoDisplay);
        } else {
            // On failure the child's standard error is printed, so it is clear what was reported
            // instead.
            QVERIFY2(!run.err.contains(scNoDisplay), run.err.constData());
            QCOMPARE(run.exitCode, 3); // the wizard was shown and canceled
        }
    }

    // In verbose mode the start-up reports itself before the options are looked at; the
    // translations are compiled into the program.
    void verboseStart()
    {
        // With -v, standard output begins with the version text and ends with the usage; the
        // language line and the resource listing must appear between them, and the listing must
        // include a :/translations entry.
        const InstallerRun run = runInstaller(
            setupHostPath(), { QStringLiteral("-v"), QStringLiteral("--help") }, m_folder.path());
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.startsWith(scVersionText), run.out.constData());
        QVERIFY(run.out.contains("\nLanguage: \""));
        QVERIFY(run.out.contains("\nResource tree before loading the in-binary resource:\n"));
        QVERIFY(run.out.contains("\n    :/translations\n"));
        QVERIFY(run.out.endsWith(usageText()));
    }

    void optionsThatEndTheRun_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("err");

        QTest::newRow("script missing")
            << QStringList { QStringLiteral("--script"), QStringLiteral("/nonexistent") }
            << QByteArray("Cannot use the control script \"/nonexistent\": the file does not "
                          "exist.\n");
        // A lone Script argument with no value after it gets the no-script message.
        QTest::newRow("script last") << QStringList { QStringLiteral("Script") }
                                     << QByteArray("No control script specified\n");
        for (const char *option :
             { "--addRepository", "--addTempRepository", "--setTempRepository" }) {
            // Each repository option is given without a URI; all three get the same message.
            QTest::newRow(option) << QStringList { QString::fromLatin1(option) }
                                  << QByteArray("No repository specified\n");
        }
    }

    void optionsThatEndTheRun()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, err);
        // Each row runs twice, against the bare program and against an installer bundle, and both
        // runs must give the same message, empty standard output and exit code 1.
        for (const bool withPayload : { false, true }) {
            const QString program = withPayload
                ? installerBundle(configXml(m_folder.filePath(QStringLiteral("target"))))
                : setupHostPath();
            QVERIFY(!program.isEmpty());
            const InstallerRun run = runInstaller(program, arguments, m_folder.path());
            QVERIFY(run.finished);
            QCOMPARE(run.err, err);
            QCOMPARE(run.out, QByteArray());
            QCOMPARE(run.exitCode, 1);
        }
    }

    // Options applied to an installer's engine go on to the next; the maintenance tool's modes are
    // unknown to an installer.
    void optionsOnAnInstaller()
    {
        const QString program
            = installerBundle(configXml(m_folder.filePath(QStringLiteral("target"))));
        QVERIFY(!program.isEmpty());
        // --addRepository with an empty middle entry, --proxy with a value and the two engine
        // flags are all taken without a report. Only --updater and --manage-packages are reported,
        // one line each in argument order, and --help still prints the usage with exit code 0.
        const InstallerRun run = runInstaller(
            program,
            { QStringLiteral("--updater"), QStringLiteral("--manage-packages"),
              QStringLiteral("--addRepository"), QStringLiteral("a,,b"), QStringLiteral("--proxy"),
              QStringLiteral("Key=Value"), QStringLiteral("--show-virtual-components"),
              QStringLiteral("--no-force-installations"), QStringLiteral("--help") },
            m_folder.path());
        QCOMPARE(run.err,
                 QByteArray("Unknown option: --updater\nUnknown option: --manage-packages\n"));
        QCOMPARE(run.out, usageText());
        QCOMPARE(run.exitCode, 0);
    }

    // Metadata and archives that a killed run left in the temporary folder go with the next
    // start; those of a run that still goes on, of another user, without an owner mark, or
    // with a name that the runs never make stay.
    void staleTemporaryFolders()
    {
        const QString temp = m_folder.filePath(QStringLiteral("tmp"));
        // Writes a 4096-byte archive under <name>meta and, when withMark is set, an empty mark
        // file named <name>. For remoterepoKilled that makes
        // tmp/remoterepoKilledmeta/kit.tools/1.0data.7z and tmp/remoterepoKilled; no slash
        // separates the name from "meta".
        const auto leftBehind = [&temp](const QString &name, bool withMark) {
            const QString mark = temp + QLatin1Char('/') + name;
            return KwTest::writeFile(mark + QStringLiteral("meta/kit.tools/1.0data.7z"),
                                     QByteArray(4096, 'a'))
                && (!withMark || KwTest::writeFile(mark, QByteArray()));
        };
        QVERIFY(leftBehind(QStringLiteral("remoterepoKilled"), true));
        QVERIFY(leftBehind(QStringLiteral("remoterepoRuns00"), true));
        // NoMark gets only its meta folder, so it has no mark at all.
        QVERIFY(leftBehind(QStringLiteral("remoterepoNoMark"), false));
        QVERIFY(leftBehind(QStringLiteral("remoterepoOthers"), true));
        // Ki-led and KilledToo have marks that no process holds, yet both are expected to stay;
        // the header attributes this to names the runs never make.
        QVERIFY(leftBehind(QStringLiteral("remoterepoKi-led"), true));
        QVERIFY(leftBehind(QStringLiteral("remoterepoKilledToo"), true));
        const bool asRoot = ::geteuid() == 0;
        // Only root can hand the Others entries to user and group 65534. Without root they remain
        // this user's unheld mark and are expected to go, just like Killed.
        if (asRoot) {
            for (const char *entry : { "remoterepoOthers", "remoterepoOthersmeta" })
                QCOMPARE(::chown(QFile::encodeName(temp + QLatin1Char('/') + entry), 65534, 65534),
                         0);
        }
        // The killed run held its mark until the kill, as a run does.
        KwTest::LockHolder killed;
        // A helper process takes the mark and is then killed, so the mark file is still there but
        // nobody holds it any more.
        QVERIFY(killed.start(temp + QStringLiteral("/remoterepoKilled")));
        killed.kill();
        KwTest::LockHolder running;
        // running stays in scope until the slot ends, so Runs00 is held during the whole program
        // run.
        QVERIFY(running.start(temp + QStringLiteral("/remoterepoRuns00")));

        const QString program
            = installerBundle(configXml(m_folder.filePath(QStringLiteral("target"))));
        QVERIFY(!program.isEmpty());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Points the program's temporary folder at the prepared one so the start-up cleanup looks
        // there.
        environment.insert(QStringLiteral("TMPDIR"), temp);
        const InstallerRun run
            = runInstaller(program, { QStringLiteral("--help") }, m_folder.path(), environment);
        QCOMPARE(run.exitCode, 0);

        QStringList left = QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        left.sort();
        QStringList expected { "remoterepoNoMarkmeta",   "remoterepoRuns00",
                               "remoterepoRuns00meta",   "remoterepoKi-led",
                               "remoterepoKi-ledmeta",   "remoterepoKilledToo",
                               "remoterepoKilledToometa" };
        if (asRoot)
            expected << "remoterepoOthers"
                     << "remoterepoOthersmeta";
        expected.sort();
        QCOMPARE(left, expected);
        // The held run's archive must still be there in full, not just its folder.
        QVERIFY(
            QFileInfo::exists(temp + QStringLiteral("/remoterepoRuns00meta/kit.tools/1.0data.7z")));
    }

    void missingPayload()
    {
        const InstallerRun run
            = runInstaller(setupHostPath(), { QStringLiteral("--bogus") }, m_folder.path());
        QVERIFY(run.finished);
        QVERIFY(run.err.startsWith("Unknown option: --bogus\n"));
        // Further error text must follow the report, and its wording is not checked; the exit code
        // is 1, unlike --help, which exits with 0.
        QVERIFY(run.err.size() > int(qstrlen("Unknown option: --bogus\n")));
        QCOMPARE(run.exitCode, 1);
    }

    void runAndUndoOperation()
    {
        const QString dir = m_folder.filePath(QStringLiteral("made/by/runner"));
        // Mkdir also creates the missing parents made and made/by.
        InstallerRun run = runInstaller(
            setupHostPath(), { QStringLiteral("--runoperation"), QStringLiteral("Mkdir"), dir },
            m_folder.path());
        QCOMPARE(run.out, scSeparator + scSuccess);
        QCOMPARE(run.exitCode, 0);
        QVERIFY(QFileInfo(dir).isDir());

        // A folder that is not empty stays, and the failure says why.
        QVERIFY(KwTest::writeFile(dir + QStringLiteral("/file"), "data"));
        run = runInstaller(setupHostPath(),
                           { QStringLiteral("--undooperation"), QStringLiteral("Mkdir"), dir },
                           m_folder.path());
        // On failure only the separator goes to standard output, and the reason goes to standard
        // error.
        QCOMPARE(run.out, scSeparator);
        QVERIFY2(run.err.contains("There was a problem while performing the operation: "
                                  "Cannot remove directory "),
                 run.err.constData());
        QCOMPARE(run.exitCode, 1);
        QVERIFY(QFileInfo(dir).isDir());

        QVERIFY(QFile::remove(dir + QStringLiteral("/file")));
        run = runInstaller(setupHostPath(),
                           { QStringLiteral("--undooperation"), QStringLiteral("Mkdir"), dir },
                           m_folder.path());
        QCOMPARE(run.out, scSeparator + scSuccess);
        QCOMPARE(run.exitCode, 0);
        QVERIFY(!QFileInfo::exists(dir));
        // Undo removes only the last folder: made/by was created by the same Mkdir and still
        // stays.
        QVERIFY(QFileInfo(m_folder.filePath(QStringLiteral("made/by"))).isDir());
    }

    void undoWithoutBackup_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("AppendFile") << QStringLiteral("AppendFile");
        QTest::newRow("PrependFile") << QStringLiteral("PrependFile");
    }

    // Undone from its arguments alone, a step that changes a file in place has no copy of the
    // file as it was: it fails saying so, and the user's file stays as it is.
    void undoWithoutBackup()
    {
        QFETCH(QString, operation);
        const QString file = m_folder.filePath(QStringLiteral("notes.txt"));
        // The file already contains the text the step would add, as if the step had already run;
        // undo must still leave it untouched.
        QVERIFY(KwTest::writeFile(file, "the user's notes\nadded\n"));
        const InstallerRun run = runInstaller(
            setupHostPath(),
            { QStringLiteral("--undooperation"), operation, file, QStringLiteral("added\n") },
            m_folder.path());
        QVERIFY2(run.err.contains("There was a problem while performing the operation: Cannot "
                                  "undo the change of "
                                  + QFile::encodeName(file) + ": no backup of it is recorded"),
                 run.err.constData());
        QCOMPARE(run.exitCode, 1);
        // The file must be unchanged byte for byte.
        QCOMPARE(KwTest::readFile(file), QByteArray("the user's notes\nadded\n"));
    }

    // An archive item named in a legacy code page ("Privet" in KOI8-R) is written with the
    // archive's bytes, as a user sees with ls, not as those bytes read as Latin-1.
    void extractLegacyName()
    {
        // The raw bytes of the stored item's name, compared as bytes below.
        const QByteArray koi8r("\xf0\xd2\xc9\xd7\xc5\xd4");
        const QString archive = m_folder.filePath(QStringLiteral("k.zip"));
        QVERIFY(KwTest::writeFile(
            archive,
            KwTest::makeArchive(
                QStringLiteral("zip"),
                { KwTest::ArchiveItem::stored(KwTest::ArchiveItem::file(QStringLiteral("f"), "x"),
                                              koi8r) })));
        const InstallerRun run
            = runInstaller(setupHostPath(),
                           { QStringLiteral("--runoperation"), QStringLiteral("Extract"), archive,
                             QStringLiteral("out") },
                           m_folder.path());
        QVERIFY2(run.out.endsWith(scSeparator + scSuccess), run.out.constData());
        QCOMPARE(run.exitCode, 0);

        QList<QByteArray> names;
        // readdir returns the names as stored on disk, without any decoding by QDir, so the check
        // compares raw bytes; exactly one entry must exist.
        DIR *out = ::opendir(QFile::encodeName(m_folder.filePath(QStringLiteral("out"))));
        QVERIFY(out);
        while (const dirent *entry = ::readdir(out)) {
            if (qstrcmp(entry->d_name, ".") != 0 && qstrcmp(entry->d_name, "..") != 0)
                names << QByteArray(entry->d_name);
        }
        ::closedir(out);
        QCOMPARE(names, QList<QByteArray> { koi8r });
    }

    void runnerRefusals_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("errEnd");

        QTest::newRow("unknown operation")
            << QStringList { QStringLiteral("--runoperation"), QStringLiteral("NoSuchOperation"),
                             QStringLiteral("x") }
            << QByteArray("Can not find the operation: NoSuchOperation\n");
        QTest::newRow("names match exactly")
            << QStringList { QStringLiteral("--runoperation"), QStringLiteral("mkdir"),
                             QStringLiteral("x") }
            << QByteArray("Can not find the operation: mkdir\n");
        QTest::newRow("no name") << QStringList { QStringLiteral("--undooperation") }
                                 << QByteArray("Can not find the operation: \n");
        QTest::newRow("both flags")
            << QStringList { QStringLiteral("--runoperation"), QStringLiteral("Mkdir"),
                             QStringLiteral("x"), QStringLiteral("--undooperation") }
            << QByteArray("wrong arguments are used, cannot run this operation");
    }

    void runnerRefusals()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, errEnd);
        const InstallerRun run = runInstaller(setupHostPath(), arguments, m_folder.path());
        QVERIFY(run.finished);
        // Only the end of standard error is compared, since other text may come before the
        // refusal.
        QVERIFY2(run.err.endsWith(errEnd), run.err.constData());
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(run.exitCode, 1);
        // No row may create x in the working directory.
        QVERIFY(!QFileInfo::exists(m_folder.filePath(QStringLiteral("x"))));
    }

    // Without "-v" standard output has the results only and the log has every message; with
    // it, the messages come to standard output as well, the same lines as in the log.
    void log()
    {
        const QString target = m_folder.filePath(QStringLiteral("target"));
        const QString program = installerBundle(configXml(target));
        QVERIFY(!program.isEmpty());
        const QString logFile = target + QStringLiteral("/InstallationLog.txt");

        // Creates the configured target itself, so the log appears inside it as
        // InstallationLog.txt.
        InstallerRun run = runInstaller(
            program, { QStringLiteral("--runoperation"), QStringLiteral("Mkdir"), target },
            m_folder.path());
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.out, scSeparator + scSuccess);
        QCOMPARE(run.exitCode, 0);
        const QByteArray quietLog = KwTest::readFile(logFile);
        QVERIFY(quietLog.contains("Invoked:"));
        // The quiet run must still have written at least one full line to the log.
        QVERIFY(quietLog.count('\n') > 0);
        // Removed so that the second read holds only what the verbose run wrote.
        QVERIFY(QFile::remove(logFile));

        run = runInstaller(program,
                           { QStringLiteral("-v"), QStringLiteral("--runoperation"),
                             QStringLiteral("Mkdir"), target + QStringLiteral("/sub") },
                           m_folder.path());
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QVERIFY2(run.out.endsWith(scSeparator + scSuccess), run.out.constData());
        // Removes the separator and success line from the end: 41 plus 38 bytes, 79 in all, and
        // what remains are the verbose messages.
        const QByteArray messages
            = run.out.left(run.out.size() - scSeparator.size() - scSuccess.size());
        QVERIFY(!messages.isEmpty());
        const QByteArray verboseLog = KwTest::readFile(logFile);
        // The log must end with exactly the lines shown on standard output.
        QVERIFY2(verboseLog.endsWith(messages), verboseLog.constData());
    }

    void logPrefixes()
    {
        // A configuration the engine cannot read is a critical message.
        const QString program = installerBundle("<?xml version=\"1.0\"?>\n<NoInstaller/>\n");
        QVERIFY(!program.isEmpty());
        const QStringList arguments { QStringLiteral("--verbose"), QStringLiteral("--runoperation"),
                                      QStringLiteral("Mkdir"),
                                      m_folder.filePath(QStringLiteral("made")) };
        const InstallerRun run = runInstaller(program, arguments, m_folder.path());
        // The operation still runs and exits with 0 even though the configuration could not be
        // read.
        QCOMPARE(run.exitCode, 0);
        // The critical message must start a line, either at the very beginning of the output or
        // right after a newline.
        QVERIFY2(run.out.contains("\nCritical: Could not parse Config: ")
                     || run.out.startsWith("Critical: Could not parse Config: "),
                 run.out.constData());
        // Without a target directory the engine leaves its log in the working directory.
        const QByteArray log
            = KwTest::readFile(m_folder.filePath(QStringLiteral("InstallationLog.txt")));
        QVERIFY2(log.contains("Critical: Could not parse Config: "), log.constData());
    }

    void checkUpdatesOfAnInstaller()
    {
        const QString program
            = installerBundle(configXml(m_folder.filePath(QStringLiteral("target"))));
        QVERIFY(!program.isEmpty());
        // Without -v an installer refuses the check silently: no output at all and exit code 1.
        InstallerRun run
            = runInstaller(program, { QStringLiteral("--checkupdates") }, m_folder.path());
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.exitCode, 1);

        run = runInstaller(program, { QStringLiteral("--checkupdates"), QStringLiteral("-v") },
                           m_folder.path());
        // With -v the reason appears on standard output.
        QVERIFY2(run.out.contains("Impossible to use an installer to check for updates!\n"),
                 run.out.constData());
        QCOMPARE(run.exitCode, 1);
    }

    // A maintenance tool compares what its installation recorded with its repository: with a
    // newer version there, standard output holds exactly the updates document and nothing
    // else; without one the run fails quietly. A query writes nothing into the installation, no
    // log either.
    void checkUpdatesOfAMaintenanceTool_data()
    {
        QTest::addColumn<QString>("offeredVersion");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<int>("exitCode");

        // Only sdk.tools is listed, because sdk.docs stays at 1.0. The size of 11 matches the
        // length of the one file packed for sdk.tools, and the document ends with a blank line.
        QTest::newRow("newer version") << QStringLiteral("2.0")
                                       << QByteArray("<updates>\n"
                                                     "    <update name=\"SDK Tools\" "
                                                     "version=\"2.0\" size=\"11\"/>\n"
                                                     "</updates>\n\n")
                                       << 0;
        // The same version as the installed one offers nothing: empty output and exit code 1.
        QTest::newRow("installed version") << QStringLiteral("1.0") << QByteArray() << 1;
    }

    void checkUpdatesOfAMaintenanceTool()
    {
        QFETCH(QString, offeredVersion);
        QFETCH(QByteArray, out);
        QFETCH(int, exitCode);

        // The installation: sdk.tools and sdk.docs at 1.0, in the folder that holds the tool,
        // which its record names.
        const QString target = m_folder.path();
        QVERIFY(
            KwTest::writeFile(target + QStringLiteral("/components.xml"), KwTest::ComponentsXml));
        {
            QSettings record(target + QStringLiteral("/uninstall.ini"), QSettings::IniFormat);
            record.setValue(QStringLiteral("Variables"),
                            QVariantHash { { QStringLiteral("TargetDir"), target } });
        }

        KwTest::RepoBuilder repo;
        // The repository's application version matches the one recorded by the installation.
        repo.setApplication(QStringLiteral("SDK"), QStringLiteral("1.0"));
        KwTest::RepoPackage tools;
        tools.name = QStringLiteral("sdk.tools");
        tools.displayName = QStringLiteral("SDK Tools");
        tools.version = offeredVersion;
        tools.archives.insert(QStringLiteral("content.7z"),
                              { { QStringLiteral("bin/tool"), QByteArray("hello world") } });
        repo.addPackage(tools);
        KwTest::RepoPackage docs;
        docs.name = QStringLiteral("sdk.docs");
        docs.version = QStringLiteral("1.0");
        repo.addPackage(docs);
        const QString repoDir = m_folder.filePath(QStringLiteral("repo"));
        QVERIFY(repo.write(repoDir));

        // Names the installation folder as TargetDir and the built repository as the only remote
        // one.
        const QByteArray config
            = "<?xml version=\"1.0\"?>\n<Installer><Name>SDK</Name><Version>1.0</Version>"
              "<Title>SDK</Title><TargetDir>"
            + target.toUtf8() + "</TargetDir><RemoteRepositories><Repository><Url>"
            + KwTest::RepoBuilder::url(repoDir).toEncoded()
            + "</Url></Repository></RemoteRepositories></Installer>\n";
        // The uninstaller marker makes the bundle a maintenance tool, not an installer.
        const QString program
            = installerBundle(config, Pakmor::BinaryContent::MagicUninstallerMarker);
        QVERIFY(!program.isEmpty());

        const InstallerRun run
            = runInstaller(program, { QStringLiteral("--checkupdates") }, m_folder.path());
        QVERIFY(run.finished);
        QCOMPARE(run.out, out);
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.exitCode, exitCode);

        // The quiet failure is the engine finding nothing, not a repository it could not read.
        if (exitCode != 0) {
            const InstallerRun verbose
                = runInstaller(program, { QStringLiteral("--checkupdates"), QStringLiteral("-v") },
                               m_folder.path());
            QVERIFY2(verbose.out.endsWith("There are currently no updates available.\n"),
                     verbose.out.constData());
            QCOMPARE(verbose.exitCode, 1);
        }
        // Checked for both rows, after all the runs, including the verbose one.
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/InstallationLog.txt")));
    }
};

// Supplies main, which creates the application object QTest needs and runs every slot.
QTEST_MAIN(tst_CommandLine)

#include "tst_commandline.moc"
