#include "installer/config/repository.h"

#include <QDataStream>
#include <QFileInfo>
#include <QStringList>

namespace Pakmor {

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

Repository Repository::fromUserInput(const QString &repositoryUrl)
{
    static const QStringList knownSchemes = { QStringLiteral("http"), QStringLiteral("https"),
                                              QStringLiteral("ftp"), QStringLiteral("file") };

    QUrl url = QUrl::fromUserInput(repositoryUrl);
    if (!knownSchemes.contains(url.scheme()) && QFileInfo::exists(url.toString()))
        url = QUrl(QLatin1String("file:///") + url.toString());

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
