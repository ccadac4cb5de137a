// DownloadDestination is the file a downloader writes into: the file the caller named, or a new
// uniquely named temporary file that deletes itself when discarded. It remembers whether this
// downloader created or truncated the named file, so that only files the downloader wrote are
// ever removed (never a file the caller merely named, never a device such as /dev/full).
#ifndef KW_UPDATER_DOWNLOADS_DOWNLOADDESTINATION_H
#define KW_UPDATER_DOWNLOADS_DOWNLOADDESTINATION_H

#include <QString>

class QFile;
class QObject;

namespace VexoUpdater {

class DownloadDestination
{
public:
    // File objects are made children of owner.
    explicit DownloadDestination(QObject *owner);
    ~DownloadDestination();

    // The chosen name before a download, the written file's path after success.
    QString name() const;
    void setName(const QString &name);

    // The open file object of the transfer in progress, or null.
    QFile *file() const;

    // Creates the file object: the named file opened for reading and writing and truncated, or
    // a new temporary file. Returns whether it is open; if not, file() tells why.
    bool open();

    // Closes and deletes the file object; a temporary file goes with it, and with
    // removePartialFile a named file this downloader wrote is removed as well.
    void discard(bool removePartialFile);

    // The transfer succeeded: the file stays on disk and its path becomes name().
    void commit();

    // Forgets the name (after a failure).
    void clear();

    // For the downloader's destructor: with autoRemove, removes the file under name() if this
    // downloader wrote it.
    void removeWrittenFile(bool autoRemove);

private:
    DownloadDestination(const DownloadDestination &) = delete;
    DownloadDestination &operator=(const DownloadDestination &) = delete;

    QObject *m_owner;
    QFile *m_file = nullptr;
    QString m_name;
    bool m_written = false;
};

} // namespace VexoUpdater

#endif // KW_UPDATER_DOWNLOADS_DOWNLOADDESTINATION_H
