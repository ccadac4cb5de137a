// Lib7z::ExtractCallback observes an extraction: it is told of every folder and file before it
// is written, may veto a file, and receives the progress. Subclass it to report or cancel; the
// base class accepts everything. The caller owns the callback it passes to extractArchive().
//
// It also carries the bounds of an archive that nobody vouches for: a few hundred kilobytes of
// an archive can unpack to gigabytes, or to millions of empty files, which the size of the
// archive itself does not show.
#ifndef KW_INSTALLER_PAYLOAD_EXTRACTCALLBACK_H
#define KW_INSTALLER_PAYLOAD_EXTRACTCALLBACK_H

#include "installer/payload/lib7zresult.h"

#include <QString>
#include <QtGlobal>

#include <memory>

class QIODevice;

namespace Lib7z {

class ExtractCallback
{
    Q_DISABLE_COPY(ExtractCallback)

public:
    ExtractCallback();
    virtual ~ExtractCallback();

    void setTarget(const QString &targetDirectory);
    void setTarget(QIODevice *targetDevice);

    QString targetDirectory() const;
    QIODevice *targetDevice() const;

    // The most an extraction into a folder may unpack (0, the default: no bound): the sizes the
    // files end with, in all, whatever the archive claims or however little it compresses to,
    // and the number of items: folders, files and links, each folder that a path makes
    // counted as well, named by an item of its own or not. With either bound set, each path
    // below the target also holds to MaxPathDepth levels and MaxPathLength characters. The
    // extraction fails as soon as an item would go past a bound, with a reason that names the
    // bound, before any folder of the item is made; what it wrote stays for the caller to
    // remove with the folder.
    void setLimits(quint64 maxBytes, quint64 maxItems);
    quint64 maxBytes() const;
    quint64 maxItems() const;

    // The deepest and longest path of a whole Debian system with Qt, Python, Node.js and a
    // cloud SDK installed is 20 levels and 211 characters: the bounds are three and five times
    // that. Without them, some kilobytes of archive name paths thousands of folders deep, and
    // each level is a folder on disk (4 KiB) whatever the bound on bytes.
    static const int MaxPathDepth = 64;
    static const int MaxPathLength = 1024;

    // Asked before a file (or symbolic link) is written, with its absolute path; returning
    // false aborts the whole extraction.
    virtual bool prepareForFile(const QString &filePath);
    // Told of every folder created for an item (outermost first), then of the item itself,
    // except a folder item that finds a link of the target's own in its place: that stays, and
    // nothing is extracted at its path.
    virtual void setCurrentFile(const QString &filePath);
    // Progress in bytes; any result but S_OK stops the extraction.
    virtual HRESULT setCompleted(quint64 completed, quint64 total);

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Lib7z

#endif // KW_INSTALLER_PAYLOAD_EXTRACTCALLBACK_H
