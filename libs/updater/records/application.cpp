#include "updater/records/application.h"

#include "updater/records/configurationinterface.h"
#include "updater/records/packagesinfo.h"
#include "updater/discovery/updatesourcesinfo.h"

#include "updater/files/fileaccess.h"
#include "updater/system/sysinfo.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace VexoUpdater {

namespace {

const QString delayedDeletionKey = QStringLiteral("FilesForDelayedDeletion");

Application *s_instance = nullptr;

// Whether the settings file at path, or the folder it would be made in (the nearest that
// exists), belongs to this process's user; an existing file's folder too, since the file is
// written by replacing it there.
bool settingsBelongToThisUser(const QString &path)
{
    const uint self = ownUserId();
    uint owner = 0;
    QString existing;
    if (!pathOwner(path, &owner, &existing) || owner != self)
        return false;
    if (existing != QDir::cleanPath(QFileInfo(path).absoluteFilePath()))
        return true;
    return pathOwner(QFileInfo(existing).path(), &owner) && owner == self;
}

class DefaultConfigImpl : public ConfigurationInterface
{
public:
    DefaultConfigImpl()
    {
        const QString fileName = QSettings().fileName();
        m_usable = settingsBelongToThisUser(fileName);
        if (!m_usable) {
            qDebug().noquote() << "The settings file" << fileName
                               << "belongs to another user: no deletion put off until the next "
                                  "start is read from it or written to it.";
        }
    }

    QVariant value(const QString &key) const override
    {
        if (!m_usable)
            return QVariant();
        QSettings settings;
        settings.beginGroup(QStringLiteral("VexoUpdater"));
        return settings.value(key);
    }

    // Every start writes the delayed deletions back, nearly always as they were: writing takes
    // the settings file's lock and replaces the file, a good part of the time a start takes, so
    // what is already stored is not written again. An empty list is stored as nothing and reads
    // back invalid.
    void setValue(const QString &key, const QVariant &value) override
    {
        if (!m_usable)
            return;
        QSettings settings;
        settings.beginGroup(QStringLiteral("VexoUpdater"));
        if (settings.contains(key)) {
            const QVariant stored = settings.value(key);
            const bool storedAsNothing = !stored.isValid() && value.type() == QVariant::StringList
                && value.toStringList().isEmpty();
            if (storedAsNothing || (stored.isValid() && stored == value))
                return;
        }
        settings.setValue(key, value);
    }

private:
    bool m_usable = false;
};

// The file that fileName names inside folder (the installation's folder as it resolves, its
// canonical path), spelt through that folder; empty when it names no place inside it. Folders are
// matched by what they resolve to, not by how they are spelt: an entry listed under a link to the
// installation's folder (or the folder reached through a link) is the installation's all the same.
// With every link among its parent folders resolved, the file must still lie inside.
QString pathInsideInstallation(const QString &fileName, const QString &folder)
{
    if (folder.isEmpty() || !QFileInfo(fileName).isAbsolute())
        return QString();
    const QFileInfo file(QDir::cleanPath(fileName));
    const QString parent = QFileInfo(file.absolutePath()).canonicalFilePath();
    if (folder.isEmpty() || parent.isEmpty() || file.fileName().isEmpty())
        return QString();
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    if (parent != folder && !parent.startsWith(prefix))
        return QString();
    const QString path = QDir(parent).filePath(file.fileName());
    return FileAccess::staysInside(path, folder) ? path : QString();
}

} // namespace

class Application::Private
{
public:
    QString applicationDirectory;
    PackagesInfo *packagesInfo = nullptr;
    UpdateSourcesInfo *updateSourcesInfo = nullptr;
    std::unique_ptr<ConfigurationInterface> config;
};

Application::Application(ConfigurationInterface *config, QObject *parent)
    : QObject(parent)
    , d(new Private)
{
    d->config.reset(config ? config : new DefaultConfigImpl);

    d->packagesInfo = new PackagesInfo(this);
    d->updateSourcesInfo = new UpdateSourcesInfo(this);
    setApplicationDirectory(QCoreApplication::applicationDirPath());

    s_instance = this;
}

Application::~Application()
{
    if (s_instance == this)
        s_instance = nullptr;
    // Both files save pending changes when they go; the store goes last.
    delete d->packagesInfo;
    d->packagesInfo = nullptr;
    delete d->updateSourcesInfo;
    d->updateSourcesInfo = nullptr;
    d->config.reset();
}

Application *Application::instance()
{
    return s_instance;
}

QString Application::applicationDirectory() const
{
    return d->applicationDirectory;
}

void Application::setApplicationDirectory(const QString &dir)
{
    if (d->applicationDirectory == dir)
        return;
    d->applicationDirectory = QDir(dir).absolutePath();
    d->packagesInfo->setFileName(QStringLiteral("%1/Packages.xml").arg(dir));
    d->updateSourcesInfo->setFileName(QStringLiteral("%1/UpdateSources.xml").arg(dir));
}

QString Application::packagesXMLFileName() const
{
    return d->packagesInfo->fileName();
}

void Application::setPackagesXMLFileName(const QString &fileName)
{
    d->packagesInfo->setFileName(fileName);
}

QString Application::updateSourcesXMLFileName() const
{
    return d->updateSourcesInfo->fileName();
}

void Application::setUpdateSourcesXMLFileName(const QString &fileName)
{
    d->updateSourcesInfo->setFileName(fileName);
}

PackagesInfo *Application::packagesInfo() const
{
    return d->packagesInfo;
}

UpdateSourcesInfo *Application::updateSourcesInfo() const
{
    return d->updateSourcesInfo;
}

QString Application::applicationName() const
{
    if (d->packagesInfo->isValid())
        return d->packagesInfo->applicationName();
    return QCoreApplication::applicationName();
}

QString Application::applicationVersion() const
{
    if (d->packagesInfo->isValid())
        return d->packagesInfo->applicationVersion();
    return QString();
}

int Application::compatLevel() const
{
    if (d->packagesInfo->isValid())
        return d->packagesInfo->compatLevel();
    return -1;
}

void Application::addUpdateSource(const QString &name, const QString &title,
                                  const QString &description, const QUrl &url, int priority)
{
    UpdateSourceInfo info;
    info.name = name;
    info.title = title;
    info.description = description;
    info.url = url;
    info.priority = priority;
    d->updateSourcesInfo->addUpdateSourceInfo(info);
}

QStringList Application::filesForDelayedDeletion() const
{
    return d->config->value(delayedDeletionKey).toStringList();
}

void Application::addFilesForDelayedDeletion(const QStringList &files)
{
    d->config->setValue(delayedDeletionKey, filesForDelayedDeletion() + files);
}

void Application::deleteFilesForDelayedDeletion(const QString &installationDirectory)
{
    const QStringList files = d->config->value(delayedDeletionKey).toStringList();
    const uint self = ownUserId();
    const QString folder = QFileInfo(installationDirectory).canonicalFilePath();
    QStringList remaining;
    for (const QString &fileName : files) {
        const QString path = pathInsideInstallation(fileName, folder);
        if (path.isEmpty()) {
            // Listed by another installation (of the same name), for its own next start; one
            // that is gone took the file along, and nothing is left to delete.
            if (FileAccess::exists(fileName))
                remaining.append(fileName);
            continue;
        }
        uint owner = 0;
        QString existing;
        if (!pathOwner(path, &owner, &existing) || existing != path)
            continue; // gone already
        if (owner != self) {
            qWarning("Not deleting file %s: it belongs to another user.", qPrintable(fileName));
            continue;
        }
        // Reached from the installation's folder without following a link, as it was moved
        // aside: a link put on the way since leaves it, and whatever the link leads to.
        QString reason;
        if (!FileAccess::Confined::remove(folder, path, &reason)) {
            qWarning("Could not delete file %s: %s", qPrintable(fileName), qPrintable(reason));
            remaining.append(fileName);
        }
    }
    if (remaining != files)
        d->config->setValue(delayedDeletionKey, remaining);
}

void Application::printError(int errorCode, const QString &error)
{
    qDebug() << errorCode << error;
}

} // namespace VexoUpdater
