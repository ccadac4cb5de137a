// The one entry point of the executable. The command line decides the role: version text,
// privileged helper, update check, operation runner, base replacement, or the graphical
// installer or maintenance tool. main() owns every object of the run, fixes the order in
// which they are made and destroyed, and is the outermost boundary for exceptions: whatever
// escapes a mode ends here on standard error with exit code 1.
#include "setuphost/display.h"
#include "setuphost/init.h"
#include "setuphost/installationlog.h"
#include "setuphost/installergui.h"
#include "setuphost/interruptwatch.h"
#include "setuphost/maintenancegui.h"
#include "setuphost/myapplication.h"
#include "setuphost/mycoreapplication.h"
#include "setuphost/operationrunner.h"
#include "setuphost/payloadlocation.h"
#include "setuphost/setuphost.h"
#include "setuphost/startlimits.h"
#include "setuphost/tabcontroller.h"
#include "setuphost/updater.h"
#include "setuphost/windowsystemwatch.h"

#include "installer/config/repository.h"
#include "installer/config/settings.h"
#include "installer/core/messageboxhandler.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/targetfolder.h"
#include "installer/payload/binarycontent.h"
#include "installer/payload/errors.h"
#include "installer/payload/utils.h"
#include "installer/payload/verbosewriter.h"
#include "installer/privileged/helpermain.h"
#include "installer/privileged/helperprotocol.h"
#include "installer/wizard/packagemanagergui.h"
#include "installer/wizard/unattendedidlewatch.h"
#include "updater/system/processlimits.h"
#include "updater/common/urltext.h"
#include "updater/downloads/filedownloaderfactory.h"
#include "updater/files/vexorunoncechecker.h"
#include "updater/files/vexoselfrestarter.h"

#include <QDateTime>
#include <QDebug>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QLocale>
#include <QNetworkProxyFactory>
#include <QSet>
#include <QThread>
#include <QTranslator>

#include <algorithm>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>

// When an installer is made, its creation time is written into this field of the executable
// (zero-terminated, at most 31 characters); the version text reads back whatever it holds.
extern const char kwInstallerCreationTime[32];
__attribute__((used)) const char kwInstallerCreationTime[32] = "2013-01-30 - 07:31:35";

namespace {

const char scLockFileName[] = "lockmyApp1234865.lock";

// How long a second start sleeps between two looks at the process list while the first
// instance still runs.
const unsigned long scRunOnceCheckInterval = 250;

QString versionText()
{
    // Read through a volatile pointer: the compiler must not fold the delivered text in, the
    // bytes in the file are what counts.
    const char *volatile field = kwInstallerCreationTime;
    const QString creationTime = QString::fromLatin1(field, int(qstrnlen(field, 32)));
    QString text;
    if (QDateTime::fromString(creationTime, QLatin1String("yyyy-MM-dd - HH:mm:ss")).isValid())
        text = QLatin1String("Installer creation time: ") + creationTime + QLatin1Char('\n');
    text += QLatin1String("Brix Version: \"1.0.0\", Installer base SHA1: \"6a5da82\", Build date: "
                          "\"Jan 29 2013\".");
    return text;
}

bool isVerboseArgument(const QStringList &arguments)
{
    return arguments.contains(QLatin1String("--verbose"))
        || arguments.contains(QLatin1String("-v"));
}

bool isControlScriptOption(const QString &argument)
{
    return argument == QLatin1String("--script") || argument == QLatin1String("Script");
}

// A control script stands for a build machine: nobody looks at the window, and only the exit
// code and standard error tell whether the run installed anything.
bool hasControlScriptArgument(const QStringList &arguments)
{
    return std::any_of(arguments.cbegin(), arguments.cend(), isControlScriptOption);
}

// Why the control script at path cannot be used, in one line that names it; empty when it can
// be read. A build machine sees nothing but this line and the exit code.
QString controlScriptProblem(const QString &path)
{
    const QFileInfo info(path);
    QString reason;
    if (!info.exists()) {
        reason = QLatin1String("the file does not exist");
    } else if (info.isDir()) {
        reason = QLatin1String("it is a folder, not a file");
    } else {
        QFile file(path);
        // outside every installation: the control script the command line names
        if (!file.open(QIODevice::ReadOnly))
            reason = QLatin1String("the file cannot be read: ") + file.errorString();
    }
    if (reason.isEmpty())
        return QString();
    return QStringLiteral("Cannot use the control script \"%1\": %2.")
        .arg(QDir::toNativeSeparators(path), reason);
}

// Why the temporary folder cannot be used, in one line that names it; empty when it can. Every
// download, extraction and temporary file of a run goes there: a TMPDIR that names no folder
// would make each of them fail in turn, late and with a file name that says nothing of TMPDIR.
QString temporaryFolderProblem()
{
    const QString variable = qEnvironmentVariable("TMPDIR");
    if (variable.isEmpty() || QFileInfo(variable).isDir())
        return QString();
    return QStringLiteral("TMPDIR names \"%1\", which is not a folder that exists: set TMPDIR to "
                          "a folder, or unset it.")
        .arg(variable);
}

// The list argument of the repository options: split at every ',' (empty parts kept). Empty,
// with its reason on standard error, when the option was the last argument or the list or an
// address in it is refused: each is read here as the engine will read it, so that none is
// taken in another sense than written, and the run ends before it asks any host.
QStringList repositories(const QStringList &arguments, int index)
{
    if (index < 0 || index >= arguments.size()) {
        std::cerr << "No repository specified" << std::endl;
        return QStringList();
    }
    QString problem;
    const QStringList list = Pakmor::Repository::listFromUserInput(arguments.at(index), &problem);
    for (int i = 0; problem.isEmpty() && i < list.size(); ++i)
        Pakmor::Repository::urlFromUserInput(list.at(i), &problem);
    if (!problem.isEmpty()) {
        std::cerr << problem.toLocal8Bit().constData() << std::endl;
        return QStringList();
    }
    for (const QString &repository : list) {
        qDebug().noquote() << QLatin1String("Adding custom repository: \"")
                + VexoUpdater::addressText(repository) + QLatin1Char('"');
    }
    return list;
}

// An argument with '=' is a value, even when it begins like an option: "--script=install.qs"
// sets the value "--script" and gives no control script, which nothing else would show on a
// build machine. It stays a value; this line says how the option is written.
void reportOptionTakenAsValue(const QString &argument, const QString &key, const QString &value)
{
    if (!key.startsWith(QLatin1String("--")))
        return;
    const QString text
        = QStringLiteral("\"%1\" is taken as the value \"%2\" set to \"%3\", not as "
                         "an option: an option and its argument are written "
                         "apart (%2 %3).")
              .arg(VexoUpdater::addressText(argument), key, VexoUpdater::addressText(value));
    std::cerr << VexoUpdater::withoutPasswords(text).toLocal8Bit().constData() << std::endl;
}

// Whether the run makes script engines: the wizard and the update check do (the components'
// scripts); the help text, the operation runner and the base replacement do not.
bool makesScriptEngines(const QStringList &arguments)
{
    for (const char *option :
         { "--help", "-h", "--runoperation", "--undooperation", "--update-setuphost" }) {
        if (arguments.contains(QLatin1String(option)))
            return false;
    }
    return true;
}

// The maintenance tool's modes other than its default, the complete removal.
enum class MaintenanceMode { None, Updater, PackageManager };

MaintenanceMode maintenanceModeOption(const QString &name)
{
    if (name == QLatin1String("--updater") || name == QLatin1String("Updater"))
        return MaintenanceMode::Updater;
    if (name == QLatin1String("--manage-packages") || name == QLatin1String("ManagePackages"))
        return MaintenanceMode::PackageManager;
    return MaintenanceMode::None;
}

// Why a maintenance tool does not run the mode option argument asks for, given the one chosen
// before it (spelt earlier); empty when it does. Taken as a value, or left beside another mode,
// the option would leave the tool in the mode it was not asked for, and its default removes
// everything.
QString maintenanceModeProblem(const QString &argument, const QString &key, const QString &earlier)
{
    const MaintenanceMode mode = maintenanceModeOption(key);
    if (argument.size() > key.size()) {
        return QStringLiteral(
                   "Refusing \"%1\": %2 chooses the maintenance tool's mode and takes no "
                   "value (written alone: %2).")
            .arg(argument, key);
    }
    if (!earlier.isEmpty() && maintenanceModeOption(earlier) != mode) {
        return QStringLiteral("Refusing %1 after %2: the maintenance tool runs in one mode at a "
                              "time.")
            .arg(argument, earlier);
    }
    return QString();
}

// The options that choose what the program does before any wizard: each is recognised only as
// written alone, apart from its arguments. Written with '=', it would be a value, and a
// maintenance tool would run its default mode, the complete removal, in its stead.
bool isProgramModeOption(const QString &key)
{
    static const char *const modes[]
        = { "--checkupdates", "--update-setuphost", "--runoperation", "--undooperation" };
    for (const char *mode : modes) {
        if (key == QLatin1String(mode))
            return true;
    }
    return false;
}

// Qt's own options, read by the application object of a graphical run (either spelling: "-style"
// or "--style") and by nobody where there is no display. Those that take the next argument are
// marked. The window-system ones of X11 stay behind on other platforms.
bool isQtOption(const QString &argument, bool *takesArgument)
{
    static const struct
    {
        const char *name;
        bool argument;
    } options[] = {
        { "platform", true },        { "platformpluginpath", true },
        { "platformtheme", true },   { "plugin", true },
        { "qwindowgeometry", true }, { "qwindowicon", true },
        { "qwindowtitle", true },    { "session", true },
        { "display", true },         { "geometry", true },
        { "title", true },           { "icon", true },
        { "style", true },           { "stylesheet", true },
        { "reverse", false },        { "widgetcount", false },
        { "testability", false },    { "nograb", false },
        { "dograb", false },
    };
    QString name = argument;
    if (name.startsWith(QLatin1String("--")))
        name.remove(0, 1);
    if (!name.startsWith(QLatin1Char('-')))
        return false;
    name.remove(0, 1);
    // These few are also written with their argument after '='.
    static const char *const withEquals[] = { "style", "stylesheet", "qmljsdebugger" };
    for (const char *option : withEquals) {
        if (name.startsWith(QLatin1String(option) + QLatin1Char('='))) {
            *takesArgument = false;
            return true;
        }
    }
    for (const auto &option : options) {
        if (name == QLatin1String(option.name)) {
            *takesArgument = option.argument;
            return true;
        }
    }
    return false;
}

void logResourceTree(const QString &heading, const QString &root)
{
    qDebug().noquote() << heading;
    const QStringList entries = QDir(root).entryList();
    for (const QString &entry : entries)
        qDebug().noquote() << QLatin1String("    ") + root + entry;
}

// The options of the graphical run, examined from the second entry on. core is null when
// the payload could not be read: the options are still checked, so that "--help" works and a
// wrong command line is reported, and the run ends with the payload's error afterwards.
// Returns an exit code when an option ends the run.
std::optional<int> applyOptions(const QStringList &arguments, Pakmor::PackageManagerCore *core,
                                QHash<QString, QString> *params, QString *controlScript)
{
    // The mode option that chose the maintenance tool's mode, as it was written.
    QString modeOption;
    const bool maintenanceTool = core && !core->isInstaller();
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument.isEmpty())
            continue;

        bool qtOptionArgument = false;
        const int equals = argument.indexOf(QLatin1Char('='));
        const QString key = equals >= 0 ? argument.left(equals) : argument;
        const MaintenanceMode mode = maintenanceModeOption(key);
        if (maintenanceTool && mode != MaintenanceMode::None) {
            const QString problem = maintenanceModeProblem(argument, key, modeOption);
            if (!problem.isEmpty()) {
                std::cerr << problem.toLocal8Bit().constData() << std::endl;
                return 1;
            }
            if (mode == MaintenanceMode::Updater)
                core->setUpdater();
            else
                core->setPackageManager();
            modeOption = argument;
        } else if (maintenanceTool && equals >= 0 && isProgramModeOption(key)) {
            const QString text = QStringLiteral("Refusing \"%1\": %2 chooses what the program "
                                                "does and is written alone, apart from its "
                                                "arguments, not with \"=\".")
                                     .arg(VexoUpdater::addressText(argument), key);
            std::cerr << text.toLocal8Bit().constData() << std::endl;
            return 1;
        } else if (isQtOption(argument, &qtOptionArgument)) {
            // The application object has taken it where there is a display; where there is none
            // nothing shows, and the run ends for want of a display after the options.
            if (qtOptionArgument)
                ++i;
        } else if (equals >= 0) {
            // The value is everything after the first '=': a path such as
            // "/builds/job=1/Kit" must reach the engine whole, or the run installs into, and
            // its removal later deletes, the folder where the value was cut.
            const QString value = argument.mid(equals + 1);
            params->insert(key, value);
            reportOptionTakenAsValue(argument, key, value);
            if (core) {
                const QString problem = Pakmor::setCommandLineValue(core, key, value);
                if (!problem.isEmpty()) {
                    std::cerr << problem.toLocal8Bit().constData() << std::endl;
                    return 1;
                }
            }
        } else if (isControlScriptOption(argument)) {
            ++i;
            if (i >= arguments.size()) {
                std::cerr << "No control script specified" << std::endl;
                return 1;
            }
            const QString problem = controlScriptProblem(arguments.at(i));
            if (!problem.isEmpty()) {
                std::cerr << problem.toLocal8Bit().constData() << std::endl;
                return 1;
            }
            *controlScript = arguments.at(i);
        } else if (argument == QLatin1String("--verbose") || argument == QLatin1String("-v")) {
            Pakmor::setVerbose(true);
        } else if (argument == QLatin1String("--proxy")) {
            if (core) {
                core->settings().setProxyType(Pakmor::Settings::ProxySystem);
                VexoUpdater::FileDownloaderFactory::instance();
                VexoUpdater::FileDownloaderFactory::setProxyFactory(core->proxyFactory());
            }
        } else if (argument == QLatin1String("--show-virtual-components")
                   || argument == QLatin1String("ShowVirtualComponents")) {
            QFont font;
            font.setItalic(true);
            Pakmor::PackageManagerCore::setVirtualComponentsFont(font);
            Pakmor::PackageManagerCore::setVirtualComponentsVisible(true);
        } else if (!core && mode != MaintenanceMode::None) {
            // Without the payload nobody knows whether this is a maintenance tool; the run ends
            // with the payload's error.
        } else if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            SetupHost::showUsage();
            return 0;
        } else if (argument == QLatin1String("--addTempRepository")
                   || argument == QLatin1String("--setTempRepository")) {
            ++i;
            const QStringList list = repositories(arguments, i);
            if (list.isEmpty())
                return 1;
            if (core) {
                core->setTemporaryRepositories(list,
                                               argument == QLatin1String("--setTempRepository"));
            }
        } else if (argument == QLatin1String("--addRepository")) {
            ++i;
            const QStringList list = repositories(arguments, i);
            if (list.isEmpty())
                return 1;
            if (core)
                core->addUserRepositories(list);
        } else if (argument == QLatin1String("--no-force-installations")) {
            Pakmor::PackageManagerCore::setNoForceInstallation(true);
        } else {
            std::cerr << "Unknown option: "
                      << VexoUpdater::addressText(argument).toLocal8Bit().constData() << std::endl;
            // A maintenance tool left to its default mode removes the whole installation: one
            // that does not know an option ("--update" for "--updater") ends instead of
            // guessing. An installer reports the option and goes on.
            if (maintenanceTool)
                return 1;
        }
    }
    return std::nullopt;
}

// -- interrupts: Ctrl-C, a closed terminal or a canceled build job are the user's Cancel

const int scCanceledExitCode = 3;

// What an interrupt came to, as its line says it.
enum class InterruptOutcome {
    Canceled, // nothing done, or rolled back
    RemovalCanceled, // a removal stopped before its end, or before it began
    NotCanceled, // the run went on to its own end before the cancel took effect
    RunHadEnded,
};

// The one line on standard error that says why the run ends as it does; it tells what the exit
// code tells.
QString reportInterrupt(const QString &signalName, InterruptOutcome outcome)
{
    QString text;
    switch (outcome) {
    case InterruptOutcome::Canceled:
        text = QStringLiteral("Interrupted by %1: the run is canceled, as with Cancel.");
        break;
    case InterruptOutcome::RemovalCanceled:
        text = QStringLiteral("Interrupted by %1: the removal is canceled, as with Cancel: what it "
                              "had not removed yet stays installed, with the maintenance tool.");
        break;
    case InterruptOutcome::NotCanceled:
        text = QStringLiteral("Interrupted by %1 as the run was ending: it was not canceled, and "
                              "its outcome stands.");
        break;
    case InterruptOutcome::RunHadEnded:
        text = QStringLiteral("Interrupted by %1 after the run had ended: its outcome stands.");
        break;
    }
    // A limit of the system is named with its value: the line is the run's reason.
    const QString limit = Pakmor::InterruptWatch::limitReached(signalName);
    text = text.arg(limit.isEmpty() ? signalName
                                    : QStringLiteral("%1 (%2 was reached)").arg(signalName, limit));
    std::cerr << text.toLocal8Bit().constData() << std::endl;
    return text;
}

// The exit code of a run that signalName canceled: 3 for a person's cancel; a limit of the system
// that ended the run (rolled back all the same) makes it a failure.
int canceledExitCode(const QString &signalName)
{
    return Pakmor::InterruptWatch::limitReached(signalName).isEmpty() ? scCanceledExitCode : 1;
}

// Before the wizard is up there is nothing to roll back: the start just ends as canceled.
int endInterruptedStart(const Pakmor::InterruptWatch &watch)
{
    reportInterrupt(watch.firstSignalName(), InterruptOutcome::Canceled);
    return canceledExitCode(watch.firstSignalName());
}

// The console modes (the update check, the operation runner, the replacement of the program)
// take a request to end as their cancel: the first one stops what the mode does, and the ones
// after it change nothing more.
void cancelOnInterrupts(Pakmor::InterruptWatch *interrupts, QObject *context,
                        const std::function<void()> &cancel)
{
    QObject::connect(interrupts, &Pakmor::InterruptWatch::signalReceived, context,
                     [cancel](const QString &, bool first) {
                         if (first)
                             cancel();
                     });
}

// The exit code of a console mode that may have been interrupted, with the line that says so: a
// mode that the cancel stopped ends as canceled; one that had done its work keeps its outcome.
int endConsoleMode(const Pakmor::InterruptWatch &watch, int exitCode, bool canceled)
{
    if (!watch.interrupted())
        return exitCode;
    if (canceled) {
        reportInterrupt(watch.firstSignalName(), InterruptOutcome::Canceled);
        return canceledExitCode(watch.firstSignalName());
    }
    reportInterrupt(watch.firstSignalName(), InterruptOutcome::NotCanceled);
    return exitCode;
}

// -- the run-once rule

// "process 12" or "processes 12, 14".
QString runOnceProcessList(const QList<int> &ids)
{
    QStringList texts;
    for (const int id : ids)
        texts << QString::number(id);
    return (ids.size() == 1 ? QLatin1String("process ") : QLatin1String("processes "))
        + texts.join(QLatin1String(", "));
}

// The run a person waits for behind a process of this program. A privileged helper (the
// "--startserver" mode, root's) is a process of the program that runs for another run, maybe of
// another user, which started it through a launcher (sudo, pkexec) and holds the target: that
// run, the first process of the program up its line of parents that is no helper, is named.
// Any other process is a run of its own.
int runBehind(int pid, const QList<VexoUpdater::ProcessInfo> &processes)
{
    const auto isHelper = [](int id) {
        return VexoUpdater::processArguments(id).value(1)
            == Pakmor::HelperProtocol::scStartServerArgument;
    };
    if (!isHelper(pid))
        return pid;
    const ProcessnameEquals sameProgram(QCoreApplication::applicationFilePath());
    int ancestor = pid;
    // A launcher puts one or two processes of its own between them.
    for (int step = 0; step < 8; ++step) {
        ancestor = VexoUpdater::parentProcessId(ancestor);
        if (ancestor <= 1)
            break;
        for (const VexoUpdater::ProcessInfo &process : processes) {
            if (process.id == ancestor && sameProgram(process) && !isHelper(ancestor))
                return ancestor;
        }
    }
    return pid;
}

// The processes to name for the instances in ids, once each.
QList<int> runsBehind(const QList<int> &ids)
{
    const QList<VexoUpdater::ProcessInfo> processes = VexoUpdater::runningProcesses();
    QList<int> runs;
    for (const int id : ids) {
        const int run = runBehind(id, processes);
        if (!runs.contains(run))
            runs.append(run);
    }
    return runs;
}

// Waits until the instances of this program that this user started before this one have
// ended. An unattended start (a control script, or a window nobody can see) says at once which
// processes it waits for, and again when one of them ends, and gives up when none of them has
// ended within the idle limit: nobody is there to wait for it, and a build machine must not
// hang on a program left running. Returns an exit code when the start ends here.
std::optional<int> waitForEarlierInstances(const VexoRunOnceChecker &runCheck,
                                           const Pakmor::InterruptWatch &interruptWatch,
                                           bool unattended)
{
    const QByteArray program = QCoreApplication::applicationFilePath().toLocal8Bit();
    const int limitSeconds = Pakmor::UnattendedIdleWatch::configuredLimitSeconds();
    QList<int> waitingFor;
    // What the lines name for them.
    QList<int> waitingForRuns;
    QElapsedTimer sinceLastEnd;
    for (;;) {
        const QList<int> earlier = runCheck.earlierInstances();
        if (earlier.isEmpty())
            return std::nullopt;
        if (earlier != waitingFor) {
            waitingFor = earlier;
            waitingForRuns = runsBehind(waitingFor);
            sinceLastEnd.start();
            if (unattended) {
                std::cerr << "Waiting for "
                          << runOnceProcessList(waitingForRuns).toLocal8Bit().constData()
                          << " to end: it runs " << program.constData()
                          << " too, and the program runs once at a time." << std::endl;
            }
        }
        if (interruptWatch.interrupted())
            return endInterruptedStart(interruptWatch);
        if (unattended && sinceLastEnd.hasExpired(qint64(limitSeconds) * 1000)) {
            std::cerr << "Not started: "
                      << runOnceProcessList(waitingForRuns).toLocal8Bit().constData()
                      << " still runs " << program.constData() << " after " << limitSeconds
                      << " seconds, and nobody is there to wait longer." << std::endl;
            return 1;
        }
        QThread::msleep(scRunOnceCheckInterval);
    }
}

// A start nobody attends: a control script stands for a build machine, and without a display,
// or on a platform that shows no window, nobody sees what the start does.
bool runOnceUnattended(const QStringList &arguments, bool display)
{
    if (hasControlScriptArgument(arguments) || !display)
        return true;
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

// The requests to end that come from outside during the wizard: the interrupts, the display
// going away, the window destroyed. The first cancels as the wizard's Cancel answered Yes does;
// the ones after it must not cut the rollback short, which only SIGKILL can (the next start
// repairs what that leaves). A request that cancels has its line written when the program ends
// (reportCanceledInterrupt()): a run at its last step, writing the maintenance tool, completes
// all the same.
class EndRequests
{
public:
    void setGui(Pakmor::PackageManagerGui *gui) { m_gui = gui; }

    void request(const QString &cause)
    {
        if (m_requested) {
            qDebug().noquote() << QLatin1String("Interrupted again by ") + cause
                    + QLatin1String(": ignored while the run ends.");
            return;
        }
        m_requested = true;
        if (!m_gui->endOnInterrupt()) {
            qDebug().noquote() << reportInterrupt(cause, InterruptOutcome::RunHadEnded);
            return;
        }
        m_canceling = cause;
        qDebug().noquote() << QLatin1String("Interrupted by ") + cause
                + QLatin1String(": the run is being canceled.");
    }

    // What canceled the run; empty when nothing did.
    QString canceling() const { return m_canceling; }

private:
    Pakmor::PackageManagerGui *m_gui = nullptr;
    bool m_requested = false;
    QString m_canceling;
};

// Connected for the life of the wizard.
void endOnRequests(Pakmor::InterruptWatch *interrupts, Pakmor::WindowSystemWatch *windowSystem,
                   EndRequests *requests, Pakmor::PackageManagerGui *gui)
{
    requests->setGui(gui);
    QObject::connect(
        interrupts, &Pakmor::InterruptWatch::signalReceived, gui,
        [requests](const QString &signalName, bool) { requests->request(signalName); });
    QObject::connect(windowSystem, &Pakmor::WindowSystemWatch::displayWentAway, gui, [requests]() {
        // Nobody can see a box any more: what the run still asks is rejected
        // on nobody's behalf.
        Pakmor::MessageBoxHandler::instance()->rejectForAbsentUser();
        requests->request(QStringLiteral("the loss of the display"));
    });
    QObject::connect(windowSystem, &Pakmor::WindowSystemWatch::windowDestroyed, gui, [requests]() {
        requests->request(QStringLiteral("the destruction of its window"));
    });
}

void reportCanceledInterrupt(const QString &signalName, int exitCode, bool removal)
{
    if (signalName.isEmpty())
        return;
    InterruptOutcome outcome = InterruptOutcome::NotCanceled;
    if (exitCode == scCanceledExitCode)
        outcome = removal ? InterruptOutcome::RemovalCanceled : InterruptOutcome::Canceled;
    qDebug().noquote() << reportInterrupt(signalName, outcome);
}

// -- the graphical run

int runGraphical(int argc, char *argv[], QStringList arguments, VexoRunOnceChecker &runCheck)
{
    // Held until the watch below takes them: making the application object takes a while, and
    // a request meanwhile would end the process by its default rather than cancel the start.
    Pakmor::InterruptWatch::holdRequests();
    // Without a display Qt's window-system plugin would abort the process. The run then goes
    // as far as the options on a console application, so that "--help" prints the usage and a
    // wrong command line is reported, and ends before any window would be shown. A run that a
    // control script drives shows its windows to nobody anyway: without a display it runs on
    // the offscreen platform, as the README's "sudo <maintenance tool>" does through sudo's reset
    // environment, which keeps no QT_QPA_PLATFORM.
    bool display = Pakmor::displayAvailable(arguments);
    if (!display && hasControlScriptArgument(arguments)) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        display = true;
    }
    std::unique_ptr<MyApplication> app;
    std::unique_ptr<MyCoreApplication> consoleApp;
    if (display) {
        Pakmor::WindowSystemWatch::prepare(arguments);
        app = std::make_unique<MyApplication>(argc, argv);
        arguments = QCoreApplication::arguments();
    } else {
        consoleApp = std::make_unique<MyCoreApplication>(argc, argv);
    }
    QCoreApplication *const application = QCoreApplication::instance();
    Pakmor::InterruptWatch interruptWatch;
    // The process ends with the outcome of this start, also when a request comes after the
    // watch has gone: the log is still to be written then, and the exit code to be given.
    interruptWatch.keepToTheEnd();

    // One instance at a time. A program started again (by the self-restarter above all) waits
    // for the one before it; a further start while one waits leaves at once.
    if (runCheck.isRunning(VexoRunOnceChecker::ProcessList)) {
        if (runCheck.isRunning(VexoRunOnceChecker::LockFile)) {
            // A start that does nothing says so; for a script's run it is a failure, so that a
            // build machine never takes it for an installation.
            std::cerr << "Not started: "
                      << QCoreApplication::applicationFilePath().toLocal8Bit().constData()
                      << " is already running and another start waits for it to end." << std::endl;
            return hasControlScriptArgument(arguments) ? 1 : 0;
        }
        // No lock file (a working folder this user cannot write): nothing tells whether another
        // start waits there, and this one waits as every start does, saying why it holds none.
        const QString lockProblem = runCheck.lockFileProblem();
        if (!lockProblem.isEmpty()) {
            std::cerr << lockProblem.toLocal8Bit().constData() << " (in the working folder "
                      << QDir::currentPath().toLocal8Bit().constData()
                      << "): this start waits without it." << std::endl;
        }
        // Only for the instances started before this one: starts from other working folders
        // each hold a lock of their own and wait, and would otherwise wait for each other.
        const std::optional<int> ended = waitForEarlierInstances(
            runCheck, interruptWatch, runOnceUnattended(arguments, display));
        if (ended)
            return *ended;
    }

    const bool verbose = isVerboseArgument(arguments);
    if (verbose) {
        if (app)
            app->setVerbose();
        Pakmor::setVerbose(true);
    }

    auto *qtTranslator = new QTranslator(application);
    qtTranslator->load(QLatin1String(":/translations/qt_") + QLocale::system().name());
    QCoreApplication::installTranslator(qtTranslator);

    const QString englishOverrides = QLatin1String(":/translations/en_us.qm");
    if (QFile::exists(englishOverrides)) {
        auto *translator = new QTranslator(application);
        translator->load(englishOverrides);
        QCoreApplication::installTranslator(translator);
    }

    const QString language = QLocale().name().toLower();
    const QString localeTranslation
        = QLatin1String(":/translations/") + language + QLatin1String(".qm");
    if (QFile::exists(localeTranslation)) {
        auto *translator = new QTranslator(application);
        translator->load(localeTranslation);
        QCoreApplication::installTranslator(translator);
    }

    // Before the messages below: they go to the log and, in verbose mode, to standard output.
    Pakmor::init();

    if (verbose) {
        qDebug().noquote() << versionText();
        // An argument may be an address with its password.
        QStringList shownArguments;
        for (const QString &argument : qAsConst(arguments))
            shownArguments.append(VexoUpdater::addressText(argument));
        qDebug() << "Arguments:" << shownArguments;
        qDebug().noquote() << QLatin1String("Language: \"") + language + QLatin1Char('"');
        logResourceTree(QLatin1String("Resource tree before loading the in-binary resource:"),
                        QLatin1String(":/"));
    }

    // A payload that cannot be read ends the run, after the options have been looked at.
    std::unique_ptr<Pakmor::BinaryContent> content;
    std::exception_ptr payloadError;
    try {
        content = std::make_unique<Pakmor::BinaryContent>(
            Pakmor::BinaryContent::readAndRegisterFromBinary(Pakmor::bundlePayloadPath()));
    } catch (...) {
        payloadError = std::current_exception();
    }

    std::unique_ptr<Pakmor::PackageManagerCore> core;
    if (content) {
        core = std::make_unique<Pakmor::PackageManagerCore>(content->magicMarker(),
                                                            content->performedOperations());
        if (verbose) {
            logResourceTree(QLatin1String("Resource tree after loading the in-binary resource:"),
                            QLatin1String(":/"));
            const QStringList metadata = QDir(QLatin1String(":/metadata/")).entryList();
            for (const QString &entry : metadata)
                qDebug().noquote() << QLatin1String("    :/metadata/") + entry;
        }
    }

    QHash<QString, QString> params;
    QString controlScript;
    if (const std::optional<int> exitCode
        = applyOptions(arguments, core.get(), &params, &controlScript)) {
        // A command line that ends the run changes nothing, the log in the target included.
        if (core && *exitCode != 0)
            core->refuseStart(QString());
        return *exitCode;
    }
    if (payloadError)
        std::rethrow_exception(payloadError);
    // Without its configuration the engine knows neither repositories nor a target, and nothing
    // a script does mends that: such a run ends here, with the reason, rather than on the first
    // page, where nobody would read it.
    if (!controlScript.isEmpty() && !core->configurationError().isEmpty()) {
        core->setFailed(core->configurationError());
        std::cerr << VexoUpdater::withoutPasswords(core->error()).toLocal8Bit().constData()
                  << std::endl;
        return 1;
    }
    // A maintenance tool acts only on the installation that holds it, and an installation's
    // records stay inside it: a start that would break either ends here, before anything
    // changes, with or without a window.
    const QString refusal = core->startRefusal();
    if (!refusal.isEmpty()) {
        core->refuseStart(refusal);
        std::cerr << refusal.toLocal8Bit().constData() << std::endl;
        return 1;
    }
    if (!display) {
        std::cerr << "Cannot start the graphical installer: no display was found." << std::endl;
        return 1;
    }

    // The tab controller goes before the engine: its destructor writes a maintenance tool that
    // an update or package-manager run left pending.
    int exitCode = 1;
    bool writePending = false;
    bool removal = false;
    // The wizard has closed: set from its finished signal, which may come before the loop.
    bool wizardEnded = false;
    Pakmor::WindowSystemWatch windowSystemWatch;
    EndRequests endRequests;
    {
        if (interruptWatch.interrupted())
            return endInterruptedStart(interruptWatch);
        TabController controller;
        controller.setManager(core.get());
        controller.setManagerParams(params);
        controller.setControlScript(controlScript);
        Pakmor::PackageManagerGui *const gui = core->isInstaller()
            ? static_cast<Pakmor::PackageManagerGui *>(new InstallerGui(core.get()))
            : new MaintenanceGui(core.get());
        controller.setGui(gui);
        endOnRequests(&interruptWatch, &windowSystemWatch, &endRequests, gui);
        // A control script prepares the wizard for a run that nobody sees when it is loaded.
        if (controlScript.isEmpty())
            gui->prepareForRunWithoutScript();
        // The program ends with the wizard: a window a script left open (a form taken out of
        // its page, a window of its own) must not keep a run that has ended alive.
        QApplication::setQuitOnLastWindowClosed(false);
        QObject::connect(gui, &QDialog::finished, application,
                         [&wizardEnded]() { wizardEnded = true; });
        QObject::connect(gui, &QDialog::finished, application, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        controller.init();
        windowSystemWatch.watchWindow(gui);

        // A request taken while the wizard was set up (events run there: the pages, the
        // control script) has closed it already, and the quit that followed may have been run
        // before the loop, which forgets it: the loop would go on behind a closed window until
        // the idle limit ends the run as a failure.
        const int result = wizardEnded ? 0 : QApplication::exec();
        if (result != 0)
            return result;
        if (core->finishedWithSuccess())
            exitCode = 0;
        else if (core->status() == Pakmor::PackageManagerCore::Canceled)
            exitCode = scCanceledExitCode;
        writePending = core->uninstallerWritePending();
        removal = core->isUninstaller();
    }
    // A maintenance tool that could not be written (the engine said why) is no success.
    if (writePending && core->uninstallerWritePending())
        exitCode = 1;
    reportCanceledInterrupt(endRequests.canceling(), exitCode, removal);
    if (exitCode == scCanceledExitCode && !endRequests.canceling().isEmpty())
        exitCode = canceledExitCode(endRequests.canceling());
    // The engine names its log when it goes.
    core.reset();
    Pakmor::writeInstallationLog();
    return exitCode;
}

int dispatch(int argc, char *argv[], const QStringList &arguments, VexoRunOnceChecker &runCheck)
{
    if (arguments.contains(QLatin1String("--version"))) {
        SetupHost::showVersion(versionText());
        return 0;
    }

    // Before anything of a run is made: a limit met later would end the run half way, or end
    // the process (startlimits.h).
    const bool helper = arguments.size() >= 3 && arguments.at(1) == QLatin1String("--startserver");
    const QString limits = Pakmor::startLimitProblem(!helper && makesScriptEngines(arguments));
    if (!limits.isEmpty()) {
        std::cerr << limits.toLocal8Bit().constData() << std::endl;
        return 1;
    }

    if (helper) {
        MyCoreApplication app(argc, argv);
        return Pakmor::helperMain(arguments);
    }

    if (arguments.contains(QLatin1String("--proxy")))
        QNetworkProxyFactory::setUseSystemConfiguration(true);

    const QString temporaryFolder = temporaryFolderProblem();
    if (!temporaryFolder.isEmpty()) {
        std::cerr << temporaryFolder.toLocal8Bit().constData() << std::endl;
        return 1;
    }

    if (arguments.contains(QLatin1String("--checkupdates"))) {
        Pakmor::InterruptWatch::holdRequests();
        MyCoreApplication app(argc, argv);
        Pakmor::InterruptWatch interruptWatch;
        interruptWatch.keepToTheEnd();
        if (runCheck.isRunning(VexoRunOnceChecker::ProcessList))
            return 0;
        Pakmor::Updater updater;
        updater.setVerbose(isVerboseArgument(arguments));
        cancelOnInterrupts(&interruptWatch, &updater, [&updater] { updater.cancel(); });
        if (interruptWatch.interrupted())
            return endInterruptedStart(interruptWatch);
        const int exitCode = updater.checkForUpdates() ? 0 : 1;
        return endConsoleMode(interruptWatch, exitCode, updater.wasCanceled());
    }

    if (arguments.contains(QLatin1String("--runoperation"))
        || arguments.contains(QLatin1String("--undooperation"))) {
        Pakmor::InterruptWatch::holdRequests();
        MyCoreApplication app(argc, argv);
        Pakmor::InterruptWatch interruptWatch;
        interruptWatch.keepToTheEnd();
        Pakmor::OperationRunner runner;
        runner.setVerbose(isVerboseArgument(arguments));
        cancelOnInterrupts(&interruptWatch, &app, [&runner] { runner.cancel(); });
        if (interruptWatch.interrupted())
            return endInterruptedStart(interruptWatch);
        const int exitCode = runner.runOperation(arguments);
        return endConsoleMode(interruptWatch, exitCode, runner.wasCanceled());
    }

    if (arguments.contains(QLatin1String("--update-setuphost"))) {
        Pakmor::InterruptWatch::holdRequests();
        MyCoreApplication app(argc, argv);
        Pakmor::InterruptWatch interruptWatch;
        interruptWatch.keepToTheEnd();
        if (runCheck.isRunning(VexoRunOnceChecker::ProcessList))
            return 0;
        // Its messages go to the log like those of every other mode, and to standard output
        // only in verbose mode.
        Pakmor::installMessageHandler();
        SetupHost setupHost;
        cancelOnInterrupts(&interruptWatch, &setupHost, [&setupHost] { setupHost.cancel(); });
        if (interruptWatch.interrupted())
            return endInterruptedStart(interruptWatch);
        const int exitCode = setupHost.replaceMaintenanceToolBinary(arguments);
        return endConsoleMode(interruptWatch, exitCode, exitCode == scCanceledExitCode);
    }

    return runGraphical(argc, argv, arguments, runCheck);
}

} // namespace

int main(int argc, char *argv[])
{
    // In every mode, the privileged helper's too: output piped into a command that has ended is
    // lost, never the run.
    VexoUpdater::failWritesToGonePipeReaders();
    const QStringList arguments = Pakmor::parseCommandLineArgs(argc, argv);
    VexoSelfRestarter restarter(argc, argv);
    VexoRunOnceChecker runCheck { QLatin1String(scLockFileName) };

    int exitCode = 1;
    try {
        exitCode = dispatch(argc, argv, arguments, runCheck);
    } catch (const Pakmor::Error &e) {
        std::cerr << VexoUpdater::withoutPasswords(e.message()).toLocal8Bit().constData()
                  << std::endl;
    } catch (const std::exception &e) {
        std::cerr << e.what() << std::endl;
    } catch (...) {
        std::cerr << "Unknown error, aborting." << std::endl;
    }

    // The log goes to its file here (where a graphical run has not written it already), after
    // the engine has named it: left to the end of the process, it would be written while Qt's
    // own static data (the date texts of its header) is being destroyed.
    Pakmor::writeInstallationLog();
    return exitCode;
}
