// Running installation operations: one step at a time on a worker thread while the main thread
// keeps its events flowing, the hooks an operation may offer, the owned operations, the
// administrator rights and cancellation.
#include "installer/core/packagemanagercore.h"

#include "installer/components/component.h"
#include "installer/core/getrepositoriesmetainfojob.h"
#include "installer/core/messageboxhandler.h"
#include "installer/core/packagemanagercore_p.h"
#include "installer/core/progresscoordinator.h"
#include "installer/payload/errors.h"
#include "installer/privileged/adminauthorization.h"
#include "installer/privileged/fsengineclienthandler.h"
#include "updater/operations/updateoperation.h"
#include "updater/operations/updateoperationfactory.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QMetaMethod>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

namespace Pakmor {

bool runOperation(VexoUpdater::UpdateOperation *operation, OperationStep step)
{
    switch (step) {
    case OperationStep::Backup:
        operation->backup();
        return true;
    case OperationStep::Perform:
        return operation->performOperation();
    case OperationStep::Undo:
        return operation->undoOperation();
    }
    return false;
}

namespace {

// The step on the worker: an exception must never leave the worker thread (it would end the
// process from the event loop), so it becomes the operation's error, which counts as an error
// of the operation itself (code above 1): a run records the operation and rolls it back.
bool runOperationGuarded(VexoUpdater::UpdateOperation *operation, OperationStep step)
{
    QString message;
    try {
        return runOperation(operation, step);
    } catch (const Error &error) {
        message = error.message();
    } catch (const std::exception &error) {
        message = QString::fromLocal8Bit(error.what());
    } catch (...) {
        message = QCoreApplication::translate("Pakmor::PackageManagerCorePrivate",
                                              "Unknown error");
    }
    operation->setError(VexoUpdater::UpdateOperation::UserDefinedError, message);
    return false;
}

} // namespace

bool PackageManagerCorePrivate::performOperationThreaded(VexoUpdater::UpdateOperation *operation,
                                                         OperationType type)
{
    QFutureWatcher<bool> watcher;
    const QFuture<bool> future = QtConcurrent::run(&runOperationGuarded, operation, type);
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit,
                     Qt::QueuedConnection);
    watcher.setFuture(future);
    if (!future.isFinished())
        loop.exec();
    return future.result();
}

VexoUpdater::UpdateOperation *PackageManagerCorePrivate::createOwnedOperation(const QString &type)
{
    VexoUpdater::UpdateOperation *const operation
        = VexoUpdater::UpdateOperationFactory::instance().create(type);
    m_ownedOperations.append(operation);
    return operation;
}

VexoUpdater::UpdateOperation *
PackageManagerCorePrivate::takeOwnedOperation(VexoUpdater::UpdateOperation *operation)
{
    if (!m_ownedOperations.contains(operation))
        return nullptr;
    m_ownedOperations.removeAll(operation);
    return operation;
}

int PackageManagerCorePrivate::countProgressOperations(
    const QList<VexoUpdater::UpdateOperation *> &operations)
{
    static const QByteArray progressSignal
        = QMetaObject::normalizedSignature("progressChanged(double)");
    int count = 0;
    for (VexoUpdater::UpdateOperation *operation : operations) {
        const QObject *const object = dynamic_cast<QObject *>(operation);
        if (object && object->metaObject()->indexOfSignal(progressSignal.constData()) >= 0)
            ++count;
    }
    return count;
}

int PackageManagerCorePrivate::countProgressOperations(const QList<Component *> &components)
{
    int count = 0;
    for (Component *component : components)
        count += countProgressOperations(component->operations());
    return count;
}

// Administrator rights and cancellation, on the public engine.

bool PackageManagerCore::gainAdminRights()
{
    if (AdminAuthorization::hasAdminRights())
        return true;
    FSEngineClientHandler *const handler = d->m_FSEngineClientHandler;
    handler->setActive(true);
    if (!handler->isActive())
        throw Error(QObject::tr("Error while elevating access rights."));
    return true;
}

void PackageManagerCore::dropAdminRights()
{
    d->m_FSEngineClientHandler->setActive(false);
}

void PackageManagerCore::cancelMetaInfoJob()
{
    if (d->m_repoMetaInfoJob)
        d->m_repoMetaInfoJob->cancel();
}

void PackageManagerCore::setCanceled()
{
    cancelMetaInfoJob();
    d->setStatus(Canceled);
}

void PackageManagerCore::interrupt()
{
    setCanceled();
    emit installationInterrupted();
}

QMessageBox::StandardButton
PackageManagerCorePrivate::askRetry(int *automaticRetries, const QString &text,
                                    QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton whenExhausted)
{
    static const QString identifier = QStringLiteral("installationErrorWithRetry");
    const bool unattended = MessageBoxHandler::instance()->answersWithoutUser(identifier);
    const QMessageBox::StandardButton answer = MessageBoxHandler::warning(
        MessageBoxHandler::currentBestSuitParent(), identifier, tr("Installer Error"), text,
        buttons, QMessageBox::Retry);
    if (!unattended || answer != QMessageBox::Retry)
        return answer;
    if (++*automaticRetries <= 3)
        return answer;
    qDebug().noquote() << QString::fromLatin1(
                              "Retried %1 times without a user; answering %2 instead.")
                              .arg(3)
                              .arg(whenExhausted == QMessageBox::Cancel ? QLatin1String("Cancel")
                                                                         : QLatin1String("Ignore"));
    return whenExhausted;
}

// To be built: the rest of operation execution.

void PackageManagerCorePrivate::connectOperationToInstaller(VexoUpdater::UpdateOperation *, double)
{
}

void PackageManagerCorePrivate::connectOperationCallMethodRequest(VexoUpdater::UpdateOperation *)
{
}

void PackageManagerCorePrivate::handleMethodInvocationRequest(const QString &) { }

void PackageManagerCorePrivate::callBeginInstallation(const QList<Component *> &) { }

void PackageManagerCorePrivate::stopProcessesForUpdates(const QList<Component *> &) { }

bool PackageManagerCorePrivate::isProcessRunning(const QString &,
                                                 const QList<VexoUpdater::ProcessInfo> &)
{
    return false;
}

VexoUpdater::UpdateOperation *PackageManagerCorePrivate::createPathOperation(const QFileInfo &,
                                                                             const QString &)
{
    return nullptr;
}

void PackageManagerCorePrivate::registerPathesForUninstallation(const QList<QPair<QString, bool>> &,
                                                                const QString &)
{
}

void PackageManagerCorePrivate::installComponent(Component *, double, bool)
{
    throw Error(QLatin1String("not built"));
}

void PackageManagerCore::installComponent(Component *, double) { }

int PackageManagerCore::downloadNeededArchives(double)
{
    return 0;
}

void PackageManagerCore::rollBackInstallation() { }

} // namespace Pakmor
