/*
 * A single flag per start, cleared by rearm() and set by the first claim(), decides whether an end
 * passes and whether a later step is dropped.
 */
#include "installer/core/jobendguard.h"

#include <QDebug>

namespace Pakmor {

JobEndGuard::JobEndGuard(const char *jobName)
    : m_jobName(jobName)
{ }

void JobEndGuard::rearm()
{
    m_ended = false;
}

bool JobEndGuard::claim(int code, const QString &message)
{
    if (m_ended) {
        qDebug().noquote() << "Dropping a late end of the" << m_jobName << "(code" << code
                           << "):" << message;
        return false;
    }
    m_ended = true;
    return true;
}

bool JobEndGuard::hasEnded() const
{
    return m_ended;
}

// Only reads the flag, so checking a step never ends the job.
bool JobEndGuard::dropsStep(const char *step) const
{
    if (m_ended)
        qDebug().noquote() << "Dropping" << step << "of the" << m_jobName << "that has ended.";
    return m_ended;
}

} // namespace Pakmor
