#include "updater/records/application.h"

#include "updater/records/configurationinterface.h"
#include "updater/records/packagesinfo.h"
#include "updater/discovery/updatesourcesinfo.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSettings>

namespace VexoUpdater {

namespace {

const QString delayedDeletionKey = QStringLiteral("FilesForDelayedDeletion");

Application *s_instance = nullptr;

class DefaultConfigImpl : public ConfigurationInterface
{
public:
    QVariant value(const QString &key) const override
    {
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
};

} // namespace

class Application::Private
{
public:
    QString applicationDirectory;
    PackagesInfo *packagesInfo = nullptr;
    UpdateSourcesInfo *updateSourcesInfo = nullptr;
    QStringList filesForDelayedDeletion;
    std::unique_ptr<ConfigurationInterface> config;

    void deleteFilesForDelayedDeletion();
};

void Application::Private::deleteFilesForDelayedDeletion()
{
    const QStringList files = config->value(delayedDeletionKey).toStringList();
    QStringList remaining;
    for (const QString &fileName : files) {
        QFile file(fileName);
        if (file.exists() && !file.remove()) {
            qWarning("Could not delete file %s: %s", qPrintable(fileName),
                     qPrintable(file.errorString()));
            remaining.append(fileName);
        }
    }
    filesForDelayedDeletion = remaining;
    config->setValue(delayedDeletionKey, remaining);
}

Application::Application(ConfigurationInterface *config, QObject *parent)
    : QObject(parent)
    , d(new Private)
{
    d->config.reset(config ? config : new DefaultConfigImpl);
    d->deleteFilesForDelayedDeletion();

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
    return d->filesForDelayedDeletion;
}

void Application::addFilesForDelayedDeletion(const QStringList &files)
{
    d->filesForDelayedDeletion.append(files);
    d->config->setValue(delayedDeletionKey, d->filesForDelayedDeletion);
}

void Application::printError(int errorCode, const QString &error)
{
    qDebug() << errorCode << error;
}

} // namespace VexoUpdater
