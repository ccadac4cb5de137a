/*
 * Divides a byte count by 1024 until it drops below 1024 or reaches YiB, then prints it with that
 * unit's name.
 */
#include "updater/common/sizeformat.h"

namespace VexoUpdater {

QString humanReadableSize(qint64 size, int precision)
{
    static const char *const units[]
        = { "bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB" };
    double value = double(size);
    int unit = 0;
    // Unit 8 is YiB, the last name; for example, 1572864 gives 1.50 MiB.
    while (value >= 1024.0 && unit < 8) {
        value *= 1.0 / 1024.0;
        ++unit;
    }
    return QString::fromLatin1("%1 %2")
        .arg(value, 0, 'f', precision)
        .arg(QLatin1String(units[unit]));
}

} // namespace VexoUpdater
