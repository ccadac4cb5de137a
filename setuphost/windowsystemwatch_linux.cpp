#include "setuphost/windowsystemwatch.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <QtCore/private/qabstracteventdispatcher_p.h>
#include <QtCore/private/qeventdispatcher_unix_p.h>
#include <QtCore/private/qtcore-config_p.h>
#if QT_CONFIG(glib)
#include <QtCore/private/qeventdispatcher_glib_p.h>
#endif
#include <QtXcb/private/qxcbintegration.h>
#include <qpa/qplatformnativeinterface.h>
#include <qpa/qwindowsysteminterface.h>

#include <xcb/xcb.h>

#include <dlfcn.h>

namespace Pakmor {

namespace {

// Qt's X11 platform code lives in a library that its plugin loads; the watch reaches the two
// functions it needs there, and the one of libxcb, when a graphical run prepares for X11.
// Linked directly they would be loaded by every start of the program, most of which show no
// window.
struct XcbFunctions
{
    using ProcessEvents = void (*)(QXcbConnection *, QEventLoop::ProcessEventsFlags);
    using HasError = int (*)(xcb_connection_t *);

    QXcbIntegration **integration = nullptr;
    ProcessEvents processXcbEvents = nullptr;
    HasError connectionHasError = nullptr;

    bool resolve()
    {
        void *const qpa = ::dlopen("libQt5XcbQpa.so.5", RTLD_LAZY);
        void *const xcb = ::dlopen("libxcb.so.1", RTLD_LAZY);
        if (qpa) {
            integration = static_cast<QXcbIntegration **>(
                ::dlsym(qpa, "_ZN15QXcbIntegration10m_instanceE"));
            processXcbEvents = reinterpret_cast<ProcessEvents>(
                ::dlsym(qpa,
                        "_ZN14QXcbConnection16processXcbEventsE6QFlagsIN10QEventLoop17ProcessEvents"
                        "FlagEE"));
        }
        if (xcb)
            connectionHasError
                = reinterpret_cast<HasError>(::dlsym(xcb, "xcb_connection_has_error"));
        // The handles stay open: the plugin keeps the libraries loaded anyway.
        return integration && processXcbEvents && connectionHasError;
    }
};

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

// Qt's connection, once its X11 platform stands. The sanitizer's check of an object's dynamic
// type would need the type information of Qt's X11 library, which this program does not link.
__attribute__((no_sanitize("vptr"))) QXcbConnection *
defaultXcbConnection(QXcbIntegration *integration)
{
    return integration && integration->hasDefaultConnection() ? integration->defaultConnection()
                                                              : nullptr;
}

// What the dispatcher below shares, whichever Qt dispatcher it is built on.
struct WatchState
{
    static bool s_lost;
    static QPointer<WindowSystemWatch> s_watch;
};

bool WatchState::s_lost = false;
QPointer<WindowSystemWatch> WatchState::s_watch;

// The main thread's dispatcher where the platform may be X11: what Qt's own X11 dispatcher
// does (the thread's timers, sockets and posted events, then the window system's events), but
// it looks at the connection before Qt's code does, which ends the process when the connection
// is broken. A broken connection is reported once, and the window system is left alone from
// then on. Built on the dispatcher Qt would have chosen (GLib's where it can, so that what
// other libraries run in GLib's main loop still runs), not on Qt's X11 one, which reads the
// window system's events unasked. The connection is looked at a few instructions before Qt's
// code looks again: one that breaks exactly in between still ends the process as Qt ends it.
template<typename Base> class WatchedDispatcher : public Base, private WatchState
{
public:
    explicit WatchedDispatcher(const XcbFunctions &functions)
        : m_functions(functions)
    { }

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override
    {
        const bool sent = Base::processEvents(flags);
        processWindowSystemEvents(flags);
        return QWindowSystemInterface::sendWindowSystemEvents(flags) || sent;
    }

    bool hasPendingEvents() override
    {
        return Base::hasPendingEvents() || QWindowSystemInterface::windowSystemEventsQueued();
    }

private:
    void processWindowSystemEvents(QEventLoop::ProcessEventsFlags flags)
    {
        if (s_lost || !attach())
            return;
        if (m_functions.connectionHasError(m_xcbConnection) != 0) {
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
        m_functions.processXcbEvents(m_connection, flags);
    }

    // Finds Qt's connection once the X11 platform stands; false while it does not (the
    // application object is being made, or the platform is another one).
    bool attach()
    {
        if (m_connection)
            return true;
        if (m_otherPlatform || !qApp)
            return false;
        const QString platform = QGuiApplication::platformName();
        if (platform != QLatin1String("xcb")) {
            m_otherPlatform = !platform.isEmpty();
            return false;
        }
        QPlatformNativeInterface *const native = QGuiApplication::platformNativeInterface();
        m_xcbConnection = static_cast<xcb_connection_t *>(
            native ? native->nativeResourceForIntegration("connection") : nullptr);
        m_connection = defaultXcbConnection(*m_functions.integration);
        // Without them no event of the window system would ever be read: the window would
        // stand still. Both exist once the platform does.
        if (!m_connection || !m_xcbConnection)
            qFatal("Cannot reach Qt's X11 connection.");
        return true;
    }

    const XcbFunctions m_functions;
    QXcbConnection *m_connection = nullptr;
    xcb_connection_t *m_xcbConnection = nullptr;
    bool m_otherPlatform = false;
};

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

// Destruction of a watched window by another client: DestroyNotify, which Qt reads only to
// forget the window.
class DestroyFilter : public QAbstractNativeEventFilter
{
public:
    explicit DestroyFilter(WindowSystemWatch *watch)
        : m_watch(watch)
    { }

    bool nativeEventFilter(const QByteArray &eventType, void *message, long *) override
    {
        if (m_reported || !m_window || eventType != "xcb_generic_event_t")
            return false;
        const auto *const event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & ~0x80) != XCB_DESTROY_NOTIFY)
            return false;
        const auto *const destroyed = static_cast<const xcb_destroy_notify_event_t *>(message);
        if (destroyed->window != m_windowId)
            return false;
        m_reported = true;
        QMetaObject::invokeMethod(
            m_watch, [watch = m_watch]() { Q_EMIT watch->windowDestroyed(); },
            Qt::QueuedConnection);
        return false;
    }

    void watch(QWidget *window)
    {
        m_window = window;
        m_windowId = xcb_window_t(window->winId());
    }

private:
    WindowSystemWatch *const m_watch;
    QPointer<QWidget> m_window;
    xcb_window_t m_windowId = 0;
    bool m_reported = false;
};

} // namespace

class WindowSystemWatch::Private
{
public:
    std::unique_ptr<DestroyFilter> filter;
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
    // A Qt whose X11 code is not where this build expects it keeps its own dispatcher: the
    // display's loss is then not watched, and the window works.
    XcbFunctions functions;
    if (!functions.resolve()) {
        qWarning() << "The display is not watched: Qt's X11 functions were not found.";
        return;
    }
#if QT_CONFIG(glib)
    // As Qt chooses.
    if (qEnvironmentVariableIsEmpty("QT_NO_GLIB") && QEventDispatcherGlib::versionSupported()) {
        QCoreApplication::setEventDispatcher(
            new WatchedDispatcher<QEventDispatcherGlib>(functions));
        return;
    }
#endif
    QCoreApplication::setEventDispatcher(new WatchedDispatcher<QEventDispatcherUNIX>(functions));
}

WindowSystemWatch::WindowSystemWatch(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    WatchState::s_watch = this;
}

WindowSystemWatch::~WindowSystemWatch()
{
    if (d->filter)
        QCoreApplication::instance()->removeNativeEventFilter(d->filter.get());
}

void WindowSystemWatch::watchWindow(QWidget *window)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb") || WatchState::s_lost)
        return;
    if (!d->filter) {
        d->filter = std::make_unique<DestroyFilter>(this);
        QCoreApplication::instance()->installNativeEventFilter(d->filter.get());
    }
    d->filter->watch(window);
}

bool WindowSystemWatch::displayLost()
{
    return WatchState::s_lost;
}

} // namespace Pakmor
