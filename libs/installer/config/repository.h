// Pakmor::Repository: one online repository, that is its base URL, the credentials offered
// when the server asks for them, whether it is fetched at all and whether it belongs to the
// default set (from the installer configuration or the maintenance tool's stored list).
// A plain value; registered as a meta type with stream operators so that it can live in
// variants and be stored with QSettings or QDataStream.
//
// An address that a person writes (on the command line, in config.xml, in the settings dialog)
// is read by urlFromUserInput(), and only as written: its authority ends at the first '/', '?'
// or '#', and its user information at the last '@' before that. An address that could be read
// in another way, that names no valid host or port, or that carries a fragment (a '#' not
// encoded, which no request takes along) is refused with the reason, in a text that quotes it
// as written with its password masked; it is never read as something else. A query is part of
// the address: it goes with every request for the repository's files. "file://localhost/kit"
// is the local folder "/kit", as "file:///kit" is. A password that holds
// '/', '?' or '#' (or an '@' in the path) is therefore written percent-encoded ("%2F", "%3F",
// "%23", "%40"): written as it is, the '@' after it would leave the password outside the user
// information, where no mask finds it, and the part before it would be taken for the host.
#ifndef KW_INSTALLER_CONFIG_REPOSITORY_H
#define KW_INSTALLER_CONFIG_REPOSITORY_H

#include <QList>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

class QDataStream;

namespace Pakmor {

class Repository
{
public:
    Repository();
    Repository(const QUrl &url, bool isDefault);

    static void registerMetaType();
    // A list of addresses separated by ',', as the command line takes it, empty parts kept.
    // Refused (an empty list, and problem says why) where a ',' may be part of a user name or
    // password: such a ',' is written "%2C".
    static QStringList listFromUserInput(const QString &text, QString *problem);
    // The address as written, with its user name and password in the URL; without a scheme it
    // is an http address (ftp when it begins "ftp."), and an absolute path is a local folder. An
    // empty text gives an empty URL. Refused: an empty URL, and problem (when given) says why.
    static QUrl urlFromUserInput(const QString &text, QString *problem = nullptr);
    // A repository at the address read as urlFromUserInput() reads it, its user name and
    // password moved out of the URL into their own fields; an empty, invalid one when refused.
    static Repository fromUserInput(const QString &repositoryUrl, QString *problem = nullptr);
    // Why an address held as a URL (from a stored list, a repository's announcement) cannot be
    // fetched as it is: it carries a fragment, which no request takes along, so its files would
    // be asked for elsewhere; or it is a local file's address that names another host
    // (VexoUpdater::localFileRefusal()), which names the host. Empty when it can.
    static QString refusalOf(const QUrl &url);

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

// The repositories of a set in one order, the same at every run (a set's own order changes from
// run to run): by address, compared as the texts of the addresses character by character, then
// by user name and password, the disabled ones first.
QList<Repository> inAddressOrder(const QSet<Repository> &repositories);

QDataStream &operator<<(QDataStream &stream, const Repository &repository);
QDataStream &operator>>(QDataStream &stream, Repository &repository);

} // namespace Pakmor

Q_DECLARE_METATYPE(Pakmor::Repository)

#endif // KW_INSTALLER_CONFIG_REPOSITORY_H
