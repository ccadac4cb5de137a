// File and directory helpers of the installer library. Every function reports failure by
// throwing Pakmor::Error with a message translated in the context "QObject".
#ifndef KW_INSTALLER_PAYLOAD_FILEUTILS_H
#define KW_INSTALLER_PAYLOAD_FILEUTILS_H

#include <QByteArray>
#include <QString>
#include <QUrl>

class QIODevice;

namespace Pakmor {

void openForRead(QIODevice *device, const QString &name);
void openForWrite(QIODevice *device, const QString &name);
void openForAppend(QIODevice *device, const QString &name);

// A name next to templ ("templ.tmp.XXXXX.N") or, for an empty templ, in the system
// temporary directory. The file does not exist on return: a caller that creates it must
// open it exclusively.
QString generateTemporaryFileName(const QString &templ = QString());

// Creates a new directory (mode 0700) under the system temporary directory whose name
// starts with templ and ends with "meta", and returns its path. Beside it lies an empty file of
// the same name without "meta", locked (flock) by this process until removeDirectory() has
// removed the folder: so a later run can tell the folders that a killed process left behind
// (removeStaleTemporaryDirectories()).
QString createTemporaryDirectory(const QString &templ = QString());

// Removes the folders that createTemporaryDirectory(templ) made for processes that have ended
// without removing them (killed, crashed): only those of this process's user whose owner mark
// nobody holds. A folder without its mark is left alone, as its owner cannot be told. Returns
// how many folders were removed.
int removeStaleTemporaryDirectories(const QString &templ);

void mkpath(const QString &path);
void mkdir(const QString &path);

void moveDirectoryContents(const QString &sourceDir, const QString &targetDir);
void copyDirectoryContents(const QString &sourceDir, const QString &targetDir);

void removeFiles(const QString &path, bool ignoreErrors = false);
void removeDirectory(const QString &path, bool ignoreErrors = false);
void removeDirectoryThreaded(const QString &path, bool ignoreErrors = false);

// Whether the folder at path holds anything that deleting it, or an item that takes its place,
// would destroy: any entry, hidden ones included, besides the files a file manager keeps there
// about the folder itself (".DS_Store", ".directory"), which nobody misses when the folder goes.
// False for a folder that does not exist or cannot be listed.
bool holdsUserEntries(const QString &path);
// Removes the files a file manager keeps in the folder at path (those holdsUserEntries() passes
// over), so that they do not keep an emptied folder from going; results are ignored. An empty
// path does nothing.
void removeSystemGeneratedFiles(const QString &path);

qint64 blockingRead(QIODevice *in, char *buffer, qint64 size);
// A failure names the bytes written so far, alreadyWritten of a longer stream included, and the
// device's error text.
qint64 blockingWrite(QIODevice *out, const char *data, qint64 size, qint64 alreadyWritten = 0);
qint64 blockingWrite(QIODevice *out, const QByteArray &data);
void blockingCopy(QIODevice *in, QIODevice *out, qint64 size);

// Whether name is a single element of a path that stays below the folder it is put in: not
// empty, not "." or "..", no '/' and no '\' (a separator elsewhere, and in the addresses the
// name goes into). Names from remote metadata become folder and file names only when it holds.
bool isPlainPathElement(const QString &name);
// Whether a relative name taken from outside (repository metadata, an operation's values) would
// reach beyond the folder it is resolved in: absolute, or with a ".." element ('/' and '\' both
// separate).
bool leavesFolder(const QString &name);

bool isLocalUrl(const QUrl &url);
QString pathFromUrl(const QUrl &url);

QString humanReadableSize(const qint64 &size, int precision = 2);

// Whether path is an application bundle: a folder named "*.app" that holds "Contents/".
// The bundle layout is kept on every platform, so this does not ask the platform.
bool isBundle(const QString &path);

} // namespace Pakmor

#endif // KW_INSTALLER_PAYLOAD_FILEUTILS_H
