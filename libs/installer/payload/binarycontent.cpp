#include "installer/payload/binarycontent.h"

#include "installer/payload/binaryformatenginehandler.h"
#include "installer/payload/errors.h"
#include "installer/payload/fileutils.h"
#include "installer/payload/payloadarchive.h"
#include "installer/payload/verbosewriter.h"
#include "updater/files/fileaccess.h"

#include "updater/operations/updateoperation.h"
#include "updater/operations/updateoperationfactory.h"

#include "installer/payload/utils.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QResource>
#include <QThread>
#include <QtEndian>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <limits>

#include <cstring>

namespace Pakmor {

namespace {

const QLatin1String ResourceRoot(":/metadata");

// The fixed tail of a payload: operations start and length, resource count, data block
// size, marker and cookie.
const qint64 TailSize = 48;
// Each range of the trailer: start and length.
const qint64 RangeSize = 16;
// The cookie must start within this many probes of the last possible position.
const qint64 CookieSearchLimit = 1024 * 1024;
const qint64 CookieSearchBlock = 64 * 1024;

// Bytes of every resource image registered by the process. Qt's resource system keeps
// pointing into them, so they live here until the content that registered them goes away.
QVector<QByteArray> &sResourceVec()
{
    static QVector<QByteArray> vec;
    return vec;
}

quint32 bigEndian32(const QByteArray &data, qint64 pos)
{
    return qFromBigEndian<quint32>(data.constData() + pos);
}

// The content size a zstd frame header states, -1 when it states none or is no frame.
qint64 zstdContentSize(const QByteArray &data, qint64 pos, qint64 length)
{
    const auto byte = [&](qint64 i) {
        return quint64(quint8(data.at(int(pos + i))));
    };
    if (length < 6 || byte(0) != 0x28 || byte(1) != 0xb5 || byte(2) != 0x2f || byte(3) != 0xfd)
        return -1;
    const quint64 descriptor = byte(4);
    const int sizeFlag = int(descriptor >> 6);
    const bool singleSegment = descriptor & 0x20;
    static const int dictionaryBytes[] = { 0, 1, 2, 4 };
    const int fieldBytes = sizeFlag == 0 ? (singleSegment ? 1 : 0) : (1 << sizeFlag);
    const qint64 field = 5 + (singleSegment ? 0 : 1) + dictionaryBytes[descriptor & 0x03];
    if (fieldBytes == 0 || field + fieldBytes > length)
        return -1;
    quint64 size = 0;
    for (int i = fieldBytes - 1; i >= 0; --i)
        size = (size << 8) | byte(field + i);
    if (fieldBytes == 2)
        size += 256;
    return size > quint64(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                              : qint64(size);
}

quint16 bigEndian16(const QByteArray &data, qint64 pos)
{
    return qFromBigEndian<quint16>(data.constData() + pos);
}

// Qt reads a registered resource image through the offsets it contains and checks none of
// them against the image's size. The image comes from the payload, so its tree, names and
// data are bounded here before Qt sees them.
bool isValidResourceImage(const QByteArray &image)
{
    const qint64 size = image.size();
    if (size < 20 || !image.startsWith("qres"))
        return false;
    const quint32 version = bigEndian32(image, 4);
    if (version < 1 || version > 3)
        return false;
    const qint64 headerSize = version >= 3 ? 24 : 20;
    const qint64 tree = bigEndian32(image, 8);
    const qint64 data = bigEndian32(image, 12);
    const qint64 names = bigEndian32(image, 16);
    if (size < headerSize || tree >= size || data >= size || names >= size)
        return false;

    const qint64 nodeSize = version >= 2 ? 22 : 14;
    const qint64 nodeCount = (size - tree) / nodeSize;
    if (nodeCount < 1)
        return false;

    // A name is one path segment: an empty one, ".", ".." or one holding '/' would make the
    // tree reach itself again, and walking it (copying the metadata, say) would never end.
    auto validName = [&](qint64 nameOffset) {
        const qint64 pos = names + nameOffset;
        if (pos + 6 > size)
            return false;
        const qint64 length = bigEndian16(image, pos);
        if (length == 0 || pos + 6 + 2 * length > size)
            return false;
        QString name(int(length), Qt::Uninitialized);
        for (qint64 i = 0; i < length; ++i)
            name[int(i)] = QChar(bigEndian16(image, pos + 6 + 2 * i));
        return !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
            && name != QLatin1String("..");
    };

    // The root is node 0; children always follow their parent, which also rules out loops.
    QVector<qint64> pending { 0 };
    qint64 visited = 0;
    while (!pending.isEmpty()) {
        const qint64 node = pending.takeLast();
        if (++visited > nodeCount || node >= nodeCount)
            return false;
        const qint64 pos = tree + node * nodeSize;
        const quint16 flags = bigEndian16(image, pos + 4);
        if (node != 0 && !validName(bigEndian32(image, pos)))
            return false;
        // Qt takes the root for a folder without looking at its flags: the locale and data
        // offset of a root that is a file would be read as its child count and first child.
        if (node == 0 && !(flags & 0x02))
            return false;
        if (flags & 0x02) { // directory
            const qint64 childCount = bigEndian32(image, pos + 6);
            const qint64 firstChild = bigEndian32(image, pos + 10);
            if (childCount > 0 && (firstChild <= node || firstChild + childCount > nodeCount)) {
                return false;
            }
            for (qint64 child = firstChild; child < firstChild + childCount; ++child)
                pending.append(child);
        } else {
            const qint64 dataPos = data + bigEndian32(image, pos + 10);
            if (dataPos + 4 > size)
                return false;
            const qint64 length = bigEndian32(image, dataPos);
            if (dataPos + 4 + length > size)
                return false;
            // Qt allocates the size a zlib-compressed node claims before unpacking it; zlib
            // never expands more than about 1:1032, so a larger claim is damage.
            if ((flags & 0x01) && length >= 4
                && qint64(bigEndian32(image, dataPos + 4)) > length * 1040 + 64) {
                return false;
            }
            // The same for a zstd frame, whose header may state its content size: zstd
            // expands at most about 1:32768 (a 4-byte block of one repeated byte per 128 KiB).
            if ((flags & 0x04)
                && zstdContentSize(image, dataPos + 4, length) > length * 32768 + 131072) {
                return false;
            }
        }
    }
    return true;
}

// The resource images one content registered; unregistered when the last copy of the content
// is released. Only this content's own bytes are dropped: other contents of the process may
// still have theirs registered.
class ResourceMappings
{
public:
    ~ResourceMappings()
    {
        for (const uchar *mapping : qAsConst(mappings)) {
            if (!mapping)
                continue;
            QResource::unregisterResource(mapping, ResourceRoot);
            QVector<QByteArray> &vec = sResourceVec();
            for (int i = 0; i < vec.size(); ++i) {
                if (reinterpret_cast<const uchar *>(vec.at(i).constData()) == mapping) {
                    vec.remove(i);
                    break;
                }
            }
        }
    }

    bool registered = false;
    QVector<const uchar *> mappings;
};

void checkedSeek(QIODevice *file, qint64 pos, const QString &message)
{
    if (pos < 0 || pos > file->size() || !file->seek(pos))
        throw Error(message);
}

} // namespace

class BinaryContentPrivate : public QSharedData
{
public:
    explicit BinaryContentPrivate(const QString &path)
        : appFile(new QFile(path))
        , sourceFileName(path)
        , resources(new ResourceMappings)
        , handler(new Pakforge::BinaryFormatEngineHandler(componentIndex))
    { }

    // A detached copy serves the same index through a handler of its own.
    BinaryContentPrivate(const BinaryContentPrivate &other)
        : QSharedData(other)
        , magicMarker(other.magicMarker)
        , appFile(other.appFile)
        , dataFile(other.dataFile)
        , performedOperations(other.performedOperations)
        , performedOperationsData(other.performedOperationsData)
        , sourceFileName(other.sourceFileName)
        , operationsRestored(other.operationsRestored)
        , resources(other.resources)
        , metaResourceSegments(other.metaResourceSegments)
        , componentIndex(other.componentIndex)
        , handler(new Pakforge::BinaryFormatEngineHandler(componentIndex))
    { }

    qint64 magicMarker = 0;
    QSharedPointer<QFile> appFile;
    QSharedPointer<QFile> dataFile;
    QList<VexoUpdater::UpdateOperation *> performedOperations;
    // Each operation's name and its stored document as the file has it (UTF-8), turned into
    // text only while the operation reads it.
    QList<QPair<QString, QByteArray>> performedOperationsData;
    // The file the content was read from, for what the user is told of it.
    QString sourceFileName;
    bool operationsRestored = false;
    QSharedPointer<ResourceMappings> resources;
    QVector<Range<qint64>> metaResourceSegments;
    Pakforge::ComponentIndex componentIndex;
    QScopedPointer<Pakforge::BinaryFormatEngineHandler> handler;
};

QString maintenanceDataFilePath(const QString &tool)
{
    const QFileInfo info(tool);
    QString name = info.fileName();
    if (name.endsWith(QLatin1String(".app")))
        name.chop(4);
    return info.absolutePath() + QLatin1Char('/') + name + QLatin1String(".dat");
}

qint64 findMagicCookie(QFile *file, quint64 cookie)
{
    const qint64 oldPos = file->pos();
    try {
        // The probes run backwards exactly as one seek and read per probe would, but over
        // blocks read from the end: a cookie at the very end costs one small read.
        const qint64 size = file->size();
        const qint64 lastProbe = size - 8;
        if (lastProbe < 0)
            throw Error(trObject("Searched whole file, no marker found"));
        const qint64 firstProbe = qMax<qint64>(0, lastProbe - (CookieSearchLimit - 1));
        const quint64 needle = qToLittleEndian(cookie);
        for (qint64 high = lastProbe; high >= firstProbe;) {
            const qint64 low = qMax(firstProbe, high - (CookieSearchBlock - 1));
            if (!file->seek(low)) {
                throw Error(trObject("Could not seek to %1 in file %2: %3")
                                .arg(QString::number(low), file->fileName(), file->errorString()));
            }
            const QByteArray block = retrieveData(file, high - low + 8);
            for (qint64 probe = high; probe >= low; --probe) {
                if (std::memcmp(block.constData() + (probe - low), &needle, 8) == 0) {
                    file->seek(oldPos);
                    return probe;
                }
            }
            high = low - 1;
        }
        if (firstProbe == 0)
            throw Error(trObject("Searched whole file, no marker found"));
        throw Error(trObject("No marker found, stopped after %1.")
                        .arg(humanReadableSize(CookieSearchLimit)));
    } catch (const Error &) {
        file->seek(oldPos);
        throw;
    } catch (...) {
        file->seek(oldPos);
        throw Error(trObject("No marker found, unknown exception caught."));
    }
}

BinaryContent::BinaryContent(const QString &path)
    : d(new BinaryContentPrivate(path))
{ }

BinaryContent::BinaryContent(const BinaryContent &other) = default;

BinaryContent &BinaryContent::operator=(const BinaryContent &other) = default;

BinaryContent::~BinaryContent() = default;

BinaryLayout BinaryContent::readBinaryLayout(QIODevice *file, qint64 cookiePosition)
{
    checkedSeek(file, cookiePosition - (TailSize - 8),
                trObject("Could not seek to binary layout section."));

    BinaryLayout layout;
    layout.operationsStart = retrieveInt64(file);
    layout.operationsLength = retrieveInt64(file);
    layout.resourceCount = retrieveInt64(file);
    layout.dataBlockSize = retrieveInt64(file);
    layout.magicMarker = retrieveInt64(file);
    layout.magicCookie = quint64(retrieveInt64(file));
    layout.indexSize = TailSize;
    layout.endOfData = file->pos();

    qDebug() << "Operations start:" << layout.operationsStart;
    // Neither value is checked yet (that happens when the block is read), so a crafted
    // trailer can make their sum leave the 64-bit range.
    qint64 operationsEnd = 0;
    if (__builtin_add_overflow(layout.operationsStart, layout.operationsLength, &operationsEnd))
        qDebug() << "Operations end:"
                 << "out of range";
    else
        qDebug() << "Operations end:" << operationsEnd;
    qDebug() << "Resource count:" << layout.resourceCount;
    qDebug() << "Data block size:" << layout.dataBlockSize;
    qDebug() << "Magic marker:" << layout.magicMarker;
    qDebug() << "Magic cookie:" << layout.magicCookie;
    qDebug() << "Index size:" << layout.indexSize;
    qDebug() << "End of data:" << layout.endOfData;

    const qint64 end = layout.endOfData;
    if (layout.dataBlockSize < 0 || layout.dataBlockSize > end) {
        throw Error(
            trObject("Invalid data block size %1: the file holds only %2 bytes before the end "
                     "of the payload.")
                .arg(QString::number(layout.dataBlockSize), QString::number(end)));
    }
    if (layout.resourceCount < 0) {
        throw Error(
            trObject("Invalid resource count %1.").arg(QString::number(layout.resourceCount)));
    }
    if (layout.resourceCount > (end - TailSize) / RangeSize)
        throw Error(trObject("Could not seek to metadata index."));

    const qint64 dataStart = end - layout.dataBlockSize;
    for (qint64 i = 0; i < layout.resourceCount; ++i) {
        checkedSeek(file, end - TailSize - RangeSize * (i + 1),
                    trObject("Could not seek to metadata index."));
        Range<qint64> segment = retrieveInt64Range(file);
        if (segment.end() > layout.dataBlockSize) {
            throw Error(
                trObject("Resource segment (%1, %2) lies outside the data block.")
                    .arg(QString::number(segment.start()), QString::number(segment.length())));
        }
        segment.moveStart(dataStart);
        layout.metaResourceSegments.append(segment);
    }
    return layout;
}

void BinaryContent::readBinaryData(BinaryContent &content, const QSharedPointer<QFile> &file,
                                   const BinaryLayout &layout)
{
    const qint64 end = layout.endOfData;
    const qint64 blockSize = layout.dataBlockSize;
    const qint64 dataStart = end - blockSize;
    if (blockSize < 0 || dataStart < 0 || end > file->size() || layout.resourceCount < 0) {
        throw Error(trObject("Invalid binary layout: data block of %1 bytes ending at %2.")
                        .arg(QString::number(blockSize), QString::number(end)));
    }

    // Everything is read into locals first: a payload that fails half-way must leave the
    // content as it was, since the reader falls back to another payload.
    const qint64 opsStart = layout.operationsStart;
    const qint64 opsLength = layout.operationsLength;
    if (opsStart < 0 || opsLength < 0 || opsStart > blockSize || opsLength > blockSize - opsStart) {
        throw Error(
            trObject("The operation list (start %1, length %2) lies outside the data block.")
                .arg(QString::number(opsStart), QString::number(opsLength)));
    }
    // The index locator's place is checked first: the two stubs that only carry a marker
    // (the maintenance bundle's installer.dat, a new executable's trailer) have none, and say
    // so, whatever their operations range holds.
    const qint64 indexLocator = end - RangeSize * layout.resourceCount - TailSize - RangeSize;
    checkedSeek(file.data(), indexLocator,
                trObject("Could not seek to component index information."));

    checkedSeek(file.data(), dataStart + opsStart, trObject("Could not seek to operation list."));
    QByteArray operationsBlock = retrieveData(file.data(), opsLength);
    QBuffer operations(&operationsBlock);
    operations.open(QIODevice::ReadOnly);
    QList<QPair<QString, QByteArray>> operationsData;
    try {
        // The list is read whole or not at all: its count, every pair, the count again and
        // nothing after it. A removal that went by part of the list would leave undone what
        // the rest records.
        const qint64 operationCount = retrieveCount(&operations, 16);
        qDebug() << "Number of operations:" << operationCount;
        for (qint64 i = 0; i < operationCount; ++i) {
            const QString name = retrieveString(&operations);
            operationsData.append(qMakePair(name, retrieveStringBytes(&operations)));
        }
        const qint64 repeatedCount = retrieveInt64(&operations);
        if (repeatedCount != operationCount || !operations.atEnd()) {
            throw Error(trObject("%1 operations are announced, but the list of %2 bytes holds "
                                 "another number of them.")
                            .arg(QString::number(operationCount), QString::number(opsLength)));
        }
    } catch (const Error &error) {
        throw Error(trObject("The operation list is damaged: %1").arg(error.message()));
    }

    checkedSeek(file.data(), indexLocator,
                trObject("Could not seek to component index information."));
    const Range<qint64> indexRange = retrieveInt64Range(file.data());
    if (indexRange.end() > blockSize)
        throw Error(trObject("Could not seek to component index."));
    checkedSeek(file.data(), dataStart + indexRange.start(),
                trObject("Could not seek to component index."));
    Pakforge::ComponentIndex index;
    try {
        index = Pakforge::ComponentIndex::read(file, dataStart);
    } catch (const Error &error) {
        throw Error(trObject("The component index is damaged: %1").arg(error.message()));
    }
    const QVector<Pakforge::Component> components = index.components();
    for (const Pakforge::Component &component : components) {
        const Range<qint64> segment = component.binarySegment();
        if (segment.start() < dataStart || segment.end() > end) {
            throw Error(trObject("The data of component %1 lies outside the data block.")
                            .arg(QString::fromUtf8(component.name())));
        }
    }

    if (isVerbose()) {
        qDebug() << "Number of components loaded:" << components.count();
        for (const Pakforge::Component &component : components) {
            qDebug() << component.name().constData() << "loaded...";
            const QVector<QSharedPointer<Pakforge::Archive>> archives = component.archives();
            if (archives.isEmpty())
                continue;
            QStringList names;
            for (const QSharedPointer<Pakforge::Archive> &archive : archives) {
                names.append(QString::fromLatin1("%1 - %2").arg(
                    QString::fromLocal8Bit(archive->name()), humanReadableSize(archive->size())));
            }
            qDebug() << " - " << archives.count()
                     << "archives: " << names.join(QLatin1String("; "));
        }
    }

    content.d->magicMarker = layout.magicMarker;
    content.d->metaResourceSegments = layout.metaResourceSegments;
    content.d->performedOperationsData += operationsData;
    content.d->componentIndex = index;
    content.d->handler->setComponentIndex(index);
}

BinaryContent BinaryContent::readFromBinary(const QString &path)
{
    BinaryContent content(path);
    const QSharedPointer<QFile> file = content.d->appFile;
    // Only as a plain file, without waiting at a pipe (as the data file below).
    QString openError;
    if (!FileAccess::open(file.data(), QIODevice::ReadOnly, &openError)) {
        if (QFileInfo::exists(path) && !QFileInfo(path).isFile())
            openError = trObject("it is not a plain file");
        throw Error(trObject("Could not open binary %1: %2").arg(path, openError));
    }

    const qint64 cookiePosition = findMagicCookie(file.data(), MagicCookie);
    const BinaryLayout layout = readBinaryLayout(file.data(), cookiePosition);

    QString dataFileProblem;
    if (layout.magicMarker != MagicInstallerMarker) {
        // The maintenance tool's installer.dat only points at the data file beside the bundle.
        const QString bundle
            = QDir::cleanPath(QFileInfo(path).absoluteFilePath() + QLatin1String("/../../.."));
        const QString dataFileName = maintenanceDataFilePath(isBundle(bundle) ? bundle : path);

        QSharedPointer<QFile> dataFile(new QFile(dataFileName));
        // The record of an installation that only root (or another user) may read: without it
        // the tool knows nothing of what was installed, and the payload beside the bundle
        // holds no component index to fall back on. Say what it needs, not what is missing.
        if (dataFile->exists() && !QFileInfo(dataFileName).isReadable()) {
            QString program = QCoreApplication::applicationFilePath();
            if (program.contains(QLatin1Char(' ')))
                program = QLatin1Char('"') + program + QLatin1Char('"');
            throw Error(trObject("The installation in %1 needs administrator rights: this user "
                                 "cannot read %2. Start its maintenance tool as root, for "
                                 "example: sudo %3")
                            .arg(QDir::toNativeSeparators(QFileInfo(dataFileName).absolutePath()),
                                 QDir::toNativeSeparators(dataFileName), program));
        }
        // Opened only as a plain file, without waiting: a pipe at its name would hold the tool
        // for good, waiting for a writer that never comes.
        if (dataFile->exists()
            && !FileAccess::open(dataFile.data(), QIODevice::ReadOnly, &openError)) {
            if (!QFileInfo(dataFileName).isFile())
                openError = trObject("it is not a plain file");
            dataFileProblem = trObject("The maintenance data file %1 cannot be read: %2")
                                  .arg(QDir::toNativeSeparators(dataFileName), openError);
        } else if (dataFile->isOpen()) {
            content.d->dataFile = dataFile;
            try {
                const qint64 dataCookie = findMagicCookie(dataFile.data(), MagicCookieDat);
                const BinaryLayout dataLayout = readBinaryLayout(dataFile.data(), dataCookie);
                readBinaryData(content, dataFile, dataLayout);
                content.d->sourceFileName = dataFileName;
                return content;
            } catch (const Error &error) {
                content.d->dataFile.clear();
                qDebug() << error.message();
                dataFileProblem = trObject("The maintenance data file %1 cannot be read: %2")
                                      .arg(QDir::toNativeSeparators(dataFileName), error.message());
            }
        }
    }

    try {
        readBinaryData(content, file, layout);
    } catch (const Error &error) {
        // The maintenance bundle's own payload is only a stub: where it fails after its data
        // file did, the data file's damage is what the user has to know of.
        if (dataFileProblem.isEmpty())
            throw;
        throw Error(error.message() + QLatin1Char(' ') + dataFileProblem);
    }
    return content;
}

BinaryContent BinaryContent::readFromApplicationFile()
{
    return readFromBinary(QCoreApplication::applicationFilePath());
}

BinaryContent BinaryContent::readAndRegisterFromBinary(const QString &path)
{
    BinaryContent content = readFromBinary(path);
    content.registerEmbeddedQResources();
    content.registerPerformedOperations();
    return content;
}

BinaryContent BinaryContent::readAndRegisterFromApplicationFile()
{
    return readAndRegisterFromBinary(QCoreApplication::applicationFilePath());
}

qint64 BinaryContent::magicMarker() const
{
    return d->magicMarker;
}

QList<VexoUpdater::UpdateOperation *> BinaryContent::performedOperations() const
{
    return d->performedOperations;
}

Pakforge::ComponentIndex BinaryContent::componentIndex() const
{
    return d->componentIndex;
}

int BinaryContent::registerEmbeddedQResources()
{
    ResourceMappings *resources = d->resources.data();
    if (resources->registered)
        return resources->mappings.count();

    const QSharedPointer<QFile> file = d->dataFile ? d->dataFile : d->appFile;
    if (!file->isOpen() && !file->open(QIODevice::ReadOnly)) {
        throw Error(
            trObject("Could not open binary %1: %2").arg(file->fileName(), file->errorString()));
    }

    for (const Range<qint64> &segment : qAsConst(d->metaResourceSegments)) {
        if (segment.length() == 0) {
            resources->mappings.append(nullptr);
            continue;
        }
        checkedSeek(file.data(), segment.start(),
                    trObject("Could not seek to in-binary resource. (offset: %1, length: %2)")
                        .arg(QString::number(segment.start()), QString::number(segment.length())));
        const QByteArray image = retrieveData(file.data(), segment.length());
        if (!isValidResourceImage(image))
            throw Error(trObject("Could not register in-binary resource."));
        sResourceVec().append(image);
        const uchar *data = reinterpret_cast<const uchar *>(image.constData());
        if (!QResource::registerResource(data, ResourceRoot)) {
            sResourceVec().removeLast();
            throw Error(trObject("Could not register in-binary resource."));
        }
        resources->mappings.append(data);
    }
    resources->registered = true;

    // The archives of the component index keep the file they read from open on their own.
    d->appFile.clear();
    d->dataFile.clear();
    return resources->mappings.count();
}

int BinaryContent::registerPerformedOperations()
{
    if (d->operationsRestored)
        return d->performedOperations.count();

    QList<QPair<QString, QByteArray>> &stored = d->performedOperationsData;
    const int count = stored.size();
    std::vector<std::unique_ptr<VexoUpdater::UpdateOperation>> operations(
        static_cast<size_t>(count));
    std::vector<char> read(static_cast<size_t>(count), 0);
    // Each operation's text, released once it is read: what the next one reads reuses its
    // memory instead of new pages.
    std::vector<QByteArray *> texts(static_cast<size_t>(count));
    qint64 textSize = 0;
    for (int i = 0; i < count; ++i) {
        operations[size_t(i)].reset(
            VexoUpdater::UpdateOperationFactory::instance().create(stored.at(i).first));
        texts[size_t(i)] = &stored[i].second;
        textSize += stored.at(i).second.size();
    }

    // The record of a large installation holds thousands of operations, the largest of them
    // with every file an archive put down: reading them is most of what the maintenance tool
    // does before it can undo the first. Each operation reads only its own text, so a very large
    // record is read on several cores.
    std::atomic<int> next { 0 };
    const auto readSome = [&]() {
        for (int i = next++; i < count; i = next++) {
            QByteArray text;
            text.swap(*texts[size_t(i)]);
            if (operations[size_t(i)])
                read[size_t(i)] = operations[size_t(i)]->fromXml(QString::fromUtf8(text));
        }
    };
    // A thread of its own pays for its start and for fresh memory of its own: for a record of
    // 10,000 files (1.3 MB) the four threads that 256 KiB each gave cost some 50 ms of CPU, a
    // tenth of the whole removal. A thread takes a share only of a text so large that reading
    // it takes much longer than that.
    static const qint64 TextPerThread = 8 * 1024 * 1024;
    const int threads
        = int(qBound<qint64>(1, textSize / TextPerThread, qMax(1, QThread::idealThreadCount())));
    std::vector<std::thread> helpers;
    for (int i = 1; i < threads; ++i)
        helpers.emplace_back(readSome);
    readSome();
    for (std::thread &helper : helpers)
        helper.join();

    // An operation that its record names but that does not read is damage: what it did would
    // stay when the rest is undone, and the run would still report success. The run ends
    // before anything is changed. An operation this program does not provide is passed over,
    // as always.
    for (int i = 0; i < count; ++i) {
        if (operations[size_t(i)] && !read[size_t(i)]) {
            throw Error(trObject("The record of performed operations in %1 is damaged: "
                                 "operation %2 of %3 (\"%4\") cannot be read.")
                            .arg(QDir::toNativeSeparators(d->sourceFileName))
                            .arg(i + 1)
                            .arg(count)
                            .arg(stored.at(i).first));
        }
    }
    for (int i = 0; i < count; ++i) {
        if (!read[size_t(i)]) {
            qDebug() << "Failed to load XML for operation:" << stored.at(i).first;
            continue;
        }
        d->performedOperations.append(operations[size_t(i)].release());
    }
    d->operationsRestored = true;
    // Read once: the documents are not needed any more.
    d->performedOperationsData.clear();
    return d->performedOperations.count();
}

} // namespace Pakmor
