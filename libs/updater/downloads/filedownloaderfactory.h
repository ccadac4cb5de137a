// FileDownloaderFactory is the process-wide registry from URL scheme to downloader class. Every
// downloader it creates gets the scheme asked for, the factory's follow-redirects default and a
// clone of the proxy factory held at that moment. The caller owns what create() returns
// (through the parent given).
#ifndef KW_UPDATER_DOWNLOADS_FILEDOWNLOADERFACTORY_H
#define KW_UPDATER_DOWNLOADS_FILEDOWNLOADERFACTORY_H

#include "updater/common/vexogenericfactory.h"

#include <QString>

class QObject;

namespace VexoUpdater {

class FileDownloader;
class FileDownloaderProxyFactory;

class FileDownloaderFactory : public VexoGenericFactory<FileDownloader, QString>
{
public:
    static FileDownloaderFactory &instance();
    ~FileDownloaderFactory() override;

    // Null when no class is registered for the scheme (exact, case-sensitive match).
    FileDownloader *create(const QString &scheme, QObject *parent = nullptr) const;
    // Why create() has no downloader for scheme, where something the system lacks is the
    // reason ("https" without a TLS library that can be loaded); empty otherwise.
    QString unsupportedReason(const QString &scheme) const;
    // text (which says that scheme is not supported), followed by ": " and the reason where
    // there is one: every such text names what the system lacks.
    QString withUnsupportedReason(const QString &text, const QString &scheme) const;

    // Takes ownership (null allowed); only downloaders created afterwards see it.
    static void setProxyFactory(FileDownloaderProxyFactory *factory);

    static void setFollowRedirects(bool follow);
    static bool followRedirects();

private:
    FileDownloaderFactory();
};

} // namespace VexoUpdater

#endif // KW_UPDATER_DOWNLOADS_FILEDOWNLOADERFACTORY_H
