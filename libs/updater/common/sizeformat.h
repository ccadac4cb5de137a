// Sizes as people read them, shared by the download status lines and the installer's
// messages so both speak of bytes the same way.
#ifndef KW_UPDATER_COMMON_SIZEFORMAT_H
#define KW_UPDATER_COMMON_SIZEFORMAT_H

#include <QString>

namespace VexoUpdater {

// size in the largest binary unit (bytes, KiB, MiB, ... YiB) that keeps the value at or above
// one, with precision decimals: "1.50 MiB", "0.00 bytes" for 0.
QString humanReadableSize(qint64 size, int precision = 2);

} // namespace VexoUpdater

#endif // KW_UPDATER_COMMON_SIZEFORMAT_H
