// Pakmor::StepProgressRelay: passes the progress of an operation that has no share of the run's
// range of its own (an extraction, which reports how much of its archive it has read) to the
// progress coordinator, as an advance on the share of the operation that ends the same
// component's installation. The figure and the progress label then move during a large
// archive, and stand where they would have stood once that operation reports its end.
//
// One relay per operation and perform, on the main thread; the operation reports from any
// thread through a queued connection, and what is still queued when the relay goes is dropped.
#ifndef KW_INSTALLER_CORE_STEPPROGRESSRELAY_H
#define KW_INSTALLER_CORE_STEPPROGRESSRELAY_H

#include <QObject>
#include <QPointer>
#include <QString>

namespace Pakmor {

class StepProgressRelay : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(StepProgressRelay)

public:
    // endSender reports the end of the component's installation with a share of partSize; the
    // relayed operation is step of steps that report this way before it (0-based). label is
    // the progress label of the component, to which the share unpacked so far is added.
    StepProgressRelay(QObject *endSender, double partSize, int step, int steps,
                      const QString &label, QObject *parent = nullptr);

public Q_SLOTS:
    // fraction (0 to 1) of this step.
    void take(double fraction);

private:
    const QPointer<QObject> m_endSender;
    const double m_partSize;
    const int m_step;
    const int m_steps;
    const QString m_label;
};

} // namespace Pakmor

#endif // KW_INSTALLER_CORE_STEPPROGRESSRELAY_H
