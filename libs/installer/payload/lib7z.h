// The archive facade: the installer library's only way into archives. It reads 7z, zip, tar
// (plain or compressed with gzip, bzip2, xz, lzma or compress) and cab from any open, seekable
// QIODevice without copying it first, extracts them below a target directory, writes 7z
// archives and lists archive items. Every call is synchronous and throws SevenZipException
// on failure.
//
// Extraction never writes outside its target directory, nor through a link in it: items whose
// paths are absolute or leave the target are refused, and nothing is written through a symbolic
// link that an earlier item of the same archive created. Nothing is written, and no hard link's
// source read, in a folder reached through a link below the target, wherever the link leads:
// each folder is judged when the extraction first goes into it (FileAccess::Boundary), and that
// verdict stands until the extraction itself makes a link or takes the place of a link or
// folder, when every folder is judged again. What another process changes in the target while
// the extraction runs is met by the acts themselves, which follow no link below the
// installation's folder (FileAccess::Confined): the extraction fails, and says why; a file is
// never written through a link at its own name, and a folder's mode is set at the end on the
// folder reached anew, never on what a link put there leads to. A link that was in the target
// before, in the place of a folder item (another user's, a user's own layout), stays there and
// takes nothing: an item below it fails the extraction. It is not the extraction's, and the
// callback is not told of it as an item.
// A file or link never takes the place of a folder that holds anything but what a file manager
// keeps there (Pakmor::holdsUserEntries()). Damaged data fails the extraction, and a 7z archive
// whose header claims more items or streams than it has room to describe is not opened (the
// tables libarchive would size by the claim could take gigabytes).
#ifndef KW_INSTALLER_PAYLOAD_LIB7Z_H
#define KW_INSTALLER_PAYLOAD_LIB7Z_H

#include "installer/payload/extractcallback.h"
#include "installer/payload/lib7zfile.h"
#include "installer/payload/lib7zresult.h"
#include "installer/payload/sevenzipexception.h"
#include "installer/payload/updatecallback.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QVariant>
#include <QVector>

class QIODevice;

namespace Lib7z {

// Start-up hook: sets up the table of archive formats and compression filters the facade
// reads. Calling it more than once is harmless, and the facade calls it itself on first use.
void registerFormats();

bool isSupportedArchive(const QString &path);
// Whether the device holds an archive of a known format (read from its start); the device's
// position is restored. Plain data, a lone uncompressed stream and empty files are no archives.
bool isSupportedArchive(QIODevice *device);

// Extracts every item below targetDirectory, creating the missing folders above it.
void extractArchive(QIODevice *archive, const QString &targetDirectory,
                    ExtractCallback *callback = nullptr);
// Extracts one item (from listArchive()) as a file at targetDirectory + "/" + its path.
void extractArchive(QIODevice *archive, const File &item, const QString &targetDirectory,
                    ExtractCallback *callback = nullptr);
// Writes one item's data into target; a target that is not open is opened for writing and
// closed again at the end.
void extractArchive(QIODevice *archive, const File &item, QIODevice *target,
                    ExtractCallback *callback = nullptr);

// Packs the files and folders (with all they hold) into a new 7z archive written to archive,
// which must be open for writing. Item names start with each source's last path component.
void createArchive(QIODevice *archive, const QStringList &sources,
                   UpdateCallback *callback = nullptr);

QVector<File> listArchive(QIODevice *archive);
// Reads every item's data and discards it; throws SevenZipException when the archive cannot be
// read to its end (damaged data, an unknown method).
void testArchive(QIODevice *archive);

QByteArray formatKeyValuePairs(const QList<QVariant> &list);

} // namespace Lib7z

#endif // KW_INSTALLER_PAYLOAD_LIB7Z_H
