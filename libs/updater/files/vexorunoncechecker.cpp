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

    // Processes running this program's executable, this one included.
    static int instances()
    {
        const QList<VexoUpdater::ProcessInfo> processes = VexoUpdater::runningProcesses();
        return int(std::count_if(processes.begin(), processes.end(),
                                 ProcessnameEquals(QCoreApplication::applicationFilePath())));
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
        return Private::instances() > 1;
    case LockFile:
        return !d->takeLock();
    case Both: {
        const int count = Private::instances();
        return !d->takeLock() && count > 1;
    }
    }
    return false;
}

bool VexoRunOnceChecker::isEarlierInstanceRunning() const
{
    // By the process table's own entry of this process: in a PID namespace the process's own
    // id may be that of the table's first process, which would make every start the earliest.
    const int self = VexoUpdater::ownListedProcessId();
    const auto own = std::make_pair(VexoUpdater::ownProcessStartTime(), self);
    const ProcessnameEquals sameProgram(QCoreApplication::applicationFilePath());
    const QList<VexoUpdater::ProcessInfo> processes = VexoUpdater::runningProcesses();
    return std::any_of(
        processes.begin(), processes.end(), [&](const VexoUpdater::ProcessInfo &process) {
            if (process.id == self || !sameProgram(process))
                return false;
            const auto other
                = std::make_pair(VexoUpdater::processStartTime(process.id), process.id);
            // A process gone since the table was read has no start time.
            return other.first != 0 && other < own;
        });
}
