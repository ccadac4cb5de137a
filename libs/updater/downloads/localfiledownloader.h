// LocalFileDownloader serves "file" URLs: it copies the local file into the destination, one
// 32 KiB block per pass of the event loop, and reports like the network downloaders.
#ifndef KW_UPDATER_DOWNLOADS_LOCALFILEDOWNLOADER_H
#define KW_UPDATER_DOWNLOADS_LOCALFILEDOWNLOADER_H

#include "updater/downloads/filedownloader.h"

#include <memory>

namespace VexoUpdater {

class LocalFileDownloader : public FileDownloader
{
    Q_OBJECT

public:
    explicit LocalFileDownloader(QObject *parent = nullptr);
    ~LocalFileDownloader() override;

    bool canDownload() const override;
    LocalFileDownloader *clone(QObject *parent = nullptr) const override;

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void doDownload() override;
    void stopTransfer() override;
    void fail(const QString &message);

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace VexoUpdater

#endif // KW_UPDATER_DOWNLOADS_LOCALFILEDOWNLOADER_H
