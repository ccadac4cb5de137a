// Pakmor::GetRepositoriesMetaInfoJob fetches the metadata of every enabled repository before
// the engine builds its remote package tree. It runs one GetRepositoryMetaInfoJob after
// another, keeps the folder of each repository fetched together with the repository it came
// from, and decides per finished repository whether the whole fetch fails (cancel, download,
// URL and archive errors), goes on (success, an ignorable error) or starts again from the
// first repository (the repository lists changed: announced by a repository, or new
// credentials entered by the user). The changes that repositories announce are followed at most
// 8 times in one fetch, and never back to an address the chain of changes has left: a
// repository that replaces itself by another that replaces itself by the first, or one that
// announces a new repository on every fetch, ends the fetch with the reason
// (RepositoryContentError) and the default repositories as the fetch found them.
//
// The engine owns one for its whole life and uses it for every fetch: reset(), start(),
// waitForFinished(), then error() (0 and IgnorableRepositoryError count as success),
// temporaryDirectories() and repositoryForTemporaryDirectory(). The folders stay on disk,
// owned by the job, until the next reset() or the job's destruction. The job ends at most once
// per start: a cancel reports code 1 once, and nothing queued before it runs afterwards.
#ifndef KW_INSTALLER_CORE_GETREPOSITORIESMETAINFOJOB_H
#define KW_INSTALLER_CORE_GETREPOSITORIESMETAINFOJOB_H

#include "installer/config/repository.h"
#include "installer/core/repositoryjoberror.h"
#include "updater/jobs/vexojob.h"

#include <QStringList>

#include <memory>

namespace Pakmor {

class PackageManagerCorePrivate;

class GetRepositoriesMetaInfoJob : public VexoJob
{
    Q_OBJECT
    Q_DISABLE_COPY(GetRepositoriesMetaInfoJob)

public:
    // The private engine is the job's parent; it gives the run mode and the configuration.
    explicit GetRepositoriesMetaInfoJob(PackageManagerCorePrivate *core);
    ~GetRepositoriesMetaInfoJob() override;

    // Handed to every repository job; 3 after construction and after reset().
    int silentRetries() const;
    void setSilentRetries(int retries);

    // Whether the fetch was canceled since the last reset().
    bool isCanceled() const;

    int numberOfRetrievedRepositories() const;
    // One folder per fetched repository, holding its Updates.xml and one subfolder per package,
    // in the settings' order of their repositories (Settings::repositoriesInOrder()), which is
    // the order they are fetched in.
    QStringList temporaryDirectories() const;
    // The repository fetched into directory, with the credentials the user may have entered;
    // an empty repository for a path this job did not fetch.
    Repository repositoryForTemporaryDirectory(const QString &directory) const;
    // Hands every folder to the caller: the job no longer removes them.
    QStringList releaseTemporaryDirectories();

    // Back to the state of a new job; the folders of the last fetch are removed.
    void reset();

protected:
    void doStart() override;
    void doCancel() override;

private Q_SLOTS:
    void fetchNextRepo();
    void jobFinished(VexoJob *job);

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Pakmor

#endif // KW_INSTALLER_CORE_GETREPOSITORIESMETAINFOJOB_H
