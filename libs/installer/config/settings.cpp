/*
 * Builds an installer's settings from its XML configuration file and answers queries about them.
 * fromFileAndPrefix first checks the file with the untrusted-XML reader, then walks the top-level
 * elements with QXmlStreamReader and stores each one under its element name in Private's
 * QMultiHash. Signing certificates are made absolute against the prefix, remote repositories are
 * parsed into Repository values, and pages become nested hashes. Defaults are then filled in for
 * the keys the file left out. Repositories live in three sets (default, user, temporary) under
 * their own keys, and the temporary set replaces the other two once its replace flag is set.
 */
#include "installer/config/settings.h"

#include "installer/config/constants.h"
#include "installer/payload/errors.h"
#include "updater/common/untrustedxmlreader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QNetworkProxy>
#include <QSharedData>
#include <QXmlStreamReader>

namespace Pakmor {

static const QLatin1String scPrefix("Prefix");
static const QLatin1String scIcon("Icon");
static const QLatin1String scLogo("Logo");
static const QLatin1String scLogoSmall("LogoSmall");
static const QLatin1String scWatermark("Watermark");
static const QLatin1String scBackground("Background");
static const QLatin1String scProductUrl("ProductUrl");
static const QLatin1String scAdminTargetDir("AdminTargetDir");
static const QLatin1String scUninstallerName("UninstallerName");
static const QLatin1String scUninstallerIniFile("UninstallerIniFile");
static const QLatin1String scPages("Pages");
static const QLatin1String scRemoteRepositories("RemoteRepositories");
static const QLatin1String scSigningCertificate("SigningCertificate");
static const QLatin1String scDependsOnLocalInstallerBinary("DependsOnLocalInstallerBinary");
static const QLatin1String scUserRepositories("UserRepositories");
static const QLatin1String scTmpRepositories("TemporaryRepositories");
static const QLatin1String scHttpProxy("HttpProxy");
static const QLatin1String scFtpProxy("FtpProxy");
static const QLatin1String scProxyType("ProxyType");

class Settings::Private : public QSharedData
{
public:
    // Several values per key: repositories and signing certificates are stored one value
    // each under their key; QMultiHash hands them back newest first.
    QMultiHash<QString, QVariant> m_data;
    // Set by the last setTemporaryRepositories or addTemporaryRepositories call. While true,
    // repositories() and repositoriesInOrder() return the temporary set alone.
    bool m_replacementRepos = false;

    // Values stored twice under the key that compare equal under operator== end up as one entry. A
    // key that was never written gives an empty set.
    QSet<Repository> repositories(const QString &key) const
    {
        QSet<Repository> result;
        const QVariantList stored = m_data.values(key);
        for (const QVariant &value : stored)
            result.insert(value.value<Repository>());
        return result;
    }

    // Inserts one entry per repository without removing what the key already holds, so a
    // repository equal to a stored one is stored a second time; repositories() folds such
    // duplicates back into one.
    void addRepositories(const QString &key, const QSet<Repository> &repositories)
    {
        for (const Repository &repository : repositories)
            m_data.insert(key, QVariant::fromValue(repository));
    }

    // Removing the key first turns this into a replacement. An empty set leaves the key absent, so
    // values() on it falls back to its defaults.
    void setRepositories(const QString &key, const QSet<Repository> &repositories)
    {
        m_data.remove(key);
        addRepositories(key, repositories);
    }
};

namespace {

QString settingsTr(const char *text)
{
    return QCoreApplication::translate("Settings", text);
}

// problem: why an address was refused, with where it stands in the file; the first one counts.
Repository readRepository(QXmlStreamReader &reader, QString *problem)
{
    // Every repository read here comes from the file's RemoteRepositories, so it starts out as a
    // default one with an empty URL until a Url element sets it.
    Repository repository(QUrl(), true);
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("Url")) {
            QString refused;
            repository.setUrl(Repository::urlFromUserInput(reader.readElementText(), &refused));
            // problem must not be null here. Only the first refused address across the whole file
            // is kept, while later ones are still read; the line number is where the reader stands
            // after the Url element's text. A second Url in the same Repository overrides the
            // first.
            if (!refused.isEmpty() && problem->isEmpty())
                *problem = settingsTr("line %1: %2").arg(reader.lineNumber()).arg(refused);
        } else if (reader.name() == QLatin1String("Username")) {
            repository.setUsername(reader.readElementText());
        } else if (reader.name() == QLatin1String("Password")) {
            repository.setPassword(reader.readElementText());
        } else if (reader.name() == QLatin1String("Enabled")) {
            // Anything that is not a decimal number ("true" included) reads as 0: disabled.
            repository.setEnabled(reader.readElementText().toInt() != 0);
        } else {
            // Skipping the unknown element with all its children keeps the loop at the
            // Repository's own nesting level.
            reader.skipCurrentElement();
        }
    }
    return repository;
}

QSet<Repository> readRepositories(QXmlStreamReader &reader, QString *problem)
{
    QSet<Repository> repositories;
    // Two Repository elements that compare equal end up as one entry in the set.
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("Repository"))
            repositories.insert(readRepository(reader, problem));
        else
            reader.skipCurrentElement();
    }
    return repositories;
}

// Title and SubTitle hold one text per run mode ("Default", "Installer", ...).
QVariantHash readTitles(QXmlStreamReader &reader)
{
    QVariantHash titles;
    // Each child's name is a run mode. A mode element that itself has child elements makes
    // readElementText raise a reader error, which fromFileAndPrefix reports after its loop.
    while (reader.readNextStartElement())
        titles.insert(reader.name().toString(), reader.readElementText());
    return titles;
}

QVariantHash readPage(QXmlStreamReader &reader)
{
    QVariantHash page;
    while (reader.readNextStartElement()) {
        const QString name = reader.name().toString();
        // Only Title and SubTitle become nested hashes, which titlesForPage and subTitlesForPage
        // check by type. Every other child is kept as plain text.
        if (name == scTitle || name == QLatin1String("SubTitle"))
            page.insert(name, readTitles(reader));
        else
            page.insert(name, reader.readElementText());
    }
    return page;
}

QHash<QString, QVariantHash> readPages(QXmlStreamReader &reader)
{
    QHash<QString, QVariantHash> pages;
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("Page")) {
            // A Page with no name attribute is stored under an empty key. A second Page with the
            // same name replaces the first in this hash.
            const QString pageName = reader.attributes().value(QLatin1String("name")).toString();
            pages.insert(pageName, readPage(reader));
        } else {
            reader.skipCurrentElement();
        }
    }
    return pages;
}

} // namespace

Settings::Settings()
    : d(new Private)
{ }

Settings::Settings(const Settings &other) = default;
Settings &Settings::operator=(const Settings &other) = default;
Settings::~Settings() = default;

Settings Settings::fromFileAndPrefix(const QString &path, const QString &prefix)
{
    // A payload may carry a configuration that takes precedence over the built-in one.
    const QString overrideConfig = QStringLiteral(":/overrideconfig.xml");
    // The resource override wins whenever it exists, yet an open failure still names path in the
    // message.
    QFile file(QFile::exists(overrideConfig) ? overrideConfig : path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error(settingsTr("Could not open settings file %1 for reading: %2")
                        .arg(path, file.errorString()));
    }

    // Read whole within the bounds of Qt's stream reader first: its time grows with the square
    // of an element's attributes (80,000 of them took 39 seconds).
    const QByteArray content = file.readAll();
    // The whole content is checked here before any QXmlStreamReader walks it; a refusal is thrown
    // with the checker's own line and column.
    const VexoUpdater::XmlReading reading
        = VexoUpdater::readUntrustedXml(content, VexoUpdater::XmlFollowingReader::StreamReader);
    if (reading.result == VexoUpdater::XmlReading::Refused) {
        throw Error(QString::fromLatin1("Xml parse error in %1: %2 Line: %3, Column: %4")
                        .arg(path, reading.reason)
                        .arg(reading.line)
                        .arg(reading.column));
    }
    QXmlStreamReader reader(content);
    const bool hasRoot = reader.readNextStartElement();
    // When no start element is found the loop below is skipped, and any reader error is still
    // thrown after it.
    if (hasRoot && reader.name() != QLatin1String("Installer"))
        throw Error(settingsTr("%1 is not valid: Installer root node expected.").arg(path));

    Settings s;
    QMultiHash<QString, QVariant> &data = s.d->m_data;
    // Prefix is stored before the loop so that makeAbsolutePath already sees it for certificates.
    // A Prefix element in the file then counts as a duplicate and throws.
    data.insert(scPrefix, prefix);
    QString refusedAddress;

    while (hasRoot && reader.readNextStartElement()) {
        const QString name = reader.name().toString();
        if (name == scSigningCertificate) {
            // Several certificates are allowed; each is added as its own value, made absolute at
            // read time.
            data.insert(name, s.makeAbsolutePath(reader.readElementText()));
        } else if (name == scRemoteRepositories) {
            // The refusal is only noted here; it is thrown after the loop, so an XML error further
            // down the file is reported first.
            s.addDefaultRepositories(readRepositories(reader, &refusedAddress));
        } else if (name == scPages) {
            const QHash<QString, QVariantHash> pages = readPages(reader);
            for (auto it = pages.cbegin(); it != pages.cend(); ++it) {
                // Removing before inserting keeps one value per page name, so a page repeated in a
                // later Pages element replaces the earlier one instead of adding beside it.
                data.remove(it.key());
                data.insert(it.key(), it.value());
            }
        } else {
            // This check also sees keys stored by pages, so an element named like an earlier page
            // throws too.
            if (data.contains(name)) {
                throw Error(
                    settingsTr("Multiple %1 elements found, but only one allowed.").arg(name));
            }
            // SkipChildElements keeps only the element's own text and drops any nested elements
            // instead of failing on them.
            data.insert(name, reader.readElementText(QXmlStreamReader::SkipChildElements));
        }
    }

    if (reader.hasError()) {
        throw Error(QString::fromLatin1("Xml parse error in %1: %2 Line: %3, Column: %4")
                        .arg(path, reader.errorString())
                        .arg(reader.lineNumber())
                        .arg(reader.columnNumber()));
    }

    // A vendor's address read otherwise than written would send its password to a host it does
    // not name.
    if (!refusedAddress.isEmpty())
        throw Error(settingsTr("%1 is not valid, %2").arg(path, refusedAddress));

    // Each default is added only where the file set no value.
    if (!data.contains(scRemoveTargetDir))
        data.insert(scRemoveTargetDir, QString(scTrue));
    if (!data.contains(scUninstallerName))
        data.insert(scUninstallerName, QStringLiteral("uninstall"));
    if (!data.contains(scTargetConfigurationFile))
        data.insert(scTargetConfigurationFile, QStringLiteral("components.xml"));
    // Must come after the UninstallerName default: with nothing in the file this gives "uninstall"
    // + ".ini" = "uninstall.ini".
    if (!data.contains(scUninstallerIniFile))
        data.insert(scUninstallerIniFile, s.uninstallerName() + QLatin1String(".ini"));
    if (!data.contains(scDependsOnLocalInstallerBinary))
        data.insert(scDependsOnLocalInstallerBinary, false);

    return s;
}

QVariant Settings::value(const QString &key, const QVariant &defaultValue) const
{
    // For a key holding several values, QMultiHash::value returns the most recently inserted one.
    return d->m_data.value(key, defaultValue);
}

QVariantList Settings::values(const QString &key, const QVariantList &defaultValues) const
{
    // All values of the key, newest first. An absent key, or one with no values, gives
    // defaultValues.
    const QVariantList result = d->m_data.values(key);
    return result.isEmpty() ? defaultValues : result;
}

bool Settings::containsValue(const QString &key) const
{
    return d->m_data.contains(key);
}

QVariantHash Settings::titlesForPage(const QString &pageName) const
{
    // A missing page, or a Title kept as plain text, gives an empty hash instead of a converted
    // value.
    const QVariant title = value(pageName).toHash().value(scTitle);
    return title.type() == QVariant::Hash ? title.toHash() : QVariantHash();
}

QVariantHash Settings::subTitlesForPage(const QString &pageName) const
{
    const QVariant subTitle = value(pageName).toHash().value(QStringLiteral("SubTitle"));
    return subTitle.type() == QVariant::Hash ? subTitle.toHash() : QVariantHash();
}

QString Settings::applicationName() const
{
    return value(scName).toString();
}

QString Settings::applicationVersion() const
{
    return value(scVersion).toString();
}

QString Settings::title() const
{
    return value(scTitle).toString();
}

QString Settings::publisher() const
{
    return value(scPublisher).toString();
}

QString Settings::url() const
{
    return value(scProductUrl).toString();
}

QString Settings::logo() const
{
    return makeAbsolutePath(value(scLogo).toString());
}

QString Settings::logoSmall() const
{
    return makeAbsolutePath(value(scLogoSmall).toString());
}

QString Settings::watermark() const
{
    return makeAbsolutePath(value(scWatermark).toString());
}

QString Settings::background() const
{
    return makeAbsolutePath(value(scBackground).toString());
}

QString Settings::icon() const
{
    // ".icns" is appended after the path is made absolute; an empty Icon gives prefix + "/.icns".
    return makeAbsolutePath(value(scIcon).toString()) + QLatin1String(".icns");
}

QString Settings::targetDir() const
{
    return value(scTargetDir).toString();
}

QString Settings::adminTargetDir() const
{
    return value(scAdminTargetDir).toString();
}

QString Settings::startMenuDir() const
{
    return value(scStartMenuDir).toString();
}

QString Settings::runProgram() const
{
    return value(scRunProgram).toString();
}

QString Settings::runProgramDescription() const
{
    return value(scRunProgramDescription).toString();
}

QString Settings::removeTargetDir() const
{
    return value(scRemoveTargetDir).toString();
}

QString Settings::uninstallerName() const
{
    return value(scUninstallerName).toString();
}

QString Settings::uninstallerIniFile() const
{
    return value(scUninstallerIniFile).toString();
}

QString Settings::configurationFileName() const
{
    return value(scTargetConfigurationFile).toString();
}

bool Settings::allowSpaceInPath() const
{
    // An absent key reads as false.
    return value(scAllowSpaceInPath, false).toBool();
}

bool Settings::allowNonAsciiCharacters() const
{
    return value(scAllowNonAsciiCharacters, false).toBool();
}

bool Settings::dependsOnLocalInstallerBinary() const
{
    // fromFileAndPrefix always stores false when the file is silent. A default-constructed
    // Settings gets false from the invalid QVariant.
    return value(scDependsOnLocalInstallerBinary).toBool();
}

QStringList Settings::certificateFiles() const
{
    QStringList files;
    const QVariantList stored = values(scSigningCertificate);
    for (const QVariant &value : stored)
        files.append(value.toString());
    return files;
}

QNetworkProxy Settings::httpProxy() const
{
    const QVariant stored = value(scHttpProxy);
    // A value that cannot convert to QNetworkProxy gives a default-constructed proxy.
    return stored.canConvert<QNetworkProxy>() ? stored.value<QNetworkProxy>() : QNetworkProxy();
}

void Settings::setHttpProxy(const QNetworkProxy &proxy)
{
    // replace leaves exactly one value under the key, unlike the repository keys.
    d->m_data.replace(scHttpProxy, QVariant::fromValue(proxy));
}

QNetworkProxy Settings::ftpProxy() const
{
    const QVariant stored = value(scFtpProxy);
    return stored.canConvert<QNetworkProxy>() ? stored.value<QNetworkProxy>() : QNetworkProxy();
}

void Settings::setFtpProxy(const QNetworkProxy &proxy)
{
    d->m_data.replace(scFtpProxy, QVariant::fromValue(proxy));
}

Settings::ProxyType Settings::proxyType() const
{
    // Stored as an int, see setProxyType; an absent key gives ProxyNone.
    return ProxyType(value(scProxyType, ProxyNone).toInt());
}

void Settings::setProxyType(ProxyType type)
{
    d->m_data.replace(scProxyType, int(type));
}

QSet<Repository> Settings::defaultRepositories() const
{
    return d->repositories(scRepositories);
}

void Settings::setDefaultRepositories(const QSet<Repository> &repositories)
{
    d->setRepositories(scRepositories, repositories);
}

void Settings::addDefaultRepositories(const QSet<Repository> &repositories)
{
    d->addRepositories(scRepositories, repositories);
}

QSet<Repository> Settings::userRepositories() const
{
    return d->repositories(scUserRepositories);
}

void Settings::setUserRepositories(const QSet<Repository> &repositories)
{
    d->setRepositories(scUserRepositories, repositories);
}

void Settings::addUserRepositories(const QSet<Repository> &repositories)
{
    d->addRepositories(scUserRepositories, repositories);
}

QSet<Repository> Settings::temporaryRepositories() const
{
    return d->repositories(scTmpRepositories);
}

void Settings::setTemporaryRepositories(const QSet<Repository> &repositories, bool replace)
{
    d->m_replacementRepos = replace;
    d->setRepositories(scTmpRepositories, repositories);
}

void Settings::addTemporaryRepositories(const QSet<Repository> &repositories, bool replace)
{
    d->m_replacementRepos = replace;
    d->addRepositories(scTmpRepositories, repositories);
}

bool Settings::hasReplacementRepos() const
{
    return d->m_replacementRepos;
}

QSet<Repository> Settings::repositories() const
{
    if (d->m_replacementRepos)
        return temporaryRepositories();
    // The union folds repositories that appear in more than one set and compare equal into one.
    return defaultRepositories() + userRepositories() + temporaryRepositories();
}

QList<Repository> Settings::repositoriesInOrder() const
{
    QList<Repository> ordered;
    QSet<Repository> listed;
    // Default, temporary, user: a different order than the sets' roles in repositories(). Each set
    // is put in inAddressOrder for a stable result, and the first occurrence of a repository wins.
    // A repository in both the default and user sets therefore appears once, among the defaults.
    const QList<QSet<Repository>> sets = d->m_replacementRepos
        ? QList<QSet<Repository>>({ temporaryRepositories() })
        : QList<QSet<Repository>>(
            { defaultRepositories(), temporaryRepositories(), userRepositories() });
    for (const QSet<Repository> &set : sets) {
        for (const Repository &repository : inAddressOrder(set)) {
            if (!listed.contains(repository)) {
                listed.insert(repository);
                ordered.append(repository);
            }
        }
    }
    return ordered;
}

Settings::UpdateResult
Settings::updateDefaultRepositories(const QMultiHash<QString, RepositoryPair> &updates)
{
    // No announcements leave the default set untouched.
    if (updates.isEmpty())
        return RepositoriesUnchanged;

    const QSet<Repository> current = defaultRepositories();
    // Keyed by URL, so two default repositories with the same URL but different credentials
    // collapse into one entry here.
    QHash<QUrl, Repository> byUrl;
    for (const Repository &repository : current)
        byUrl.insert(repository.url(), repository);

    bool changed = false;
    const QList<RepositoryPair> replacements = updates.values(QStringLiteral("replace"));
    for (const RepositoryPair &pair : replacements) {
        // A replacement by the same URL is no relocation. Taking it would overwrite the
        // credentials the user entered for that repository with the announced ones each time
        // the list is fetched, and the fetch would start over again and again.
        if (pair.first.url() == pair.second.url())
            continue;
        // pair.second is the announced old address, pair.first the new one; only a repository
        // already present is relocated. Example: defaults {A} with replace (B, A) become {B}.
        if (byUrl.remove(pair.second.url()) > 0) {
            byUrl.insert(pair.first.url(), pair.first);
            changed = true;
        }
    }

    const QList<RepositoryPair> removals = updates.values(QStringLiteral("remove"));
    for (const RepositoryPair &pair : removals)
        changed |= byUrl.remove(pair.first.url()) > 0;

    const QList<RepositoryPair> additions = updates.values(QStringLiteral("add"));
    for (const RepositoryPair &pair : additions) {
        // An addition never overwrites a repository already at that URL, so credentials the user
        // entered for it survive.
        if (!byUrl.contains(pair.first.url())) {
            byUrl.insert(pair.first.url(), pair.first);
            changed = true;
        }
    }

    // Steps may cancel each other out (a removal and an addition of the same repository);
    // only a default set that really differs counts as an update, or the metadata fetch
    // would restart forever on every repository that announces such a pair.
    const QList<Repository> updated = byUrl.values();
    const QSet<Repository> result(updated.cbegin(), updated.cend());
    if (!changed || result == current)
        return RepositoriesUnchanged;

    // Replaces every stored default repository with the new set.
    setDefaultRepositories(result);
    return RepositoriesUpdated;
}

QString Settings::makeAbsolutePath(const QString &path) const
{
    // Absolute paths are returned unchanged. A relative "img/logo.png" with prefix "/opt/kit"
    // gives "/opt/kit/img/logo.png", and an empty path gives the prefix followed by "/".
    if (QDir::isAbsolutePath(path))
        return path;
    return value(scPrefix).toString() + QLatin1Char('/') + path;
}

} // namespace Pakmor
