/*
 * Sets up a test folder below the build folder that only root may write, in which a kit's
 * installer and maintenance tool run as another user who may start them as root through a
 * temporary sudo rule, and offers free helpers that inspect processes, records and folders for
 * those tests. setUpSystemFolder removes stale rules, makes the folder, checks every folder up to
 * the root, makes the users' folders, writes one kit per lane and writes the rule last.
 * cleanUpSystemFolder goes between tests, and tearDownSystemFolder or the destructor ends it all.
 * m_rule is shared by writeRule and removeRule, and m_installers holds one installer per lane,
 * from which rootPrograms builds the rule's list. Every run goes through setpriv, so the child has
 * the user's real and effective ids and no supplementary groups.
 */
#include "setuphost/systemfolderfixture.h"

#include "common/testutils.h"
#include "setuphost/setuphostrun.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KwTest {

namespace {

// sudo reads its rules here; it skips files whose name has a dot.
const char scSudoRules[] = "/etc/sudoers.d";
// writeRule appends the process id, as in kitwarden-test-1234, so the file name holds no dot and
// each test process has its own rule file.
const char scRulePrefix[] = "kitwarden-test-";
// What a rule outlives its test's limit by at most: it ends by itself then.
const int scRuleGraceSeconds = 120;

} // namespace

// Only the first reason found is returned: without root or one of the tools, an open build folder
// goes unreported.
QString systemFolderMissing()
{
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("sudo")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("visudo")).isEmpty()) {
        return QStringLiteral("needs root, setpriv and sudo: the installer runs as another user "
                              "who may use sudo");
    }
    // The programs the rule names lie below the application's folder, so that folder and each one
    // above it must be root's alone.
    const QString open = folderOthersMayWrite(QCoreApplication::applicationDirPath());
    if (!open.isEmpty()) {
        return QStringLiteral("needs a build folder that only root may write, for the programs "
                              "its sudo rule names: %1 may be written by others")
            .arg(open);
    }
    return QString();
}

// The group comes from the user's passwd entry; a user without one, such as the stranger known by
// number only, gets the group of the same number. False when chown fails.
bool giveTo(const QString &path, uint user)
{
    const passwd *entry = ::getpwuid(user);
    const gid_t group = entry ? entry->pw_gid : gid_t(user);
    return ::chown(QFile::encodeName(path).constData(), user, group) == 0;
}

// Every record is checked and each problem ends with "; ", so one call reports them all. For
// example, an .ini owned by 65534:65534 with mode 0644 adds "DemoKitMaintenanceTool.ini is
// 65534:65534 0644; ".
QString recordsProblem(const QString &target, gid_t group)
{
    QString problem;
    for (const char *record :
         { "DemoKitMaintenanceTool.dat", "DemoKitMaintenanceTool.ini", "network.xml" }) {
        struct stat status;
        const QByteArray path
            = QFile::encodeName(target + QLatin1Char('/') + QLatin1String(record));
        // stat follows links, so a record that is a link is judged by the file it leads to.
        if (::stat(path.constData(), &status) != 0) {
            problem += QStringLiteral("%1 is missing; ").arg(QLatin1String(record));
        } else if (status.st_uid != 0 || status.st_gid != group
                   || (status.st_mode & 0777) != 0640) {
            problem += QStringLiteral("%1 is %2:%3 %4; ")
                           .arg(QLatin1String(record))
                           .arg(status.st_uid)
                           .arg(status.st_gid)
                           .arg(status.st_mode & 0777, 4, 8, QLatin1Char('0'));
        }
    }
    return problem;
}

// Each argument of cmdline is NUL-separated, and a process matches when one argument equals
// program exactly and another is "--startserver" in any position, so a launcher that passes
// program on matches as well as the helper.
QList<qint64> helperProcesses(const QString &program)
{
    QList<qint64> found;
    const QStringList entries
        = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        // Entries such as "self" or "sys" are not numbers and are passed over.
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        const QList<QByteArray> arguments
            = readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).split('\0');
        if (arguments.contains(QFile::encodeName(program))
            && arguments.contains(QByteArrayLiteral("--startserver"))) {
            found.append(pid);
        }
    }
    return found;
}

// Polls every 50 ms and returns as soon as none are left, or what is left when the time runs out;
// with msecs 0 the deadline has already expired, so there is exactly one scan.
QList<qint64> helpersLeftAfter(const QString &program, int msecs)
{
    QDeadlineTimer deadline(msecs);
    QList<qint64> left = helperProcesses(program);
    while (!left.isEmpty() && !deadline.hasExpired()) {
        QThread::msleep(50);
        left = helperProcesses(program);
    }
    return left;
}

// Only the first argument, up to the first NUL, is compared: the helper runs program itself, while
// a launcher has its own name first.
qint64 helperItself(const QString &program)
{
    const QList<qint64> candidates = helperProcesses(program);
    for (const qint64 pid : candidates) {
        const QByteArray arguments = readFile(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (arguments.left(arguments.indexOf('\0')) == QFile::encodeName(program))
            return pid;
    }
    return 0;
}

// Two packages of one 64-byte file per archive keep every install short.
DemoKitOptions tinyKit()
{
    DemoKitOptions options;
    options.packages = 2;
    options.filesPerArchive = 1;
    options.fileSize = 64;
    options.holdStep = false;
    return options;
}

QString lines(const QByteArray &err)
{
    return QString::fromLocal8Bit(err).trimmed();
}

// Counts lines, not occurrences: for "a x x\nb\nx" and text "x" the result is 2.
int linesWith(const QByteArray &err, const QByteArray &text)
{
    int count = 0;
    for (const QByteArray &line : err.split('\n'))
        count += line.contains(text) ? 1 : 0;
    return count;
}

// lstat keeps links unfollowed and the mask 07777 keeps setuid, setgid and sticky bits. Keys are
// relative to folder; folders carry only mode and owner, and entries lstat fails on are dropped.
QMap<QString, QString> entriesWithModes(const QString &folder)
{
    QMap<QString, QString> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat status;
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
            continue;
        QString entry = QStringLiteral("%1 %2:%3 ")
                            .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'))
                            .arg(status.st_uid)
                            .arg(status.st_gid);
        if (S_ISLNK(status.st_mode))
            entry += QLatin1String("link ") + QString::fromLocal8Bit(linkText(path));
        else if (S_ISREG(status.st_mode))
            entry += QString::fromLatin1(readFile(path).toHex());
        entries.insert(QDir(folder).relativeFilePath(path), entry);
    }
    return entries;
}

// Walks up through parents, as from /b/t/x to /b/t, /b and /. A folder is returned when it is not
// root's or when its group or others may write it. A folder not there yet is passed over so that
// its parent decides.
QString folderOthersMayWrite(const QString &path)
{
    for (QString folder = QDir::cleanPath(QFileInfo(path).absoluteFilePath());;
         folder = QFileInfo(folder).absolutePath()) {
        struct stat status;
        // A link on the way leads wherever its folder's writer likes: looked at as it leads now.
        // A folder not there yet can be made by whoever may write the one that holds it.
        const int looked = ::stat(QFile::encodeName(folder).constData(), &status);
        // errno is read right after stat; an error other than ENOENT, such as EACCES, counts as
        // open, since the folder cannot be judged.
        if ((looked != 0 && errno != ENOENT)
            || (looked == 0 && (status.st_uid != 0 || (status.st_mode & (S_IWGRP | S_IWOTH))))) {
            return folder;
        }
        // absolutePath of "/" is "/" again, so this is the only way out of the loop.
        if (folder == QLatin1String("/"))
            return QString();
    }
}

// The name in parentheses may hold spaces or ')', so the last ')' is found. The fields after it
// start two bytes on, and index 19 there is the start time in clock ticks since boot. Empty when
// the file cannot be read or has too few fields.
QByteArray processStart(qint64 pid)
{
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const int end = stat.lastIndexOf(')');
    if (end < 0)
        return QByteArray();
    // The 22nd field, the 20th after the name.
    return stat.mid(end + 2).split(' ').value(19);
}

// A failure or a timeout gives an empty list and a warning, the same as when nothing was removed;
// each line the script prints is one removed rule.
QStringList removeStaleTestRules(const QString &folder)
{
    QProcess script;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!folder.isEmpty())
        environment.insert(QStringLiteral("KW_SUDOERS_DIR"), folder);
    script.setProcessEnvironment(environment);
    script.start(QStringLiteral(KW_SOURCE_DIR "/scripts/remove-stale-test-rules"), QStringList());
    if (!script.waitForFinished(scInstallerRunTimeout) || script.exitCode() != 0) {
        qWarning().noquote() << "scripts/remove-stale-test-rules failed:"
                             << script.readAllStandardError();
        return QStringList();
    }
    return QString::fromLocal8Bit(script.readAllStandardOutput())
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

SystemFolderFixture::SystemFolderFixture() = default;

// The rule goes even when no tearDown ran; the QTemporaryDir removes the folder afterwards, when
// m_dir is destroyed.
SystemFolderFixture::~SystemFolderFixture()
{
    tearDownSystemFolder();
}

// QSKIP returns at once, so nothing is set up where the runs cannot be made; QVERIFY2 fails the
// current test function with the reason.
void SystemFolderFixture::initSystemFolder(int lanes)
{
    const QString missing = systemFolderMissing();
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
    const QString failure = setUpSystemFolder(lanes);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

// Each step returns its reason at the first failure, leaving what was made for the QTemporaryDir
// to remove. The "XXXXXX" in the template becomes random characters.
QString SystemFolderFixture::setUpSystemFolder(int lanes)
{
    // The rules of tests that were killed before they could remove their own.
    for (const QString &stale : removeStaleTestRules())
        qDebug().noquote() << "Removed the stale rule" << stale;
    // Below the build folder, which only root may write (checked), never in /tmp: see the
    // header.
    m_dir = std::make_unique<QTemporaryDir>(QCoreApplication::applicationDirPath()
                                            + QLatin1Char('/') + QCoreApplication::applicationName()
                                            + QStringLiteral("-XXXXXX"));
    if (!m_dir->isValid())
        return m_dir->errorString();
    // The new folder itself is checked too, not only the build folder above it.
    const QString open = folderOthersMayWrite(path());
    if (!open.isEmpty()) {
        return QStringLiteral("%1 may be written by others than root: no sudo rule may name a "
                              "program there")
            .arg(open);
    }
    // The user reaches the kit and its own folders; the target's folder is root's alone.
    if (::chmod(QFile::encodeName(path()).constData(), 0755) != 0)
        return QStringLiteral("cannot open %1 to the users").arg(path());
    // home, xdg and each lane's work folder belong to the installing user so runs can write there,
    // while system stays root's.
    QStringList folders = { filePath(QStringLiteral("home")), filePath(QStringLiteral("xdg")) };
    for (int lane = 0; lane < lanes; ++lane)
        folders.append(work(lane));
    for (const QString &folder : qAsConst(folders)) {
        if (!QDir().mkpath(folder) || !giveTo(folder, scSystemFolderUser))
            return QStringLiteral("cannot make %1").arg(folder);
    }
    // Each user's runtime folder is that user's alone.
    for (const uint user : { scSystemFolderUser, scSystemFolderStranger }) {
        const QString folder = runtimeFolder(user);
        if (!QDir().mkpath(folder) || !giveTo(folder, user)
            || ::chmod(QFile::encodeName(folder).constData(), 0700) != 0) {
            return QStringLiteral("cannot make %1").arg(folder);
        }
    }
    // Mode 01777 lets anybody write, and the sticky bit lets only a file's owner remove it, as in
    // /tmp.
    const QString tmp = filePath(QStringLiteral("tmp"));
    if (!QDir().mkpath(tmp) || ::chmod(QFile::encodeName(tmp).constData(), 01777) != 0)
        return QStringLiteral("cannot make %1").arg(tmp);
    // Every target, system/DemoKitN or system/<kit name>, goes below this root-owned folder.
    const QString system = filePath(QStringLiteral("system"));
    if (!QDir().mkpath(system) || ::chmod(QFile::encodeName(system).constData(), 0755) != 0)
        return QStringLiteral("cannot make %1").arg(system);

    // Appended in lane order, so m_installers.value(lane) is the kit of that lane; an empty path
    // means the kit was not written.
    for (int lane = 0; lane < lanes; ++lane) {
        m_installers.append(
            writeDemoKitBundle(filePath(QStringLiteral("kit%1").arg(lane)), tinyKit()));
        if (m_installers.last().isEmpty())
            return QStringLiteral("cannot write the kit of lane %1").arg(lane);
    }
    if (!writeRule(rootPrograms()))
        return QStringLiteral("cannot write the sudo rule");
    return QString();
}

// Rewriting the rule moves its NOTAFTER end forward for the next test and drops the programs that
// installLent or installLinkKit added. Targets are removed by this process, which runs as root.
void SystemFolderFixture::cleanUpSystemFolder()
{
    // The next test starts without an installation; one a test left is root's to remove.
    for (int lane = 0; lane < m_installers.size(); ++lane)
        QDir(target(lane)).removeRecursively();
    // With no kits there was never a rule to renew.
    if (!m_installers.isEmpty())
        writeRule(rootPrograms());
}

// m_rule is cleared, so the destructor's later call removes nothing more.
void SystemFolderFixture::tearDownSystemFolder()
{
    removeRule();
}

// HOME and TMPDIR are shared by both users, XDG_RUNTIME_DIR is each user's own, and the XDG
// folders sit at paths such as xdg/XDG_CONFIG_HOME.
QProcessEnvironment SystemFolderFixture::environment(uint user) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("TMPDIR"), filePath(QStringLiteral("tmp")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder(user));
    for (const char *name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME" }) {
        environment.insert(QLatin1String(name),
                           filePath(QStringLiteral("xdg/") + QLatin1String(name)));
    }
    // The launcher the program picks by itself: sudo, which asks for no password.
    for (const char *name : { "KITWARDEN_ELEVATE", "SUDO_ASKPASS", "KW_DEMO_HOLD" })
        environment.remove(QLatin1String(name));
    return environment;
}

// Every program is checked before anything is written; one open folder returns false and leaves
// any rule written earlier as it is.
bool SystemFolderFixture::writeRule(const QStringList &programs)
{
    for (const QString &program : programs) {
        const QString open = folderOthersMayWrite(QFileInfo(program).absolutePath());
        if (!open.isEmpty()) {
            qWarning().noquote() << "No sudo rule for" << program << "-" << open
                                 << "may be written by others than root";
            return false;
        }
    }
    // It ends by itself shortly after the test's limit (that of CTest, which QtTest gets too),
    // should the test be killed before it removes it.
    bool limited = false;
    // The variable is in milliseconds: 900000 gives an end 900 + 120 s from now. A value that is
    // unset, 0, or under 1000 gives 300 + 120 s.
    const int limit = qEnvironmentVariableIntValue("QTEST_FUNCTION_TIMEOUT", &limited) / 1000;
    const QDateTime end = QDateTime::currentDateTimeUtc().addSecs(
        (limited && limit > 0 ? limit : 300) + scRuleGraceSeconds);
    const qint64 pid = QCoreApplication::applicationPid();
    // The pid together with its start ticks names this process even after its pid is reused;
    // "#65534" is sudo's form for a user given by number, and the end is UTC, marked by the Z.
    const QByteArray rule = "# kitwarden-test " + QByteArray::number(pid) + ' ' + processStart(pid)
        + "\n#" + QByteArray::number(scSystemFolderUser)
        + " ALL=(root) NOTAFTER=" + end.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1()
        + "Z NOPASSWD: " + QFile::encodeName(programs.join(QStringLiteral(", "))) + "\n";
    // Checked before it goes where sudo reads it: a broken file there stops sudo for everybody.
    const QString draft = filePath(QStringLiteral("rule"));
    // The draft lies in the test folder, where sudo does not read.
    if (!writeFile(draft, rule))
        return false;
    QProcess check;
    // -c only checks the file, -q keeps it quiet and -f names the file.
    check.start(QStringLiteral("visudo"), { QStringLiteral("-cqf"), draft });
    if (!check.waitForFinished(60000) || check.exitCode() != 0) {
        qWarning().noquote() << "visudo refuses the rule:" << rule << check.readAll();
        return false;
    }
    const QString rulePath = QLatin1String(scSudoRules) + QLatin1Char('/')
        + QLatin1String(scRulePrefix) + QString::number(pid);
    // QFile::copy does not overwrite an existing file, so the earlier rule of this process goes
    // first.
    QFile::remove(rulePath);
    if (!QFile::copy(draft, rulePath)
        || ::chmod(QFile::encodeName(rulePath).constData(), 0440) != 0)
        return false;
    // Set only once the rule is in place, so removeRule never removes a path this process did not
    // write.
    m_rule = rulePath;
    return true;
}

void SystemFolderFixture::removeRule()
{
    if (!m_rule.isEmpty())
        QFile::remove(m_rule);
    m_rule.clear();
}

// The run starts in the lane's work folder, which that user owns.
bool SystemFolderFixture::startAs(QProcess *process, uint user, const QString &program,
                                  const QStringList &arguments,
                                  const QProcessEnvironment &environment, int lane) const
{
    return startInstaller(process, QStringLiteral("setpriv"),
                          QStringList { QStringLiteral("--reuid=%1").arg(user),
                                        QStringLiteral("--regid=%1").arg(user),
                                        QStringLiteral("--clear-groups"), program }
                              + arguments,
                          work(lane), environment);
}

// A run that does not start gives a default InstallerRun.
InstallerRun SystemFolderFixture::runAs(uint user, const QString &program,
                                        const QStringList &arguments, int limit, int lane) const
{
    QProcess process;
    if (!startAs(&process, user, program, arguments, environment(user), lane))
        return InstallerRun();
    return finishInstallerRun(&process, limit);
}

// Installs base and p0 into the lane's target through install.qs.
InstallerRun SystemFolderFixture::install(int lane) const
{
    return runAs(scSystemFolderUser, installer(lane),
                 { QStringLiteral("--script"), demoScript(QStringLiteral("install.qs")),
                   QStringLiteral("TargetDir=") + target(lane),
                   QStringLiteral("Select=demokit.base,demokit.extra.p0") },
                 scInstallerRunTimeout, lane);
}

// user may be the stranger, to see what another user's maintenance run may do.
InstallerRun SystemFolderFixture::maintain(const QStringList &arguments, uint user, int lane) const
{
    return runAs(
        user, tool(lane),
        QStringList { QStringLiteral("--script"), demoScript(QStringLiteral("maintain.qs")) }
            + arguments,
        scInstallerRunTimeout, lane);
}

// Installers first, then tools: with two lanes, kit0's installer, kit1's installer, tool0, tool1.
QStringList SystemFolderFixture::rootPrograms() const
{
    QStringList programs = m_installers;
    for (int lane = 0; lane < m_installers.size(); ++lane)
        programs.append(tool(lane));
    return programs;
}

// Only the first call for a name writes the kit; later calls return that path whatever options
// they pass, an empty one too if the first write failed.
QString SystemFolderFixture::kitInstaller(const QString &name, const DemoKitOptions &options)
{
    if (!m_kits.contains(name))
        m_kits.insert(name, writeDemoKitBundle(filePath(name), options));
    return m_kits.value(name);
}

// The rule grows by this kit's installer and tool and stays so until cleanUpSystemFolder rewrites
// it. The run uses lane 0's work folder, and "shared" is given to the stranger only after the
// install.
QString SystemFolderFixture::installLent(const QString &name, const QByteArray &operations,
                                         const QMap<QString, QByteArray> &files)
{
    DemoKitOptions options = tinyKit();
    options.filesPerArchive = 2;
    options.baseFiles = files;
    options.baseFiles.insert(QStringLiteral("shared/README"), "A folder lent to another user.\n");
    options.packageOperations.insert(QStringLiteral("demokit.extra.p1"), operations);
    const QString installer = kitInstaller(name, options);
    if (installer.isEmpty() || !writeRule(rootPrograms() << installer << kitTool(name)))
        return QStringLiteral("cannot write the kit or the sudo rule");
    const InstallerRun installed
        = runAs(scSystemFolderUser, installer,
                { QStringLiteral("--script"), demoScript(QStringLiteral("install.qs")),
                  QStringLiteral("TargetDir=") + kitTarget(name),
                  QStringLiteral("Select=demokit.base,demokit.extra.p0") });
    if (installed.exitCode != 0)
        return describeRun(installed);
    if (!giveTo(kitTarget(name) + QStringLiteral("/shared"), scSystemFolderStranger))
        return QStringLiteral("cannot lend the folder shared");
    return QString();
}

// The bundle is written once, but the repository is rewritten on every call, so a later call can
// change the versions for the same installer; an empty installer returns empty without writing it.
QString SystemFolderFixture::linkKitInstaller(const QMap<QString, QString> &versions)
{
    DemoKitOptions options = tinyKit();
    options.filesPerArchive = 3;
    options.versions = versions;
    const QString installer = kitInstaller(QStringLiteral("kit-links"), options);
    QString error;
    if (!installer.isEmpty()
        && !writeDemoKitRepository(filePath(QStringLiteral("kit-links")), options, &error)) {
        qWarning().noquote() << error;
        return QString();
    }
    return installer;
}

// Installs into lane 0's target, with the kit's installer added to the rule.
InstallerRun SystemFolderFixture::installLinkKit(const QString &selected)
{
    const QString installer = linkKitInstaller();
    if (installer.isEmpty() || !writeRule(rootPrograms() << installer))
        return InstallerRun();
    return runAs(scSystemFolderUser, installer,
                 { QStringLiteral("--script"), demoScript(QStringLiteral("install.qs")),
                   QStringLiteral("TargetDir=") + target(), QStringLiteral("Select=") + selected });
}

// lchown changes the link itself, not what it leads to; when it fails, the link already made
// stays.
bool SystemFolderFixture::strangersLink(const QString &target, const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    return ::symlink(QFile::encodeName(target).constData(), name.constData()) == 0
        && ::lchown(name.constData(), scSystemFolderStranger, scSystemFolderStranger) == 0;
}

// Waits for a whole line only while the script runs and the deadline holds, then returns it
// trimmed, or empty when none came.
QByteArray SystemFolderFixture::startStrangersScript(QProcess *process, const QString &script,
                                                     const QStringList &arguments) const
{
    process->start(QStringLiteral("setpriv"),
                   QStringList { QStringLiteral("--reuid=%1").arg(scSystemFolderStranger),
                                 QStringLiteral("--regid=%1").arg(scSystemFolderStranger),
                                 QStringLiteral("--clear-groups"), QLatin1String(scSystemPython),
                                 QStringLiteral("-c"), script }
                       + arguments);
    if (!process->waitForStarted(scInstallerRunTimeout))
        return QByteArray();
    QDeadlineTimer deadline(scInstallerRunTimeout);
    while (!process->canReadLine() && process->state() == QProcess::Running
           && !deadline.hasExpired()) {
        process->waitForReadyRead(100);
    }
    return process->readLine().trimmed();
}

// Always runs as the installing user in lane 0's work folder.
bool SystemFolderFixture::startStopped(QProcess *process, const QString &program,
                                       const QStringList &arguments,
                                       const QProcessEnvironment &environment) const
{
    return startAs(process, scSystemFolderUser, program, arguments, environment)
        && waitUntilStopped(process);
}

// When SIGCONT cannot be sent, no wait follows and the result is false.
bool SystemFolderFixture::continueUntilStopped(QProcess *process) const
{
    return ::kill(pid_t(process->processId()), SIGCONT) == 0 && waitUntilStopped(process);
}

} // namespace KwTest
