#include "common/eventsteps.h"

namespace KwTest {

EventSteps::EventSteps(int limitMs)
    : m_limitMs(limitMs)
{
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, &EventSteps::poll);
}

void EventSteps::add(const QString &name, std::function<bool()> condition,
                     std::function<void()> action)
{
    m_steps.append({ name, std::move(condition), std::move(action) });
}

void EventSteps::start()
{
    m_since.start();
    m_timer.start();
}

void EventSteps::poll()
{
    // One step per tick: an action often needs the events it causes before the next
    // condition can hold.
    if (allDone()) {
        m_timer.stop();
        return;
    }
    const Step &step = m_steps.at(m_next);
    if (!step.condition()) {
        if (m_since.elapsed() > m_limitMs) {
            m_timedOut = step.name;
            m_timer.stop();
        }
        return;
    }
    ++m_next;
    m_since.restart();
    step.action();
    if (allDone())
        m_timer.stop();
}

} // namespace KwTest
