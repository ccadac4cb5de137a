// Pakmor::Settings: the installer configuration read from config.xml, together with the
// network settings (proxy mode, HTTP and FTP proxies) and the three repository sets
// (default, user and temporary). An implicitly shared value: copies are cheap and detach on
// the first change.
#ifndef KW_INSTALLER_CONFIG_SETTINGS_H
#define KW_INSTALLER_CONFIG_SETTINGS_H

#include "installer/config/repository.h"

#include <QSharedDataPointer>
#include <QMultiHash>
#include <QPair>
#include <QSet>
#include <QStringList>
#include <QVariant>

class QNetworkProxy;

namespace Pakmor {

typedef QPair<Repository, Repository> RepositoryPair;

class Settings
{
public:
    // Stored as a number and read back without a range check (network.xml and config.xml may
    // hold any), so the type holds every int: a number outside the three is no proxy to its
    // users.
    enum ProxyType : int { ProxyNone = 0, ProxySystem = 1, ProxyUserDefined = 2 };

    enum UpdateResult { RepositoriesUpdated = 0, RepositoriesUnchanged = 1 };

    Settings();
    Settings(const Settings &other);
    Settings &operator=(const Settings &other);
    ~Settings();

    // Throws Pakmor::Error when the file cannot be opened or is not a valid configuration.
    static Settings fromFileAndPrefix(const QString &path, const QString &prefix);

    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    QVariantList values(const QString &key,
                        const QVariantList &defaultValues = QVariantList()) const;
    bool containsValue(const QString &key) const;

    QVariantHash titlesForPage(const QString &pageName) const;
    QVariantHash subTitlesForPage(const QString &pageName) const;

    QString applicationName() const;
    QString applicationVersion() const;
    QString title() const;
    QString publisher() const;
    QString url() const;

    QString logo() const;
    QString logoSmall() const;
    QString watermark() const;
    QString background() const;
    QString icon() const;

    QString targetDir() const;
    QString adminTargetDir() const;
    QString startMenuDir() const;
    QString runProgram() const;
    QString runProgramDescription() const;
    QString removeTargetDir() const;
    QString uninstallerName() const;
    QString uninstallerIniFile() const;
    QString configurationFileName() const;

    bool allowSpaceInPath() const;
    bool allowNonAsciiCharacters() const;
    bool dependsOnLocalInstallerBinary() const;

    QStringList certificateFiles() const;

    QNetworkProxy httpProxy() const;
    void setHttpProxy(const QNetworkProxy &proxy);
    QNetworkProxy ftpProxy() const;
    void setFtpProxy(const QNetworkProxy &proxy);
    ProxyType proxyType() const;
    void setProxyType(ProxyType type);

    QSet<Repository> defaultRepositories() const;
    void setDefaultRepositories(const QSet<Repository> &repositories);
    void addDefaultRepositories(const QSet<Repository> &repositories);

    QSet<Repository> userRepositories() const;
    void setUserRepositories(const QSet<Repository> &repositories);
    void addUserRepositories(const QSet<Repository> &repositories);

    QSet<Repository> temporaryRepositories() const;
    void setTemporaryRepositories(const QSet<Repository> &repositories, bool replace);
    void addTemporaryRepositories(const QSet<Repository> &repositories, bool replace);
    bool hasReplacementRepos() const;

    // The repositories the metadata fetch uses: the temporary ones alone when they replace
    // the others, else all three sets joined.
    QSet<Repository> repositories() const;
    // repositories() in the order that decides between them: of two repositories that offer
    // one package at one version, the package comes from the one listed first. The default
    // repositories come first, then the temporary ones, then the user defined ones, as the
    // settings dialog lists them; within each set in the order of their addresses
    // (inAddressOrder()).
    QList<Repository> repositoriesInOrder() const;

    // Applies "add", "remove" and "replace" actions announced by a repository to the default
    // set. Reports RepositoriesUpdated only when the default set really changed.
    UpdateResult updateDefaultRepositories(const QMultiHash<QString, RepositoryPair> &updates);

private:
    class Private;
    QSharedDataPointer<Private> d;

    QString makeAbsolutePath(const QString &path) const;
};

} // namespace Pakmor

#endif // KW_INSTALLER_CONFIG_SETTINGS_H
