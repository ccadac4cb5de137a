// Pakforge::Archive: a read-only device over one archive of a payload component. The bytes
// may lie inside the payload file (several archives then share that open file and each read
// saves and restores its position), in a file of their own, in a directory that is packed
// into a 7z archive whenever the device is opened, or in memory (kept in a temporary file
// that goes away with the archive). Archives are owned through shared pointers.
#ifndef KW_INSTALLER_PAYLOAD_PAYLOADARCHIVE_H
#define KW_INSTALLER_PAYLOAD_PAYLOADARCHIVE_H

#include "installer/payload/binaryencoding.h"

#include <QByteArray>
#include <QIODevice>
#include <QSharedPointer>
#include <QString>

#include <memory>

class QFile;

namespace Pakforge {

class Archive : public QIODevice
{
    Q_OBJECT
    Q_DISABLE_COPY(Archive)

public:
    // An archive inside a payload: segment holds absolute positions in payloadFile.
    Archive(const QByteArray &name, const QSharedPointer<QFile> &payloadFile,
            const Range<qint64> &segment);
    // An archive backed by a file or a directory; named after the path's file name.
    explicit Archive(const QString &path);
    // In-memory data, written at once to a temporary file that is removed with the archive.
    Archive(const QByteArray &identifier, const QByteArray &data);
    ~Archive() override;

    QByteArray name() const;
    void setName(const QByteArray &name);

    bool isZippedDirectory() const;
    bool copy(const QString &name);
    bool createZippedFile();

    bool open(OpenMode mode) override;
    void close() override;
    qint64 size() const override;
    bool seek(qint64 pos) override;
    bool isSequential() const override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Pakforge

#endif // KW_INSTALLER_PAYLOAD_PAYLOADARCHIVE_H
