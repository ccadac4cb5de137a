#include "updater/downloads/filedownloaderfactory.h"

#include "updater/downloads/filedownloader.h"
#include "updater/downloads/filedownloaderproxyfactory.h"
#include "updater/downloads/ftpdownloader.h"
#include "updater/downloads/httpdownloader.h"
#include "updater/downloads/localfiledownloader.h"
#include "updater/downloads/resourcefiledownloader.h"

#include <QSslSocket>

namespace VexoUpdater {

class FileDownloaderFactory::Private
{
public:
    bool followRedirects = false;
    std::unique_ptr<FileDownloaderProxyFactory> proxyFactory;
};

FileDownloaderFactory &FileDownloaderFactory::instance()
{
    static FileDownloaderFactory factory;
    return factory;
}

FileDownloaderFactory::FileDownloaderFactory()
    : d(new Private)
{
    // Registration order: file, ftp, http, resource, then https when SSL is available.
    registerClass<LocalFileDownloader>(QLatin1String("file"));
    registerClass<FtpDownloader>(QLatin1String("ftp"));
    registerClass<HttpDownloader>(QLatin1String("http"));
    registerClass<ResourceFileDownloader>(QLatin1String("resource"));
    if (QSslSocket::supportsSsl())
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
    downloader->setFollowRedirects(d->followRedirects);
    if (d->proxyFactory)
        downloader->setProxyFactory(d->proxyFactory->clone());
    return downloader;
}

void FileDownloaderFactory::setProxyFactory(FileDownloaderProxyFactory *factory)
{
    instance().d->proxyFactory.reset(factory);
}

void FileDownloaderFactory::setFollowRedirects(bool follow)
{
    instance().d->followRedirects = follow;
}

bool FileDownloaderFactory::followRedirects()
{
    return instance().d->followRedirects;
}

} // namespace VexoUpdater
