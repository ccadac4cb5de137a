// Unattended starts as a build machine makes them (see unattendedruns.h): the command line, the
// updater and the home folders. A value that holds "=" is the whole value, a control script that
// cannot be used is named with the reason, the maintenance tool refuses a TargetDir that is not
// its installation's folder, a start that nobody can answer (no window, no control script) says so
// and ends at the idle limit, a maintenance tool given an option it does not know ends without
// touching the installation, an updater with nothing to update ends at once as a success, an
// updater whose repository asks for credentials it does not have ends at once as a failure, and
// the home folders the user database gives are refused and kept whatever HOME says (a copy of the
// database that only the run sees stands for it).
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

class tst_UnattendedStarts : public KwTest::UnattendedRuns
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { startServer(); }
    void cleanupTestCase() { stopServer(); }
    void init() { renew(); }

    void valueHoldingEquals();
    void choicesHoldForOneRun();
    void maintenanceToolKeepsItsTarget_data();
    void maintenanceToolKeepsItsTarget();
    void controlScriptCannotBeUsed_data();
    void controlScriptCannotBeUsed();
    void nobodyCanAnswer_data();
    void nobodyCanAnswer();
    void maintenanceToolUnknownOption_data();
    void maintenanceToolUnknownOption();
    void nothingToUpdate();
    void updaterAskedForCredentials();
    void homeFoldersAreRefused_data();
    void homeFoldersAreRefused();
    void removalKeepsTheDatabaseHome();
    void outputToAGoneReader();
};

// The whole value after the first "=": the installation goes into the folder named, and its
// removal takes out that folder alone, never the one where the value would have been cut.
void tst_UnattendedStarts::valueHoldingEquals()
{
    const QString target = m_folder.filePath(QStringLiteral("builds/job=1/Kit"));
    const QString cut = m_folder.filePath(QStringLiteral("builds/job"));
    const QString beside = m_folder.filePath(QStringLiteral("builds/job=1/keep.txt"));
    QVERIFY(KwTest::writeFile(beside, "keep"));
    const QString tool = installDemoKit(target);
    QVERIFY(!tool.isEmpty());
    QVERIFY(QFileInfo::exists(target + QStringLiteral("/components.xml")));
    QVERIFY(QFileInfo::exists(target + QStringLiteral("/p0/a0/file0.bin")));
    QVERIFY(!QFileInfo::exists(cut));

    const KwTest::InstallerRun run = KwTest::runInstaller(
        tool, { QStringLiteral("--script"), QStringLiteral(KW_SOURCE_DIR "/demo/maintain.qs") },
        m_folder.path(), ownTmpEnvironment());
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(KwTest::describeRun(run)));
    QVERIFY2(!QFileInfo::exists(target), qPrintable(KwTest::describeRun(run)));
    QCOMPARE(KwTest::readFile(beside), QByteArray("keep"));
    QVERIFY(!QFileInfo::exists(cut));
    QCOMPARE(leftInTmp(), QStringList());
}

// The maintenance tool starts every run with the values of the runs before it; the demo
// scripts' choices are for their own run, so a component removed is added again as typed.
void tst_UnattendedStarts::choicesHoldForOneRun()
{
    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    const QString tool = installDemoKit(target);
    QVERIFY(!tool.isEmpty());
    const QString p0 = target + QStringLiteral("/p0/a0/file0.bin");
    QVERIFY(QFileInfo::exists(p0));

    const struct
    {
        const char *choice;
        bool installed;
    } steps[] = { { "Remove=demokit.extra.p0", false }, { "Add=demokit.extra.p0", true } };
    for (const auto &step : steps) {
        const KwTest::InstallerRun run = KwTest::runInstaller(
            tool,
            { QStringLiteral("--manage-packages"), QStringLiteral("--script"),
              QStringLiteral(KW_SOURCE_DIR "/demo/maintain.qs"), QString::fromLatin1(step.choice) },
            m_folder.path(), ownTmpEnvironment());
        QVERIFY2(
            run.finished && run.exitCode == 0,
            qPrintable(QLatin1String(step.choice) + QLatin1Char('\n') + KwTest::describeRun(run)));
        QCOMPARE(QFileInfo::exists(p0), step.installed);
    }
    QCOMPARE(leftInTmp(), QStringList());
}

// The maintenance tool acts on the installation it belongs to. A TargetDir on its command line
// that is that folder, however spelt, changes nothing; one that names another folder ends the
// run before anything is done, with one line naming the tool's folder, and every file around
// stays as it was.
void tst_UnattendedStarts::maintenanceToolKeepsItsTarget_data()
{
    // TargetDir; relative to the test's folder, the working folder. "{t}" is the test's folder
    QTest::addColumn<QString>("requested");
    QTest::addColumn<QString>("mode"); // the maintenance tool's mode; the removal when empty
    // Whether the tool's INI file names its target; the record without one is refused whatever
    // the command line says, and the line names the tool's folder, not the configured default.
    QTest::addColumn<bool>("recorded");
    QTest::addColumn<bool>("refused");

    const QString manage = QStringLiteral("--manage-packages");
    QTest::newRow("another folder") << "{t}/other" << QString() << true << true;
    QTest::newRow("another folder, relative") << "other" << QString() << true << true;
    QTest::newRow("another folder, managing packages") << "{t}/other" << manage << true << true;
    QTest::newRow("the folder that holds the installation") << "{t}" << QString() << true << true;
    QTest::newRow("a folder that does not exist") << "{t}/none" << QString() << true << true;
    QTest::newRow("the installation with a trailing slash")
        << "{t}/Kit/" << QString() << true << false;
    QTest::newRow("the installation, relative") << "Kit" << QString() << true << false;
    QTest::newRow("the installation through a link") << "{t}/link" << QString() << true << false;
    QTest::newRow("the installation, its record without a target")
        << "{t}/Kit" << QString() << false << true;
    QTest::newRow("another folder, the record without a target")
        << "{t}/other" << manage << false << true;
}

void tst_UnattendedStarts::maintenanceToolKeepsItsTarget()
{
    QFETCH(QString, requested);
    QFETCH(QString, mode);
    QFETCH(bool, recorded);
    QFETCH(bool, refused);

    requested.replace(QLatin1String("{t}"), m_folder.path());
    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    QVERIFY(KwTest::writeFile(m_folder.filePath(QStringLiteral("other/notes.txt")), "notes\n"));
    QVERIFY(KwTest::writeFile(m_folder.filePath(QStringLiteral("other/.ssh/id_rsa")), "key\n"));
    QVERIFY(QFile::link(target, m_folder.filePath(QStringLiteral("link"))));
    const QString tool = installDemoKit(target);
    QVERIFY(!tool.isEmpty());
    QVERIFY(QFileInfo::exists(target + QStringLiteral("/p0/a0/file0.bin")));
    if (!recorded) {
        Pakmor::Repository::registerMetaType();
        QSettings ini(target + QStringLiteral("/DemoKitMaintenanceTool.ini"), QSettings::IniFormat);
        QVariantHash variables = ini.value(QStringLiteral("Variables")).toHash();
        QVERIFY(variables.remove(QStringLiteral("TargetDir")) == 1);
        ini.setValue(QStringLiteral("Variables"), variables);
        ini.sync();
        QCOMPARE(ini.status(), QSettings::NoError);
    }
    const QProcessEnvironment environment = ownTmpEnvironment();
    // The whole folder around the installation, but for the run's own TMPDIR and XDG folders
    // (leftInTmp() looks at TMPDIR); without the installation when it is removed.
    const auto around = [this](bool withTarget) {
        QMap<QString, QByteArray> entries = KwTest::folderSnapshot(m_folder.path());
        for (auto it = entries.begin(); it != entries.end();) {
            const QString top = it.key().section(QLatin1Char('/'), 0, 0);
            const bool skipped = top == QLatin1String("tmp") || top == QLatin1String("xdg")
                || (!withTarget && top == QLatin1String("Kit"));
            it = skipped ? entries.erase(it) : std::next(it);
        }
        return entries;
    };
    const QMap<QString, QByteArray> before = around(refused);

    QStringList arguments { QStringLiteral("--script"),
                            QStringLiteral(KW_SOURCE_DIR "/demo/maintain.qs"),
                            QStringLiteral("TargetDir=") + requested };
    if (!mode.isEmpty())
        arguments.prepend(mode);
    const KwTest::InstallerRun run
        = KwTest::runInstaller(tool, arguments, m_folder.path(), environment);
    if (refused) {
        QVERIFY2(run.finished && run.exitCode == 1, qPrintable(KwTest::describeRun(run)));
        const QString refusal = QStringLiteral("Refusing TargetDir=\"%1\": the maintenance tool "
                                               "acts only on the installation it belongs to, in "
                                               "\"%2\".")
                                    .arg(requested, target);
        QVERIFY2(QString::fromLocal8Bit(run.err).split(QLatin1Char('\n')).contains(refusal),
                 qPrintable(KwTest::describeRun(run)));
    } else {
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(KwTest::describeRun(run)));
        QVERIFY2(!QFileInfo::exists(target), qPrintable(KwTest::describeRun(run)));
    }
    QMap<QString, QByteArray> after = around(refused);
    // A run in a mode that keeps the installation adds its part to the installation's log.
    const QString log = QStringLiteral("Kit/InstallationLog.txt");
    if (refused && after.value(log).startsWith(before.value(log)))
        after.insert(log, before.value(log));
    QCOMPARE(after.keys(), before.keys());
    QCOMPARE(after, before);
    QCOMPARE(leftInTmp(), QStringList());
}

// A script that cannot be used ends the run before the first page, with one line that names
// it and says why, verbose or not.
void tst_UnattendedStarts::controlScriptCannotBeUsed_data()
{
    QTest::addColumn<QString>("script"); // "{t}" stands for the test's folder; empty: none given
    QTest::addColumn<bool>("verbose");
    QTest::addColumn<QString>("line");

    const QString line = QStringLiteral("Cannot use the control script \"%1\": %2.");
    QTest::newRow("missing") << "{t}/missing.qs" << false
                             << line.arg(QStringLiteral("{t}/missing.qs"),
                                         QStringLiteral("the file does not exist"));
    QTest::newRow("missing, verbose")
        << "{t}/missing.qs" << true
        << line.arg(QStringLiteral("{t}/missing.qs"), QStringLiteral("the file does not exist"));
    QTest::newRow("a folder") << "{t}/scripts" << false
                              << line.arg(QStringLiteral("{t}/scripts"),
                                          QStringLiteral("it is a folder, not a file"));
    QTest::newRow("unreadable") << "{t}/unreadable.qs" << false
                                << line.arg(QStringLiteral("{t}/unreadable.qs"),
                                            QStringLiteral(
                                                "the file cannot be read: Permission denied"));
    QTest::newRow("none given") << QString() << true
                                << QStringLiteral("No control script specified");
    // Its text follows on the next lines; the first names the file and the line.
    QTest::newRow("syntax error")
        << "{t}/syntax.qs" << false
        << QStringLiteral("Exception while loading the control script {t}/syntax.qs:4");
}

void tst_UnattendedStarts::controlScriptCannotBeUsed()
{
    QFETCH(QString, script);
    QFETCH(bool, verbose);
    QFETCH(QString, line);

    script.replace(QLatin1String("{t}"), m_folder.path());
    line.replace(QLatin1String("{t}"), m_folder.path());
    if (script.endsWith(QLatin1String("unreadable.qs"))) {
        if (::geteuid() == 0)
            QSKIP("Permissions do not stop root.");
        QVERIFY(KwTest::writeFile(script, KwTest::readFile(controlScript(QByteArray()))));
        QVERIFY(QFile::setPermissions(script, QFile::Permissions()));
    } else if (script.endsWith(QLatin1String("syntax.qs"))) {
        QVERIFY(KwTest::writeFile(script,
                                  "function Controller()\n{\n}\n"
                                  "Controller.prototype.IntroductionPageCallback = (;\n"));
    }
    QVERIFY(QDir().mkpath(m_folder.filePath(QStringLiteral("scripts"))));
    KwTest::DemoKitOptions options;
    const QString installer = KwTest::writeDemoKitInstaller(m_folder.path(), options, m_server);
    QVERIFY(!installer.isEmpty());

    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    QStringList arguments { QStringLiteral("TargetDir=") + target };
    if (verbose)
        arguments << QStringLiteral("-v");
    arguments << QStringLiteral("--script");
    if (!script.isEmpty())
        arguments << script;
    const KwTest::InstallerRun run
        = KwTest::runInstaller(installer, arguments, m_folder.path(), ownTmpEnvironment());
    QVERIFY2(run.finished && run.exitCode == 1, qPrintable(KwTest::describeRun(run)));
    const QStringList lines = QString::fromLocal8Bit(run.err).split(QLatin1Char('\n'));
    QVERIFY2(lines.contains(line), qPrintable(line + QLatin1String(" not in:\n") + run.err));
    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(leftInTmp(), QStringList());
    // No page was shown.
    QVERIFY2(!run.err.contains("Page: "), qPrintable(KwTest::describeRun(run)));
}

// No window and no control script: nobody can answer the wizard. The start says so and ends
// at the idle limit, whether no script was meant or "--script=FILE" made it a value.
void tst_UnattendedStarts::nobodyCanAnswer_data()
{
    QTest::addColumn<QStringList>("arguments"); // "{s}" stands for demo/install.qs
    QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM; none when empty

    QTest::newRow("offscreen") << QStringList() << QStringLiteral("offscreen");
    QTest::newRow("minimal") << QStringList() << QStringLiteral("minimal");
    QTest::newRow("-platform offscreen")
        << QStringList { QStringLiteral("-platform"), QStringLiteral("offscreen") } << QString();
    QTest::newRow("--script=FILE")
        << QStringList { QStringLiteral("--script={s}") } << QStringLiteral("offscreen");
}

void tst_UnattendedStarts::nobodyCanAnswer()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, platform);

    const QString script = controlScript(QByteArray());
    arguments.replaceInStrings(QStringLiteral("{s}"), script);
    KwTest::DemoKitOptions options;
    const QString installer = KwTest::writeDemoKitInstaller(m_folder.path(), options, m_server);
    QVERIFY(!installer.isEmpty());
    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    QProcessEnvironment environment = ownTmpEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (!platform.isEmpty())
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);

    const KwTest::InstallerRun run = KwTest::runInstaller(
        installer, arguments + QStringList { QStringLiteral("TargetDir=") + target },
        m_folder.path(), environment);
    QVERIFY2(run.finished && run.exitCode == 1, qPrintable(KwTest::describeRun(run)));
    const QByteArray nobody = QStringLiteral("Nobody can answer the wizard: no window can be seen "
                                             "on the platform %1 and no control script was given "
                                             "(--script FILE). A run that stays on one page for 3 "
                                             "seconds with nothing under way ends.\n")
                                  .arg(platform.isEmpty() ? QStringLiteral("offscreen") : platform)
                                  .toLocal8Bit();
    QVERIFY2(run.err.count(nobody) == 1, qPrintable(KwTest::describeRun(run)));
    QVERIFY2(run.err.contains("The wizard stayed on the page IntroductionPage for 3 seconds with "
                              "nothing under way, and nobody can see it: the run ends."),
             qPrintable(KwTest::describeRun(run)));
    const QByteArray asValue
        = QStringLiteral("\"--script=%1\" is taken as the value \"--script\" set to \"%1\", not "
                         "as an option: an option and its argument are written apart (--script "
                         "%1).\n")
              .arg(script)
              .toLocal8Bit();
    QCOMPARE(run.err.count(asValue), arguments.contains(QStringLiteral("--script=") + script));
    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(leftInTmp(), QStringList());
}

// A maintenance tool does not fall back to its default mode, the removal, for an option it does
// not know: it ends with the option named and the installation as it was. The options Qt reads
// itself are no unknown options.
void tst_UnattendedStarts::maintenanceToolUnknownOption_data()
{
    QTest::addColumn<QStringList>("arguments"); // each run ends with --script demo/maintain.qs
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("line"); // on standard error

    QTest::newRow("--update for --updater") << QStringList { QStringLiteral("--update") } << 1
                                            << QByteArray("Unknown option: --update\n");
    QTest::newRow("--manage-package for --manage-packages")
        << QStringList { QStringLiteral("--manage-package"),
                         QStringLiteral("Add=demokit.extra.p1") }
        << 1 << QByteArray("Unknown option: --manage-package\n");
    QTest::newRow("Qt's own options")
        << QStringList { QStringLiteral("-platform"), QStringLiteral("offscreen"),
                         QStringLiteral("-style"), QStringLiteral("Fusion"),
                         QStringLiteral("--updater") }
        << 0 << QByteArray("IntroductionPage: No updates available.\n");
}

void tst_UnattendedStarts::maintenanceToolUnknownOption()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, line);

    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    const QString tool = installDemoKit(target);
    QVERIFY(!tool.isEmpty());
    const QMap<QString, QByteArray> before = KwTest::folderSnapshot(target);
    QProcessEnvironment environment = ownTmpEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (!arguments.contains(QStringLiteral("-platform")))
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    const KwTest::InstallerRun run = KwTest::runInstaller(
        tool,
        arguments
            + QStringList { QStringLiteral("--script"),
                            QStringLiteral(KW_SOURCE_DIR "/demo/maintain.qs") },
        m_folder.path(), environment);
    QVERIFY2(run.finished && run.exitCode == exitCode, qPrintable(KwTest::describeRun(run)));
    QVERIFY2(run.err.count(line) == 1, qPrintable(KwTest::describeRun(run)));
    QMap<QString, QByteArray> after = KwTest::folderSnapshot(target);
    // A run that went on adds its part to the installation's log.
    const QString log = QStringLiteral("InstallationLog.txt");
    if (exitCode == 0) {
        QVERIFY(after.value(log).startsWith(before.value(log)));
        after.insert(log, before.value(log));
    }
    QCOMPARE(after.keys(), before.keys());
    QCOMPARE(after, before);
    QCOMPARE(leftInTmp(), QStringList());
}

// The updater finds nothing to update: the run says so and ends at once as a success, the
// installation as it was.
void tst_UnattendedStarts::nothingToUpdate()
{
    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    const QString tool = installDemoKit(target);
    QVERIFY(!tool.isEmpty());
    const QMap<QString, QByteArray> before = KwTest::folderSnapshot(target);

    const KwTest::InstallerRun run
        = KwTest::runInstaller(tool,
                               { QStringLiteral("--updater"), QStringLiteral("--script"),
                                 QStringLiteral(KW_SOURCE_DIR "/demo/maintain.qs") },
                               m_folder.path(), ownTmpEnvironment());
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(KwTest::describeRun(run)));
    QCOMPARE(run.err.count("IntroductionPage: No updates available.\n"), 1);
    // It ended, it was not ended for standing still.
    QVERIFY2(!run.err.contains("The wizard stayed on the page"),
             qPrintable(KwTest::describeRun(run)));
    // Every run adds its part to the installation's log; nothing else changed.
    QMap<QString, QByteArray> after = KwTest::folderSnapshot(target);
    const QString log = QStringLiteral("InstallationLog.txt");
    QVERIFY(after.value(log).startsWith(before.value(log)));
    after.insert(log, before.value(log));
    QCOMPARE(after.keys(), before.keys());
    QCOMPARE(after, before);
    QCOMPARE(leftInTmp(), QStringList());
}

// The repository asks for credentials after the installation (its password changed): the
// updater cannot ask anybody for them, ends at once with the reason, and changes nothing.
void tst_UnattendedStarts::updaterAskedForCredentials()
{
    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    const QString tool = installDemoKit(target);
    QVERIFY(!tool.isEmpty());
    const QString updates = m_folder.filePath(QStringLiteral("repository/Updates.xml"));
    m_server->setResponse(
        QStringLiteral("/repository/Updates.xml"),
        KwTest::HttpTestServer::secured(KwTest::readFile(updates), "kim", "changed"));
    const QMap<QString, QByteArray> before = KwTest::folderSnapshot(target);

    const KwTest::InstallerRun run
        = KwTest::runInstaller(tool,
                               { QStringLiteral("--updater"), QStringLiteral("--script"),
                                 QStringLiteral(KW_SOURCE_DIR "/demo/maintain.qs") },
                               m_folder.path(), ownTmpEnvironment());
    QVERIFY2(run.finished && run.exitCode == 1, qPrintable(KwTest::describeRun(run)));
    QVERIFY2(run.err.contains("Host requires authentication"),
             qPrintable(KwTest::describeRun(run)));
    QMap<QString, QByteArray> after = KwTest::folderSnapshot(target);
    const QString log = QStringLiteral("InstallationLog.txt");
    after.insert(log, before.value(log));
    QCOMPARE(after, before);
    QCOMPARE(leftInTmp(), QStringList());
}

// The home folders of the user database are the user's whatever HOME says: a folder page
// refuses them as target. The user database is the test's own copy (runWithUserDatabase()).
void tst_UnattendedStarts::homeFoldersAreRefused_data()
{
    QTest::addColumn<QString>("home"); // HOME; "unset": none. "{t}" stands for the test's folder
    // What the launcher leaves for the program it starts (NAME=VALUE, space between two), none
    // when empty
    QTest::addColumn<QString>("caller");
    QTest::addColumn<QString>("target");

    // The effective user's home in the test's user database is {t}/roothome, kwcaller's is
    // {t}/callerhome.
    QTest::newRow("HOME unset") << "unset" << QString() << "{t}/roothome";
    QTest::newRow("HOME elsewhere") << "{t}/elsewhere" << QString() << "{t}/roothome";
    QTest::newRow("sudo, the caller's home") << "{t}/roothome"
                                             << "SUDO_USER=kwcaller SUDO_UID=4242"
                                             << "{t}/callerhome";
    QTest::newRow("pkexec, the caller's home") << "{t}/roothome"
                                               << "PKEXEC_UID=4242"
                                               << "{t}/callerhome";
}

void tst_UnattendedStarts::homeFoldersAreRefused()
{
    QFETCH(QString, home);
    QFETCH(QString, caller);
    QFETCH(QString, target);

    home.replace(QLatin1String("{t}"), m_folder.path());
    target.replace(QLatin1String("{t}"), m_folder.path());
    const QString database = writeUserDatabase(m_folder.filePath(QStringLiteral("roothome")),
                                               m_folder.filePath(QStringLiteral("callerhome")));
    QVERIFY(!database.isEmpty());
    if (runWithUserDatabase(database, QStringLiteral("/bin/true"), {}, runEnvironment()).exitCode
        != 0) {
        QSKIP("No mount namespace can be made here (it needs root and unshare).");
    }
    for (const char *folder : { "roothome", "callerhome", "elsewhere" }) {
        QVERIFY(KwTest::writeFile(
            m_folder.filePath(QString::fromLatin1(folder) + QStringLiteral("/.ssh/id_rsa")),
            "key\n"));
        QVERIFY(KwTest::writeFile(
            m_folder.filePath(QString::fromLatin1(folder) + QStringLiteral("/notes.txt")),
            "notes\n"));
    }
    KwTest::DemoKitOptions options;
    const QString installer = KwTest::writeDemoKitInstaller(m_folder.path(), options, m_server);
    QVERIFY(!installer.isEmpty());
    const QMap<QString, QByteArray> before = KwTest::folderSnapshot(target);

    QProcessEnvironment environment = ownTmpEnvironment();
    if (home == QLatin1String("unset"))
        environment.remove(QStringLiteral("HOME"));
    else
        environment.insert(QStringLiteral("HOME"), home);
    for (const char *variable : { "SUDO_USER", "SUDO_UID", "PKEXEC_UID" })
        environment.remove(QString::fromLatin1(variable));
    const QStringList assignments = caller.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &assignment : assignments)
        environment.insert(assignment.section(QLatin1Char('='), 0, 0),
                           assignment.section(QLatin1Char('='), 1));
    // Overwrite=true: only the home folder rule stands between the run and the folder.
    const KwTest::InstallerRun run = runWithUserDatabase(
        database, installer,
        { QStringLiteral("--script"), controlScript(QByteArray()),
          QStringLiteral("TargetDir=") + target, QStringLiteral("Overwrite=true") },
        environment);
    QVERIFY2(run.finished && run.exitCode == 1, qPrintable(KwTest::describeRun(run)));
    const QString refusal
        = QStringLiteral("Error (ForbiddenTargetDirectory, answered Ok without a user): As the "
                         "install directory is completely deleted installing in %1 is forbidden.")
              .arg(target);
    QVERIFY2(run.err.contains(refusal.toLocal8Bit()), qPrintable(KwTest::describeRun(run)));
    const QMap<QString, QByteArray> after = KwTest::folderSnapshot(target);
    QCOMPARE(after.keys(), before.keys());
    QCOMPARE(after, before);
    QCOMPARE(leftInTmp(), QStringList());
}

// An installation whose recorded target is what the user database gives as the home folder
// (made where that was not known): removed with HOME unset, the folder stays with the user's
// files, and what the installation wrote goes.
void tst_UnattendedStarts::removalKeepsTheDatabaseHome()
{
    const QString home = m_folder.filePath(QStringLiteral("roothome"));
    const QString database = writeUserDatabase(home, m_folder.filePath(QStringLiteral("caller")));
    QVERIFY(!database.isEmpty());
    if (runWithUserDatabase(database, QStringLiteral("/bin/true"), {}, runEnvironment()).exitCode
        != 0) {
        QSKIP("No mount namespace can be made here (it needs root and unshare).");
    }
    QVERIFY(KwTest::writeFile(home + QStringLiteral("/.ssh/id_rsa"), "key\n"));
    QVERIFY(KwTest::writeFile(home + QStringLiteral("/notes.txt"), "notes\n"));
    const QString tool = installDemoKit(home);
    QVERIFY(!tool.isEmpty());
    QVERIFY(QFileInfo::exists(home + QStringLiteral("/p0/a0/file0.bin")));

    QProcessEnvironment environment = ownTmpEnvironment();
    environment.remove(QStringLiteral("HOME"));
    for (const char *variable : { "SUDO_USER", "SUDO_UID", "PKEXEC_UID" })
        environment.remove(QString::fromLatin1(variable));
    const KwTest::InstallerRun run
        = runWithUserDatabase(database, tool,
                              { QStringLiteral("--verbose"), QStringLiteral("--script"),
                                QStringLiteral(KW_SOURCE_DIR "/demo/maintain.qs") },
                              environment);
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(KwTest::describeRun(run)));
    QVERIFY2(QString::fromLocal8Bit(run.out + run.err)
                 .contains(QStringLiteral("Not removing the folder \"%1\" with everything in it: "
                                          "that would delete the root folder or the home folder "
                                          "\"%1\".")
                               .arg(home)),
             qPrintable(KwTest::describeRun(run)));
    QCOMPARE(KwTest::readFile(home + QStringLiteral("/.ssh/id_rsa")), QByteArray("key\n"));
    QCOMPARE(KwTest::readFile(home + QStringLiteral("/notes.txt")), QByteArray("notes\n"));
    QVERIFY(!QFileInfo::exists(home + QStringLiteral("/p0/a0/file0.bin")));
    QVERIFY(!QFileInfo::exists(home + QStringLiteral("/components.xml")));
    QVERIFY(!QFileInfo::exists(home + QStringLiteral("/DemoKitMaintenanceTool.app")));
    QCOMPARE(leftInTmp(), QStringList());
}

// The run's output piped into a command that ends at once (as "| head -1" does): the run goes on
// without it, to its own end and exit code, with nothing of it left.
void tst_UnattendedStarts::outputToAGoneReader()
{
    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    const QString tool = installDemoKit(target);
    QVERIFY(!tool.isEmpty());
    const KwTest::InstallerRun run = KwTest::runInstaller(
        QStringLiteral("bash"),
        { QStringLiteral("-c"), QStringLiteral("set -o pipefail; \"$0\" \"$@\" 2>&1 | true"), tool,
          QStringLiteral("-v"), QStringLiteral("--script"),
          QStringLiteral(KW_SOURCE_DIR "/demo/maintain.qs") },
        m_folder.path(), ownTmpEnvironment());
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(KwTest::describeRun(run)));
    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(leftInTmp(), QStringList());
}

QTEST_GUILESS_MAIN(tst_UnattendedStarts)
#include "tst_unattendedstarts.moc"
