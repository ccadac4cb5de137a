// Pakmor::BinaryContent: the payload read at start-up. A payload is a block at the end of a
// file, found through the magic cookie in its last bytes: compiled resource images (the
// configuration and component metadata, registered under ":/metadata"), the operations that
// earlier runs performed (maintenance tool only), the component index with the embedded
// archives (served under "installer://") and a trailer with the run-mode marker.
//
// Every position, length and count read from a payload is checked against the file before it
// is used: a damaged payload throws Pakmor::Error and never makes the reader allocate what
// it merely claims. The record of performed operations is read whole or not at all: a list
// other than its count and length say, or an operation that does not parse, throws, since a
// removal that went by part of it would leave the rest in place and report success.
//
// Copies share their state. The performed operations are handed to the caller, who owns
// them; resources stay registered until the last copy of a content is gone.
#ifndef KW_INSTALLER_PAYLOAD_BINARYCONTENT_H
#define KW_INSTALLER_PAYLOAD_BINARYCONTENT_H

#include "installer/payload/binaryencoding.h"
#include "installer/payload/componentindex.h"
#include "updater/files/maintenancedatafile.h"

#include <QList>
#include <QPair>
#include <QSharedDataPointer>
#include <QSharedPointer>
#include <QString>
#include <QVector>

class QFile;
class QIODevice;

namespace VexoUpdater {
class UpdateOperation;
}

namespace Pakmor {

// One payload as found in a file. Positions are relative to the data block start D unless
// said otherwise; D = endOfData - dataBlockSize.
struct BinaryLayout
{
    QVector<Range<qint64>> metaResourceSegments; // absolute, the last written first
    qint64 operationsStart = 0;
    qint64 operationsLength = 0;
    qint64 resourceCount = 0;
    qint64 dataBlockSize = 0;
    qint64 magicMarker = 0;
    quint64 magicCookie = 0;
    qint64 indexSize = 0; // the fixed tail: always 48
    qint64 endOfData = 0; // absolute
};

// Absolute position of the cookie's first byte, searched backwards from the end of the file
// one byte at a time over at most 1 MiB; the file position is left as it was.
qint64 findMagicCookie(QFile *file, quint64 cookie);

// The maintenance tool's data file, "<folder>/<name>.dat" beside the tool, where tool is its
// bundle ("<folder>/<name>.app") or, outside a bundle, its executable ("<folder>/<name>"). The
// writer of the tool and the reader of its payload both name the file with this, so the whole
// name counts, dots included.
QString maintenanceDataFilePath(const QString &tool);

class BinaryContentPrivate;

class BinaryContent
{
public:
    static constexpr qint64 MagicInstallerMarker = 0x12023233;
    static constexpr qint64 MagicUninstallerMarker = MaintenanceDataFile::UninstallerMarker;
    static constexpr qint64 MagicUpdaterMarker = MaintenanceDataFile::UpdaterMarker;
    static constexpr qint64 MagicPackageManagerMarker = MaintenanceDataFile::PackageManagerMarker;

    // Ends the payload of the application file and of installer.dat.
    static constexpr quint64 MagicCookie = 0xc2630a1c99d668f8ull;
    // Ends the maintenance tool's external data file.
    static constexpr quint64 MagicCookieDat = MaintenanceDataFile::Cookie;

    explicit BinaryContent(const QString &path);
    BinaryContent(const BinaryContent &other);
    BinaryContent &operator=(const BinaryContent &other);
    virtual ~BinaryContent();

    static BinaryLayout readBinaryLayout(QIODevice *file, qint64 cookiePosition);
    static void readBinaryData(BinaryContent &content, const QSharedPointer<QFile> &file,
                               const BinaryLayout &layout);

    // Reads the payload of the file at path, or of the maintenance tool's data file that a
    // non-installer marker sends the reader to. Nothing is registered yet.
    static BinaryContent readFromBinary(const QString &path);
    static BinaryContent readFromApplicationFile();
    // Reads as above, then registers the resources and restores the performed operations.
    static BinaryContent readAndRegisterFromBinary(const QString &path);
    static BinaryContent readAndRegisterFromApplicationFile();

    qint64 magicMarker() const;
    QList<VexoUpdater::UpdateOperation *> performedOperations() const;
    Pakforge::ComponentIndex componentIndex() const;

    // Both return the number registered; a second call changes nothing. An operation whose
    // record does not parse throws (one of a name no operation class has is passed over).
    int registerEmbeddedQResources();
    int registerPerformedOperations();

private:
    QSharedDataPointer<BinaryContentPrivate> d;
};

} // namespace Pakmor

#endif // KW_INSTALLER_PAYLOAD_BINARYCONTENT_H
