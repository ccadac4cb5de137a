// Pakmor::DetailTextRelay: passes an operation's output lines to the progress coordinator's
// detail text. An operation that runs on a worker thread may report a line per file; one
// queued signal per line would wake the main thread once per file, which costs more than the
// file itself. The relay collects the lines and hands them over in batches: every line
// arrives, in order, on the thread the relay lives on.
#ifndef KW_INSTALLER_CORE_DETAILTEXTRELAY_H
#define KW_INSTALLER_CORE_DETAILTEXTRELAY_H

#include <QMutex>
#include <QObject>
#include <QStringList>

namespace Pakmor {

class DetailTextRelay : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(DetailTextRelay)

public:
    explicit DetailTextRelay(QObject *parent = nullptr);

public Q_SLOTS:
    // Called on any thread (connect with Qt::DirectConnection).
    void take(const QString &text);

private:
    void deliver();

    QMutex m_mutex;
    QStringList m_pending;
    bool m_deliveryPosted = false;
};

} // namespace Pakmor

#endif // KW_INSTALLER_CORE_DETAILTEXTRELAY_H
