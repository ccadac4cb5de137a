#include "updater/discovery/updatefinder.h"

#include "updater/common/urlpaths.h"
#include "updater/common/urltext.h"
#include "updater/records/application.h"
#include "updater/discovery/compareversion.h"
#include "updater/downloads/downloadlimits.h"
#include "updater/downloads/filedownloader.h"
#include "updater/downloads/filedownloaderfactory.h"
#include "updater/records/packagesinfo.h"
#include "updater/discovery/update.h"
#include "updater/discovery/updatesinfo.h"
#include "updater/discovery/updatesourcesinfo.h"

#include <QDebug>
#include <QEventLoop>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>

namespace VexoUpdater {

namespace {

const QString AnyApplication = QStringLiteral("{AnyApplication}");

// The first file built for this platform's architecture and system, or null.
const UpdateFileInfo *pickUpdateFileInfo(const QList<UpdateFileInfo> &files)
{
    for (const UpdateFileInfo &file : files) {
        if (file.arch == QLatin1String("i386")
            && (file.os == QLatin1String("Any") || file.os == QLatin1String("MacOSX"))) {
            return &file;
        }
    }
    return nullptr;
}

QUrl fileUrl(const UpdateSourceInfo &source, const UpdateFileInfo &file)
{
    return urlBelow(source.url, file.fileName);
}

} // namespace

class UpdateFinder::Private
{
public:
    enum Outcome { Failed, Succeeded, Destroyed };

    explicit Private(UpdateFinder *q)
        : q(q)
    { }

    UpdateFinder *q;
    Application *application = nullptr;
    QList<Update *> updates;
    UpdateTypes updateType = PackageUpdate;
    bool canceled = false;
    int downloadCount = 0;
    // Downloaders whose end was counted: a rejected credentials dialog reports both an abort
    // and a cancellation, which must count once, or the wait would never see every download
    // end.
    QSet<QObject *> endedDownloaders;

    // Parallel lists: position j of each belongs to the same source.
    QList<UpdateSourceInfo> sources;
    QList<UpdatesInfo *> packageLists;
    QList<FileDownloader *> downloaders;

    // Set by every download's end and by stop(): the wait for the downloads looks again.
    bool wakeUp = false;

    void clear();
    void removeSourceAt(int index);
    void computeUpdates();
    Outcome downloadUpdateXMLFiles();
    bool computeApplicableUpdates();
    QList<UpdateInfo> applicableUpdates(const UpdatesInfo &packageList, bool newPackages) const;
    void createUpdateObjects(const UpdateSourceInfo &source, const QList<UpdateInfo> &entries);
    bool checkForUpdatePriority(const UpdateSourceInfo &source, const UpdateInfo &entry);
};

void UpdateFinder::Private::clear()
{
    qDeleteAll(updates);
    updates.clear();
    qDeleteAll(packageLists);
    packageLists.clear();
    qDeleteAll(downloaders);
    downloaders.clear();
    sources.clear();
    downloadCount = 0;
    endedDownloaders.clear();
}

void UpdateFinder::Private::removeSourceAt(int index)
{
    sources.removeAt(index);
    delete packageLists.takeAt(index);
    delete downloaders.takeAt(index);
}

void UpdateFinder::Private::computeUpdates()
{
    canceled = false;
    clear();

    PackagesInfo *packages = application->packagesInfo();
    if (!packages) {
        q->reportError(tr("Could not access the package information of this application."));
        return;
    }
    if (!packages->isValid()) {
        q->reportError(packages->errorString());
        return;
    }
    UpdateSourcesInfo *sourcesInfo = application->updateSourcesInfo();
    if (!sourcesInfo) {
        q->reportError(tr("Could not access the update sources information of this application."));
        return;
    }
    if (!sourcesInfo->isValid()) {
        q->reportError(sourcesInfo->errorString());
        return;
    }

    const Outcome downloaded = downloadUpdateXMLFiles();
    if (downloaded == Destroyed)
        return; // nothing of the finder may be touched any more
    if (downloaded == Succeeded && !canceled && computeApplicableUpdates() && !canceled) {
        q->reportProgress(100, tr("%1 updates found.").arg(updates.count()));
        q->reportDone();
        return;
    }
    clear();
}

UpdateFinder::Private::Outcome UpdateFinder::Private::downloadUpdateXMLFiles()
{
    const UpdateSourcesInfo *sourcesInfo = application->updateSourcesInfo();
    for (int i = 0; i < sourcesInfo->updateSourceInfoCount(); ++i) {
        const UpdateSourceInfo source = sourcesInfo->updateSourceInfo(i);
        const QUrl url = urlBelow(source.url, QStringLiteral("Updates.xml"));
        FileDownloader *downloader = FileDownloaderFactory::instance().create(url.scheme(), q);
        if (!downloader)
            continue;
        downloader->setUrl(url);
        downloader->setAutoRemoveDownloadedFile(true);
        downloader->setMaximumSize(MaxUpdatesXmlSize);
        sources.append(source);
        downloaders.append(downloader);
        packageLists.append(new UpdatesInfo);
        connect(downloader, &FileDownloader::downloadCompleted, q, &UpdateFinder::slotDownloadDone);
        connect(downloader, &FileDownloader::downloadCanceled, q, &UpdateFinder::slotDownloadDone);
        connect(downloader, &FileDownloader::downloadAborted, q, &UpdateFinder::slotDownloadDone);
    }

    downloadCount = 0;
    endedDownloaders.clear();
    for (FileDownloader *downloader : qAsConst(downloaders))
        downloader->download();

    // Wait without spinning: the loop sleeps until an event arrives, and every download's end
    // and stop() wake it for the checks below.
    QPointer<UpdateFinder> alive(q);
    const int count = downloaders.count();
    forever {
        if (canceled)
            return Failed;
        if (downloadCount == count)
            break;
        q->reportProgress(count ? downloadCount * 100 / count : 0,
                          tr("Downloading Updates.xml from update sources."));
        // A receiver of the progress may have processed events or stopped the finder; such a
        // wake-up came before the loop below existed and must not be waited for.
        if (!alive)
            return Destroyed;
        if (canceled || downloadCount == count)
            continue;
        // Not a nested QEventLoop::exec(): once the application has been told to quit (its
        // window closed by a cancel while this fetch runs under it), every nested exec()
        // returns at once, and the wait would spin for ever without running the events that
        // end the downloads, or a second cancel.
        wakeUp = false;
        QEventLoop loop;
        // Whatever runs in the events may delete the finder (an auto-deleting finder that was
        // stopped, or its application): its data is looked at only while it is alive.
        while (alive && !wakeUp)
            loop.processEvents(QEventLoop::WaitForMoreEvents);
        if (!alive)
            return Destroyed;
    }

    for (int j = 0; j < downloaders.count(); ++j) {
        if (downloaders.at(j)->isDownloaded())
            continue;
        q->reportError(tr("Could not download updates from %1 ('%2')")
                           .arg(sources.at(j).name, urlText(sources.at(j).url)));
        removeSourceAt(j);
        --j;
    }
    if (packageLists.isEmpty())
        return Failed;

    for (int j = 0; j < packageLists.count(); ++j) {
        packageLists.at(j)->setFileName(downloaders.at(j)->downloadedFileName());
        if (packageLists.at(j)->isValid())
            continue;
        q->reportError(packageLists.at(j)->errorString());
        removeSourceAt(j);
        --j;
    }

    // The downloaded files go with their downloaders.
    qDeleteAll(downloaders);
    downloaders.clear();

    if (packageLists.isEmpty())
        return Failed;
    q->reportProgress(49, tr("Updates.xml file(s) downloaded from update sources."));
    return Succeeded;
}

bool UpdateFinder::Private::computeApplicableUpdates()
{
    if (updateType & CompatUpdate) {
        q->reportProgress(60, tr("Looking for compatibility update..."));
        const int level = application->compatLevel() + 1;

        bool found = false;
        UpdateInfo candidate;
        UpdateSourceInfo candidateSource;
        for (int j = 0; j < packageLists.count(); ++j) {
            if (found && sources.at(j).priority < candidateSource.priority)
                continue;
            const QList<UpdateInfo> entries = packageLists.at(j)->updatesInfo(CompatUpdate, level);
            if (entries.isEmpty())
                continue;
            candidate = entries.first();
            candidateSource = sources.at(j);
            found = true;
        }

        if (!found) {
            q->reportProgress(100, tr("No compatibility updates found."));
        } else {
            q->reportProgress(80, tr("Found compatibility update."));
            const UpdateFileInfo *file = pickUpdateFileInfo(candidate.updateFiles);
            if (!file) {
                q->reportError(tr("Compatibility update for the required architecture and "
                                  "hardware configuration was not found."));
                q->reportProgress(100, tr("Compatibility update not found."));
                return false;
            }
            updates.append(q->constructUpdate(
                application, candidateSource, CompatUpdate, fileUrl(candidateSource, *file),
                candidate.data, file->compressedSize, file->uncompressedSize, file->sha1sum));
            q->reportProgress(100, tr("Compatibility update found."));
        }
    }

    if (updateType & PackageUpdate) {
        const int n = packageLists.count();
        for (int j = 0; j < n; ++j) {
            const QList<UpdateInfo> entries
                = applicableUpdates(*packageLists.at(j), updateType & NewPackage);
            if (entries.isEmpty())
                continue;
            if (canceled)
                return false;
            createUpdateObjects(sources.at(j), entries);
            if (canceled)
                return false;
            q->reportProgress(51 + ((100 * j / n) * 49) / 100, tr("Computing applicable updates."));
        }
    }

    q->reportProgress(99, tr("Application updates computed."));
    return true;
}

QList<UpdateInfo> UpdateFinder::Private::applicableUpdates(const UpdatesInfo &packageList,
                                                           bool newPackages) const
{
    const PackagesInfo *packages = application->packagesInfo();
    if (packageList.updateInfoCount(PackageUpdate) == 0 || !packages)
        return {};

    QString names = packageList.applicationName();
    if (names != AnyApplication) {
        names.replace(QLatin1String(", "), QLatin1String(","));
        names.replace(QLatin1String(" ,"), QLatin1String(","));
        // A comma separates names only between word characters: "A+,B" is one name.
        static const QRegularExpression separator(QStringLiteral("\\b(,|, )\\b"));
        if (!names.split(separator, Qt::SkipEmptyParts).contains(application->applicationName()))
            return {};
    }

    QList<UpdateInfo> result;
    const QList<UpdateInfo> entries = packageList.updatesInfo(PackageUpdate);
    for (const UpdateInfo &entry : entries) {
        if (newPackages) {
            result.append(entry);
            continue;
        }
        const int index
            = packages->findPackageInfo(entry.data.value(QStringLiteral("Name")).toString());
        if (index < 0)
            continue;
        const PackageInfo installed = packages->packageInfo(index);
        if (compareVersion(entry.data.value(QStringLiteral("Version")).toString(),
                           installed.version)
            <= 0) {
            continue;
        }
        if (installed.lastUpdateDate.isValid()) {
            const QDate released = QDate::fromString(
                entry.data.value(QStringLiteral("ReleaseDate")).toString(), Qt::ISODate);
            if (!released.isValid() || installed.lastUpdateDate > released)
                continue;
        }
        result.append(entry);
    }
    return result;
}

void UpdateFinder::Private::createUpdateObjects(const UpdateSourceInfo &source,
                                                const QList<UpdateInfo> &entries)
{
    for (const UpdateInfo &entry : entries) {
        const QString name = entry.data.value(QStringLiteral("Name")).toString();
        const auto requiredLevel = entry.data.constFind(QStringLiteral("RequiredCompatLevel"));
        if (requiredLevel != entry.data.constEnd()
            && requiredLevel->toInt() != application->compatLevel()) {
            qDebug() << "Update" << name << "at" << urlText(source.url)
                     << ") requires a different compat level";
            continue;
        }

        // The file is chosen before the priority rule runs: an entry that this platform cannot
        // use must not push out an earlier update of the same package that it can.
        const UpdateFileInfo *file = pickUpdateFileInfo(entry.updateFiles);
        if (!file)
            continue;

        if (!checkForUpdatePriority(source, entry)) {
            qDebug() << "Skipping Update" << name << "from" << urlText(source.url)
                     << ") because an update with the same name was found from a higher "
                        "priority location";
            continue;
        }

        updates.append(q->constructUpdate(application, source, PackageUpdate,
                                          fileUrl(source, *file), entry.data, file->compressedSize,
                                          file->uncompressedSize, file->sha1sum));
    }
}

// Decides between an entry and an earlier update of the same package: the source with the
// higher priority wins, whichever of the two was scanned first; between equal priorities the
// higher version wins, and with equal versions the later source.
bool UpdateFinder::Private::checkForUpdatePriority(const UpdateSourceInfo &source,
                                                   const UpdateInfo &entry)
{
    const QString name = entry.data.value(QStringLiteral("Name")).toString();
    for (int i = 0; i < updates.count(); ++i) {
        Update *found = updates.at(i);
        if (found->data(QStringLiteral("Name")).toString() != name)
            continue;

        const int foundPriority = found->sourceInfo().priority;
        if (foundPriority > source.priority)
            return false;
        if (foundPriority == source.priority
            && compareVersion(found->data(QStringLiteral("Version")).toString(),
                              entry.data.value(QStringLiteral("Version")).toString())
                > 0) {
            return false;
        }
        updates.removeAt(i);
        delete found;
        return true;
    }
    return true;
}

UpdateFinder::UpdateFinder(Application *application)
    : Task(QStringLiteral("UpdateFinder"), Stoppable, application)
    , d(new Private(this))
{
    d->application = application;
}

UpdateFinder::~UpdateFinder()
{
    d->clear();
}

Application *UpdateFinder::application() const
{
    return d->application;
}

UpdateTypes UpdateFinder::updateType() const
{
    return d->updateType;
}

void UpdateFinder::setUpdateType(UpdateTypes type)
{
    d->updateType = type;
}

QList<Update *> UpdateFinder::updates() const
{
    return d->updates;
}

void UpdateFinder::doRun()
{
    d->computeUpdates();
}

bool UpdateFinder::doStop()
{
    d->canceled = true;
    d->wakeUp = true;
    return true;
}

bool UpdateFinder::doPause()
{
    return false;
}

bool UpdateFinder::doResume()
{
    return false;
}

void UpdateFinder::slotDownloadDone()
{
    if (d->endedDownloaders.contains(sender()))
        return;
    d->endedDownloaders.insert(sender());
    ++d->downloadCount;
    const int count = d->downloaders.count();
    reportProgress(count ? ((d->downloadCount * 100 / count) * 45) / 100 : 0,
                   tr("Downloading Updates.xml from update sources."));
    d->wakeUp = true;
}

Update *UpdateFinder::constructUpdate(Application *application, const UpdateSourceInfo &source,
                                      UpdateType type, const QUrl &updateUrl,
                                      const QHash<QString, QVariant> &data, quint64 compressedSize,
                                      quint64 uncompressedSize, const QByteArray &sha1sum)
{
    return new Update(application, source, type, updateUrl, data, compressedSize, uncompressedSize,
                      sha1sum);
}

} // namespace VexoUpdater
