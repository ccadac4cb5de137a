// The installed-packages record, components.xml, read from an installation; whatever it
// reads must also survive being written back and read again, or the next change to the
// installation would lose the record.
#include "fuzz/fuzzcommon.h"

#include "updater/records/packagesinfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = KwFuzz::writeInput(QStringLiteral("components.xml"), data, size);

    VexoUpdater::PackagesInfo info(KwFuzz::application());
    info.setFileName(path);
    if (!info.isValid())
        return 0;
    const int count = info.packageInfoCount();

    // Marks the record changed without changing it, so that all of it is written.
    info.setApplicationVersion(info.applicationVersion());
    if (!info.writeToDisk())
        KwFuzz::fail(QStringLiteral("cannot write components.xml: ") + info.errorString());
    info.refresh();
    if (!info.isValid()) {
        KwFuzz::fail(QStringLiteral("components.xml written from a record that was read does not "
                                    "read back: ")
                     + info.errorString());
    }
    if (info.packageInfoCount() != count) {
        KwFuzz::fail(QStringLiteral("components.xml read back with %1 packages instead of %2")
                         .arg(info.packageInfoCount())
                         .arg(count));
    }
    return 0;
}
