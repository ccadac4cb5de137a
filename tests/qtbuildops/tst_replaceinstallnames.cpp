/*
 * Tests rewriting the install names in Mach-O binaries of a Qt build, through Relocator::apply and
 * MacReplaceInstallNamesOperation. Both read each binary's load commands with otool -l and then
 * run install_name_tool with -id or -change, so build-time paths point below the new folder. Most
 * tests use shell-script fakes installed with MachOTools::setProgram: the fake otool prints the
 * file, so text from loadCommands stands as the binary, and the fake install_name_tool records its
 * arguments in a log. recordedRuns turns that log into a sorted list, so the order of runs does
 * not matter. One test links real Mach-O files and uses the platform's tools, and cleanupTestCase
 * puts the default tools back for later test cases.
 */
#include "installer/qtbuildops/machotools.h"
#include "installer/qtbuildops/macreplaceinstallnamesoperation.h"
#include "installer/qtbuildops/relocator.h"

#include "updater/files/fileaccess.h"

#include "common/testfolder.h"
#include "common/testutils.h"
#include "qtbuildops/fakeqtbuild.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

using KwTest::readFile;
using KwTest::writeExecutable;
using KwTest::writeFile;

namespace {

// The build-time install name. A successful relocation rewrites it to the same tail below the new
// root, e.g. <qt>/lib/QtCore.framework/Versions/4/QtCore.
const QString BuildCore = QStringLiteral("/build/qt/lib/QtCore.framework/Versions/4/QtCore");
// A system path outside the build, which no expected run ever changes.
const QString System = QStringLiteral("/usr/lib/libSystem.B.dylib");

// What otool -l prints for a binary with these install names (the fake otool prints the file).
QByteArray loadCommands(const QString &id, const QStringList &loaded)
{
    // Imitates otool -l output: each install name sits on a "name <path> (offset 24)" line under
    // LC_ID_DYLIB or LC_LOAD_DYLIB. An empty id leaves out LC_ID_DYLIB, as for an executable.
    QByteArray text = "Load command 0\n      cmd LC_SEGMENT_64\n  segname __TEXT\n";
    if (!id.isEmpty()) {
        text += "Load command 1\n          cmd LC_ID_DYLIB\n      cmdsize 56\n         name "
            + id.toUtf8() + " (offset 24)\n";
    }
    for (const QString &name : loaded) {
        text += "Load command 2\n          cmd LC_LOAD_DYLIB\n      cmdsize 56\n         name "
            + name.toUtf8() + " (offset 24)\n   time stamp 2 Thu Jan  1 00:00:02 1970\n";
    }
    return text;
}

} // namespace

class tst_ReplaceInstallNames : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // m_tools is made once and keeps the fake tools and the log for all tests.
    void initTestCase() { QVERIFY(m_tools.renew()); }
    void init()
    {
        QVERIFY(m_folder.renew());
        // The log is removed so each test's recordedRuns sees only its own runs.
        QFile::remove(log());
        // Every test starts with succeeding fakes; tests that need failing or real tools replace
        // them afterwards.
        useFakeTools(false);
    }
    void cleanupTestCase()
    {
        // An empty path makes MachOTools go back to the platform's own tools, as
        // relocatesMachOFiles relies on.
        Pakmor::MachOTools::setProgram(QStringLiteral("otool"), QString());
        Pakmor::MachOTools::setProgram(QStringLiteral("install_name_tool"), QString());
    }

    void relocatesQtBuild();
    void searchDirectoriesAreTheirOwnRoot();
    void failingToolEndsTheRun();
    void missingOtool();
    void tooFewArguments();
    void relocatorRefuses_data();
    void relocatorRefuses();
    void relocatesMachOFiles();
    void touchesNothingALinkLeadsTo_data();
    void touchesNothingALinkLeadsTo();

private:
    QString log() const { return m_tools.filePath(QStringLiteral("install_name_tool.log")); }
    QString qtDir() const { return m_folder.filePath(QStringLiteral("Qt/4.8")); }

    // A fake otool that prints the file it is given, and an install_name_tool that records its
    // arguments (one line per run, each argument followed by '|') and, if asked, fails.
    void useFakeTools(bool failing)
    {
        const QString otool = m_tools.filePath(QStringLiteral("otool"));
        const QString tool = m_tools.filePath(QStringLiteral("install_name_tool"));
        QVERIFY(writeExecutable(otool, "#!/bin/sh\n[ \"$1\" = -l ] || exit 2\ncat \"$2\"\n"));
        // The failing variant logs its arguments, prints a message and exits 1 without touching
        // the file. The succeeding variant appends "relocated" to its last argument, which is the
        // file being rewritten.
        QVERIFY(writeExecutable(tool,
                                "#!/bin/sh\n{ for a in \"$@\"; do printf '%s|' \"$a\"; done; echo; "
                                "} >> '"
                                    + log().toUtf8() + "'\n"
                                    + (failing ? "echo no room for the new name\nexit 1\n"
                                               : "eval last=\\${$#}\necho relocated >> "
                                                 "\"$last\"\n")));
        Pakmor::MachOTools::setProgram(QStringLiteral("otool"), otool);
        Pakmor::MachOTools::setProgram(QStringLiteral("install_name_tool"), tool);
    }

    QStringList recordedRuns() const
    {
        // The tools work on copies in a temporary folder of the operation's own.
        QString text = QString::fromUtf8(readFile(log()));
        // For example, "<tmp>/kw-installnames-ab12/QtCore|" becomes "<copy>/QtCore|"; the class
        // stops at '/' or '|', so only the folder name is replaced.
        text.replace(QRegularExpression(QRegularExpression::escape(QDir::tempPath())
                                        + QStringLiteral("/kw-installnames-[^/|]+/")),
                     QStringLiteral("<copy>/"));
        // The final echo of each run leaves an empty last piece, which is dropped before sorting.
        QStringList runs = text.split(QLatin1Char('\n'));
        runs.removeAll(QString());
        runs.sort();
        return runs;
    }

    KwTest::TestFolder m_tools;
    KwTest::TestFolder m_folder;
};

void tst_ReplaceInstallNames::relocatesQtBuild()
{
    // Expected trace: QtCore gets one -id run to its new path, and qmake and libQtGui get -change
    // runs for BuildCore. libQtGui keeps its own id, its libQtNetwork entry moves below qt even
    // though that library is absent, and libz and System are left alone.
    const QString qt = qtDir();
    const QString core = qt + QLatin1String("/lib/QtCore.framework/Versions/4/QtCore");
    const QString gui = qt + QLatin1String("/lib/libQtGui.4.dylib");
    QVERIFY(writeExecutable(qt + QLatin1String("/bin/qmake"),
                            loadCommands(QString(), { BuildCore, System })));
    QVERIFY(writeExecutable(core, loadCommands(BuildCore, { System })));
    // With the two links, QtCore can be reached by three paths, yet the expected list holds a
    // single -id run for it.
    QVERIFY(QFile::link(QStringLiteral("4"),
                        qt + QLatin1String("/lib/QtCore.framework/Versions/Current")));
    QVERIFY(QFile::link(QStringLiteral("Versions/Current/QtCore"),
                        qt + QLatin1String("/lib/QtCore.framework/QtCore")));
    QVERIFY(
        writeFile(gui,
                  loadCommands(QStringLiteral("/build/qt/lib/libQtGui.4.dylib"),
                               { BuildCore, QStringLiteral("/build/qt/lib/libQtNetwork.4.dylib"),
                                 QStringLiteral("/usr/lib/libz.1.dylib") })));
    // Run through otool, but without load commands; headers, sources and files that cannot be
    // run are not even looked at.
    QVERIFY(writeExecutable(qt + QLatin1String("/bin/tool.sh"), "#!/bin/sh\necho hi\n"));
    const QByteArray xml = loadCommands(QString(), { "/build/qt/lib/libQtXml.4.dylib" });
    QVERIFY(writeExecutable(qt + QLatin1String("/include/qglobal.h"), xml));
    QVERIFY(writeExecutable(qt + QLatin1String("/src/main.pro"), xml));
    QVERIFY(writeFile(qt + QLatin1String("/doc/notes"), xml));

    Pakmor::Relocator relocator;
    // A successful run also leaves errorString empty.
    QVERIFY2(relocator.apply(qt, m_folder.path()), qPrintable(relocator.errorString()));
    QVERIFY(relocator.errorString().isEmpty());

    const QString newCore = qt + QLatin1String("/lib/QtCore.framework/Versions/4/QtCore");
    // Sorted like recordedRuns, so the comparison ignores the order of runs.
    QStringList expected {
        "-id|" + core + "|<copy>/QtCore|",
        "-change|" + BuildCore + '|' + newCore + "|<copy>/qmake|",
        "-change|" + BuildCore + '|' + newCore + "|<copy>/libQtGui.4.dylib|",
        "-change|/build/qt/lib/libQtNetwork.4.dylib|" + qt
            + "/lib/libQtNetwork.4.dylib|<copy>/libQtGui.4.dylib|",
    };
    expected.sort();
    QCOMPARE(recordedRuns(), expected);
}

void tst_ReplaceInstallNames::searchDirectoriesAreTheirOwnRoot()
{
    // Each search directory is used as the root for the binaries found below it. BuildCore in
    // first/lib/libA.dylib becomes first/lib/QtCore.framework/Versions/4/QtCore, and the same
    // happens for second.
    const QString first = m_folder.filePath(QStringLiteral("first"));
    const QString second = m_folder.filePath(QStringLiteral("second"));
    QVERIFY(writeFile(first + QLatin1String("/lib/libA.dylib"),
                      loadCommands(QString(), { BuildCore })));
    QVERIFY(writeFile(second + QLatin1String("/lib/libB.dylib"),
                      loadCommands(QString(), { BuildCore })));

    Pakmor::MacReplaceInstallNamesOperation operation;
    // This name also appears in the argument-count error (see tooFewArguments).
    QCOMPARE(operation.name(), QStringLiteral("ReplaceInstallNames"));
    operation.setArguments({ QStringLiteral("/Qt"), m_folder.path(), first, second });
    QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));

    const QString tail = QStringLiteral("/lib/QtCore.framework/Versions/4/QtCore|");
    QStringList expected { "-change|" + BuildCore + '|' + first + tail + "<copy>/libA.dylib|",
                           "-change|" + BuildCore + '|' + second + tail + "<copy>/libB.dylib|" };
    expected.sort();
    QCOMPARE(recordedRuns(), expected);
}

void tst_ReplaceInstallNames::failingToolEndsTheRun()
{
    // The build prefix here is /b, not /build/qt, and the component root /opt/qt replaces it
    // instead of the search directory: /b/lib/libQtCore.4.dylib becomes
    // /opt/qt/lib/libQtCore.4.dylib.
    useFakeTools(true);
    const QString first = m_folder.filePath(QStringLiteral("first"));
    const QString second = m_folder.filePath(QStringLiteral("second"));
    const QString library = first + QLatin1String("/libA.dylib");
    QVERIFY(writeFile(library,
                      loadCommands(QString(), { QStringLiteral("/b/lib/libQtCore.4.dylib") })));
    QVERIFY(writeFile(second + QLatin1String("/libB.dylib"),
                      loadCommands(QString(), { QStringLiteral("/b/lib/libQtCore.4.dylib") })));

    Pakmor::MacReplaceInstallNamesOperation operation;
    operation.setComponentRootPath(QStringLiteral("/opt/qt"));
    operation.setArguments({ QStringLiteral("/Qt"), m_folder.path(), first, second });
    QVERIFY(!operation.performOperation());
    QCOMPARE(operation.error(), 128);
    // The message shows the original file path, not the temporary copy's, followed by the tool's
    // output.
    QCOMPARE(operation.errorString(),
             QStringLiteral("Command install_name_tool failed.\nArguments: -change "
                            "/b/lib/libQtCore.4.dylib /opt/qt/lib/libQtCore.4.dylib %1\nOutput: "
                            "no room for the new name\n\n")
                 .arg(library));
    // The second directory was never reached.
    QCOMPARE(recordedRuns(),
             QStringList { "-change|/b/lib/libQtCore.4.dylib|/opt/qt/lib/libQtCore.4.dylib|"
                           "<copy>/libA.dylib|" });
    // The binary itself is as it was.
    QCOMPARE(readFile(library),
             loadCommands(QString(), { QStringLiteral("/b/lib/libQtCore.4.dylib") }));
}

void tst_ReplaceInstallNames::missingOtool()
{
    // A program path that does not exist makes the first otool call fail, which ends the run with
    // code 128.
    Pakmor::MachOTools::setProgram(QStringLiteral("otool"),
                                   m_tools.filePath(QStringLiteral("no-such-otool")));
    QVERIFY(writeFile(m_folder.filePath(QStringLiteral("libA.dylib")), "x"));

    Pakmor::MacReplaceInstallNamesOperation operation;
    operation.setArguments({ QStringLiteral("/Qt"), m_folder.path(), m_folder.path() });
    QVERIFY(!operation.performOperation());
    QCOMPARE(operation.error(), 128);
    QCOMPARE(operation.errorString(), QStringLiteral("Can't invoke otool. Is Xcode installed?"));
}

void tst_ReplaceInstallNames::tooFewArguments()
{
    Pakmor::MacReplaceInstallNamesOperation operation;
    // Two arguments fall short of the three required, so the operation stops with code 1 before
    // any tool runs.
    operation.setArguments({ QStringLiteral("/Qt"), m_folder.path() });
    QVERIFY(!operation.performOperation());
    QCOMPARE(operation.error(), 1);
    QCOMPARE(operation.errorString(),
             QStringLiteral("Invalid arguments in ReplaceInstallNames: 2 arguments given, 3 "
                            "expected."));
}

void tst_ReplaceInstallNames::relocatorRefuses_data()
{
    QTest::addColumn<QString>("qtDir");
    QTest::addColumn<QString>("targetDir");
    QTest::addColumn<QString>("error");

    // "<target>" is replaced by the test folder in relocatorRefuses. The folder gets Qt/lib but no
    // bin/qmake, so the third row is refused as not a Qt installation.
    QTest::newRow("no Qt directory") << ""
                                     << "<target>"
                                     << "qtInstallDir can't be empty";
    QTest::newRow("no target directory") << "<target>/Qt"
                                         << ""
                                         << "targetDir can't be empty";
    QTest::newRow("no qmake") << "<target>/Qt"
                              << "<target>"
                              << "This is not a Qt installation directory.";
}

void tst_ReplaceInstallNames::relocatorRefuses()
{
    QFETCH(QString, qtDir);
    QFETCH(QString, targetDir);
    QFETCH(QString, error);

    QVERIFY(QDir().mkpath(m_folder.filePath(QStringLiteral("Qt/lib"))));
    Pakmor::Relocator relocator;
    QVERIFY(!relocator.apply(qtDir.replace(QLatin1String("<target>"), m_folder.path()),
                             targetDir.replace(QLatin1String("<target>"), m_folder.path())));
    QCOMPARE(relocator.errorString(), error);
    // Every refusal comes before any install_name_tool run.
    QVERIFY(recordedRuns().isEmpty());
}

void tst_ReplaceInstallNames::relocatesMachOFiles()
{
    // The platform's own tools this time, on Mach-O files linked here.
    Pakmor::MachOTools::setProgram(QStringLiteral("otool"), QString());
    Pakmor::MachOTools::setProgram(QStringLiteral("install_name_tool"), QString());
    // The test skips unless both clang-14 and ld64.lld-14 are on PATH.
    const QString clang = QStandardPaths::findExecutable(QStringLiteral("clang-14"));
    if (clang.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("ld64.lld-14")).isEmpty())
        QSKIP(
            "clang-14 and ld64.lld-14 (packages clang-14, lld-14) are needed to link Mach-O files");
    // program() gives the tool that will really run now that the override is cleared, and it must
    // be found to run the test.
    const QString otool = Pakmor::MachOTools::program(QStringLiteral("otool"));
    if (QStandardPaths::findExecutable(otool).isEmpty()
        || QStandardPaths::findExecutable(
               Pakmor::MachOTools::program(QStringLiteral("install_name_tool")))
               .isEmpty()) {
        QSKIP("No otool and install_name_tool, nor llvm-otool-14 and llvm-install-name-tool-14 "
              "(package llvm-14)");
    }

    // Links a shared x86_64 macOS library without the standard library and with the given install
    // name. The -headerpad leaves header room so install_name_tool can write longer names.
    const auto link = [&](const QString &output, const QString &installName,
                          const QByteArray &source, const QStringList &libraries) {
        const QString sourceFile = m_folder.filePath(QStringLiteral("source.c"));
        if (!writeFile(sourceFile, source))
            return false;
        QProcess process;
        // Channels are merged so the warning shows compiler and linker messages together.
        process.setProcessChannelMode(QProcess::MergedChannels);
        QDir().mkpath(QFileInfo(output).path());
        process.start(clang,
                      QStringList { "-target", "x86_64-apple-macos10.13", "-fuse-ld=lld",
                                    "-nostdlib", "-shared", "-Wl,-headerpad,0x1000",
                                    "-Wl,-install_name," + installName, "-o", output, sourceFile }
                          + libraries);
        if (!process.waitForFinished(120000) || process.exitCode() != 0) {
            qWarning() << process.readAll();
            return false;
        }
        return true;
    };

    // Lazy binding needs the system library's stub binder; a stand-in outside the build.
    const QString system = m_folder.filePath(QStringLiteral("system/libSystem.B.dylib"));
    // This library lives in the test folder but carries the system install name, so it stays
    // outside the build prefix and must keep that name.
    QVERIFY(link(system, System,
                 "void binder(void) __asm__(\"dyld_stub_binder\");\nvoid binder(void) {}\n", {}));
    const QString core = qtDir() + QLatin1String("/lib/QtCore.framework/Versions/4/QtCore");
    QVERIFY(link(core, BuildCore, "int qtCore(void) { return 4; }\n", { system }));
    QVERIFY(QFile::link(QStringLiteral("4"),
                        qtDir() + QLatin1String("/lib/QtCore.framework/Versions/Current")));
    const QString gui = qtDir() + QLatin1String("/lib/libQtGui.4.dylib");
    QVERIFY(link(gui, QStringLiteral("/build/qt/lib/libQtGui.4.dylib"),
                 "int qtCore(void);\nint qtGui(void) { return qtCore(); }\n", { core, system }));
    // Only the presence of bin/qmake matters here: without it Relocator refuses the folder (see
    // relocatorRefuses).
    QVERIFY(writeExecutable(qtDir() + QLatin1String("/bin/qmake"), "#!/bin/sh\n"));
    QFile::remove(m_folder.filePath(QStringLiteral("source.c")));

    Pakmor::Relocator relocator;
    QVERIFY2(relocator.apply(qtDir(), m_folder.path()), qPrintable(relocator.errorString()));

    // Keeps each "name X (offset N)" line's X: the text after "name " up to " (offset". That gives
    // the id first, then the loaded libraries in order.
    const auto installNames = [&](const QString &file) {
        QProcess process;
        process.start(otool, { QStringLiteral("-l"), file });
        process.waitForFinished(60000);
        QStringList names;
        for (const QString &line :
             QString::fromLocal8Bit(process.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            const QString trimmed = line.trimmed();
            if (trimmed.startsWith(QLatin1String("name ")))
                names << trimmed.mid(5).section(QLatin1String(" (offset"), 0, 0);
        }
        return names;
    };
    // QtCore's id is now its own path on disk, and its System dependency is unchanged. libQtGui
    // keeps its id and now loads the relocated QtCore.
    QCOMPARE(installNames(core), QStringList({ core, System }));
    QCOMPARE(installNames(gui),
             QStringList({ QStringLiteral("/build/qt/lib/libQtGui.4.dylib"), core, System }));
}

void tst_ReplaceInstallNames::touchesNothingALinkLeadsTo_data()
{
    QTest::addColumn<QString>("link"); // relative to the Qt folder
    QTest::addColumn<QString>("leadsTo"); // relative to the folder outside the installation
    QTest::addColumn<bool>("fails"); // the relocation of the binary a link stands for fails
    // Each row puts a link inside the Qt folder that leads outside the installation. Only the
    // framework's Current link makes the operation fail, with a "leads outside" message.
    QTest::newRow("a library's folder") << "lib"
                                        << "lib" << false;
    QTest::newRow("a library") << "lib/libQtGui.4.dylib"
                               << "lib/libQtGui.4.dylib" << false;
    QTest::newRow("a framework's current version") << "lib/QtCore.framework/Versions/Current"
                                                   << "lib/QtCore.framework/Versions/4" << true;
}

void tst_ReplaceInstallNames::touchesNothingALinkLeadsTo()
{
    QFETCH(QString, link);
    QFETCH(QString, leadsTo);
    QFETCH(bool, fails);

    // Outside the installation, a Qt build's binaries that another user's links lead to.
    const QString outside = m_folder.filePath(QStringLiteral("outside"));
    // This content carries an id and a dependency on BuildCore, so any copy the operation reached
    // would get runs.
    const QByteArray binary = loadCommands(BuildCore, { BuildCore });
    for (const QString &name : { QStringLiteral("lib/libQtGui.4.dylib"),
                                 QStringLiteral("lib/QtCore.framework/Versions/4/QtCore") })
        QVERIFY(writeExecutable(outside + QLatin1Char('/') + name, binary));
    // A snapshot of everything outside, compared again after the run.
    const QMap<QString, QString> before = KwTest::entriesBelow(outside);

    const QString installation = m_folder.filePath(QStringLiteral("inst"));
    const QString qt = installation + QLatin1String("/Qt");
    QVERIFY(writeExecutable(qt + QLatin1String("/bin/qmake"), binary));
    QVERIFY(QDir().mkpath(QFileInfo(qt + QLatin1Char('/') + link).path()));
    QVERIFY(QFile::link(outside + QLatin1Char('/') + leadsTo, qt + QLatin1Char('/') + link));
    // FileAccess gets the installation as its boundary. It is cleared before any check, so a
    // failing check does not leave it set for later tests.
    FileAccess::setInstallationFolder(installation);

    Pakmor::MacReplaceInstallNamesOperation operation;
    operation.setArguments({ QStringLiteral("/Qt"), installation, qt });
    const bool done = operation.performOperation();
    FileAccess::setInstallationFolder(QString());
    QCOMPARE(done, !fails);
    if (fails)
        QVERIFY2(operation.errorString().contains(QLatin1String("leads outside")),
                 qPrintable(operation.errorString()));
    // The installation's own binary is relocated, nothing outside.
    QVERIFY(readFile(qt + QLatin1String("/bin/qmake")).endsWith("relocated\n"));
    QCOMPARE(KwTest::entriesBelow(outside), before);
    // No install_name_tool run named any path below the outside folder.
    QVERIFY(!readFile(log()).contains(outside.toUtf8()));
}

QTEST_GUILESS_MAIN(tst_ReplaceInstallNames)
#include "tst_replaceinstallnames.moc"
