/*
 * Writes a data block front to back while Private records where each section landed. The sections
 * advance Resources, Operations, Components, Trailer; addResource, copyResource, beginOperations,
 * writeComponents and finish first move forward with advanceTo, which fills skipped sections with
 * their empty forms. finish() turns the recorded positions into ranges relative to dataStart and
 * sets Finished, after which any section call throws.
 */
#include "installer/payload/datablockwriter.h"

#include "installer/payload/componentindex.h"
#include "installer/payload/errors.h"
#include "installer/payload/fileutils.h"

#include "installer/payload/utils.h"

#include <QCoreApplication>
#include <QFile>
#include <QVector>

namespace Pakmor {

class DataBlockWriter::Private
{
public:
    enum Section { Resources, Operations, Components, Trailer, Finished };

    // section is the next one the block may take. Moving past a section that was never
    // written writes its empty form, so the block always reads back; going back, or leaving
    // an operation list unfinished, throws.
    void advanceTo(Section target)
    {
        if (section > target || inOperations)
            throw Error(trObject("Payload sections written out of order."));
        // Example: finish() right after one addResource walks Resources to Operations with nothing
        // written, Operations to Components with two zero counts (16 bytes), and Components to
        // Trailer with 24 bytes of zeros. Each empty section's range is still recorded.
        while (section < target) {
            if (section == Operations) {
                operationsStart = out->pos();
                appendInt64(out, 0);
                appendInt64(out, 0);
                operationsEnd = out->pos();
            } else if (section == Components) {
                appendInt64(out, 0); // component data without components
                indexStart = out->pos();
                appendInt64(out, 0);
                appendInt64(out, 0);
                indexEnd = out->pos();
            }
            section = Section(section + 1);
        }
    }

    QIODevice *out = nullptr;
    qint64 dataStart = 0;
    Section section = Resources;
    bool inOperations = false;
    qint64 declaredOperations = 0;
    qint64 writtenOperations = 0;
    QVector<Range<qint64>> resources; // relative to dataStart
    qint64 operationsStart = 0;
    qint64 operationsEnd = 0;
    qint64 indexStart = 0;
    qint64 indexEnd = 0;
};

DataBlockWriter::DataBlockWriter(QIODevice *out)
    : d(new Private)
{
    d->out = out;
    d->dataStart = out->pos();
}

DataBlockWriter::~DataBlockWriter() = default;

void DataBlockWriter::addResource(const QByteArray &image)
{
    d->advanceTo(Private::Resources);
    // The start is the output position before the image, made relative to dataStart.
    d->resources.append(
        Range<qint64>::fromStartAndLength(d->out->pos() - d->dataStart, image.size()));
    blockingWrite(d->out, image);
}

void DataBlockWriter::copyResource(QFile *source, const Range<qint64> &range)
{
    d->advanceTo(Private::Resources);
    // Copying from a position the file could not reach would store other bytes under the
    // resource's range, and the block would register garbage on the next start.
    if (!source->seek(range.start())) {
        throw Error(
            trObject("Could not seek to %1 in file %2: %3")
                .arg(QString::number(range.start()), source->fileName(), source->errorString()));
    }
    d->resources.append(
        Range<qint64>::fromStartAndLength(d->out->pos() - d->dataStart, range.length()));
    appendData(d->out, source, range.length());
}

void DataBlockWriter::beginOperations(qint64 count)
{
    d->advanceTo(Private::Operations);
    // inOperations stays set until endOperations(), so any other section call in between throws in
    // advanceTo.
    d->inOperations = true;
    d->declaredOperations = count;
    d->writtenOperations = 0;
    // The operations range starts at the count, so it covers the count, the records and the
    // repeated count.
    d->operationsStart = d->out->pos();
    appendInt64(d->out, count);
}

void DataBlockWriter::addOperation(const QString &name, const QString &xml)
{
    if (d->section != Private::Operations || !d->inOperations)
        throw Error(trObject("Payload sections written out of order."));
    appendString(d->out, name);
    appendString(d->out, xml);
    ++d->writtenOperations;
}

void DataBlockWriter::endOperations()
{
    if (d->section != Private::Operations || !d->inOperations)
        throw Error(trObject("Payload sections written out of order."));
    if (d->writtenOperations != d->declaredOperations) {
        throw Error(trObject("%1 operations announced, %2 written.")
                        .arg(d->declaredOperations)
                        .arg(d->writtenOperations));
    }
    appendInt64(d->out, d->writtenOperations);
    d->operationsEnd = d->out->pos();
    d->inOperations = false;
    // The section moves straight to Components, so a second beginOperations() throws.
    d->section = Private::Components;
}

void DataBlockWriter::writeComponents(const Pakforge::ComponentIndex &index)
{
    d->advanceTo(Private::Components);
    // writeComponentData is non-const, so it runs on a copy rather than on the caller's index.
    Pakforge::ComponentIndex copy = index;
    // The offset -dataStart turns absolute device positions into positions relative to the block
    // start.
    copy.writeComponentData(d->out, -d->dataStart);
    d->indexStart = d->out->pos();
    copy.writeIndex(d->out, -d->dataStart);
    d->indexEnd = d->out->pos();
    d->section = Private::Trailer;
}

void DataBlockWriter::finish(qint64 magicMarker)
{
    d->advanceTo(Private::Trailer);
    QIODevice *const out = d->out;
    const qint64 dataStart = d->dataStart;
    // Trailer layout: the index range, each resource range, the operations range, the resource
    // count, the block size and the marker.
    appendInt64Range(
        out, Range<qint64>::fromStartAndEnd(d->indexStart - dataStart, d->indexEnd - dataStart));
    for (const Range<qint64> &resource : qAsConst(d->resources))
        appendInt64Range(out, resource);
    appendInt64Range(out,
                     Range<qint64>::fromStartAndEnd(d->operationsStart - dataStart,
                                                    d->operationsEnd - dataStart));
    appendInt64(out, d->resources.count());
    // Still to come: this size itself, the marker and the caller's cookie.
    appendInt64(out, out->pos() + 24 - dataStart);
    appendInt64(out, magicMarker);
    // A second finish() throws, because advanceTo will not go back from Finished to Trailer.
    d->section = Private::Finished;
}

} // namespace Pakmor
