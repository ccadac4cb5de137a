/*
 * Answers each downloader's proxy question from the engine's settings as they stand at the moment
 * of the query. No proxy answer is cached between queries, and clone shares the same engine
 * pointer.
 */
#include "installer/core/packagemanagerproxyfactory.h"

#include "installer/config/settings.h"
#include "installer/core/packagemanagercore.h"

#include <QNetworkProxy>
#include <QUrl>

namespace Pakmor {

PackageManagerProxyFactory::PackageManagerProxyFactory(const PackageManagerCore *core)
    : m_core(core)
{ }

PackageManagerProxyFactory::~PackageManagerProxyFactory() = default;

QList<QNetworkProxy> PackageManagerProxyFactory::queryProxy(const QNetworkProxyQuery &query)
{
    const Settings &settings = m_core->settings();
    switch (settings.proxyType()) {
    case Settings::ProxySystem:
        return QNetworkProxyFactory::systemProxyForQuery(query);
    case Settings::ProxyUserDefined:
        break;
    case Settings::ProxyNone:
    default:
        return { QNetworkProxy(QNetworkProxy::NoProxy) };
    }

    // Only URL requests carry a scheme to pick by. Other query kinds, such as plain socket
    // queries, and any other scheme under user-defined settings fall through to DefaultProxy.
    if (query.queryType() == QNetworkProxyQuery::UrlRequest) {
        const QString scheme = query.url().scheme();
        if (scheme == QLatin1String("ftp"))
            return { settings.ftpProxy() };
        if (scheme == QLatin1String("http"))
            return { settings.httpProxy() };
    }
    return { QNetworkProxy(QNetworkProxy::DefaultProxy) };
}

VexoUpdater::FileDownloaderProxyFactory *PackageManagerProxyFactory::clone() const
{
    return new PackageManagerProxyFactory(m_core);
}

} // namespace Pakmor
