#include "updater/common/urlpaths.h"

#include <QCoreApplication>

namespace VexoUpdater {

namespace {

// The characters a path segment holds as they are: besides letters, digits and "-._~", the
// sub-delimiters, ':' and '@' (RFC 3986). '/' separates the names. Everything else ('?', '#',
// '%', blanks, what is not ASCII) is percent-encoded, so that it stays in the path.
const QByteArray scPathCharacters("/!$&'()*+,;=:@");

QString encodedPath(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text, scPathCharacters));
}

} // namespace

QUrl urlBelow(const QUrl &folder, const QString &relativePath)
{
    QUrl url = folder;
    QString path = folder.path(QUrl::FullyEncoded);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + encodedPath(relativePath), QUrl::TolerantMode);
    return url;
}

QUrl urlWithPathSuffix(const QUrl &url, const QString &suffix)
{
    QUrl result = url;
    result.setPath(url.path(QUrl::FullyEncoded) + encodedPath(suffix), QUrl::TolerantMode);
    return result;
}

QUrl urlWithQueryItem(const QUrl &url, const QString &item)
{
    QUrl result = url;
    const QString query = url.query(QUrl::FullyEncoded);
    result.setQuery(query.isEmpty() ? item : query + QLatin1Char('&') + item, QUrl::TolerantMode);
    return result;
}

QString localFileOf(const QUrl &url)
{
    if (!localFileRefusal(url).isEmpty())
        return QString();
    QUrl local = url;
    local.setHost(QString());
    return local.toLocalFile();
}

QString localFileRefusal(const QUrl &url)
{
    const QString host = url.host();
    if (host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return QString();
    return QCoreApplication::translate("VexoUpdater::UrlPaths",
                                       "its host \"%1\" is not this computer: a local file's "
                                       "address is file:///path or file://localhost/path")
        .arg(host);
}

} // namespace VexoUpdater
