#include "updater/common/urltext.h"

#include <QUrl>

namespace VexoUpdater {

namespace {

const QLatin1String scUrlTextSeparator("://");
const QLatin1String scPasswordMask("****");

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

// Where the scheme before the "://" at separator begins ("scheme://": a letter, then letters,
// digits, '+', '.' or '-'); separator itself where there is none.
int schemeStart(const QString &text, int separator)
{
    int scheme = separator;
    while (scheme > 0 && isSchemeCharacter(text.at(scheme - 1)))
        --scheme;
    while (scheme < separator && !isSchemeLetter(text.at(scheme)))
        ++scheme;
    return scheme;
}

// Where an address's authority (user information, host and port) ends in free text: a path, a
// query or a fragment, and a blank or a line's end, as words end.
bool endsAuthorityInText(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#') || c.isSpace();
}

// The addresses of text with their passwords taken out (with their ':') or masked. In free text
// an address's user information ends with its word; in text that is one address (or a list of
// them), it runs to the last '@' before the next address. A password that is the mask already
// stays: a masked address passes the lines that leave the program as it is.
QString removePasswords(const QString &text, bool wholeAddresses, bool mask)
{
    int found = text.indexOf(scUrlTextSeparator);
    if (found < 0)
        return text;

    QString result;
    int copied = 0;
    while (found >= 0) {
        const int authority = found + scUrlTextSeparator.size();
        const int scheme = schemeStart(text, found);
        int end = authority;
        if (wholeAddresses) {
            const int following = text.indexOf(scUrlTextSeparator, authority);
            end = following < 0 ? text.size() : qMax(authority, schemeStart(text, following));
        } else {
            while (end < text.size() && !endsAuthorityInText(text.at(end)))
                ++end;
        }
        // Another address may begin inside what this one's authority would be.
        int next = authority;
        // The user information runs up to the last '@' before the host; the user name ends at
        // its first ':', and the password is the rest, whatever it holds.
        const int userEnd
            = scheme < found && end > authority ? text.lastIndexOf(QLatin1Char('@'), end - 1) : -1;
        if (userEnd >= authority) {
            const int colon = text.indexOf(QLatin1Char(':'), authority);
            const QStringRef password = text.midRef(colon + 1, userEnd - colon - 1);
            if (colon >= 0 && colon < userEnd && password != scPasswordMask
                && !(mask && password.isEmpty())) {
                result += text.midRef(copied, colon - copied);
                if (mask)
                    result += QLatin1Char(':') + scPasswordMask;
                copied = userEnd;
            }
            next = userEnd + 1;
        }
        found = text.indexOf(scUrlTextSeparator, next);
    }
    result += text.midRef(copied);
    return result;
}

} // namespace

bool isSchemeText(const QString &text, int length)
{
    if (length <= 0 || length > text.size() || !isSchemeLetter(text.at(0)))
        return false;
    for (int i = 1; i < length; ++i) {
        if (!isSchemeCharacter(text.at(i)))
            return false;
    }
    return true;
}

QString urlText(const QUrl &url)
{
    return url.toString(QUrl::RemovePassword);
}

QString addressText(const QString &address)
{
    // Without an '@' there is no user information.
    if (!address.contains(QLatin1Char('@')))
        return address;
    const int separator = address.indexOf(scUrlTextSeparator);
    // An address written without its scheme ("alice:secret@host/") is read as one after
    // "http://": before the first scheme, the password runs from the first ':' to the last '@'.
    const int first = separator < 0 ? address.size() : schemeStart(address, separator);
    QString leading = address.left(first);
    const int colon = leading.indexOf(QLatin1Char(':'));
    const int userEnd = leading.lastIndexOf(QLatin1Char('@'));
    if (colon >= 0 && colon + 1 < userEnd)
        leading.replace(colon + 1, userEnd - colon - 1, scPasswordMask);
    return leading + removePasswords(address.mid(first), true, true);
}

QString withoutPasswords(const QString &text)
{
    return removePasswords(text, false, false);
}

} // namespace VexoUpdater
