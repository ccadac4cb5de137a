// Pakmor::GetRepositoryMetaInfoJob fetches the metadata of one online repository into a fresh
// temporary folder: the repository's Updates.xml (a localized variant first), the repository
// changes the file announces, then the metadata archive "<name>/<version>meta.7z" of every
// package it lists, each checked against the SHA-1 its own PackageUpdate gives and unpacked
// into the same folder. The folder ends up holding "Updates.xml" and one subfolder per package,
// which the engine reads as a local update source.
//
// Everything the repository sends is untrusted: a package whose name is empty, "." or "..", or
// holds a '/', is passed over with a status line, and the archive facade refuses items that
// would land outside the folder. Failed downloads are retried silently, 1.5 s apart, then the
// user is asked to retry or cancel; a failure that asking again does not change (a refused
// certificate, credentials asked for that nobody gives or that the server refuses, a file over
// its limit) is asked about at once. Updates.xml may bring some megabytes, read as a stream of
// which only the packages' names, versions and checksums are kept; a metadata archive some more,
// and it unpacks to a bounded size in a bounded number of items (updater/downloads/
// downloadlimits.h): past either, the job ends with a text that names the archive's address and
// the bound. A localized Updates.xml that the repository does not have is the normal case and
// falls back to the plain file at once.
//
// All work happens on the thread that owns the job, driven by the downloaders' signals; only
// the unpacking runs on the job's own thread pool, overlapping with the next downloads. Up to
// eight metadata archives are requested at once (one until the first has arrived), yet every
// outcome is that of fetching one after the other: archives are handed to the unpacking, and
// questions and errors come, in the order the packages are taken. The job ends exactly once:
// whatever arrives after its end (a late unpacking result, a step queued before a cancel) is
// dropped with a debug line, and it reports its end only after every archive handed to the pool has
// been unpacked.
//
// The job over all repositories creates, configures and starts it, and takes the folder over
// with releaseTemporaryDirectory(); a folder still held when the job goes is removed with it.
#ifndef KW_INSTALLER_CORE_GETREPOSITORYMETAINFOJOB_H
#define KW_INSTALLER_CORE_GETREPOSITORYMETAINFOJOB_H

#include "installer/config/repository.h"
#include "installer/core/repositoryjoberror.h"
#include "updater/jobs/vexojob.h"

#include <QAuthenticator>
#include <QSet>

#include <memory>

namespace Pakmor {

class PackageManagerCorePrivate;

class GetRepositoryMetaInfoJob : public VexoJob
{
    Q_OBJECT
    Q_DISABLE_COPY(GetRepositoryMetaInfoJob)

public:
    // The engine is not owned; it gives the configuration, the run mode and the writing of
    // the maintenance configuration.
    explicit GetRepositoryMetaInfoJob(PackageManagerCorePrivate *core, QObject *parent = nullptr);
    ~GetRepositoryMetaInfoJob() override;

    // Failed downloads of one file retried without asking (4 unless set); read at start.
    int silentRetries() const;
    void setSilentRetries(int retries);

    void setRepository(const Repository &repository);
    // With the credentials the user may have entered meanwhile.
    Repository repository() const;

    // The name with which its temporary folders begin (createTemporaryDirectory()).
    static constexpr char TemporaryDirectoryTemplate[] = "remoterepo";

    // Empty until Updates.xml has arrived.
    QString temporaryDirectory() const;
    // Hands the folder to the caller: the job no longer removes it.
    QString releaseTemporaryDirectory();

protected:
    void doStart() override;
    // Ends the job at once with code 1; nothing queued before runs afterwards.
    void doCancel() override;

private Q_SLOTS:
    void startUpdatesXmlDownload();
    void updatesXmlDownloadCanceled();
    void updatesXmlDownloadFinished();
    void updatesXmlDownloadError(const QString &error);
    void fetchNextMetaInfo();
    void unzipFinished(bool success, const QString &error);
    void onAuthenticatorChanged(const QAuthenticator &authenticator);

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Pakmor

#endif // KW_INSTALLER_CORE_GETREPOSITORYMETAINFOJOB_H
