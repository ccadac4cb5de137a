// The update library's root object, one per process: the application directory, the
// installed-packages file, the update-sources file, a small persistent store and the files
// whose deletion was put off until the next start.
//
// The files put off are listed in the store, which without one of the caller's is the
// application's settings: one file per user and program name, shared by every installation
// whose maintenance tool has that name. So a start deletes only what lies inside its own
// installation and belongs to the user it runs as, and keeps what other installations listed
// for their own starts. The default store is used only when the settings file, or the folder
// it would be made in, belongs to that user too: a run of root given another user's HOME
// (sudo -E) neither acts on that user's list nor leaves a file of root's in their home.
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
    // under the group "VexoUpdater".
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

    // The postponed deletions as the store holds them, other installations' included.
    QStringList filesForDelayedDeletion() const;
    // Adds files to the list in the store (as it is there now, so that what another run
    // stored meanwhile stays).
    void addFilesForDelayedDeletion(const QStringList &files);
    // Retries the postponed deletions of the installation in installationDirectory: of the
    // listed files that lie inside it (matched by the folders as they resolve, however a path
    // spells them; no link on the way leading out), those of this user are deleted, and the
    // list keeps those that still cannot be; files of other users there are never deleted and
    // leave the list. What lies outside stays listed, untouched, while it is there: an entry
    // whose file is gone (its installation with it) leaves the list. The store is written only
    // when the list changed.
    void deleteFilesForDelayedDeletion(const QString &installationDirectory);

public Q_SLOTS:
    void printError(int errorCode, const QString &error);

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace VexoUpdater

#endif // KW_UPDATER_RECORDS_APPLICATION_H
