#include "updater/files/vexorunoncechecker.h"

#include "updater/files/vexolockfile.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <utility>

ProcessnameEquals::ProcessnameEquals(const QString &name)
    : m_name(name)
{ }

bool ProcessnameEquals::operator()(const VexoUpdater::ProcessInfo &process) const
{
    if (process.name == m_name)
        return true;
    const QFileInfo info(process.name);
    return info.fileName() == m_name || info.baseName() == m_name;
}

class VexoRunOnceChecker::Private
{
public:
    explicit Private(const QString &lockFileName)
        : lockFile(lockFileName)
    { }

    // Processes running this program's executable as this process's user, this one included.
    static QList<VexoUpdater::ProcessInfo> instances()
    {
        const ProcessnameEquals sameProgram(QCoreApplication::applicationFilePath());
        const uint self = VexoUpdater::ownUserId();
        QList<VexoUpdater::ProcessInfo> found;
        const QList<VexoUpdater::ProcessInfo> processes = VexoUpdater::runningProcesses();
        for (const VexoUpdater::ProcessInfo &process : processes) {
            uint user = 0;
            // One whose owner cannot be read has gone meanwhile, or is hidden from this user.
            if (sameProgram(process) && VexoUpdater::processUserId(process.id, &user)
                && user == self) {
                found.append(process);
            }
        }
        return found;
    }

    bool takeLock()
    {
        if (!hasLock)
            hasLock = lockFile.lock();
        return hasLock;
    }

    VexoLockFile lockFile;
    bool hasLock = false;
};

VexoRunOnceChecker::VexoRunOnceChecker(const QString &lockFileName)
    : d(new Private(lockFileName))
{ }

VexoRunOnceChecker::~VexoRunOnceChecker() = default;

bool VexoRunOnceChecker::isRunning(Dependencies depends)
{
    switch (depends) {
    case ProcessList:
        return Private::instances().size() > 1;
    case LockFile:
        return !d->takeLock() && d->lockFile.isHeldElsewhere();
    case Both: {
        const int count = Private::instances().size();
        return isRunning(LockFile) && count > 1;
    }
    }
    return false;
}

QString VexoRunOnceChecker::lockFileProblem() const
{
    if (d->hasLock || d->lockFile.isHeldElsewhere())
        return QString();
    return d->lockFile.errorString();
}

bool VexoRunOnceChecker::isEarlierInstanceRunning() const
{
    return !earlierInstances().isEmpty();
}

QList<int> VexoRunOnceChecker::earlierInstances() const
{
    // By the process table's own entry of this process: in a PID namespace the process's own
    // id may be that of the table's first process, which would make every start the earliest.
    const int self = VexoUpdater::ownListedProcessId();
    const auto own = std::make_pair(VexoUpdater::ownProcessStartTime(), self);
    QList<std::pair<quint64, int>> earlier;
    const QList<VexoUpdater::ProcessInfo> processes = Private::instances();
    for (const VexoUpdater::ProcessInfo &process : processes) {
        if (process.id == self)
            continue;
        const auto other = std::make_pair(VexoUpdater::processStartTime(process.id), process.id);
        // A process gone since the table was read has no start time.
        if (other.first != 0 && other < own)
            earlier.append(other);
    }
    std::sort(earlier.begin(), earlier.end());
    QList<int> ids;
    for (const auto &process : qAsConst(earlier))
        ids.append(process.second);
    return ids;
}
