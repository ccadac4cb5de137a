// The runs of the maintenance tool: update and package management, and removal.
#include "installer/core/packagemanagercore.h"

#include "installer/components/component.h"
#include "installer/core/messageboxhandler.h"
#include "installer/core/packagemanagercore_p.h"
#include "installer/core/progresscoordinator.h"
#include "installer/core/targetfolder.h"
#include "installer/core/targetlock.h"
#include "installer/core/workerwait.h"
#include "installer/payload/errors.h"
#include "installer/payload/fileutils.h"
#include "installer/payload/lib7z.h"
#include "updater/files/fileaccess.h"
#include "updater/files/removalbackup.h"
#include "updater/operations/updateoperation.h"
#include "updater/records/packagesinfo.h"
#include "updater/system/sysinfo.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <exception>
#include <functional>

namespace Pakmor {

namespace {

const QString scComponent = QStringLiteral("component");
const QString scAdmin = QStringLiteral("admin");
const QString scUninstallOnly = QStringLiteral("uninstall-only");

QString runText(const char *text)
{
    return QCoreApplication::translate("Pakmor::PackageManagerCorePrivate", text);
}

// Reads every downloaded archive of the components to install through to its end. An update
// undoes the old versions before it unpacks the new ones: an archive that cannot be unpacked
// must stop the run while nothing has been undone yet, or the old version would be lost.
// Unpacking everything once takes as long as the installation's own unpacking: a worker does
// it while the window keeps painting.
void checkDownloadedArchives(const QList<Component *> &components)
{
    QStringList paths;
    for (Component *component : components) {
        for (const QString &archiveName : component->downloadableArchives())
            paths.append(QStringLiteral("installer://%1/%2").arg(component->name(), archiveName));
    }
    runOnWorkerAndWait([&paths]() {
        for (const QString &path : qAsConst(paths)) {
            QFile archive(path);
            // outside every installation: an archive of the installer's payload (installer://)
            if (!archive.open(QIODevice::ReadOnly)) {
                throw Error(
                    runText("Could not open archive %1: %2").arg(path, archive.errorString()));
            }
            if (!Lib7z::isSupportedArchive(&archive))
                continue;
            try {
                Lib7z::testArchive(&archive);
            } catch (const Lib7z::SevenZipException &error) {
                throw Error(
                    runText("Archive %1 cannot be unpacked: %2").arg(path, error.message()));
            }
        }
    });
}

// Runs one run's body. Whatever it throws ends the run as a handled error with its message:
// nothing may escape a run, which the wizard starts from a timer of the event loop.
bool runBody(const std::function<void()> &body, QString *message)
{
    try {
        body();
        return true;
    } catch (const Error &error) {
        *message = error.message();
    } catch (const std::exception &error) {
        *message = QString::fromLocal8Bit(error.what());
    } catch (...) {
        *message = runText("Unknown error");
    }
    return false;
}

// A maintenance tool without a target (no configuration read) has nothing to lock. The run
// works in the target from now on: what it changes below it stays inside it (FileAccess), in the
// folder opened here, which must be the tool's own (holdOwnFolder()).
void lockTarget(PackageManagerCorePrivate *d, TargetLock *lock)
{
    const QString target = d->targetDir();
    if (target.isEmpty())
        return;
    lock->acquire(target);
    const QString problem = d->holdOwnFolder();
    if (!problem.isEmpty())
        throw Error(problem);
}

void setProgressLabel(const QString &text)
{
    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(text);
}

// The password is asked before the long work, not in the middle of it; the steps that need
// the rights gain them again.
void askForAdminRightsNow(PackageManagerCore *core)
{
    core->gainAdminRights();
    core->dropAdminRights();
}

// The end of a failed run: Failure with the error's text and the error box, unless the user
// canceled it (the status stays Canceled, and nobody is told what they asked for). Returns
// whether it was reported.
bool reportRunError(PackageManagerCorePrivate *d, const QString &failure)
{
    if (d->m_core->status() == PackageManagerCore::Canceled)
        return false;
    const QString message = d->withRunLosses(failure);
    d->setStatus(PackageManagerCore::Failure, message);
    MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                                QStringLiteral("installationError"), runText("Error"), message,
                                QMessageBox::Ok);
    return true;
}

// One line of what a run could not do: a step's text may hold line breaks.
QString oneLine(QString text)
{
    return text.replace(QLatin1Char('\n'), QLatin1Char(' ')).trimmed();
}

} // namespace

void PackageManagerCorePrivate::startLeftAccounting()
{
    m_notDone.clear();
    m_keptFolders.clear();
    m_onlyCopies.clear();
    // What removals outside this run left (a rollback, an earlier run) is not this run's.
    FileAccess::takeLeftEntries();
}

QList<FileAccess::LeftEntry> PackageManagerCorePrivate::collectLeftEntries(bool count)
{
    QList<FileAccess::LeftEntry> left;
    const QList<FileAccess::LeftEntry> entries = FileAccess::takeLeftEntries();
    for (const FileAccess::LeftEntry &entry : entries) {
        // Kept from the removals that follow at once: the undo of the step that made the
        // installation's folder comes later in the same run.
        if (entry.onlyCopy && !m_onlyCopies.contains(entry.path)) {
            m_onlyCopies.append(entry.path);
            FileAccess::setKeptForLast(FileAccess::keptForLast() << entry.path);
        }
        if (entry.kept) {
            const auto known = std::find_if(
                m_keptFolders.cbegin(), m_keptFolders.cend(),
                [&entry](const QPair<QString, QString> &kept) { return kept.first == entry.path; });
            if (known == m_keptFolders.cend())
                m_keptFolders.append(qMakePair(entry.path, entry.reason));
            continue;
        }
        left.append(entry);
        if (!count)
            continue;
        // A later removal meets again what an earlier one left.
        const auto known
            = std::find_if(m_notDone.cbegin(), m_notDone.cend(), [&entry](const NotDone &notDone) {
                  return notDone.paths.contains(entry.path);
              });
        if (known == m_notDone.cend()) {
            m_notDone.append(NotDone { tr("Could not remove %1: %2")
                                           .arg(QDir::toNativeSeparators(entry.path), entry.reason),
                                       QStringList(entry.path) });
        }
    }
    return left;
}

namespace {

// Whether anything is left at one of paths; for good where none is named.
bool leftAtAny(const QStringList &paths)
{
    return paths.isEmpty() || std::any_of(paths.cbegin(), paths.cend(), [](const QString &path) {
               return FileAccess::mayBeLeft(path);
           });
}

} // namespace

bool PackageManagerCorePrivate::anythingNotDone()
{
    collectLeftEntries();
    return std::any_of(m_notDone.cbegin(), m_notDone.cend(),
                       [](const NotDone &item) { return leftAtAny(item.paths); });
}

void PackageManagerCorePrivate::removeTargetTree(bool elevate)
{
    // The folder the run opened (FileAccess::setInstallationFolder()), also where the target is
    // spelt through a link to it; never what its name leads to by now: a folder or a link put
    // in its place since (by another user of a shared installation) is not the installation,
    // and what is left of the installation stays where the run found it.
    const QString target = targetDir();
    if (target.isEmpty())
        return;
    QString reason;
    if (!FileAccess::isInstallationFolder(target, &reason)) {
        FileAccess::noteLeft(FileAccess::LeftEntry { target, reason, false });
        return;
    }
    // A target of "/" or the home folder would take everything else in it along: those are left
    // in place.
    if (keepsFolderOnRemoval(target) || !QFileInfo(target).isDir())
        return;
    if (elevate)
        m_core->gainAdminRights();
    // What it leaves (another file system mounted inside, another installation, what cannot be
    // deleted) it notes for the end of the run.
    runOnWorkerAndWait([&target]() { FileAccess::removeTree(target); });
    if (elevate)
        m_core->dropAdminRights();
}

QStringList PackageManagerCorePrivate::toolFilesOfTheRemoval() const
{
    const QString executable = QCoreApplication::applicationFilePath();
    const QString bundle = QDir::cleanPath(executable + QLatin1String("/../../.."));
    return QStringList { isBundle(bundle) ? bundle : executable, maintenanceDataFile(),
                         componentsXmlPath(), removalJournalPath() }
    + maintenanceConfigFilePaths();
}

QString PackageManagerCorePrivate::finishLeftAccounting(bool removal)
{
    collectLeftEntries();
    // What is gone by the run's end (a later removal took it) was not left after all.
    QStringList kept;
    for (const QPair<QString, QString> &folder : qAsConst(m_keptFolders)) {
        if (FileAccess::mayBeLeft(folder.first))
            kept.append(tr("%1 (%2)").arg(QDir::toNativeSeparators(folder.first), folder.second));
    }
    QStringList notDone;
    for (const NotDone &item : qAsConst(m_notDone)) {
        if (leftAtAny(item.paths))
            notDone.append(oneLine(item.text));
    }
    m_keptFolders.clear();
    m_notDone.clear();

    // Not the installation's, and left on purpose: said, in a window and where nobody sees one
    // (standard error), but no failure.
    if (!kept.isEmpty()) {
        MessageBoxHandler::information(
            MessageBoxHandler::currentBestSuitParent(), QStringLiteral("removalKeptFolders"),
            tr("Left in place"),
            tr("Left in place with everything in it, as it is not this installation's: %1.")
                .arg(kept.join(QLatin1String("; "))),
            QMessageBox::Ok);
    }
    if (notDone.isEmpty())
        return QString();
    for (const QString &item : qAsConst(notDone))
        qWarning().noquote() << tr("Not done: %1").arg(item);
    QString message = removal ? tr("Not everything could be removed: %1").arg(notDone.first())
                              : tr("Not everything could be done: %1").arg(notDone.first());
    if (notDone.size() > 1)
        message += tr(" (and %n more)", nullptr, notDone.size() - 1);
    return message;
}

void PackageManagerCorePrivate::runUndoOperations(
    const QList<VexoUpdater::UpdateOperation *> &undoOperations, double undoOperationProgressSize,
    bool adminRightsGained, bool deleteOperation, QList<VexoUpdater::UpdateOperation *> *leftBehind)
{
    VexoUpdater::PackagesInfo *const packages = m_updaterApplication.packagesInfo();
    // The operations of each component still to be undone, and the components whose undo left
    // something of them: a component counts as removed only once its files are.
    QHash<QString, int> stepsToUndo;
    for (const VexoUpdater::UpdateOperation *operation : undoOperations)
        ++stepsToUndo[operation->value(scComponent).toString()];
    QSet<QString> componentsLeft;
    const QSet<const VexoUpdater::UpdateOperation *> undoneBefore = m_stepsBeingUndone;
    for (const VexoUpdater::UpdateOperation *operation : undoOperations)
        m_stepsBeingUndone.insert(operation);
    const auto undone = qScopeGuard([this, undoneBefore] { m_stepsBeingUndone = undoneBefore; });
    QString message;
    const bool done = runBody(
        [&]() {
            for (VexoUpdater::UpdateOperation *operation : undoOperations) {
                if (statusCanceledOrFailed())
                    throw Error(tr("Installation canceled by user"));

                // A removal that failed or ended in the middle undid it already: undone once
                // more, it would find its backup gone or put back what a user changed since.
                const bool undoneEarlier = m_undoneEarlier.contains(operation);
                bool becameAdmin = false;
                if (!undoneEarlier && !adminRightsGained && operation->value(scAdmin).toBool())
                    becameAdmin = m_core->gainAdminRights();

                if (undoneEarlier) {
                    qDebug() << "undone already operation=" << operation->name();
                } else {
                    if (m_removalBackup && m_removalBackup->isActive())
                        prepareUndoInBackup(operation);
                    connectOperationToInstaller(operation, undoOperationProgressSize);
                    qDebug() << "undo operation=" << operation->name();
                    performOperationThreaded(operation, OperationType::Undo);
                }

                const QString componentName = operation->value(scComponent).toString();
                // The helper that was to undo it has been given up: neither a retry nor the
                // steps after it can do anything, and the run fails (an update puts back what
                // it undid, through a new helper).
                if (operation->error() != VexoUpdater::UpdateOperation::NoError
                    && helperGivenUp()) {
                    throw Error(operation->errorString());
                }
                bool ignored = false;
                if (operation->error() != VexoUpdater::UpdateOperation::NoError
                    && !componentName.isEmpty()) {
                    // Counted per operation: an unattended removal moves on with Ignore after
                    // three automatic Retry answers instead of repeating a failing step forever.
                    int automaticRetries = 0;
                    while (m_core->status() != PackageManagerCore::Canceled) {
                        const QMessageBox::StandardButton button = askRetry(
                            &automaticRetries,
                            tr("Error during uninstallation process:\n%1")
                                .arg(operation->errorString()),
                            QMessageBox::Retry | QMessageBox::Ignore, QMessageBox::Ignore);
                        if (button == QMessageBox::Ignore) {
                            ignored = true;
                            break;
                        }
                        if (button == QMessageBox::Retry) {
                            performOperationThreaded(operation, OperationType::Undo);
                            if (operation->error() == VexoUpdater::UpdateOperation::NoError)
                                break;
                        }
                    }
                }

                if (becameAdmin)
                    m_core->dropAdminRights();
                // What a failed step left is what the Ignore leaves: its error counts while any
                // of it is there. What of its own a step that did its undo left keeps its
                // component, and so does a step whose undo failed without a person giving it
                // up: out of the record, nothing could undo it any more.
                const QList<FileAccess::LeftEntry> left = collectLeftEntries(!ignored);
                bool keepsComponent = false;
                if (ignored) {
                    QStringList paths;
                    for (const FileAccess::LeftEntry &entry : left)
                        paths.append(entry.path);
                    keepsComponent = noteIgnored(operation->errorString(), paths);
                }
                // The only copy of a file keeps its step in the record even past an Ignore: a
                // later run that removes the installation's folder would take it along.
                if (!keepsComponent) {
                    keepsComponent = std::any_of(
                        left.cbegin(), left.cend(), [ignored](const FileAccess::LeftEntry &entry) {
                            return (ignored ? entry.onlyCopy : !entry.foreign)
                                && FileAccess::mayBeLeft(entry.path);
                        });
                }
                if (keepsComponent) {
                    componentsLeft.insert(componentName);
                    if (leftBehind && !componentName.isEmpty())
                        leftBehind->append(operation);
                } else if (!undoneEarlier && left.isEmpty()
                           && operation->error() == VexoUpdater::UpdateOperation::NoError) {
                    noteUndoneInJournal(operation);
                }

                if (!componentName.isEmpty() && --stepsToUndo[componentName] == 0
                    && !componentsLeft.contains(componentName)) {
                    Component *component = m_core->componentByName(componentName);
                    if (!component)
                        component
                            = componentsToReplace(m_core->runMode()).value(componentName).second;
                    if (component) {
                        component->setUninstalled();
                        packages->removePackage(componentName);
                    }
                }

                if (deleteOperation) {
                    // Out of the record before it goes: a failing run rolls back and the engine
                    // deletes what the record still lists, and neither may meet it again.
                    m_performedOperationsOld.removeAll(operation);
                    delete operation;
                }
            }
        },
        &message);
    writePackagesRecord();
    if (!done)
        throw Error(message);
}

bool PackageManagerCorePrivate::runPackageUpdater()
{
    if (m_completeUninstallation)
        return runUninstaller();

    bool adminRightsGained = false;
    QList<VexoUpdater::UpdateOperation *> undoOperations;
    // Undone, but what they removed is not all gone: the record keeps them.
    QList<VexoUpdater::UpdateOperation *> leftBehind;
    // The record as it was, and whether each component counted as installed: what a failed run
    // puts back.
    const QList<VexoUpdater::UpdateOperation *> record = m_performedOperationsOld;
    QList<QPair<Component *, bool>> componentStates;
    // Steps of components that stay which a removal that failed has undone already.
    QList<VexoUpdater::UpdateOperation *> undoneEarlier;
    const auto undoneForgotten = qScopeGuard([this] { m_undoneEarlier.clear(); });
    // Held until the rollback of a failed run has ended too.
    TargetLock targetLock;
    // What this run's undo steps keep (collectLeftEntries()) is kept for this run only.
    const QStringList previousKept = FileAccess::keptForLast();
    const auto keptBack = qScopeGuard([previousKept] { FileAccess::setKeptForLast(previousKept); });
    QString message;
    const bool done = runBody(
        [&]() {
            setStatus(PackageManagerCore::Running);
            startLeftAccounting();
            Q_EMIT installationStarted();
            checkLicensesAccepted();
            lockTarget(this, &targetLock);
            m_runReachedSteps = true;
            ProgressCoordinator::instance()->addReservePercentagePoints(1);

            // What an earlier run of the tool left half done is put right first; a backup of a
            // successful run in this process has done its work.
            if (m_removalBackup)
                discardRemovalBackup();
            else
                repairInterruptedUpdate();
            readRemovalJournal();

            if (!QFileInfo(QCoreApplication::applicationFilePath()).isWritable()
                || !QFileInfo(componentsXmlPath()).isWritable()) {
                adminRightsGained = m_core->gainAdminRights();
            }

            const QList<Component *> componentsToInstall = m_core->orderedComponentsToInstall();
            qDebug() << "Install size:" << componentsToInstall.size() << "components";

            callBeginInstallation(componentsToInstall);
            stopProcessesForUpdates(componentsToInstall);

            if (m_dependsOnLocalInstallerBinary
                && !VexoUpdater::pathIsOnLocalDevice(QCoreApplication::applicationFilePath())) {
                throw Error(tr("It is not possible to run that opertion from a network location"));
            }

            bool adminRightsNeeded = false;
            if (!adminRightsGained) {
                for (const Component *component : componentsToInstall) {
                    if (component->value(QStringLiteral("RequiresAdminRights"),
                                         QStringLiteral("false"))
                        != QLatin1String("false")) {
                        adminRightsNeeded = true;
                        break;
                    }
                }
            }

            // The record splits into what stays and what is undone, last performed first.
            const bool updater = isUpdater();
            const bool packageManager = isPackageManager();
            const QHash<QString, QPair<Component *, Component *>> &updaterReplacements
                = componentsToReplace(UpdatesOnlyMode);
            const QHash<QString, QPair<Component *, Component *>> &allReplacements
                = componentsToReplace(AllComponentsMode);
            QList<VexoUpdater::UpdateOperation *> keptOperations;
            QHash<QString, Component *> componentsByName;
            for (VexoUpdater::UpdateOperation *operation : qAsConst(m_performedOperationsOld)) {
                const QString name = operation->value(scComponent).toString();
                Component *component = componentsByName.value(name);
                if (!component) {
                    component = m_core->componentByName(name);
                    if (component)
                        componentsByName.insert(name, component);
                }

                bool keep = false;
                if (updater) {
                    keep = component && !component->updateRequested()
                        && !componentsToInstall.contains(component)
                        && !updaterReplacements.contains(name);
                    const auto replacement = updaterReplacements.constFind(name);
                    if (replacement != updaterReplacements.cend() && replacement->first
                        && !replacement->first->updateRequested()) {
                        keep = true;
                    }
                } else if (packageManager) {
                    keep = component && component->isSelected()
                        && !componentsToInstall.contains(component);
                    const auto replacement = allReplacements.constFind(name);
                    if (replacement != allReplacements.cend() && replacement->first
                        && !replacement->first->installationRequested()) {
                        keep = true;
                    }
                }
                if (operation->value(scUninstallOnly).toBool() || name.isEmpty())
                    keep = true;
                // Undone by a removal that failed: the installation's no longer, and undone
                // again it would fail for good. Left out of the record the run writes.
                if (keep && m_undoneEarlier.contains(operation)) {
                    undoneEarlier.append(operation);
                    continue;
                }

                if (keep) {
                    keptOperations.append(operation);
                } else {
                    undoOperations.prepend(operation);
                    if (operation->value(scAdmin).toBool())
                        adminRightsNeeded = true;
                }
            }

            if (adminRightsNeeded && !adminRightsGained)
                askForAdminRightsNow(m_core);

            double undoOperationProgressSize = 0;
            double installPart = 0.6;
            if (!undoOperations.isEmpty()) {
                undoOperationProgressSize = 0.2 / qMax(1, countProgressOperations(undoOperations));
                installPart = 0.4;
            }
            const double downloadPart = 0.4;

            setProgressLabel(tr("Preparing the installation..."));
            m_core->downloadNeededArchives(downloadPart);

            if (!undoOperations.isEmpty())
                checkDownloadedArchives(componentsToInstall);
            if (!undoOperations.isEmpty() || !componentsToInstall.isEmpty()) {
                for (Component *component : m_core->availableComponents())
                    componentStates.append(qMakePair(component, component->isInstalled()));
                for (const auto &replacement : componentsToReplace(m_core->runMode())) {
                    if (replacement.second) {
                        componentStates.append(
                            qMakePair(replacement.second, replacement.second->isInstalled()));
                    }
                }
                // The record, what the undo removes and what the run performs are kept, and the
                // undone operations stay known, until the run has succeeded.
                openRemovalBackup();
            }
            if (!undoOperations.isEmpty()) {
                setProgressLabel(tr("Removing deselected components..."));
                m_removalBackup->setActive(true);
                const auto inactive = qScopeGuard([this] { m_removalBackup->setActive(false); });
                runUndoOperations(undoOperations, undoOperationProgressSize, adminRightsGained,
                                  false, &leftBehind);
            }
            if (leftBehind.isEmpty()) {
                m_performedOperationsOld = keptOperations;
            } else {
                // In their places: a later run undoes them in the same order.
                const QSet<VexoUpdater::UpdateOperation *> kept(keptOperations.cbegin(),
                                                                keptOperations.cend());
                const QSet<VexoUpdater::UpdateOperation *> left(leftBehind.cbegin(),
                                                                leftBehind.cend());
                QList<VexoUpdater::UpdateOperation *> stays;
                for (VexoUpdater::UpdateOperation *operation : qAsConst(m_performedOperationsOld)) {
                    if (kept.contains(operation) || left.contains(operation))
                        stays.append(operation);
                }
                m_performedOperationsOld = stays;
            }

            // A list without progress-reporting operations divides by one, not zero.
            const double progressOperationSize
                = installPart / qMax(1, countProgressOperations(componentsToInstall));
            for (Component *component : componentsToInstall)
                installComponent(component, progressOperationSize, adminRightsGained);
            // A cancel during the last operation: rolled back, never reported as a success.
            if (statusCanceledOrFailed())
                throw Error(tr("Installation canceled by user"));

            Q_EMIT m_core->titleMessageChanged(tr("Creating Uninstaller"));
            // Until the maintenance tool is written, the run can still be taken back.
            m_unrecordedRun.record = record;
            m_unrecordedRun.performed = m_performedOperationsCurrentSession;
            m_performedOperationsOld.append(m_performedOperationsCurrentSession);
            m_performedOperationsCurrentSession.clear();
            m_needToWriteUninstaller = true;

            ProgressCoordinator *const progress = ProgressCoordinator::instance();
            const int percentage = progress->progressInPercentage();
            if (percentage <= 99)
                progress->addManualPercentagePoints(100 - percentage);

            setProgressLabel(tr("\nUpdate finished!"));
            if (adminRightsGained)
                m_core->dropAdminRights();
            // What the run did stands, and its record is written; only its outcome says what
            // it could not do.
            const QString notDone = finishLeftAccounting(false);
            if (notDone.isEmpty())
                setStatus(PackageManagerCore::Success);
            else
                reportRunError(this, notDone);
            Q_EMIT installationFinished();
        },
        &message);
    if (done) {
        // Out of the record; the backup goes once the maintenance tool's record is written.
        for (VexoUpdater::UpdateOperation *operation : qAsConst(undoOperations)) {
            if (!leftBehind.contains(operation))
                m_ownedOperations.append(operation);
        }
        m_ownedOperations.append(undoneEarlier);
        return m_status == PackageManagerCore::Success;
    }

    if (reportRunError(this, message))
        qDebug() << "ROLLING BACK operations=" << m_performedOperationsCurrentSession.count();
    m_core->rollBackInstallation();
    if (m_removalBackup) {
        restoreFromRemovalBackup(record);
        m_performedOperationsOld = record;
        for (const QPair<Component *, bool> &state : qAsConst(componentStates)) {
            if (state.second)
                state.first->setInstalled();
            else
                state.first->setUninstalled();
        }
    }
    // The run may have put an archive's item at the tool's own names, which the rollback took
    // away again with the tool's own files that the item had replaced.
    putBackToolFiles();
    setProgressLabel(tr("\nUpdate aborted!"));
    if (adminRightsGained)
        m_core->dropAdminRights();
    Q_EMIT installationFinished();
    return false;
}

bool PackageManagerCorePrivate::runUninstaller()
{
    bool adminRightsGained = false;
    TargetLock targetLock;
    // What the removal undid stays noted in the target's journal when it fails.
    const auto journalClosed = qScopeGuard([this] {
        m_removalJournal.reset();
        m_undoneEarlier.clear();
    });
    QString message;
    const bool done = runBody(
        [&]() {
            setStatus(PackageManagerCore::Running);
            startLeftAccounting();
            Q_EMIT uninstallationStarted();
            lockTarget(this, &targetLock);
            m_runReachedSteps = true;
            if (!m_removalBackup)
                repairInterruptedUpdate();
            m_removalJournal = readRemovalJournal();

            if (!QFileInfo(QCoreApplication::applicationFilePath()).isWritable())
                adminRightsGained = m_core->gainAdminRights();

            QList<VexoUpdater::UpdateOperation *> undoOperations;
            bool adminRightsNeeded = false;
            for (VexoUpdater::UpdateOperation *operation : qAsConst(m_performedOperationsOld)) {
                undoOperations.prepend(operation);
                if (operation->value(scAdmin).toBool())
                    adminRightsNeeded = true;
            }

            if (adminRightsNeeded && !adminRightsGained)
                askForAdminRightsNow(m_core);
            openRemovalJournal();

            // The maintenance tool and its records go last, and only once everything else has
            // gone: a removal that cannot finish (a folder it cannot empty) keeps what runs it
            // again once the cause is gone.
            const QStringList previousKept = FileAccess::keptForLast();
            FileAccess::setKeptForLast(toolFilesOfTheRemoval());
            const auto keptBack
                = qScopeGuard([previousKept] { FileAccess::setKeptForLast(previousKept); });

            runUndoOperations(undoOperations,
                              1.0 / qMax(1, countProgressOperations(undoOperations)),
                              adminRightsGained, false);

            const bool completeRemoval
                = QVariant(m_core->value(QStringLiteral("RemoveTargetDir"))).toBool();
            const bool elevate = adminRightsNeeded && !adminRightsGained;
            if (completeRemoval) {
                qDebug() << "Complete uninstallation is chosen";
                removeTargetTree(elevate);
            }

            if (!anythingNotDone()) {
                FileAccess::setKeptForLast(previousKept);
                deleteUninstaller();
                // Only with the tool: a tool left without it would undo everything again.
                discardRemovalJournal();
                if (completeRemoval)
                    removeTargetTree(elevate);
            }

            m_needToWriteUninstaller = false;
            const QString notDone = finishLeftAccounting(true);
            if (!notDone.isEmpty())
                throw Error(notDone);
            setStatus(PackageManagerCore::Success);
            setProgressLabel(tr("\nUninstallation completed successfully!"));
            if (adminRightsGained)
                m_core->dropAdminRights();
            Q_EMIT uninstallationFinished();
        },
        &message);
    if (done)
        return true;

    reportRunError(this, message);
    setProgressLabel(tr("\nUninstallation aborted!"));
    if (adminRightsGained)
        m_core->dropAdminRights();
    Q_EMIT uninstallationFinished();
    return false;
}

bool PackageManagerCore::runPackageUpdater()
{
    return d->runPackageUpdater();
}

bool PackageManagerCore::runUninstaller()
{
    return d->runUninstaller();
}

bool PackageManagerCore::run()
{
    if (isInstaller())
        return runInstaller();
    if (isUninstaller())
        return runUninstaller();
    if (isPackageManager() || isUpdater())
        return runPackageUpdater();
    return false;
}

} // namespace Pakmor
