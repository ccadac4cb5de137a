// The update-sources record of an installation; as with components.xml, what was read must
// read back after it was saved.
#include "fuzz/fuzzcommon.h"

#include "updater/discovery/updatesourcesinfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = KwFuzz::writeInput(QStringLiteral("updatesources.xml"), data, size);

    VexoUpdater::UpdateSourcesInfo info(KwFuzz::application());
    info.setFileName(path);
    if (!info.isValid())
        return 0;
    const int count = info.updateSourceInfoCount();
    for (int i = 0; i < count; ++i)
        info.updateSourceInfo(i).url.toString();

    // Saved before it is read again.
    info.setModified(true);
    info.refresh();
    if (!info.isValid()) {
        KwFuzz::fail(QStringLiteral("update sources saved from what was read do not read back: ")
                     + info.errorString());
    }
    if (info.updateSourceInfoCount() != count) {
        KwFuzz::fail(QStringLiteral("update sources read back with %1 entries instead of %2")
                         .arg(info.updateSourceInfoCount())
                         .arg(count));
    }
    return 0;
}
