// Internals of the target lock shared between its platform-neutral and platform parts: the
// lock folders of the users and the lock files in them (targetlock_linux.cpp).
#ifndef KW_INSTALLER_CORE_TARGETLOCK_P_H
#define KW_INSTALLER_CORE_TARGETLOCK_P_H

#include <QByteArray>
#include <QList>
#include <QString>

namespace Pakmor {
namespace Internal {

// A lock file this process holds: the folder it lies in and the file, both open.
struct HeldTargetLock
{
    int folder = -1;
    int file = -1;
    QByteArray name;
};

enum class TargetLockOutcome {
    Taken,
    HeldByAnotherRun,
    // Another user's lock folder is not there (or cannot be reached): no run of theirs holds
    // a lock in it.
    NoFolder,
    Failed,
};

// The user this process works as (its effective user).
uint targetLockUser();

// The lock folder of user: "<home>/.cache/kitwarden", with the home folder the user database
// gives; for this process's user, HOME where the database gives no folder that exists. Empty
// for another user the database gives no home folder.
QString targetLockFolder(uint user);

// The users besides targetLockUser() whose runs may write target (canonical, absolute) and
// whose lock a run of this process therefore takes too: for root, the owner of target or of
// its nearest existing folder and the user who started this process through sudo or pkexec;
// nobody for any other user, who cannot reach another user's lock folder.
QList<uint> targetLockPeers(const QString &target);

// Takes the lock on the file name in the lock folder of user, without waiting. This process's
// own user gets the folder made when it is missing; another user's folder (root's runs) is
// only used when it is there. Failed comes with reason, one clause that says why.
TargetLockOutcome takeTargetLock(uint user, const QByteArray &name, HeldTargetLock *lock,
                                 QString *reason);

// Takes the lock on the file name in the folder at path, a place that every run for the target
// shares whoever runs it: the target folder itself, or the folder that holds it. Only who may
// write the folder can make the file there; it is made with the folder's write permissions as
// its own (owner, group, others) and, by root, given to the folder's owner and group, so that
// whoever may write the folder may open it and nobody else may. NoFolder when the folder is not
// there or this process may not write in it (its runs work through the privileged helper then,
// and the lock folders of the users stand for it), and, with within (a folder in it), when
// everybody may write the folder or, within being there, users of the folder's group who may not
// write within may write it; Failed comes with reason.
TargetLockOutcome takePlaceLock(const QString &path, const QByteArray &name, HeldTargetLock *lock,
                                QString *reason, const QString &within = QString());

// Deletes the file when its name still leads to it, and lets go of the lock.
void releaseTargetLock(HeldTargetLock *lock);

} // namespace Internal
} // namespace Pakmor

#endif // KW_INSTALLER_CORE_TARGETLOCK_P_H
