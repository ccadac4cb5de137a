/*
 * Hashes a device through the shared helper or a file by path, opening it read-only; a file that
 * cannot be opened gives an empty array.
 */
#include "calculatehash.h"

#include "utils.h"

#include <QFile>

namespace VexoUpdater {

QByteArray calculateHash(QIODevice *device, QCryptographicHash::Algorithm algorithm)
{
    return Pakmor::calculateHash(device, algorithm);
}

QByteArray calculateHash(const QString &path, QCryptographicHash::Algorithm algorithm)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return calculateHash(&file, algorithm);
}

} // namespace VexoUpdater
