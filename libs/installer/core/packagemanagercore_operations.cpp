// Running installation operations: one step at a time on a worker thread while the main thread
// keeps its events flowing, the hooks an operation may offer, the owned operations, the
// administrator rights and cancellation.
#include "installer/core/packagemanagercore.h"

#include "installer/components/component.h"
#include "installer/config/constants.h"
#include "installer/core/downloadarchivesjob.h"
#include "installer/core/detailtextrelay.h"
#include "installer/core/stepprogressrelay.h"
#include "installer/core/getrepositoriesmetainfojob.h"
#include "installer/core/messageboxhandler.h"
#include "installer/core/packagemanagercore_p.h"
#include "installer/core/progresscoordinator.h"
#include "installer/core/targetfolder.h"
#include "installer/core/workerwait.h"
#include "installer/payload/errors.h"
#include "installer/payload/ownfiles.h"
#include "installer/privileged/adminauthorization.h"
#include "installer/privileged/fsengineclienthandler.h"
#include "updater/common/urlpaths.h"
#include "updater/files/fileaccess.h"
#include "updater/operations/updateoperation.h"
#include "updater/operations/updateoperationfactory.h"
#include "updater/records/packagesinfo.h"
#include "updater/system/processlimits.h"
#include "updater/system/sysinfo.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QMetaMethod>
#include <QScopeGuard>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <memory>

namespace Pakmor {

namespace {

// The folder that undoing operation deletes with everything in it, as "Mkdir" chooses it: the
// argument itself for the target of a complete removal ("uninstall-only"), else the topmost
// folder it created; only with "forceremoval" (the target, or a folder a component registered
// to be wiped). Empty for every other operation.
QString folderUndoneWithContents(const VexoUpdater::UpdateOperation *operation)
{
    if (operation->name() != QLatin1String("Mkdir")
        || !operation->value(QStringLiteral("forceremoval")).toBool()) {
        return QString();
    }
    if (operation->value(QStringLiteral("uninstall-only")).toBool())
        return operation->arguments().value(0);
    return operation->value(QStringLiteral("createddir")).toString();
}

} // namespace

bool runOperation(VexoUpdater::UpdateOperation *operation, OperationStep step)
{
    switch (step) {
    case OperationStep::Backup:
        operation->backup();
        return true;
    case OperationStep::Perform:
        return operation->performOperation();
    case OperationStep::Undo:
        // Every undo passes here (removal, update, rollback): whatever a record says, the root
        // and the home folder are never deleted with their contents. The operations recorded
        // inside the folder have removed what the installation put there.
        if (keepsFolderOnRemoval(folderUndoneWithContents(operation)))
            return true;
        return operation->undoOperation();
    }
    return false;
}

namespace {

// The question after a failed installation step: Retry, Ignore or Cancel.
const QLatin1String scRetryQuestionIdentifier("installationErrorWithRetry");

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
        message = QCoreApplication::translate("Pakmor::PackageManagerCorePrivate", "Unknown error");
    }
    operation->setError(VexoUpdater::UpdateOperation::UserDefinedError, message);
    return false;
}

} // namespace

bool PackageManagerCorePrivate::performOperationThreaded(VexoUpdater::UpdateOperation *operation,
                                                         OperationType type)
{
    // An undo acts inside the installation's target only: a recorded path that a link now
    // leads elsewhere is left alone (FileAccess). Read here, on the engine's thread.
    const PackageManagerCore *const core
        = operation->value(scInstaller).value<PackageManagerCore *>();
    const bool confined = type == OperationType::Undo && core;
    const QString previousTarget = FileAccess::undoTarget();
    if (confined)
        FileAccess::setUndoTarget(core->value(scTargetDir));
    const auto unconfined = qScopeGuard([confined, previousTarget] {
        if (confined)
            FileAccess::setUndoTarget(previousTarget);
    });
    // Where no descriptor is left for a new worker's event loop, the step runs here, as the
    // operation runner runs every step: a step, and above all an undo, that did not run at all
    // would leave the installation half done.
    if (!VexoUpdater::threadStartProblem().isEmpty())
        return runOperationGuarded(operation, type);
    QFutureWatcher<bool> watcher;
    const QFuture<bool> future = QtConcurrent::run(&runOperationGuarded, operation, type);
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit,
                     Qt::QueuedConnection);
    watcher.setFuture(future);
    // Waited for also when the step has ended already: the watcher's end comes after all the
    // step queued for this thread, its detail lines above all. Going on without them would
    // show them after the run's next line of its own, a rollback's files after "Installation
    // aborted!", on a busy machine where the step often ends before the wait begins.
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
    if (!handler->isActive()) {
        // The reason, when one is known, belongs in the text the user sees: "no program to
        // obtain the rights" is something a person or a build machine's owner can mend.
        QString text = QObject::tr("Error while elevating access rights.");
        const QString reason = handler->errorString();
        if (!reason.isEmpty())
            text += QLatin1Char(' ') + reason;
        throw Error(text);
    }
    return true;
}

void PackageManagerCore::dropAdminRights()
{
    d->m_FSEngineClientHandler->setActive(false);
}

void PackageManagerCore::cancelHelperStart()
{
    d->m_FSEngineClientHandler->cancelStart();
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
    const bool unattended
        = MessageBoxHandler::instance()->answersWithoutUser(scRetryQuestionIdentifier);
    const QMessageBox::StandardButton answer = MessageBoxHandler::warning(
        MessageBoxHandler::currentBestSuitParent(), scRetryQuestionIdentifier,
        tr("Installer Error"), text, buttons, QMessageBox::Retry);
    if (!unattended || answer != QMessageBox::Retry)
        return answer;
    if (++*automaticRetries <= MessageBoxHandler::MaxAutomaticRetries)
        return answer;
    // Cancel here ends the run as the failure it is (see installComponent()).
    qDebug().noquote() << QString::fromLatin1("Retried %1 times without a user; %2.")
                              .arg(MessageBoxHandler::MaxAutomaticRetries)
                              .arg(whenExhausted == QMessageBox::Cancel
                                       ? QLatin1String("giving up")
                                       : QLatin1String("answering Ignore instead"));
    return whenExhausted;
}

bool PackageManagerCorePrivate::noteIgnored(const QString &text, const QStringList &paths)
{
    // A person's own Ignore is their decision; one that nobody gave leaves the step undone.
    if (!MessageBoxHandler::instance()->answersWithoutUser(scRetryQuestionIdentifier))
        return false;
    m_notDone.append(NotDone { text, paths });
    return true;
}

// The hooks an operation may offer, looked up by name: only operations that are QObjects take
// part.

namespace {

bool hasSignal(const QObject *object, const char *signature)
{
    return object->metaObject()->indexOfSignal(QMetaObject::normalizedSignature(signature)) >= 0;
}

bool hasSlot(const QObject *object, const char *signature)
{
    return object->metaObject()->indexOfSlot(QMetaObject::normalizedSignature(signature)) >= 0;
}

} // namespace

void PackageManagerCorePrivate::connectOperationToInstaller(VexoUpdater::UpdateOperation *operation,
                                                            double operationPartSize)
{
    QObject *const object = dynamic_cast<QObject *>(operation);
    if (!object)
        return;
    ProgressCoordinator *const coordinator = ProgressCoordinator::instance();
    // The operation emits from the worker; its lines reach the main thread in batches. The
    // relay lives as long as the operation (one per operation, however often it is connected).
    if (hasSignal(object, "outputTextChanged(QString)")) {
        DetailTextRelay *relay
            = object->findChild<DetailTextRelay *>(QString(), Qt::FindDirectChildrenOnly);
        if (!relay) {
            relay = new DetailTextRelay(object);
            connect(object, SIGNAL(outputTextChanged(QString)), relay, SLOT(take(QString)),
                    Qt::DirectConnection);
        }
    }
    if (hasSlot(object, "cancelOperation()"))
        connect(m_core, SIGNAL(installationInterrupted()), object, SLOT(cancelOperation()));
    if (hasSignal(object, "progressChanged(double)"))
        coordinator->registerPartProgress(object, SIGNAL(progressChanged(double)),
                                          operationPartSize);
}

void PackageManagerCorePrivate::connectOperationCallMethodRequest(
    VexoUpdater::UpdateOperation *operation)
{
    QObject *const object = dynamic_cast<QObject *>(operation);
    if (!object || !hasSignal(object, "requestBlockingExecution(QString)"))
        return;
    // The worker waits until the method has run on the main thread.
    connect(object, SIGNAL(requestBlockingExecution(QString)), this,
            SLOT(handleMethodInvocationRequest(QString)), Qt::BlockingQueuedConnection);
}

void PackageManagerCorePrivate::handleMethodInvocationRequest(const QString &invokableMethodName)
{
    if (QObject *const object = sender())
        QMetaObject::invokeMethod(object, invokableMethodName.toLocal8Bit().constData());
}

void PackageManagerCorePrivate::callBeginInstallation(const QList<Component *> &components)
{
    for (Component *component : components) {
        component->beginInstallation();
        // The first script call of a component builds its script engine, which takes a while:
        // the window gets its turn between one component and the next.
        QCoreApplication::processEvents();
    }
}

bool PackageManagerCorePrivate::isProcessRunning(const QString &name,
                                                 const QList<VexoUpdater::ProcessInfo> &processes)
{
    for (const VexoUpdater::ProcessInfo &process : processes) {
        if (process.name.isEmpty())
            continue;
        if (process.name == name)
            return true;
        const QFileInfo info(process.name);
        if (info.fileName() == name || info.baseName() == name)
            return true;
    }
    return false;
}

void PackageManagerCorePrivate::stopProcessesForUpdates(const QList<Component *> &components)
{
    QStringList requests;
    for (Component *component : components)
        requests += m_core->replaceVariables(component->stopProcessForUpdateRequests());
    requests.sort();
    requests.removeDuplicates();
    if (requests.isEmpty())
        return;

    static const QString identifier = QStringLiteral("stopProcessesForUpdates");
    // Retry answered without a user would poll a program that never ends forever; as with the
    // retry question of a failed operation, the fourth such answer counts as Cancel.
    const bool unattended = MessageBoxHandler::instance()->answersWithoutUser(identifier);
    int automaticRetries = 0;
    forever {
        const QList<VexoUpdater::ProcessInfo> processes = VexoUpdater::runningProcesses();
        QStringList running;
        for (const QString &request : qAsConst(requests)) {
            if (!request.isEmpty() && isProcessRunning(request, processes))
                running.append(request);
        }
        if (running.isEmpty())
            return;

        const QString text = tr("These processes should be stopped to continue:\n\n%1")
                                 .arg(QDir::toNativeSeparators(running.join(QLatin1Char('\n'))));
        QMessageBox::StandardButton button = MessageBoxHandler::warning(
            MessageBoxHandler::currentBestSuitParent(), identifier, tr("Stop Processes"), text,
            QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel, QMessageBox::Retry);
        if (unattended && button == QMessageBox::Retry
            && ++automaticRetries > MessageBoxHandler::MaxAutomaticRetries) {
            qDebug().noquote() << QString::fromLatin1("Retried %1 times without a user; giving up.")
                                      .arg(MessageBoxHandler::MaxAutomaticRetries);
            // Nobody canceled: the processes kept running, and the run fails for that reason.
            throw Error(text);
        }
        if (button == QMessageBox::Ignore)
            return;
        if (button == QMessageBox::Cancel) {
            // Nobody could see the question: a failure for the same reason.
            if (MessageBoxHandler::instance()->answeredByNobody(identifier))
                throw Error(text);
            m_core->setCanceled();
            throw Error(tr("Installation canceled by user"));
        }
    }
}

// Path operations are never performed: they exist to be undone, which removes the path.
VexoUpdater::UpdateOperation *
PackageManagerCorePrivate::createPathOperation(const QFileInfo &fileInfo,
                                               const QString &componentName)
{
    const bool isDir = fileInfo.isDir();
    VexoUpdater::UpdateOperation *const operation
        = createOwnedOperation(isDir ? QStringLiteral("Mkdir") : QStringLiteral("Copy"));
    if (!operation)
        return nullptr;
    if (isDir)
        operation->setValue(QStringLiteral("createddir"), fileInfo.absoluteFilePath());
    operation->setValue(QStringLiteral("component"), componentName);
    operation->setArguments(isDir ? QStringList { fileInfo.absoluteFilePath() }
                                  : QStringList { QString(), fileInfo.absoluteFilePath() });
    return operation;
}

void PackageManagerCorePrivate::registerPathesForUninstallation(
    const QList<QPair<QString, bool>> &pathesForUninstallation, const QString &componentName)
{
    auto record = [this](VexoUpdater::UpdateOperation *operation) {
        if (takeOwnedOperation(operation)) {
            m_performedOperationsCurrentSession.append(operation);
            journalPerformed(operation);
        }
    };
    for (const QPair<QString, bool> &entry : pathesForUninstallation) {
        const QFileInfo info(replaceVariables(entry.first));
        const bool wipe = entry.second;
        VexoUpdater::UpdateOperation *const operation = createPathOperation(info, componentName);
        if (!operation)
            continue;
        if (info.isDir()) {
            operation->setValue(QStringLiteral("forceremoval"),
                                wipe ? QStringLiteral("true") : QStringLiteral("false"));
        }
        record(operation);
        if (!info.isDir() || wipe)
            continue;
        // The directory's own operation comes first, so undo (last first) empties it before
        // removing it.
        QDirIterator it(info.absoluteFilePath(),
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            record(createPathOperation(it.fileInfo(), componentName));
        }
    }
}

void PackageManagerCorePrivate::installComponent(Component *component, double progressOperationSize,
                                                 bool adminRightsGained)
{
    // Building the operations may run script hooks; whatever they throw ends the component as
    // an Error, like every other failure of a run.
    QList<VexoUpdater::UpdateOperation *> operations;
    try {
        operations = component->operations();
    } catch (const Error &) {
        throw;
    } catch (const std::exception &error) {
        throw Error(QString::fromLocal8Bit(error.what()));
    }
    // A name that no operation has is the package's fault, whoever answered the box: the run
    // fails (it was not canceled), and says which package and which name.
    if (!component->operationsCreatedSuccessfully()) {
        throw Error(tr("The package %1 asks for the operation %2, which does not exist.")
                        .arg(component->name(), component->missingOperation()));
    }

    // The engine holds every operation of the component from here on, whatever happens below:
    // the recorded ones in the performed list, the others in the owned list. Otherwise a
    // component that fails after some of its operations were recorded would delete them while
    // the engine still lists them.
    component->markAsPerformedInstallation();
    for (VexoUpdater::UpdateOperation *operation : qAsConst(operations)) {
        if (operation && !m_ownedOperations.contains(operation)
            && !m_performedOperationsCurrentSession.contains(operation)) {
            m_ownedOperations.append(operation);
        }
    }

    const int count = operations.count();
    if (count > 1
        || (count == 1 && operations.first()->name() != QLatin1String("MinimumProgress"))) {
        ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(
            tr("\nInstalling component %1").arg(component->displayName()));
    }

    // An extraction has no share of the range of its own: it moves the share of the last
    // operation that has one (MinimumProgress), which reports the component's end.
    QObject *endSender = nullptr;
    int endIndex = -1;
    for (int i = operations.count() - 1; i >= 0 && !endSender; --i) {
        auto *const object = dynamic_cast<QObject *>(operations.at(i));
        if (object && hasSignal(object, "progressChanged(double)")) {
            endSender = object;
            endIndex = i;
        }
    }
    const auto reportsSteps = [](VexoUpdater::UpdateOperation *operation) {
        auto *const object = dynamic_cast<QObject *>(operation);
        return object && hasSignal(object, "extractionProgressChanged(double)");
    };
    int steps = 0;
    for (int i = 0; i < endIndex; ++i) {
        if (reportsSteps(operations.at(i)))
            ++steps;
    }
    const QString componentLabel = ProgressCoordinator::instance()->labelText();
    int step = 0;

    const bool essential = component->value(QStringLiteral("Essential"), QStringLiteral("false"))
        == QLatin1String("true");
    for (int index = 0; index < operations.count(); ++index) {
        VexoUpdater::UpdateOperation *const operation = operations.at(index);
        if (statusCanceledOrFailed())
            throw Error(tr("Installation canceled by user"));

        // Dropped with what is still queued when the operation is done.
        std::unique_ptr<StepProgressRelay> stepRelay;
        if (index < endIndex && reportsSteps(operation)) {
            stepRelay = std::make_unique<StepProgressRelay>(endSender, progressOperationSize,
                                                            step++, steps, componentLabel);
            connect(dynamic_cast<QObject *>(operation), SIGNAL(extractionProgressChanged(double)),
                    stepRelay.get(), SLOT(take(double)), Qt::QueuedConnection);
        }

        bool becameAdmin = false;
        if (!adminRightsGained && operation->value(QStringLiteral("admin")).toBool()) {
            becameAdmin = m_core->gainAdminRights();
            qDebug() << operation->name() << "as admin:" << becameAdmin;
        }

        connectOperationToInstaller(operation, progressOperationSize);
        connectOperationCallMethodRequest(operation);

        // An archive extracted into a folder outside the installation, or a desktop entry
        // named outside the desktop folders, makes a record no maintenance tool could act on:
        // such a step is not performed. (Their places are known before the step when named in
        // whole; the places of other steps only once they are done.)
        const bool placesKnown = operation->name() == QLatin1String("Extract")
            || (operation->name() == QLatin1String("CreateDesktopEntry")
                && QDir::isAbsolutePath(operation->arguments().value(0)));
        const QList<UndoPlace> places = placesKnown ? undoPlaces(operation) : QList<UndoPlace>();
        const int outside = firstUndoPlaceOutside(targetDir(), places);
        if (outside >= 0) {
            operation->setError(
                VexoUpdater::UpdateOperation::InvalidArguments,
                tr("The step %1 of %2 would write into \"%3\", outside the installation folder "
                   "\"%4\", which nothing could remove again: it is not performed.")
                    .arg(operation->name(), component->name(),
                         QDir::toNativeSeparators(places.at(outside).path),
                         QDir::toNativeSeparators(targetDir())));
            throw Error(operation->errorString());
        }
        performOperationThreaded(operation, OperationType::Backup);
        bool ok = performOperationThreaded(operation, OperationType::Perform);
        bool ignoreError = false;
        int automaticRetries = 0;
        while (!ok && !ignoreError && m_core->status() != PackageManagerCore::Canceled) {
            qDebug().noquote() << QString::fromLatin1(
                                      "Operation '%1' with arguments: '%2' failed: %3")
                                      .arg(operation->name(),
                                           operation->arguments().join(QLatin1String("; ")),
                                           operation->errorString());
            if (helperGivenUp())
                break;
            const QMessageBox::StandardButton button
                = askRetry(&automaticRetries,
                           tr("Error during installation process (%1):\n%2")
                               .arg(component->name(), operation->errorString()),
                           QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel,
                           QMessageBox::Cancel);
            if (button == QMessageBox::Retry) {
                ok = performOperationThreaded(operation, OperationType::Perform);
            } else if (button == QMessageBox::Ignore) {
                ignoreError = true;
                noteIgnored(operation->errorString());
            } else if (button == QMessageBox::Cancel) {
                // Retries that nobody answered ran out, or nobody could see the question: the
                // operation's error ends the run as a failure. Only a Cancel somebody chose
                // cancels it.
                if (automaticRetries > MessageBoxHandler::MaxAutomaticRetries
                    || MessageBoxHandler::instance()->answeredByNobody(scRetryQuestionIdentifier)) {
                    break;
                }
                m_core->interrupt();
            }
        }

        // Code 0 or 1 (invalid arguments) means the operation did nothing there is to undo.
        if (ok || operation->error() > VexoUpdater::UpdateOperation::InvalidArguments) {
            takeOwnedOperation(operation);
            m_performedOperationsCurrentSession.append(operation);
            operation->setValue(QStringLiteral("component"), component->name());
            journalPerformed(operation);
        }

        if (becameAdmin)
            m_core->dropAdminRights();

        if (!ok && !ignoreError)
            throw Error(operation->errorString());

        if (essential)
            m_needsRestart = true;
    }

    registerPathesForUninstallation(component->pathesForUninstallation(), component->name());

    const QStringList stopRequests = component->stopProcessForUpdateRequests();
    if (!stopRequests.isEmpty()) {
        // Not performed now: it stops the processes when the component is removed.
        VexoUpdater::UpdateOperation *const stopOperation
            = VexoUpdater::UpdateOperationFactory::instance().create(
                QStringLiteral("FakeStopProcessForUpdate"));
        if (stopOperation) {
            stopOperation->setArguments({ stopRequests.join(QLatin1Char(',')) });
            m_performedOperationsCurrentSession.append(stopOperation);
            stopOperation->setValue(QStringLiteral("component"), component->name());
            journalPerformed(stopOperation);
        }
    }

    // Written after each component, so that the record holds every component installed so
    // far also when a later one fails.
    VexoUpdater::PackagesInfo *const packages = m_updaterApplication.packagesInfo();
    packages->installPackage(component->name(), component->value(QStringLiteral("Version")),
                             component->value(QStringLiteral("DisplayName")),
                             component->value(QStringLiteral("Description")),
                             component->dependencies(), component->forcedInstallation(),
                             component->isVirtual(),
                             component->value(QStringLiteral("UncompressedSize")).toULongLong(),
                             component->value(QStringLiteral("inheritVersionFrom")));
    // A record that cannot be written would leave the component installed unknown to every
    // later run: the run fails, and its rollback takes the component back out.
    QString reason;
    if (!writePackagesRecord(&reason)) {
        throw Error(tr("Could not write the installed packages to %1: %2")
                        .arg(packages->fileName(), reason));
    }

    component->setInstalled();
}

namespace {

// A canceled run shows no error.
void showInstallationError(PackageManagerCore *core, PackageManagerCorePrivate *d,
                           const QString &message)
{
    if (core->status() == PackageManagerCore::Canceled)
        return;
    d->setStatus(PackageManagerCore::Failure, message);
    MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                                QLatin1String("installationError"), PackageManagerCore::tr("Error"),
                                message);
}

} // namespace

void PackageManagerCore::installComponent(Component *component, double progressOperationSize)
{
    d->setStatus(Running);
    try {
        d->installComponent(component, progressOperationSize, false);
        d->setStatus(Success);
    } catch (const Error &error) {
        showInstallationError(this, d.get(), error.message());
    } catch (const std::exception &error) {
        showInstallationError(this, d.get(), QString::fromLocal8Bit(error.what()));
    }
}

int PackageManagerCore::downloadNeededArchives(double partProgressSize)
{
    QList<QPair<QString, QString>> archives;
    const QList<Component *> components = orderedComponentsToInstall();
    for (Component *component : components) {
        const QStringList names = component->downloadableArchives();
        for (const QString &name : names) {
            // The archive's address keeps the repository's query; its names go into the path.
            archives.append(
                qMakePair(QStringLiteral("installer://%1/%2").arg(component->name(), name),
                          VexoUpdater::urlBelow(component->repositoryUrl(),
                                                component->name() + QLatin1Char('/') + name)
                              .toString(QUrl::FullyEncoded)));
        }
    }
    if (archives.isEmpty())
        return 0;

    ProgressCoordinator *const coordinator = ProgressCoordinator::instance();
    coordinator->emitLabelAndDetailTextChanged(tr("\nDownloading packages..."));

    // A child of the engine: the files it registered stay readable until the engine ends.
    DownloadArchivesJob *const job = new DownloadArchivesJob(this);
    job->setAutoDelete(false);
    job->setArchivesToDownload(archives);
    connect(this, &PackageManagerCore::installationInterrupted, job, &VexoJob::cancel);
    connect(job, &DownloadArchivesJob::outputTextChanged, coordinator,
            &ProgressCoordinator::emitLabelAndDetailTextChanged);
    connect(job, &DownloadArchivesJob::downloadStatusChanged, coordinator,
            &ProgressCoordinator::downloadStatusChanged);
    coordinator->registerPartProgress(job, SIGNAL(progressChanged(double)), partProgressSize);

    // A cancel that came before the connection above would not reach the job: nothing is
    // fetched for a run that has already ended.
    if (d->statusCanceledOrFailed()) {
        disconnect(this, &PackageManagerCore::installationInterrupted, job, &VexoJob::cancel);
        throw Error(tr("Installation canceled by user"));
    }
    job->start();
    job->waitForFinished();
    // Only the wait needed the job's cancellation.
    disconnect(this, &PackageManagerCore::installationInterrupted, job, &VexoJob::cancel);

    if (job->error() == 1) {
        setCanceled();
        emit installationInterrupted();
    } else if (job->error() != 0) {
        throw Error(job->errorString());
    }
    if (d->statusCanceledOrFailed())
        throw Error(tr("Installation canceled by user"));

    coordinator->emitDownloadStatus(tr("All downloads finished."));
    return archives.count();
}

void PackageManagerCore::rollBackInstallation()
{
    emit titleMessageChanged(tr("Cancelling the Installer"));
    ProgressCoordinator *const coordinator = ProgressCoordinator::instance();
    coordinator->setUndoMode();

    // Root's files, written by a helper that was given up, go back through a new one. Without
    // it the undo steps that need the rights cannot do their work: the run says so once, fails,
    // and asks for the rights no further.
    const QString helperProblem = d->replaceLostHelper();
    if (!helperProblem.isEmpty()) {
        const QString text
            = tr("The run could not be rolled back completely: %1").arg(helperProblem);
        d->setStatus(Failure, text);
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                                    QLatin1String("ElevationError"), tr("Authentication Error"),
                                    text);
    }

    QList<VexoUpdater::UpdateOperation *> &performed = d->m_performedOperationsCurrentSession;
    const double progressSize = 1.0 / PackageManagerCorePrivate::countProgressOperations(performed);
    for (VexoUpdater::UpdateOperation *operation : qAsConst(performed)) {
        QObject *const object = dynamic_cast<QObject *>(operation);
        if (object && hasSignal(object, "progressChanged(double)"))
            coordinator->registerPartProgress(object, SIGNAL(progressChanged(double)),
                                              progressSize);
    }

    VexoUpdater::PackagesInfo *const packages = d->m_updaterApplication.packagesInfo();
    QStringList notUndone;
    while (!performed.isEmpty()) {
        VexoUpdater::UpdateOperation *const operation = performed.takeLast();
        // No longer listed as performed; the engine still deletes it when it ends.
        d->m_ownedOperations.append(operation);
        try {
            bool becameAdmin = false;
            if (helperProblem.isEmpty() && !d->m_FSEngineClientHandler->isActive()
                && operation->value(QStringLiteral("admin")).toBool()) {
                becameAdmin = gainAdminRights();
            }

            // A step that failed may have done nothing its undo could find: only the undo of a
            // step that was done counts as leaving its change behind.
            const bool wasDone = operation->error() == VexoUpdater::UpdateOperation::NoError;
            const bool undone = PackageManagerCorePrivate::performOperationThreaded(
                operation, PackageManagerCorePrivate::OperationType::Undo);

            const QString componentName = operation->value(QStringLiteral("component")).toString();
            // What an undo could not take back stays on the system: the run's end names it.
            if (wasDone && !undone) {
                notUndone.append(
                    tr("the step %1 of %2 was not undone: %3")
                        .arg(operation->name(), componentName, operation->errorString())
                        .replace(QLatin1Char('\n'), QLatin1Char(' '))
                        .trimmed());
            }
            if (!componentName.isEmpty()) {
                Component *component = componentByName(componentName);
                if (!component) {
                    const QHash<QString, QPair<Component *, Component *>> &replacements
                        = d->isUpdater() ? d->m_componentsToReplaceUpdaterMode
                                         : d->m_componentsToReplaceAllMode;
                    component = replacements.value(componentName).second;
                }
                if (component) {
                    component->setUninstalled();
                    packages->removePackage(component->name());
                }
            }

            if (becameAdmin)
                d->m_FSEngineClientHandler->setActive(false);
        } catch (const Error &error) {
            MessageBoxHandler::critical(
                MessageBoxHandler::currentBestSuitParent(), QLatin1String("ElevationError"),
                tr("Authentication Error"),
                tr("Some components could not be removed completely because admin rights "
                   "could not be acquired: %1.")
                    .arg(error.message()));
        } catch (...) {
            MessageBoxHandler::critical(
                MessageBoxHandler::currentBestSuitParent(), QLatin1String("unknown"),
                tr("Unknown error."),
                tr("Some components could not be removed completely because an unknown error "
                   "happened."));
        }
    }

    // Said once for the whole rollback, in the words of a rollback that lacked its helper (which
    // has said so already).
    if (helperProblem.isEmpty() && !notUndone.isEmpty()) {
        const QString text = tr("The run could not be rolled back completely: %1")
                                 .arg(notUndone.join(QLatin1String("; ")));
        // The run's end shows it with its failure: no box waits for an answer here, in the
        // middle of a rollback that goes on.
        d->setStatus(Failure, text);
        qWarning().noquote() << text;
        if (MessageBoxHandler::showsNoWindows())
            MessageBoxHandler::instance()->reportUnseen(text);
    }

    // An installation starts its record afresh: when nothing of it is left, neither is the file
    // it wrote, so the target is what it was before the run.
    if (d->isInstaller() && packages->packageInfoCount() == 0) {
        FileAccess::deleteEntry(packages->fileName());
        return;
    }
    d->writePackagesRecord();
}

QString PackageManagerCorePrivate::replaceLostHelper()
{
    if (!m_FSEngineClientHandler->isActive() || m_FSEngineClientHandler->isServerRunning())
        return QString();
    try {
        m_core->gainAdminRights();
    } catch (const Error &error) {
        return error.message();
    }
    return QString();
}

bool PackageManagerCorePrivate::helperGivenUp() const
{
    return m_FSEngineClientHandler->isActive() && !m_FSEngineClientHandler->isServerRunning()
        && !m_FSEngineClientHandler->lossReason().isEmpty();
}

QString PackageManagerCorePrivate::withHelperLoss(const QString &message) const
{
    const QString loss = m_FSEngineClientHandler->lossReason();
    if (loss.isEmpty() || message.contains(loss))
        return message;
    return message + QLatin1Char(' ') + loss;
}

QString PackageManagerCorePrivate::withRunLosses(const QString &message) const
{
    const QString withLoss = withHelperLoss(message);
    const QString target = targetDir();
    QString moved;
    if (target.isEmpty() || FileAccess::isInstallationFolder(target, &moved)
        || withLoss.contains(moved)) {
        return withLoss;
    }
    return withLoss + QLatin1Char(' ') + moved;
}

bool PackageManagerCorePrivate::writePackagesRecord(QString *error)
{
    VexoUpdater::PackagesInfo *const packages = m_updaterApplication.packagesInfo();
    // Wherever its name came from, the record is the installation's own file.
    QString reason;
    if (!prepareOwnPath(targetDir(), packages->fileName(), &reason)) {
        qWarning().noquote() << tr("Could not write the installed packages to %1: %2")
                                    .arg(packages->fileName(), reason);
        if (error)
            *error = reason;
        return false;
    }
    bool written = false;
    runOnWorkerAndWait([&]() { written = packages->writeToDisk(&reason); });
    if (!written && error)
        *error = reason;
    return written;
}

} // namespace Pakmor
