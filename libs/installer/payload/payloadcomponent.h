// Pakforge::Component: the payload's record of one component, its name and its embedded
// archives. Not the installable component of the package manager: this is only what the
// payload stores. Copies share the archives.
#ifndef KW_INSTALLER_PAYLOAD_PAYLOADCOMPONENT_H
#define KW_INSTALLER_PAYLOAD_PAYLOADCOMPONENT_H

#include "installer/payload/binaryencoding.h"

#include <QByteArray>
#include <QSharedPointer>
#include <QString>
#include <QVector>

class QFile;
class QIODevice;

namespace Pakforge {

class Archive;

class Component
{
public:
    Component();
    virtual ~Component();

    // Reads one index entry at the file's position; offset is the payload's data block start,
    // which every stored position is relative to.
    static Component readFromIndexEntry(const QSharedPointer<QFile> &file, qint64 offset);
    // Reads the component's archive table from its data block; the file position is kept.
    void readData(const QSharedPointer<QFile> &file, qint64 offset);

    // Writers of the build tool's format; offset is subtracted data block start (-D).
    void writeIndexEntry(QIODevice *out, qint64 offset) const;
    void writeData(QIODevice *out, qint64 offset);

    QByteArray name() const;
    void setName(const QByteArray &name);
    Range<qint64> binarySegment() const;
    void setBinarySegment(const Range<qint64> &segment);
    QString dataDirectory() const;
    void setDataDirectory(const QString &path);

    QVector<QSharedPointer<Archive>> archives() const;
    QSharedPointer<Archive> archiveByName(const QByteArray &name) const;
    void appendArchive(const QSharedPointer<Archive> &archive);

private:
    QByteArray m_name;
    QVector<QSharedPointer<Archive>> m_archives;
    Range<qint64> m_binarySegment;
    QString m_dataDirectory;
};

} // namespace Pakforge

#endif // KW_INSTALLER_PAYLOAD_PAYLOADCOMPONENT_H
