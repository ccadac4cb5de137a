// FtpDownloader fetches "ftp" URLs. It logs in with the stored credentials (anonymously when
// none were set), on port 21 unless the URL names another, and goes through an FTP proxy when
// the proxy factory names one: it then connects to the proxy and logs in as "user@host".
//
// The transfer itself runs on a network access manager of the downloader's own, so
// connections and credentials are never shared with other downloads. A server that stays
// silent for too long is treated as a lost connection.
#ifndef KW_UPDATER_DOWNLOADS_FTPDOWNLOADER_H
#define KW_UPDATER_DOWNLOADS_FTPDOWNLOADER_H

#include "updater/downloads/filedownloader.h"

#include <memory>

namespace VexoUpdater {

class FtpDownloader : public FileDownloader
{
    Q_OBJECT

public:
    explicit FtpDownloader(QObject *parent = nullptr);
    ~FtpDownloader() override;

    bool canDownload() const override;
    FtpDownloader *clone(QObject *parent = nullptr) const override;

private Q_SLOTS:
    void ftpFileRequestStarted();
    void ftpReadyRead();
    void ftpDataTransferProgress(qint64 done, qint64 total);
    void ftpFinished();
    void ftpConnectionLost();

private:
    void doDownload() override;
    void stopTransfer() override;
    bool openDestination();
    void abortTransfer(const QString &message);

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace VexoUpdater

#endif // KW_UPDATER_DOWNLOADS_FTPDOWNLOADER_H
