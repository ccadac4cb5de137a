// TargetLock: keeps a second run (installation, update or removal) off a target directory
// while one works on it. Two installers writing into one folder at once leave an installation
// that neither of them describes (one may even end without components.xml while the other
// reports success), so the run that comes second refuses at once and says why.
//
// The lock is an flock(2) on files taken by this process itself: the kernel releases it however
// the process ends, it does not depend on what the run does with the target (a removal deletes
// the folder; writes into it may go through the privileged helper), and it covers a target that
// does not exist yet. Every run for a target sees one lock, whoever runs it and whatever their
// home or TMPDIR holds, and a user who cannot write the target cannot make, replace or hold it:
//
// - In the places the target's writers share: the file ".kitwarden-run.lock" in the target
//   folder itself, and one named after the target in the folder that holds it (which stands for
//   a target that is not there yet). Only who may write a folder can make the file there; it
//   gets the folder's write permissions as its own (and, made by root, the folder's owner and
//   group), so that whoever may write the folder may open it and nobody else may. So root's runs
//   and the owner's, and two users of a group-shared target, see each other. The folder that
//   holds the target is skipped where everybody may write it (sticky or not, as /tmp), whether
//   the target is there yet or not, and where users of its group who may not write the target
//   may write it; both are skipped where this process may not write (its run works through the
//   privileged helper). The users' lock folders below, and the lock in the target once it is
//   there, still show one run to the other.
// - In the lock folder of the user the run works as: "<home>/.cache/kitwarden", with the home
//   folder the user database gives (HOME only where the database gives no folder that exists),
//   a file named after the target's canonical path and one named after what the folder is (its
//   device and inode, so that a run through a bind mount sees the runs through its path). Only
//   that user may write there (the folder is made with mode 0700 and must be theirs). A run of
//   root also takes the lock of the target's owner and of the user who started it through sudo
//   or pkexec, in their lock folders where those exist.
//
// Every lock file is opened without following a link and without waiting (a FIFO planted there
// must not hold the run), used only when it is a regular file, and taken without waiting. A
// released lock's file is deleted; nothing stays behind.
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
    // Takes the lock inside the target folder as well, once the run has made the folder that
    // was not there when it took the lock; throws as acquire() does.
    void follow();
    void release();

    // The file whose lock stands for targetDir in the lock folder of the user this process
    // runs as.
    static QString lockFilePath(const QString &targetDir);
    // The file inside the target folder whose lock every run for targetDir shares.
    static QString sharedLockFilePath(const QString &targetDir);

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Pakmor

#endif // KW_INSTALLER_CORE_TARGETLOCK_H
