// Pakmor::PackageManagerProxyFactory tells every download which network proxy to use. It
// reads the engine's configuration at each query, so a change of the proxy settings reaches
// the next request without a new factory. The engine is not owned and outlives every
// download; the downloader factory holds one of these and hands each downloader a clone.
//
// No proxy: a NoProxy entry. System: the proxies of the operating system. User-defined: the
// configured HTTP proxy for "http" URLs and the FTP proxy for "ftp" URLs (exact, lower-case
// schemes); everything else, "https" included, gets the application-wide default proxy. A
// proxy type the program does not know (a stored number it never writes) is no proxy.
#ifndef KW_INSTALLER_CORE_PACKAGEMANAGERPROXYFACTORY_H
#define KW_INSTALLER_CORE_PACKAGEMANAGERPROXYFACTORY_H

#include "updater/downloads/filedownloaderproxyfactory.h"

namespace Pakmor {

class PackageManagerCore;

class PackageManagerProxyFactory : public VexoUpdater::FileDownloaderProxyFactory
{
public:
    explicit PackageManagerProxyFactory(const PackageManagerCore *core);
    ~PackageManagerProxyFactory() override;

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query
                                    = QNetworkProxyQuery()) override;
    // A new factory on the same engine, owned by the caller.
    VexoUpdater::FileDownloaderProxyFactory *clone() const override;

private:
    const PackageManagerCore *const m_core;
};

} // namespace Pakmor

#endif // KW_INSTALLER_CORE_PACKAGEMANAGERPROXYFACTORY_H
