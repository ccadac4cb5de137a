// Long work of the main thread, done on a worker while the main thread waits in a local event
// loop: the window keeps painting and takes the user's input (a cancel, for one) meanwhile,
// and queued signals are delivered as they come. The caller must allow re-entry while it
// waits, as around every nested event loop.
#ifndef KW_INSTALLER_CORE_WORKERWAIT_H
#define KW_INSTALLER_CORE_WORKERWAIT_H

#include "updater/system/processlimits.h"

#include <QFuture>
#include <QFutureInterface>
#include <QtConcurrent/QtConcurrentRun>

#include <functional>

namespace Pakmor {

// QtConcurrent::run(function) on the global thread pool; where no descriptor is left for a new
// worker's event loop (VexoUpdater's threadStartProblem()), function runs here instead, and the
// future it returns holds the result already. A watcher of it reports the end as it would
// report a worker's.
template<typename Function>
auto runOnWorkerOrHere(Function function) -> QFuture<decltype(function())>
{
    if (VexoUpdater::threadStartProblem().isEmpty())
        return QtConcurrent::run(function);
    QFutureInterface<decltype(function())> done;
    done.reportStarted();
    done.reportResult(function());
    done.reportFinished();
    return done.future();
}

// Runs work on a worker of the global thread pool and returns when it is done; whatever work
// throws is thrown again here, on the calling thread. On any thread but the application's main
// thread (or without an application) work runs right here: only the main thread has a window
// to keep alive, and a worker of the pool that waited for another could wait for ever. So it
// does where no descriptor is left for a new worker's event loop.
void runOnWorkerAndWait(const std::function<void()> &work);

} // namespace Pakmor

#endif // KW_INSTALLER_CORE_WORKERWAIT_H
