// FtpDownloader fetches "ftp" URLs over a control connection and one passive data connection of
// its own. It logs in with the stored credentials, else with the user and password the URL
// names, else anonymously, on port 21 unless the URL names another; and goes through an FTP
// proxy when the proxy factory names one: it then connects to the proxy and logs in as
// "user@host" (with ":port" unless the port is 21).
//
// The data connection goes to the host of the control connection, whatever host the server's
// passive-mode reply names: a server must not have the downloader connect to a third host (a
// service on the local network). A login the server refuses is a lasting failure, as is a
// file larger than allowed. Names and credentials that hold a line break are refused: they
// would smuggle commands into the control connection.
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

private:
    void doDownload() override;
    void stopTransfer() override;

    void controlReadyRead();
    void controlDisconnected();
    void controlError();
    void dataConnected();
    void dataReadyRead();
    void dataDisconnected();
    void dataError();
    void loginTimedOut();

    void handleReply(int code, const QString &text);
    void send(const QByteArray &command);
    void loggedIn();
    void requestPassiveMode();
    void openDataConnection(quint16 port);
    bool startFile();
    void finishIfComplete();
    void abortTransfer(const QString &message);

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace VexoUpdater

#endif // KW_UPDATER_DOWNLOADS_FTPDOWNLOADER_H
