// An engine for tests of the code that works on one, without a payload file: a minimal
// config.xml is registered as the payload's configuration resource, and the engine's target
// directory (where it points its log when destroyed) is the given folder.
#ifndef KW_TESTS_COMMON_ENGINEFIXTURE_H
#define KW_TESTS_COMMON_ENGINEFIXTURE_H

#include "installer/core/packagemanagercore.h"
#include "installer/core/packagemanagercore_p.h"
#include "updater/records/packagesinfo.h"
#include "common/payloadbuilder.h"
#include "common/testutils.h"

#include <QResource>

#include <memory>

namespace KwTest {

class EngineFixture
{
public:
    static const qint64 InstallerMarker = 0x12023233;
    static const qint64 UninstallerMarker = 0x12023234;
    static const qint64 UpdaterMarker = 0x12023235;
    static const qint64 PackageManagerMarker = 0x12023236;

    // The engine takes the operations as its record of earlier runs, as from a payload.
    static std::unique_ptr<Pakmor::PackageManagerCore>
    engine(qint64 marker, const QString &targetDir,
           const QList<VexoUpdater::UpdateOperation *> &performedOperations = {})
    {
        registerConfig();
        auto core = std::make_unique<Pakmor::PackageManagerCore>(marker, performedOperations);
        core->setValue(QStringLiteral("TargetDir"), targetDir);
        return core;
    }

    // Writes the installed-packages record of a maintenance tool (components.xml at path, one
    // package of version 1.0 per name) and points the engine's record at it, as a maintenance
    // tool started in its target directory finds it.
    static bool writeInstalledRecord(Pakmor::PackageManagerCore *core, const QString &path,
                                     const QStringList &names)
    {
        QByteArray xml = "<Packages><ApplicationName>Kit</ApplicationName>"
                         "<ApplicationVersion>1.0</ApplicationVersion>";
        for (const QString &name : names)
            xml += "<Package><Name>" + name.toUtf8() + "</Name><Version>1.0</Version></Package>";
        xml += "</Packages>";
        if (!writeFile(path, xml))
            return false;
        Pakmor::PackageManagerCorePrivate::get(core)
            ->m_updaterApplication.packagesInfo()
            ->setFileName(path);
        return true;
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
