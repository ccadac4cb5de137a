// A form (.ui) of a package's metadata, which comes from the repository, loaded as a component
// loads it: read whole within the bounds of documents from outside, then built by the form
// loader.
#include "fuzz/fuzzcommon.h"

#include "common/enginefixture.h"
#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"
#include "installer/payload/errors.h"

#include <QDir>
#include <QWidget>

#include <memory>

extern "C" {
bool kwFuzzUsesWidgets = true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::unique_ptr<Pakmor::PackageManagerCore> core = KwTest::EngineFixture::engine(
        KwTest::EngineFixture::InstallerMarker, KwFuzz::scratchDir() + QStringLiteral("/target"));
    const QString folder = KwFuzz::scratchDir() + QStringLiteral("/meta");
    QDir().mkpath(folder);
    KwFuzz::writeFile(folder + QStringLiteral("/page.ui"), KwFuzz::bytes(data, size));

    Pakmor::Component component(core.get());
    try {
        component.loadUserInterfaces(QDir(folder), { QStringLiteral("page.ui") });
        for (const QString &name : component.userInterfaces())
            component.userInterface(name)->findChildren<QWidget *>();
    } catch (const Pakmor::Error &) { }
    return 0;
}
