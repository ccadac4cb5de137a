// What the engine does when the user changed the proxies or repositories: a running metadata
// fetch ends, the maintenance tool stores the new settings, the downloads get a proxy factory
// on this engine again, and coreNetworkSettingsChanged() comes last, only when all of that
// worked.
#include "installer/config/settings.h"
#include "installer/core/getrepositoriesmetainfojob.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/packagemanagercore_p.h"
#include "installer/core/packagemanagerproxyfactory.h"
#include "installer/payload/errors.h"
#include "updater/downloads/filedownloader.h"
#include "updater/downloads/filedownloaderfactory.h"
#include "updater/downloads/filedownloaderproxyfactory.h"
#include "common/enginefixture.h"
#include "common/httptestserver.h"
#include "common/testfolder.h"
#include "common/testutils.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using KwTest::EngineFixture;
using KwTest::HttpTestServer;
using KwTest::TestFolder;
using Pakmor::PackageManagerCore;
using Pakmor::PackageManagerCorePrivate;
using Pakmor::Repository;

class tst_NetworkSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void proxyFactoryHandedOnAgain();
    void cancelsRunningFetch();
    void maintenanceToolStoresSettings();
    void storeFailureStopsBeforeSignal();

private:
    TestFolder m_folder;
};

// Every test function gets an empty folder, so a network.xml left by one cannot make another pass
// or fail.
void tst_NetworkSettings::init()
{
    QVERIFY(m_folder.renew());
}

void tst_NetworkSettings::proxyFactoryHandedOnAgain()
{
    // This is an installer engine rooted in the test folder, which is where a stored network.xml
    // would appear.
    const auto core = EngineFixture::engine(EngineFixture::InstallerMarker, m_folder.path());
    // Someone else took the downloads' factory away.
    VexoUpdater::FileDownloaderFactory::setProxyFactory(nullptr);
    QSignalSpy changed(core.get(), &PackageManagerCore::coreNetworkSettingsChanged);

    // The signal spy must count exactly one coreNetworkSettingsChanged once this call returns,
    // with no waiting.
    core->networkSettingsChanged();
    QCOMPARE(changed.size(), 1);
    // A downloader newly created for http shows which proxy factory the downloader factory now
    // hands out.
    const std::unique_ptr<VexoUpdater::FileDownloader> downloader(
        VexoUpdater::FileDownloaderFactory::instance().create(QStringLiteral("http")));
    // The returned factory is owned by the test and deleted by the unique_ptr.
    const std::unique_ptr<VexoUpdater::FileDownloaderProxyFactory> used(downloader->proxyFactory());
    // Only a PackageManagerProxyFactory proves that the factory was set again by this engine,
    // rather than being some other factory or null.
    QVERIFY(dynamic_cast<Pakmor::PackageManagerProxyFactory *>(used.get()));
    // An installer stores nothing.
    QVERIFY(!QFileInfo::exists(m_folder.filePath("network.xml")));
}

void tst_NetworkSettings::cancelsRunningFetch()
{
    HttpTestServer http;
    QVERIFY(http.start());
    // The body is sent one byte per second, so the metadata fetch is still running when the
    // settings change.
    HttpTestServer::Response slow = HttpTestServer::ok("<Updates/>");
    slow.chunkSize = 1;
    slow.chunkDelay = 1000;
    http.setResponse(QStringLiteral("/slow/Updates.xml"), slow);
    // Both the plain and the locale-suffixed file name are slowed down, for example
    // Updates_en_us.xml for the en_US locale, so whichever one the job asks for stays slow.
    http.setResponse(QStringLiteral("/slow/Updates_%1.xml").arg(QLocale().name().toLower()), slow);

    const auto core = EngineFixture::engine(EngineFixture::InstallerMarker, m_folder.path());
    core->settings().setDefaultRepositories({ Repository(http.url("/slow"), true) });
    Pakmor::GetRepositoriesMetaInfoJob *job
        = PackageManagerCorePrivate::get(core.get())->m_repoMetaInfoJob;
    QVERIFY(job);
    QSignalSpy finished(job, &VexoJob::finished);
    job->reset();
    job->start();
    // The test waits up to two minutes for the first request, which proves the fetch is in flight
    // before the settings change.
    QTRY_VERIFY_WITH_TIMEOUT(!http.requests().isEmpty(), 120000);

    core->networkSettingsChanged();
    // finished has already fired when networkSettingsChanged() returns, so ending the fetch
    // happens synchronously inside that call.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(job->error(), 1);
    QVERIFY(job->isCanceled());
}

void tst_NetworkSettings::maintenanceToolStoresSettings()
{
    // UpdaterMarker makes this engine a maintenance tool, which is the role that stores the
    // settings.
    const auto core = EngineFixture::engine(EngineFixture::UpdaterMarker, m_folder.path());
    Repository user(QUrl(QStringLiteral("http://user.invalid/repo")), false);
    core->settings().setUserRepositories({ user });
    QSignalSpy changed(core.get(), &PackageManagerCore::coreNetworkSettingsChanged);

    core->networkSettingsChanged();
    QCOMPARE(changed.size(), 1);
    // The user repository set above is written into network.xml as a Host element.
    QVERIFY(KwTest::readFile(m_folder.filePath("network.xml"))
                .contains("<Host>http://user.invalid/repo</Host>"));
}

void tst_NetworkSettings::storeFailureStopsBeforeSignal()
{
    // The target "directory" lies below a plain file: the settings cannot be stored.
    QVERIFY(KwTest::writeFile(m_folder.filePath("file"), "not a folder"));
    // The target path "file/x" lies under a regular file, so no directory can be created for it
    // there.
    const auto core
        = EngineFixture::engine(EngineFixture::PackageManagerMarker, m_folder.filePath("file/x"));
    QSignalSpy changed(core.get(), &PackageManagerCore::coreNetworkSettingsChanged);
    // The storing error leaves networkSettingsChanged() as a Pakmor::Error, and the zero count
    // shows the signal is emitted only after the store succeeded.
    QVERIFY_EXCEPTION_THROWN(core->networkSettingsChanged(), Pakmor::Error);
    QCOMPARE(changed.size(), 0);
}

QTEST_MAIN(tst_NetworkSettings)

#include "tst_networksettings.moc"
