// kw-windowsystemloop: a window of the shell's window-system watch while another library runs
// GLib's main loop on the main thread, as a GTK dialog of the platform theme does (a native file
// dialog). It shows a window, runs GLib's default main loop, prints "window <id>" from a timer of
// Qt's once that loop runs, and then waits there for what the watch reports: "display went away"
// or "window destroyed", exit code 0. Nothing reported within 90 seconds: "nothing reported",
// exit code 1.
#include "setuphost/windowsystemwatch.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <glib.h>

#include <iostream>

namespace {

struct LoopRun
{
    GMainLoop *loop = nullptr;
    const char *reported = nullptr;
};

gboolean giveUp(gpointer data)
{
    g_main_loop_quit(static_cast<LoopRun *>(data)->loop);
    return G_SOURCE_REMOVE;
}

} // namespace

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    Pakmor::WindowSystemWatch::prepare(arguments);
    QApplication application(argc, argv);
    Pakmor::WindowSystemWatch watch;
    QWidget window;
    window.resize(320, 200);
    window.show();
    watch.watchWindow(&window);

    LoopRun run;
    run.loop = g_main_loop_new(nullptr, FALSE);
    QObject::connect(&watch, &Pakmor::WindowSystemWatch::displayWentAway, [&run]() {
        run.reported = "display went away";
        g_main_loop_quit(run.loop);
    });
    QObject::connect(&watch, &Pakmor::WindowSystemWatch::windowDestroyed, [&run]() {
        run.reported = "window destroyed";
        g_main_loop_quit(run.loop);
    });
    QTimer::singleShot(0, [&window]() { std::cout << "window " << window.winId() << std::endl; });
    g_timeout_add_seconds(90, giveUp, &run);
    g_main_loop_run(run.loop);
    g_main_loop_unref(run.loop);

    std::cout << (run.reported ? run.reported : "nothing reported") << std::endl;
    return run.reported ? 0 : 1;
}
