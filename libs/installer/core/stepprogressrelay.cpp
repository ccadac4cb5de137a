#include "installer/core/stepprogressrelay.h"

#include "installer/core/progresscoordinator.h"

namespace Pakmor {

namespace {

// The share of the component that its steps may take in advance: the rest is the end
// sender's own, so that the figure still moves when the component is done.
const double scAdvanceLimit = 0.99;

} // namespace

StepProgressRelay::StepProgressRelay(QObject *endSender, double partSize, int step, int steps,
                                     const QString &label, QObject *parent)
    : QObject(parent)
    , m_endSender(endSender)
    , m_partSize(partSize)
    , m_step(step)
    , m_steps(steps)
    , m_label(label)
{ }

void StepProgressRelay::take(double fraction)
{
    if (m_steps <= 0)
        return;
    const double done = (m_step + qBound(0.0, fraction, 1.0)) / m_steps;
    ProgressCoordinator *const coordinator = ProgressCoordinator::instance();
    if (m_endSender)
        coordinator->advancePartProgress(m_endSender, m_partSize, qMin(done, scAdvanceLimit));
    if (!m_label.isEmpty())
        coordinator->setLabelText(tr("%1 (%2% unpacked)").arg(m_label).arg(int(done * 100)));
}

} // namespace Pakmor
