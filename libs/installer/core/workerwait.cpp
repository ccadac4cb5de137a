#include "installer/core/workerwait.h"

#include "updater/system/processlimits.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

namespace Pakmor {

void runOnWorkerAndWait(const std::function<void()> &work)
{
    const QCoreApplication *const application = QCoreApplication::instance();
    // Nor where no descriptor is left for a new worker's event loop (VexoUpdater's
    // threadStartProblem()): the window then stands still while work runs, but work runs.
    if (!application || QThread::currentThread() != application->thread()
        || !VexoUpdater::threadStartProblem().isEmpty()) {
        work();
        return;
    }

    // The exception is carried over as it is, so that the caller catches the type it knows.
    auto run = [work]() -> std::exception_ptr {
        try {
            work();
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    };
    QFutureWatcher<std::exception_ptr> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit,
                     Qt::QueuedConnection);
    const QFuture<std::exception_ptr> future = QtConcurrent::run(run);
    watcher.setFuture(future);
    if (!future.isFinished())
        loop.exec();
    if (const std::exception_ptr error = future.result())
        std::rethrow_exception(error);
}

} // namespace Pakmor
