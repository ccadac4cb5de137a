#include "installer/core/getrepositoriesmetainfojob.h"

#include "installer/config/settings.h"
#include "installer/core/getrepositorymetainfojob.h"
#include "installer/core/jobendguard.h"
#include "installer/core/packagemanagercore_p.h"
#include "installer/payload/errors.h"
#include "installer/payload/fileutils.h"
#include "installer/payload/tempdirdeleter.h"
#include "updater/common/urltext.h"

#include <QDebug>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QUrl>

#include <exception>

namespace Pakmor {

namespace {

const int DefaultSilentRetries = 3;

// Changes of the default repositories that one fetch follows. A repository may move, and the
// one it moved to may move again; a list that keeps changing beyond this is a repository that
// keeps announcing new ones.
const int MaxRepositoryChanges = 8;

QSet<QUrl> urlsOf(const QSet<Repository> &repositories)
{
    QSet<QUrl> urls;
    for (const Repository &repository : repositories)
        urls.insert(repository.url());
    return urls;
}

} // namespace

class GetRepositoriesMetaInfoJob::Private
{
public:
    Private(GetRepositoriesMetaInfoJob *job, PackageManagerCorePrivate *core)
        : q(job)
        , core(core)
    { }

    void finish(int code, const QString &message = QString())
    {
        if (!endGuard.claim(code, message))
            return;
        if (code < 1)
            q->emitFinished();
        else
            q->emitFinishedWithError(code, message);
    }

    // A failed repository leaves nothing on disk.
    static void removeFolderOf(GetRepositoryMetaInfoJob *job)
    {
        const QString dir = job->releaseTemporaryDirectory();
        if (dir.isEmpty())
            return;
        try {
            removeDirectory(dir); // outside every installation: the fetch's temporary folder
        } catch (...) {
            // What cannot be removed now is no reason to fail the fetch.
        }
    }

    void start();
    bool followRepositoryChange(GetRepositoryMetaInfoJob *job);
    void restoreDefaultRepositories();

    GetRepositoriesMetaInfoJob *const q;
    PackageManagerCorePrivate *const core;
    bool canceled = false;
    int silentRetries = DefaultSilentRetries;
    bool haveIgnorableError = false;
    QString errorString;
    // In the settings' order, taken from the front.
    QList<Repository> repositories;
    TempDirDeleter tempDirDeleter;
    QPointer<GetRepositoryMetaInfoJob> job;
    // Whether the job in flight has reported its end (a cancel of an ended job reports again).
    bool jobEnded = false;
    QHash<QString, Repository> repositoryByDirectory;
    // The folders in the order their repositories were fetched: the settings' order.
    QStringList directories;
    JobEndGuard endGuard { "metadata fetch" };
    // The chain of repository changes of this fetch, kept across its restarts: the default
    // repositories it began with, every address the chain has had in them, the addresses
    // after the last change and how many changes it has followed.
    QSet<Repository> defaultsAtStart;
    QSet<QUrl> chainAddresses;
    QSet<QUrl> currentAddresses;
    int changesFollowed = 0;
};

GetRepositoriesMetaInfoJob::GetRepositoriesMetaInfoJob(PackageManagerCorePrivate *core)
    : VexoJob(core)
    , d(new Private(this, core))
{
    setCapabilities(Cancelable);
}

GetRepositoriesMetaInfoJob::~GetRepositoriesMetaInfoJob() = default;

int GetRepositoriesMetaInfoJob::silentRetries() const
{
    return d->silentRetries;
}

void GetRepositoriesMetaInfoJob::setSilentRetries(int retries)
{
    d->silentRetries = retries;
}

bool GetRepositoriesMetaInfoJob::isCanceled() const
{
    return d->canceled;
}

int GetRepositoriesMetaInfoJob::numberOfRetrievedRepositories() const
{
    return d->repositoryByDirectory.count();
}

QStringList GetRepositoriesMetaInfoJob::temporaryDirectories() const
{
    return d->directories;
}

Repository
GetRepositoriesMetaInfoJob::repositoryForTemporaryDirectory(const QString &directory) const
{
    return d->repositoryByDirectory.value(directory);
}

QStringList GetRepositoriesMetaInfoJob::releaseTemporaryDirectories()
{
    d->tempDirDeleter.releaseAll();
    return d->directories;
}

void GetRepositoriesMetaInfoJob::reset()
{
    d->canceled = false;
    d->silentRetries = DefaultSilentRetries;
    d->errorString.clear();
    d->haveIgnorableError = false;
    d->repositories.clear();
    d->tempDirDeleter.releaseAndDeleteAll();
    d->repositoryByDirectory.clear();
    d->directories.clear();
    setError(0);
    setErrorString(QString());
    setCapabilities(Cancelable);
}

void GetRepositoriesMetaInfoJob::doStart()
{
    d->endGuard.rearm();
    d->defaultsAtStart = d->core->m_settings.defaultRepositories();
    d->currentAddresses = urlsOf(d->defaultsAtStart);
    d->chainAddresses = d->currentAddresses;
    d->changesFollowed = 0;
    d->start();
}

void GetRepositoriesMetaInfoJob::Private::start()
{
    // An offline-only installer and the removal tool fetch nothing.
    if ((core->isInstaller() && !core->isOfflineOnly()) || core->isUpdater()
        || core->isPackageManager()) {
        const QList<Repository> all = core->m_settings.repositoriesInOrder();
        for (const Repository &repository : all) {
            if (repository.isEnabled())
                repositories.append(repository);
        }
    }
    q->fetchNextRepo();
}

void GetRepositoriesMetaInfoJob::doCancel()
{
    d->canceled = true;
    if (!d->endGuard.claim(1))
        return;
    if (d->job && !d->jobEnded) {
        // Its end would report this job's end a second time; VexoJob::cancel() reports it.
        disconnect(d->job, &VexoJob::finished, this, &GetRepositoriesMetaInfoJob::jobFinished);
        d->jobEnded = true;
        d->job->cancel();
        Private::removeFolderOf(d->job);
        setError(1);
        setErrorString(d->job->errorString());
    }
}

void GetRepositoriesMetaInfoJob::fetchNextRepo()
{
    if (d->endGuard.dropsStep("the next repository"))
        return;
    if (d->job) {
        d->job->deleteLater();
        d->job = nullptr;
    }
    if (d->canceled) {
        d->finish(1, d->errorString);
        return;
    }
    if (d->repositories.isEmpty()) {
        if (d->haveIgnorableError)
            d->finish(IgnorableRepositoryError, d->errorString);
        else
            d->finish(0);
        return;
    }

    auto job = new GetRepositoryMetaInfoJob(d->core, this);
    // Deleted by the next step, once its finished() has returned.
    job->setAutoDelete(false);
    d->job = job;
    d->jobEnded = false;
    connect(job, &VexoJob::finished, this, &GetRepositoriesMetaInfoJob::jobFinished);
    connect(job, &VexoJob::infoMessage, this, &VexoJob::infoMessage);
    job->setSilentRetries(d->silentRetries);
    job->setRepository(d->repositories.takeFirst());
    job->start();
}

void GetRepositoriesMetaInfoJob::jobFinished(VexoJob *finishedJob)
{
    if (finishedJob != d->job || d->jobEnded) {
        qDebug() << "Dropping an end of a repository job that has already ended.";
        return;
    }
    if (d->endGuard.dropsStep("a repository's end"))
        return;
    d->jobEnded = true;
    GetRepositoryMetaInfoJob *const job = d->job;
    const int code = job->error();
    const QString text = job->errorString();

    if (code == 1 || (code >= 128 && code <= MetaArchiveError)) {
        Private::removeFolderOf(job);
        Q_EMIT infoMessage(job, text);
        qDebug() << text;
        d->finish(code, text);
        return;
    }
    if (code == RepositoryListChanged) {
        Private::removeFolderOf(job);
        if (!d->followRepositoryChange(job))
            return;
        // Everything again, with the lists as the repository job left them.
        reset();
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!d->endGuard.dropsStep("a restart"))
                    d->start();
            },
            Qt::QueuedConnection);
        return;
    }
    if (code == IgnorableRepositoryError) {
        Private::removeFolderOf(job);
        d->haveIgnorableError = true;
        d->errorString = text;
    } else {
        // Success, and codes no repository job reports, which count as success.
        const QString dir = job->releaseTemporaryDirectory();
        if (!dir.isEmpty()) {
            d->tempDirDeleter.add(dir);
            d->repositoryByDirectory.insert(dir, job->repository());
            d->directories.append(dir);
        }
    }
    QMetaObject::invokeMethod(this, "fetchNextRepo", Qt::QueuedConnection);
}

// Whether the fetch goes on after the repository of job changed the default repositories. An
// address that comes back into the list after the chain of changes had it (a repository that
// replaces itself by another, which replaces itself by the first) would be followed forever,
// and so would a list that keeps changing; either ends the fetch with the reason, and the
// default repositories are those the fetch began with again, also in the maintenance tool's
// files, which would otherwise grow with every run. A change of credentials alone is no step.
bool GetRepositoriesMetaInfoJob::Private::followRepositoryChange(GetRepositoryMetaInfoJob *job)
{
    const QSet<QUrl> addresses = urlsOf(core->m_settings.defaultRepositories());
    if (addresses == currentAddresses)
        return true;
    const QString source = VexoUpdater::urlText(job->repository().url());
    QString reason;
    for (const QUrl &address : addresses) {
        if (!currentAddresses.contains(address) && chainAddresses.contains(address)) {
            reason = GetRepositoriesMetaInfoJob::tr(
                         "Could not fetch the repositories: the repository changes announced by "
                         "%1 bring back %2, which an earlier change replaced or removed.")
                         .arg(source, VexoUpdater::urlText(address));
            break;
        }
    }
    if (reason.isEmpty() && ++changesFollowed > MaxRepositoryChanges) {
        reason = GetRepositoriesMetaInfoJob::tr(
                     "Could not fetch the repositories: %1 changed the list of repositories "
                     "again after %2 changes in this fetch.")
                     .arg(source)
                     .arg(MaxRepositoryChanges);
    }
    if (reason.isEmpty()) {
        chainAddresses.unite(addresses);
        currentAddresses = addresses;
        return true;
    }
    qDebug().noquote() << reason;
    restoreDefaultRepositories();
    Q_EMIT q->infoMessage(job, reason);
    finish(RepositoryContentError, reason);
    return false;
}

void GetRepositoriesMetaInfoJob::Private::restoreDefaultRepositories()
{
    core->m_settings.setDefaultRepositories(defaultsAtStart);
    if (!core->isUpdater() && !core->isPackageManager())
        return;
    try {
        core->writeMaintenanceConfigFiles();
    } catch (const Error &e) {
        qWarning().noquote() << e.message();
    } catch (const std::exception &e) {
        qWarning() << e.what();
    }
}

} // namespace Pakmor
