// TargetLock: keeps a second run (installation, update or removal) off a target directory
// while one works on it. Two installers writing into one folder at once leave an installation
// that neither of them describes (one may even end without components.xml while the other
// reports success), so the run that comes second refuses at once and says why.
//
// The lock is an flock(2) on a file in the temporary folder named after the target's
// canonical path, taken by this process itself: the kernel releases it however the process
// ends, it does not depend on what the run does with the target (a removal deletes the
// folder; writes into it may go through the privileged helper), and it covers a target that
// does not exist yet. The file is readable by everybody and reading is all a lock needs, so
// the runs of every user on this machine see each other's locks. The file stays behind.
#ifndef KW_INSTALLER_CORE_TARGETLOCK_H
#define KW_INSTALLER_CORE_TARGETLOCK_H

#include <QString>

namespace Pakmor {

class TargetLock
{
    Q_DISABLE_COPY(TargetLock)

public:
    TargetLock();
    // Releases a lock it holds.
    ~TargetLock();

    // Takes the lock on targetDir, without waiting. Throws Pakmor::Error with a text for the
    // user when another run holds it or the lock cannot be taken.
    void acquire(const QString &targetDir);
    void release();

    // The file whose lock stands for targetDir.
    static QString lockFilePath(const QString &targetDir);

private:
    int m_fd = -1;
};

} // namespace Pakmor

#endif // KW_INSTALLER_CORE_TARGETLOCK_H
