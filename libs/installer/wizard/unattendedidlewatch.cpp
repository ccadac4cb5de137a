#include "installer/wizard/unattendedidlewatch.h"

#include <QRegularExpression>
#include <QTimer>

namespace Pakmor {

namespace {

const int scDefaultIdleSeconds = 30;
// A day: far beyond any run, and its milliseconds still fit the timer's int.
const int scLongestIdleSeconds = 24 * 3600;

int idleLimitSeconds()
{
    const QString text = qEnvironmentVariable("KITWARDEN_UNATTENDED_IDLE_TIMEOUT").trimmed();
    static const QRegularExpression wholeNumber(QStringLiteral("^[+-]?[0-9]+$"));
    if (!wholeNumber.match(text).hasMatch())
        return scDefaultIdleSeconds;
    bool ok = false;
    const qlonglong seconds = text.toLongLong(&ok);
    // Too many digits for any integer: as far out as the sign says.
    if (!ok)
        return text.startsWith(QLatin1Char('-')) ? 1 : scLongestIdleSeconds;
    return int(qBound<qlonglong>(1, seconds, scLongestIdleSeconds));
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

int UnattendedIdleWatch::configuredLimitSeconds()
{
    return idleLimitSeconds();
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
