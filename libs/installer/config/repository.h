// Pakmor::Repository: one online repository, that is its base URL, the credentials offered
// when the server asks for them, whether it is fetched at all and whether it belongs to the
// default set (from the installer configuration or the maintenance tool's stored list).
// A plain value; registered as a meta type with stream operators so that it can live in
// variants and be stored with QSettings or QDataStream.
#ifndef KW_INSTALLER_CONFIG_REPOSITORY_H
#define KW_INSTALLER_CONFIG_REPOSITORY_H

#include <QMetaType>
#include <QString>
#include <QUrl>

class QDataStream;

namespace Pakmor {

class Repository
{
public:
    Repository();
    Repository(const QUrl &url, bool isDefault);

    static void registerMetaType();
    static Repository fromUserInput(const QString &repositoryUrl);

    bool isValid() const;

    QUrl url() const;
    void setUrl(const QUrl &url);

    bool isDefault() const;

    bool isEnabled() const;
    void setEnabled(bool enabled);

    QString username() const;
    void setUsername(const QString &username);

    QString password() const;
    void setPassword(const QString &password);

    bool operator==(const Repository &other) const;
    bool operator!=(const Repository &other) const;

    friend QDataStream &operator<<(QDataStream &stream, const Repository &repository);
    friend QDataStream &operator>>(QDataStream &stream, Repository &repository);

private:
    QUrl m_url;
    bool m_default;
    bool m_enabled;
    QString m_username;
    QString m_password;
};

// Hashes the URL text only: repositories that differ in flags or credentials land in the same
// bucket and are told apart by operator==.
uint qHash(const Repository &repository);

QDataStream &operator<<(QDataStream &stream, const Repository &repository);
QDataStream &operator>>(QDataStream &stream, Repository &repository);

} // namespace Pakmor

Q_DECLARE_METATYPE(Pakmor::Repository)

#endif // KW_INSTALLER_CONFIG_REPOSITORY_H
