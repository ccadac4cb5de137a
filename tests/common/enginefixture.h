// An engine for tests of the code that works on one, without a payload file: a minimal
// config.xml is registered as the payload's configuration resource, and the engine's target
// directory (where it points its log when destroyed) is the given folder.
#ifndef KW_TESTS_COMMON_ENGINEFIXTURE_H
#define KW_TESTS_COMMON_ENGINEFIXTURE_H

#include "installer/core/packagemanagercore.h"
#include "common/payloadbuilder.h"

#include <QResource>

#include <memory>

namespace KwTest {

class EngineFixture
{
public:
    static const qint64 InstallerMarker = 0x12023233;
    static const qint64 UpdaterMarker = 0x12023235;
    static const qint64 PackageManagerMarker = 0x12023236;

    static std::unique_ptr<Pakmor::PackageManagerCore> engine(qint64 marker,
                                                              const QString &targetDir)
    {
        registerConfig();
        auto core = std::make_unique<Pakmor::PackageManagerCore>(
            marker, QList<VexoUpdater::UpdateOperation *>());
        core->setValue(QStringLiteral("TargetDir"), targetDir);
        return core;
    }

private:
    static void registerConfig()
    {
        // Registered once and for the whole process: engines read it when they are built.
        static const QByteArray image = PayloadBuilder::resourceImage(
            { { QStringLiteral("installer-config/config.xml"),
                QByteArrayLiteral("<?xml version=\"1.0\"?>\n<Installer><Name>Kit</Name>"
                                  "<Version>1.0</Version><Title>Kit</Title></Installer>") } });
        static const bool registered = QResource::registerResource(
            reinterpret_cast<const uchar *>(image.constData()), QStringLiteral("/metadata"));
        Q_UNUSED(registered)
    }
};

} // namespace KwTest

#endif // KW_TESTS_COMMON_ENGINEFIXTURE_H
