// Addresses in text. A repository's address may carry its user's password
// ("http://alice:secret@host/"), and such an address reaches many texts: failure lines on
// standard error, status lines, questions, the installation log, which others may read. Every
// address in them is written without its password ("http://alice@host/"): where an address is
// formatted (QUrl::RemovePassword), and once more where text leaves the program (the message
// handler and the lines on standard error), for the texts that came from elsewhere, such as a
// downloader's error or an address the user typed.
#ifndef KW_UPDATER_COMMON_URLTEXT_H
#define KW_UPDATER_COMMON_URLTEXT_H

#include <QString>

namespace VexoUpdater {

// text with the password taken out of every address in it ("scheme://user:password@host"): the
// user stays, the password and its ':' go. The password is found by the address's structure,
// whatever characters it holds: the user information runs from the scheme to the last '@'
// before the host, the authority ending only at a '/', '?' or '#' (or the line's end), and the
// user name ends at its first ':'. So a password that holds blanks or an '@' goes whole; one
// that holds a '/', '?' or '#' is written encoded in an address, or it ends the address there.
QString withoutPasswords(const QString &text);

} // namespace VexoUpdater

#endif // KW_UPDATER_COMMON_URLTEXT_H
