#include "setuphost/interruptwatch.h"

#include "updater/system/sysinfo.h"

#include <QMetaMethod>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QVector>

#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Pakmor {

namespace {

// Shared with the handler, which may use nothing but async-signal-safe calls. The pipe is made
// once and stays open for the life of the process, so that a handler never writes to a
// descriptor that was closed and handed out again.
int sInterruptPipe[2] = { -1, -1 };
volatile sig_atomic_t sFirstInterruptSignal = 0;
// The soft limit of CPU time when the watch was made: the system raises it by a second with each
// SIGXCPU it sends, up to the hard one.
rlim_t sCpuLimitAtWatch = RLIM_INFINITY;
// The mask of the main thread before holdRequests(), which the next watch puts back.
bool sRequestsHeld = false;
sigset_t sMaskBeforeHold;

void noteInterruptSignal(int signalNumber)
{
    const int savedErrno = errno;
    if (sFirstInterruptSignal == 0)
        sFirstInterruptSignal = signalNumber;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe loses the event of a request, never the request: the first one is noted
    // above, and the ones after it change nothing.
    const ssize_t written = ::write(sInterruptPipe[1], &byte, 1);
    static_cast<void>(written);
    errno = savedErrno;
}

QString interruptSignalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    case SIGXCPU:
        return QStringLiteral("SIGXCPU");
    default:
        return QStringLiteral("signal %1").arg(signalNumber);
    }
}

// The requests a watch takes: a person's (VexoUpdater::interruptSignals()), and the soft limit
// of CPU time reached, whose default would end the process in the middle of its work.
QList<int> watchedSignals()
{
    return VexoUpdater::interruptSignals() << SIGXCPU;
}

bool openInterruptPipe()
{
    if (sInterruptPipe[0] >= 0)
        return true;
    // Not inherited by child processes; never blocking the handler.
    return ::pipe2(sInterruptPipe, O_CLOEXEC | O_NONBLOCK) == 0;
}

// Bytes that a watch before this one left unread.
void drainInterruptPipe()
{
    unsigned char buffer[64];
    while (::read(sInterruptPipe[0], buffer, sizeof(buffer)) > 0) { }
}

} // namespace

class InterruptWatch::Private
{
public:
    QSocketNotifier *notifier = nullptr;
    // The signals handled here, each with what it did before.
    std::vector<std::pair<int, struct sigaction>> installed;
    bool reported = false;
    bool keptToTheEnd = false;
    // Read from the pipe and not yet given to a receiver, in the order they came.
    QVector<int> requests;
};

InterruptWatch::InterruptWatch(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    // The requests held so far arrive once the handler is there (or as before, where it cannot
    // be): as the constructor returns.
    const auto releaseHeld = qScopeGuard([]() {
        if (!sRequestsHeld)
            return;
        sRequestsHeld = false;
        ::pthread_sigmask(SIG_SETMASK, &sMaskBeforeHold, nullptr);
    });
    if (!openInterruptPipe()) {
        qWarning("Cannot watch for interrupts: %s", strerror(errno));
        return;
    }
    drainInterruptPipe();
    sFirstInterruptSignal = 0;
    struct rlimit cpu = {};
    if (::getrlimit(RLIMIT_CPU, &cpu) == 0)
        sCpuLimitAtWatch = cpu.rlim_cur;

    d->notifier = new QSocketNotifier(sInterruptPipe[0], QSocketNotifier::Read, this);
    connect(d->notifier, &QSocketNotifier::activated, this, [this]() {
        unsigned char buffer[64];
        ssize_t count = 0;
        while ((count = ::read(sInterruptPipe[0], buffer, sizeof(buffer))) > 0) {
            for (ssize_t i = 0; i < count; ++i)
                d->requests.append(buffer[i]);
        }
        deliverRequests();
    });

    struct sigaction action = {};
    action.sa_handler = noteInterruptSignal;
    // Calls that the signal meets on other threads go on instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    const QList<int> signalNumbers = watchedSignals();
    for (int signalNumber : signalNumbers)
        sigaddset(&action.sa_mask, signalNumber);

    for (int signalNumber : signalNumbers) {
        struct sigaction current = {};
        if (::sigaction(signalNumber, nullptr, &current) != 0)
            continue;
        // Ignored by whoever started the process (nohup, a background job of a script): it
        // asked for the signal not to reach this program, and it does not.
        if (current.sa_handler == SIG_IGN)
            continue;
        struct sigaction previous = {};
        if (::sigaction(signalNumber, &action, &previous) == 0)
            d->installed.emplace_back(signalNumber, previous);
    }
}

void InterruptWatch::holdRequests()
{
    if (sRequestsHeld)
        return;
    sigset_t requests;
    sigemptyset(&requests);
    const QList<int> signalNumbers = watchedSignals();
    for (int signalNumber : signalNumbers)
        sigaddset(&requests, signalNumber);
    sRequestsHeld = ::pthread_sigmask(SIG_BLOCK, &requests, &sMaskBeforeHold) == 0;
}

InterruptWatch::~InterruptWatch()
{
    // The handler only notes the request and writes to the pipe, which stays open.
    if (d->keptToTheEnd)
        return;
    for (const auto &handled : d->installed)
        ::sigaction(handled.first, &handled.second, nullptr);
}

bool InterruptWatch::interrupted() const
{
    return sFirstInterruptSignal != 0;
}

void InterruptWatch::connectNotify(const QMetaMethod &signal)
{
    // From the event loop: the receiver is being connected right now, and its owner may not
    // be ready for the request before the connecting call has returned.
    if (signal == QMetaMethod::fromSignal(&InterruptWatch::signalReceived)
        && !d->requests.isEmpty()) {
        QMetaObject::invokeMethod(this, &InterruptWatch::deliverRequests, Qt::QueuedConnection);
    }
}

void InterruptWatch::deliverRequests()
{
    if (!isSignalConnected(QMetaMethod::fromSignal(&InterruptWatch::signalReceived)))
        return;
    while (!d->requests.isEmpty()) {
        const int signalNumber = d->requests.takeFirst();
        const bool first = !d->reported;
        d->reported = true;
        Q_EMIT signalReceived(interruptSignalName(signalNumber), first);
    }
}

void InterruptWatch::keepToTheEnd()
{
    d->keptToTheEnd = true;
}

QString InterruptWatch::limitReached(const QString &signalName)
{
    if (signalName != interruptSignalName(SIGXCPU))
        return QString();
    if (sCpuLimitAtWatch == RLIM_INFINITY)
        return QStringLiteral("the limit of CPU time (ulimit -t)");
    return QStringLiteral("the limit of CPU time (ulimit -t) of %1 seconds")
        .arg(quint64(sCpuLimitAtWatch));
}

QString InterruptWatch::firstSignalName() const
{
    const int signalNumber = sFirstInterruptSignal;
    return signalNumber == 0 ? QString() : interruptSignalName(signalNumber);
}

} // namespace Pakmor
