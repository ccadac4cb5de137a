// Pakmor::JobEndGuard keeps a job to one end per start. The repository jobs and the archive
// download can be ended from many places (downloader signals, retry timers, unpacking results,
// a cancel), and some of those still arrive after the job has ended: a second finished() would
// reach a caller that has already taken the result (or deleted the job). The guard lets the
// first end through and turns every later one, and every step that still runs afterwards, into
// a debug line.
#ifndef KW_INSTALLER_CORE_JOBENDGUARD_H
#define KW_INSTALLER_CORE_JOBENDGUARD_H

#include <QString>

namespace Pakmor {

class JobEndGuard
{
public:
    // jobName names the job in the debug lines.
    explicit JobEndGuard(const char *jobName);

    // A new start: the job may end again.
    void rearm();
    // True for the first end since the last rearm(); false, with a debug line, for later ones.
    bool claim(int code, const QString &message = QString());
    bool hasEnded() const;
    // Whether a step that is about to run comes after the end (said with a debug line); such a
    // step must do nothing.
    bool dropsStep(const char *step) const;

private:
    const char *m_jobName;
    bool m_ended = false;
};

} // namespace Pakmor

#endif // KW_INSTALLER_CORE_JOBENDGUARD_H
