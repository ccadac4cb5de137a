// HttpDownloader fetches "http" and "https" URLs through a network access manager. It follows
// redirects when asked, answers the first authentication request of its own server with the
// stored credentials and then asks the user, and treats every SSL error as fatal: the failure
// names the host and the certificate's errors, and counts as a refused certificate.
#ifndef KW_UPDATER_DOWNLOADS_HTTPDOWNLOADER_H
#define KW_UPDATER_DOWNLOADS_HTTPDOWNLOADER_H

#include "updater/downloads/filedownloader.h"

#include <QList>
#include <QNetworkReply>
#include <QSslError>

#include <memory>

class QAuthenticator;

namespace VexoUpdater {

class HttpDownloader : public FileDownloader
{
    Q_OBJECT

public:
    explicit HttpDownloader(QObject *parent = nullptr);
    ~HttpDownloader() override;

    bool canDownload() const override;
    HttpDownloader *clone(QObject *parent = nullptr) const override;

private Q_SLOTS:
    void httpReadyRead();
    void httpReadProgress(qint64 done, qint64 total);
    void httpError(QNetworkReply::NetworkError error);
    void httpReqFinished();
    void onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);
    void onSslErrors(QNetworkReply *reply, const QList<QSslError> &errors);

private:
    void doDownload() override;
    void stopTransfer() override;
    void startDownload(const QUrl &url);
    void discardRequest();
    void abortTransfer(const QString &message);

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace VexoUpdater

#endif // KW_UPDATER_DOWNLOADS_HTTPDOWNLOADER_H
