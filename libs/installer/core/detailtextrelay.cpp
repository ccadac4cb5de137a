/*
 * Lines taken on any thread are queued under the mutex. Only the first line after a delivery
 * starts a new one: directly on the relay's own thread, queued otherwise. Later lines ride along
 * until deliver() takes the list.
 */
#include "installer/core/detailtextrelay.h"

#include "installer/core/progresscoordinator.h"

#include <QMutexLocker>
#include <QThread>

namespace Pakmor {

DetailTextRelay::DetailTextRelay(QObject *parent)
    : QObject(parent)
{ }

void DetailTextRelay::take(const QString &text)
{
    {
        QMutexLocker locker(&m_mutex);
        m_pending.append(text);
        if (m_deliveryPosted)
            return;
        m_deliveryPosted = true;
    }
    if (QThread::currentThread() == thread())
        deliver();
    else
        QMetaObject::invokeMethod(this, &DetailTextRelay::deliver, Qt::QueuedConnection);
}

void DetailTextRelay::deliver()
{
    QStringList lines;
    {
        QMutexLocker locker(&m_mutex);
        // Swapping under the lock and emitting outside it lets take() keep appending; those lines
        // start the next delivery.
        lines.swap(m_pending);
        m_deliveryPosted = false;
    }
    ProgressCoordinator *const coordinator = ProgressCoordinator::instance();
    for (const QString &line : qAsConst(lines))
        coordinator->emitDetailTextChanged(line);
}

} // namespace Pakmor
