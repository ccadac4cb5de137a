// Whether the window stays responsive while the engine works: the installation benchmark's
// repository (20 components, 10,000 files, 320 MB unpacked, served over HTTP from a local server
// in its own thread) is installed by a graphical run (a QApplication on the offscreen platform)
// while a 10 ms timer on the GUI thread records how late each of its ticks arrives; then the
// same installation is updated (a quarter of its components in a new version) and removed
// through the maintenance tool it wrote. The same installation and removal through the engine
// alone (kw-unattended) give the times to compare with.
// Goals: the longest stall under 100 ms and the 99th percentile under 20 ms in every run; the
// graphical installation within 1.1x of kw-unattended's.
//
// The graphical runs are child processes: this program copied into an installer bundle beside
// a payload that names the repository, the way a real installer is laid out, so that the
// maintenance tool it writes is again this program. Each stall of 20 ms or more is listed with
// the phase of the run it fell into and where the GUI thread was: a watchdog thread interrupts
// the GUI thread once it has missed a tick and takes its call stack.
//
// Who drives the run (--driver): "wizard" (the default) is the installer's own graphical run,
// the wizard of its mode behind the shell's tab controller, steered by a control script that
// presses Next on every page and Finish at the end, as a person in a hurry would. "engine" makes
// the calls the wizard's pages make, in their order and from the event loop (the fetch from a
// handler, the run 30 ms after the perform page was entered, the pending maintenance tool at
// exit), beside a stand-in window that shows the label, the progress and the detail lines: it
// tells what the engine costs the window without the wizard.
//
// usage: kw-bench-gui-responsiveness [--runs N] [--driver wizard|engine] [--no-update]
//                                    [--details]   (the detail lines shown throughout)
#include "common/httptestserver.h"
#include "common/serverthread.h"
#include "common/payloadbuilder.h"
#include "common/repobuilder.h"

#include "setuphost/init.h"
#include "setuphost/installergui.h"
#include "setuphost/maintenancegui.h"
#include "setuphost/payloadlocation.h"
#include "setuphost/tabcontroller.h"

#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/progresscoordinator.h"
#include "installer/payload/binarycontent.h"
#include "installer/payload/errors.h"
#include "installer/wizard/packagemanagergui.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QMutex>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cxxabi.h>
#include <fcntl.h>
#include <execinfo.h>
#include <functional>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char **environ;

using KwTest::HttpTestServer;
using KwTest::RepoBuilder;
using Pakmor::Component;
using Pakmor::PackageManagerCore;

namespace {

const int Components = 20;
const int UpdatedComponents = 5;
const int FilesPerComponent = 500;
const qint64 FileSize = 32 * 1024;
const int TickMs = 10;
// Stalls of this length or more are listed one by one.
const qint64 ListedStallMs = 20;
const double GoalLongestMs = 100;
const double GoalP99Ms = 20;
const double GoalRatio = 1.1;

qint64 monotonicNs()
{
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// ---------------------------------------------------------------------------------------------
// Where the GUI thread is while it misses ticks: a watchdog thread sees the ticks stop and
// interrupts the GUI thread with a signal whose handler takes the call stack.

const int SampleSignalOffset = 4;
const int MaxFrames = 48;
void *g_frames[MaxFrames];
std::atomic<int> g_frameCount { -1 };

void takeStack(int)
{
    g_frameCount.store(backtrace(g_frames, MaxFrames), std::memory_order_release);
}

struct StackSample
{
    qint64 atNs = 0;
    QVector<void *> frames;
};

class StallSampler : public QThread
{
public:
    explicit StallSampler(std::atomic<qint64> *heartbeat)
        : m_heartbeat(heartbeat)
        , m_gui(pthread_self())
    {
        // backtrace() loads the unwinder on its first call: never inside the handler.
        void *warm[4];
        backtrace(warm, 4);
        struct sigaction action = {};
        action.sa_handler = &takeStack;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SIGRTMIN + SampleSignalOffset, &action, nullptr);
    }

    void stop()
    {
        m_stop.store(true);
        wait();
    }

    // The samples taken between the two times, and those before them are forgotten.
    QVector<StackSample> takeSamples(qint64 fromNs, qint64 toNs)
    {
        QMutexLocker lock(&m_mutex);
        QVector<StackSample> taken;
        QVector<StackSample> later;
        for (const StackSample &sample : qAsConst(m_samples)) {
            if (sample.atNs > toNs)
                later.append(sample);
            else if (sample.atNs >= fromNs)
                taken.append(sample);
        }
        m_samples = later;
        return taken;
    }

protected:
    void run() override
    {
        qint64 lastSample = 0;
        while (!m_stop.load()) {
            QThread::usleep(2000);
            const qint64 now = monotonicNs();
            const qint64 beat = m_heartbeat->load();
            // A tick missed by more than 10 ms, and a sample at most every 10 ms.
            if (beat == 0 || now - beat < (TickMs + 10) * 1000000LL
                || now - lastSample < 10 * 1000000LL) {
                continue;
            }
            g_frameCount.store(-1);
            if (pthread_kill(m_gui, SIGRTMIN + SampleSignalOffset) != 0)
                continue;
            // A thread inside a system call that waits for the disk takes the signal when the
            // call returns: the stack then still shows the call.
            for (int i = 0; i < 20000 && g_frameCount.load(std::memory_order_acquire) < 0; ++i)
                QThread::usleep(100);
            const int count = g_frameCount.load(std::memory_order_acquire);
            if (count <= 0)
                continue;
            lastSample = now;
            StackSample sample;
            sample.atNs = now;
            sample.frames = QVector<void *>(g_frames, g_frames + count);
            QMutexLocker lock(&m_mutex);
            m_samples.append(sample);
        }
    }

private:
    std::atomic<qint64> *const m_heartbeat;
    const pthread_t m_gui;
    std::atomic<bool> m_stop { false };
    QMutex m_mutex;
    QVector<StackSample> m_samples;
};

// The innermost frame, then the innermost four frames of our own code (the engine's
// namespaces), innermost first.
QString describe(const QVector<void *> &frames)
{
    char **symbols = backtrace_symbols(frames.data(), frames.size());
    if (!symbols)
        return QStringLiteral("?");
    QStringList ours;
    QString top;
    for (int i = 0; i < frames.size() && ours.size() < 4; ++i) {
        // "module(mangled+0x1f) [0x...]"
        const QByteArray line(symbols[i]);
        const int open = line.indexOf('(');
        const int plus = line.indexOf('+', open);
        if (open < 0 || plus <= open + 1)
            continue;
        const QByteArray mangled = line.mid(open + 1, plus - open - 1);
        int status = 0;
        char *demangled = abi::__cxa_demangle(mangled.constData(), nullptr, nullptr, &status);
        QString name = QString::fromLatin1(status == 0 && demangled ? demangled : mangled.data());
        std::free(demangled);
        const int arguments = name.indexOf(QLatin1Char('('));
        if (arguments > 0)
            name.truncate(arguments);
        if (name.contains(QLatin1String("takeStack")) || name.contains(QLatin1String("restore_rt")))
            continue;
        if (top.isEmpty())
            top = name;
        for (const char *space : { "Pakmor::", "VexoUpdater::", "Vexo", "Lib7z::", "Pakforge::" }) {
            if (name.startsWith(QLatin1String(space))) {
                ours.append(name);
                break;
            }
        }
    }
    std::free(symbols);
    if (ours.isEmpty())
        return top;
    if (top == ours.first())
        return ours.join(QLatin1String(" < "));
    return QLatin1Char('[') + top + QLatin1String("] ") + ours.join(QLatin1String(" < "));
}

// The GUI thread's time on a CPU and its time spent waiting for one, from the kernel's
// scheduler statistics: on a loaded machine a tick is also late when the thread was ready but
// got no CPU, which no change of the engine can help.
class SchedulerTimes
{
public:
    SchedulerTimes()
        : m_fd(::open(
            QByteArray("/proc/self/task/" + QByteArray::number(qint64(gettid())) + "/schedstat")
                .constData(),
            O_RDONLY | O_CLOEXEC))
    { }
    ~SchedulerTimes()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Nanoseconds on a CPU and waiting for one; zeros when the kernel does not tell.
    void read(qint64 *running, qint64 *waiting) const
    {
        *running = 0;
        *waiting = 0;
        char text[128];
        const ssize_t size = m_fd < 0 ? -1 : ::pread(m_fd, text, sizeof(text) - 1, 0);
        if (size <= 0)
            return;
        text[size] = 0;
        long long run = 0;
        long long wait = 0;
        if (std::sscanf(text, "%lld %lld", &run, &wait) == 2) {
            *running = run;
            *waiting = wait;
        }
    }

private:
    const int m_fd;
};

// ---------------------------------------------------------------------------------------------
// The ticks.

struct Stall
{
    qint64 atMs = 0; // since the start of the recording
    qint64 lateMs = 0;
    qint64 waitingMs = 0; // of the stall, ready to run but without a CPU
    QString phase;
    QString where;
};

class TickRecorder : public QObject
{
public:
    TickRecorder()
        : m_sampler(&m_heartbeat)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(TickMs);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    }

    ~TickRecorder() override { stop(); }

    void start()
    {
        m_scheduler.read(&m_running, &m_waiting);
        m_startNs = monotonicNs();
        m_lastNs = m_startNs;
        m_heartbeat.store(m_lastNs);
        m_sampler.start();
        m_timer.start();
    }

    void stop()
    {
        if (!m_timer.isActive())
            return;
        m_timer.stop();
        m_heartbeat.store(0);
        m_sampler.stop();
    }

    void setPhase(const QString &phase)
    {
        if (phase == m_phase)
            return;
        if (!m_phasesOfTick.contains(phase))
            m_phasesOfTick.append(phase);
        m_phase = phase;
    }

    // Lateness of every tick in microseconds, sorted; without the time the GUI thread waited
    // for a CPU, or all of it.
    QVector<qint64> lateness(bool withoutWaiting) const
    {
        QVector<qint64> sorted = withoutWaiting ? m_ownLateUs : m_lateUs;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }
    const QVector<Stall> &stalls() const { return m_stalls; }

private:
    void tick()
    {
        const qint64 now = monotonicNs();
        qint64 running = 0;
        qint64 waiting = 0;
        m_scheduler.read(&running, &waiting);
        const qint64 waitedUs = (waiting - m_waiting) / 1000;
        m_running = running;
        m_waiting = waiting;
        const qint64 lateUs = qMax<qint64>(0, (now - m_lastNs) / 1000 - TickMs * 1000);
        m_lateUs.append(lateUs);
        m_ownLateUs.append(qMax<qint64>(0, lateUs - waitedUs));
        if (lateUs >= ListedStallMs * 1000) {
            Stall stall;
            stall.atMs = (m_lastNs - m_startNs) / 1000000;
            stall.lateMs = lateUs / 1000;
            stall.waitingMs = waitedUs / 1000;
            stall.phase = m_phasesOfTick.join(QLatin1String(" -> "));
            QHash<QString, int> places;
            for (const StackSample &sample : m_sampler.takeSamples(m_lastNs, now))
                ++places[describe(sample.frames)];
            int best = 0;
            for (auto it = places.cbegin(); it != places.cend(); ++it) {
                if (it.value() > best) {
                    best = it.value();
                    stall.where = it.key();
                }
            }
            m_stalls.append(stall);
        } else {
            m_sampler.takeSamples(0, now);
        }
        m_phasesOfTick = QStringList(m_phase);
        m_lastNs = now;
        m_heartbeat.store(now);
    }

    QTimer m_timer;
    SchedulerTimes m_scheduler;
    qint64 m_running = 0;
    qint64 m_waiting = 0;
    std::atomic<qint64> m_heartbeat { 0 };
    StallSampler m_sampler;
    qint64 m_startNs = 0;
    qint64 m_lastNs = 0;
    QString m_phase;
    // The phase at the last tick and those entered since.
    QStringList m_phasesOfTick;
    QVector<qint64> m_lateUs;
    QVector<qint64> m_ownLateUs;
    QVector<Stall> m_stalls;
};

// ---------------------------------------------------------------------------------------------
// The graphical run, in the child process.

// What the perform page shows, fed the way the wizard feeds it, so that the event loop has the
// painting work of a window to do while the engine works. The detail lines are kept while they
// are hidden, as on the perform page, whose details start hidden; shown (--details), every
// block of lines is laid out as it comes.
class StandInWindow : public QWidget
{
public:
    StandInWindow(PackageManagerCore *core, bool details)
    {
        auto layout = new QVBoxLayout(this);
        layout->addWidget(&m_title);
        layout->addWidget(&m_label);
        layout->addWidget(&m_bar);
        layout->addWidget(&m_details);
        m_bar.setRange(0, 100);
        m_details.setReadOnly(true);
        m_details.setVisible(details);
        Pakmor::ProgressCoordinator *const progress = Pakmor::ProgressCoordinator::instance();
        QObject::connect(progress, &Pakmor::ProgressCoordinator::detailTextChanged, this,
                         [this](const QString &text) {
                             if (m_details.isVisible())
                                 m_details.appendPlainText(text);
                             else
                                 m_hiddenLines.append(text);
                         });
        QObject::connect(progress, &Pakmor::ProgressCoordinator::detailTextResetNeeded, this,
                         [this] {
                             m_details.clear();
                             m_hiddenLines.clear();
                         });
        QObject::connect(core, &PackageManagerCore::titleMessageChanged, &m_title,
                         &QLabel::setText);
        QObject::connect(&m_refresh, &QTimer::timeout, this, [this, progress] {
            m_bar.setValue(progress->progressInPercentage());
            m_label.setText(progress->labelText());
        });
        m_refresh.start(100);
        resize(640, 480);
    }

private:
    QLabel m_title;
    QLabel m_label;
    QProgressBar m_bar;
    QPlainTextEdit m_details;
    QStringList m_hiddenLines;
    QTimer m_refresh;
};

enum class RunKind { Install, Update, Remove };

// Follows the run through what the engine tells the window and its log, so that each stall can
// be put into the phase it fell into.
void trackPhases(PackageManagerCore *core, TickRecorder *recorder)
{
    QObject::connect(Pakmor::ProgressCoordinator::instance(),
                     &Pakmor::ProgressCoordinator::detailTextChanged, recorder,
                     [recorder](const QString &text) {
                         if (text.contains(QLatin1String("Downloading packages")))
                             recorder->setPhase(QStringLiteral("download"));
                         else if (text.contains(QLatin1String("Removing deselected")))
                             recorder->setPhase(QStringLiteral("undo of the old versions"));
                         else if (text.contains(QLatin1String("Installing component")))
                             recorder->setPhase(QStringLiteral("installing components"));
                         else if (text.contains(QLatin1String("finished!"))
                                  || text.contains(QLatin1String("successfully!")))
                             recorder->setPhase(QStringLiteral("end of the run"));
                     });
    QObject::connect(core, &PackageManagerCore::titleMessageChanged, recorder,
                     [recorder](const QString &title) {
                         if (title.contains(QLatin1String("Uninstaller")))
                             recorder->setPhase(QStringLiteral("maintenance tool write"));
                     });
    QObject::connect(core, &PackageManagerCore::uninstallationStarted, recorder,
                     [recorder] { recorder->setPhase(QStringLiteral("undo")); });
}

// The phases the engine's log names: the removal's last steps say nothing to the window.
TickRecorder *g_recorder = nullptr;
QtMessageHandler g_previousHandler = nullptr;

void phaseFromLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (g_recorder && QThread::currentThread() == qApp->thread()) {
        if (message.contains(QLatin1String("Complete uninstallation is chosen")))
            g_recorder->setPhase(QStringLiteral("removal of the target directory"));
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

void checkAll(const QList<Component *> &components)
{
    for (Component *component : components) {
        component->setCheckState(Qt::Checked);
        checkAll(component->childComponents(false, Pakmor::AllComponentsMode));
    }
}

// Drives the run the way the wizard's pages do, from the event loop: the introduction page's
// Next fetches (nested event loops inside), the selection is made, the perform page starts the
// run 30 ms after it was entered, and the shell writes a pending maintenance tool at exit.
// done(result) ends it.
void driveEngine(PackageManagerCore *core, RunKind kind, TickRecorder *recorder,
                 const std::function<void(bool)> &done)
{
    auto fail = [done](const QString &what) {
        std::fprintf(stderr, "%s\n", qPrintable(what));
        done(false);
    };
    recorder->setPhase(QStringLiteral("fetch"));
    if (kind == RunKind::Remove) {
        core->fetchLocalPackagesTree();
    } else {
        if (!core->fetchRemotePackagesTree())
            return fail(QStringLiteral("Cannot read the repositories: ") + core->error());
        recorder->setPhase(QStringLiteral("selection"));
        if (kind == RunKind::Install) {
            checkAll(core->rootComponents());
        } else {
            if (core->updaterComponents().isEmpty())
                return fail(QStringLiteral("No updates offered."));
            for (Component *update : core->updaterComponents())
                update->setCheckState(Qt::Checked);
        }
        core->componentsToInstallNeedsRecalculation();
        if (!core->calculateComponentsToInstall() || !core->calculateComponentsToUninstall())
            return fail(QStringLiteral("Cannot resolve: ") + core->componentsToInstallError());
        // As the licence page's accept box does.
        core->setAcceptedLicenses(core->licensesToAccept());
    }
    recorder->setPhase(QStringLiteral("start of the run"));
    QTimer::singleShot(30, core, [core, kind, recorder, done] {
        bool ok = false;
        if (kind == RunKind::Install)
            ok = core->runInstaller();
        else if (kind == RunKind::Update)
            ok = core->runPackageUpdater();
        else
            ok = core->runUninstaller();
        recorder->setPhase(QStringLiteral("maintenance tool write at exit"));
        core->writeUninstaller();
        done(ok && core->finishedWithSuccess());
    });
}

// The control script of the wizard runs: every page goes on as soon as it is entered. The
// installer takes every component, the updater every update, the maintenance tool started
// without a mode removes everything. With Details=true the log is shown on the perform page, and
// the page then waits at the end of the run for Next.
const char ControlScript[] = R"(
function Controller()
{
}

Controller.prototype.IntroductionPageCallback = function()
{
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.TargetDirectoryPageCallback = function()
{
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.ComponentSelectionPageCallback = function()
{
    gui.currentPageWidget().selectAll();
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.LicenseAgreementPageCallback = function()
{
    gui.currentPageWidget().findChild("AcceptLicenseRadioButton").checked = true;
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.StartMenuDirectoryPageCallback = function()
{
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.ReadyForInstallationPageCallback = function()
{
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.PerformInstallationPageCallback = function()
{
    if (installer.value("Details") != "true")
        return;
    gui.currentPageWidget().findChild("DetailsButton").click();
    var next = function() { gui.clickButton(buttons.NextButton); };
    installer.installationFinished.connect(next);
    installer.uninstallationFinished.connect(next);
}

// The updater offers "Restart" for another task; its Cancel button, which then reads as Finish,
// ends the program.
Controller.prototype.FinishedPageCallback = function()
{
    if (installer.isUpdater())
        gui.clickButton(buttons.CancelButton);
    else
        gui.clickButton(buttons.FinishButton);
}
)";

// Runs the real wizard the way the shell's graphical run does (its tab controller, the wizard of
// the mode, the control script above) until the wizard has closed, and the pending maintenance
// tool is written as at the shell's exit. The pages the wizard enters mark the phases before the
// run's own signals do.
bool driveWizard(PackageManagerCore *core, const QHash<QString, QString> &params,
                 const QString &script, TickRecorder *recorder)
{
    bool ok = false;
    {
        TabController controller;
        controller.setManager(core);
        controller.setManagerParams(params);
        controller.setControlScript(script);
        Pakmor::PackageManagerGui *const gui = core->isInstaller()
            ? static_cast<Pakmor::PackageManagerGui *>(new InstallerGui(core))
            : new MaintenanceGui(core);
        controller.setGui(gui);
        QObject::connect(gui, &QWizard::currentIdChanged, recorder, [gui, recorder](int id) {
            if (QWizardPage *const page = gui->QWizard::page(id))
                recorder->setPhase(page->objectName());
        });
        QTimer::singleShot(0, &controller, [&controller] { controller.init(); });
        if (QApplication::exec() != 0)
            return false;
        ok = core->finishedWithSuccess();
        recorder->setPhase(QStringLiteral("maintenance tool write at exit"));
    }
    return ok && !core->uninstallerWritePending();
}

double percentileMs(const QVector<qint64> &sortedUs, double fraction)
{
    if (sortedUs.isEmpty())
        return 0;
    const int index = qMin(sortedUs.size() - 1, int(fraction * sortedUs.size()));
    return sortedUs.at(index) / 1000.0;
}

int graphicalRun(const QStringList &arguments)
{
    const QString kindName = arguments.value(2);
    const RunKind kind = kindName == QLatin1String("update")
        ? RunKind::Update
        : (kindName == QLatin1String("remove") ? RunKind::Remove : RunKind::Install);
    const QString report = arguments.value(arguments.indexOf(QStringLiteral("--report")) + 1);
    const bool wizard = arguments.contains(QStringLiteral("wizard"));
    const bool details = arguments.contains(QStringLiteral("--details"));

    int argc = 1;
    char name[] = "kw-bench-gui-responsiveness";
    char *argv[] = { name, nullptr };
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Pakmor::init();

    TickRecorder recorder;
    g_recorder = &recorder;
    g_previousHandler = qInstallMessageHandler(phaseFromLog);
    bool ok = false;
    try {
        const Pakmor::BinaryContent content
            = Pakmor::BinaryContent::readAndRegisterFromBinary(Pakmor::bundlePayloadPath());
        PackageManagerCore core(content.magicMarker(), content.performedOperations());
        QHash<QString, QString> params;
        for (const QString &argument : arguments) {
            if (argument.contains(QLatin1Char('=')))
                params.insert(argument.section(QLatin1Char('='), 0, 0),
                              argument.section(QLatin1Char('='), 1));
        }
        if (details)
            params.insert(QStringLiteral("Details"), QStringLiteral("true"));
        for (auto it = params.cbegin(); it != params.cend(); ++it)
            core.setValue(it.key(), it.value());
        if (kind == RunKind::Update)
            core.setUpdater();
        trackPhases(&core, &recorder);
        if (wizard) {
            QTemporaryFile script;
            if (!script.open() || script.write(ControlScript) < 0 || !script.flush())
                throw Pakmor::Error(QStringLiteral("Cannot write the control script."));
            QTimer::singleShot(0, &app, [&recorder] { recorder.start(); });
            ok = driveWizard(&core, params, script.fileName(), &recorder);
        } else {
            StandInWindow window(&core, details);
            window.show();
            auto done = [&](bool success) {
                ok = success;
                QTimer::singleShot(0, &app, &QCoreApplication::quit);
            };
            QTimer::singleShot(0, &app, [&] {
                recorder.start();
                driveEngine(&core, kind, &recorder, done);
            });
            app.exec();
        }
        recorder.stop();
    } catch (const Pakmor::Error &error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.message()));
    }
    qInstallMessageHandler(g_previousHandler);
    g_recorder = nullptr;

    const QVector<qint64> lateness = recorder.lateness(false);
    const QVector<qint64> own = recorder.lateness(true);
    const double longest = lateness.isEmpty() ? 0 : lateness.last() / 1000.0;
    const double p99 = percentileMs(lateness, 0.99);
    const double ownLongest = own.isEmpty() ? 0 : own.last() / 1000.0;
    const double ownP99 = percentileMs(own, 0.99);
    std::printf("  %s: %d ticks, longest stall %.1f ms, 99th percentile %.1f ms, median %.1f ms; "
                "less the waits for a CPU: longest %.1f ms, 99th percentile %.1f ms\n",
                qPrintable(kindName), int(lateness.size()), longest, p99,
                percentileMs(lateness, 0.5), ownLongest, ownP99);
    // The stalls by place, longest first.
    struct Place
    {
        QString phase;
        QString where;
        int count = 0;
        qint64 longest = 0;
        qint64 waiting = 0; // of the longest
    };
    QVector<Place> places;
    for (const Stall &stall : recorder.stalls()) {
        auto it = std::find_if(places.begin(), places.end(), [&](const Place &place) {
            return place.phase == stall.phase && place.where == stall.where;
        });
        if (it == places.end()) {
            places.append({ stall.phase, stall.where, 0, 0, 0 });
            it = places.end() - 1;
        }
        ++it->count;
        if (stall.lateMs > it->longest) {
            it->longest = stall.lateMs;
            it->waiting = stall.waitingMs;
        }
    }
    std::sort(places.begin(), places.end(),
              [](const Place &a, const Place &b) { return a.longest > b.longest; });
    for (const Place &place : qAsConst(places)) {
        std::printf(
            "    %dx up to %lld ms (%lld ms of it waiting for a CPU) in %s: %s\n", place.count,
            place.longest, place.waiting, qPrintable(place.phase),
            qPrintable(place.where.isEmpty() ? QStringLiteral("(not sampled)") : place.where));
    }
    std::fflush(stdout);

    QFile out(report);
    if (out.open(QIODevice::WriteOnly)) {
        out.write(QStringLiteral("%1 %2 %3 %4 %5\n")
                      .arg(ok ? 1 : 0)
                      .arg(longest)
                      .arg(p99)
                      .arg(ownLongest)
                      .arg(ownP99)
                      .toUtf8());
    }
    return ok ? 0 : 1;
}

// ---------------------------------------------------------------------------------------------
// The parent: repositories, server, installers, and the comparison.

// Runs the program and waits; returns its wall time in ms, or -1 when it failed.
qint64 spawn(const QStringList &command)
{
    std::vector<QByteArray> storage;
    for (const QString &argument : command)
        storage.push_back(QFile::encodeName(argument));
    std::vector<char *> argv;
    for (QByteArray &argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(command.join(QLatin1Char(' '))));
        return -1;
    }
    return timer.elapsed();
}

// Written by a child process (this program with --write-repository): the generated data never
// stays in the memory of the process that measures.
int writeRepositoryProcess(const QString &dir, int count, const QString &version)
{
    RepoBuilder generated;
    generated.addGeneratedPackages(QStringLiteral("sdk"), count, 1, FilesPerComponent, FileSize);
    RepoBuilder repo;
    repo.setChecksum(true);
    for (KwTest::RepoPackage package : generated.packages()) {
        package.version = version;
        repo.addPackage(package);
    }
    return repo.write(dir) ? 0 : 1;
}

struct GraphicalFigures
{
    bool ok = false;
    double longestMs = 0;
    double p99Ms = 0;
    // Less the time the GUI thread waited for a CPU.
    double ownLongestMs = 0;
    double ownP99Ms = 0;
    qint64 ms = -1;
};

GraphicalFigures runGraphical(const QStringList &command, const QString &report)
{
    GraphicalFigures figures;
    QFile::remove(report);
    figures.ms = spawn(command + QStringList { QStringLiteral("--report"), report });
    QFile in(report);
    if (!in.open(QIODevice::ReadOnly))
        return figures;
    const QList<QByteArray> fields = in.readAll().simplified().split(' ');
    figures.ok = figures.ms >= 0 && fields.value(0) == "1";
    figures.longestMs = fields.value(1).toDouble();
    figures.p99Ms = fields.value(2).toDouble();
    figures.ownLongestMs = fields.value(3).toDouble();
    figures.ownP99Ms = fields.value(4).toDouble();
    return figures;
}

double ratio(qint64 a, qint64 b)
{
    return double(a) / double(qMax<qint64>(1, b));
}

} // namespace

int main(int argc, char **argv)
{
    const QStringList early = [&] {
        QStringList list;
        for (int i = 0; i < argc; ++i)
            list.append(QString::fromLocal8Bit(argv[i]));
        return list;
    }();
    if (early.value(1) == QLatin1String("--gui"))
        return graphicalRun(early);

    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.value(1) == QStringLiteral("--write-repository")) {
        return writeRepositoryProcess(arguments.value(2), arguments.value(3).toInt(),
                                      arguments.value(4));
    }
    const int runsAt = arguments.indexOf(QStringLiteral("--runs"));
    const int runs = runsAt > 0 ? qMax(1, arguments.value(runsAt + 1).toInt()) : 2;
    const int driverAt = arguments.indexOf(QStringLiteral("--driver"));
    const QString driver = driverAt > 0 ? arguments.value(driverAt + 1) : QStringLiteral("wizard");
    const bool update = !arguments.contains(QStringLiteral("--no-update"));
    const bool details = arguments.contains(QStringLiteral("--details"));

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    // The installers' downloads and homes go below the bench's own folder.
    qputenv("TMPDIR", QFile::encodeName(dir.path()));
    qputenv("HOME", QFile::encodeName(dir.path()));

    std::printf("writing the repositories (%d components of %d files of %lld KiB, %d of them "
                "in a new version)...\n",
                Components, FilesPerComponent, FileSize / 1024, UpdatedComponents);
    std::fflush(stdout);
    const QString repository = dir.path() + QStringLiteral("/repository");
    const QString updates = dir.path() + QStringLiteral("/updates");
    const QString self = QCoreApplication::applicationFilePath();
    if (spawn({ self, QStringLiteral("--write-repository"), repository, QString::number(Components),
                QStringLiteral("1.0.0") })
            < 0
        || (update
            && spawn({ self, QStringLiteral("--write-repository"), updates,
                       QString::number(UpdatedComponents), QStringLiteral("2.0.0") })
                < 0)) {
        return 1;
    }

    KwTest::ServerThread serverThread;
    HttpTestServer *const server = serverThread.server();
    if (!serverThread.start())
        return 1;
    const QString urlPath = QStringLiteral("/kit");
    const QUrl url = server->url(urlPath);

    int result = 0;
    qint64 bestEngine = -1;
    qint64 bestGraphical = -1;
    double worstLongest = 0;
    double worstP99 = 0;
    double worstOwnLongest = 0;
    double worstOwnP99 = 0;
    for (int run = 1; run <= runs && result == 0; ++run) {
        server->serveFolder(urlPath, repository);
        const QString work = dir.path() + QStringLiteral("/run%1").arg(run);

        // The engine alone.
        const QString unattended = KwTest::createRunnerBundle(work + QStringLiteral("/engine"),
                                                              QStringLiteral("Bench Kit"), url,
                                                              QStringLiteral(KW_UNATTENDED));
        const QString engineTarget = work + QStringLiteral("/engine-installed");
        const qint64 engineMs = spawn(
            { unattended, QStringLiteral("--all"), QStringLiteral("TargetDir=") + engineTarget });
        const qint64 engineRemovalMs
            = spawn({ engineTarget + QStringLiteral("/maintain.app/Contents/MacOS/maintain") });

        // The graphical runs.
        std::printf("run %d:\n", run);
        std::fflush(stdout);
        const QString installer = KwTest::createRunnerBundle(
            work + QStringLiteral("/gui"), QStringLiteral("Bench Kit"), url, self);
        const QString target = work + QStringLiteral("/gui-installed");
        const QString tool = target + QStringLiteral("/maintain.app/Contents/MacOS/maintain");
        const QString report = work + QStringLiteral("/report");
        QStringList common = { QStringLiteral("--driver"), driver };
        if (details)
            common.append(QStringLiteral("--details"));
        const GraphicalFigures install = runGraphical(
            QStringList { installer, QStringLiteral("--gui"), QStringLiteral("install"),
                          QStringLiteral("TargetDir=") + target }
                + common,
            report);
        QVector<GraphicalFigures> all { install };
        if (install.ok && update) {
            server->serveFolder(urlPath, updates);
            all.append(runGraphical(
                QStringList { tool, QStringLiteral("--gui"), QStringLiteral("update") } + common,
                report));
        }
        if (install.ok)
            all.append(runGraphical(
                QStringList { tool, QStringLiteral("--gui"), QStringLiteral("remove") } + common,
                report));
        if (QFileInfo::exists(target)) {
            std::fprintf(stderr, "the maintenance tool left %s behind\n", qPrintable(target));
            result = 1;
        }
        for (const GraphicalFigures &figures : qAsConst(all)) {
            if (!figures.ok)
                result = 1;
            worstLongest = qMax(worstLongest, figures.longestMs);
            worstP99 = qMax(worstP99, figures.p99Ms);
            worstOwnLongest = qMax(worstOwnLongest, figures.ownLongestMs);
            worstOwnP99 = qMax(worstOwnP99, figures.ownP99Ms);
        }
        if (engineMs < 0 || engineRemovalMs < 0)
            result = 1;
        if (result != 0)
            break;
        std::printf("  installation: graphical %lld ms, engine alone %lld ms (ratio %.2f); "
                    "removal: graphical %lld ms, engine alone %lld ms (ratio %.2f)\n",
                    install.ms, engineMs, ratio(install.ms, engineMs), all.last().ms,
                    engineRemovalMs, ratio(all.last().ms, engineRemovalMs));
        std::fflush(stdout);
        if (bestGraphical < 0 || ratio(install.ms, engineMs) < ratio(bestGraphical, bestEngine)) {
            bestGraphical = install.ms;
            bestEngine = engineMs;
        }
        QDir(work).removeRecursively();
    }

    if (result == 0) {
        std::printf("longest stall %.1f ms (goal under %.0f), 99th percentile %.1f ms (goal under "
                    "%.0f), the worst of every graphical run\n",
                    worstLongest, GoalLongestMs, worstP99, GoalP99Ms);
        std::printf("the same less the time the GUI thread waited for a CPU: longest %.1f ms, "
                    "99th percentile %.1f ms\n",
                    worstOwnLongest, worstOwnP99);
        std::printf("installation: graphical %lld ms, kw-unattended %lld ms, ratio %.2f (goal at "
                    "most %.2f), the best run\n",
                    bestGraphical, bestEngine, ratio(bestGraphical, bestEngine), GoalRatio);
    }

    QMetaObject::invokeMethod(server, "deleteLater");
    return result;
}
