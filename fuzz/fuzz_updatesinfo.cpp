// A repository's Updates.xml, which comes from the network.
#include "fuzz/fuzzcommon.h"

#include "updater/discovery/updatesinfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = KwFuzz::writeInput(QStringLiteral("Updates.xml"), data, size);

    VexoUpdater::UpdatesInfo info;
    info.setFileName(path);
    // A file the reader rejects is not a fault; only what was accepted is walked.
    if (!info.isValid())
        return 0;
    const int count = info.updateInfoCount(3);
    for (int i = 0; i < count; ++i) {
        const VexoUpdater::UpdateInfo entry = info.updateInfo(i);
        // Turning every stored value into text reaches whatever types the reader put into an
        // entry's data.
        for (auto it = entry.data.cbegin(); it != entry.data.cend(); ++it)
            it.value().toString();
    }
    info.updatesInfo(3, info.compatLevel());
    return 0;
}
