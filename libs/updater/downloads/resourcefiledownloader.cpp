/*
 * Completes "resource" URLs without copying anything. doDownload() works out the resource path and
 * starts a zero-interval timer. The first event of that timer stops it and reports the path as the
 * downloaded file. A name set from outside is ignored, so downloadedFileName() always gives that
 * path.
 */
#include "updater/downloads/resourcefiledownloader.h"

#include <QFileInfo>
#include <QTimerEvent>

namespace VexoUpdater {

namespace {

// ":" and the local path of the URL read as a "file" URL: "resource://metadata//Updates.xml"
// becomes "://metadata//Updates.xml", which the resource system reads as
// ":/metadata/Updates.xml".
QString resourcePathOf(const QUrl &url)
{
    // QUrl::toLocalFile() gives a path only for "file" URLs, so the scheme is swapped on a copy.
    QUrl fileUrl = url;
    fileUrl.setScheme(QLatin1String("file"));
    return QLatin1Char(':') + fileUrl.toLocalFile();
}

} // namespace

class ResourceFileDownloader::Private
{
public:
    QString resourcePath;
    int timerId = -1;
};

ResourceFileDownloader::ResourceFileDownloader(QObject *parent)
    : FileDownloader(QLatin1String("resource"), parent)
    , d(new Private)
{ }

ResourceFileDownloader::~ResourceFileDownloader() = default;

bool ResourceFileDownloader::canDownload() const
{
    const QFileInfo info(resourcePathOf(url()));
    return info.exists() && info.isReadable();
}

QString ResourceFileDownloader::downloadedFileName() const
{
    return d->resourcePath;
}

void ResourceFileDownloader::setDownloadedFileName(const QString &name)
{
    Q_UNUSED(name) // the resource is used in place
}

ResourceFileDownloader *ResourceFileDownloader::clone(QObject *parent) const
{
    return new ResourceFileDownloader(parent);
}

void ResourceFileDownloader::doDownload()
{
    d->resourcePath = resourcePathOf(url());
    // Completion waits for the timer, so receivers get downloadStarted() and downloadProgress(0.0)
    // before it.
    d->timerId = startTimer(0);
    Q_EMIT downloadStarted();
    Q_EMIT downloadProgress(0.0);
}

void ResourceFileDownloader::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != d->timerId) {
        FileDownloader::timerEvent(event);
        return;
    }
    // Killed first, so the completion is reported once.
    stopTransfer();
    setDownloadCompleted(d->resourcePath);
}

void ResourceFileDownloader::stopTransfer()
{
    // -1 marks that no timer runs.
    if (d->timerId >= 0) {
        killTimer(d->timerId);
        d->timerId = -1;
    }
}

} // namespace VexoUpdater
