/*
 * Holds one update that the finder found and, as a task, downloads its file. The constructor
 * copies the entry's data and asks the downloader factory for a downloader chosen by the URL's
 * scheme. It connects the downloader's signals to the task's progress, stop, finish and error
 * paths. It also uses the operation factory to create at most one operation that applies the
 * update. Running starts the download, stopping cancels it, and pausing and resuming are refused.
 * Destruction removes the downloaded file and deletes the operations, which the update owns.
 */
#include "updater/discovery/update.h"

#include "updater/records/application.h"
#include "updater/downloads/downloadlimits.h"
#include "updater/downloads/filedownloader.h"
#include "updater/downloads/filedownloaderfactory.h"
#include "updater/operations/updateoperation.h"
#include "updater/operations/updateoperationfactory.h"

#include <QDebug>
#include <QFile>

namespace VexoUpdater {

class Update::Private
{
public:
    Application *application = nullptr;
    UpdateSourceInfo source;
    QHash<QString, QVariant> data;
    QUrl updateUrl;
    UpdateType type = PackageUpdate;
    QList<UpdateOperation *> operations;
    QByteArray sha1sum;
    quint64 compressedSize = 0;
    quint64 uncompressedSize = 0;
    // Null when no downloader is registered for the URL's scheme; every download method then
    // answers false, an empty name or does nothing.
    FileDownloader *downloader = nullptr;
};

namespace {

// Returns a new operation that the caller owns, or null with a warning when the factory has
// nothing under that exact, case-sensitive name.
UpdateOperation *createOperation(const QString &name, Application *application,
                                 const QStringList &arguments)
{
    UpdateOperation *operation = UpdateOperationFactory::instance().create(name);
    if (!operation) {
        qWarning() << "No operation registered under" << name;
        return nullptr;
    }
    operation->setArguments(arguments);
    operation->setApplication(application);
    return operation;
}

} // namespace

Update::Update(Application *application, const UpdateSourceInfo &source, UpdateType type,
               const QUrl &updateUrl, const QHash<QString, QVariant> &data, quint64 compressedSize,
               quint64 uncompressedSize, const QByteArray &sha1sum)
    : Task(QStringLiteral("Update"), Stoppable, application)
    , d(new Private)
{
    // The finder holds the update in its list and deletes it; deleting itself would leave the
    // finder with a dangling pointer.
    setAutoDelete(false);

    d->application = application;
    d->source = source;
    d->data = data;
    d->updateUrl = updateUrl;
    d->type = type;
    d->sha1sum = sha1sum;
    d->compressedSize = compressedSize;
    d->uncompressedSize = uncompressedSize;

    d->downloader = FileDownloaderFactory::instance().create(updateUrl.scheme(), this);
    if (d->downloader) {
        // A source that announces a compressed size of 0 falls back to MaxUnannouncedArchiveSize,
        // so the download is still bounded.
        d->downloader->setUrl(updateUrl);
        d->downloader->setSha1Sum(sha1sum);
        // No bigger than its source announced.
        d->downloader->setMaximumSize(compressedSize > 0 ? qint64(compressedSize)
                                                         : MaxUnannouncedArchiveSize);
        connect(d->downloader, QOverload<double>::of(&FileDownloader::downloadProgress), this,
                &Update::downloadProgress);
        connect(d->downloader, &FileDownloader::downloadCanceled, this, &Task::stopped);
        connect(d->downloader, &FileDownloader::downloadCompleted, this, &Task::finished);
        // A failed download is reported, so that whoever waits for the update hears of it.
        connect(d->downloader, &FileDownloader::downloadAborted, this, &Update::downloadAborted);
    }

    UpdateOperation *operation = nullptr;
    // Package and new-package entries both get "UpdatePackage" with name, version and release
    // date, a missing key passing an empty string; compat updates pass only the level.
    switch (type) {
    case PackageUpdate:
    case NewPackage:
        operation = createOperation(QStringLiteral("UpdatePackage"), application,
                                    { data.value(QStringLiteral("Name")).toString(),
                                      data.value(QStringLiteral("Version")).toString(),
                                      data.value(QStringLiteral("ReleaseDate")).toString() });
        break;
    case CompatUpdate:
        operation = createOperation(QStringLiteral("UpdateCompat"), application,
                                    { data.value(QStringLiteral("CompatLevel")).toString() });
        break;
    }
    // An unregistered operation name leaves the list empty rather than holding a null pointer.
    if (operation)
        d->operations.append(operation);
}

Update::~Update()
{
    // The downloaded file lives only as long as the update; an empty name means nothing was
    // downloaded, so there is nothing to remove.
    if (d->downloader) {
        const QString fileName = d->downloader->downloadedFileName();
        if (!fileName.isEmpty())
            QFile::remove(fileName);
    }
    // The operations came from the factory through createOperation() and belong to the update, so
    // operations() hands out pointers that die here.
    qDeleteAll(d->operations);
    d->operations.clear();
}

Application *Update::application() const
{
    return d->application;
}

UpdateType Update::type() const
{
    return d->type;
}

UpdateSourceInfo Update::sourceInfo() const
{
    return d->source;
}

QUrl Update::updateUrl() const
{
    return d->updateUrl;
}

quint64 Update::compressedSize() const
{
    return d->compressedSize;
}

quint64 Update::uncompressedSize() const
{
    return d->uncompressedSize;
}

QVariant Update::data(const QString &key, const QVariant &defaultValue) const
{
    return d->data.value(key, defaultValue);
}

QDate Update::releaseDate() const
{
    return QDate::fromString(d->data.value(QStringLiteral("ReleaseDate")).toString(), Qt::ISODate);
}

QList<UpdateOperation *> Update::operations() const
{
    return d->operations;
}

bool Update::canDownload() const
{
    return d->downloader && d->downloader->canDownload();
}

bool Update::isDownloaded() const
{
    return d->downloader && d->downloader->isDownloaded();
}

QString Update::downloadedFileName() const
{
    return d->downloader ? d->downloader->downloadedFileName() : QString();
}

void Update::doRun()
{
    if (d->downloader)
        d->downloader->download();
}

bool Update::doStop()
{
    if (d->downloader)
        d->downloader->cancelDownload();
    // Reports success even without a downloader, as there is then no download to cancel.
    return true;
}

// A download can only be stopped and run again, never held part-way.
bool Update::doPause()
{
    return false;
}

bool Update::doResume()
{
    return false;
}

void Update::downloadProgress(double value)
{
    // The downloader reports a fraction, which is scaled and truncated: 0.375 gives 37.
    reportProgress(int(value * 100), tr("Downloading update..."));
}

void Update::downloadAborted(const QString &msg)
{
    reportError(msg);
}

void Update::downloadCompleted()
{
    // Full progress goes out before the task is marked done, so listeners see 100 before
    // completion.
    reportProgress(100, tr("Update downloaded"));
    reportDone();
}

} // namespace VexoUpdater
