// FileDownloaderProxyFactory is where downloaders get their network proxies from. The
// downloader factory holds one and hands every downloader a clone of it, so each downloader
// owns its own copy and a later change of the global one does not reach running downloads.
#ifndef KW_UPDATER_DOWNLOADS_FILEDOWNLOADERPROXYFACTORY_H
#define KW_UPDATER_DOWNLOADS_FILEDOWNLOADERPROXYFACTORY_H

#include <QNetworkProxyFactory>

namespace VexoUpdater {

class FileDownloaderProxyFactory : public QNetworkProxyFactory
{
public:
    ~FileDownloaderProxyFactory() override = default;

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query
                                    = QNetworkProxyQuery()) override = 0;

    // A new, independent copy owned by the caller.
    virtual FileDownloaderProxyFactory *clone() const = 0;
};

} // namespace VexoUpdater

#endif // KW_UPDATER_DOWNLOADS_FILEDOWNLOADERPROXYFACTORY_H
