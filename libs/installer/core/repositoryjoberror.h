// The error codes with which the repository jobs (metadata fetch of one and of all
// repositories, archive download) end, beside VexoJob's own 1 for a cancellation and 0 for
// success. The job over all repositories decides by them whether the whole fetch fails, goes
// on or starts again.
#ifndef KW_INSTALLER_CORE_REPOSITORYJOBERROR_H
#define KW_INSTALLER_CORE_REPOSITORYJOBERROR_H

namespace Pakmor {

enum RepositoryJobError {
    // The repository URL is empty or invalid, or no downloader serves its scheme.
    RepositoryUrlError = 0x24B04,
    // A downloaded file cannot be moved or opened; an archive download failed.
    RepositoryDownloadError = 0x24B06,
    // A repository's Updates.xml cannot be parsed (the repository test reports it).
    RepositoryContentError = 0x24B07,
    // The temporary folder cannot be made, or a metadata archive cannot be opened or unpacked.
    MetaArchiveError = 0x24B09,
    // The remaining repositories are still fetched after it.
    IgnorableRepositoryError = 0x24B0A,
    // The configuration's repository lists changed: everything must be fetched again.
    RepositoryListChanged = 0x24B0B
};

} // namespace Pakmor

#endif // KW_INSTALLER_CORE_REPOSITORYJOBERROR_H
