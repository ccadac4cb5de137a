#include "installer/config/repository.h"

#include "updater/common/urlpaths.h"
#include "updater/common/urltext.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QStringList>

#include <algorithm>
#include <tuple>

namespace Pakmor {

namespace {

const QLatin1String scAddressSchemeSeparator("://");

QString addressTr(const char *text)
{
    return QCoreApplication::translate("Pakmor::Repository", text);
}

// The schemes of the downloads that a repository may name; another scheme names a file where
// one of that name exists.
bool isRepositoryScheme(const QString &scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https")
        || scheme == QLatin1String("ftp") || scheme == QLatin1String("file");
}

// The length of the scheme that text begins with when "://" follows it; 0 when it begins with
// none.
int addressSchemeLength(const QString &text)
{
    const int separator = text.indexOf(scAddressSchemeSeparator);
    return VexoUpdater::isSchemeText(text, separator) ? separator : 0;
}

// Where the authority that begins at from ends: at the first '/', '?' or '#', or the end.
int addressAuthorityEnd(const QString &text, int from)
{
    for (int i = from; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#'))
            return i;
    }
    return text.size();
}

bool isAddressHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// text with its percent-encoded characters decoded (UTF-8); false when a '%' in it begins none,
// which would leave unsaid whether it stands for itself.
bool decodedAddressPart(const QString &text, QString *decoded)
{
    for (int i = text.indexOf(QLatin1Char('%')); i >= 0;
         i = text.indexOf(QLatin1Char('%'), i + 1)) {
        if (i + 2 >= text.size() || !isAddressHexDigit(text.at(i + 1))
            || !isAddressHexDigit(text.at(i + 2))) {
            return false;
        }
    }
    *decoded = QUrl::fromPercentEncoding(text.toUtf8());
    return true;
}

// An address of a hierarchical scheme ("scheme://authority/path?query#fragment"), rest being
// what follows the "://". Empty, with the reason, when it cannot be read as written.
QUrl readHierarchicalAddress(const QString &scheme, const QString &rest, QString *reason)
{
    const int authorityEnd = addressAuthorityEnd(rest, 0);
    const QString authority = rest.left(authorityEnd);
    const QString tail = rest.mid(authorityEnd);
    // Written unencoded, a '/', '?' or '#' of a password ends the authority early, and the '@'
    // that was to end the user information stands behind it: the address would name the part
    // of the password before it as its host, and carry the rest in its path for all to read.
    // A local file's address names no user: an '@' in its path is the path's.
    const bool localFile = scheme == QLatin1String("file") && authority.isEmpty();
    if (tail.contains(QLatin1Char('@')) && !localFile) {
        *reason = addressTr("an '@' stands after its host, where it cannot be told from a user "
                            "name or password that holds a '/', '?' or '#'; write these "
                            "characters percent-encoded: '/' as %2F, '?' as %3F, '#' as %23 "
                            "and '@' as %40");
        return QUrl();
    }
    const int at = authority.lastIndexOf(QLatin1Char('@'));
    const QString userInfo = at < 0 ? QString() : authority.left(at);
    const QString hostAndPort = authority.mid(at + 1);

    const int userEnd = userInfo.indexOf(QLatin1Char(':'));
    QString user;
    QString password;
    if (!decodedAddressPart(userEnd < 0 ? userInfo : userInfo.left(userEnd), &user)
        || (userEnd >= 0 && !decodedAddressPart(userInfo.mid(userEnd + 1), &password))) {
        *reason = addressTr("a '%' in its user name or password begins no percent-encoded "
                            "character; write a '%' as %25");
        return QUrl();
    }

    // The host ends at its first ':', an IPv6 address at its ']'.
    const int hostEnd = hostAndPort.startsWith(QLatin1Char('['))
        ? qMax(0, hostAndPort.indexOf(QLatin1Char(']')))
        : 0;
    const int portStart = hostAndPort.indexOf(QLatin1Char(':'), hostEnd);
    const QString host = portStart < 0 ? hostAndPort : hostAndPort.left(portStart);
    const QString portText = portStart < 0 ? QString() : hostAndPort.mid(portStart + 1);
    int port = -1;
    if (!portText.isEmpty()) {
        bool number = portText.size() <= 5;
        for (const QChar c : portText)
            number = number && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        port = number ? portText.toInt() : -1;
        if (!number || port > 65535) {
            *reason = addressTr("its port is not a number from 0 to 65535");
            return QUrl();
        }
    }
    if (host.isEmpty() && scheme != QLatin1String("file")) {
        *reason = addressTr("it names no host");
        return QUrl();
    }

    // The user information goes to QUrl encoded whole, so that it ends where it ended here.
    QString written = scheme + scAddressSchemeSeparator;
    if (at >= 0) {
        written += QString::fromLatin1(QUrl::toPercentEncoding(user));
        if (userEnd >= 0)
            written += QLatin1Char(':') + QString::fromLatin1(QUrl::toPercentEncoding(password));
        written += QLatin1Char('@');
    }
    written += host;
    if (port >= 0)
        written += QLatin1Char(':') + QString::number(port);
    written += tail;
    const QUrl url(written, QUrl::TolerantMode);
    if (!url.isValid() || (url.host().isEmpty() && !host.isEmpty()) || url.port() != port
        || url.userName(QUrl::FullyDecoded) != user
        || url.password(QUrl::FullyDecoded) != password) {
        *reason = addressTr("it names no valid host");
        return QUrl();
    }
    return url;
}

QString fragmentReason()
{
    return addressTr("its '#' begins a fragment, which no request takes along; write a '#' of "
                     "its path or query as %23");
}

// The address as written, or an empty URL and the reason.
QUrl readAddress(const QString &text, QString *reason)
{
    const QString address = text.trimmed();
    if (address.isEmpty())
        return QUrl();
    for (const QChar c : address) {
        if (c.category() == QChar::Other_Control) {
            *reason = addressTr("it holds a control character");
            return QUrl();
        }
    }
    // An IPv6 address alone; a path, including ":/" of the resources.
    QHostAddress hostAddress;
    if (hostAddress.setAddress(address)
        && hostAddress.protocol() == QAbstractSocket::IPv6Protocol) {
        return QUrl(QLatin1String("http://[") + address + QLatin1Char(']'));
    }
    if (QDir::isAbsolutePath(address))
        return QUrl::fromLocalFile(address);

    const int schemeLength = addressSchemeLength(address);
    if (schemeLength > 0) {
        return readHierarchicalAddress(address.left(schemeLength).toLower(),
                                       address.mid(schemeLength + scAddressSchemeSeparator.size()),
                                       reason);
    }
    // "scheme:path" ("file:/folder", "resource:/kit"), when no port follows the ':' and no
    // user is named; a network scheme without "//" would have the rest taken for a path, its
    // user information with it.
    const int colon = address.indexOf(QLatin1Char(':'));
    const QString prefix
        = VexoUpdater::isSchemeText(address, colon) ? address.left(colon).toLower() : QString();
    if (prefix == QLatin1String("file"))
        return QUrl(address, QUrl::TolerantMode);
    if (isRepositoryScheme(prefix)) {
        *reason = addressTr("its scheme is not followed by \"//\"");
        return QUrl();
    }
    const int portEnd = addressAuthorityEnd(address, colon + 1);
    bool port = portEnd > colon + 1 || portEnd == address.size();
    for (int i = colon + 1; i < portEnd; ++i)
        port = port && address.at(i) >= QLatin1Char('0') && address.at(i) <= QLatin1Char('9');
    if (!prefix.isEmpty() && !port && !address.contains(QLatin1Char('@')))
        return QUrl(address, QUrl::TolerantMode);
    // Without a scheme: a host, or a user and a host, as after "http://"; "ftp." at its start
    // makes it an ftp address.
    QUrl url = readHierarchicalAddress(QStringLiteral("http"), address, reason);
    if (!url.isEmpty() && address.startsWith(QLatin1String("ftp."), Qt::CaseInsensitive))
        url.setScheme(QStringLiteral("ftp"));
    return url;
}

} // namespace

Repository::Repository()
    : m_default(false)
    , m_enabled(false)
{
    registerMetaType();
}

Repository::Repository(const QUrl &url, bool isDefault)
    : m_url(url)
    , m_default(isDefault)
    , m_enabled(true)
{
    registerMetaType();
}

// Registered under its full name and under the short name that older stored settings may
// still carry, with the stream operators, so QVariant can save and load it by either name.
void Repository::registerMetaType()
{
    static const bool registered = [] {
        qRegisterMetaType<Repository>("Pakmor::Repository");
        qRegisterMetaType<Repository>("Repository");
        qRegisterMetaTypeStreamOperators<Repository>("Pakmor::Repository");
        return true;
    }();
    Q_UNUSED(registered)
}

QStringList Repository::listFromUserInput(const QString &text, QString *problem)
{
    const QStringList parts = text.split(QLatin1Char(','), Qt::KeepEmptyParts);
    problem->clear();
    // A ',' may stand inside an address's user information when the part before it runs to it
    // within its authority and the part after it names a user without a scheme: cut there,
    // "http://alice:a,b@host/" would be "http://alice:a" and a user "b" at "host".
    for (int i = 0; i + 1 < parts.size(); ++i) {
        const QString &part = parts.at(i);
        const int separator = part.indexOf(scAddressSchemeSeparator);
        const int authority = separator < 0 ? 0 : separator + scAddressSchemeSeparator.size();
        const QString &next = parts.at(i + 1);
        const int at = next.indexOf(QLatin1Char('@'));
        if (addressAuthorityEnd(part, authority) == part.size() && at >= 0
            && at < addressAuthorityEnd(next, 0)
            && !next.leftRef(at).contains(scAddressSchemeSeparator)) {
            *problem = addressTr("The repository list \"%1\" is refused: a ',' separates its "
                                 "repositories, and one stands where it may be part of a user "
                                 "name or password. Write a ',' in a user name or password as "
                                 "%2C, and an address that names its user with its scheme.")
                           .arg(VexoUpdater::addressText(text));
            return QStringList();
        }
    }
    return parts;
}

QUrl Repository::urlFromUserInput(const QString &text, QString *problem)
{
    QString reason;
    QUrl url = readAddress(text, &reason);
    if (reason.isEmpty() && url.hasFragment()) {
        reason = fragmentReason();
        url = QUrl();
    }
    if (reason.isEmpty() && url.scheme() == QLatin1String("file")) {
        reason = VexoUpdater::localFileRefusal(url);
        if (!reason.isEmpty())
            url = QUrl();
    }
    // The local folder, not a share of a host named "localhost".
    if (url.scheme() == QLatin1String("file")
        && url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        url.setHost(QString());
    }
    if (problem) {
        // The address as the user wrote it, so that they find it, but without its password,
        // whatever reading of it would hold one.
        *problem = reason.isEmpty() ? QString()
                                    : addressTr("The repository address \"%1\" is refused: %2.")
                                          .arg(VexoUpdater::addressText(text.trimmed()), reason);
    }
    return url;
}

Repository Repository::fromUserInput(const QString &repositoryUrl, QString *problem)
{
    QString refused;
    QUrl url = urlFromUserInput(repositoryUrl, &refused);
    if (problem)
        *problem = refused;
    if (!refused.isEmpty())
        return Repository();
    if (!url.isEmpty() && !isRepositoryScheme(url.scheme()) && QFileInfo::exists(url.toString())) {
        url = QUrl(QLatin1String("file:///") + url.toString());
    }

    // Credentials live in their own fields; a URL that carries them would leak them into
    // every request line and log message.
    const QString username = url.userName(QUrl::FullyDecoded);
    const QString password = url.password(QUrl::FullyDecoded);
    url.setUserInfo(QString());

    Repository repository(url, false);
    repository.setUsername(username);
    repository.setPassword(password);
    return repository;
}

QString Repository::refusalOf(const QUrl &url)
{
    QString reason;
    if (url.hasFragment())
        reason = fragmentReason();
    else if (url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) == 0)
        reason = VexoUpdater::localFileRefusal(url);
    if (reason.isEmpty())
        return QString();
    return addressTr("The repository address \"%1\" is refused: %2.")
        .arg(VexoUpdater::urlText(url), reason);
}

bool Repository::isValid() const
{
    return m_url.isValid();
}

QUrl Repository::url() const
{
    return m_url;
}

void Repository::setUrl(const QUrl &url)
{
    m_url = url;
}

bool Repository::isDefault() const
{
    return m_default;
}

bool Repository::isEnabled() const
{
    return m_enabled;
}

void Repository::setEnabled(bool enabled)
{
    m_enabled = enabled;
}

QString Repository::username() const
{
    return m_username;
}

void Repository::setUsername(const QString &username)
{
    m_username = username;
}

QString Repository::password() const
{
    return m_password;
}

void Repository::setPassword(const QString &password)
{
    m_password = password;
}

bool Repository::operator==(const Repository &other) const
{
    return m_url == other.m_url && m_default == other.m_default && m_enabled == other.m_enabled
        && m_username == other.m_username && m_password == other.m_password;
}

bool Repository::operator!=(const Repository &other) const
{
    return !(*this == other);
}

uint qHash(const Repository &repository)
{
    return qHash(repository.url().toString());
}

QList<Repository> inAddressOrder(const QSet<Repository> &repositories)
{
    QList<Repository> ordered = repositories.values();
    const auto key = [](const Repository &repository) {
        return std::make_tuple(repository.url().toString(), repository.username(),
                               repository.password(), repository.isEnabled(),
                               repository.isDefault());
    };
    std::sort(ordered.begin(), ordered.end(),
              [&key](const Repository &lhs, const Repository &rhs) { return key(lhs) < key(rhs); });
    return ordered;
}

namespace {

// QDataStream writes a null byte array as 0xffffffff; the stored form wants length 0 for an
// empty field, so an empty result is always handed over as a non-null array.
QByteArray base64Field(const QByteArray &data)
{
    const QByteArray encoded = data.toBase64();
    return encoded.isNull() ? QByteArray("") : encoded;
}

} // namespace

QDataStream &operator<<(QDataStream &stream, const Repository &repository)
{
    stream << base64Field(repository.m_url.toEncoded()) << repository.m_default
           << repository.m_enabled << base64Field(repository.m_username.toUtf8())
           << base64Field(repository.m_password.toUtf8());
    return stream;
}

QDataStream &operator>>(QDataStream &stream, Repository &repository)
{
    QByteArray url, username, password;
    bool isDefault = false;
    bool isEnabled = false;
    stream >> url >> isDefault >> isEnabled >> username >> password;

    // A truncated or damaged record must not leave a half-filled repository behind.
    if (stream.status() != QDataStream::Ok) {
        repository = Repository();
        return stream;
    }

    repository.m_url = QUrl::fromEncoded(QByteArray::fromBase64(url));
    repository.m_default = isDefault;
    repository.m_enabled = isEnabled;
    repository.m_username = QString::fromUtf8(QByteArray::fromBase64(username));
    repository.m_password = QString::fromUtf8(QByteArray::fromBase64(password));
    return stream;
}

} // namespace Pakmor
