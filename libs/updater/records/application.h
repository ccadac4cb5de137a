// The update library's root object, one per process: the application directory, the
// installed-packages file, the update-sources file, a small persistent store and the files
// whose deletion was put off until the next start.
#ifndef KW_UPDATER_RECORDS_APPLICATION_H
#define KW_UPDATER_RECORDS_APPLICATION_H

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace VexoUpdater {

class ConfigurationInterface;
class PackagesInfo;
class UpdateSourcesInfo;

class Application : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Application)

public:
    // Takes ownership of config; without one the values go to the application's settings
    // under the group "VexoUpdater". Retries the postponed deletions at once.
    explicit Application(ConfigurationInterface *config = nullptr, QObject *parent = nullptr);
    ~Application() override;

    static Application *instance();

    QString applicationDirectory() const;
    void setApplicationDirectory(const QString &dir);

    QString packagesXMLFileName() const;
    void setPackagesXMLFileName(const QString &fileName);
    QString updateSourcesXMLFileName() const;
    void setUpdateSourcesXMLFileName(const QString &fileName);

    PackagesInfo *packagesInfo() const;
    UpdateSourcesInfo *updateSourcesInfo() const;

    QString applicationName() const;
    QString applicationVersion() const;
    int compatLevel() const;

    void addUpdateSource(const QString &name, const QString &title, const QString &description,
                         const QUrl &url, int priority);

    QStringList filesForDelayedDeletion() const;
    void addFilesForDelayedDeletion(const QStringList &files);

public Q_SLOTS:
    void printError(int errorCode, const QString &error);

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace VexoUpdater

#endif // KW_UPDATER_RECORDS_APPLICATION_H
