#include "installer/core/downloadarchivesjob.h"

#include "installer/components/component.h"
#include "installer/config/constants.h"
#include "installer/core/jobendguard.h"
#include "installer/core/messageboxhandler.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/workerwait.h"
#include "installer/payload/binaryformatenginehandler.h"
#include "installer/payload/fileutils.h"
#include "updater/common/urlpaths.h"
#include "updater/common/urltext.h"
#include "updater/downloads/calculatehash.h"
#include "updater/downloads/downloadlimits.h"
#include "updater/downloads/filedownloader.h"
#include "updater/downloads/filedownloaderfactory.h"

#include <QAuthenticator>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QPointer>
#include <QSet>
#include <QTimerEvent>
#include <QUrl>

namespace Pakmor {

namespace {

const QLatin1String scInstallerScheme("installer://");
const QLatin1String scChecksumSuffix(".sha1");
// Progress reaches the window at most this often.
const int ProgressIntervalMs = 5;

} // namespace

class DownloadArchivesJob::Private
{
public:
    Private(DownloadArchivesJob *job, PackageManagerCore *core)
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

    void dropDownloader()
    {
        if (!downloader)
            return;
        downloader->disconnect(q);
        downloader->deleteLater();
        downloader = nullptr;
    }

    // The downloader of the first pair's file with suffix, or null with the reason in problem.
    VexoUpdater::FileDownloader *setupDownloader(const QString &suffix, QString *problem);
    // Asks whether to fetch the checksum and the archive again after the check failed for
    // reason; the job ends with it otherwise.
    void askAboutChecksum(const QString &reason);
    // Every archive listed is installed, or the installation fails: passing one over would
    // install its component without it, and report success.
    void refuseArchive(const QString &problem)
    {
        finish(RepositoryDownloadError, tr("Could not fetch archives: %1").arg(problem));
    }
    // The archive being fetched as texts show it: the address is the repository's, which may
    // carry its user's password, and the texts go into the log.
    QString shownArchiveUrl() const
    {
        return archivesToDownload.isEmpty()
            ? QString()
            : VexoUpdater::urlText(QUrl(archivesToDownload.first().second));
    }

    // Whether a Retry answer to the question of that identifier is followed: always when a
    // person gave it, MessageBoxHandler::MaxAutomaticRetries times per archive when nobody did,
    // and never when nobody did and the failure is one that asking again does not change.
    bool retryAllowed(const QString &identifier, bool lasting = false)
    {
        if (!MessageBoxHandler::instance()->answersWithoutUser(identifier))
            return true;
        if (lasting) {
            qDebug().noquote() << "Asking the server again brings the same answer; giving up.";
            return false;
        }
        if (++automaticRetries <= MessageBoxHandler::MaxAutomaticRetries)
            return true;
        qDebug().noquote() << QString::fromLatin1("Retried %1 times without a user; giving up.")
                                  .arg(MessageBoxHandler::MaxAutomaticRetries);
        return false;
    }

    // The whole download's progress with the current archive at fraction: an archive fetched
    // again after a failed check was counted as done already, and counts once.
    double progress(double fraction) const
    {
        const int before = archivesDone - (currentCounted ? 1 : 0);
        return (before + fraction) / archiveCount;
    }

    static QString tr(const char *text) { return DownloadArchivesJob::tr(text); }

    DownloadArchivesJob *const q;
    PackageManagerCore *const core;
    QPointer<VexoUpdater::FileDownloader> downloader;
    int archivesDone = 0;
    int archiveCount = 0;
    // The first pair is the archive being fetched.
    QList<QPair<QString, QString>> archivesToDownload;
    bool canceled = false;
    JobEndGuard endGuard { "archive download" };
    // The current archive was counted as done once already (a fetch after a failed check).
    bool currentCounted = false;
    // Retries of the current archive that nobody asked for (see retryAllowed()).
    int automaticRetries = 0;
    QSet<QString> temporaryFiles;
    // The digest the current archive's checksum file gives, in lower-case hex digits.
    QByteArray currentChecksum;
    double currentFileFraction = 0;
    int progressTimer = 0;
    // The digest of the archive just received, computed on a worker.
    QFutureWatcher<QByteArray> checksumWatcher;
};

DownloadArchivesJob::DownloadArchivesJob(PackageManagerCore *core)
    : VexoJob(core)
    , d(new Private(this, core))
{
    setCapabilities(Cancelable);
    connect(&d->checksumWatcher, &QFutureWatcherBase::finished, this,
            &DownloadArchivesJob::checksumComputed);
}

DownloadArchivesJob::~DownloadArchivesJob()
{
    d->dropDownloader();
    // A digest still being computed reads one of the files removed here.
    d->checksumWatcher.waitForFinished();
    for (const QString &fileName : qAsConst(d->temporaryFiles)) {
        QFile file(fileName);
        // outside every installation: the downloads of this job, in its temporary folder
        if (file.exists() && !file.remove()) {
            qWarning("Could not delete file %s: %s", qPrintable(fileName),
                     qPrintable(file.errorString()));
        }
    }
}

void DownloadArchivesJob::setArchivesToDownload(const QList<QPair<QString, QString>> &archives)
{
    d->archivesToDownload = archives;
    d->archiveCount = archives.count();
}

void DownloadArchivesJob::doStart()
{
    d->archivesDone = 0;
    d->currentCounted = false;
    d->automaticRetries = 0;
    fetchNextArchiveHash();
}

void DownloadArchivesJob::doCancel()
{
    d->canceled = true;
    if (!d->endGuard.claim(1))
        return;
    if (d->downloader) {
        // Its cancellation notice would end the job a second time; VexoJob::cancel() reports.
        d->downloader->disconnect(this);
        d->downloader->cancelDownload();
    }
}

VexoUpdater::FileDownloader *DownloadArchivesJob::Private::setupDownloader(const QString &suffix,
                                                                           QString *problem)
{
    const QString name = archivesToDownload.first().first;
    // "installer://<component>/<archive>". The archive's name comes from the repository (its
    // version and the name it lists) and becomes a file name here and part of the address: a
    // name that is no plain file name ("sub/x.7z", "../x.7z", an absolute one) is refused, not
    // taken apart.
    const QString path = name.startsWith(scInstallerScheme, Qt::CaseInsensitive)
        ? name.mid(scInstallerScheme.size())
        : name;
    const int slash = path.indexOf(QLatin1Char('/'));
    const QString componentName = slash < 0 ? QString() : path.left(slash);
    const QString archiveName = slash < 0 ? QString() : path.mid(slash + 1);
    if (!isPlainPathElement(componentName) || !isPlainPathElement(archiveName)) {
        *problem = tr("Refusing the archive %1: its component or archive name is no plain file "
                      "name.")
                       .arg(name);
        return nullptr;
    }

    Component *component = core->componentByName(componentName);
    if (!component) {
        *problem = tr("Could not find component for: %1.").arg(componentName);
        return nullptr;
    }

    // The checksum file's name ends the path, not the query the repository's address may have.
    const QUrl url
        = VexoUpdater::urlWithPathSuffix(QUrl(archivesToDownload.first().second), suffix);
    const QString scheme = url.scheme();
    VexoUpdater::FileDownloader *downloader
        = VexoUpdater::FileDownloaderFactory::instance().create(scheme, q);
    if (!downloader) {
        const VexoUpdater::FileDownloaderFactory &factory
            = VexoUpdater::FileDownloaderFactory::instance();
        *problem = factory.withUnsupportedReason(
            tr("Scheme not supported: %1 (%2)").arg(scheme, VexoUpdater::urlText(url)), scheme);
        return nullptr;
    }

    downloader->setUrl(url);
    downloader->setAutoRemoveDownloadedFile(false);
    QAuthenticator authenticator;
    authenticator.setUser(component->value(QStringLiteral("username")));
    authenticator.setPassword(component->value(QStringLiteral("password")));
    downloader->setAuthenticator(authenticator);
    if (suffix.isEmpty()) {
        // An archive is no larger than all of its component's archives, as the repository
        // announced them.
        const qint64 announced = component->value(scCompressedSize).toLongLong();
        downloader->setMaximumSize(announced > 0 ? announced
                                                 : VexoUpdater::MaxUnannouncedArchiveSize);
    } else {
        downloader->setMaximumSize(VexoUpdater::MaxChecksumFileSize);
    }
    connect(downloader, &VexoUpdater::FileDownloader::downloadCanceled, q,
            &DownloadArchivesJob::downloadCanceled);
    connect(downloader, &VexoUpdater::FileDownloader::downloadAborted, q,
            &DownloadArchivesJob::downloadFailed, Qt::QueuedConnection);
    connect(downloader, &VexoUpdater::FileDownloader::downloadStatus, q,
            &DownloadArchivesJob::downloadStatusChanged);

    if (scheme == QLatin1String("http") || scheme == QLatin1String("ftp")
        || scheme == QLatin1String("file")) {
        const QString folderPath = component->localTempPath() + QLatin1Char('/') + componentName;
        QDir().mkpath(folderPath); // outside every installation: the download folder
        downloader->setDownloadedFileName(folderPath + QLatin1Char('/') + archiveName + suffix);
    }

    Q_EMIT q->outputTextChanged(
        suffix.isEmpty()
            ? tr("Downloading archive for component: %1").arg(component->displayName())
            : tr("Downloading archive hash for component: %1").arg(component->displayName()));
    return downloader;
}

void DownloadArchivesJob::fetchNextArchiveHash()
{
    if (d->endGuard.dropsStep("a checksum request"))
        return;
    if (!d->core->testChecksum()) {
        QMetaObject::invokeMethod(this, "fetchNextArchive", Qt::QueuedConnection);
        return;
    }
    if (d->canceled) {
        finishWithError(tr("Canceled"));
        return;
    }
    if (d->archivesToDownload.isEmpty()) {
        d->finish(0);
        return;
    }

    d->dropDownloader();
    QString problem;
    VexoUpdater::FileDownloader *downloader = d->setupDownloader(scChecksumSuffix, &problem);
    if (!downloader) {
        d->refuseArchive(problem);
        return;
    }
    d->downloader = downloader;
    connect(downloader, &VexoUpdater::FileDownloader::downloadCompleted, this,
            &DownloadArchivesJob::finishedHashDownload, Qt::QueuedConnection);
    downloader->download();
}

void DownloadArchivesJob::finishedHashDownload()
{
    if (d->endGuard.dropsStep("a received checksum") || !d->downloader)
        return;
    const QString fileName = d->downloader->downloadedFileName();
    d->temporaryFiles.insert(fileName);
    QFile file(fileName);
    // outside every installation: a checksum just downloaded into the temporary folder
    if (!file.open(QIODevice::ReadOnly)) {
        finishWithError(tr("Downloading hash signature failed."));
        return;
    }
    d->currentChecksum
        = VexoUpdater::sha1FromChecksumFile(file.read(VexoUpdater::MaxChecksumFileSize));
    if (d->currentChecksum.isEmpty()) {
        d->askAboutChecksum(tr("the checksum file holds no SHA-1 digest (40 hexadecimal digits)."));
        return;
    }
    fetchNextArchive();
}

void DownloadArchivesJob::Private::askAboutChecksum(const QString &reason)
{
    static const QString identifier = QStringLiteral("DownloadError");
    const int answer = MessageBoxHandler::critical(
        MessageBoxHandler::currentBestSuitParent(), identifier, tr("Download Error"),
        tr("Hash verification of %1 failed: %2").arg(shownArchiveUrl(), reason),
        QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Cancel);
    if (answer == QMessageBox::Cancel || !retryAllowed(identifier))
        q->finishWithError(tr("Hash verification failed: %1").arg(reason));
    else
        q->fetchNextArchiveHash();
}

void DownloadArchivesJob::fetchNextArchive()
{
    if (d->endGuard.dropsStep("an archive request"))
        return;
    if (d->canceled) {
        finishWithError(tr("Canceled"));
        return;
    }
    if (d->archivesToDownload.isEmpty()) {
        d->finish(0);
        return;
    }

    d->dropDownloader();
    QString problem;
    VexoUpdater::FileDownloader *downloader = d->setupDownloader(QString(), &problem);
    if (!downloader) {
        d->refuseArchive(problem);
        return;
    }
    d->downloader = downloader;
    Q_EMIT progressChanged(d->progress(0));
    connect(downloader, QOverload<double>::of(&VexoUpdater::FileDownloader::downloadProgress), this,
            &DownloadArchivesJob::emitDownloadProgress);
    connect(downloader, &VexoUpdater::FileDownloader::downloadCompleted, this,
            &DownloadArchivesJob::registerFile, Qt::QueuedConnection);
    downloader->download();
}

void DownloadArchivesJob::registerFile()
{
    if (d->endGuard.dropsStep("a received archive") || !d->downloader)
        return;
    if (!d->currentCounted) {
        ++d->archivesDone;
        d->currentCounted = true;
    }
    if (d->progressTimer) {
        killTimer(d->progressTimer);
        d->progressTimer = 0;
        Q_EMIT progressChanged(d->progress(1));
    }

    const QString fileName = d->downloader->downloadedFileName();
    // Removed with the job also when it is canceled while the digest is computed.
    d->temporaryFiles.insert(fileName);
    if (!d->core->testChecksum()) {
        acceptFile(fileName);
        return;
    }
    // An archive of hundreds of megabytes takes long to digest: a worker reads it, and the
    // check goes on in checksumComputed(). Empty: the file could not be opened.
    d->checksumWatcher.setFuture(runOnWorkerOrHere([fileName]() {
        QFile archive(fileName);
        // outside every installation: an archive just downloaded into the temporary folder
        if (!archive.open(QIODevice::ReadOnly))
            return QByteArray();
        return VexoUpdater::calculateHash(&archive, QCryptographicHash::Sha1).toHex();
    }));
}

void DownloadArchivesJob::checksumComputed()
{
    if (d->endGuard.dropsStep("a computed checksum") || !d->downloader)
        return;
    const QString fileName = d->downloader->downloadedFileName();
    const QByteArray actual = d->checksumWatcher.result();
    if (actual.isEmpty()) {
        finishWithError(tr("Could not open %1").arg(fileName));
        return;
    }
    if (actual != d->currentChecksum && !d->canceled) {
        d->askAboutChecksum(
            tr("the checksum file gives the SHA-1 %1, the archive received has %2.")
                .arg(QString::fromLatin1(d->currentChecksum), QString::fromLatin1(actual)));
        return;
    }
    acceptFile(fileName);
}

void DownloadArchivesJob::acceptFile(const QString &fileName)
{
    const QString name = d->archivesToDownload.takeFirst().first;
    d->currentCounted = false;
    d->automaticRetries = 0;
    Pakforge::BinaryFormatEngineHandler *handler = Pakforge::BinaryFormatEngineHandler::instance();
    if (!handler) {
        finishWithError(tr("Could not register %1").arg(name));
        return;
    }
    handler->registerArchive(name, fileName);
    fetchNextArchiveHash();
}

void DownloadArchivesJob::downloadFailed(const QString &error)
{
    if (d->canceled || d->endGuard.dropsStep("a failed download"))
        return;
    static const QString identifier = QStringLiteral("archiveDownloadError");
    const bool lasting = d->downloader && d->downloader->isLastingFailure();
    const QString source = d->shownArchiveUrl();
    const int answer = MessageBoxHandler::critical(
        MessageBoxHandler::currentBestSuitParent(), identifier, tr("Download Error"),
        tr("Could not download archive: %1 : %2").arg(source, error),
        QMessageBox::Retry | QMessageBox::Cancel);
    if (answer == QMessageBox::Retry) {
        if (d->retryAllowed(identifier, lasting)) {
            QMetaObject::invokeMethod(this, "fetchNextArchiveHash", Qt::QueuedConnection);
            return;
        }
    } else if (!MessageBoxHandler::instance()->answeredByNobody(identifier)) {
        downloadCanceled();
        return;
    }
    // Nobody chose to stop here (nobody can see the question, or the retries nobody asked for
    // ran out): the download's error ends the job, and the installation fails with it rather
    // than counting as canceled.
    finishWithError(error);
}

void DownloadArchivesJob::downloadCanceled()
{
    d->finish(1, d->downloader ? d->downloader->errorString() : QString());
}

void DownloadArchivesJob::finishWithError(const QString &error)
{
    const auto sender = qobject_cast<VexoUpdater::FileDownloader *>(QObject::sender());
    VexoUpdater::FileDownloader *const source = sender ? sender : d->downloader.data();
    const QString url = source ? VexoUpdater::urlText(source->url()) : QString();
    d->finish(RepositoryDownloadError,
              tr("Could not fetch archives: %1\nError while loading %2").arg(error, url));
}

void DownloadArchivesJob::emitDownloadProgress(double fraction)
{
    d->currentFileFraction = fraction;
    if (!d->progressTimer)
        d->progressTimer = startTimer(ProgressIntervalMs);
}

void DownloadArchivesJob::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != d->progressTimer) {
        VexoJob::timerEvent(event);
        return;
    }
    killTimer(d->progressTimer);
    d->progressTimer = 0;
    Q_EMIT progressChanged(d->progress(d->currentFileFraction));
}

} // namespace Pakmor
