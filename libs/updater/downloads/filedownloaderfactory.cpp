#include "updater/downloads/filedownloaderfactory.h"

#include "updater/downloads/filedownloader.h"
#include "updater/downloads/filedownloaderproxyfactory.h"
#include "updater/downloads/ftpdownloader.h"
#include "updater/downloads/httpdownloader.h"
#include "updater/downloads/localfiledownloader.h"
#include "updater/downloads/resourcefiledownloader.h"
#include "updater/downloads/tlslibrary.h"

#include <memory>

namespace VexoUpdater {

namespace {

// Kept apart from the registry, so that setting them does not build it: building it asks for
// SSL support, which loads the SSL libraries, and a program that sets these at its start but
// never downloads (the maintenance tool removing an installation) should not wait for that.
struct Defaults
{
    bool followRedirects = false;
    std::unique_ptr<FileDownloaderProxyFactory> proxyFactory;
};

Defaults &defaults()
{
    static Defaults defaults;
    return defaults;
}

// Why "https" is not registered, set when the registry is built.
QString &httpsMissing()
{
    static QString reason;
    return reason;
}

} // namespace

FileDownloaderFactory &FileDownloaderFactory::instance()
{
    static FileDownloaderFactory factory;
    return factory;
}

FileDownloaderFactory::FileDownloaderFactory()
{
    // Registration order: file, ftp, http, resource, then https when SSL is available. Every
    // download starts here, so this is where a run first needs the TLS library: it is set up
    // before Qt loads it to answer.
    registerClass<LocalFileDownloader>(QLatin1String("file"));
    registerClass<FtpDownloader>(QLatin1String("ftp"));
    registerClass<HttpDownloader>(QLatin1String("http"));
    registerClass<ResourceFileDownloader>(QLatin1String("resource"));
    if (loadTlsLibrary(&httpsMissing()))
        registerClass<HttpDownloader>(QLatin1String("https"));
}

FileDownloaderFactory::~FileDownloaderFactory() = default;

FileDownloader *FileDownloaderFactory::create(const QString &scheme, QObject *parent) const
{
    FileDownloader *downloader = VexoGenericFactory<FileDownloader, QString>::create(scheme);
    if (!downloader)
        return nullptr;
    downloader->setParent(parent);
    downloader->setScheme(scheme);
    downloader->setFollowRedirects(defaults().followRedirects);
    if (defaults().proxyFactory)
        downloader->setProxyFactory(defaults().proxyFactory->clone());
    return downloader;
}

QString FileDownloaderFactory::unsupportedReason(const QString &scheme) const
{
    // Empty when "https" is registered.
    return scheme == QLatin1String("https") ? httpsMissing() : QString();
}

QString FileDownloaderFactory::withUnsupportedReason(const QString &text,
                                                     const QString &scheme) const
{
    const QString reason = unsupportedReason(scheme);
    return reason.isEmpty() ? text : text + QLatin1String(": ") + reason;
}

void FileDownloaderFactory::setProxyFactory(FileDownloaderProxyFactory *factory)
{
    defaults().proxyFactory.reset(factory);
}

void FileDownloaderFactory::setFollowRedirects(bool follow)
{
    defaults().followRedirects = follow;
}

bool FileDownloaderFactory::followRedirects()
{
    return defaults().followRedirects;
}

} // namespace VexoUpdater
