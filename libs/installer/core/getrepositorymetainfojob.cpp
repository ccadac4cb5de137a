#include "installer/core/getrepositorymetainfojob.h"

#include "installer/config/settings.h"
#include "installer/core/jobendguard.h"
#include "installer/core/messageboxhandler.h"
#include "installer/core/packagemanagercore_p.h"
#include "installer/payload/errors.h"
#include "installer/payload/fileutils.h"
#include "installer/payload/lib7z.h"
#include "installer/payload/tempdirdeleter.h"
#include "updater/common/untrustedxmlreader.h"
#include "updater/common/urlpaths.h"
#include "updater/common/urltext.h"
#include "updater/discovery/updatestextbounds.h"
#include "updater/downloads/calculatehash.h"
#include "updater/downloads/downloadlimits.h"
#include "updater/downloads/filedownloader.h"
#include "updater/downloads/filedownloaderfactory.h"
#include "updater/system/processlimits.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QLocale>
#include <QMultiHash>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QRandomGenerator>
#include <QRunnable>
#include <QThreadPool>
#include <QTimer>
#include <QVector>

#include <algorithm>
#include <deque>
#include <exception>

namespace Pakmor {

namespace {

// A failed download is tried again after this pause: a server that just failed rarely
// answers better at once.
const int RetryDelayMs = 1500;

// Metadata archives requested at once. Each is small: one after the other, the fetch waits on
// the round trips; a bound keeps a large repository from opening a connection per package.
const int MaxRequestsInFlight = 8;

// One package of Updates.xml. The three texts come from the same PackageUpdate, so a package
// is never checked against another one's checksum, however incomplete the file is.
struct PackageRecord
{
    QString name;
    QString version;
    QString sha1; // empty: the package names none and is not compared
};

// One Repository element of the first RepositoryUpdate: an action on the default repositories.
struct RepositoryElement
{
    QString action;
    QString url;
    QString oldUrl;
    QString newUrl;
    QString username;
    QString password;
    qint64 line = 0;
};

// What the metadata fetch takes from an Updates.xml, read as a stream: the file may bring
// megabytes, of which only these few texts are kept.
struct UpdatesXmlContent
{
    QVector<RepositoryElement> repositories;
    QList<PackageRecord> packages;
    // A text past its bound (VexoUpdater::UpdatesTextCheck) ended the reading there.
    QString problem;
};

// The first child element of each name counts, as for every reader of the file. Every text of
// the package is held to its bound here already, before any of its names reaches an address, a
// folder or a line of the log.
PackageRecord readPackageRecord(VexoUpdater::UntrustedXmlReader &xml,
                                VexoUpdater::UpdatesTextCheck *check)
{
    PackageRecord record;
    bool hasName = false;
    bool hasVersion = false;
    bool hasSha1 = false;
    while (xml.readNextStartElement()) {
        const QString tag = xml.name();
        if (tag == QLatin1String("Name") && !hasName) {
            record.name = check->readText(xml);
            hasName = true;
        } else if (tag == QLatin1String("Version") && !hasVersion) {
            record.version = check->readText(xml);
            hasVersion = true;
        } else if (tag == QLatin1String("SHA1") && !hasSha1) {
            record.sha1 = check->readText(xml);
            hasSha1 = true;
        } else {
            check->readText(xml);
        }
    }
    return record;
}

// Reads the children of the document element, whatever its name, as far as the document is
// well-formed and its texts within their bounds.
UpdatesXmlContent readUpdatesXml(VexoUpdater::UntrustedXmlReader &xml)
{
    UpdatesXmlContent content;
    if (!xml.readNextStartElement())
        return content;
    bool repositoryUpdateRead = false;
    while (xml.readNextStartElement()) {
        const QString tag = xml.name();
        VexoUpdater::UpdatesTextCheck check;
        if (tag == QLatin1String("PackageUpdate")) {
            const PackageRecord record = readPackageRecord(xml, &check);
            if (check.passed()) {
                content.problem = check.problem(record.name);
                return content;
            }
            content.packages.append(record);
        } else if (tag == QLatin1String("RepositoryUpdate") && !repositoryUpdateRead) {
            repositoryUpdateRead = true;
            while (xml.readNextStartElement()) {
                if (xml.name() == QLatin1String("Repository")) {
                    RepositoryElement element;
                    element.action = check.attribute(xml, QStringLiteral("action"));
                    element.url = check.attribute(xml, QStringLiteral("url"));
                    element.oldUrl = check.attribute(xml, QStringLiteral("oldUrl"));
                    element.newUrl = check.attribute(xml, QStringLiteral("newUrl"));
                    element.username = check.attribute(xml, QStringLiteral("username"));
                    element.password = check.attribute(xml, QStringLiteral("password"));
                    element.line = xml.lineNumber();
                    content.repositories.append(element);
                }
                xml.skipCurrentElement();
                if (check.passed()) {
                    content.problem = check.problem(QString());
                    return content;
                }
            }
        } else {
            xml.skipCurrentElement();
        }
    }
    return content;
}

// The metadata archive of one package, from its first request until it is handed to the
// unpacking. The fetches in flight are kept in the order the packages are taken; what a
// fetch has to say (its archive, a question, an error) counts only once every fetch before it
// is through, so that the folder, the questions and the errors are those of one fetch after
// the other.
struct MetaFetch
{
    enum State {
        Requesting, // a download runs or its retry waits
        Failed, // retries used up: the question waits for its turn
        Broken, // the downloaded file cannot be read: the job ends when it is its turn
        Ready, // the archive passed its checksum and waits to be unpacked
    };

    quint64 id = 0;
    PackageRecord package;
    // Where the archive comes from, as texts show it: without a password.
    QString source;
    State state = Requesting;
    // Signed: it goes below zero once the user chose to retry.
    int retriesLeft = 0;
    QString error;
    QString fileName;
    QPointer<VexoUpdater::FileDownloader> downloader;
};

// What the unpacking threads report back. The first failure is kept here as well as sent to
// the job's thread, because a result that is still queued when the job ends must not be lost.
struct UnzipState
{
    QMutex mutex;
    QString firstError;

    void fail(const QString &error)
    {
        QMutexLocker lock(&mutex);
        if (firstError.isEmpty())
            firstError = error;
    }
    QString error()
    {
        QMutexLocker lock(&mutex);
        return firstError;
    }
};

QString zipText(const char *text)
{
    return QCoreApplication::translate("GetRepositoryMetaInfoJob::ZipRunnable", text);
}

// Unpacks one metadata archive into the job's folder on a thread of the job's pool, then
// removes the archive. It owns the downloaded file from the moment it is created; source names
// the archive in failure texts.
class ZipRunnable : public QRunnable
{
public:
    ZipRunnable(const QString &archive, const QString &source, const QString &targetDirectory,
                const std::shared_ptr<UnzipState> &state, GetRepositoryMetaInfoJob *job)
        : m_archive(archive)
        , m_source(source)
        , m_targetDirectory(targetDirectory)
        , m_state(state)
        , m_job(job)
    { }

    void run() override
    {
        const QString error = unpack();
        // outside every installation: the metadata archive just downloaded
        if (!QFile::remove(m_archive) && QFile::exists(m_archive)) {
            qWarning("Could not delete file %s: %s", qPrintable(m_archive),
                     qPrintable(QFile(m_archive).errorString()));
        }
        if (error.isEmpty())
            return;
        m_state->fail(error);
        QMetaObject::invokeMethod(m_job, "unzipFinished", Qt::QueuedConnection, Q_ARG(bool, false),
                                  Q_ARG(QString, error));
    }

private:
    QString unpack()
    {
        QFile archive(m_archive);
        // outside every installation: the metadata archive just downloaded
        if (!archive.open(QIODevice::ReadOnly)) {
            return zipText("Could not open %1 for reading. Error: %2")
                .arg(m_archive, archive.errorString());
        }
        // A few hundred kilobytes may unpack to gigabytes: held to what metadata may be.
        Lib7z::ExtractCallback callback;
        callback.setLimits(quint64(VexoUpdater::MaxMetadataUnpackedSize),
                           quint64(VexoUpdater::MaxMetadataItems));
        try {
            Lib7z::extractArchive(&archive, m_targetDirectory, &callback);
        } catch (const Lib7z::SevenZipException &e) {
            return zipText("Error while extracting %1. Error: %2").arg(m_source, e.message());
        } catch (...) {
            return zipText("Unknown exception caught while extracting %1.").arg(m_source);
        }
        return QString();
    }

    const QString m_archive;
    const QString m_source;
    const QString m_targetDirectory;
    const std::shared_ptr<UnzipState> m_state;
    // The job waits for its pool before it ends and before it is destroyed.
    GetRepositoryMetaInfoJob *const m_job;
};

} // namespace

class GetRepositoryMetaInfoJob::Private
{
public:
    Private(GetRepositoryMetaInfoJob *job, PackageManagerCorePrivate *core)
        : q(job)
        , core(core)
    { }

    // Every end goes through here, once; steps queued before the end find endGuard ended. The
    // pool is waited for first: the job never reports an end while an archive it accepted is
    // still being unpacked, and an unpacking failure that has not reached the event loop yet
    // still turns a success into a failure.
    void finish(int code, QString message = QString())
    {
        if (!endGuard.claim(code, message))
            return;
        dropFetches();
        threadPool.waitForDone();
        if (code < 1) {
            const QString unzipError = unzipState->error();
            if (!unzipError.isEmpty()) {
                code = MetaArchiveError;
                message = unzipError;
            }
        }
        if (code < 1)
            q->emitFinished();
        else
            q->emitFinishedWithError(code, message);
    }

    // Waits for the archives being unpacked; ends the job with the first that failed.
    bool earlierArchiveFailed()
    {
        threadPool.waitForDone();
        const QString unzipError = unzipState->error();
        if (unzipError.isEmpty())
            return false;
        finish(MetaArchiveError, unzipError);
        return true;
    }

    // The previous download goes once its signals have returned, and its file with it: a
    // download whose transfer had ended is still verified after a cancel, and its file, once
    // kept for the job, would stay in the temporary folder with nobody to move it.
    void dropDownloader()
    {
        if (!downloader)
            return;
        downloader->disconnect(q);
        downloader->setAutoRemoveDownloadedFile(true);
        downloader->deleteLater();
        downloader = nullptr;
    }

    // The downloads still in flight go, with their files; nothing they report counts.
    void dropFetches()
    {
        for (MetaFetch &fetch : fetches)
            dropDownloader(&fetch);
        fetches.clear();
    }

    void dropDownloader(MetaFetch *fetch)
    {
        if (!fetch->downloader)
            return;
        fetch->downloader->disconnect(q);
        fetch->downloader->deleteLater();
        fetch->downloader = nullptr;
    }

    MetaFetch *fetch(quint64 id)
    {
        for (MetaFetch &fetch : fetches) {
            if (fetch.id == id)
                return &fetch;
        }
        return nullptr;
    }

    void startFetch(MetaFetch *fetch);
    void fetchFailed(MetaFetch *fetch, const QString &error);
    void fetchCompleted(quint64 id);
    void fetchCanceled(quint64 id);
    void handOnFinishedFetches();

    VexoUpdater::FileDownloader *createDownloader(const QUrl &url)
    {
        return VexoUpdater::FileDownloaderFactory::instance().create(url.scheme(), q);
    }

    QAuthenticator credentials() const
    {
        QAuthenticator authenticator;
        authenticator.setUser(repository.username());
        authenticator.setPassword(repository.password());
        return authenticator;
    }

    // Cancel, or no answer at all, stops; every other answer retries.
    static bool userWantsRetry(const QString &text)
    {
        const int answer = MessageBoxHandler::critical(
            MessageBoxHandler::currentBestSuitParent(), QStringLiteral("updatesXmlDownloadError"),
            tr("Download Error"), text, QMessageBox::Retry | QMessageBox::Cancel);
        return answer != QMessageBox::Cancel && answer != QMessageBox::NoButton;
    }

    // The maintenance tool keeps its repositories in files beside itself; an installer has
    // none yet. A failure to write them ends the job: it must not escape a slot.
    bool writeMaintenanceConfigFiles()
    {
        if (!core->isUpdater() && !core->isPackageManager())
            return true;
        try {
            core->writeMaintenanceConfigFiles();
        } catch (const Error &e) {
            finish(RepositoryDownloadError, e.message());
            return false;
        } catch (const std::exception &e) {
            finish(RepositoryDownloadError, QString::fromLocal8Bit(e.what()));
            return false;
        }
        return true;
    }

    bool applyRepositoryActions(const QVector<RepositoryElement> &elements);
    bool updateRepositories(QSet<Repository> *repositories, const QString &username,
                            const QString &password);

    static QString tr(const char *text) { return GetRepositoryMetaInfoJob::tr(text); }

    GetRepositoryMetaInfoJob *const q;
    PackageManagerCorePrivate *const core;
    bool canceled = false;
    int silentRetries = 4;
    // Signed: it goes below zero once the user chose to retry.
    int retriesLeft = 4;
    Repository repository;
    // Taken from the end: packages are fetched from the last listed to the first.
    QList<PackageRecord> packages;
    // The Updates.xml download.
    QPointer<VexoUpdater::FileDownloader> downloader;
    // In the order the packages were taken; the first is the next to be handed on.
    std::deque<MetaFetch> fetches;
    quint64 lastFetchId = 0;
    // One archive at a time until the first has arrived: a repository that fails, or asks for
    // credentials, does so for one request, as without requests in flight.
    bool archiveAccepted = false;
    // A question about the first fetch is open: its event loop delivers the other downloads,
    // which must not ask again or hand on what comes after it.
    bool asking = false;
    QString temporaryDirectory;
    // The Updates.xml that arrived, as texts show it.
    QString updatesXmlSource;
    TempDirDeleter tempDirDeleter;
    JobEndGuard endGuard { "repository job" };
    // The next Updates.xml request asks for the localized file; the one in flight did.
    bool tryLocalized = true;
    bool localizedRequest = false;
    std::shared_ptr<UnzipState> unzipState = std::make_shared<UnzipState>();
    QThreadPool threadPool;
};

GetRepositoryMetaInfoJob::GetRepositoryMetaInfoJob(PackageManagerCorePrivate *core, QObject *parent)
    : VexoJob(parent)
    , d(new Private(this, core))
{
    setCapabilities(Cancelable);
}

GetRepositoryMetaInfoJob::~GetRepositoryMetaInfoJob()
{
    // The runnables name this job; none may outlive it.
    d->threadPool.waitForDone();
    d->dropDownloader();
    d->dropFetches();
}

int GetRepositoryMetaInfoJob::silentRetries() const
{
    return d->silentRetries;
}

void GetRepositoryMetaInfoJob::setSilentRetries(int retries)
{
    d->silentRetries = retries;
}

void GetRepositoryMetaInfoJob::setRepository(const Repository &repository)
{
    d->repository = repository;
    qDebug() << "Setting repository with URL:" << VexoUpdater::urlText(repository.url());
}

Repository GetRepositoryMetaInfoJob::repository() const
{
    return d->repository;
}

QString GetRepositoryMetaInfoJob::temporaryDirectory() const
{
    return d->temporaryDirectory;
}

QString GetRepositoryMetaInfoJob::releaseTemporaryDirectory()
{
    d->tempDirDeleter.releaseAll();
    return d->temporaryDirectory;
}

void GetRepositoryMetaInfoJob::doStart()
{
    d->retriesLeft = d->silentRetries;
    d->tryLocalized = true;
    startUpdatesXmlDownload();
}

void GetRepositoryMetaInfoJob::doCancel()
{
    d->canceled = true;
    if (!d->endGuard.claim(1))
        return;
    // Their cancellation notices would only end the job a second time.
    if (d->downloader) {
        d->downloader->disconnect(this);
        d->downloader->cancelDownload();
        d->dropDownloader();
    }
    for (MetaFetch &fetch : d->fetches) {
        if (fetch.downloader) {
            fetch.downloader->disconnect(this);
            fetch.downloader->cancelDownload();
        }
    }
    d->dropFetches();
    d->threadPool.waitForDone();
    // VexoJob::cancel() reports the end, with code 1.
}

void GetRepositoryMetaInfoJob::startUpdatesXmlDownload()
{
    if (d->endGuard.dropsStep("an Updates.xml request"))
        return;
    d->dropDownloader();

    const QUrl url = d->repository.url();
    if (url.isEmpty()) {
        d->finish(RepositoryUrlError, tr("Empty repository URL."));
        return;
    }
    if (!url.isValid()) {
        d->finish(RepositoryUrlError,
                  tr("Invalid repository URL: %1").arg(VexoUpdater::urlText(url)));
        return;
    }
    // Where an address did not come through what a person writes (a stored list, a
    // repository's announcement), the same rule holds before anything is asked of a host.
    const QString refusal = Repository::refusalOf(url);
    if (!refusal.isEmpty()) {
        d->finish(RepositoryUrlError, refusal);
        return;
    }
    VexoUpdater::FileDownloader *downloader = d->createDownloader(url);
    if (!downloader) {
        d->finish(RepositoryUrlError,
                  VexoUpdater::FileDownloaderFactory::instance().withUnsupportedReason(
                      tr("URL scheme not supported: %1 (%2)")
                          .arg(url.scheme(), VexoUpdater::urlText(url)),
                      url.scheme()));
        return;
    }
    d->downloader = downloader;

    d->localizedRequest = d->tryLocalized;
    d->tryLocalized = false;
    const QString fileName = d->localizedRequest
        ? QStringLiteral("Updates_%1.xml").arg(QLocale().name().toLower())
        : QStringLiteral("Updates.xml");
    // A fresh number on every request keeps caches between us and the server out of the way.
    // The product wraps around as unsigned arithmetic: no signed overflow.
    const quint32 first = QRandomGenerator::global()->generate();
    const quint32 second = QRandomGenerator::global()->generate();
    const qint32 query = static_cast<qint32>(first * second);

    downloader->setUrl(VexoUpdater::urlWithQueryItem(VexoUpdater::urlBelow(url, fileName),
                                                     QString::number(query)));
    downloader->setAuthenticator(d->credentials());
    downloader->setMaximumSize(VexoUpdater::MaxUpdatesXmlSize);
    // The file is moved into the job's folder.
    downloader->setAutoRemoveDownloadedFile(false);
    connect(downloader, &VexoUpdater::FileDownloader::downloadCompleted, this,
            &GetRepositoryMetaInfoJob::updatesXmlDownloadFinished);
    connect(downloader, &VexoUpdater::FileDownloader::downloadCanceled, this,
            &GetRepositoryMetaInfoJob::updatesXmlDownloadCanceled);
    connect(downloader, &VexoUpdater::FileDownloader::downloadAborted, this,
            &GetRepositoryMetaInfoJob::updatesXmlDownloadError, Qt::QueuedConnection);
    connect(downloader, &VexoUpdater::FileDownloader::authenticatorChanged, this,
            &GetRepositoryMetaInfoJob::onAuthenticatorChanged);
    downloader->download();
}

void GetRepositoryMetaInfoJob::updatesXmlDownloadCanceled()
{
    d->finish(1, d->downloader ? d->downloader->errorString() : QString());
}

void GetRepositoryMetaInfoJob::updatesXmlDownloadError(const QString &error)
{
    if (d->endGuard.dropsStep("an Updates.xml failure"))
        return;
    // Most repositories have no localized file: that is no failure, and no reason to wait.
    if (d->localizedRequest && d->downloader && d->downloader->isSourceMissing()) {
        startUpdatesXmlDownload();
        return;
    }
    // The server shows the same certificate, asks for the same credentials and sends the same
    // oversized file however often it is asked.
    const bool lasting = d->downloader && d->downloader->isLastingFailure();
    if (d->retriesLeft <= 0 || lasting) {
        const QString text = tr("Could not fetch Updates.xml from repository: %1. Error: %2")
                                 .arg(VexoUpdater::urlText(d->repository.url()), error);
        if (!d->userWantsRetry(text)) {
            d->finish(1, text);
            return;
        }
    }
    --d->retriesLeft;
    qDebug() << "Scheduling a retry of Updates.xml from"
             << VexoUpdater::urlText(d->repository.url());
    QTimer::singleShot(RetryDelayMs, this, &GetRepositoryMetaInfoJob::startUpdatesXmlDownload);
}

void GetRepositoryMetaInfoJob::updatesXmlDownloadFinished()
{
    if (d->endGuard.dropsStep("a received Updates.xml") || !d->downloader)
        return;
    Q_EMIT infoMessage(this, tr("Retrieving component meta information..."));
    const QString downloaded = d->downloader->downloadedFileName();
    QUrl source = d->downloader->url();
    source.setQuery(QString());
    d->updatesXmlSource = VexoUpdater::urlText(source);

    try {
        d->temporaryDirectory = createTemporaryDirectory(QLatin1String(TemporaryDirectoryTemplate));
        d->tempDirDeleter.add(d->temporaryDirectory);
    } catch (const Error &e) {
        // The downloaded file is ours to remove.
        // outside every installation: the file just downloaded
        QFile::remove(downloaded);
        d->finish(MetaArchiveError, e.message());
        return;
    }

    QFile file(downloaded);
    // outside every installation: the file just downloaded, into the job's temporary folder
    if (!file.rename(d->temporaryDirectory + QLatin1String("/Updates.xml"))) {
        const QString error = file.errorString();
        QFile::remove(downloaded); // outside every installation: the file just downloaded
        d->finish(RepositoryDownloadError,
                  tr("Could not move Updates.xml to target location. Error: %1").arg(error));
        return;
    }
    // outside every installation: Updates.xml in the job's temporary folder
    if (!file.open(QIODevice::ReadOnly)) {
        d->finish(RepositoryDownloadError,
                  tr("Could not open Updates.xml for reading. Error: %1").arg(file.errorString()));
        return;
    }

    VexoUpdater::UntrustedXmlReader xml(file.readAll());
    file.close();
    const UpdatesXmlContent content = readUpdatesXml(xml);
    if (!content.problem.isEmpty() || !xml.readToEnd()) {
        // Where the parser stopped, or the text past its bound, is what the vendor of the
        // repository needs to mend it.
        const QString text
            = tr("Could not fetch a valid version of Updates.xml from repository: %1. Error: %2")
                  .arg(VexoUpdater::urlText(d->repository.url()),
                       content.problem.isEmpty() ? xml.errorText() : content.problem);
        const int answer = MessageBoxHandler::critical(
            MessageBoxHandler::currentBestSuitParent(), QStringLiteral("updatesXmlDownloadError"),
            tr("Download Error"), text, QMessageBox::Cancel);
        if (answer == QMessageBox::Cancel || answer == QMessageBox::NoButton) {
            d->finish(1, text);
            return;
        }
        // Any other answer goes on with what was read before the reading stopped.
    }

    Q_EMIT infoMessage(this, tr("Parsing component meta information..."));
    if (d->applyRepositoryActions(content.repositories))
        return;

    for (const PackageRecord &record : content.packages) {
        // The name becomes a folder below the job's folder, here and for everything that reads
        // the folder later.
        if (!isPlainPathElement(record.name)) {
            const QString text = tr("Passing over the package \"%1\" of %2: its name is no "
                                    "valid folder name.")
                                     .arg(record.name, VexoUpdater::urlText(d->repository.url()));
            qDebug().noquote() << text;
            Q_EMIT infoMessage(this, text);
            continue;
        }
        d->packages.append(record);
    }

    setTotalAmount(quint64(d->packages.count()) + 1);
    setProcessedAmount(1);
    Q_EMIT infoMessage(this, tr("Finished updating component meta information."));

    if (d->packages.isEmpty())
        d->finish(0);
    else
        fetchNextMetaInfo();
}

// Returns whether the job ended (the default repositories changed, or their record could not
// be written).
bool GetRepositoryMetaInfoJob::Private::applyRepositoryActions(
    const QVector<RepositoryElement> &elements)
{
    QMultiHash<QString, RepositoryPair> actions;
    for (const RepositoryElement &element : elements) {
        const QString &action = element.action;
        if (action == QLatin1String("add")) {
            Repository added(QUrl(element.url), true);
            added.setUsername(element.username);
            added.setPassword(element.password);
            actions.insert(action, RepositoryPair(added, Repository()));
            qDebug() << "Repository to add:" << VexoUpdater::urlText(added.url());
        } else if (action == QLatin1String("remove")) {
            const Repository removed(QUrl(element.url), true);
            actions.insert(action, RepositoryPair(removed, Repository()));
            qDebug() << "Repository to remove:" << VexoUpdater::urlText(removed.url());
        } else if (action == QLatin1String("replace")) {
            const Repository oldRepository(QUrl(element.oldUrl), true);
            Repository newRepository(QUrl(element.newUrl), true);
            newRepository.setUsername(element.username);
            newRepository.setPassword(element.password);
            actions.insert(action, RepositoryPair(newRepository, oldRepository));
            qDebug() << "Replace repository:" << VexoUpdater::urlText(oldRepository.url())
                     << "with:" << VexoUpdater::urlText(newRepository.url());
        } else {
            qDebug() << "Invalid additional repositories action set in Updates.xml fetched from:"
                     << VexoUpdater::urlText(repository.url()) << "Line:" << element.line;
        }
    }

    if (actions.isEmpty()
        || core->m_settings.updateDefaultRepositories(actions) != Settings::RepositoriesUpdated) {
        return false;
    }
    if (writeMaintenanceConfigFiles())
        finish(RepositoryListChanged, tr("Repository updates received."));
    return true;
}

// Takes further packages while fewer than the bound are in flight; the job ends here once
// every package is through.
void GetRepositoryMetaInfoJob::fetchNextMetaInfo()
{
    if (d->endGuard.dropsStep("a metadata request"))
        return;
    if (d->canceled) {
        d->finish(1, d->downloader ? d->downloader->errorString() : QString());
        return;
    }
    const int limit = d->archiveAccepted ? MaxRequestsInFlight : 1;
    while (int(d->fetches.size()) < limit && !d->packages.isEmpty()) {
        MetaFetch fetch;
        fetch.id = ++d->lastFetchId;
        fetch.package = d->packages.takeLast();
        fetch.retriesLeft = d->silentRetries;
        d->fetches.push_back(fetch);
        d->startFetch(&d->fetches.back());
        if (d->endGuard.hasEnded())
            return;
    }
    if (d->fetches.empty() && d->packages.isEmpty()) {
        Q_EMIT infoMessage(this, tr("Retrieving component information from remote repository..."));
        d->finish(0);
    }
}

// A first request, or a retry of the same package.
void GetRepositoryMetaInfoJob::Private::startFetch(MetaFetch *fetch)
{
    Q_EMIT q->infoMessage(q, tr("Retrieving component information from remote repository..."));
    dropDownloader(fetch);
    fetch->state = MetaFetch::Requesting;
    qDebug() << "fetching metadata of" << fetch->package.name << "in version"
             << fetch->package.version;

    const QUrl repositoryUrl = repository.url();
    const QUrl url = VexoUpdater::urlBelow(
        repositoryUrl,
        QStringLiteral("%1/%2meta.7z")
            .arg(fetch->package.name,
                 repositoryUrl.scheme().isEmpty() ? QString() : fetch->package.version));
    VexoUpdater::FileDownloader *downloader = createDownloader(url);
    if (!downloader) {
        // The package is passed over; what waited behind it may go on.
        qDebug().noquote() << VexoUpdater::FileDownloaderFactory::instance().withUnsupportedReason(
            tr("Scheme not supported: %1 (%2)").arg(url.scheme(), VexoUpdater::urlText(url)),
            url.scheme());
        const quint64 id = fetch->id;
        fetches.erase(std::find_if(fetches.begin(), fetches.end(),
                                   [id](const MetaFetch &f) { return f.id == id; }));
        QTimer::singleShot(0, q, [this]() {
            if (!endGuard.dropsStep("a metadata request"))
                handOnFinishedFetches();
        });
        return;
    }
    fetch->downloader = downloader;
    fetch->source = VexoUpdater::urlText(url);
    downloader->setUrl(url);
    // Until the archive is handed to the unpacking, the file goes with the downloader.
    downloader->setAutoRemoveDownloadedFile(true);
    downloader->setAuthenticator(credentials());
    downloader->setMaximumSize(VexoUpdater::MaxMetadataArchiveSize);
    // Each download names its fetch: several are in flight, and a notice queued by a
    // downloader that has been dropped since must find nothing.
    const quint64 id = fetch->id;
    connect(downloader, &VexoUpdater::FileDownloader::downloadCanceled, q,
            [this, id]() { fetchCanceled(id); });
    connect(downloader, &VexoUpdater::FileDownloader::downloadCompleted, q,
            [this, id]() { fetchCompleted(id); });
    connect(
        downloader, &VexoUpdater::FileDownloader::downloadAborted, q,
        [this, id](const QString &error) {
            if (endGuard.dropsStep("a metadata failure"))
                return;
            if (MetaFetch *fetch = this->fetch(id))
                fetchFailed(fetch, error);
        },
        Qt::QueuedConnection);
    connect(downloader, &VexoUpdater::FileDownloader::authenticatorChanged, q,
            &GetRepositoryMetaInfoJob::onAuthenticatorChanged);
    downloader->download();
}

void GetRepositoryMetaInfoJob::Private::fetchCanceled(quint64 id)
{
    MetaFetch *fetch = this->fetch(id);
    finish(1, fetch && fetch->downloader ? fetch->downloader->errorString() : QString());
}

// Retried silently while retries are left, unless asking again cannot help (a refused
// certificate or login, an archive over the limit); then the question waits until every package
// before this one is through.
void GetRepositoryMetaInfoJob::Private::fetchFailed(MetaFetch *fetch, const QString &error)
{
    const bool lasting = fetch->downloader && fetch->downloader->isLastingFailure();
    dropDownloader(fetch);
    if (fetch->retriesLeft <= 0 || lasting) {
        fetch->state = MetaFetch::Failed;
        fetch->error = error;
        handOnFinishedFetches();
        return;
    }
    --fetch->retriesLeft;
    qDebug() << "Scheduling a retry of the metadata of" << fetch->package.name;
    const quint64 id = fetch->id;
    QTimer::singleShot(RetryDelayMs, q, [this, id]() {
        if (endGuard.dropsStep("a metadata request"))
            return;
        if (MetaFetch *fetch = this->fetch(id))
            startFetch(fetch);
    });
}

void GetRepositoryMetaInfoJob::Private::fetchCompleted(quint64 id)
{
    if (endGuard.dropsStep("a received metadata archive"))
        return;
    MetaFetch *fetch = this->fetch(id);
    if (!fetch || !fetch->downloader)
        return;
    const QString fileName = fetch->downloader->downloadedFileName();
    QFile archive(fileName);
    // outside every installation: the metadata archive just downloaded
    if (!archive.open(QIODevice::ReadOnly)) {
        fetch->state = MetaFetch::Broken;
        fetch->error = tr("Could not open meta info archive: %1. Error: %2")
                           .arg(fileName, archive.errorString());
        handOnFinishedFetches();
        return;
    }
    if (!fetch->package.sha1.isEmpty()) {
        const QByteArray actual
            = VexoUpdater::calculateHash(&archive, QCryptographicHash::Sha1).toHex();
        if (actual != fetch->package.sha1.toLatin1()) {
            Q_EMIT q->infoMessage(q,
                                  tr("The hash of one component does not match the expected one."));
            archive.close();
            // Both digests, and where each comes from: the vendor mends one of the two files.
            fetchFailed(fetch,
                        tr("Bad hash. Expected %1 (the SHA1 element of the package in %2), "
                           "received %3 (the SHA-1 of %4).")
                            .arg(fetch->package.sha1, updatesXmlSource, QString::fromLatin1(actual),
                                 fetch->source));
            return;
        }
    }
    archive.close();
    fetch->state = MetaFetch::Ready;
    fetch->fileName = fileName;
    handOnFinishedFetches();
}

// Works through the fetches from the first until one is still on its way: archives go to the
// unpacking in the order the packages were taken, a question is asked or an error ends the job
// only when every package before it is through.
void GetRepositoryMetaInfoJob::Private::handOnFinishedFetches()
{
    if (asking)
        return;
    while (!fetches.empty()) {
        MetaFetch &fetch = fetches.front();
        if (fetch.state == MetaFetch::Requesting)
            return;
        // Every archive handed to the unpacking came before this package: one of them that
        // fails to unpack is the error of a fetch one after the other, not this package's.
        if (fetch.state != MetaFetch::Ready && earlierArchiveFailed())
            return;
        if (fetch.state == MetaFetch::Broken) {
            finish(MetaArchiveError, fetch.error);
            return;
        }
        if (fetch.state == MetaFetch::Failed) {
            const QString text = tr("Could not download meta information for component: %1. "
                                    "Error: %2")
                                     .arg(fetch.package.name, fetch.error);
            asking = true;
            const bool retry = userWantsRetry(text);
            asking = false;
            if (!retry) {
                finish(1, text);
                return;
            }
            // The job may have ended meanwhile, and the fetches with it.
            if (endGuard.dropsStep("a metadata retry"))
                return;
            // Retry was chosen: one more attempt, and the question again if it fails.
            --fetch.retriesLeft;
            fetch.state = MetaFetch::Requesting;
            qDebug() << "Scheduling a retry of the metadata of" << fetch.package.name;
            const quint64 id = fetch.id;
            QTimer::singleShot(RetryDelayMs, q, [this, id]() {
                if (endGuard.dropsStep("a metadata request"))
                    return;
                if (MetaFetch *fetch = this->fetch(id))
                    startFetch(fetch);
            });
            return;
        }
        // Ready. From here the unpacking owns the file; the downloader goes at once.
        if (fetch.downloader)
            fetch.downloader->setAutoRemoveDownloadedFile(false);
        dropDownloader(&fetch);
        auto *const unzip
            = new ZipRunnable(fetch.fileName, fetch.source, temporaryDirectory, unzipState, q);
        // Where no descriptor is left for a new thread's event loop, it unpacks here.
        if (VexoUpdater::threadStartProblem().isEmpty()) {
            threadPool.start(unzip);
        } else {
            unzip->run();
            delete unzip;
        }
        archiveAccepted = true;
        fetches.pop_front();
    }
    // The next downloads run while these archives are unpacked.
    q->fetchNextMetaInfo();
}

void GetRepositoryMetaInfoJob::unzipFinished(bool success, const QString &error)
{
    if (success || d->endGuard.dropsStep("an unpacking result"))
        return;
    d->finish(MetaArchiveError, error);
}

bool GetRepositoryMetaInfoJob::Private::updateRepositories(QSet<Repository> *repositories,
                                                           const QString &username,
                                                           const QString &password)
{
    if (!repositories->contains(repository))
        return false;
    repositories->remove(repository);
    repository.setUsername(username);
    repository.setPassword(password);
    repositories->insert(repository);
    return true;
}

void GetRepositoryMetaInfoJob::onAuthenticatorChanged(const QAuthenticator &authenticator)
{
    if (d->endGuard.dropsStep("new credentials"))
        return;
    if (authenticator.user() == d->repository.username()
        && authenticator.password() == d->repository.password()) {
        return;
    }

    Settings &settings = d->core->m_settings;
    const QString user = authenticator.user();
    const QString password = authenticator.password();

    QSet<Repository> defaults = settings.defaultRepositories();
    const bool defaultsChanged = d->updateRepositories(&defaults, user, password);
    if (defaultsChanged)
        settings.setDefaultRepositories(defaults);

    QSet<Repository> temporaries = settings.temporaryRepositories();
    const bool temporariesChanged = d->updateRepositories(&temporaries, user, password);
    if (temporariesChanged || defaultsChanged)
        settings.setTemporaryRepositories(temporaries, settings.hasReplacementRepos());

    QSet<Repository> users = settings.userRepositories();
    const bool usersChanged = d->updateRepositories(&users, user, password);

    if (!defaultsChanged && !temporariesChanged && !usersChanged)
        return;
    settings.setUserRepositories(users);
    if (d->writeMaintenanceConfigFiles())
        d->finish(RepositoryListChanged, tr("Repository updates received."));
}

} // namespace Pakmor
