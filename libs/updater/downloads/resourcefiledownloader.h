// ResourceFileDownloader serves "resource" URLs: the URL names a compiled-in or registered Qt
// resource, which is verified and used in place. Nothing is copied and nothing is deleted.
#ifndef KW_UPDATER_DOWNLOADS_RESOURCEFILEDOWNLOADER_H
#define KW_UPDATER_DOWNLOADS_RESOURCEFILEDOWNLOADER_H

#include "updater/downloads/filedownloader.h"

#include <memory>

namespace VexoUpdater {

class ResourceFileDownloader : public FileDownloader
{
    Q_OBJECT

public:
    explicit ResourceFileDownloader(QObject *parent = nullptr);
    ~ResourceFileDownloader() override;

    bool canDownload() const override;
    // The resource's own path: it is used in place, so no other name can be chosen.
    QString downloadedFileName() const override;
    void setDownloadedFileName(const QString &name) override;
    ResourceFileDownloader *clone(QObject *parent = nullptr) const override;

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void doDownload() override;
    void stopTransfer() override;

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace VexoUpdater

#endif // KW_UPDATER_DOWNLOADS_RESOURCEFILEDOWNLOADER_H
