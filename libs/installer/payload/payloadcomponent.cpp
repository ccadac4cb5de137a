/*
 * Reads and writes the payload's record of a component. The record has two parts: an index entry
 * holding the component's name and data block range, and the block itself, which is a counted
 * table of named archive ranges followed by the archives' bytes. Reading runs readFromIndexEntry
 * and then readData on the same shared file, which yields Archive devices that read their bytes
 * from that file later. Writing runs writeData first, because it lays out the block and records
 * the range that writeIndexEntry then stores. Stored positions are relative to the data block, and
 * offset converts them.
 */
#include "installer/payload/payloadcomponent.h"

#include "installer/payload/errors.h"
#include "installer/payload/fileutils.h"
#include "installer/payload/payloadarchive.h"

#include <QCoreApplication>
#include <QFile>

namespace Pakforge {

namespace {

// Translated under the QObject context, so these messages share that context's translations.
QString tr(const char *text)
{
    return QCoreApplication::translate("QObject", text);
}

// Bytes an archive entry of the component data takes besides its name: the name's length,
// the start and the length of the archive's bytes.
const qint64 ArchiveEntryOverhead = 24;

} // namespace

Component::Component() = default;

Component::~Component() = default;

// Throws Pakmor::Error when the stored range would end past the file; otherwise the range is moved
// by offset into the file positions readData checks.
Component Component::readFromIndexEntry(const QSharedPointer<QFile> &file, qint64 offset)
{
    Component c;
    c.m_name = Pakmor::retrieveByteArray(file.data());
    Range<qint64> segment = Pakmor::retrieveInt64Range(file.data());
    if (segment.end() > file->size() - offset) {
        throw Pakmor::Error(
            tr("The data of component %1 lies outside the file.").arg(QString::fromUtf8(c.m_name)));
    }
    segment.moveStart(offset);
    c.m_binarySegment = segment;
    return c;
}

void Component::readData(const QSharedPointer<QFile> &file, qint64 offset)
{
    QFile *in = file.data();
    // Restored on success and on every thrown error, so a caller can keep reading from where it
    // was.
    const qint64 oldPos = in->pos();
    const QString componentName = QString::fromUtf8(m_name);
    // Stored positions are not trusted: the archive table and every archive must lie within
    // the component's own data block, which the index entry reader already bounded by the file.
    if (offset < 0 || m_binarySegment.start() < 0 || m_binarySegment.end() > in->size()
        || m_binarySegment.length() < 8 || !in->seek(m_binarySegment.start())) {
        throw Pakmor::Error(tr("Could not seek to the data of component %1.").arg(componentName));
    }

    try {
        const qint64 count = Pakmor::retrieveCount(in, ArchiveEntryOverhead);
        // Archives are appended only after the whole table is checked, so a bad entry leaves
        // m_archives unchanged.
        QVector<QSharedPointer<Archive>> archives;
        for (qint64 i = 0; i < count; ++i) {
            const QByteArray name = Pakmor::retrieveByteArray(in);
            // Stored relative to the data block: bounded there before it is moved, since a
            // start near the largest value would leave the 64-bit range when moved.
            Range<qint64> range = Pakmor::retrieveInt64Range(in);
            // The table must not run past the block, and each still-relative range must fit the
            // block's relative bounds. For example, with offset 1000 and block 1000..5000, a range
            // of 0..4000 passes and 4000..4001 is refused.
            if (in->pos() > m_binarySegment.end()
                || range.start() < m_binarySegment.start() - offset
                || range.end() > m_binarySegment.end() - offset) {
                throw Pakmor::Error(tr("Archive %1 of component %2 lies outside the component's "
                                       "data.")
                                        .arg(QString::fromUtf8(name), componentName));
            }
            range.moveStart(offset);
            archives.append(QSharedPointer<Archive>(new Archive(name, file, range)));
        }
        for (const QSharedPointer<Archive> &archive : qAsConst(archives))
            appendArchive(archive);
    } catch (...) {
        in->seek(oldPos);
        throw;
    }
    in->seek(oldPos);
}

void Component::writeIndexEntry(QIODevice *out, qint64 offset) const
{
    Q_UNUSED(offset) // the segment is already stored relative to the data block
    Pakmor::appendByteArray(out, m_name);
    Pakmor::appendInt64Range(out, m_binarySegment);
}

void Component::writeData(QIODevice *out, qint64 offset)
{
    const qint64 dataBegin = out->pos();
    Pakmor::appendInt64(out, m_archives.count());

    // Archive bytes follow the table, so its size is summed first. For example, if the count ends
    // at 108 with offset 0, archives named "a" and "bc" take entries of 25 and 26 bytes, so their
    // bytes start at 159 and at 159 plus the first archive's size.
    qint64 dataPosition = out->pos() + offset;
    for (const QSharedPointer<Archive> &archive : qAsConst(m_archives))
        dataPosition += archive->name().size() + ArchiveEntryOverhead;

    for (const QSharedPointer<Archive> &archive : qAsConst(m_archives)) {
        const qint64 size = archive->size();
        Pakmor::appendByteArray(out, archive->name());
        Pakmor::appendInt64Range(out, Range<qint64>::fromStartAndLength(dataPosition, size));
        dataPosition += size;
    }

    for (const QSharedPointer<Archive> &archive : qAsConst(m_archives)) {
        // Each archive is open only for its copy and is closed even when the copy throws.
        if (!archive->open(QIODevice::ReadOnly)) {
            throw Pakmor::Error(
                QCoreApplication::translate("Component", "Could not open archive %1: %2")
                    .arg(QString::fromUtf8(archive->name()), archive->errorString()));
        }
        try {
            Pakmor::blockingCopy(archive.data(), out, archive->size());
        } catch (...) {
            archive->close();
            throw;
        }
        archive->close();
    }

    // Set only after every copy succeeded; on an error the previous segment stays.
    m_binarySegment = Range<qint64>::fromStartAndEnd(dataBegin + offset, out->pos() + offset);
}

QByteArray Component::name() const
{
    return m_name;
}

void Component::setName(const QByteArray &name)
{
    m_name = name;
}

Range<qint64> Component::binarySegment() const
{
    return m_binarySegment;
}

void Component::setBinarySegment(const Range<qint64> &segment)
{
    m_binarySegment = segment;
}

QString Component::dataDirectory() const
{
    return m_dataDirectory;
}

void Component::setDataDirectory(const QString &path)
{
    m_dataDirectory = path;
}

QVector<QSharedPointer<Archive>> Component::archives() const
{
    return m_archives;
}

QSharedPointer<Archive> Component::archiveByName(const QByteArray &name) const
{
    // The first match wins among duplicate names; a null pointer is returned when none matches.
    for (const QSharedPointer<Archive> &archive : m_archives) {
        if (archive->name() == name)
            return archive;
    }
    return QSharedPointer<Archive>();
}

void Component::appendArchive(const QSharedPointer<Archive> &archive)
{
    archive->setParent(nullptr); // only the shared pointers own it
    m_archives.append(archive);
}

} // namespace Pakforge
