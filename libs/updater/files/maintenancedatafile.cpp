#include "updater/files/maintenancedatafile.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

namespace MaintenanceDataFile {

namespace {

// The trailer's fixed tail: operations range (start, length), resource count, data block size,
// marker and cookie; each resource segment adds one range before it, and the component index
// range comes first.
const qint64 scFixedTail = 48;
const qint64 scIndexRange = 16;
const qint64 scResourceRange = 16;

} // namespace

bool readsAsOne(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile() || info.size() < scFixedTail + scIndexRange)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(file.size() - 32))
        return false;
    const QByteArray tail = file.read(32);
    if (tail.size() != 32)
        return false;
    const auto value = [&tail](int index) {
        return qFromLittleEndian<qint64>(tail.constData() + 8 * index);
    };
    const qint64 resourceCount = value(0);
    const qint64 blockSize = value(1);
    const qint64 marker = value(2);
    if (quint64(value(3)) != Cookie)
        return false;
    if (marker != UninstallerMarker && marker != UpdaterMarker && marker != PackageManagerMarker)
        return false;
    if (resourceCount < 0 || resourceCount > (file.size() - scFixedTail) / scResourceRange)
        return false;
    const qint64 trailer = scFixedTail + scIndexRange + resourceCount * scResourceRange;
    return blockSize >= trailer && blockSize <= file.size();
}

} // namespace MaintenanceDataFile
