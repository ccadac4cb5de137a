// VexoUpdater::Update is one package, or one compatibility-level update, that the update
// finder found in an update source: the source, the URL of its update file, the data of its
// Updates.xml entry, the file's sizes and SHA-1, a downloader for the file and the operations
// that would apply it. Running the task downloads the file.
//
// The finder that created an update owns it; the update does not delete itself when it
// finished, was stopped or failed.
#ifndef KW_UPDATER_DISCOVERY_UPDATE_H
#define KW_UPDATER_DISCOVERY_UPDATE_H

#include "updater/jobs/task.h"
#include "updater/discovery/updatesourceinfo.h"
#include "updater/discovery/updatetype.h"

#include <QByteArray>
#include <QDate>
#include <QHash>
#include <QList>
#include <QUrl>
#include <QVariant>

#include <memory>

namespace VexoUpdater {

class Application;
class UpdateOperation;

class Update : public Task
{
    Q_OBJECT
    Q_DISABLE_COPY(Update)

public:
    Update(Application *application, const UpdateSourceInfo &source, UpdateType type,
           const QUrl &updateUrl, const QHash<QString, QVariant> &data, quint64 compressedSize,
           quint64 uncompressedSize, const QByteArray &sha1sum);
    ~Update() override;

    Application *application() const;
    UpdateType type() const;
    UpdateSourceInfo sourceInfo() const;
    QUrl updateUrl() const;
    quint64 compressedSize() const;
    quint64 uncompressedSize() const;

    // The entry's value under key (compared case-sensitively), or defaultValue.
    QVariant data(const QString &key, const QVariant &defaultValue = QVariant()) const;
    // "ReleaseDate" as yyyy-MM-dd; a null date when absent or not a date.
    QDate releaseDate() const;

    // The operations that apply the update; the update keeps them.
    QList<UpdateOperation *> operations() const;

    // False, and empty, when the URL's scheme has no downloader.
    bool canDownload() const;
    bool isDownloaded() const;
    QString downloadedFileName() const;

protected:
    void doRun() override;
    bool doStop() override;
    bool doPause() override;
    bool doResume() override;

private Q_SLOTS:
    void downloadProgress(double value);
    void downloadAborted(const QString &msg);
    void downloadCompleted();

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace VexoUpdater

#endif // KW_UPDATER_DISCOVERY_UPDATE_H
