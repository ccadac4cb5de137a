#include "setuphost/windowsystemwatch.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDebug>
#include <QDialog>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <QtCore/private/qabstracteventdispatcher_p.h>
#include <QtCore/private/qeventdispatcher_unix_p.h>
#include <QtCore/private/qtcore-config_p.h>
#if QT_CONFIG(glib)
#include <QtCore/private/qeventdispatcher_glib_p.h>
#include <glib.h>
#endif
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformintegration.h>
#include <qpa/qplatformnativeinterface.h>
#include <qpa/qwindowsysteminterface.h>

#include <xcb/xcb.h>

#include <dlfcn.h>

#include <functional>

// How the watch reads the window system's events. Qt's X11 platform reads them in the event
// dispatcher it makes for the main thread: without GLib on every pass of the loop, with GLib in
// a source of GLib's main loop. Its first step ends the process with exit(1) when the connection
// is broken. The watch makes the main thread's dispatcher itself and asks the platform for its
// dispatcher without GLib (QPlatformIntegration::createEventDispatcher() while QT_NO_GLIB is
// set), through which it reads the events once libxcb's own check has found the connection
// standing. It uses only what the platform offers every program: its integration object, its
// native resources and a dispatcher's virtual functions; nothing of the X11 library's classes,
// so the program links without that library's type information, in every build.
//
// This holds for Qt 5.15, the version the program is built against (CMake asks for it): its X11
// platform reads its events in the dispatcher it makes, and makes one without GLib where
// QT_NO_GLIB is set. With a Qt library of another version the watch stays out of the way: one
// line says that the display is not watched, Qt keeps its own dispatcher, the windows work, and
// a lost display ends the process as Qt ends it (exit code 1). Where the platform hands out a
// dispatcher with GLib all the same, the line is written too, and that dispatcher reads the
// events as Qt's own does: the windows work, and the display's loss is not watched.

namespace Pakmor {

namespace {

using ConnectionHasError = int (*)(xcb_connection_t *);

// libxcb's check of a connection, looked up when a graphical run prepares for X11: linked
// directly, libxcb would be loaded by every start of the program, most of which show no
// window.
ConnectionHasError resolveConnectionCheck()
{
    // The handle stays open: the platform keeps the library loaded anyway.
    void *const xcb = ::dlopen("libxcb.so.1", RTLD_LAZY);
    return xcb ? reinterpret_cast<ConnectionHasError>(::dlsym(xcb, "xcb_connection_has_error"))
               : nullptr;
}

// Whether the Qt library in use is of the minor version this program was built against.
bool qtAsBuilt()
{
    const QStringList version = QString::fromLatin1(qVersion()).split(QLatin1Char('.'));
    return version.size() >= 2 && version.at(0).toInt() == QT_VERSION_MAJOR
        && version.at(1).toInt() == QT_VERSION_MINOR;
}

// Qt also opens the display through Xlib, which it closes with the application object. Xlib
// learns of the broken connection only then, and its handler of that (Qt's, which ends the
// process with exit(1)) would end a run that has just rolled back. After a loss it says nothing
// and goes on.
int ignoreXlibIOError(void *)
{
    return 0;
}

void keepXlibIOErrorFromEnding(void *, void *) { }

void quietenXlib()
{
    void *const x11 = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    QPlatformNativeInterface *const native = QGuiApplication::platformNativeInterface();
    void *const display = native ? native->nativeResourceForIntegration("display") : nullptr;
    if (!x11 || !display)
        return;
    using IOErrorHandler = int (*)(void *);
    using ExitHandler = void (*)(void *, void *);
    const auto setHandler
        = reinterpret_cast<IOErrorHandler (*)(IOErrorHandler)>(::dlsym(x11, "XSetIOErrorHandler"));
    const auto setExitHandler = reinterpret_cast<void (*)(void *, ExitHandler, void *)>(
        ::dlsym(x11, "XSetIOErrorExitHandler"));
    if (setHandler)
        setHandler(ignoreXlibIOError);
    if (setExitHandler)
        setExitHandler(display, keepXlibIOErrorFromEnding, nullptr);
}

// What the dispatchers below share with the watch.
struct WatchState
{
    static bool s_lost;
    static QPointer<WindowSystemWatch> s_watch;
};

bool WatchState::s_lost = false;
QPointer<WindowSystemWatch> WatchState::s_watch;

// The window system's side of the main thread's dispatcher: the platform's dispatcher without
// GLib, asked for each time the window system's events are to be read. A broken connection is
// reported once, and the window system is left alone from then on. The connection is looked at
// a few instructions before Qt's code looks again: one that breaks exactly in between still
// ends the process as Qt ends it.
class WindowSystemReader : private WatchState
{
public:
    // setsNoGlib: prepare() set QT_NO_GLIB for the platform's dispatcher, to be taken back
    // once it is made.
    WindowSystemReader(ConnectionHasError connectionHasError, bool setsNoGlib)
        : m_connectionHasError(connectionHasError)
        , m_setsNoGlib(setsNoGlib)
    { }

    // From the dispatcher's startingUp(): the application object and its platform stand.
    void attach()
    {
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            QPlatformNativeInterface *const native = QGuiApplication::platformNativeInterface();
            QPlatformIntegration *const integration = QGuiApplicationPrivate::platformIntegration();
            m_connection = static_cast<xcb_connection_t *>(
                native ? native->nativeResourceForIntegration("connection") : nullptr);
            if (integration && m_connection)
                m_platformDispatcher.reset(integration->createEventDispatcher());
        }
        if (m_setsNoGlib) {
            // Other threads may read the environment now: taking a variable out moves the
            // entries in place and frees nothing (setting it, in prepare(), ran alone).
            qunsetenv("QT_NO_GLIB");
            m_setsNoGlib = false;
        }
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            return;
        // Without it no event of the window system would ever be read: the window would
        // stand still. Both exist once Qt's X11 platform does.
        if (!m_platformDispatcher)
            qFatal("Cannot reach Qt's X11 connection.");
        if (m_platformDispatcher->inherits("QEventDispatcherGlib")) {
            qWarning() << "The display is not watched: Qt's X11 platform reads its events in "
                          "GLib's main loop.";
            m_platformDispatcherWithGlib = true;
            return;
        }
        // Of no thread, it sends no thread's posted events before it reads the window system's
        // (the watch's dispatcher sends the main thread's): nothing runs between the watch's
        // look at the connection and Qt's own.
        m_platformDispatcher->moveToThread(nullptr);
    }

    void read(QEventLoop::ProcessEventsFlags flags)
    {
        if (s_lost || !m_platformDispatcher)
            return;
        if (m_platformDispatcherWithGlib) {
            // Its own source in GLib's main loop reads the events once it is woken.
            m_platformDispatcher->wakeUp();
            return;
        }
        if (m_connectionHasError(m_connection) != 0) {
            s_lost = true;
            qWarning() << "The connection to the display was lost.";
            quietenXlib();
            if (s_watch) {
                QMetaObject::invokeMethod(
                    s_watch, [watch = s_watch]() { Q_EMIT watch->displayWentAway(); },
                    Qt::QueuedConnection);
            }
            return;
        }
        // The caller waits, not the platform's dispatcher: it reads what has come and returns.
        m_platformDispatcher->processEvents(flags & ~QEventLoop::WaitForMoreEvents);
    }

private:
    const ConnectionHasError m_connectionHasError;
    bool m_setsNoGlib;
    xcb_connection_t *m_connection = nullptr;
    std::unique_ptr<QAbstractEventDispatcher> m_platformDispatcher;
    bool m_platformDispatcherWithGlib = false;
};

// The main thread's dispatcher without GLib (QT_NO_GLIB, or a Qt built without it): Qt's own,
// and the window system's events after the thread's timers, sockets and posted events, as Qt's
// X11 dispatcher without GLib does.
class WatchedUnixDispatcher : public QEventDispatcherUNIX
{
public:
    explicit WatchedUnixDispatcher(ConnectionHasError connectionHasError)
        : m_reader(connectionHasError, false)
    { }

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override
    {
        const bool sent = QEventDispatcherUNIX::processEvents(flags);
        m_reader.read(flags);
        return QWindowSystemInterface::sendWindowSystemEvents(flags) || sent;
    }

    bool hasPendingEvents() override
    {
        return QEventDispatcherUNIX::hasPendingEvents()
            || QWindowSystemInterface::windowSystemEventsQueued();
    }

    void startingUp() override
    {
        QEventDispatcherUNIX::startingUp();
        m_reader.attach();
    }

private:
    WindowSystemReader m_reader;
};

#if QT_CONFIG(glib)
// The main thread's dispatcher with GLib, where Qt would use GLib: Qt's own on GLib's default
// context, and the window system's events in a source of that context whenever the dispatcher
// was woken (as by the thread that reads the connection), as Qt's X11 dispatcher with GLib
// does. So everything of the main thread runs wherever GLib's main loop runs: in Qt's loops, and
// in the loop of a GTK dialog of the platform theme (a native file dialog), where the windows
// behind the dialog keep being drawn, a lost display is noticed at once, and the run's timers,
// queued work and interrupts go on.
class WatchedGlibDispatcher : public QEventDispatcherGlib
{
public:
    // setsNoGlib as for WindowSystemReader.
    WatchedGlibDispatcher(ConnectionHasError connectionHasError, bool setsNoGlib)
        // The default context, as Qt's dispatcher of the main thread has: made before the
        // application object, a dispatcher would otherwise get a context of its own, which
        // nothing but Qt's own loops runs (a GTK dialog's loop ran none of the thread's work).
        : WatchedGlibDispatcher(new QEventDispatcherGlibPrivate(g_main_context_default()),
                                connectionHasError, setsNoGlib)
    { }

    ~WatchedGlibDispatcher() override
    {
        g_source_destroy(&m_source->source);
        g_source_unref(&m_source->source);
    }

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override
    {
        m_flags = flags;
        return QEventDispatcherGlib::processEvents(flags);
    }

    bool hasPendingEvents() override
    {
        return QEventDispatcherGlib::hasPendingEvents()
            || QWindowSystemInterface::windowSystemEventsQueued();
    }

    void startingUp() override
    {
        QEventDispatcherGlib::startingUp();
        m_reader.attach();
    }

private:
    struct Source
    {
        GSource source;
        WatchedGlibDispatcher *dispatcher;
    };

    WatchedGlibDispatcher(QEventDispatcherGlibPrivate *d, ConnectionHasError connectionHasError,
                          bool setsNoGlib)
        : QEventDispatcherGlib(*d, nullptr)
        , m_private(d)
        , m_reader(connectionHasError, setsNoGlib)
    {
        m_sourceFunctions.prepare = prepareSource;
        m_sourceFunctions.check = checkSource;
        m_sourceFunctions.dispatch = dispatchSource;
        m_sourceFunctions.finalize = nullptr;
        m_source = reinterpret_cast<Source *>(g_source_new(&m_sourceFunctions, sizeof(Source)));
        m_source->dispatcher = this;
        // A nested loop (a dialog opened by a click) reads the window system's events too.
        g_source_set_can_recurse(&m_source->source, true);
        g_source_attach(&m_source->source, d->mainContext);
    }

    // Woken since the dispatcher's source of posted events last looked, which comes first.
    static gboolean prepareSource(GSource *source, gint *timeout)
    {
        if (timeout)
            *timeout = -1;
        return reinterpret_cast<Source *>(source)->dispatcher->m_private->wakeUpCalled;
    }

    static gboolean checkSource(GSource *source) { return prepareSource(source, nullptr); }

    static gboolean dispatchSource(GSource *source, GSourceFunc, gpointer)
    {
        WatchedGlibDispatcher *const dispatcher = reinterpret_cast<Source *>(source)->dispatcher;
        dispatcher->m_reader.read(dispatcher->m_flags);
        QWindowSystemInterface::sendWindowSystemEvents(dispatcher->m_flags);
        return G_SOURCE_CONTINUE;
    }

    QEventDispatcherGlibPrivate *const m_private;
    WindowSystemReader m_reader;
    GSourceFuncs m_sourceFunctions;
    Source *m_source = nullptr;
    QEventLoop::ProcessEventsFlags m_flags = QEventLoop::AllEvents;
};
#endif

// The platform Qt is asked for: the "-platform" argument, else QT_QPA_PLATFORM; empty for its
// default choice.
QString requestedPlatform(const QStringList &arguments)
{
    for (int i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("-platform")
            || arguments.at(i) == QLatin1String("--platform")) {
            return arguments.at(i + 1);
        }
    }
    return qEnvironmentVariable("QT_QPA_PLATFORM");
}

// A top-level window of the program, by its native window; null for none.
QWidget *topLevelWithNativeWindow(xcb_window_t id)
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (window->internalWinId() == WId(id))
            return window;
    }
    return nullptr;
}

// Destruction of a top-level window by another client: DestroyNotify, which Qt reads only to
// forget the window; the window beneath a modal dialog destroyed so would wait for it for ever.
// Qt's own requests on such a window (hiding it, releasing it) then fail, as expected: those
// errors are not logged.
class DestroyFilter : public QAbstractNativeEventFilter
{
public:
    // gone is called from the event loop.
    explicit DestroyFilter(std::function<void(QWidget *)> gone)
        : m_gone(std::move(gone))
    { }

    bool nativeEventFilter(const QByteArray &eventType, void *message, long *) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto *const event = static_cast<const xcb_generic_event_t *>(message);
        const int type = event->response_type & ~0x80;
        if (type == 0) {
            const auto *const error = static_cast<const xcb_generic_error_t *>(message);
            return (error->error_code == XCB_WINDOW || error->error_code == XCB_DRAWABLE)
                && m_goneWindows.contains(error->resource_id);
        }
        if (type != XCB_DESTROY_NOTIFY)
            return false;
        const auto *const destroyed = static_cast<const xcb_destroy_notify_event_t *>(message);
        QWidget *const window = topLevelWithNativeWindow(destroyed->window);
        if (!window)
            return false;
        m_goneWindows.insert(destroyed->window);
        QMetaObject::invokeMethod(
            window, [gone = m_gone, window]() { gone(window); }, Qt::QueuedConnection);
        return false;
    }

private:
    const std::function<void(QWidget *)> m_gone;
    QSet<xcb_window_t> m_goneWindows;
};

} // namespace

class WindowSystemWatch::Private
{
public:
    std::unique_ptr<DestroyFilter> filter;
    QPointer<QWidget> window;
    bool windowReported = false;
};

void WindowSystemWatch::prepare(const QStringList &arguments)
{
    const QString platform = requestedPlatform(arguments);
    // Qt's default here is X11 (or Wayland in some sessions, which the dispatcher serves as
    // Qt's own would).
    if (!platform.isEmpty() && !platform.startsWith(QLatin1String("xcb")))
        return;
    if (QCoreApplication::instance())
        return;
    if (!qtAsBuilt()) {
        qWarning().noquote() << QStringLiteral("The display is not watched: the program was "
                                               "built against Qt %1.%2, and Qt %3 is in use.")
                                    .arg(QT_VERSION_MAJOR)
                                    .arg(QT_VERSION_MINOR)
                                    .arg(QLatin1String(qVersion()));
        return;
    }
    const ConnectionHasError connectionHasError = resolveConnectionCheck();
    if (!connectionHasError) {
        qWarning() << "The display is not watched: libxcb was not found.";
        return;
    }
#if QT_CONFIG(glib)
    // As Qt chooses.
    if (qEnvironmentVariableIsEmpty("QT_NO_GLIB") && QEventDispatcherGlib::versionSupported()) {
        // Read by the platform when it makes its dispatcher, and taken back then; set here,
        // before the application object starts any thread. A thread that Qt starts meanwhile
        // (the reader of the connection) gets Qt's dispatcher without GLib, which is all it
        // needs.
        qputenv("QT_NO_GLIB", "1");
        QCoreApplication::setEventDispatcher(new WatchedGlibDispatcher(connectionHasError, true));
        return;
    }
#endif
    QCoreApplication::setEventDispatcher(new WatchedUnixDispatcher(connectionHasError));
}

WindowSystemWatch::WindowSystemWatch(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    WatchState::s_watch = this;
    if (QGuiApplication::platformName() == QLatin1String("xcb") && !WatchState::s_lost) {
        d->filter
            = std::make_unique<DestroyFilter>([this](QWidget *window) { windowGone(window); });
        QCoreApplication::instance()->installNativeEventFilter(d->filter.get());
    }
}

WindowSystemWatch::~WindowSystemWatch()
{
    if (d->filter)
        QCoreApplication::instance()->removeNativeEventFilter(d->filter.get());
}

void WindowSystemWatch::watchWindow(QWidget *window)
{
    d->window = window;
}

void WindowSystemWatch::windowGone(QWidget *window)
{
    if (window == d->window) {
        if (!d->windowReported) {
            d->windowReported = true;
            Q_EMIT windowDestroyed();
        }
        return;
    }
    // As the window manager's close closes it: a dialog is canceled, a message box gets its
    // Escape button. A dialog that refuses (a box without such a button) is rejected all the
    // same, without an answer: its window is gone, and the window beneath must answer.
    const QPointer<QWidget> guard(window);
    window->close();
    if (guard && guard->isVisible()) {
        if (auto *const dialog = qobject_cast<QDialog *>(guard.data()))
            dialog->reject();
    }
}

bool WindowSystemWatch::displayLost()
{
    return WatchState::s_lost;
}

} // namespace Pakmor
