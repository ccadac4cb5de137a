// Pakmor::DataBlockWriter: writes one payload data block, everything of a payload except the
// magic cookie that closes it, in the layout the payload reader takes apart: resource images,
// the stored operations, the component data and index, then the trailer with the run-mode
// marker. Every start it stores is relative to the device's position when the writer was
// made (the data block start), so the same block serves a file of its own and a payload
// appended to an executable. The maintenance-tool writer and the test fixtures write their
// payloads with it, so what the tests read is byte for byte what the product writes.
//
// The caller owns the device, keeps it open and positioned, and appends the cookie after
// finish(). The sections come in order (resources, operations, components, trailer); a
// section that is skipped is written empty, one that comes out of order throws. Failures of
// the device throw Pakmor::Error from the encoding helpers.
#ifndef KW_INSTALLER_PAYLOAD_DATABLOCKWRITER_H
#define KW_INSTALLER_PAYLOAD_DATABLOCKWRITER_H

#include "installer/payload/binaryencoding.h"

#include <QByteArray>
#include <QString>

#include <memory>

class QFile;
class QIODevice;

namespace Pakforge {
class ComponentIndex;
}

namespace Pakmor {

class DataBlockWriter
{
    Q_DISABLE_COPY(DataBlockWriter)

public:
    explicit DataBlockWriter(QIODevice *out);
    ~DataBlockWriter();

    // Resource images, listed in the trailer in the order they are written.
    void addResource(const QByteArray &image);
    // Copies the bytes of range (absolute positions in source) without holding them whole.
    void copyResource(QFile *source, const Range<qint64> &range);

    // count is stored before the records and again after them; endOperations() throws when
    // a different number of records was added, as the block would not read back.
    void beginOperations(qint64 count);
    void addOperation(const QString &name, const QString &xml);
    void endOperations();

    // The component data (archive tables and archive bytes) followed by the component index.
    void writeComponents(const Pakforge::ComponentIndex &index);

    // The trailer, ending with the marker; the cookie is the caller's.
    void finish(qint64 magicMarker);

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Pakmor

#endif // KW_INSTALLER_PAYLOAD_DATABLOCKWRITER_H
