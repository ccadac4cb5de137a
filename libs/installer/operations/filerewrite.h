// Rewriting a text file in place without ever leaving it half-written: the new content goes to
// a fresh file beside the old one, which replaces the old file in one rename only after every
// byte is written and on the disk. The new file gets the old one's permissions.
#ifndef KW_INSTALLER_OPERATIONS_FILEREWRITE_H
#define KW_INSTALLER_OPERATIONS_FILEREWRITE_H

#include <QByteArray>
#include <QString>

namespace Pakmor {

// False, with the reason in errorText, when the file could not be replaced; the old file is
// then untouched and no temporary file is left.
bool rewriteFile(const QString &path, const QByteArray &content, QString *errorText);

// The same for text, encoded as a text stream writes it by default (the locale's codec).
bool rewriteTextFile(const QString &path, const QString &text, QString *errorText);

} // namespace Pakmor

#endif // KW_INSTALLER_OPERATIONS_FILEREWRITE_H
