// The requests to end that reach a process from outside, turned into events of its main thread.
// On Linux they are SIGINT (Ctrl-C in the terminal), SIGTERM (a build job canceled, a service
// stopped) and SIGHUP (the terminal closed). Left to their default they end the process at
// once, in the middle of whatever it writes: an installation without its maintenance tool or
// record, a half-undone update, temporary folders left behind. While a watch exists they end
// nothing by themselves; the owner decides what the request means (for the graphical run:
// the user's cancel, and a rollback that a second request does not cut short). SIGKILL stays
// the way out that cannot be refused.
//
// The handler does nothing but note the signal and write a byte to a pipe; the watch reads it
// on the thread it lives on, from that thread's event loop (nested loops included), so the
// owner's reaction runs where Qt's objects may be used. Code that waits without running events
// asks interrupted() instead.
//
// One watch at a time, made on the main thread after the application object; it gives the
// signals back to what they did before it when it goes. Child processes start with the default
// behaviour, as without a watch.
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

    // Whether a request to end has arrived since the watch was made; safe to ask anywhere,
    // also before its event reached the event loop.
    bool interrupted() const;
    // The name of the first request ("SIGTERM"); empty while none has arrived.
    QString firstSignalName() const;

Q_SIGNALS:
    // Once per request, in the order they came; first is true for the first one only.
    void signalReceived(const QString &name, bool first);

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Pakmor

#endif // KW_SETUPHOST_INTERRUPTWATCH_H
