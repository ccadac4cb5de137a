// The installation run: the target directory, the downloads, the components' operations, the
// optional local repository and the maintenance tool; on any error what this run performed is
// rolled back.
#include "installer/core/packagemanagercore.h"

#include "installer/components/component.h"
#include "installer/config/constants.h"
#include "installer/config/repository.h"
#include "installer/core/messageboxhandler.h"
#include "installer/core/packagemanagercore_p.h"
#include "installer/core/progresscoordinator.h"
#include "installer/core/targetfolder.h"
#include "installer/core/targetlock.h"
#include "installer/payload/errors.h"
#include "updater/files/fileaccess.h"
#include "updater/operations/updateoperation.h"
#include "updater/records/packagesinfo.h"
#include "updater/system/sysinfo.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QUrl>
#include <QVariant>

#include <exception>

namespace Pakmor {

namespace {

// The running program's own payload: "installer.dat" in the bundle's Resources folder, beside
// the folder of the executable.
QString bundlePayloadFile()
{
    QDir resources(QCoreApplication::applicationDirPath());
    resources.cdUp();
    return resources.absoluteFilePath(QStringLiteral("Resources/installer.dat"));
}

// The target directory with slashes only, cleaned.
QString installationTarget(const PackageManagerCorePrivate *d)
{
    return QDir::cleanPath(d->targetDir().replace(QLatin1Char('\\'), QLatin1Char('/')));
}

// Performs an operation threaded; a failure is tried once more with administrator rights,
// which adminRightsGained then records. Returns whether the operation finally succeeded.
bool performWithRightsOnFailure(PackageManagerCore *core, VexoUpdater::UpdateOperation *operation,
                                bool *adminRightsGained)
{
    if (PackageManagerCorePrivate::performOperationThreaded(operation))
        return true;
    *adminRightsGained = core->gainAdminRights();
    return PackageManagerCorePrivate::performOperationThreaded(operation);
}

// The installation as a repository of its own; see runInstaller().
void makeLocalRepository(PackageManagerCorePrivate *d, double progressOperationSize,
                         bool *adminRightsGained)
{
    ProgressCoordinator *const progress = ProgressCoordinator::instance();
    Q_EMIT d->m_core->titleMessageChanged(
        PackageManagerCorePrivate::tr("Creating local repository"));
    progress->emitLabelAndDetailTextChanged(QString());
    progress->emitLabelAndDetailTextChanged(
        PackageManagerCorePrivate::tr("Creating local repository"));

    VexoUpdater::UpdateOperation *const operation
        = d->createOwnedOperation(QStringLiteral("CreateLocalRepository"));
    if (!operation)
        return;

    operation->setValue(QStringLiteral("uninstall-only"), true);
    operation->setValue(QStringLiteral("installer"), QVariant::fromValue(d->m_core));
    operation->setArguments({ bundlePayloadFile(), installationTarget(d) });
    d->connectOperationToInstaller(operation, progressOperationSize);

    if (performWithRightsOnFailure(d->m_core, operation, adminRightsGained)) {
        // From now on the installation is its own source: the configured repositories stay
        // known but disabled, the local copy is the one that is read.
        QSet<Repository> repositories;
        const QSet<Repository> defaults = d->m_settings.defaultRepositories();
        for (Repository repository : defaults) {
            repository.setEnabled(false);
            repositories.insert(repository);
        }
        repositories.insert(Repository(
            QUrl::fromUserInput(operation->value(QStringLiteral("local-repo")).toString()), true));
        d->m_settings.setDefaultRepositories(repositories);
        d->takeOwnedOperation(operation);
        d->m_performedOperationsCurrentSession.append(operation);
        return;
    }

    // A local repository is an extra: its failure is shown, cleaned up, and the installation
    // itself goes on.
    MessageBoxHandler::critical(
        MessageBoxHandler::currentBestSuitParent(), QStringLiteral("installationError"),
        PackageManagerCorePrivate::tr("Error"), operation->errorString(), QMessageBox::Ok);
    operation->undoOperation();
}

} // namespace

void PackageManagerCorePrivate::checkLicensesAccepted() const
{
    // Whatever kept the licence page from being shown (a script that hid it, a wizard that
    // skipped it), nothing is installed under terms nobody accepted there.
    const QStringList names = m_core->licensesNotAccepted();
    if (names.isEmpty())
        return;
    QStringList quoted;
    for (const QString &name : names)
        quoted.append(QLatin1Char('"') + name + QLatin1Char('"'));
    throw Error(tr("Nothing is installed: the license agreement was not accepted for %1.")
                    .arg(quoted.join(QLatin1String(", "))));
}

bool PackageManagerCorePrivate::runInstaller()
{
    ProgressCoordinator *const progress = ProgressCoordinator::instance();
    bool adminRightsGained = false;

    // The target's "Mkdir" when the target existed before the run: its undo would take the
    // user's own files along, so only a later removal may undo it, never this run's rollback.
    VexoUpdater::UpdateOperation *existingTarget = nullptr;
    // Held until the rollback of a failed run has ended too.
    TargetLock targetLock;

    // Whatever ends the run early ends it the same way: a failure (unless the user canceled)
    // with its box, the rollback of what this run performed, and the finished signal, so that
    // no exception ever leaves a run.
    const auto abort = [&](const QString &failure) {
        const QString message = withRunLosses(failure);
        if (existingTarget && m_performedOperationsCurrentSession.removeAll(existingTarget) > 0)
            m_ownedOperations.append(existingTarget);
        if (m_status != PackageManagerCore::Canceled) {
            setStatus(PackageManagerCore::Failure, message);
            MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                                        QStringLiteral("installationError"), tr("Error"), message,
                                        QMessageBox::Ok);
            qDebug() << "ROLLING BACK operations=" << m_performedOperationsCurrentSession.count();
        }
        m_core->rollBackInstallation();
        progress->emitLabelAndDetailTextChanged(tr("\nInstallation aborted!"));
        if (adminRightsGained)
            m_core->dropAdminRights();
        Q_EMIT installationFinished();
        return false;
    };

    try {
        setStatus(PackageManagerCore::Running);
        Q_EMIT installationStarted();
        progress->addReservePercentagePoints(1);
        checkLicensesAccepted();

        const QString target = installationTarget(this);
        if (target.isEmpty())
            throw Error(tr("Variable 'TargetDir' not set."));
        targetLock.acquire(target);
        m_runReachedSteps = true;
        // What the run changes below the target stays inside it (FileAccess).
        FileAccess::setInstallationFolder(target);
        // Another product's installation there would be taken over: its records replaced by
        // this one's, and its files removed with this one. Whatever page led here.
        const QString otherInstallation = otherInstallationProblem(m_core, target);
        if (!otherInstallation.isEmpty())
            throw Error(otherInstallation);

        const bool targetExisted = QDir(target).exists();
        if (!targetExisted) {
            // The parent is made for the target's sake only: it is neither recorded nor undone,
            // so a rollback never removes a folder the user may share with other programs.
            const QString parent = target.left(target.lastIndexOf(QLatin1Char('/')));
            if (!QDir(parent).exists()) {
                VexoUpdater::UpdateOperation *const mkdir
                    = createOwnedOperation(QStringLiteral("Mkdir"));
                mkdir->setArguments(QStringList(parent));
                if (!performWithRightsOnFailure(m_core, mkdir, &adminRightsGained))
                    throw Error(mkdir->errorString());
            }
        } else {
            // Probes whether this process itself may write there.
            if (!createsFilesIn(target))
                adminRightsGained = m_core->gainAdminRights();
        }

        VexoUpdater::UpdateOperation *const targetMkdir
            = createOwnedOperation(QStringLiteral("Mkdir"));
        targetMkdir->setArguments(QStringList(target));
        targetMkdir->setValue(QStringLiteral("forceremoval"), true);
        targetMkdir->setValue(QStringLiteral("uninstall-only"), true);
        runOperation(targetMkdir, OperationType::Backup);
        if (!runOperation(targetMkdir, OperationType::Perform)) {
            adminRightsGained = m_core->gainAdminRights();
            if (!runOperation(targetMkdir, OperationType::Perform))
                throw Error(targetMkdir->errorString());
        }
        // The folder is there now: runs that start from here on find the lock inside it. Where it
        // was not there when the run named it, it is opened once now, and everything the run
        // writes below it goes into this folder, whatever is put at its name later.
        targetLock.follow();
        FileAccess::Confined::hold(target);
        // Recorded, its undo removes the target directory with everything in it: only when the
        // installer's configuration asks for that.
        if (QVariant(m_core->value(scRemoveTargetDir)).toBool()) {
            if (targetExisted) {
                existingTarget = targetMkdir;
            } else {
                takeOwnedOperation(targetMkdir);
                m_performedOperationsCurrentSession.append(targetMkdir);
            }
        }

        progress->addManualPercentagePoints(1);
        progress->emitLabelAndDetailTextChanged(tr("Preparing the installation..."));

        const QList<Component *> components = m_core->orderedComponentsToInstall();
        qDebug() << "Install size:" << components.count() << "components";

        callBeginInstallation(components);
        stopProcessesForUpdates(components);

        if (m_dependsOnLocalInstallerBinary
            && !VexoUpdater::pathIsOnLocalDevice(QCoreApplication::applicationFilePath())) {
            throw Error(tr("It is not possible to install from network location"));
        }

        if (!adminRightsGained) {
            // The password is asked now, before the long download, not in the middle of it.
            for (Component *component : components) {
                if (component->value(scRequiresAdminRights, QStringLiteral("false"))
                    != QLatin1String("false")) {
                    m_core->gainAdminRights();
                    m_core->dropAdminRights();
                    break;
                }
            }
        }

        const int downloaded = m_core->downloadNeededArchives(1.0 / 3);

        VexoUpdater::PackagesInfo *const packages = m_updaterApplication.packagesInfo();
        packages->setFileName(componentsXmlPath());
        packages->clearPackageInfoList();
        packages->setApplicationName(m_core->value(scProductName, m_settings.applicationName()));
        packages->setApplicationVersion(
            m_core->value(scProductVersion, m_settings.applicationVersion()));

        const bool createLocalRepository = m_createLocalRepositoryFromBinary;
        const double progressOperationSize = (downloaded > 0 ? 2.0 / 3 : 1.0)
            / (countProgressOperations(components) + (createLocalRepository ? 1 : 0));

        for (Component *component : components)
            installComponent(component, progressOperationSize, adminRightsGained);

        if (createLocalRepository)
            makeLocalRepository(this, progressOperationSize, &adminRightsGained);
        // A cancel that came during the last operation has had no check after it yet: the run
        // must not go on to write the maintenance tool and report success.
        if (statusCanceledOrFailed())
            throw Error(tr("Installation canceled by user"));

        // First in the record, as if performed first, so that a removal undoes it last.
        if (existingTarget)
            m_performedOperationsCurrentSession.prepend(takeOwnedOperation(existingTarget));
        Q_EMIT m_core->titleMessageChanged(tr("Creating Uninstaller"));
        writeUninstaller(m_performedOperationsOld + m_performedOperationsCurrentSession);

        const int percentage = progress->progressInPercentage();
        if (percentage <= 99)
            progress->addManualPercentagePoints(100 - percentage);

        progress->emitLabelAndDetailTextChanged(tr("\nInstallation finished!"));
        if (adminRightsGained)
            m_core->dropAdminRights();

        setStatus(PackageManagerCore::Success);
        Q_EMIT installationFinished();
        return true;
    } catch (const Error &error) {
        return abort(error.message());
    } catch (const std::exception &error) {
        return abort(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        return abort(tr("Unknown error"));
    }
}

bool PackageManagerCore::runInstaller()
{
    return d->runInstaller();
}

} // namespace Pakmor
