#include "updater/downloads/calculatehash.h"

#include "updater/downloads/tlslibrary.h"

#include <QFile>

#include <cctype>

namespace VexoUpdater {

QByteArray calculateHash(QIODevice *device, QCryptographicHash::Algorithm algorithm)
{
    // SHA-1 by the TLS library where it is set up (every download sets it up): archives of
    // hundreds of megabytes are digested many times faster.
    if (algorithm == QCryptographicHash::Sha1) {
        TlsSha1 fast;
        if (fast.isValid()) {
            const qint64 start = device->pos();
            QByteArray buffer(0x80000, Qt::Uninitialized);
            for (;;) {
                const qint64 read = device->read(buffer.data(), buffer.size());
                if (read <= 0)
                    return fast.result();
                if (!fast.addData(buffer.constData(), read))
                    break;
            }
            // The library failed half-way: the device is read again from where it started.
            if (device->isSequential() || !device->seek(start))
                return QByteArray();
        }
    }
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

QByteArray sha1FromChecksumFile(const QByteArray &content)
{
    static const int DigestLength = 40;
    int start = 0;
    while (start < content.size() && std::isspace(uchar(content.at(start))))
        ++start;
    if (content.size() - start < DigestLength)
        return QByteArray();
    const QByteArray digest = content.mid(start, DigestLength).toLower();
    for (const char c : digest) {
        if (!std::isxdigit(uchar(c)))
            return QByteArray();
    }
    // A longer run of digits is another digest (of another algorithm), not this one.
    const int end = start + DigestLength;
    if (end < content.size() && !std::isspace(uchar(content.at(end))))
        return QByteArray();
    return digest;
}

} // namespace VexoUpdater
