// A control script, the file that "--script" names, in the installer's own wizard on the
// offscreen platform: the shell's tab controller loads it into the wizard and shows it, then
// Next is clicked a few times, each click followed by the events it caused (deferred deletions
// included) for a bounded time. A script reaches the engine, the wizard, its pages, the
// message-box handler and the tab controller; whatever it does with them must neither crash
// the process nor delete them under it.
//
// The script interface can also start programs, stop processes, run installation operations,
// fetch from repositories it names and switch the engine into removing an installation. None
// of that may run here, so an input is skipped when it names one of those members, or when it
// could build a member's name at run time ('[', escapes, eval and the like): every other
// member it calls stands in it literally. A watchdog aborts a script that runs too long and
// closes a modal window that would wait for a person.
#include "fuzz/fuzzcommon.h"

#include "common/wizardfixture.h"
#include "installer/payload/errors.h"
#include "installer/wizard/packagemanagergui.h"
#include "setuphost/installergui.h"
#include "setuphost/tabcontroller.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QScriptEngine>
#include <QTimer>
#include <QWidget>

extern "C" {
bool kwFuzzUsesWidgets = true;
}

namespace {

const int scNextClicks = 4;
const int scStepMs = 100;
const int scScriptBudgetMs = 2000;

const char *const scOutsideReach[] = {
    // programs, processes and operations
    "execute",
    "Detached",
    "kill",
    "Operation",
    // repositories, and the modes that remove or replace an installation
    "Repositor",
    "setUninstaller",
    "setUpdater",
    "setPackageManager",
    // names built at run time
    "[",
    "\\",
    "eval",
    "Function",
    "constructor",
    "Descriptor",
    "__",
};

bool staysInside(const QByteArray &script)
{
    for (const char *word : scOutsideReach) {
        if (script.contains(word))
            return false;
    }
    return true;
}

// Events for a bounded time, then the deferred deletions, which only an event loop of the
// level that scheduled them would run.
void settle()
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < scStepMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, scStepMs);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray script = KwFuzz::bytes(data, size);
    if (!staysInside(script))
        return -1;
    const QString dir = KwFuzz::scratchDir();
    static const bool homeSet = [&dir]() {
        const QByteArray home = QFile::encodeName(dir + QStringLiteral("/home"));
        QDir().mkpath(QString::fromLocal8Bit(home));
        qputenv("HOME", home);
        qputenv("XDG_CONFIG_HOME", home + "/.config");
        qputenv("XDG_DATA_HOME", home + "/.local/share");
        qputenv("XDG_CACHE_HOME", home + "/.cache");
        return true;
    }();
    Q_UNUSED(homeSet)
    KwFuzz::removeTree(dir + QStringLiteral("/target"));
    const QString path = KwFuzz::writeInput(QStringLiteral("control.qs"), data, size);

    KwTest::WizardEngine engine(KwTest::WizardEngine::InstallerMarker,
                                dir + QStringLiteral("/target"));
    if (!engine.isValid())
        KwFuzz::fail(QStringLiteral("the fixture's engine could not be made"));
    QPointer<Pakmor::PackageManagerGui> gui = new InstallerGui(engine.core());
    QScriptEngine *const scriptEngine = gui->controlScriptEngine();
    TabController controller;
    controller.setManager(engine.core());
    controller.setGui(gui);
    controller.setControlScript(path);

    QElapsedTimer elapsed;
    elapsed.start();
    QTimer watchdog;
    QObject::connect(&watchdog, &QTimer::timeout, [&elapsed, scriptEngine]() {
        if (elapsed.elapsed() < scScriptBudgetMs)
            return;
        scriptEngine->abortEvaluation();
        if (QWidget *const modal = QApplication::activeModalWidget())
            modal->close();
    });
    watchdog.start(scStepMs);
    // A script in a loop lets the watchdog run.
    scriptEngine->setProcessEventsInterval(scStepMs);

    try {
        controller.init();
    } catch (const Pakmor::Error &) {
        return 0;
    }
    settle();
    for (int i = 0; i < scNextClicks && gui; ++i) {
        if (QAbstractButton *const next = gui->button(QWizard::NextButton))
            next->click();
        settle();
    }
    return 0;
}
