// Addresses in text. A repository's address may carry its user's password
// ("http://alice:secret@host/"), and such an address reaches many texts: failure lines on
// standard error, status lines, questions, the installation log, which others may read. Every
// address in them is written without its password. Where the program formats an address it
// holds, it goes through urlText() (a QUrl: "http://alice@host/"); an address as the user typed
// it or a file gave it goes through addressText(), which quotes it as written with its password
// masked ("http://alice:****@host/"), so that the user finds what they wrote. Both know the
// address whole, so its password goes whatever characters it holds, blanks, '@', '#' and '/'
// among them. Where text leaves the program (the message handler and the lines on standard
// error), withoutPasswords() takes out once more what other texts may hold, such as a server's
// reply; it reads words, not addresses, so text without a password comes out as it was, and so
// does a masked one.
#ifndef KW_UPDATER_COMMON_URLTEXT_H
#define KW_UPDATER_COMMON_URLTEXT_H

#include <QString>

class QUrl;

namespace VexoUpdater {

// url as text, without its password: "http://alice@host:8080/r" (QUrl::RemovePassword).
QString urlText(const QUrl &url);

// An address held as text, as written, with every password in it masked: the user information
// of each address runs up to the last '@' before the next address, and all of it after the
// user name's ':' becomes "****", whatever QUrl would take for the host. So a password holding
// a '#' or '/' not encoded is masked whole; where an '@' stands after the host, what may be a
// password is masked ("http://host:8080/kit@1.0" is quoted "http://host:****@1.0"). An address
// written without its scheme ("alice:secret@host") is read as one after "http://". Text without
// such user information comes back as it is.
QString addressText(const QString &address);

// Whether the first length characters of text form a scheme: a letter, then letters, digits,
// '+', '.' or '-'. False for a length of 0.
bool isSchemeText(const QString &text, int length);

// text with the password taken out of every address in it ("scheme://user:password@host"): the
// user stays, the password and its ':' go. An address's user information runs from the scheme
// to the last '@' before a blank, a line's end, a '/', '?' or '#', and the user name ends at its
// first ':'. So a password that holds an '@' goes whole, and text whose words hold no password
// ("http://host:8080 as bob@example.com") stays as it is; a password that holds a blank is
// left to the formatting above.
QString withoutPasswords(const QString &text);

} // namespace VexoUpdater

#endif // KW_UPDATER_COMMON_URLTEXT_H
