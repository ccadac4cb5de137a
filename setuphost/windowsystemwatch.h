// What the window system does to a graphical run from outside, turned into events of its main
// thread: the display goes away (the X server ends, the user logs out of the desktop, xkill
// closes the connection) or a window of the program is destroyed without being asked to close
// (xdotool windowclose). Left to Qt, the first ends the process with exit(1) from the window
// system's code while an extraction runs on in another thread, which then crashes: no
// rollback, a half-made target without a maintenance tool. The second leaves the process
// running without the window: the wizard's own, and a later start waits behind it out of
// sight; a modal dialog's or message box's, and the window beneath waits for it for ever. The
// owner treats the display's loss and the wizard's destroyed window as a request to end, as an
// interrupt is treated: the run is canceled and rolled back, and the program ends. Any other
// top-level window destroyed so is closed by the watch as the window manager's close would
// close it: a dialog is canceled, a message box gets its Escape button; one without such a
// button is rejected, without an answer.
//
// prepare() runs before the application object is made: on X11 the main thread then gets an
// event dispatcher of the watch's own, which hands the window system's events to Qt only while
// the connection stands, and reports its loss instead, also while another library runs GLib's
// main loop (a GTK dialog of the platform theme). After a loss nothing is drawn or read on the
// display any more; the event loop goes on for the run's timers, threads and queued work. One
// watch at a time, made on the main thread after the application object.
#ifndef KW_SETUPHOST_WINDOWSYSTEMWATCH_H
#define KW_SETUPHOST_WINDOWSYSTEMWATCH_H

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>

class QWidget;

namespace Pakmor {

class WindowSystemWatch : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(WindowSystemWatch)

public:
    // Before the application object of a graphical run with these arguments. Does nothing
    // where the platform chosen is one whose loss is not watched (offscreen, minimal).
    static void prepare(const QStringList &arguments);

    explicit WindowSystemWatch(QObject *parent = nullptr);
    ~WindowSystemWatch() override;

    // Reports windowDestroyed() when window's native window is destroyed from outside (the
    // program's other top-level windows are closed then, as said above).
    void watchWindow(QWidget *window);

    // Whether the display was lost since prepare().
    static bool displayLost();

Q_SIGNALS:
    // Each once, from the event loop.
    void displayWentAway();
    void windowDestroyed();

private:
    void windowGone(QWidget *window);

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Pakmor

#endif // KW_SETUPHOST_WINDOWSYSTEMWATCH_H
