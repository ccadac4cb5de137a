// Installing into a folder that only root may write, as a user who gains root through sudo: the
// built setuphost in the demo kit's bundle, on the offscreen platform, run as another user
// (nobody, through setpriv) whom a sudo rule written here lets start the kit's installer and
// maintenance tool as root, as the program starts its privileged helper ("sudo -n"):
// - an installation, an Add and a removal, again and again and several side by side, each end
//   with exit code 0 and leave no root process behind; the files are root's, the records their
//   user can read;
// - a program of another user on every port of the helper's range, on 127.0.0.2 (no concern of
//   the helper's) and on 127.0.0.1 (the helper listens on a port the system picks): an
//   installation, an Add and a removal go through;
// - a killed installer takes its helper with it within seconds;
// - a maintenance tool that cannot have the rights ends at once, and another user's start of it
//   says in one line what it needs;
// - another user who may rename in a folder of the installation swaps a folder of it for a link
//   to a folder of root's outside while a removal deletes in it: nothing outside changes;
// - another user to whom a component's folder is lent exchanges its folder for a link to a file
//   of another component just before the Add sets the folder's mode: no mode changes; swapped
//   for a link to another component's folder before a removal or an update, nothing of that
//   component changes, and the run says what it left;
// - a package's steps on a folder lent to another user, who put links there: a settings file
//   at a link to a file of root's outside is refused, and the file stays as it was; a file a
//   step moved there and that user replaced by a link is not moved back as the link;
// - an update that fails and is rolled back leaves the records the user's to read, and the
//   user's next Add succeeds; so does a run of root's own on the user's installation;
// - a target not there yet in a folder everybody may write: another user's file, or lock, where
//   the run's lock beside the target used to go stops nothing, and the run leaves none there.
// Skipped where there is no root, setpriv or sudo.
#include "setuphost/setuphostrun.h"

#include "common/testutils.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>
#include <vector>

#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const uint scUser = 65534; // nobody: the user who installs, with a sudo rule
const uint scStranger = 4242; // another user, known to the kernel by number only
// Rounds of an installation, an Add and a removal, on lanes of their own side by side: a bundle,
// a target and a working folder each, so that four installers and their helpers run at once.
const int scLanes = 4;
const int scRoundsPerLane = 5;

// Where the helper's ports are.
const int scFirstPort = 30000;
const int scPortCount = 1000;

// The system's own, which every user may run.
const char scPython[] = "/usr/bin/python3";

const char scToolPath[] = "/DemoKitMaintenanceTool.app/Contents/MacOS/DemoKitMaintenanceTool";

bool giveTo(const QString &path, uint user)
{
    const passwd *entry = ::getpwuid(user);
    const gid_t group = entry ? entry->pw_gid : gid_t(user);
    return ::chown(QFile::encodeName(path).constData(), user, group) == 0;
}

// How the installation's records in target differ from root's, in group, mode 0640; empty when
// they do not.
QString recordsProblem(const QString &target, gid_t group)
{
    QString problem;
    for (const char *record :
         { "DemoKitMaintenanceTool.dat", "DemoKitMaintenanceTool.ini", "network.xml" }) {
        struct stat status;
        const QByteArray path
            = QFile::encodeName(target + QLatin1Char('/') + QLatin1String(record));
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

// The process ids whose command line names program and "--startserver": the launcher and the
// helper it started.
QList<qint64> helperProcesses(const QString &program)
{
    QList<qint64> found;
    const QStringList entries
        = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        const QList<QByteArray> arguments
            = KwTest::readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).split('\0');
        if (arguments.contains(QFile::encodeName(program))
            && arguments.contains(QByteArrayLiteral("--startserver"))) {
            found.append(pid);
        }
    }
    return found;
}

// Waits up to msecs until no launcher or helper of program is left; those that are.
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

// A tiny kit, as the lanes' (initTestCase()): every run is quick.
KwTest::DemoKitOptions tinyKit()
{
    KwTest::DemoKitOptions options;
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

// The helper itself among helperProcesses(program): the one that runs program, not its launcher.
qint64 helperItself(const QString &program)
{
    const QList<qint64> candidates = helperProcesses(program);
    for (const qint64 pid : candidates) {
        const QByteArray arguments = KwTest::readFile(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (arguments.left(arguments.indexOf('\0')) == QFile::encodeName(program))
            return pid;
    }
    return 0;
}

// The state letter of the process (R, S, T...), as the kernel's process table shows it; 0 when
// it is gone.
char processState(qint64 pid)
{
    const QByteArray stat = KwTest::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const int end = stat.lastIndexOf(')');
    return end < 0 || end + 2 >= stat.size() ? 0 : stat.at(end + 2);
}

// Every entry below folder with its mode, owner and content (links as their text): what no
// run may change in another component's files.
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
            entry += QLatin1String("link ") + QString::fromLocal8Bit(KwTest::linkText(path));
        else if (S_ISREG(status.st_mode))
            entry += QString::fromLatin1(KwTest::readFile(path).toHex());
        entries.insert(QDir(folder).relativeFilePath(path), entry);
    }
    return entries;
}

// The lines of err that hold text.
int linesWith(const QByteArray &err, const QByteArray &text)
{
    int count = 0;
    for (const QByteArray &line : err.split('\n'))
        count += line.contains(text) ? 1 : 0;
    return count;
}

} // namespace

class tst_SystemFolder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void folderSwappedDuringRemoval_data();
    void folderSwappedDuringRemoval();
    void folderExchangedBeforeItsMode();
    void linkToAnotherComponent_data();
    void linkToAnotherComponent();
    void settingsFileAtALink_data();
    void settingsFileAtALink();
    void moveBackMeetsALink_data();
    void moveBackMeetsALink();
    void addAfterFailedUpdate();
    void recordsAfterRootsRun();
    void lockBesideTargetInSharedFolder_data();
    void lockBesideTargetInSharedFolder();
    void installAddRemove();
    void filesAndRecords();
    void strangerOnEveryPort_data();
    void strangerOnEveryPort();
    void installerEnds_data();
    void installerEnds();
    void toolWithoutRights();
    void anotherUsersTool();
    void stoppedHelper_data();
    void stoppedHelper();
    void portPoller();
    void waitingLineNamesTheRun();
    void sudoLine_data();
    void sudoLine();

private:
    QString target(int lane = 0) const
    {
        return m_dir.path() + QStringLiteral("/system/DemoKit%1").arg(lane);
    }
    QString tool(int lane = 0) const { return target(lane) + QLatin1String(scToolPath); }
    QString work(int lane = 0) const { return m_dir.filePath(QStringLiteral("work%1").arg(lane)); }
    // Installs, adds and removes on the lane, rounds times; what went wrong, or empty.
    QString roundTrips(int lane, int rounds) const;
    QString runtimeFolder(uint user) const
    {
        return m_dir.filePath(QStringLiteral("runtime-%1").arg(user));
    }
    QProcessEnvironment environment(uint user = scUser) const;
    // The sudo rule for the installing user: these programs as root, without a password.
    bool writeRule(const QStringList &programs);
    void removeRule();
    bool startAs(QProcess *process, uint user, const QString &program, const QStringList &arguments,
                 const QProcessEnvironment &environment, int lane = 0) const;
    KwTest::InstallerRun runAs(uint user, const QString &program, const QStringList &arguments,
                               int limit = KwTest::scInstallerRunTimeout, int lane = 0) const;
    KwTest::InstallerRun install(int lane = 0) const;
    KwTest::InstallerRun maintain(const QStringList &arguments, uint user = scUser,
                                  int lane = 0) const;
    // Another user's program listening on every port of the helper's range on address, until
    // the object goes; false when it could not.
    bool occupyPorts(QProcess *process, const QString &address) const;

    // Every program the sudo rule lets the user start as root.
    QStringList rootPrograms() const;
    // An installer of the kit whose base package's last step (inAdd: p1's, which an Add brings),
    // run by the helper, notes that it runs in the file heldMarker() and waits: written once, its
    // program returned.
    QString heldInstaller(bool inAdd = false);
    QString heldMarker() const { return m_dir.filePath(QStringLiteral("held/running")); }
    // The installer of a kit written once into the folder name.
    QString kitInstaller(const QString &name, const KwTest::DemoKitOptions &options);
    // An installer of the kit whose package p0 holds many small files: its extraction through
    // the helper takes a while.
    QString manyFilesInstaller();
    // Installs base and p0 of a tiny kit, written once into the folder name, whose base package
    // makes the folder "shared" and whose package p1 adds the script lines operations, into
    // kitTarget(name), and lends "shared" to the other user; the sudo rule lets the user start
    // the kit's installer and tool as root. What went wrong, or empty.
    QString installLent(const QString &name, const QByteArray &operations);
    QString kitTarget(const QString &name) const
    {
        return m_dir.filePath(QStringLiteral("system/") + name);
    }
    QString kitTool(const QString &name) const
    {
        return kitTarget(name) + QLatin1String(scToolPath);
    }
    // The other user's link at path, to target.
    static bool strangersLink(const QString &target, const QString &path);
    // Another user's program that takes every port it finds after "--startserver" in the
    // process list on the command line of one of programs (or of its launcher), until the object
    // goes. Helpers of other programs (another test's beside this one) are no concern of it.
    bool startPortPoller(QProcess *process, const QStringList &programs) const;
    // The installer of a kit of the base package and two more, p0 and p1, each with a few
    // files in pN/a0, at versions (package -> version; the others at 1.0.0): written once, its
    // repository written anew for each call.
    QString linkKitInstaller(const QMap<QString, QString> &versions = {});
    // Installs the components selected (Select=) of that kit into target() as the user.
    KwTest::InstallerRun installLinkKit(const QString &selected);
    // Starts a python3 script as the other user and returns the first line it prints (empty
    // when it did not start or print one).
    QByteArray startStrangersScript(QProcess *process, const QString &script,
                                    const QStringList &arguments = QStringList()) const;

    QTemporaryDir m_dir;
    QMap<QString, QString> m_kits;
    QStringList m_installers;
    QString m_installer;
    QString m_rule;
};

void tst_SystemFolder::initTestCase()
{
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("sudo")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("visudo")).isEmpty()) {
        QSKIP("needs root, setpriv and sudo: the installer runs as another user who may use "
              "sudo");
    }
    QVERIFY(m_dir.isValid());
    // The user reaches the kit and its own folders; the target's folder is root's alone.
    QCOMPARE(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0);
    QStringList folders
        = { m_dir.filePath(QStringLiteral("home")), m_dir.filePath(QStringLiteral("xdg")) };
    for (int lane = 0; lane < scLanes; ++lane)
        folders.append(work(lane));
    for (const QString &folder : qAsConst(folders)) {
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(giveTo(folder, scUser));
    }
    // Each user's runtime folder is that user's alone.
    for (const uint user : { scUser, scStranger }) {
        const QString folder = runtimeFolder(user);
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(giveTo(folder, user));
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    }
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("tmp"))));
    QCOMPARE(::chmod(QFile::encodeName(m_dir.filePath(QStringLiteral("tmp"))).constData(), 01777),
             0);
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("system"))));
    QCOMPARE(::chmod(QFile::encodeName(m_dir.filePath(QStringLiteral("system"))).constData(), 0755),
             0);

    // A tiny kit: every run is quick, so that many can be made.
    KwTest::DemoKitOptions options;
    options.packages = 2;
    options.filesPerArchive = 1;
    options.fileSize = 64;
    options.holdStep = false;
    for (int lane = 0; lane < scLanes; ++lane) {
        m_installers.append(
            KwTest::writeDemoKitBundle(m_dir.filePath(QStringLiteral("kit%1").arg(lane)), options));
        QVERIFY(!m_installers.last().isEmpty());
    }
    m_installer = m_installers.first();
    QVERIFY(writeRule(rootPrograms()));
}

void tst_SystemFolder::cleanupTestCase()
{
    removeRule();
}

void tst_SystemFolder::cleanup()
{
    // The next test starts without an installation; one a test left is root's to remove.
    for (int lane = 0; lane < scLanes; ++lane)
        QDir(target(lane)).removeRecursively();
    if (!m_installer.isEmpty())
        writeRule(rootPrograms());
}

QProcessEnvironment tst_SystemFolder::environment(uint user) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("TMPDIR"), m_dir.filePath(QStringLiteral("tmp")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder(user));
    for (const char *name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME" }) {
        environment.insert(QLatin1String(name),
                           m_dir.filePath(QStringLiteral("xdg/") + QLatin1String(name)));
    }
    // The launcher the program picks by itself: sudo, which asks for no password.
    for (const char *name : { "KITWARDEN_ELEVATE", "SUDO_ASKPASS", "KW_DEMO_HOLD" })
        environment.remove(QLatin1String(name));
    return environment;
}

bool tst_SystemFolder::writeRule(const QStringList &programs)
{
    // Checked before it goes where sudo reads it: a broken file there stops sudo for everybody.
    const QString draft = m_dir.filePath(QStringLiteral("rule"));
    const QByteArray rule = "#" + QByteArray::number(scUser)
        + " ALL=(root) NOPASSWD: " + QFile::encodeName(programs.join(QStringLiteral(", "))) + "\n";
    if (!KwTest::writeFile(draft, rule))
        return false;
    QProcess check;
    check.start(QStringLiteral("visudo"), { QStringLiteral("-cqf"), draft });
    if (!check.waitForFinished(60000) || check.exitCode() != 0) {
        qWarning().noquote() << "visudo refuses the rule:" << rule << check.readAll();
        return false;
    }
    // sudo skips files of /etc/sudoers.d whose name has a dot.
    const QString rulePath = QStringLiteral("/etc/sudoers.d/kitwarden-test-%1")
                                 .arg(QCoreApplication::applicationPid());
    QFile::remove(rulePath);
    if (!QFile::copy(draft, rulePath)
        || ::chmod(QFile::encodeName(rulePath).constData(), 0440) != 0)
        return false;
    m_rule = rulePath;
    return true;
}

void tst_SystemFolder::removeRule()
{
    if (!m_rule.isEmpty())
        QFile::remove(m_rule);
    m_rule.clear();
}

bool tst_SystemFolder::startAs(QProcess *process, uint user, const QString &program,
                               const QStringList &arguments, const QProcessEnvironment &environment,
                               int lane) const
{
    return KwTest::startInstaller(process, QStringLiteral("setpriv"),
                                  QStringList { QStringLiteral("--reuid=%1").arg(user),
                                                QStringLiteral("--regid=%1").arg(user),
                                                QStringLiteral("--clear-groups"), program }
                                      + arguments,
                                  work(lane), environment);
}

KwTest::InstallerRun tst_SystemFolder::runAs(uint user, const QString &program,
                                             const QStringList &arguments, int limit,
                                             int lane) const
{
    QProcess process;
    if (!startAs(&process, user, program, arguments, environment(user), lane))
        return KwTest::InstallerRun();
    return KwTest::finishInstallerRun(&process, limit);
}

KwTest::InstallerRun tst_SystemFolder::install(int lane) const
{
    return runAs(scUser, m_installers.at(lane),
                 { QStringLiteral("--script"), KwTest::demoScript(QStringLiteral("install.qs")),
                   QStringLiteral("TargetDir=") + target(lane),
                   QStringLiteral("Select=demokit.base,demokit.extra.p0") },
                 KwTest::scInstallerRunTimeout, lane);
}

KwTest::InstallerRun tst_SystemFolder::maintain(const QStringList &arguments, uint user,
                                                int lane) const
{
    return runAs(user, tool(lane),
                 QStringList { QStringLiteral("--script"),
                               KwTest::demoScript(QStringLiteral("maintain.qs")) }
                     + arguments,
                 KwTest::scInstallerRunTimeout, lane);
}

QStringList tst_SystemFolder::rootPrograms() const
{
    QStringList programs = m_installers;
    for (int lane = 0; lane < scLanes; ++lane)
        programs.append(tool(lane));
    return programs;
}

bool tst_SystemFolder::occupyPorts(QProcess *process, const QString &address) const
{
    const QString script
        = QStringLiteral(
              "import resource, socket, sys, time\n"
              "hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]\n"
              "resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))\n"
              "held = []\n"
              "for port in range(%1, %2):\n"
              "    s = socket.socket()\n"
              // As the helper does: a port that closed connections used lately is still taken.
              "    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
              "    try:\n"
              "        s.bind((sys.argv[1], port))\n"
              "        s.listen(1)\n"
              "        held.append(s)\n"
              "    except OSError:\n"
              "        s.close()\n"
              "print(len(held), flush=True)\n"
              "time.sleep(600)\n")
              .arg(scFirstPort)
              .arg(scFirstPort + scPortCount);
    process->start(QStringLiteral("setpriv"),
                   { QStringLiteral("--reuid=%1").arg(scStranger),
                     QStringLiteral("--regid=%1").arg(scStranger), QStringLiteral("--clear-groups"),
                     QLatin1String(scPython), QStringLiteral("-c"), script, address });
    if (!process->waitForStarted(KwTest::scInstallerRunTimeout))
        return false;
    QDeadlineTimer deadline(KwTest::scInstallerRunTimeout);
    while (!process->canReadLine() && process->state() == QProcess::Running
           && !deadline.hasExpired()) {
        process->waitForReadyRead(100);
    }
    const int held = process->readLine().trimmed().toInt();
    // Ports that others (a test beside this one) hold are no matter.
    return held > scPortCount * 9 / 10;
}

QString tst_SystemFolder::roundTrips(int lane, int rounds) const
{
    const auto failed = [lane](const QString &step, int round, const KwTest::InstallerRun &run,
                               const QString &what) {
        return QStringLiteral("lane %1, round %2, %3: %4\n%5")
            .arg(lane)
            .arg(round)
            .arg(step, what, KwTest::describeRun(run));
    };
    const auto componentsAre = [this, lane](const QStringList &names) {
        return KwTest::installedComponents(target(lane)).keys() == names;
    };
    for (int round = 0; round < rounds; ++round) {
        const KwTest::InstallerRun installed = install(lane);
        if (installed.exitCode != 0)
            return failed(QStringLiteral("install"), round, installed, QStringLiteral("failed"));
        if (!helpersLeftAfter(m_installers.at(lane), 10000).isEmpty())
            return failed(QStringLiteral("install"), round, installed, QStringLiteral("root left"));
        if (!componentsAre({ "demokit.base", "demokit.extra.p0" }))
            return failed(QStringLiteral("install"), round, installed, QStringLiteral("record"));

        const KwTest::InstallerRun added = maintain(
            { QStringLiteral("--manage-packages"), QStringLiteral("Add=demokit.extra.p1") }, scUser,
            lane);
        if (added.exitCode != 0)
            return failed(QStringLiteral("Add"), round, added, QStringLiteral("failed"));
        if (!helpersLeftAfter(tool(lane), 10000).isEmpty())
            return failed(QStringLiteral("Add"), round, added, QStringLiteral("root left"));
        if (!componentsAre({ "demokit.base", "demokit.extra.p0", "demokit.extra.p1" }))
            return failed(QStringLiteral("Add"), round, added, QStringLiteral("record"));
        // The update's backup went with the run.
        if (QFileInfo::exists(target(lane) + QStringLiteral("/.DemoKitMaintenanceTool.backup")))
            return failed(QStringLiteral("Add"), round, added, QStringLiteral("backup left"));

        const KwTest::InstallerRun removed = maintain({}, scUser, lane);
        if (removed.exitCode != 0)
            return failed(QStringLiteral("removal"), round, removed, QStringLiteral("failed"));
        if (!helpersLeftAfter(tool(lane), 10000).isEmpty())
            return failed(QStringLiteral("removal"), round, removed, QStringLiteral("root left"));
        if (QFileInfo::exists(target(lane)))
            return failed(QStringLiteral("removal"), round, removed, QStringLiteral("target left"));
    }
    return QString();
}

void tst_SystemFolder::folderSwappedDuringRemoval_data()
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
// installation stays, named on standard error with exit code 1; a complete removal that
// removes the whole folder after all ends with exit code 0.
void tst_SystemFolder::folderSwappedDuringRemoval()
{
    QFETCH(QStringList, arguments);
    if (!QFileInfo::exists(QLatin1String(scPython)))
        QSKIP("The other user's loop is a python3 script.");
    const int files = 300;
    const QString kit = m_dir.filePath(QStringLiteral("swapkit"));
    QString installer = kit + QStringLiteral("/DemoKit.app/Contents/MacOS/DemoKit");
    if (!QFileInfo::exists(installer)) {
        KwTest::DemoKitOptions options;
        options.packages = 1;
        options.filesPerArchive = files;
        options.fileSize = 64;
        options.holdStep = false;
        installer = KwTest::writeDemoKitBundle(kit, options);
        QVERIFY(!installer.isEmpty());
    }
    const QString swapTarget = m_dir.filePath(QStringLiteral("system/SwapKit"));
    const QString swapTool = swapTarget + QLatin1String(scToolPath);
    QVERIFY(writeRule(rootPrograms() << installer << swapTool));
    const auto removeTarget = qScopeGuard([&swapTarget] { QDir(swapTarget).removeRecursively(); });
    // Root's folder outside the installation, with files of the names the removal deletes.
    const QString outside = m_dir.filePath(QStringLiteral("outside"));
    for (int f = 0; f < files; ++f)
        QVERIFY(KwTest::writeFile(outside + QStringLiteral("/file%1.bin").arg(f), "root's own"));
    const QMap<QString, QByteArray> outsideBefore = KwTest::folderSnapshot(outside);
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
        const KwTest::InstallerRun installed
            = runAs(scUser, installer,
                    { QStringLiteral("--script"), KwTest::demoScript(QStringLiteral("install.qs")),
                      QStringLiteral("TargetDir=") + swapTarget,
                      QStringLiteral("Select=demokit.base,demokit.extra.p0") });
        QVERIFY2(installed.exitCode == 0, qPrintable(KwTest::describeRun(installed)));
        const QString folder = swapTarget + QStringLiteral("/p0");
        QVERIFY(giveTo(folder, scStranger));

        QProcess loop;
        loop.start(QStringLiteral("setpriv"),
                   { QStringLiteral("--reuid=%1").arg(scStranger),
                     QStringLiteral("--regid=%1").arg(scStranger), QStringLiteral("--clear-groups"),
                     QLatin1String(scPython), QStringLiteral("-c"), swapper,
                     folder + QStringLiteral("/a0"), folder + QStringLiteral("/a0.moved"),
                     outside });
        QVERIFY(loop.waitForStarted(KwTest::scInstallerRunTimeout));
        QDeadlineTimer ready(KwTest::scInstallerRunTimeout);
        while (!loop.canReadLine() && loop.state() == QProcess::Running && !ready.hasExpired())
            loop.waitForReadyRead(100);
        QVERIFY2(loop.readLine().startsWith("ready"), loop.readAllStandardError().constData());

        const KwTest::InstallerRun removed
            = runAs(scUser, swapTool,
                    QStringList { QStringLiteral("--script"),
                                  KwTest::demoScript(QStringLiteral("maintain.qs")) }
                        + arguments);
        // A loop that never saw the removal delete there waits for nothing now.
        if (!loop.waitForFinished(10000)) {
            loop.kill();
            loop.waitForFinished(KwTest::scInstallerRunTimeout);
        }
        const QByteArray said = loop.readAllStandardOutput().trimmed();
        // Whether the loop came in time or not, nothing outside changed.
        QCOMPARE(KwTest::folderSnapshot(outside), outsideBefore);
        QVERIFY2(removed.finished, qPrintable(KwTest::describeRun(removed)));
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
        QVERIFY2(removed.exitCode == 1, qPrintable(KwTest::describeRun(removed)));
        QVERIFY2(lines(removed.err).contains(folder + QStringLiteral("/a0/")),
                 qPrintable(lines(removed.err)));
        if (!arguments.isEmpty()) {
            QCOMPARE(KwTest::installedComponents(swapTarget).keys(),
                     QStringList { QStringLiteral("demokit.base") });
        }
    }
    QVERIFY2(swapped, "The other user's loop never found the removal deleting in p0/a0.");
}

QString tst_SystemFolder::linkKitInstaller(const QMap<QString, QString> &versions)
{
    KwTest::DemoKitOptions options = tinyKit();
    options.filesPerArchive = 3;
    options.versions = versions;
    const QString installer = kitInstaller(QStringLiteral("kit-links"), options);
    QString error;
    if (!installer.isEmpty()
        && !KwTest::writeDemoKitRepository(m_dir.filePath(QStringLiteral("kit-links")), options,
                                           &error)) {
        qWarning().noquote() << error;
        return QString();
    }
    return installer;
}

KwTest::InstallerRun tst_SystemFolder::installLinkKit(const QString &selected)
{
    const QString installer = linkKitInstaller();
    if (installer.isEmpty() || !writeRule(rootPrograms() << installer))
        return KwTest::InstallerRun();
    return runAs(scUser, installer,
                 { QStringLiteral("--script"), KwTest::demoScript(QStringLiteral("install.qs")),
                   QStringLiteral("TargetDir=") + target(), QStringLiteral("Select=") + selected });
}

// The folder p1 of the installation is lent to another user. The Add of p1 is stopped just
// before it sets the mode of its folder p1/a0 (the extraction's files are all written), and the
// other user exchanges that folder for a link to a file of p0 in one step (renameat2 with
// RENAME_EXCHANGE, as a loop of theirs does again and again): the mode is set on the folder the
// helper opens without following a link, so no file changes its mode, and the Add ends as it
// would without it.
void tst_SystemFolder::folderExchangedBeforeItsMode()
{
    if (!QFileInfo::exists(QLatin1String(scPython)))
        QSKIP("The other user's exchange is a python3 script.");
    const KwTest::InstallerRun installed
        = installLinkKit(QStringLiteral("demokit.base,demokit.extra.p0"));
    QVERIFY2(installed.exitCode == 0, qPrintable(KwTest::describeRun(installed)));
    const QMap<QString, QString> p0Before = entriesWithModes(target() + QStringLiteral("/p0"));
    const QMap<QString, QString> baseBefore
        = entriesWithModes(target() + QStringLiteral("/demokit"));

    const QString folder = target() + QStringLiteral("/p1/a0");
    QProcessEnvironment stopping = environment();
    stopping.insert(QStringLiteral("KITWARDEN_TEST_STOP_BEFORE_FOLDER_MODE"), folder);
    QProcess process;
    QVERIFY(startAs(&process, scUser, tool(),
                    { QStringLiteral("--script"), KwTest::demoScript(QStringLiteral("maintain.qs")),
                      QStringLiteral("--manage-packages"), QStringLiteral("Add=demokit.extra.p1") },
                    stopping));
    auto resume = qScopeGuard([&process] { ::kill(pid_t(process.processId()), SIGCONT); });
    QDeadlineTimer deadline(KwTest::scInstallerRunTimeout);
    while (processState(process.processId()) != 'T' && process.state() == QProcess::Running
           && !deadline.hasExpired()) {
        process.waitForFinished(20);
    }
    QVERIFY2(processState(process.processId()) == 'T', process.readAllStandardError().constData());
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
    stranger.waitForFinished(KwTest::scInstallerRunTimeout);
    QVERIFY(QFileInfo(folder).isSymLink());
    resume.dismiss();
    QCOMPARE(::kill(pid_t(process.processId()), SIGCONT), 0);

    const KwTest::InstallerRun added = KwTest::finishInstallerRun(&process);
    QVERIFY2(added.finished && added.exitCode == 0, qPrintable(KwTest::describeRun(added)));
    QVERIFY(QFileInfo(folder).isSymLink());
    QCOMPARE(entriesWithModes(target() + QStringLiteral("/p0")), p0Before);
    QCOMPARE(entriesWithModes(target() + QStringLiteral("/demokit")), baseBefore);
    QVERIFY(KwTest::installedComponents(target()).contains(QStringLiteral("demokit.extra.p1")));
}

void tst_SystemFolder::linkToAnotherComponent_data()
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
void tst_SystemFolder::linkToAnotherComponent()
{
    QFETCH(bool, update);
    QFETCH(bool, absolute);
    const KwTest::InstallerRun installed
        = installLinkKit(QStringLiteral("demokit.base,demokit.extra.p0,demokit.extra.p1"));
    QVERIFY2(installed.exitCode == 0, qPrintable(KwTest::describeRun(installed)));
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

    const KwTest::InstallerRun run = update
        ? maintain({ QStringLiteral("--updater") })
        : maintain(
            { QStringLiteral("--manage-packages"), QStringLiteral("Remove=demokit.extra.p0") });
    QVERIFY2(run.finished && run.exitCode == 1, qPrintable(KwTest::describeRun(run)));
    QCOMPARE(entriesWithModes(target() + QStringLiteral("/p1")), p1Before);
    QVERIFY(KwTest::installedComponents(target()).contains(QStringLiteral("demokit.extra.p1")));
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

QString tst_SystemFolder::installLent(const QString &name, const QByteArray &operations)
{
    KwTest::DemoKitOptions options = tinyKit();
    options.filesPerArchive = 2;
    options.baseFiles.insert(QStringLiteral("shared/README"), "A folder lent to another user.\n");
    options.packageOperations.insert(QStringLiteral("demokit.extra.p1"), operations);
    const QString installer = kitInstaller(name, options);
    if (installer.isEmpty() || !writeRule(rootPrograms() << installer << kitTool(name)))
        return QStringLiteral("cannot write the kit or the sudo rule");
    const KwTest::InstallerRun installed
        = runAs(scUser, installer,
                { QStringLiteral("--script"), KwTest::demoScript(QStringLiteral("install.qs")),
                  QStringLiteral("TargetDir=") + kitTarget(name),
                  QStringLiteral("Select=demokit.base,demokit.extra.p0") });
    if (installed.exitCode != 0)
        return KwTest::describeRun(installed);
    if (!giveTo(kitTarget(name) + QStringLiteral("/shared"), scStranger))
        return QStringLiteral("cannot lend the folder shared");
    return QString();
}

bool tst_SystemFolder::strangersLink(const QString &target, const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    return ::symlink(QFile::encodeName(target).constData(), name.constData()) == 0
        && ::lchown(name.constData(), scStranger, scStranger) == 0;
}

void tst_SystemFolder::settingsFileAtALink_data()
{
    QTest::addColumn<QByteArray>("content"); // of root's file outside
    QTest::newRow("settings") << QByteArray("[General]\nrootkey=rootvalue\n");
    QTest::newRow("no settings") << QByteArray("root:x:0:0:root:/root:/bin/bash\n");
}

// The other user puts at shared/gc.ini a link to a file of root's outside the installation,
// which only root may read; the user adds p1, whose step writes a key into shared/gc.ini
// (GlobalConfig): the step is refused and says why, the Add ends with exit code 1, and root's
// file, its mode and owner stay as they were, and so does the link.
void tst_SystemFolder::settingsFileAtALink()
{
    QFETCH(QByteArray, content);
    const QString name = QStringLiteral("GcKit");
    const QString target = kitTarget(name);
    const auto removeTarget = qScopeGuard([&target] { QDir(target).removeRecursively(); });
    const QString failure = installLent(
        name, R"(    component.addOperation("GlobalConfig", "@TargetDir@/shared/gc.ini", "kwkey",
                           "kwvalue");)");
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QString outside = m_dir.filePath(QStringLiteral("roots-settings"));
    QVERIFY(KwTest::writeFile(outside, content));
    QCOMPARE(::chmod(QFile::encodeName(outside).constData(), 0600), 0);
    const QString link = target + QStringLiteral("/shared/gc.ini");
    QVERIFY(strangersLink(outside, link));

    const KwTest::InstallerRun added
        = runAs(scUser, kitTool(name),
                { QStringLiteral("--script"), KwTest::demoScript(QStringLiteral("maintain.qs")),
                  QStringLiteral("--manage-packages"), QStringLiteral("Add=demokit.extra.p1") });
    QCOMPARE(KwTest::readFile(outside), content);
    struct stat status;
    QCOMPARE(::stat(QFile::encodeName(outside).constData(), &status), 0);
    QCOMPARE(status.st_mode & 07777, mode_t(0600));
    QCOMPARE(status.st_uid, uid_t(0));
    QCOMPARE(QFileInfo(link).symLinkTarget(), outside);
    QVERIFY2(added.finished && added.exitCode == 1, qPrintable(KwTest::describeRun(added)));
    QVERIFY2(lines(added.err).contains(link + QStringLiteral(" is a symbolic link")),
             qPrintable(lines(added.err)));
    QVERIFY(helpersLeftAfter(kitTool(name), 10000).isEmpty());
    QCOMPARE(KwTest::installedComponents(target).keys(),
             QStringList({ "demokit.base", "demokit.extra.p0" }));
}

void tst_SystemFolder::moveBackMeetsALink_data()
{
    QTest::addColumn<bool>("link"); // the other user's link, or a file of theirs
    QTest::newRow("a link to a file of theirs") << true;
    QTest::newRow("a file of theirs") << false;
}

// p1's step moves p0's file p0/a0/file1.bin into the lent folder as shared/smf (SimpleMoveFile).
// The other user replaces shared/smf by a link to a file of theirs, or by a file of theirs, and
// the user removes p1: that is not moved into p0's folder, which only root may write, but stays
// where it is, named on standard error with exit code 1.
void tst_SystemFolder::moveBackMeetsALink()
{
    QFETCH(bool, link);
    const QString name = QStringLiteral("SmfKit");
    const QString target = kitTarget(name);
    const QString tool = kitTool(name);
    const auto removeTarget = qScopeGuard([&target] { QDir(target).removeRecursively(); });
    const QString failure = installLent(
        name, R"(    component.addOperation("SimpleMoveFile", "@TargetDir@/p0/a0/file1.bin",
                           "@TargetDir@/shared/smf");)");
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QStringList script { QStringLiteral("--script"),
                               KwTest::demoScript(QStringLiteral("maintain.qs")),
                               QStringLiteral("--manage-packages") };
    const KwTest::InstallerRun added
        = runAs(scUser, tool, script + QStringList(QStringLiteral("Add=demokit.extra.p1")));
    QVERIFY2(added.exitCode == 0, qPrintable(KwTest::describeRun(added)));
    const QString source = target + QStringLiteral("/p0/a0/file1.bin");
    const QString moved = target + QStringLiteral("/shared/smf");
    QVERIFY(QFileInfo(moved).isFile());
    QVERIFY(!QFileInfo::exists(source));

    // The other user's file, and their link to it or a copy of it in the place of the moved one.
    const QString theirs = m_dir.filePath(QStringLiteral("theirs/file.bin"));
    QVERIFY(KwTest::writeFile(theirs, "the other user's"));
    QVERIFY(giveTo(theirs, scStranger) && giveTo(QFileInfo(theirs).absolutePath(), scStranger));
    QVERIFY(QFile::remove(moved));
    if (link)
        QVERIFY(strangersLink(theirs, moved));
    else
        QVERIFY(QFile::copy(theirs, moved) && giveTo(moved, scStranger));
    const QMap<QString, QByteArray> lent
        = KwTest::folderSnapshot(target + QStringLiteral("/shared"));

    const KwTest::InstallerRun removed
        = runAs(scUser, tool, script + QStringList(QStringLiteral("Remove=demokit.extra.p1")));
    QCOMPARE(QDir(QFileInfo(source).absolutePath())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList(QStringLiteral("file0.bin")));
    QCOMPARE(KwTest::folderSnapshot(target + QStringLiteral("/shared")), lent);
    QVERIFY2(removed.finished && removed.exitCode == 1, qPrintable(KwTest::describeRun(removed)));
    QVERIFY2(lines(removed.err).contains(moved), qPrintable(lines(removed.err)));
    QVERIFY(helpersLeftAfter(tool, 10000).isEmpty());
    QCOMPARE(KwTest::readFile(theirs), QByteArray("the other user's"));
    QCOMPARE(KwTest::installedComponents(target).keys(),
             QStringList({ "demokit.base", "demokit.extra.p0" }));
}

// An update whose new version's step fails (exit code 7) is rolled back through the helper,
// which puts back its copies of the records: they stay root's, in the user's group, readable by
// it, and the user's next run, an Add, ends with exit code 0.
void tst_SystemFolder::addAfterFailedUpdate()
{
    const passwd *user = ::getpwuid(scUser);
    QVERIFY(user);
    const QString kit = m_dir.filePath(QStringLiteral("updatekit"));
    KwTest::DemoKitOptions options;
    options.packages = 2;
    options.filesPerArchive = 1;
    options.fileSize = 64;
    options.holdStep = false;
    const QString installer = KwTest::writeDemoKitBundle(kit, options);
    QVERIFY(!installer.isEmpty());
    const QString updateTarget = m_dir.filePath(QStringLiteral("system/UpdateKit"));
    const QString updateTool = updateTarget + QLatin1String(scToolPath);
    QVERIFY(writeRule(rootPrograms() << installer << updateTool));
    const auto removeTarget
        = qScopeGuard([&updateTarget] { QDir(updateTarget).removeRecursively(); });
    const KwTest::InstallerRun installed
        = runAs(scUser, installer,
                { QStringLiteral("--script"), KwTest::demoScript(QStringLiteral("install.qs")),
                  QStringLiteral("TargetDir=") + updateTarget,
                  QStringLiteral("Select=demokit.base,demokit.extra.p0") });
    QVERIFY2(installed.exitCode == 0, qPrintable(KwTest::describeRun(installed)));

    options.versions.insert(QStringLiteral("demokit.base"), QStringLiteral("2.0.0"));
    options.baseOperations = R"(    component.addOperation("Execute", "/bin/sh", "-c", "exit 7");)";
    QString error;
    QVERIFY2(KwTest::writeDemoKitRepository(kit, options, &error), qPrintable(error));
    const QStringList script { QStringLiteral("--script"),
                               KwTest::demoScript(QStringLiteral("maintain.qs")) };
    const KwTest::InstallerRun updated
        = runAs(scUser, updateTool, QStringList(QStringLiteral("--updater")) + script);
    QVERIFY2(updated.finished && updated.exitCode == 1, qPrintable(KwTest::describeRun(updated)));
    QVERIFY(helpersLeftAfter(updateTool, 10000).isEmpty());
    QCOMPARE(KwTest::installedComponents(updateTarget).value(QStringLiteral("demokit.base")),
             QStringLiteral("1.0.0"));
    const QString problem = recordsProblem(updateTarget, user->pw_gid);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    const KwTest::InstallerRun added = runAs(
        scUser, updateTool,
        QStringList { QStringLiteral("--manage-packages"), QStringLiteral("Add=demokit.extra.p1") }
            + script);
    QVERIFY2(added.exitCode == 0, qPrintable(KwTest::describeRun(added)));
    QCOMPARE(KwTest::installedComponents(updateTarget).keys(),
             QStringList({ "demokit.base", "demokit.extra.p0", "demokit.extra.p1" }));
}

// Root runs the user's installation's tool itself (as the tool advises another user to): the
// records it rewrites keep the user's group, and the user's next run ends with exit code 0.
void tst_SystemFolder::recordsAfterRootsRun()
{
    const passwd *user = ::getpwuid(scUser);
    QVERIFY(user);
    const KwTest::InstallerRun installed = install();
    QVERIFY2(installed.exitCode == 0, qPrintable(KwTest::describeRun(installed)));
    const KwTest::InstallerRun added = maintain(
        { QStringLiteral("--manage-packages"), QStringLiteral("Add=demokit.extra.p1") }, 0);
    QVERIFY2(added.exitCode == 0, qPrintable(KwTest::describeRun(added)));
    const QString problem = recordsProblem(target(), user->pw_gid);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    const KwTest::InstallerRun removed = maintain(
        { QStringLiteral("--manage-packages"), QStringLiteral("Remove=demokit.extra.p1") });
    QVERIFY2(removed.exitCode == 0, qPrintable(KwTest::describeRun(removed)));
    QCOMPARE(KwTest::installedComponents(target()).keys(),
             QStringList({ "demokit.base", "demokit.extra.p0" }));
}

void tst_SystemFolder::lockBesideTargetInSharedFolder_data()
{
    QTest::addColumn<QString>("name"); // the target's, in the shared folder
    QTest::addColumn<bool>("placed"); // another user's file where the lock went
    QTest::addColumn<bool>("held"); // and that user holds a lock on it
    QTest::newRow("nothing there") << "kwtarget1" << false << false;
    QTest::newRow("another user's file") << "kwtarget2" << true << false;
    QTest::newRow("another user's held lock") << "kwtarget3" << true << true;
}

// The user installs into a target not there yet in a folder everybody may write (sticky, as
// /tmp): what another user put where the lock beside the target used to go (a file of theirs
// others may not write, or one they hold a lock on) stops nothing, and the run puts no lock file
// there.
void tst_SystemFolder::lockBesideTargetInSharedFolder()
{
    QFETCH(QString, name);
    QFETCH(bool, placed);
    QFETCH(bool, held);
    if (placed && !QFileInfo::exists(QLatin1String(scPython)))
        QSKIP("The other user's file is made by a python3 script.");
    const QString shared = m_dir.filePath(QStringLiteral("tmp"));
    const QString sharedTarget = shared + QLatin1Char('/') + name;
    const auto removeTarget
        = qScopeGuard([&sharedTarget] { QDir(sharedTarget).removeRecursively(); });
    const QString lockFile
        = shared + QStringLiteral("/.kitwarden-run-")
        + QString::fromLatin1(
              QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex())
        + QStringLiteral(".lock");
    QProcess other;
    const auto stop = qScopeGuard([&other, &lockFile] {
        other.kill();
        other.waitForFinished(KwTest::scInstallerRunTimeout);
        QFile::remove(lockFile);
    });
    if (placed) {
        const QString script
            = QStringLiteral("import fcntl, os, sys, time\n"
                             "fd = os.open(sys.argv[1], os.O_CREAT | os.O_RDWR, 0o644)\n"
                             "os.fchmod(fd, 0o%1)\n"
                             "if sys.argv[2] == 'hold':\n"
                             "    fcntl.flock(fd, fcntl.LOCK_EX)\n"
                             "print('ready', flush=True)\n"
                             "time.sleep(600)\n")
                  .arg(held ? QStringLiteral("666") : QStringLiteral("644"));
        other.start(QStringLiteral("setpriv"),
                    { QStringLiteral("--reuid=%1").arg(scStranger),
                      QStringLiteral("--regid=%1").arg(scStranger),
                      QStringLiteral("--clear-groups"), QLatin1String(scPython),
                      QStringLiteral("-c"), script, lockFile,
                      held ? QStringLiteral("hold") : QStringLiteral("keep") });
        QVERIFY(other.waitForStarted(KwTest::scInstallerRunTimeout));
        QDeadlineTimer ready(KwTest::scInstallerRunTimeout);
        while (!other.canReadLine() && other.state() == QProcess::Running && !ready.hasExpired())
            other.waitForReadyRead(100);
        QVERIFY2(other.readLine().startsWith("ready"), other.readAllStandardError().constData());
    }
    const QStringList before = QDir(shared).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                      | QDir::NoDotAndDotDot);

    const KwTest::InstallerRun installed
        = runAs(scUser, m_installer,
                { QStringLiteral("--script"), KwTest::demoScript(QStringLiteral("install.qs")),
                  QStringLiteral("TargetDir=") + sharedTarget,
                  QStringLiteral("Select=demokit.base,demokit.extra.p0") });
    QVERIFY2(installed.exitCode == 0, qPrintable(KwTest::describeRun(installed)));
    QCOMPARE(KwTest::installedComponents(sharedTarget).keys(),
             QStringList({ "demokit.base", "demokit.extra.p0" }));
    QStringList after = QDir(shared).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                               | QDir::NoDotAndDotDot);
    after.removeAll(name);
    QCOMPARE(after, before);
}

// Round after round, as the user would, on several lanes at once: each run ends with exit code
// 0 and its changes, and nothing of root's stays behind.
void tst_SystemFolder::installAddRemove()
{
    QElapsedTimer timer;
    timer.start();
    QVector<QString> failures(scLanes);
    std::vector<std::thread> lanes;
    for (int lane = 0; lane < scLanes; ++lane) {
        lanes.emplace_back(
            [this, lane, &failures] { failures[lane] = roundTrips(lane, scRoundsPerLane); });
    }
    for (std::thread &lane : lanes)
        lane.join();
    for (const QString &failure : qAsConst(failures))
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    qDebug("%d rounds of an installation, an Add and a removal took %lld ms.",
           scLanes * scRoundsPerLane, timer.elapsed());
}

// The files are root's; the records, which others may not read, the user may, and only root
// may change them. The log is there too, written as everything else.
void tst_SystemFolder::filesAndRecords()
{
    const passwd *user = ::getpwuid(scUser);
    QVERIFY(user);
    const KwTest::InstallerRun installed = install();
    QVERIFY2(installed.exitCode == 0, qPrintable(KwTest::describeRun(installed)));
    QVERIFY2(!lines(installed.err).contains(QStringLiteral("installation log")),
             qPrintable(lines(installed.err)));
    const QFileInfo log(target() + QStringLiteral("/InstallationLog.txt"));
    QVERIFY(log.isFile());
    QCOMPARE(log.ownerId(), uint(0));
    QVERIFY(KwTest::readFile(log.filePath()).contains("Invoked:"));
    QCOMPARE(QFileInfo(target() + QStringLiteral("/demokit/README")).ownerId(), uint(0));
    for (const char *record :
         { "DemoKitMaintenanceTool.dat", "DemoKitMaintenanceTool.ini", "network.xml" }) {
        struct stat status;
        const QByteArray path
            = QFile::encodeName(target() + QLatin1Char('/') + QLatin1String(record));
        QCOMPARE(::stat(path.constData(), &status), 0);
        QCOMPARE(status.st_uid, uid_t(0));
        QCOMPARE(status.st_gid, user->pw_gid);
        QCOMPARE(status.st_mode & 0777, mode_t(0640));
    }
}

void tst_SystemFolder::strangerOnEveryPort_data()
{
    QTest::addColumn<QString>("address");
    // Another address of the same ports takes no connection to the helper: the key goes to the
    // helper, and the run goes on as if the stranger were not there.
    QTest::newRow("127.0.0.2") << "127.0.0.2";
    // No port of the range is left for the helper: it listens on one that the system picks, and
    // the runs go on all the same.
    QTest::newRow("127.0.0.1") << "127.0.0.1";
}

void tst_SystemFolder::strangerOnEveryPort()
{
    QFETCH(QString, address);
    if (!QFileInfo::exists(QLatin1String(scPython)))
        QSKIP("The other user's program is a python3 script.");
    QProcess stranger;
    auto stop = qScopeGuard([&stranger] {
        stranger.kill();
        stranger.waitForFinished(KwTest::scInstallerRunTimeout);
    });
    QVERIFY2(occupyPorts(&stranger, address), stranger.readAllStandardError().constData());

    const KwTest::InstallerRun installed = install();
    QVERIFY2(helpersLeftAfter(m_installer, 10000).isEmpty(), qPrintable(lines(installed.err)));
    QVERIFY2(installed.exitCode == 0, qPrintable(KwTest::describeRun(installed)));
    const KwTest::InstallerRun added
        = maintain({ QStringLiteral("--manage-packages"), QStringLiteral("Add=demokit.extra.p1") });
    QVERIFY2(added.exitCode == 0, qPrintable(KwTest::describeRun(added)));
    QCOMPARE(KwTest::installedComponents(target()).keys(),
             QStringList({ "demokit.base", "demokit.extra.p0", "demokit.extra.p1" }));
    const KwTest::InstallerRun removed = maintain({});
    QVERIFY2(removed.exitCode == 0, qPrintable(KwTest::describeRun(removed)));
    QVERIFY(!QFileInfo::exists(target()));
    QVERIFY(helpersLeftAfter(tool(), 10000).isEmpty());
}

void tst_SystemFolder::installerEnds_data()
{
    QTest::addColumn<bool>("killed");
    // However the installer ended: the system closes what a killed one held.
    QTest::newRow("SIGKILL") << true;
    QTest::newRow("SIGTERM") << false;
}

// The installer ends while its helper runs (on the finished page, where the run waits): the
// helper goes within seconds, not when it has been idle long enough.
void tst_SystemFolder::installerEnds()
{
    QFETCH(bool, killed);
    const QString script = m_dir.filePath(QStringLiteral("stay.qs"));
    QByteArray stay = KwTest::readFile(KwTest::demoScript(QStringLiteral("install.qs")));
    QVERIFY(stay.contains("press(buttons.FinishButton);"));
    stay.replace("press(buttons.FinishButton);", "");
    QVERIFY(KwTest::writeFile(script, stay));
    QProcessEnvironment staying = environment();
    staying.insert(QStringLiteral("KITWARDEN_UNATTENDED_IDLE_TIMEOUT"), QStringLiteral("600"));

    QProcess process;
    QVERIFY(startAs(&process, scUser, m_installer,
                    { QStringLiteral("--script"), script, QStringLiteral("TargetDir=") + target() },
                    staying));
    // Written by the helper just before the finished page.
    QDeadlineTimer deadline(KwTest::scInstallerRunTimeout);
    while (!QFileInfo::exists(target() + QStringLiteral("/DemoKitMaintenanceTool.dat"))
           && process.state() == QProcess::Running && !deadline.hasExpired()) {
        process.waitForFinished(50);
    }
    QCOMPARE(process.state(), QProcess::Running);
    QVERIFY(!helperProcesses(m_installer).isEmpty());

    if (killed)
        process.kill();
    else
        process.terminate();
    QVERIFY(process.waitForFinished(KwTest::scInstallerRunTimeout));
    const QList<qint64> left = helpersLeftAfter(m_installer, 10000);
    QVERIFY2(left.isEmpty(),
             qPrintable(QStringLiteral("still running: %1").arg(QString::number(left.value(0)))));
}

// A tool that has to ask for the rights (root's update left its backup in the installation),
// whose user may not have them any more: it ends at once with what the launcher said, and the
// line that names the failure; it never waits for a person who is not there.
void tst_SystemFolder::toolWithoutRights()
{
    const KwTest::InstallerRun installed = install();
    QVERIFY2(installed.exitCode == 0, qPrintable(KwTest::describeRun(installed)));
    QVERIFY(QDir().mkpath(target() + QStringLiteral("/.DemoKitMaintenanceTool.backup")));
    QVERIFY(writeRule({ m_installer }));

    QElapsedTimer timer;
    timer.start();
    const KwTest::InstallerRun added
        = runAs(scUser, tool(),
                { QStringLiteral("--script"), KwTest::demoScript(QStringLiteral("maintain.qs")),
                  QStringLiteral("--manage-packages"), QStringLiteral("Add=demokit.extra.p1") },
                60000);
    QVERIFY2(added.finished && added.exitCode == 1, qPrintable(KwTest::describeRun(added)));
    QVERIFY2(lines(added.err).contains(QStringLiteral("sudo ended with exit code 1 before the "
                                                      "privileged helper answered.")),
             qPrintable(lines(added.err)));
    QVERIFY(helpersLeftAfter(tool(), 10000).isEmpty());
    QCOMPARE(KwTest::installedComponents(target()).keys(),
             QStringList({ "demokit.base", "demokit.extra.p0" }));
    qDebug("The tool ended after %lld ms.", timer.elapsed());
}

// Another user's start of the tool: it cannot read the installation's records, and says in one
// line what it needs, not what it is missing.
void tst_SystemFolder::anotherUsersTool()
{
    const KwTest::InstallerRun installed = install();
    QVERIFY2(installed.exitCode == 0, qPrintable(KwTest::describeRun(installed)));

    const KwTest::InstallerRun added
        = maintain({ QStringLiteral("--manage-packages"), QStringLiteral("Add=demokit.extra.p1") },
                   scStranger);
    QVERIFY2(added.finished && added.exitCode == 1, qPrintable(KwTest::describeRun(added)));
    const QString expected
        = QStringLiteral("The installation in %1 needs administrator rights: this user cannot "
                         "read %1/DemoKitMaintenanceTool.dat. Start its maintenance tool as root, "
                         "for example: sudo %2")
              .arg(target(), tool());
    QCOMPARE(lines(added.err), expected);
    QVERIFY(helperProcesses(tool()).isEmpty());
}

QString tst_SystemFolder::kitInstaller(const QString &name, const KwTest::DemoKitOptions &options)
{
    if (!m_kits.contains(name))
        m_kits.insert(name, KwTest::writeDemoKitBundle(m_dir.filePath(name), options));
    return m_kits.value(name);
}

QString tst_SystemFolder::heldInstaller(bool inAdd)
{
    KwTest::DemoKitOptions options = tinyKit();
    const QByteArray held = "    component.addOperation(\"Execute\", \"/bin/sh\", \"-c\", \"touch '"
        + QFile::encodeName(heldMarker()) + "'; exec sleep 600\");";
    if (inAdd)
        options.packageOperations.insert(QStringLiteral("demokit.extra.p1"), held);
    else
        options.baseOperations = held;
    QDir().mkpath(QFileInfo(heldMarker()).absolutePath());
    return kitInstaller(inAdd ? QStringLiteral("kit-held-add") : QStringLiteral("kit-held"),
                        options);
}

QString tst_SystemFolder::manyFilesInstaller()
{
    KwTest::DemoKitOptions options = tinyKit();
    options.packages = 1;
    options.filesPerArchive = 2000;
    options.fileSize = 16;
    return kitInstaller(QStringLiteral("kit-many"), options);
}

void tst_SystemFolder::stoppedHelper_data()
{
    QTest::addColumn<bool>("extraction");
    QTest::addColumn<bool>("interrupted");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("withLauncher");
    QTest::addColumn<bool>("adding"); // the maintenance tool's Add of p1, not the installation
    const QByteArray stalled("The privileged helper stopped answering: it did not reply within 30 "
                             "seconds.");
    // The step fails when the helper has not answered within its limit; the run rolls back
    // through a new helper and ends by itself, saying why.
    QTest::newRow("stopped in a step") << false << false << 1 << stalled << false << false;
    // SIGTERM while the helper is stopped is the user's cancel: it takes effect once the helper
    // has been given up, and the run is rolled back all the same.
    QTest::newRow("stopped, then SIGTERM")
        << false << true << 3
        << QByteArray("Interrupted by SIGTERM: the run is canceled, as with Cancel.") << false
        << false;
    // Stopped while it writes an archive's files: the extraction's failure says why, and what
    // the helper wrote is taken back, root's files though they are.
    QTest::newRow("stopped in an extraction") << true << false << 1 << stalled << false << false;
    // Somebody stops sudo too, before the helper: sudo then never sees the helper stop, and
    // stops itself again when it is let go on the first time, finding the helper stopped.
    QTest::newRow("stopped with its sudo") << false << false << 1 << stalled << true << false;
    // The same in a step of the maintenance tool's Add: the Add is taken back, the installation
    // stays as it was, and the tool's sudo and helper end.
    QTest::newRow("stopped with its sudo in an Add")
        << false << false << 1 << stalled << true << true;
}

// The helper stops (SIGSTOP) while it runs a step of the installation (or of an Add) for the
// user: the run does not wait for it without end. It leaves no target (an Add: the installation
// as it was), and no root process behind.
void tst_SystemFolder::stoppedHelper()
{
    QFETCH(bool, extraction);
    QFETCH(bool, interrupted);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, line);
    QFETCH(bool, withLauncher);
    QFETCH(bool, adding);
    const QString installer = extraction ? manyFilesInstaller() : heldInstaller(adding);
    QVERIFY(!installer.isEmpty());
    QVERIFY(writeRule(rootPrograms() << installer));
    QFile::remove(heldMarker());
    // What shows that the helper is at the point where it is to stop.
    const QString running
        = extraction ? target() + QStringLiteral("/p0/a0/file0.bin") : heldMarker();
    const QStringList installing
        = { QStringLiteral("--script"), KwTest::demoScript(QStringLiteral("install.qs")),
            QStringLiteral("TargetDir=") + target(),
            QStringLiteral("Select=demokit.base,demokit.extra.p0") };
    const QStringList installed = { "demokit.base", "demokit.extra.p0" };
    if (adding) {
        const KwTest::InstallerRun run = runAs(scUser, installer, installing);
        QVERIFY2(run.exitCode == 0, qPrintable(KwTest::describeRun(run)));
    }
    // The program whose helper is stopped.
    const QString program = adding ? tool() : installer;
    const QStringList arguments = adding
        ? QStringList { QStringLiteral("--script"),
                        KwTest::demoScript(QStringLiteral("maintain.qs")),
                        QStringLiteral("--manage-packages"),
                        QStringLiteral("Add=demokit.extra.p1") }
        : installing;

    QProcess process;
    QVERIFY(startAs(&process, scUser, program, arguments, environment()));
    QDeadlineTimer deadline(KwTest::scInstallerRunTimeout);
    while (!QFileInfo::exists(running) && process.state() == QProcess::Running
           && !deadline.hasExpired()) {
        process.waitForFinished(5);
    }
    QVERIFY2(QFileInfo::exists(running), process.readAllStandardError().constData());
    const qint64 helper = helperItself(program);
    QVERIFY(helper > 0);
    // sudo stops itself when the program it started stops, and goes on only when told.
    const QList<qint64> launched = helperProcesses(program);
    const auto resume = [launched] {
        for (const qint64 pid : launched)
            ::kill(pid_t(pid), SIGCONT);
    };
    auto resumeAtTheEnd = qScopeGuard(resume);
    if (withLauncher) {
        for (const qint64 pid : launched) {
            if (pid != helper)
                QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
        }
    }
    QCOMPARE(::kill(pid_t(helper), SIGSTOP), 0);
    if (interrupted)
        process.terminate();

    const KwTest::InstallerRun run = KwTest::finishInstallerRun(&process, 240000);
    QVERIFY2(run.finished && run.exitCode == exitCode, qPrintable(KwTest::describeRun(run)));
    QVERIFY2(linesWith(run.err, line) == 1, qPrintable(KwTest::describeRun(run)));
    const auto asBefore = [&] {
        if (!adding)
            return !QFileInfo::exists(target());
        return KwTest::installedComponents(target()).keys() == installed
            && !QFileInfo::exists(target() + QStringLiteral("/p1"));
    };
    QVERIFY2(asBefore(), qPrintable(KwTest::describeRun(run)));

    // Given up, the stopped helper and the launcher that stopped with it were let go on: they
    // end, doing nothing of what the helper had been sent.
    const QList<qint64> left = helpersLeftAfter(program, 30000);
    QVERIFY2(left.isEmpty(),
             qPrintable(QStringLiteral("still running: %1").arg(QString::number(left.value(0)))));
    QVERIFY(asBefore());
}

bool tst_SystemFolder::startPortPoller(QProcess *process, const QStringList &programs) const
{
    const QString script = QStringLiteral(
        "import os, socket, sys, time\n"
        "programs = set(os.fsencode(p) for p in sys.argv[1:])\n"
        "held = {}\n"
        "print('polling', flush=True)\n"
        "while True:\n"
        "    for pid in os.listdir('/proc'):\n"
        "        if not pid.isdigit():\n"
        "            continue\n"
        "        try:\n"
        "            args = open('/proc/%s/cmdline' % pid, 'rb').read().split(b'\\0')\n"
        "            if not programs.intersection(args):\n"
        "                continue\n"
        "            port = int(args[args.index(b'--startserver') + 1])\n"
        "        except (OSError, ValueError, IndexError):\n"
        "            continue\n"
        "        if port in held:\n"
        "            continue\n"
        "        s = socket.socket()\n"
        "        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
        "        try:\n"
        "            s.bind(('127.0.0.1', port))\n"
        "            s.listen(5)\n"
        "            held[port] = s\n"
        "            print('took', port, flush=True)\n"
        "        except OSError:\n"
        "            s.close()\n"
        "    time.sleep(0.002)\n");
    return startStrangersScript(process, script, programs) == "polling";
}

QByteArray tst_SystemFolder::startStrangersScript(QProcess *process, const QString &script,
                                                  const QStringList &arguments) const
{
    process->start(QStringLiteral("setpriv"),
                   QStringList { QStringLiteral("--reuid=%1").arg(scStranger),
                                 QStringLiteral("--regid=%1").arg(scStranger),
                                 QStringLiteral("--clear-groups"), QLatin1String(scPython),
                                 QStringLiteral("-c"), script }
                       + arguments);
    if (!process->waitForStarted(KwTest::scInstallerRunTimeout))
        return QByteArray();
    QDeadlineTimer deadline(KwTest::scInstallerRunTimeout);
    while (!process->canReadLine() && process->state() == QProcess::Running
           && !deadline.hasExpired()) {
        process->waitForReadyRead(100);
    }
    return process->readLine().trimmed();
}

// Another user's loop reads the helper's port from the process list and listens there first:
// there is nothing to read there, and every installation and removal goes through.
void tst_SystemFolder::portPoller()
{
    if (!QFileInfo::exists(QLatin1String(scPython)))
        QSKIP("The other user's program is a python3 script.");
    QProcess poller;
    auto stop = qScopeGuard([&poller] {
        poller.kill();
        poller.waitForFinished(KwTest::scInstallerRunTimeout);
    });
    QVERIFY2(startPortPoller(&poller, { m_installer, tool() }),
             poller.readAllStandardError().constData());
    for (int round = 0; round < 3; ++round) {
        const KwTest::InstallerRun installed = install();
        QVERIFY2(installed.exitCode == 0, qPrintable(KwTest::describeRun(installed)));
        const KwTest::InstallerRun removed = maintain({});
        QVERIFY2(removed.exitCode == 0, qPrintable(KwTest::describeRun(removed)));
        QVERIFY(!QFileInfo::exists(target()));
    }
    QCOMPARE(poller.readAllStandardOutput(), QByteArray());
}

// Root's maintenance tool started while the user's tool holds the installation: the lines it
// writes while it waits name the user's run, not the root helper that serves it.
void tst_SystemFolder::waitingLineNamesTheRun()
{
    const KwTest::InstallerRun installed = install();
    QVERIFY2(installed.exitCode == 0, qPrintable(KwTest::describeRun(installed)));
    const QString script = m_dir.filePath(QStringLiteral("stay-maintain.qs"));
    QByteArray stay = KwTest::readFile(KwTest::demoScript(QStringLiteral("maintain.qs")));
    const QByteArray finish
        = "    if (installer.isUninstaller())\n        press(buttons.FinishButton);\n"
          "    else\n        press(buttons.CancelButton);\n";
    QVERIFY(stay.contains(finish));
    stay.replace(finish, "");
    QVERIFY(KwTest::writeFile(script, stay));
    QProcessEnvironment staying = environment();
    staying.insert(QStringLiteral("KITWARDEN_UNATTENDED_IDLE_TIMEOUT"), QStringLiteral("600"));

    QProcess usersRun;
    QVERIFY(startAs(&usersRun, scUser, tool(),
                    { QStringLiteral("--script"), script, QStringLiteral("--manage-packages"),
                      QStringLiteral("Add=demokit.extra.p1") },
                    staying));
    auto end = qScopeGuard([&usersRun] {
        usersRun.kill();
        usersRun.waitForFinished(KwTest::scInstallerRunTimeout);
    });
    // On the finished page, with its helper still there.
    QDeadlineTimer deadline(KwTest::scInstallerRunTimeout);
    while (!KwTest::installedComponents(target()).contains(QStringLiteral("demokit.extra.p1"))
           && usersRun.state() == QProcess::Running && !deadline.hasExpired()) {
        usersRun.waitForFinished(50);
    }
    QCOMPARE(usersRun.state(), QProcess::Running);
    const qint64 helper = helperItself(tool());
    QVERIFY(helper > 0);

    QProcessEnvironment rootEnvironment = environment(0);
    rootEnvironment.insert(QStringLiteral("KITWARDEN_UNATTENDED_IDLE_TIMEOUT"),
                           QStringLiteral("2"));
    rootEnvironment.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("root-home")));
    const KwTest::InstallerRun rootRun = KwTest::runInstaller(
        tool(),
        { QStringLiteral("--script"), KwTest::demoScript(QStringLiteral("maintain.qs")),
          QStringLiteral("--manage-packages"), QStringLiteral("Add=demokit.extra.p1") },
        m_dir.path(), rootEnvironment);
    const QString program = tool();
    const QString usersPid = QString::number(usersRun.processId());
    QVERIFY2(rootRun.finished && rootRun.exitCode == 1, qPrintable(KwTest::describeRun(rootRun)));
    QVERIFY2(lines(rootRun.err)
                 .contains(QStringLiteral("Waiting for process %1 to end: it runs "
                                          "%2 too")
                               .arg(usersPid, program)),
             qPrintable(KwTest::describeRun(rootRun)));
    QVERIFY2(
        lines(rootRun.err)
            .contains(
                QStringLiteral("Not started: process %1 still runs %2").arg(usersPid, program)),
        qPrintable(KwTest::describeRun(rootRun)));
    QVERIFY2(!rootRun.err.contains(QByteArray::number(helper)),
             qPrintable(KwTest::describeRun(rootRun)));
}

void tst_SystemFolder::sudoLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("components"); // what stays installed; none: removed
    QTest::newRow("removal") << QStringList { QStringLiteral("--script"),
                                              KwTest::demoScript(QStringLiteral("maintain.qs")) }
                             << QStringList();
    QTest::newRow("Add") << QStringList { QStringLiteral("--script"),
                                          KwTest::demoScript(QStringLiteral("maintain.qs")),
                                          QStringLiteral("--manage-packages"),
                                          QStringLiteral("Add=demokit.extra.p1") }
                         << QStringList { QStringLiteral("demokit.base"),
                                          QStringLiteral("demokit.extra.p0"),
                                          QStringLiteral("demokit.extra.p1") };
}

// The line another user's start prints, and the README, advise running the tool through sudo:
// that works as written, and unattended (a control script) too, through sudo's environment,
// which keeps nothing of the platform the user chose and has no display here.
void tst_SystemFolder::sudoLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, components);
    const KwTest::InstallerRun installed = install();
    QVERIFY2(installed.exitCode == 0, qPrintable(KwTest::describeRun(installed)));
    QProcessEnvironment unattended = environment();
    for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY" })
        unattended.remove(QLatin1String(name));

    QProcess process;
    QVERIFY(startAs(&process, scUser, QStringLiteral("sudo"),
                    QStringList { QStringLiteral("-n"), tool() } + arguments, unattended));
    const KwTest::InstallerRun run = KwTest::finishInstallerRun(&process);
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(KwTest::describeRun(run)));
    if (components.isEmpty())
        QVERIFY(!QFileInfo::exists(target()));
    else
        QCOMPARE(KwTest::installedComponents(target()).keys(), components);
}

QTEST_GUILESS_MAIN(tst_SystemFolder)
#include "tst_systemfolder.moc"
