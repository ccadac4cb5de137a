// Rewriting a text file (or any file written whole) in place without ever leaving it half-written:
// the new content goes to a fresh file beside the old one, which replaces the old file in one
// rename only after every byte is written and on the disk.
//
// The old text and the permissions the new file gets come from one open of the file: below the
// installation folder it is opened walking from that folder without following a link, the last
// name included (FileAccess::Confined, or the privileged helper where it serves the file), and
// its permissions are those of the file that was read, never of whatever the name leads to by
// the time the new file is written. Whoever may rename in a folder of the installation (a folder
// lent to another user) can make the name lead to any file of the system meanwhile: reading or
// looking at it through that name would have root copy that file's text or mode into the folder.
// The new file is synced on the descriptor it was written through, and where root rewrites, it
// never takes the place of another user's file (FileAccess::replaceRewritten()): that file
// would become root's, unreadable for them; the rewrite fails instead.
#ifndef KW_INSTALLER_OPERATIONS_FILEREWRITE_H
#define KW_INSTALLER_OPERATIONS_FILEREWRITE_H

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QString>

#include <functional>

class QTextStream;

namespace Pakmor {

// Why rewriteTextFile() failed.
enum class RewriteFailure {
    None,
    // The file could not be opened or read; nothing was written.
    Read,
    // The new file could not be written or put in the old one's place; the old file is
    // untouched and no temporary file is left.
    Write
};

// Rewrites the text file at path with the text change returns: change reads the old text from
// the file opened for reading in mode (QIODevice::ReadOnly, with QIODevice::Text for text lines),
// and its result is encoded as a text stream writes it by default (the locale's codec). The
// reason of a failure goes to errorText.
RewriteFailure rewriteTextFile(const QString &path, QIODevice::OpenMode mode,
                               const std::function<QString(QTextStream &in)> &change,
                               QString *errorText);

// Rewrites the file at path with the bytes change makes of its whole content, read as it is:
// opened, written and put in place as rewriteTextFile() does. change returns false to fail (its
// reason in its error), and nothing is written then; data that change leaves as it was is not
// written again. The reason of a failure goes to errorText.
RewriteFailure rewriteFileData(const QString &path,
                               const std::function<bool(QByteArray *data, QString *error)> &change,
                               QString *errorText);

// Puts content in the place of the file at path as rewriteTextFile() puts its new text there,
// by the same rule (root's new file never takes the place of another user's). A file that is
// there keeps the permissions of the file opened at its name; a new one gets newPermissions.
// False, with the reason in errorText, when the file could not be read or replaced; it is then
// as it was.
bool replaceFileContent(const QString &path, const QByteArray &content,
                        QFile::Permissions newPermissions, QString *errorText);

} // namespace Pakmor

#endif // KW_INSTALLER_OPERATIONS_FILEREWRITE_H
