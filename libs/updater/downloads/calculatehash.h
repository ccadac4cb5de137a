// Digests of devices and files for the update library.
#ifndef KW_UPDATER_DOWNLOADS_CALCULATEHASH_H
#define KW_UPDATER_DOWNLOADS_CALCULATEHASH_H

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

class QIODevice;

namespace VexoUpdater {

// The raw digest of what is left to read on the device, read in 512 KiB blocks until a read
// returns nothing.
QByteArray calculateHash(QIODevice *device, QCryptographicHash::Algorithm algorithm);

// The raw digest of the whole file, or an empty array when it cannot be opened.
QByteArray calculateHash(const QString &path, QCryptographicHash::Algorithm algorithm);

} // namespace VexoUpdater

#endif // KW_UPDATER_DOWNLOADS_CALCULATEHASH_H
