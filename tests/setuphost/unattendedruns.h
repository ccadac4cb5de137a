// Unattended runs as a build machine makes them, for the test programs that make them: the built
// setuphost in the demo kit's bundle, driven by demo/install.qs on the offscreen platform,
// against a repository served over HTTP by a server of the fixture. The wizard's idle limit is
// shortened to a few seconds, and downloads that stall wait longer than that, so a run in
// progress is seen not to count as standing still. Each test gets a folder of its own; the
// server's responses and requests are cleared for each.
//
// The checks are split among programs by theme, so that no one of them takes most of a suite's
// time: tst_unattended (runs that fail), tst_unattendedinterrupts (runs that are interrupted),
// tst_unattendedstalls (transfers that stall, which wait for the stall limit),
// tst_unattendedstarts (the command line, the updater and the home folders) and
// tst_unattendedlimits (runs under small limits of the system).
#ifndef KW_TESTS_SETUPHOST_UNATTENDEDRUNS_H
#define KW_TESTS_SETUPHOST_UNATTENDEDRUNS_H

#include "common/httptestserver.h"
#include "common/installerrun.h"
#include "common/serverthread.h"
#include "common/testfolder.h"

#include <QByteArray>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace KwTest {

// The components the runs install.
extern const QString scUnattendedSelection;

// Where the signal meets the run.
enum InterruptPoint {
    InAStep, // a step of the demo kit's packages holds the run (KW_DEMO_HOLD)
    // The run waits for the repository's Updates.xml, which the server holds until the signal
    // was sent.
    WhileFetching,
    AtTheRunStart, // the perform page's callback holds the event loop, and the run's start
    AtTheToolWrite, // all steps done, the run holds as it starts writing the maintenance tool
    // The window is being made, before it takes any request: its first font reads the font
    // configuration, a FIFO (FONTCONFIG_FILE) the test writes once the signal has arrived.
    AsTheWizardIsMade,
    // The control script is being loaded: its Controller holds the run (the value "Hold").
    AsTheScriptLoads,
    // The first page is being shown: the control script's receiver of the page change holds
    // the run, its callback (which presses Next) still to come.
    AsTheFirstPageShows,
    // The fetch prepares the network (a worker loads the TLS library, which reads its
    // configuration, a FIFO named by OPENSSL_CONF) while events run; the FIFO is written once
    // the run has taken the signal in (the run must be verbose for that).
    AsTheFetchBegins,
    // The run has ended: the finished page's callback has been called, and signals follow each
    // other until the program has ended.
    AfterTheEnd,
};

class UnattendedRuns : public QObject
{
protected:
    // For initTestCase(), cleanupTestCase() and init().
    void startServer();
    void stopServer();
    void renew();

    // The wizard's idle limit and the downloads' stall limit of every run (3 and 6 seconds
    // unless set); the stall limit must be the longer.
    void setLimits(int idleSeconds, int stallSeconds);
    int stallSeconds() const { return m_stallSeconds; }

    // The rows of runEndsAndChecks(): a failure, whether the target exists before, the exit
    // code, the texts standard error must hold. Those whose transfer stalls, or all others.
    void addRunEndRows(bool stalls) const;
    // One run that breaks as failure says; it must end by itself with exitCode and the reasons
    // on standard error, and leave the target as it was.
    void runEndsAndChecks(const QString &failure, bool targetExists, int exitCode,
                          const QStringList &reasons);

    // demo/install.qs (or the demo's script of that name), with the callbacks in replaced put
    // over its own.
    QString controlScript(const QByteArray &replaced,
                          const QString &demoScript = QStringLiteral("install.qs")) const;
    KwTest::InstallerRun runScript(const QString &program, const QString &script,
                                   const QString &target) const;
    // What every run of this test gets: the offscreen platform and the short limits.
    QProcessEnvironment runEnvironment() const;
    // runEnvironment() with TMPDIR and the XDG folders in the test's folder (made here), for
    // the rows that check that a run leaves nothing in TMPDIR, and that may unset HOME.
    QProcessEnvironment ownTmpEnvironment() const;
    QString tmpFolder() const { return m_folder.filePath(QStringLiteral("tmp")); }
    // What the runs left in tmpFolder() besides what stays there by design: Qt's runtime folder
    // (where XDG_RUNTIME_DIR is unset).
    QStringList leftInTmp() const;
    // The demo kit's installer of three components, two files each; empty when it cannot be
    // written.
    QString writeDemoKit() const;
    // The demo kit with its two components installed into target; its maintenance tool.
    QString installDemoKit(const QString &target);
    // A copy of the user database in which the effective user's home is rootHome, with a user
    // "kwcaller" whose home is callerHome; empty when there is none. Runs see it through
    // runWithUserDatabase().
    QString writeUserDatabase(const QString &rootHome, const QString &callerHome) const;
    // Runs the program in a mount namespace of its own in which database stands for
    // /etc/passwd, so that the user database's home folders are the test's own and nothing
    // outside the test's folder is ever at stake.
    static KwTest::InstallerRun runWithUserDatabase(const QString &database, const QString &program,
                                                    const QStringList &arguments,
                                                    const QProcessEnvironment &environment);

    // ownTmpEnvironment(), and when hold is not empty, the run held in each step of the demo
    // kit's packages (KW_DEMO_HOLD).
    QProcessEnvironment interruptEnvironment(const QString &hold) const;
    // Runs program until reached(its standard output so far) holds, then sends signalNumber.
    // The run has a process group of its own. When the rollback holds in the undo of a step
    // (hold not empty), sends secondSignal (0: none) to that whole group, as a terminal sends a
    // second Ctrl-C, and lets the rollback go on once the run has taken it in (the run must be
    // verbose for that). release, when given, is called right after the signal.
    KwTest::InstallerRun interruptRun(const QString &program, const QStringList &arguments,
                                      const QString &hold,
                                      const std::function<bool(const QByteArray &)> &reached,
                                      int signalNumber, int secondSignal,
                                      const std::function<void()> &release = {}) const;
    // The same, at the point given. AtTheRunStart, AtTheToolWrite, AsTheScriptLoads and
    // AsTheFirstPageShows need a control script with the hold of that point and holdArgument();
    // AtTheRunStart, AsTheFirstPageShows, AsTheFetchBegins and AfterTheEnd need a verbose run.
    KwTest::InstallerRun interruptRunAt(InterruptPoint at, const QString &program,
                                        const QStringList &arguments, int signalNumber,
                                        int secondSignal);
    QString holdArgument() const
    {
        return QStringLiteral("Hold=") + m_folder.filePath(QStringLiteral("hold"));
    }

    KwTest::TestFolder m_folder;
    std::unique_ptr<KwTest::ServerThread> m_serverThread;
    KwTest::HttpTestServer *m_server = nullptr;

private:
    // interruptRunAt() for the points held by a FIFO that the variable of the run's environment
    // names: the signal is sent once the run reads it, and content written to it once the signal
    // has reached the run (taken: once the run says it took it in).
    KwTest::InstallerRun interruptRunReadingFifo(const QString &program,
                                                 const QStringList &arguments,
                                                 const QString &variable, const QByteArray &content,
                                                 int signalNumber, bool taken) const;
    // interruptRunAt() for AfterTheEnd.
    KwTest::InstallerRun interruptRunAfterTheEnd(const QString &program,
                                                 const QStringList &arguments,
                                                 int signalNumber) const;

    int m_idleSeconds = 3;
    int m_stallSeconds = 6;
};

} // namespace KwTest

#endif // KW_TESTS_SETUPHOST_UNATTENDEDRUNS_H
