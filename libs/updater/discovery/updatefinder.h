// VexoUpdater::UpdateFinder works out which packages the update sources of an application
// offer. It downloads "Updates.xml" from every update source, keeps the entries that fit the
// application (its name, compatibility level and installed versions), settles packages that
// several sources offer by source priority and version, and creates one Update for every
// package that remains.
//
// run() returns when the finder is done; updates() then holds what it found. The updates stay
// owned by the finder. A finder runs once.
#ifndef KW_UPDATER_DISCOVERY_UPDATEFINDER_H
#define KW_UPDATER_DISCOVERY_UPDATEFINDER_H

#include "updater/jobs/task.h"
#include "updater/discovery/updatesourceinfo.h"
#include "updater/discovery/updatetype.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QUrl>
#include <QVariant>

#include <memory>

namespace VexoUpdater {

class Application;
class Update;

class UpdateFinder : public Task
{
    Q_OBJECT
    Q_DISABLE_COPY(UpdateFinder)

public:
    // The application is also the finder's parent.
    explicit UpdateFinder(Application *application);
    ~UpdateFinder() override;

    Application *application() const;

    // What to look for; PackageUpdate unless set otherwise.
    UpdateTypes updateType() const;
    void setUpdateType(UpdateTypes type);

    // The updates of the last run, in the order they were created.
    QList<Update *> updates() const;

protected:
    void doRun() override;
    bool doStop() override;
    bool doPause() override;
    bool doResume() override;

private Q_SLOTS:
    void slotDownloadDone();

private:
    Update *constructUpdate(Application *application, const UpdateSourceInfo &source,
                            UpdateType type, const QUrl &updateUrl,
                            const QHash<QString, QVariant> &data, quint64 compressedSize,
                            quint64 uncompressedSize, const QByteArray &sha1sum);

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace VexoUpdater

#endif // KW_UPDATER_DISCOVERY_UPDATEFINDER_H
