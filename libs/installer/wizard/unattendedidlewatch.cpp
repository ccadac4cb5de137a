#include "installer/wizard/unattendedidlewatch.h"

#include <QTimer>

namespace Pakmor {

namespace {

const int scDefaultIdleSeconds = 30;

int idleLimitSeconds()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("KITWARDEN_UNATTENDED_IDLE_TIMEOUT", &ok);
    return ok && seconds > 0 ? seconds : scDefaultIdleSeconds;
}

} // namespace

class UnattendedIdleWatch::Private
{
public:
    QTimer timer;
    int holds = 0;
    // Counts every page change, hold and release: a time-out that comes after one of them
    // is stale.
    quint64 changes = 0;
    bool emitted = false;

    void restart()
    {
        ++changes;
        if (holds == 0 && !emitted)
            timer.start();
        else
            timer.stop();
    }
};

UnattendedIdleWatch::UnattendedIdleWatch(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->timer.setSingleShot(true);
    d->timer.setInterval(idleLimitSeconds() * 1000);
    connect(&d->timer, &QTimer::timeout, this, [this]() {
        // Events that were waiting already (a queued callback that will click, a queued page
        // switch) go first: the process may not have run for a while on a loaded machine.
        const quint64 changes = d->changes;
        QMetaObject::invokeMethod(
            this,
            [this, changes]() {
                if (changes != d->changes || d->holds > 0 || d->emitted)
                    return;
                d->emitted = true;
                Q_EMIT idle();
            },
            Qt::QueuedConnection);
    });
    d->restart();
}

UnattendedIdleWatch::~UnattendedIdleWatch() = default;

int UnattendedIdleWatch::limitSeconds() const
{
    return d->timer.interval() / 1000;
}

void UnattendedIdleWatch::pageChanged()
{
    d->restart();
}

void UnattendedIdleWatch::hold()
{
    ++d->holds;
    d->restart();
}

void UnattendedIdleWatch::release()
{
    if (d->holds > 0)
        --d->holds;
    d->restart();
}

} // namespace Pakmor
