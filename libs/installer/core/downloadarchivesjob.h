// Pakmor::DownloadArchivesJob downloads the data archives of the components about to be
// installed, one after another. With checksums switched on in the engine it first fetches the
// archive's ".sha1" file (the archive's SHA-1 as 40 hex digits in either case, maybe with a line
// end or, as sha1sum writes it, the archive's name after it), then the archive, and compares
// them; the user is asked to retry or cancel when a download or a check fails, and a failed
// check says which digest was expected and which arrived. An archive may not grow beyond the
// size its component announced (CompressedSize, else the limit for any archive), a ".sha1"
// beyond a few hundred bytes. A failure that asking again does not change (credentials nobody
// gives, a file too large) is retried only when a person asks for it. Every accepted file is
// registered under its "installer://<component>/<archive>" name, so the extraction opens
// downloaded archives exactly like the payload's own.
//
// Files go into the component's folder below its repository's metadata folder (for http, ftp
// and file URLs) or into the downloader's own temporary file. Every archive a component lists
// is fetched as it is named, or the job fails naming it (RepositoryDownloadError): one passed
// over would leave its component installed without it and the run a success. So a component or
// archive name that is no plain file name ("", ".", "..", anything with '/' or '\'; they come
// from remote metadata and must not lead outside that folder), a component that does not exist
// and an address no downloader serves each end the job with the reason.
//
// The engine creates the job with itself as parent, hands it the (installer:// name, remote
// URL) pairs and waits for it. The job ends exactly once; steps queued before a cancel are
// dropped. Downloaded files stay registered and on disk until the job is destroyed.
#ifndef KW_INSTALLER_CORE_DOWNLOADARCHIVESJOB_H
#define KW_INSTALLER_CORE_DOWNLOADARCHIVESJOB_H

#include "installer/core/repositoryjoberror.h"
#include "updater/jobs/vexojob.h"

#include <QList>
#include <QPair>
#include <QString>

#include <memory>

namespace Pakmor {

class PackageManagerCore;

class DownloadArchivesJob : public VexoJob
{
    Q_OBJECT
    Q_DISABLE_COPY(DownloadArchivesJob)

public:
    // The engine is the parent; it gives the checksum switch and the components.
    explicit DownloadArchivesJob(PackageManagerCore *core);
    ~DownloadArchivesJob() override;

    // (name under "installer://", remote URL) per archive; call before start().
    void setArchivesToDownload(const QList<QPair<QString, QString>> &archives);

Q_SIGNALS:
    // Done archives plus the fraction of the current one, over all archives; at most one per
    // 5 ms however fast the downloader reports.
    void progressChanged(double fraction);
    void outputTextChanged(const QString &text);
    void downloadStatusChanged(const QString &status);

protected:
    void doStart() override;
    void doCancel() override;
    void timerEvent(QTimerEvent *event) override;

private Q_SLOTS:
    void registerFile();
    void checksumComputed();
    void downloadCanceled();
    void downloadFailed(const QString &error);
    void finishWithError(const QString &error);
    void fetchNextArchive();
    void fetchNextArchiveHash();
    void finishedHashDownload();
    void emitDownloadProgress(double fraction);

private:
    // Registers the received archive and goes on with the next one.
    void acceptFile(const QString &fileName);

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Pakmor

#endif // KW_INSTALLER_CORE_DOWNLOADARCHIVESJOB_H
