#include "updater/common/urltext.h"

namespace VexoUpdater {

namespace {

bool isSchemeLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool isSchemeCharacter(QChar c)
{
    return isSchemeLetter(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        || c == QLatin1Char('+') || c == QLatin1Char('.') || c == QLatin1Char('-');
}

// Where an address's authority (user information, host and port) ends: only a path, a query or
// a fragment ends it, as the address is read. A blank does not: a password may hold one, and
// QUrl writes it as a blank. A line ends it as well, since no address spans lines.
bool endsAuthority(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#')
        || c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

} // namespace

QString withoutPasswords(const QString &text)
{
    const QLatin1String separator("://");
    int found = text.indexOf(separator);
    if (found < 0)
        return text;

    QString result;
    int copied = 0;
    while (found >= 0) {
        const int authority = found + separator.size();
        // "scheme://": a letter, then letters, digits, '+', '.' or '-'.
        int scheme = found;
        while (scheme > 0 && isSchemeCharacter(text.at(scheme - 1)))
            --scheme;
        while (scheme < found && !isSchemeLetter(text.at(scheme)))
            ++scheme;
        int end = authority;
        while (end < text.size() && !endsAuthority(text.at(end)))
            ++end;
        // Another address may begin inside what this one's authority would be.
        int next = authority;
        // The user information runs up to the last '@' before the host; the user name ends at
        // its first ':', and the password is the rest, whatever it holds.
        const int userEnd = scheme < found ? text.lastIndexOf(QLatin1Char('@'), end - 1) : -1;
        if (userEnd >= authority) {
            const int colon = text.indexOf(QLatin1Char(':'), authority);
            if (colon >= 0 && colon < userEnd) {
                result += text.midRef(copied, colon - copied);
                copied = userEnd;
            }
            next = userEnd + 1;
        }
        found = text.indexOf(separator, next);
    }
    result += text.midRef(copied);
    return result;
}

} // namespace VexoUpdater
