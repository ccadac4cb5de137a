// Digests of devices and files for the update library, and the digest a checksum file gives.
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

// The SHA-1 digest a checksum file (an archive's ".sha1") gives, as 40 lower-case hexadecimal
// digits: its first word, which must be 40 hexadecimal digits in either case, with whitespace
// (a line end) around it, and maybe a name after it as sha1sum writes it ("<digest>  <name>").
// Empty when the text begins with anything else.
QByteArray sha1FromChecksumFile(const QByteArray &content);

} // namespace VexoUpdater

#endif // KW_UPDATER_DOWNLOADS_CALCULATEHASH_H
