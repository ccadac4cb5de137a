// The maintenance tool's network settings, the network.xml beside it, as the engine reads them
// back at start (proxy type, FTP and HTTP proxies, user repositories), and what the engine
// then makes of them: the proxies a download gets and the file written back. The file is read
// without range checks, so any number may come back as the proxy type.
#include "fuzz/fuzzcommon.h"

#include "common/enginefixture.h"
#include "installer/config/repository.h"
#include "installer/config/settings.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/packagemanagercore_p.h"
#include "installer/core/packagemanagerproxyfactory.h"

#include <QDir>
#include <QNetworkProxy>
#include <QUrl>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString dir = KwFuzz::scratchDir() + QStringLiteral("/maintenance");
    QDir().mkpath(dir);
    KwFuzz::writeFile(dir + QStringLiteral("/network.xml"), KwFuzz::bytes(data, size));

    const auto core = KwTest::EngineFixture::engine(KwTest::EngineFixture::UninstallerMarker, dir);
    Pakmor::PackageManagerCorePrivate *const d = Pakmor::PackageManagerCorePrivate::get(core.get());
    d->readMaintenanceConfigFiles(dir);

    Pakmor::PackageManagerProxyFactory factory(core.get());
    for (const char *url : { "http://repo.invalid/", "ftp://repo.invalid/" })
        factory.queryProxy(QNetworkProxyQuery(QUrl(QLatin1String(url))));
    const QSet<Pakmor::Repository> repositories = core->settings().userRepositories();
    for (const Pakmor::Repository &repository : repositories)
        repository.url().toString();
    d->writeMaintenanceConfigFiles();
    return 0;
}
