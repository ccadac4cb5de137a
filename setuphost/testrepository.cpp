/*
 * Runs one repository test per start. doStart() refuses an empty or refused URL and an unsupported
 * scheme, then makes a downloader for Updates.xml below the repository's address, with the
 * repository's credentials and the size limit. Its completion or abort comes back to
 * downloadCompleted() or downloadAborted(), which ignore a sender that is not the current
 * downloader, drop it and end the job with success or an error code. doCancel() stops the download
 * and turns the downloader's error, or a timeout, into the job's error text.
 */
#include "setuphost/testrepository.h"

#include "installer/core/repositoryjoberror.h"
#include "updater/common/untrustedxmlreader.h"
#include "updater/common/urlpaths.h"
#include "updater/common/urltext.h"
#include "updater/downloads/downloadlimits.h"
#include "updater/downloads/filedownloader.h"
#include "updater/downloads/filedownloaderfactory.h"

#include <QFile>

namespace {

// In milliseconds: 10000 gives a ten-second limit, set in the constructor.
const int DefaultTimeoutMs = 10000;
// What keeps coming after the limit of an Updates.xml is no such file.
const qint64 DefaultMaximumSize = VexoUpdater::MaxUpdatesXmlSize;

} // namespace

class TestRepository::Private
{
public:
    // q is the job that owns this, the receiver that dropDownloader() disconnects.
    explicit Private(TestRepository *job)
        : q(job)
    { }

    // Goes once its signals have returned; what it still sends is not listened to.
    void dropDownloader()
    {
        if (!downloader)
            return;
        // Removes every connection to the job, so a signal that is still queued never reaches its
        // slots.
        downloader->disconnect(q);
        // Deferred, because this runs inside the downloader's own downloadCompleted() emission,
        // which is a direct connection.
        downloader->deleteLater();
        downloader = nullptr;
    }

    TestRepository *const q;
    Pakmor::Repository repository;
    VexoUpdater::FileDownloader *downloader = nullptr;
    // Handed to each new downloader in doStart(), so a change counts from the next start.
    qint64 maximumSize = DefaultMaximumSize;
};

TestRepository::TestRepository(QObject *parent)
    : VexoJob(parent)
    , d(new Private(this))
{
    setTimeout(DefaultTimeoutMs);
    // The job is started again for each test and must outlive each finish.
    setAutoDelete(false);
    setCapabilities(Cancelable);
}

TestRepository::~TestRepository()
{
    d->dropDownloader();
}

Pakmor::Repository TestRepository::repository() const
{
    return d->repository;
}

void TestRepository::setRepository(const Pakmor::Repository &repository)
{
    // Stops a download for the previous repository and clears its error, so the new test cannot
    // report the old failure.
    cancel();
    setError(0);
    setErrorString(QString());
    d->repository = repository;
}

qint64 TestRepository::maximumSize() const
{
    return d->maximumSize;
}

void TestRepository::setMaximumSize(qint64 bytes)
{
    d->maximumSize = bytes;
}

void TestRepository::doStart()
{
    // A downloader left by an earlier start is let go before a new one is made.
    d->dropDownloader();

    const QUrl url = d->repository.url();
    if (url.isEmpty()) {
        emitFinishedWithError(Pakmor::RepositoryUrlError, tr("Empty repository URL."));
        return;
    }
    const QString refusal = Pakmor::Repository::refusalOf(url);
    if (!refusal.isEmpty()) {
        emitFinishedWithError(Pakmor::RepositoryUrlError, refusal);
        return;
    }
    const VexoUpdater::FileDownloaderFactory &factory
        = VexoUpdater::FileDownloaderFactory::instance();
    d->downloader = factory.create(url.scheme(), this);
    if (!d->downloader) {
        emitFinishedWithError(
            Pakmor::RepositoryUrlError,
            factory.withUnsupportedReason(tr("URL scheme not supported: %1 (%2).")
                                              .arg(url.scheme(), VexoUpdater::urlText(url)),
                                          url.scheme()));
        return;
    }

    QAuthenticator authenticator;
    authenticator.setUser(d->repository.username());
    authenticator.setPassword(d->repository.password());
    d->downloader->setAuthenticator(authenticator);
    connect(d->downloader, SIGNAL(downloadCompleted()), this, SLOT(downloadCompleted()));
    // Queued, so the reason comes after the downloader's current call returns; by then a new test
    // may have begun, which the sender check handles.
    connect(d->downloader, SIGNAL(downloadAborted(QString)), this, SLOT(downloadAborted(QString)),
            Qt::QueuedConnection);
    connect(d->downloader, SIGNAL(authenticatorChanged(QAuthenticator)), this,
            SLOT(onAuthenticatorChanged(QAuthenticator)));
    d->downloader->setAutoRemoveDownloadedFile(true);
    d->downloader->setMaximumSize(d->maximumSize);
    // Below the address's path, as the metadata fetch asks for it: its query goes along.
    d->downloader->setUrl(VexoUpdater::urlBelow(url, QStringLiteral("Updates.xml")));
    d->downloader->download();
}

void TestRepository::doCancel()
{
    if (!d->downloader)
        return; // VexoJob::cancel() ends with its own text
    d->downloader->disconnect(this);
    d->downloader->cancelDownload();
    // Read before dropDownloader() nulls the pointer.
    QString text = d->downloader->errorString();
    if (text.isEmpty() && hasTimedOut()) {
        // timeout() is in milliseconds: 10000 becomes "10 seconds".
        text = tr("The test did not finish within %1 seconds.")
                   .arg(QString::number(timeout() / 1000.0));
    }
    d->dropDownloader();
    // Without text the error is left as VexoJob sets it.
    if (!text.isEmpty()) {
        setError(1);
        setErrorString(text);
    }
}

void TestRepository::downloadCompleted()
{
    if (sender() != d->downloader)
        return; // a download of an earlier test

    // Zero means success; any other value is the error code the job ends with.
    int code = 0;
    QString text;
    if (!d->downloader->isDownloaded()) {
        code = Pakmor::RepositoryDownloadError;
        text = tr("Updates.xml could not be found on server!");
    } else {
        QFile file(d->downloader->downloadedFileName());
        // outside every installation: Updates.xml just downloaded into a temporary folder
        if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
            code = Pakmor::RepositoryDownloadError;
            text = tr("Updates.xml could not be opened for reading!");
        } else {
            // Only whether it is well-formed counts: read as a stream, the file costs no more
            // than its size, however many elements it holds.
            VexoUpdater::UntrustedXmlReader xml(file.readAll());
            if (!xml.readToEnd()) {
                code = Pakmor::RepositoryContentError;
                text = tr("Could not parse Updates.xml! Error: %1.").arg(xml.errorText());
            }
        }
    }
    // Let go before the finish is emitted, so the job holds no downloader once listeners hear of
    // the end.
    d->dropDownloader();
    if (code == 0)
        emitFinished();
    else
        emitFinishedWithError(code, text);
}

void TestRepository::downloadAborted(const QString &reason)
{
    if (sender() != d->downloader)
        return; // queued before an earlier test ended
    d->dropDownloader();
    emitFinishedWithError(Pakmor::RepositoryDownloadError, reason);
}

void TestRepository::onAuthenticatorChanged(const QAuthenticator &authenticator)
{
    // Replaces the stored credentials, so the repository read back with repository() carries what
    // the user typed.
    d->repository.setUsername(authenticator.user());
    d->repository.setPassword(authenticator.password());
}
