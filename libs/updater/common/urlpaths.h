// The addresses of files in a folder that an address names (a repository, an update source), and
// the local file that a "file" address names. A folder's address may carry a query (a server
// that wants a token with every request): the address of a file below it is the folder's with
// the file's name added to its path, so that the query stays the query and goes with every
// request, and a name that holds '?', '#' or '%' stays part of the path. Joined as text, the
// name would land in the query ("/repo/?token=abc/Updates.xml") and the request would ask the
// server for the folder.
#ifndef KW_UPDATER_COMMON_URLPATHS_H
#define KW_UPDATER_COMMON_URLPATHS_H

#include <QString>
#include <QUrl>

namespace VexoUpdater {

// folder's address with relativePath (names separated by '/', written as they are, not
// encoded) below its path, one '/' between them; its scheme, user information, host, port,
// query and fragment as folder has them.
QUrl urlBelow(const QUrl &folder, const QString &relativePath);

// url with suffix (written as it is) added to the end of its path: "a.7z" to "a.7z.sha1".
QUrl urlWithPathSuffix(const QUrl &url, const QString &suffix);

// url with item (already encoded) added to its query: "token=abc" and "123" give
// "token=abc&123", no query and "123" give "123".
QUrl urlWithQueryItem(const QUrl &url, const QString &item);

// The local path that a "file" address names. "file://localhost/kit" names "/kit", as
// "file:///kit" does: QUrl would read its host as a network share ("//localhost/kit"). Empty
// for an address of another host (localFileRefusal()).
QString localFileOf(const QUrl &url);

// Why a "file" address names no local file: its host is neither empty nor "localhost". Such a
// file lies on another computer, which is not reached through the local file system:
// "file://tmp/x" does not name "/tmp/x", nor "file://server/x" a share. The reason names the
// host; empty when the address names a local file.
QString localFileRefusal(const QUrl &url);

} // namespace VexoUpdater

#endif // KW_UPDATER_COMMON_URLPATHS_H
