// The requests to end that reach a process from outside, turned into events of its main thread.
// On Linux they are SIGINT (Ctrl-C in the terminal), SIGTERM (a build job canceled, a service
// stopped) and SIGHUP (the terminal closed), and SIGXCPU: the soft limit of CPU time
// (`ulimit -St`) reached, which is no person's cancel but ends the run as one, rolled back,
// rather than killing it half way. Left to their default they end the process at
// once, in the middle of whatever it writes: an installation without its maintenance tool or
// record, a half-undone update, temporary folders left behind. While a watch exists they end
// nothing by themselves; the owner decides what the request means (for the graphical run:
// the user's cancel, and a rollback that a second request does not cut short). SIGKILL stays
// the way out that cannot be refused.
//
// The handler does nothing but note the signal and write a byte to a pipe; the watch reads it
// on the thread it lives on, from that thread's event loop (nested loops included), so the
// owner's reaction runs where Qt's objects may be used. Code that waits without running events
// asks interrupted() instead. A request read while nothing is connected to signalReceived()
// (events run while the owner still builds what is to receive it) is kept, and comes to the
// first receiver connected, from the event loop: none is lost.
//
// Until the first watch is made a request ends the process by its default, and a watch needs the
// application object, which takes a while to make: holdRequests(), called first, keeps the
// requests waiting until the watch is there to take them.
//
// One watch at a time, made on the main thread after the application object; it gives the
// signals back to what they did before it when it goes, unless it was kept to the end of the
// process (keepToTheEnd()). Child processes start with the default behaviour, as without a
// watch.
#ifndef KW_SETUPHOST_INTERRUPTWATCH_H
#define KW_SETUPHOST_INTERRUPTWATCH_H

#include <QObject>
#include <QString>

#include <memory>

namespace Pakmor {

class InterruptWatch : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(InterruptWatch)

public:
    explicit InterruptWatch(QObject *parent = nullptr);
    ~InterruptWatch() override;

    // On the main thread, before any other thread is started: the requests that come from now
    // on wait (blocked) until the next watch has been made, which then takes them as if they
    // came just after it. No child process may be started in between: it would start with them
    // blocked.
    static void holdRequests();

    // Whether a request to end has arrived since the watch was made; safe to ask anywhere,
    // also before its event reached the event loop.
    bool interrupted() const;
    // The name of the first request ("SIGTERM"); empty while none has arrived.
    QString firstSignalName() const;
    // For a request that a limit of the system made (SIGXCPU), that limit as the process had it
    // when the watch was made ("the limit of CPU time (ulimit -t) of 2 seconds"); empty for the
    // other requests. A run it ends has failed.
    static QString limitReached(const QString &signalName);
    // The owner ends the process soon after the watch goes, with an outcome of its own: a
    // request that comes after the watch has gone is still noted and ends nothing, rather than
    // ending the process by the signal's default in the middle of its last steps (the log
    // written, its exit code lost). The earlier behaviour does not come back.
    void keepToTheEnd();

Q_SIGNALS:
    // Once per request, in the order they came; first is true for the first one only.
    void signalReceived(const QString &name, bool first);

protected:
    void connectNotify(const QMetaMethod &signal) override;

private:
    void deliverRequests();

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Pakmor

#endif // KW_SETUPHOST_INTERRUPTWATCH_H
