// What the tests of runs into a folder that only root may write share (tst_systemfolder*.cpp):
// the built setuphost in the demo kit's bundle, on the offscreen platform, run as another user
// (nobody, through setpriv) whom a sudo rule written here lets start the kit's installer and
// maintenance tool as root, as the program starts its privileged helper ("sudo -n"); a third
// user, known to the kernel by number only, to whom folders of an installation are lent.
//
// The sudo rule grants nothing once its test is gone: the programs it names lie in a folder
// that only root may write, as may every folder on the way to it (the test's folder is made
// below its build folder, never in /tmp, where anybody could make a program at a name the rule
// names once the folder is gone), it ends by itself shortly after the test's time limit, its
// first line names the test's process, and the next test that writes one (and scripts/test)
// removes the rules of tests that have ended (scripts/remove-stale-test-rules).
#ifndef KW_TESTS_SETUPHOST_SYSTEMFOLDERFIXTURE_H
#define KW_TESTS_SETUPHOST_SYSTEMFOLDERFIXTURE_H

#include "common/demokit.h"
#include "common/installerrun.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include <sys/types.h>

namespace KwTest {

const uint scSystemFolderUser = 65534; // nobody: the user who installs, with a sudo rule
const uint scSystemFolderStranger = 4242; // another user, known to the kernel by number only

// Where the helper's ports are.
const int scHelperFirstPort = 30000;
const int scHelperPortCount = 1000;

// The system's own, which every user may run.
const char scSystemPython[] = "/usr/bin/python3";

const char scDemoToolPath[] = "/DemoKitMaintenanceTool.app/Contents/MacOS/DemoKitMaintenanceTool";

// Why these tests cannot run here (no root, setpriv or sudo); empty when they can.
QString systemFolderMissing();

// Gives path to user, and that user's group.
bool giveTo(const QString &path, uint user);

// How the installation's records in target differ from root's, in group, mode 0640; empty when
// they do not.
QString recordsProblem(const QString &target, gid_t group);

// The process ids whose command line names program and "--startserver": the launcher and the
// helper it started.
QList<qint64> helperProcesses(const QString &program);
// Waits up to msecs until no launcher or helper of program is left; those that are.
QList<qint64> helpersLeftAfter(const QString &program, int msecs);
// The helper itself among helperProcesses(program): the one that runs program, not its
// launcher; 0 when there is none.
qint64 helperItself(const QString &program);

// A tiny kit: every run is quick.
DemoKitOptions tinyKit();

QString lines(const QByteArray &err);
// The lines of err that hold text.
int linesWith(const QByteArray &err, const QByteArray &text);

// Every entry below folder with its mode, owner and content (links as their text): what no
// run may change in another component's files.
QMap<QString, QString> entriesWithModes(const QString &folder);

// The first folder on the way to path (path itself included; those not there yet are made by
// whoever may write the folder that holds them) that anybody but root may write;
// empty when there is none. A sudo rule may name only programs where this is empty.
QString folderOthersMayWrite(const QString &path);

// The start of this process, as /proc/<pid>/stat counts it: a rule's first line names it.
QByteArray processStart(qint64 pid);

// Runs scripts/remove-stale-test-rules on folder (the system's sudo rules when empty); the
// rules it removed.
QStringList removeStaleTestRules(const QString &folder = QString());

class SystemFolderFixture
{
public:
    SystemFolderFixture();
    ~SystemFolderFixture();

    // Makes the test's folder, the users' folders, lanes kits of the tiny kit (one bundle, target
    // and working folder each) and the sudo rule for them; what went wrong, or empty.
    QString setUpSystemFolder(int lanes);
    // For initTestCase(): skips the program where these runs cannot be made here
    // (systemFolderMissing()), else sets up lanes (setUpSystemFolder()) or fails with its reason.
    void initSystemFolder(int lanes = 1);
    // Removes what a test left in the lanes' targets and writes the rule anew.
    void cleanUpSystemFolder();
    // Removes the rule.
    void tearDownSystemFolder();

    QString path() const { return m_dir ? m_dir->path() : QString(); }
    QString filePath(const QString &name) const { return m_dir->filePath(name); }
    QString target(int lane = 0) const
    {
        return path() + QStringLiteral("/system/DemoKit%1").arg(lane);
    }
    QString tool(int lane = 0) const { return target(lane) + QLatin1String(scDemoToolPath); }
    QString work(int lane = 0) const { return filePath(QStringLiteral("work%1").arg(lane)); }
    QString installer(int lane = 0) const { return m_installers.value(lane); }
    QString runtimeFolder(uint user) const
    {
        return filePath(QStringLiteral("runtime-%1").arg(user));
    }
    QProcessEnvironment environment(uint user = scSystemFolderUser) const;
    // The sudo rule for the installing user: these programs as root, without a password. False
    // (and no rule) for a program in a folder that others may write.
    bool writeRule(const QStringList &programs);
    void removeRule();
    QString rulePath() const { return m_rule; }
    bool startAs(QProcess *process, uint user, const QString &program, const QStringList &arguments,
                 const QProcessEnvironment &environment, int lane = 0) const;
    InstallerRun runAs(uint user, const QString &program, const QStringList &arguments,
                       int limit = scInstallerRunTimeout, int lane = 0) const;
    InstallerRun install(int lane = 0) const;
    InstallerRun maintain(const QStringList &arguments, uint user = scSystemFolderUser,
                          int lane = 0) const;
    // Every program the sudo rule lets the user start as root.
    QStringList rootPrograms() const;

    // The installer of a kit written once into the folder name.
    QString kitInstaller(const QString &name, const DemoKitOptions &options);
    QString kitTarget(const QString &name) const
    {
        return filePath(QStringLiteral("system/") + name);
    }
    QString kitTool(const QString &name) const
    {
        return kitTarget(name) + QLatin1String(scDemoToolPath);
    }
    // Installs base and p0 of a tiny kit, written once into the folder name, whose base package
    // makes the folder "shared" (and the files below the target that files names, with their
    // content) and whose package p1 adds the script lines operations, into kitTarget(name), and
    // lends "shared" to the other user; the sudo rule lets the user start the kit's installer
    // and tool as root. What went wrong, or empty.
    QString installLent(const QString &name, const QByteArray &operations,
                        const QMap<QString, QByteArray> &files = {});
    // The installer of a kit of the base package and two more, p0 and p1, each with a few
    // files in pN/a0, at versions (package -> version; the others at 1.0.0): written once, its
    // repository written anew for each call.
    QString linkKitInstaller(const QMap<QString, QString> &versions = {});
    // Installs the components selected (Select=) of that kit into target() as the user.
    InstallerRun installLinkKit(const QString &selected);
    // The other user's link at path, to target.
    static bool strangersLink(const QString &target, const QString &path);
    // Starts a python3 script as the other user and returns the first line it prints (empty
    // when it did not start or print one).
    QByteArray startStrangersScript(QProcess *process, const QString &script,
                                    const QStringList &arguments = QStringList()) const;
    // Starts the run of program as the user with environment (the user's, changed as a test
    // wants it) and waits until it stopped itself (SIGSTOP, at a test's hook); false when it
    // ended or did not stop in time.
    bool startStopped(QProcess *process, const QString &program, const QStringList &arguments,
                      const QProcessEnvironment &environment) const;
    // Lets the stopped run go on and waits until it stops again; false when it ended instead.
    bool continueUntilStopped(QProcess *process) const;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QMap<QString, QString> m_kits;
    QStringList m_installers;
    QString m_rule;
};

} // namespace KwTest

#endif // KW_TESTS_SETUPHOST_SYSTEMFOLDERFIXTURE_H
