/*
 * Implements the gate and the blocking step. The event list is guarded by the gate's mutex,
 * because steps append to it from the worker thread while the test reads it.
 */
#include "common/blockingoperation.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QThread>

namespace KwTest {

QStringList OperationGate::events() const
{
    QMutexLocker lock(&m_mutex);
    return m_events;
}

void OperationGate::addEvent(const QString &event)
{
    QMutexLocker lock(&m_mutex);
    m_events.append(event);
}

BlockingOperation::BlockingOperation(const std::shared_ptr<OperationGate> &gate,
                                     const QString &label)
    : m_gate(gate)
    , m_label(label)
{
    setName(QStringLiteral("KwBlockingStep"));
    setArguments({ label });
}

bool BlockingOperation::performOperation()
{
    m_gate->addEvent(QStringLiteral("perform ") + m_label);
    for (const QString &line : qAsConst(m_output))
        Q_EMIT outputTextChanged(line);
    // m_waiting is set right before polling, so the test can see that the step has reached the
    // gate. The loop checks every 5 ms, until the gate opens or 120000 ms pass.
    m_gate->m_waiting = true;
    QElapsedTimer timer;
    timer.start();
    while (!m_gate->isOpen() && timer.elapsed() < 120000)
        QThread::msleep(5);
    m_gate->m_waiting = false;
    // Progress reports completion and the step succeeds, whether the gate was opened or the wait
    // ran out.
    Q_EMIT progressChanged(1.0);
    return true;
}

bool BlockingOperation::undoOperation()
{
    m_gate->addEvent(QStringLiteral("undo ") + m_label);
    return true;
}

VexoUpdater::UpdateOperation *BlockingOperation::clone() const
{
    // The copy shares the same gate, so its perform and undo land in the same event list, in order
    // with the original's.
    auto *const copy = new BlockingOperation(m_gate, m_label);
    copy->setOutput(m_output);
    return copy;
}

} // namespace KwTest
