// TargetLock: keeps a second run (installation, update or removal) off a target directory
// while one works on it. Two installers writing into one folder at once leave an installation
// that neither of them describes (one may even end without components.xml while the other
// reports success), so the run that comes second refuses at once and says why.
//
// The lock is an flock(2) on a file named after the target's canonical path, taken by this
// process itself: the kernel releases it however the process ends, it does not depend on what
// the run does with the target (a removal deletes the folder; writes into it may go through
// the privileged helper), and it covers a target that does not exist yet. A target folder that
// exists has a second lock file, named after what the folder is (its device and inode), taken
// as well: a bind mount of the folder shows it under another path, and a run through that path
// must see the runs through the other.
//
// The file lies in the lock folder of the user the run works as: "<home>/.cache/kitwarden",
// with the home folder the user database gives (HOME only where the database gives no folder
// that exists), so that every run of that user sees it whatever TMPDIR, HOME or a private /tmp
// say. Only that user
// may write there (the folder is made with mode 0700 and must be theirs), so no other user can
// make, replace or hold the lock; it is opened without following a link and without waiting (a FIFO
// planted there must not hold the run), used only when it is a regular file of that user, and taken
// without waiting. A run of root also takes the lock of the target's owner and of the user who
// started it through sudo or pkexec, in their lock folders where those exist: those are the
// users whose own runs may write the same target, so root's runs and theirs see each other.
// A released lock's file is deleted; nothing stays behind.
#ifndef KW_INSTALLER_CORE_TARGETLOCK_H
#define KW_INSTALLER_CORE_TARGETLOCK_H

#include <QString>

#include <memory>

namespace Pakmor {

class TargetLock
{
    Q_DISABLE_COPY(TargetLock)

public:
    TargetLock();
    // Releases a lock it holds.
    ~TargetLock();

    // Takes the lock on targetDir, without waiting. Throws Pakmor::Error with one line for
    // the user, naming the target or the lock file and why, when another run holds it or the
    // lock cannot be taken.
    void acquire(const QString &targetDir);
    void release();

    // The file whose lock stands for targetDir in the lock folder of the user this process
    // runs as.
    static QString lockFilePath(const QString &targetDir);

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Pakmor

#endif // KW_INSTALLER_CORE_TARGETLOCK_H
