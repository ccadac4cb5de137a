#include "updater/downloads/calculatehash.h"

#include <QFile>

namespace VexoUpdater {

QByteArray calculateHash(QIODevice *device, QCryptographicHash::Algorithm algorithm)
{
    QCryptographicHash hash(algorithm);
    QByteArray buffer(0x80000, Qt::Uninitialized);
    for (;;) {
        const qint64 read = device->read(buffer.data(), buffer.size());
        if (read <= 0)
            break;
        hash.addData(buffer.constData(), int(read));
    }
    return hash.result();
}

QByteArray calculateHash(const QString &path, QCryptographicHash::Algorithm algorithm)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return calculateHash(&file, algorithm);
}

} // namespace VexoUpdater
