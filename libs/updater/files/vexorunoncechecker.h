// VexoRunOnceChecker: answers whether another instance of this program runs, judged by the
// lock file, the process list or both. A lock taken by a check stays with the checker until
// it is destroyed. Only a lock that another holder has counts as another instance: a lock file
// that cannot be made (a working folder this user cannot write) says nothing about other
// instances, and lockFileProblem() tells why.
//
// The process list counts only the processes of this program's executable that run as this
// process's user: another user may start the same executable (a maintenance tool that
// everybody may read and run), and such a process must neither hold up nor stop this user's
// runs.
#ifndef KW_UPDATER_FILES_VEXORUNONCECHECKER_H
#define KW_UPDATER_FILES_VEXORUNONCECHECKER_H

#include "updater/system/sysinfo.h"

#include <QString>

#include <memory>

// Accepts a process whose name, file name or base name (up to the first dot) equals the
// given name exactly.
class ProcessnameEquals
{
public:
    explicit ProcessnameEquals(const QString &name);
    bool operator()(const VexoUpdater::ProcessInfo &process) const;

private:
    QString m_name;
};

class VexoRunOnceChecker
{
    Q_DISABLE_COPY(VexoRunOnceChecker)

public:
    enum Dependencies { ProcessList = 0, LockFile = 1, Both = 2 };

    explicit VexoRunOnceChecker(const QString &lockFileName);
    ~VexoRunOnceChecker();

    bool isRunning(Dependencies depends);
    // Why the last check of the lock file could not take it while no other holder has it,
    // naming the file; empty when it was taken, another holder has it, or it was not checked.
    QString lockFileProblem() const;

    // Whether a process of this program's executable, run by this user, that started before
    // this one still runs (within one clock tick the lower process id counts as the earlier).
    // A start that waits only for those before it is never waited for by them: starts that
    // wait form a queue and never a circle, also when each took the lock file of another
    // working folder.
    bool isEarlierInstanceRunning() const;
    // Their process ids, earliest first.
    QList<int> earlierInstances() const;

private:
    class Private;
    std::unique_ptr<Private> d;
};

#endif // KW_UPDATER_FILES_VEXORUNONCECHECKER_H
