#include "installer/core/getrepositoriesmetainfojob.h"

#include "installer/config/settings.h"
#include "installer/core/getrepositorymetainfojob.h"
#include "installer/core/jobendguard.h"
#include "installer/core/packagemanagercore_p.h"
#include "installer/payload/fileutils.h"
#include "installer/payload/tempdirdeleter.h"

#include <QDebug>
#include <QHash>
#include <QPointer>

namespace Pakmor {

namespace {

const int DefaultSilentRetries = 3;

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
            removeDirectory(dir);
        } catch (...) {
            // What cannot be removed now is no reason to fail the fetch.
        }
    }

    void start();

    GetRepositoriesMetaInfoJob *const q;
    PackageManagerCorePrivate *const core;
    bool canceled = false;
    int silentRetries = DefaultSilentRetries;
    bool haveIgnorableError = false;
    QString errorString;
    // Taken from the end.
    QList<Repository> repositories;
    TempDirDeleter tempDirDeleter;
    QPointer<GetRepositoryMetaInfoJob> job;
    // Whether the job in flight has reported its end (a cancel of an ended job reports again).
    bool jobEnded = false;
    QHash<QString, Repository> repositoryByDirectory;
    JobEndGuard endGuard { "metadata fetch" };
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
    return d->repositoryByDirectory.keys();
}

Repository
GetRepositoriesMetaInfoJob::repositoryForTemporaryDirectory(const QString &directory) const
{
    return d->repositoryByDirectory.value(directory);
}

QStringList GetRepositoriesMetaInfoJob::releaseTemporaryDirectories()
{
    d->tempDirDeleter.releaseAll();
    return d->repositoryByDirectory.keys();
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
    setError(0);
    setErrorString(QString());
    setCapabilities(Cancelable);
}

void GetRepositoriesMetaInfoJob::doStart()
{
    d->endGuard.rearm();
    d->start();
}

void GetRepositoriesMetaInfoJob::Private::start()
{
    // An offline-only installer and the removal tool fetch nothing.
    if ((core->isInstaller() && !core->isOfflineOnly()) || core->isUpdater()
        || core->isPackageManager()) {
        const QSet<Repository> all = core->m_settings.repositories();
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
    job->setRepository(d->repositories.takeLast());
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
        }
    }
    QMetaObject::invokeMethod(this, "fetchNextRepo", Qt::QueuedConnection);
}

} // namespace Pakmor
