// The places that several runs or users share, tried through the built setuphost in the demo
// kit's bundle on the offscreen platform, as another local user (nobody, through setpriv) and
// as a second run of the same user would try them:
// - the target's lock: another user's FIFO or held lock where a shared temporary folder would
//   have it changes nothing; a FIFO, a link or another run's lock at its place ends the run at
//   once with one line that names the place and why; runs with two TMPDIRs see one lock, and a
//   run of root takes the lock of the user whose folder it installs into; root's runs and the
//   owner's, also where the owner has no lock folder, and two users of a group-shared target
//   see one lock (held in a step of the first run), which a user outside the group can neither
//   make nor hold;
// - a TMPDIR that does not exist ends the run at once with one line that names it;
// - the deletions put off until the next start: a start deletes only what lies inside its own
//   installation (also listed under a link to it) and belongs to its user, drops what is gone
//   with its installation, and root leaves another user's list alone;
// - the run-once rule counts only the user's own processes: another user's running tool holds
//   up no removal, base replacement or update check, and a tool of the same user is waited for
//   by an unattended start that says which one it waits for and ends at the idle limit.
// The rows with another user need root and setpriv; the one with a second user database a mount
// namespace too. Each skips where it cannot have them.
#include "setuphost/setuphostrun.h"

#include "common/demokit.h"
#include "common/lockholder.h"
#include "common/testfolder.h"
#include "common/testutils.h"
#include "installer/core/targetlock.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

const uint scOtherUser = 65534; // nobody
// Users the user database need not know, and a group they share.
const uint scSecondUser = 4344;
const uint scThirdUser = 4346;
const uint scSharedGroup = 4345;
// A user whose home is in the test's folder, in the test's own user database.
const uint scOwnerUser = 4343;
const char scOwnerName[] = "kwowner";
const int scIdleSeconds = 3;

// What a row places where a target's lock is, or was, kept.
enum class Placed {
    OtherUsersFifoInTmp, // another user's FIFO where a shared TMPDIR held the lock
    OtherUsersLockInTmp, // another user holding the lock file a shared TMPDIR held
    FifoAtTheLock, // a FIFO at the lock's place
    LinkAtTheLock, // a link at the lock's place, to a file of the user
    RunAtTheLock, // another run of the user holding the lock
};

QString sha1Hex(const QString &text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex());
}

// Starts program with arguments as another user (in group, when given, besides their own) and
// waits until it runs; false when it cannot.
bool startAsUser(QProcess *process, uint user, const QString &program, const QStringList &arguments,
                 uint group = 0)
{
    process->start(QStringLiteral("setpriv"),
                   QStringList { QStringLiteral("--reuid=%1").arg(user),
                                 QStringLiteral("--regid=%1").arg(user),
                                 group ? QStringLiteral("--groups=%1").arg(group)
                                       : QStringLiteral("--clear-groups"),
                                 program }
                       + arguments);
    return process->waitForStarted(KwTest::scInstallerRunTimeout);
}

// Kills the process and the programs it started (the tool's "Execute" of a sleep), which would
// outlive it otherwise.
void stopProcess(QProcess *process)
{
    if (process->state() == QProcess::NotRunning)
        return;
    const qint64 pid = process->processId();
    const QStringList tasks = QDir(QStringLiteral("/proc/%1/task").arg(pid))
                                  .entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        const QList<QByteArray> children
            = KwTest::readFile(QStringLiteral("/proc/%1/task/%2/children").arg(pid).arg(task))
                  .split(' ');
        for (const QByteArray &child : children) {
            if (child.trimmed().toInt() > 0)
                ::kill(pid_t(child.trimmed().toInt()), SIGKILL);
        }
    }
    process->kill();
    process->waitForFinished(KwTest::scInstallerRunTimeout);
}

bool hasLine(const QByteArray &err, const QString &pattern)
{
    const QRegularExpression expression(pattern, QRegularExpression::MultilineOption);
    return expression.match(QString::fromLocal8Bit(err)).hasMatch();
}

// Whether run ended at once, as a run ends that finds another one working on target.
bool endedForAnotherRun(const KwTest::InstallerRun &run, const QString &target)
{
    return run.finished && run.exitCode == 1
        && hasLine(run.err,
                   QStringLiteral("Another installer or maintenance tool is working on %1\\. ")
                       .arg(QRegularExpression::escape(target)));
}

} // namespace

Q_DECLARE_METATYPE(Placed)

class tst_SharedPlaces : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void targetLock_data();
    void targetLock();
    void twoTmpdirsOneLock();
    void bindMountOneLock();
    void rootTakesTheOwnersLock();
    void rootAndOwnerOneLock_data();
    void rootAndOwnerOneLock();
    void groupSharedTargetOneLock();
    void missingTmpdir();
    void delayedDeletion();
    void anotherUsersList();
    void anotherUsersTool_data();
    void anotherUsersTool();
    void sameUsersToolIsWaitedFor();
    void startBesideAnUpdateLeavesItsBackup();

private:
    static bool otherUserAvailable()
    {
        return ::geteuid() == 0
            && !QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty();
    }
    // The offscreen platform, the short idle limit, and TMPDIR, HOME and the XDG folders in the
    // test's folder; TMPDIR shared by everybody, as /tmp is.
    QProcessEnvironment runEnvironment(const QString &tmp = QString()) const;
    QString tmpFolder() const { return m_folder.filePath(QStringLiteral("tmp")); }
    // The demo kit's installer, with a repository that offers updates when versions says so.
    QString writeKit(const QMap<QString, QString> &versions = {});
    KwTest::InstallerRun install(const QString &installer, const QString &target,
                                 const QProcessEnvironment &environment) const;
    // The demo kit installed into target; its maintenance tool, empty when that failed.
    QString installKit(const QString &target);
    QString toolOf(const QString &target) const
    {
        return target
            + QStringLiteral("/DemoKitMaintenanceTool.app/Contents/MacOS/DemoKitMaintenanceTool");
    }
    KwTest::InstallerRun removeWith(const QString &tool, const QProcessEnvironment &environment)
    {
        return KwTest::runInstaller(
            tool, { QStringLiteral("--script"), QStringLiteral(KW_SOURCE_DIR "/demo/maintain.qs") },
            m_folder.path(), environment);
    }
    // Starts program with arguments and waits until a step of the demo kit's packages holds it
    // (KW_DEMO_HOLD); releaseHeldRun() lets it go on. False when it ended before.
    bool startHeldRun(QProcess *process, const QString &program,
                      const QStringList &arguments) const;
    bool releaseHeldRun() const
    {
        return KwTest::writeFile(m_folder.filePath(QStringLiteral("hold/go")), "go");
    }
    // The environment of runs of another user: HOME and the XDG folders in a folder of theirs.
    QProcessEnvironment userEnvironment(uint user) const;
    // As startHeldRun(), as another user in group (0: none).
    bool startHeldRunAs(QProcess *process, uint user, uint group, const QString &program,
                        const QStringList &arguments) const;
    KwTest::InstallerRun runAs(uint user, uint group, const QString &program,
                               const QStringList &arguments) const
    {
        QProcess process;
        process.setProcessEnvironment(userEnvironment(user));
        process.setWorkingDirectory(m_folder.path());
        if (!startAsUser(&process, user, program, arguments, group))
            return KwTest::InstallerRun();
        process.closeWriteChannel();
        return KwTest::finishInstallerRun(&process);
    }
    // The maintenance tool's settings file, where its start reads the deletions put off.
    QString settingsFile(const QString &configFolder) const
    {
        return configFolder + QStringLiteral("/Unknown Organization/DemoKitMaintenanceTool.conf");
    }

    KwTest::TestFolder m_folder;
    QString m_installer;
};

void tst_SharedPlaces::init()
{
    QVERIFY(m_folder.renew());
    // Another user reaches the programs and the shared temporary folder in it.
    QVERIFY(QFile::setPermissions(m_folder.path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                      | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                      | QFile::ExeOther));
    QVERIFY(QDir().mkpath(tmpFolder()));
    QCOMPARE(::chmod(QFile::encodeName(tmpFolder()).constData(), 01777), 0);
    m_installer.clear();
}

void tst_SharedPlaces::cleanup()
{
    m_folder.remove();
}

QProcessEnvironment tst_SharedPlaces::runEnvironment(const QString &tmp) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("KITWARDEN_UNATTENDED_IDLE_TIMEOUT"),
                       QString::number(scIdleSeconds));
    environment.insert(QStringLiteral("TMPDIR"), tmp.isEmpty() ? tmpFolder() : tmp);
    environment.insert(QStringLiteral("HOME"), m_folder.filePath(QStringLiteral("home")));
    KwTest::setOwnXdgFolders(&environment, m_folder.path());
    environment.remove(QStringLiteral("KW_DEMO_HOLD"));
    return environment;
}

QString tst_SharedPlaces::writeKit(const QMap<QString, QString> &versions)
{
    KwTest::DemoKitOptions options;
    options.packages = 1;
    options.filesPerArchive = 1;
    options.versions = versions;
    if (m_installer.isEmpty()) {
        m_installer = KwTest::writeDemoKitBundle(m_folder.path(), options);
        return m_installer;
    }
    QString error;
    if (!KwTest::writeDemoKitRepository(m_folder.path(), options, &error)) {
        qWarning().noquote() << error;
        return QString();
    }
    return m_installer;
}

KwTest::InstallerRun tst_SharedPlaces::install(const QString &installer, const QString &target,
                                               const QProcessEnvironment &environment) const
{
    return KwTest::runInstaller(installer,
                                { QStringLiteral("--script"),
                                  QStringLiteral(KW_SOURCE_DIR "/demo/install.qs"),
                                  QStringLiteral("TargetDir=") + target },
                                m_folder.path(), environment);
}

QString tst_SharedPlaces::installKit(const QString &target)
{
    const QString installer = writeKit();
    if (installer.isEmpty())
        return QString();
    const KwTest::InstallerRun run = install(installer, target, runEnvironment());
    if (!run.finished || run.exitCode != 0) {
        qWarning().noquote() << KwTest::describeRun(run);
        return QString();
    }
    return toolOf(target);
}

bool tst_SharedPlaces::startHeldRun(QProcess *process, const QString &program,
                                    const QStringList &arguments) const
{
    const QString hold = m_folder.filePath(QStringLiteral("hold"));
    QDir().mkpath(hold);
    QProcessEnvironment environment = runEnvironment();
    environment.insert(QStringLiteral("KW_DEMO_HOLD"), hold);
    if (!KwTest::startInstaller(process, program, arguments, m_folder.path(), environment))
        return false;
    return QTest::qWaitFor(
               [&]() {
                   return QFileInfo::exists(hold + QStringLiteral("/held"))
                       || process->state() == QProcess::NotRunning;
               },
               KwTest::scInstallerRunTimeout)
        && process->state() == QProcess::Running;
}

QProcessEnvironment tst_SharedPlaces::userEnvironment(uint user) const
{
    const QString home = m_folder.filePath(QStringLiteral("home-%1").arg(user));
    QProcessEnvironment environment = runEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    KwTest::setOwnXdgFolders(&environment, home);
    QDirIterator folders(home, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    QStringList paths(home);
    while (folders.hasNext())
        paths.append(folders.next());
    for (const QString &path : qAsConst(paths))
        ::chown(QFile::encodeName(path).constData(), user, user);
    return environment;
}

bool tst_SharedPlaces::startHeldRunAs(QProcess *process, uint user, uint group,
                                      const QString &program, const QStringList &arguments) const
{
    const QString hold = m_folder.filePath(QStringLiteral("hold"));
    QDir().mkpath(hold);
    ::chmod(QFile::encodeName(hold).constData(), 0777);
    QProcessEnvironment environment = userEnvironment(user);
    environment.insert(QStringLiteral("KW_DEMO_HOLD"), hold);
    process->setProcessEnvironment(environment);
    process->setWorkingDirectory(m_folder.path());
    if (!startAsUser(process, user, program, arguments, group))
        return false;
    process->closeWriteChannel();
    return QTest::qWaitFor(
               [&]() {
                   return QFileInfo::exists(hold + QStringLiteral("/held"))
                       || process->state() == QProcess::NotRunning;
               },
               KwTest::scInstallerRunTimeout)
        && process->state() == QProcess::Running;
}

// -- The target's lock

void tst_SharedPlaces::targetLock_data()
{
    QTest::addColumn<Placed>("placed");
    QTest::addColumn<bool>("removal"); // the installation's removal, else an installation
    // A line the run must end with on standard error; none: the run does its work.
    QTest::addColumn<QString>("refusal");

    const QString cannotLock = QStringLiteral("Could not lock {target} for this run \\(lock file "
                                              "{lock}\\): ");
    QTest::newRow("another user's FIFO in TMPDIR")
        << Placed::OtherUsersFifoInTmp << false << QString();
    QTest::newRow("another user's FIFO in TMPDIR, removal")
        << Placed::OtherUsersFifoInTmp << true << QString();
    QTest::newRow("another user's lock in TMPDIR, removal")
        << Placed::OtherUsersLockInTmp << true << QString();
    QTest::newRow("a FIFO at the lock")
        << Placed::FifoAtTheLock << false
        << cannotLock + QStringLiteral("it is not a regular file\\.");
    QTest::newRow("a FIFO at the lock, removal")
        << Placed::FifoAtTheLock << true
        << cannotLock + QStringLiteral("it is not a regular file\\.");
    QTest::newRow("a link at the lock") << Placed::LinkAtTheLock << false
                                        << cannotLock + QStringLiteral("it is a symbolic link\\.");
    QTest::newRow("another run's lock")
        << Placed::RunAtTheLock << false
        << QStringLiteral("Another installer or maintenance tool is working on {target}\\. ");
}

void tst_SharedPlaces::targetLock()
{
    QFETCH(Placed, placed);
    QFETCH(bool, removal);
    QFETCH(QString, refusal);
    const bool otherUser
        = placed == Placed::OtherUsersFifoInTmp || placed == Placed::OtherUsersLockInTmp;
    if (otherUser && !otherUserAvailable())
        QSKIP("needs root and setpriv to act as another user");

    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    QString tool;
    if (removal) {
        tool = installKit(target);
        QVERIFY(!tool.isEmpty());
    } else {
        QVERIFY(!writeKit().isEmpty());
    }
    const QString canonicalTarget
        = QFileInfo(m_folder.path()).canonicalFilePath() + QStringLiteral("/Kit");
    const QString inTmp = tmpFolder() + QStringLiteral("/kitwarden-target-")
        + sha1Hex(canonicalTarget) + QStringLiteral(".lock");
    const QString lock = Pakmor::TargetLock::lockFilePath(target);
    QVERIFY(QDir().mkpath(QFileInfo(lock).path()));
    QFile::remove(lock);
    QFile::remove(inTmp);

    QProcess other;
    KwTest::LockHolder otherRun;
    switch (placed) {
    case Placed::OtherUsersFifoInTmp:
        QVERIFY(startAsUser(&other, scOtherUser, QStringLiteral("mkfifo"), { inTmp }));
        QVERIFY(other.waitForFinished(KwTest::scInstallerRunTimeout));
        QCOMPARE(other.exitCode(), 0);
        break;
    case Placed::OtherUsersLockInTmp:
        // The file as a run of root made it there, readable by everybody.
        QVERIFY(KwTest::writeFile(inTmp, QByteArray()));
        QVERIFY(QFile::setPermissions(
            inTmp, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        QVERIFY(startAsUser(&other, scOtherUser, QStringLiteral("/bin/sh"),
                            { QStringLiteral("-c"),
                              QStringLiteral("exec 9<\"$0\" && flock -x 9 && echo locked && "
                                             "exec sleep 600"),
                              inTmp }));
        other.setReadChannel(QProcess::StandardOutput);
        QTRY_VERIFY_WITH_TIMEOUT(other.canReadLine() || other.state() != QProcess::Running,
                                 KwTest::scInstallerRunTimeout);
        QCOMPARE(other.readLine(), QByteArray("locked\n"));
        break;
    case Placed::FifoAtTheLock:
        QCOMPARE(::mkfifo(QFile::encodeName(lock).constData(), 0600), 0);
        break;
    case Placed::LinkAtTheLock:
        QVERIFY(KwTest::writeFile(m_folder.filePath(QStringLiteral("elsewhere")), QByteArray()));
        QVERIFY(QFile::link(m_folder.filePath(QStringLiteral("elsewhere")), lock));
        break;
    case Placed::RunAtTheLock:
        QVERIFY(otherRun.start(lock));
        break;
    }
    const QMap<QString, QByteArray> before = KwTest::folderSnapshot(target);

    const KwTest::InstallerRun run = removal ? removeWith(tool, runEnvironment())
                                             : install(m_installer, target, runEnvironment());
    stopProcess(&other);
    otherRun.kill();
    const bool placedAtTheLock = !otherUser;
    if (placedAtTheLock)
        QFile::remove(lock);
    QFile::remove(inTmp);

    if (refusal.isEmpty()) {
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(KwTest::describeRun(run)));
        QCOMPARE(QFileInfo::exists(target + QStringLiteral("/components.xml")), !removal);
    } else {
        QVERIFY2(run.finished && run.exitCode == 1, qPrintable(KwTest::describeRun(run)));
        refusal.replace(QLatin1String("{target}"), QRegularExpression::escape(target));
        refusal.replace(QLatin1String("{lock}"), QRegularExpression::escape(lock));
        QVERIFY2(hasLine(run.err, refusal), qPrintable(KwTest::describeRun(run)));
        QCOMPARE(KwTest::folderSnapshot(target), before);
    }
    // Nothing of the lock stays behind.
    QVERIFY(!QFileInfo::exists(lock));
}

// A removal with one TMPDIR holds the lock that an installation with another TMPDIR sees: the
// installation ends at once, and the removal does its work.
void tst_SharedPlaces::twoTmpdirsOneLock()
{
    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    const QString tool = installKit(target);
    QVERIFY(!tool.isEmpty());
    const QString otherTmp = m_folder.filePath(QStringLiteral("othertmp"));
    QVERIFY(QDir().mkpath(otherTmp));

    QProcess removal;
    QVERIFY(startHeldRun(
        &removal, tool,
        { QStringLiteral("--script"), QStringLiteral(KW_SOURCE_DIR "/demo/maintain.qs") }));

    const KwTest::InstallerRun second = KwTest::runInstaller(
        m_installer,
        { QStringLiteral("--script"), QStringLiteral(KW_SOURCE_DIR "/demo/install.qs"),
          QStringLiteral("TargetDir=") + target, QStringLiteral("Overwrite=true") },
        m_folder.path(), runEnvironment(otherTmp));
    QVERIFY(releaseHeldRun());
    const KwTest::InstallerRun first = KwTest::finishInstallerRun(&removal);

    QVERIFY2(endedForAnotherRun(second, target), qPrintable(KwTest::describeRun(second)));
    QVERIFY2(first.finished && first.exitCode == 0, qPrintable(KwTest::describeRun(first)));
    QVERIFY(!QFileInfo::exists(target));
}

// A removal through the folder's path holds the lock that an installation into a bind mount of
// the folder sees: it ends at once, naming the path it was given, and the removal does its work.
// Both run in a mount namespace of their own, which the mount leaves with them.
void tst_SharedPlaces::bindMountOneLock()
{
    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    const QString tool = installKit(target);
    QVERIFY(!tool.isEmpty());
    const QString alias = m_folder.filePath(QStringLiteral("Alias"));
    const QString hold = m_folder.filePath(QStringLiteral("hold"));
    QVERIFY(QDir().mkpath(alias));
    QVERIFY(QDir().mkpath(hold));

    QProcessEnvironment environment = runEnvironment();
    const QMap<QString, QString> values {
        { QStringLiteral("T"), target },
        { QStringLiteral("A"), alias },
        { QStringLiteral("HOLD"), hold },
        { QStringLiteral("TOOL"), tool },
        { QStringLiteral("INSTALLER"), m_installer },
        { QStringLiteral("OUT"), m_folder.filePath(QStringLiteral("second")) },
    };
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        environment.insert(it.key(), it.value());
    // The removal is held in a step until the installation through the mount has ended; each
    // run's exit code and standard error go to files.
    const QString script = QStringLiteral(
        "mount --bind \"$T\" \"$A\" || exit 3\n"
        "KW_DEMO_HOLD=\"$HOLD\" \"$TOOL\" --script " KW_SOURCE_DIR "/demo/maintain.qs "
        ">/dev/null 2>\"$OUT.removal\" & removal=$!\n"
        "i=0; while [ ! -e \"$HOLD/held\" ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i + 1)); done\n"
        "\"$INSTALLER\" --script " KW_SOURCE_DIR "/demo/install.qs \"TargetDir=$A\" "
        "Overwrite=true >/dev/null 2>\"$OUT.err\"; echo $? >\"$OUT.code\"\n"
        ": >\"$HOLD/go\"; wait $removal; echo $? >\"$OUT.removalcode\"\n");
    const KwTest::InstallerRun run = KwTest::runInstaller(
        QStringLiteral("unshare"),
        { QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
          QStringLiteral("sh"), QStringLiteral("-c"), script },
        m_folder.path(), environment);
    QVERIFY2(run.finished, qPrintable(KwTest::describeRun(run)));
    if (run.exitCode != 0)
        QSKIP("No mount namespace can be made here (it needs root and unshare).");

    const QByteArray err = KwTest::readFile(values.value(QStringLiteral("OUT")) + ".err");
    QCOMPARE(KwTest::readFile(values.value(QStringLiteral("OUT")) + ".code").trimmed(),
             QByteArray("1"));
    QVERIFY2(hasLine(err,
                     QStringLiteral("Another installer or maintenance tool is working on %1\\. ")
                         .arg(QRegularExpression::escape(alias))),
             err.constData());
    QCOMPARE(KwTest::readFile(values.value(QStringLiteral("OUT")) + ".removalcode").trimmed(),
             QByteArray("0"));
    QVERIFY(!QFileInfo::exists(target));
}

// A run of root into a folder of another user holds that user's lock too, in their lock folder
// and as theirs, so that their own runs see it; and a lock they hold ends root's run at once.
void tst_SharedPlaces::rootTakesTheOwnersLock()
{
    if (!otherUserAvailable())
        QSKIP("needs root to install into another user's folder");
    const QString home = m_folder.filePath(QStringLiteral("ownerhome"));
    QByteArray database = KwTest::readFile(QStringLiteral("/etc/passwd"));
    database += QByteArray(scOwnerName) + ":x:" + QByteArray::number(scOwnerUser) + ":"
        + QByteArray::number(scOwnerUser) + "::" + QFile::encodeName(home) + ":/bin/false\n";
    const QString passwd = m_folder.filePath(QStringLiteral("passwd"));
    QVERIFY(KwTest::writeFile(passwd, database));
    // The runs see the test's user database in a mount namespace of their own.
    const auto inNamespace = [&passwd](const QString &program, const QStringList &arguments) {
        return QStringList { QStringLiteral("--mount"),
                             QStringLiteral("--propagation"),
                             QStringLiteral("private"),
                             QStringLiteral("/bin/sh"),
                             QStringLiteral("-c"),
                             QStringLiteral("mount --bind \"$0\" /etc/passwd && exec \"$@\""),
                             passwd,
                             program }
        + arguments;
    };
    if (KwTest::runInstaller(QStringLiteral("unshare"),
                             inNamespace(QStringLiteral("/bin/true"), {}))
            .exitCode
        != 0) {
        QSKIP("No mount namespace can be made here (it needs root and unshare).");
    }

    // The user's folder, and their lock folder as their runs make it.
    const QString owned = m_folder.filePath(QStringLiteral("owned"));
    const QString lockFolder = home + QStringLiteral("/.cache/kitwarden");
    QVERIFY(QDir().mkpath(owned));
    QVERIFY(QDir().mkpath(lockFolder));
    for (const QString &path : { owned, home, home + QStringLiteral("/.cache"), lockFolder })
        QCOMPARE(::chown(QFile::encodeName(path).constData(), scOwnerUser, scOwnerUser), 0);
    QCOMPARE(::chmod(QFile::encodeName(lockFolder).constData(), 0700), 0);
    const QString target = owned + QStringLiteral("/Kit");
    const QString lock = lockFolder + QStringLiteral("/target-")
        + sha1Hex(QFileInfo(owned).canonicalFilePath() + QStringLiteral("/Kit"))
        + QStringLiteral(".lock");
    QVERIFY(!writeKit().isEmpty());

    // Held by a run of theirs: root's installation ends at once.
    {
        KwTest::LockHolder theirRun;
        QVERIFY(theirRun.start(lock));
        QCOMPARE(::chown(QFile::encodeName(lock).constData(), scOwnerUser, scOwnerUser), 0);
        const KwTest::InstallerRun run
            = KwTest::runInstaller(QStringLiteral("unshare"),
                                   inNamespace(m_installer,
                                               { QStringLiteral("--script"),
                                                 QStringLiteral(KW_SOURCE_DIR "/demo/install.qs"),
                                                 QStringLiteral("TargetDir=") + target }),
                                   m_folder.path(), runEnvironment());
        QVERIFY2(run.finished && run.exitCode == 1, qPrintable(KwTest::describeRun(run)));
        QVERIFY2(hasLine(run.err,
                         QStringLiteral("Another installer or maintenance tool is working on "
                                        "%1\\. ")
                             .arg(QRegularExpression::escape(target))),
                 qPrintable(KwTest::describeRun(run)));
        QVERIFY(!QFileInfo::exists(target));
        QVERIFY(QFile::remove(lock));
    }

    // Held by root's run while it works: theirs, and taken.
    QProcess run;
    QVERIFY(startHeldRun(
        &run, QStringLiteral("unshare"),
        inNamespace(m_installer,
                    { QStringLiteral("--script"), QStringLiteral(KW_SOURCE_DIR "/demo/install.qs"),
                      QStringLiteral("TargetDir=") + target })));
    struct stat status;
    const bool there = ::lstat(QFile::encodeName(lock).constData(), &status) == 0;
    QProcess probe;
    probe.start(QStringLiteral("flock"), { QStringLiteral("-n"), lock, QStringLiteral("true") });
    const bool probed = probe.waitForFinished(KwTest::scInstallerRunTimeout);
    QVERIFY(releaseHeldRun());
    const KwTest::InstallerRun finished = KwTest::finishInstallerRun(&run);
    QVERIFY2(finished.finished && finished.exitCode == 0,
             qPrintable(KwTest::describeRun(finished)));
    QVERIFY(there);
    QVERIFY(S_ISREG(status.st_mode));
    QCOMPARE(uint(status.st_uid), scOwnerUser);
    QVERIFY(probed);
    QCOMPARE(probe.exitCode(), 1); // flock -n: the lock is held
    QVERIFY(!QFileInfo::exists(lock));
}

void tst_SharedPlaces::rootAndOwnerOneLock_data()
{
    QTest::addColumn<bool>("rootHolds"); // root's removal is held, else the owner's
    QTest::newRow("root's removal runs, the owner's starts") << true;
    QTest::newRow("the owner's removal runs, root's starts") << false;
}

// The owner of a folder (nobody, whose home the user database gives as a folder that is not
// there, so no lock folder of theirs is found) installed into it; root's removal and the
// owner's run for the same target: whichever starts second ends at once, and the first one
// removes the installation.
void tst_SharedPlaces::rootAndOwnerOneLock()
{
    QFETCH(bool, rootHolds);
    if (!otherUserAvailable())
        QSKIP("needs root and setpriv to act as another user");
    QVERIFY(!writeKit().isEmpty());
    const QString owned = m_folder.filePath(QStringLiteral("owned"));
    QVERIFY(QDir().mkpath(owned));
    QCOMPARE(::chown(QFile::encodeName(owned).constData(), scOtherUser, scOtherUser), 0);
    const QString target = owned + QStringLiteral("/Kit");
    const KwTest::InstallerRun installed
        = runAs(scOtherUser, 0, m_installer,
                { QStringLiteral("--script"), QStringLiteral(KW_SOURCE_DIR "/demo/install.qs"),
                  QStringLiteral("TargetDir=") + target });
    QVERIFY2(installed.finished && installed.exitCode == 0,
             qPrintable(KwTest::describeRun(installed)));
    const QString tool = toolOf(target);
    const QStringList removal { QStringLiteral("--script"),
                                QStringLiteral(KW_SOURCE_DIR "/demo/maintain.qs") };

    QProcess first;
    const bool held = rootHolds ? startHeldRun(&first, tool, removal)
                                : startHeldRunAs(&first, scOtherUser, 0, tool, removal);
    if (!held)
        stopProcess(&first);
    QVERIFY(held);
    const QMap<QString, QByteArray> before = KwTest::folderSnapshot(target);
    const KwTest::InstallerRun second
        = rootHolds ? runAs(scOtherUser, 0, tool, removal) : removeWith(tool, runEnvironment());
    const QMap<QString, QByteArray> after = KwTest::folderSnapshot(target);
    QVERIFY(releaseHeldRun());
    const KwTest::InstallerRun firstEnded = KwTest::finishInstallerRun(&first);

    QVERIFY2(endedForAnotherRun(second, target), qPrintable(KwTest::describeRun(second)));
    QCOMPARE(after, before);
    QVERIFY2(firstEnded.finished && firstEnded.exitCode == 0,
             qPrintable(KwTest::describeRun(firstEnded)));
    QVERIFY(!QFileInfo::exists(target));
    // Nothing of the lock stays beside the target.
    QCOMPARE(QDir(owned).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

// Two users who may both write a group-shared target (setgid, mode 2775): while one installs,
// the other's installation ends at once, and the first one's installation is whole. A third
// user, outside the group, can neither make nor hold the lock.
void tst_SharedPlaces::groupSharedTargetOneLock()
{
    if (!otherUserAvailable())
        QSKIP("needs root and setpriv to act as other users");
    QVERIFY(!writeKit().isEmpty());
    const QString target = m_folder.filePath(QStringLiteral("shared/Kit"));
    QVERIFY(QDir().mkpath(target));
    QCOMPARE(::chown(QFile::encodeName(target).constData(), 0, scSharedGroup), 0);
    QCOMPARE(::chmod(QFile::encodeName(target).constData(), 02775), 0);
    const QString lock = Pakmor::TargetLock::sharedLockFilePath(target);
    const QStringList arguments { QStringLiteral("--script"),
                                  QStringLiteral(KW_SOURCE_DIR "/demo/install.qs"),
                                  QStringLiteral("TargetDir=") + target,
                                  QStringLiteral("Overwrite=true") };
    // Opens the lock file as the third user: to make it, and to hold it.
    const auto third = [this, &lock](const QString &command) {
        return runAs(scThirdUser, 0, QStringLiteral("/bin/sh"),
                     { QStringLiteral("-c"), command, lock });
    };
    const KwTest::InstallerRun made = third(QStringLiteral("exec 9>>\"$0\""));
    QVERIFY2(made.finished && made.exitCode != 0, qPrintable(KwTest::describeRun(made)));
    QVERIFY(!QFileInfo::exists(lock));

    QProcess first;
    const bool held = startHeldRunAs(&first, scOtherUser, scSharedGroup, m_installer, arguments);
    if (!held)
        stopProcess(&first);
    QVERIFY(held);
    const KwTest::InstallerRun second = runAs(scSecondUser, scSharedGroup, m_installer, arguments);
    const KwTest::InstallerRun holding
        = third(QStringLiteral("exec 9<\"$0\" && flock -n 9 && echo holding"));
    QVERIFY(releaseHeldRun());
    const KwTest::InstallerRun firstEnded = KwTest::finishInstallerRun(&first);

    QVERIFY2(endedForAnotherRun(second, target), qPrintable(KwTest::describeRun(second)));
    QVERIFY2(holding.finished && holding.exitCode != 0 && !holding.out.contains("holding")
                 && holding.err.contains("Permission denied"),
             qPrintable(KwTest::describeRun(holding)));
    QVERIFY2(firstEnded.finished && firstEnded.exitCode == 0,
             qPrintable(KwTest::describeRun(firstEnded)));
    // The first user's installation, whole: its record lists what it installed, and its tool
    // starts.
    QCOMPARE(KwTest::installedComponents(target).keys(),
             QStringList { QStringLiteral("demokit.base") });
    QVERIFY(!QFileInfo::exists(lock));
    const KwTest::InstallerRun checked
        = runAs(scOtherUser, scSharedGroup, toolOf(target), { QStringLiteral("--checkupdates") });
    QVERIFY2(checked.finished && !checked.err.contains("Not started"),
             qPrintable(KwTest::describeRun(checked)));
}

// -- TMPDIR

void tst_SharedPlaces::missingTmpdir()
{
    QVERIFY(!writeKit().isEmpty());
    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    const QString missing = m_folder.filePath(QStringLiteral("missing"));
    const KwTest::InstallerRun run = install(m_installer, target, runEnvironment(missing));
    QVERIFY2(run.finished && run.exitCode == 1, qPrintable(KwTest::describeRun(run)));
    QCOMPARE(run.err,
             QStringLiteral("TMPDIR names \"%1\", which is not a folder that exists: set TMPDIR "
                            "to a folder, or unset it.\n")
                 .arg(missing)
                 .toLocal8Bit());
    QVERIFY(!QFileInfo::exists(target));
    const QString canonicalTarget
        = QFileInfo(m_folder.path()).canonicalFilePath() + QStringLiteral("/Kit");
    QVERIFY(!QFileInfo::exists(QStringLiteral("/kitwarden-target-") + sha1Hex(canonicalTarget)
                               + QStringLiteral(".lock")));
}

// -- The deletions put off until the next start

// Its maintenance tool's update check, like every start of it, deletes what its installation
// listed, also under a link to its folder; the rest of the list stays, and so do the files,
// but for an entry whose file is gone with its installation.
void tst_SharedPlaces::delayedDeletion()
{
    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    const QString tool = installKit(target);
    QVERIFY(!tool.isEmpty());
    const QString otherInstallation = m_folder.filePath(QStringLiteral("Other"));

    // The installation's folder under a link, as a run started through the link lists it.
    const QString link = m_folder.filePath(QStringLiteral("KitLink"));
    QVERIFY(QFile::link(target, link));

    struct Listed
    {
        QString path;
        bool deleted;
        bool listedAfter;
        bool there = true; // the file, when the run starts
    };
    QList<Listed> listed {
        { target + QStringLiteral("/.file0.bin.a1b2c3"), true, false },
        { m_folder.filePath(QStringLiteral("outside.txt")), false, true },
        { otherInstallation + QStringLiteral("/.file0.bin.d4e5f6"), false, true },
        { target + QStringLiteral("/demokit/../../outside-by-dots.txt"), false, true },
        { link + QStringLiteral("/.file1.bin.b2c3d4"), true, false },
        // Of an installation that is gone, with its files.
        { m_folder.filePath(QStringLiteral("Gone/.file0.bin.e5f6a7")), true, false, false },
    };
    const QString theirs = target + QStringLiteral("/.theirs.g7h8i9");
    if (::geteuid() == 0)
        listed.append({ theirs, false, false });
    QStringList paths;
    for (const Listed &entry : qAsConst(listed)) {
        if (entry.there)
            QVERIFY2(KwTest::writeFile(entry.path, "listed"), qPrintable(entry.path));
        paths << entry.path;
    }
    if (::geteuid() == 0)
        QCOMPARE(::chown(QFile::encodeName(theirs).constData(), scOtherUser, scOtherUser), 0);
    const QProcessEnvironment environment = runEnvironment();
    {
        QSettings settings(settingsFile(environment.value(QStringLiteral("XDG_CONFIG_HOME"))),
                           QSettings::IniFormat);
        settings.setValue(QStringLiteral("VexoUpdater/FilesForDelayedDeletion"), paths);
    }

    const KwTest::InstallerRun run = KwTest::runInstaller(
        tool, { QStringLiteral("--checkupdates") }, m_folder.path(), environment);
    QVERIFY2(run.finished, qPrintable(KwTest::describeRun(run)));
    for (const Listed &entry : qAsConst(listed)) {
        QVERIFY2(QFileInfo::exists(entry.path) != entry.deleted, qPrintable(entry.path));
    }
    QSettings settings(settingsFile(environment.value(QStringLiteral("XDG_CONFIG_HOME"))),
                       QSettings::IniFormat);
    const QStringList after
        = settings.value(QStringLiteral("VexoUpdater/FilesForDelayedDeletion")).toStringList();
    for (const Listed &entry : qAsConst(listed))
        QVERIFY2(after.contains(entry.path) == entry.listedAfter, qPrintable(entry.path));
}

// Root given another user's HOME (as sudo -E leaves it) neither deletes what that user listed,
// even inside root's own installation, nor writes into that user's settings folder.
void tst_SharedPlaces::anotherUsersList()
{
    if (!otherUserAvailable())
        QSKIP("needs root to run with another user's settings");
    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    const QString tool = installKit(target);
    QVERIFY(!tool.isEmpty());
    const QString listed = target + QStringLiteral("/demokit/README");
    QVERIFY(QFileInfo::exists(listed));

    QProcessEnvironment environment = runEnvironment();
    const QString theirHome = m_folder.filePath(QStringLiteral("theirhome"));
    const QString theirConfig = theirHome + QStringLiteral("/.config");
    const QString file = settingsFile(theirConfig);
    {
        QSettings settings(file, QSettings::IniFormat);
        settings.setValue(QStringLiteral("VexoUpdater/FilesForDelayedDeletion"),
                          QStringList(listed));
    }
    QVERIFY(QFileInfo::exists(file));
    for (const QString &path : { theirHome, theirConfig, QFileInfo(file).path(), file })
        QCOMPARE(::chown(QFile::encodeName(path).constData(), scOtherUser, scOtherUser), 0);
    environment.insert(QStringLiteral("HOME"), theirHome);
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    const QMap<QString, QByteArray> before = KwTest::folderSnapshot(theirHome);

    const KwTest::InstallerRun run = KwTest::runInstaller(
        tool, { QStringLiteral("--checkupdates") }, m_folder.path(), environment);
    QVERIFY2(run.finished, qPrintable(KwTest::describeRun(run)));
    QVERIFY(QFileInfo::exists(listed));
    QCOMPARE(KwTest::folderSnapshot(theirHome), before);
    QDirIterator entries(theirHome, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        entries.next();
        QVERIFY2(entries.fileInfo().ownerId() == scOtherUser, qPrintable(entries.filePath()));
    }
}

// -- The run-once rule

void tst_SharedPlaces::anotherUsersTool_data()
{
    QTest::addColumn<QString>("mode"); // the removal when empty
    QTest::newRow("removal") << QString();
    QTest::newRow("update check") << QStringLiteral("--checkupdates");
    QTest::newRow("base replacement") << QStringLiteral("--update-setuphost");
}

// Another user runs the maintenance tool, which everybody may run: the user's own runs of it
// go on as if it did not run.
void tst_SharedPlaces::anotherUsersTool()
{
    QFETCH(QString, mode);
    if (!otherUserAvailable())
        QSKIP("needs root and setpriv to act as another user");
    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    const QString tool = installKit(target);
    QVERIFY(!tool.isEmpty());
    if (mode == QLatin1String("--checkupdates")) {
        QVERIFY(
            !writeKit({ { QStringLiteral("demokit.base"), QStringLiteral("2.0.0") } }).isEmpty());
    }

    QProcess other;
    QVERIFY(startAsUser(&other, scOtherUser, tool,
                        { QStringLiteral("--runoperation"), QStringLiteral("Execute"),
                          QStringLiteral("/bin/sleep"), QStringLiteral("600") }));
    // Its process runs the tool once setpriv has become it.
    const QString exe = QStringLiteral("/proc/%1/exe").arg(other.processId());
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(exe).canonicalFilePath(),
                              QFileInfo(tool).canonicalFilePath(), KwTest::scInstallerRunTimeout);

    // The base replacement puts a new file in the tool's place in one rename.
    struct stat toolBefore = {};
    QCOMPARE(::stat(QFile::encodeName(tool).constData(), &toolBefore), 0);

    KwTest::InstallerRun run;
    if (mode.isEmpty()) {
        run = removeWith(tool, runEnvironment());
    } else if (mode == QLatin1String("--checkupdates")) {
        run = KwTest::runInstaller(tool, { mode }, m_folder.path(), runEnvironment());
    } else {
        run = KwTest::runInstaller(tool, { mode, KwTest::setupHostPath() }, m_folder.path(),
                                   runEnvironment());
    }
    stopProcess(&other);

    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(KwTest::describeRun(run)));
    if (mode.isEmpty()) {
        QVERIFY(!QFileInfo::exists(target));
    } else if (mode == QLatin1String("--checkupdates")) {
        QVERIFY2(run.out.contains("<update name=\"Demo Kit\" version=\"2.0.0\""),
                 qPrintable(KwTest::describeRun(run)));
    } else {
        struct stat toolAfter = {};
        QCOMPARE(::stat(QFile::encodeName(tool).constData(), &toolAfter), 0);
        QVERIFY2(toolAfter.st_ino != toolBefore.st_ino, "the tool was not replaced");
    }
}

// The same user's tool runs: an unattended removal says at once which process it waits for and
// ends at the idle limit, the installation as it was.
void tst_SharedPlaces::sameUsersToolIsWaitedFor()
{
    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    const QString tool = installKit(target);
    QVERIFY(!tool.isEmpty());
    QProcess first;
    first.start(tool,
                { QStringLiteral("--runoperation"), QStringLiteral("Execute"),
                  QStringLiteral("/bin/sleep"), QStringLiteral("600") });
    QVERIFY(first.waitForStarted(KwTest::scInstallerRunTimeout));
    const QMap<QString, QByteArray> before = KwTest::folderSnapshot(target);

    const KwTest::InstallerRun run = removeWith(tool, runEnvironment());
    const qint64 pid = first.processId();
    stopProcess(&first);

    QVERIFY2(run.finished && run.exitCode == 1, qPrintable(KwTest::describeRun(run)));
    const QString program = QRegularExpression::escape(tool);
    QVERIFY2(hasLine(run.err,
                     QStringLiteral("^Waiting for process %1 to end: it runs %2 too, and the "
                                    "program runs once at a time\\.\nNot started: process %1 "
                                    "still runs %2 after %3 seconds, and nobody is there to wait "
                                    "longer\\.\n")
                         .arg(pid)
                         .arg(program)
                         .arg(scIdleSeconds)),
             qPrintable(KwTest::describeRun(run)));
    QCOMPARE(KwTest::folderSnapshot(target), before);
}

// An operation run of the same tool while its update works (the run-once rule waits for no
// operation run) is no start after an interrupted update: it leaves the update's backup, so
// that the update, failing after it, puts the installation back as it was. The update fails as
// its extraction refuses to write through the user's link in the place of an installed folder.
void tst_SharedPlaces::startBesideAnUpdateLeavesItsBackup()
{
    const QString target = m_folder.filePath(QStringLiteral("Kit"));
    const QString tool = installKit(target);
    QVERIFY(!tool.isEmpty());
    QVERIFY(!writeKit({ { QStringLiteral("demokit.base"), QStringLiteral("1.1.0") } }).isEmpty());
    const QString bin = target + QStringLiteral("/demokit/bin");
    QVERIFY(QDir(bin).removeRecursively());
    QVERIFY(KwTest::writeFile(m_folder.filePath(QStringLiteral("mine/hello")), "mine"));
    QVERIFY(QFile::link(m_folder.filePath(QStringLiteral("mine")), bin));
    const auto snapshot = [&]() {
        QMap<QString, QByteArray> files = KwTest::folderSnapshot(target);
        files.remove(QStringLiteral("InstallationLog.txt"));
        files.unite(KwTest::folderSnapshot(m_folder.filePath(QStringLiteral("mine"))));
        return files;
    };
    const QMap<QString, QByteArray> before = snapshot();

    QProcess update;
    QVERIFY(startHeldRun(&update, tool,
                         { QStringLiteral("--updater"), QStringLiteral("--script"),
                           QStringLiteral(KW_SOURCE_DIR "/demo/maintain.qs") }));
    const QMap<QString, QByteArray> held = KwTest::folderSnapshot(target);
    const KwTest::InstallerRun beside
        = KwTest::runInstaller(tool,
                               { QStringLiteral("--runoperation"), QStringLiteral("Execute"),
                                 QStringLiteral("/bin/true") },
                               m_folder.path(), runEnvironment());
    const QMap<QString, QByteArray> besideEnded = KwTest::folderSnapshot(target);
    QVERIFY(releaseHeldRun());
    const bool ended = update.waitForFinished(KwTest::scInstallerRunTimeout);
    if (!ended)
        stopProcess(&update);
    QVERIFY2(beside.finished && beside.exitCode == 0, qPrintable(KwTest::describeRun(beside)));
    QCOMPARE(besideEnded.keys(), held.keys());
    QVERIFY2(ended && update.exitCode() == 1, update.readAllStandardError().constData());
    const QMap<QString, QByteArray> after = snapshot();
    QCOMPARE(after.keys(), before.keys());
    QCOMPARE(after, before);
}

QTEST_MAIN(tst_SharedPlaces)

#include "tst_sharedplaces.moc"
