#include "installer/core/getrepositorymetainfojob.h"

#include "installer/config/settings.h"
#include "installer/core/jobendguard.h"
#include "installer/core/messageboxhandler.h"
#include "installer/core/packagemanagercore_p.h"
#include "installer/payload/errors.h"
#include "installer/payload/fileutils.h"
#include "installer/payload/lib7z.h"
#include "installer/payload/tempdirdeleter.h"
#include "updater/downloads/calculatehash.h"
#include "updater/downloads/filedownloader.h"
#include "updater/downloads/filedownloaderfactory.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDomDocument>
#include <QDomElement>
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

#include <exception>

namespace Pakmor {

namespace {

// A failed download is tried again after this pause: a server that just failed rarely
// answers better at once.
const int RetryDelayMs = 1500;

// One package of Updates.xml. The three texts come from the same PackageUpdate, so a package
// is never checked against another one's checksum, however incomplete the file is.
struct PackageRecord
{
    QString name;
    QString version;
    QString sha1; // empty: the package names none and is not compared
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
// removes the archive. It owns the downloaded file from the moment it is created.
class ZipRunnable : public QRunnable
{
public:
    ZipRunnable(const QString &archive, const QString &targetDirectory,
                const std::shared_ptr<UnzipState> &state, GetRepositoryMetaInfoJob *job)
        : m_archive(archive)
        , m_targetDirectory(targetDirectory)
        , m_state(state)
        , m_job(job)
    { }

    void run() override
    {
        const QString error = unpack();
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
        if (!archive.open(QIODevice::ReadOnly)) {
            return zipText("Could not open %1 for reading. Error: %2")
                .arg(m_archive, archive.errorString());
        }
        try {
            Lib7z::extractArchive(&archive, m_targetDirectory);
        } catch (const Lib7z::SevenZipException &e) {
            return zipText("Error while extracting %1. Error: %2").arg(m_archive, e.message());
        } catch (...) {
            return zipText("Unknown exception caught while extracting %1.").arg(m_archive);
        }
        return QString();
    }

    const QString m_archive;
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

    // The previous download goes once its signals have returned.
    void dropDownloader()
    {
        if (!downloader)
            return;
        downloader->disconnect(q);
        downloader->deleteLater();
        downloader = nullptr;
    }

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

    bool applyRepositoryActions(const QDomElement &root);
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
    QPointer<VexoUpdater::FileDownloader> downloader;
    bool hasCurrent = false;
    PackageRecord current;
    QString temporaryDirectory;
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
    qDebug() << "Setting repository with URL:" << repository.url().toString(QUrl::RemovePassword);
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
    if (d->downloader) {
        // Its cancellation notice would only end the job a second time.
        d->downloader->disconnect(this);
        d->downloader->cancelDownload();
    }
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
                  tr("Invalid repository URL: %1").arg(url.toString(QUrl::RemovePassword)));
        return;
    }
    VexoUpdater::FileDownloader *downloader = d->createDownloader(url);
    if (!downloader) {
        d->finish(RepositoryUrlError,
                  tr("URL scheme not supported: %1 (%2)")
                      .arg(url.scheme(), url.toString(QUrl::RemovePassword)));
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

    downloader->setUrl(QUrl(url.toString() + QLatin1Char('/') + fileName + QLatin1Char('?')
                            + QString::number(query)));
    downloader->setAuthenticator(d->credentials());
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
    if (d->retriesLeft <= 0) {
        const QString text = tr("Could not fetch Updates.xml from repository: %1. Error: %2")
                                 .arg(d->repository.url().toString(QUrl::RemovePassword), error);
        if (!d->userWantsRetry(text)) {
            d->finish(1, text);
            return;
        }
    }
    --d->retriesLeft;
    qDebug() << "Scheduling a retry of Updates.xml from"
             << d->repository.url().toString(QUrl::RemovePassword);
    QTimer::singleShot(RetryDelayMs, this, &GetRepositoryMetaInfoJob::startUpdatesXmlDownload);
}

void GetRepositoryMetaInfoJob::updatesXmlDownloadFinished()
{
    if (d->endGuard.dropsStep("a received Updates.xml") || !d->downloader)
        return;
    Q_EMIT infoMessage(this, tr("Retrieving component meta information..."));
    const QString downloaded = d->downloader->downloadedFileName();

    try {
        d->temporaryDirectory = createTemporaryDirectory(QLatin1String(TemporaryDirectoryTemplate));
        d->tempDirDeleter.add(d->temporaryDirectory);
    } catch (const Error &e) {
        // The downloaded file is ours to remove.
        QFile::remove(downloaded);
        d->finish(MetaArchiveError, e.message());
        return;
    }

    QFile file(downloaded);
    if (!file.rename(d->temporaryDirectory + QLatin1String("/Updates.xml"))) {
        const QString error = file.errorString();
        QFile::remove(downloaded);
        d->finish(RepositoryDownloadError,
                  tr("Could not move Updates.xml to target location. Error: %1").arg(error));
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        d->finish(RepositoryDownloadError,
                  tr("Could not open Updates.xml for reading. Error: %1").arg(file.errorString()));
        return;
    }

    QDomDocument doc;
    QString parseError;
    if (!doc.setContent(&file, &parseError)) {
        const QString text
            = tr("Could not fetch a valid version of Updates.xml from repository: %1. Error: %2")
                  .arg(d->repository.url().toString(QUrl::RemovePassword), parseError);
        const int answer = MessageBoxHandler::critical(
            MessageBoxHandler::currentBestSuitParent(), QStringLiteral("updatesXmlDownloadError"),
            tr("Download Error"), text, QMessageBox::Cancel);
        if (answer == QMessageBox::Cancel || answer == QMessageBox::NoButton) {
            d->finish(1, text);
            return;
        }
    }
    file.close();

    Q_EMIT infoMessage(this, tr("Parsing component meta information..."));
    const QDomElement root = doc.documentElement();
    if (d->applyRepositoryActions(root))
        return;

    for (QDomElement package = root.firstChildElement(QStringLiteral("PackageUpdate"));
         !package.isNull(); package = package.nextSiblingElement(QStringLiteral("PackageUpdate"))) {
        PackageRecord record;
        record.name = package.firstChildElement(QStringLiteral("Name")).text();
        record.version = package.firstChildElement(QStringLiteral("Version")).text();
        record.sha1 = package.firstChildElement(QStringLiteral("SHA1")).text();
        // The name becomes a folder below the job's folder, here and for everything that reads
        // the folder later.
        if (!isPlainPathElement(record.name)) {
            const QString text
                = tr("Passing over the package \"%1\" of %2: its name is no "
                     "valid folder name.")
                      .arg(record.name, d->repository.url().toString(QUrl::RemovePassword));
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
bool GetRepositoryMetaInfoJob::Private::applyRepositoryActions(const QDomElement &root)
{
    const QDomElement update = root.firstChildElement(QStringLiteral("RepositoryUpdate"));
    if (update.isNull())
        return false;

    QMultiHash<QString, RepositoryPair> actions;
    for (QDomElement element = update.firstChildElement(QStringLiteral("Repository"));
         !element.isNull(); element = element.nextSiblingElement(QStringLiteral("Repository"))) {
        const QString action = element.attribute(QStringLiteral("action"));
        if (action == QLatin1String("add")) {
            Repository added(QUrl(element.attribute(QStringLiteral("url"))), true);
            added.setUsername(element.attribute(QStringLiteral("username")));
            added.setPassword(element.attribute(QStringLiteral("password")));
            actions.insert(action, RepositoryPair(added, Repository()));
            qDebug() << "Repository to add:" << added.url().toString(QUrl::RemovePassword);
        } else if (action == QLatin1String("remove")) {
            const Repository removed(QUrl(element.attribute(QStringLiteral("url"))), true);
            actions.insert(action, RepositoryPair(removed, Repository()));
            qDebug() << "Repository to remove:" << removed.url().toString(QUrl::RemovePassword);
        } else if (action == QLatin1String("replace")) {
            const Repository oldRepository(QUrl(element.attribute(QStringLiteral("oldUrl"))), true);
            Repository newRepository(QUrl(element.attribute(QStringLiteral("newUrl"))), true);
            newRepository.setUsername(element.attribute(QStringLiteral("username")));
            newRepository.setPassword(element.attribute(QStringLiteral("password")));
            actions.insert(action, RepositoryPair(newRepository, oldRepository));
            qDebug() << "Replace repository:" << oldRepository.url().toString(QUrl::RemovePassword)
                     << "with:" << newRepository.url().toString(QUrl::RemovePassword);
        } else {
            qDebug() << "Invalid additional repositories action set in Updates.xml fetched from:"
                     << repository.url().toString(QUrl::RemovePassword)
                     << "Line:" << element.lineNumber();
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

void GetRepositoryMetaInfoJob::fetchNextMetaInfo()
{
    if (d->endGuard.dropsStep("a metadata request"))
        return;
    Q_EMIT infoMessage(this, tr("Retrieving component information from remote repository..."));
    if (d->canceled) {
        d->finish(1, d->downloader ? d->downloader->errorString() : QString());
        return;
    }
    d->dropDownloader();

    if (!d->hasCurrent) {
        if (d->packages.isEmpty()) {
            d->finish(0);
            return;
        }
        // A new package, not a retry of the current one.
        d->retriesLeft = d->silentRetries;
        d->current = d->packages.takeLast();
        d->hasCurrent = true;
    }
    qDebug() << "fetching metadata of" << d->current.name << "in version" << d->current.version;

    const QUrl repositoryUrl = d->repository.url();
    const QUrl url(QStringLiteral("%1/%2/%3meta.7z")
                       .arg(repositoryUrl.toString(), d->current.name,
                            repositoryUrl.scheme().isEmpty() ? QString() : d->current.version));
    VexoUpdater::FileDownloader *downloader = d->createDownloader(url);
    if (!downloader) {
        d->hasCurrent = false;
        qDebug() << "Scheme not supported:" << url.toString(QUrl::RemovePassword);
        QMetaObject::invokeMethod(this, "fetchNextMetaInfo", Qt::QueuedConnection);
        return;
    }
    d->downloader = downloader;
    downloader->setUrl(url);
    // Until the archive is handed to the unpacking, the file goes with the downloader.
    downloader->setAutoRemoveDownloadedFile(true);
    downloader->setAuthenticator(d->credentials());
    connect(downloader, &VexoUpdater::FileDownloader::downloadCanceled, this,
            &GetRepositoryMetaInfoJob::metaDownloadCanceled);
    connect(downloader, &VexoUpdater::FileDownloader::downloadCompleted, this,
            &GetRepositoryMetaInfoJob::metaDownloadFinished);
    connect(downloader, &VexoUpdater::FileDownloader::downloadAborted, this,
            &GetRepositoryMetaInfoJob::metaDownloadError, Qt::QueuedConnection);
    connect(downloader, &VexoUpdater::FileDownloader::authenticatorChanged, this,
            &GetRepositoryMetaInfoJob::onAuthenticatorChanged);
    downloader->download();
}

void GetRepositoryMetaInfoJob::metaDownloadCanceled()
{
    d->finish(1, d->downloader ? d->downloader->errorString() : QString());
}

void GetRepositoryMetaInfoJob::metaDownloadError(const QString &error)
{
    if (d->endGuard.dropsStep("a metadata failure"))
        return;
    if (d->retriesLeft <= 0) {
        const QString text = tr("Could not download meta information for component: %1. "
                                "Error: %2")
                                 .arg(d->current.name, error);
        if (!d->userWantsRetry(text)) {
            d->finish(1, text);
            return;
        }
    }
    --d->retriesLeft;
    qDebug() << "Scheduling a retry of the metadata of" << d->current.name;
    QTimer::singleShot(RetryDelayMs, this, &GetRepositoryMetaInfoJob::fetchNextMetaInfo);
}

void GetRepositoryMetaInfoJob::metaDownloadFinished()
{
    if (d->endGuard.dropsStep("a received metadata archive") || !d->downloader)
        return;
    const QString fileName = d->downloader->downloadedFileName();
    QFile archive(fileName);
    if (!archive.open(QIODevice::ReadOnly)) {
        d->finish(MetaArchiveError,
                  tr("Could not open meta info archive: %1. Error: %2")
                      .arg(fileName, archive.errorString()));
        return;
    }
    if (!d->current.sha1.isEmpty()) {
        const QByteArray actual
            = VexoUpdater::calculateHash(&archive, QCryptographicHash::Sha1).toHex();
        if (actual != d->current.sha1.toLatin1()) {
            Q_EMIT infoMessage(this,
                               tr("The hash of one component does not match the expected one."));
            archive.close();
            metaDownloadError(tr("Bad hash."));
            return;
        }
    }
    archive.close();
    d->hasCurrent = false;

    // From here the unpacking owns the file; the downloader goes at once.
    d->downloader->setAutoRemoveDownloadedFile(false);
    d->dropDownloader();
    d->threadPool.start(new ZipRunnable(fileName, d->temporaryDirectory, d->unzipState, this));

    // The next download runs while this archive is unpacked.
    fetchNextMetaInfo();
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
