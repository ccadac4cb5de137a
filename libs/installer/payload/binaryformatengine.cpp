#include "installer/payload/binaryformatengine.h"

#include "installer/payload/payloadarchive.h"

#include <QFile>
#include <QRegularExpression>

namespace Pakforge {

namespace {

// Only its length is used: parseFileName drops that many leading characters without comparing
// them, while the handler's create() matches the prefix in any letter case before an engine is
// made.
const QLatin1String Prefix("installer://");

// Walks a fixed list of names computed when the listing begins.
class StringListIterator : public QAbstractFileEngineIterator
{
public:
    StringListIterator(const QStringList &list, QDir::Filters filters,
                       const QStringList &nameFilters)
        : QAbstractFileEngineIterator(filters, nameFilters)
        , m_list(list)
    { }

    // m_index starts at -1, before the first name: with two names hasNext is true at -1 and 0 and
    // false once next() has moved to 1, and an empty list never has a next.
    bool hasNext() const override { return m_index < m_list.count() - 1; }

    QString next() override
    {
        // Past the end next() leaves the index where it is and returns an empty path.
        if (m_index >= m_list.count() - 1)
            return QString();
        ++m_index;
        return currentFilePath();
    }

    QString currentFileName() const override
    {
        if (m_index < 0 || m_index >= m_list.count())
            return QString();
        return m_list.at(m_index);
    }

private:
    const QStringList m_list;
    int m_index = -1;
};

} // namespace

class BinaryFormatEngine::Private
{
public:
    ComponentIndex index;
    bool hasComponent = false;
    bool hasArchive = false;
    Component component;
    QSharedPointer<Archive> archive;
    QString fileName;
};

BinaryFormatEngine::BinaryFormatEngine(const ComponentIndex &index, const QString &fileName)
    : d(new Private)
{
    d->index = index;
    setFileName(fileName);
}

BinaryFormatEngine::~BinaryFormatEngine() = default;

bool BinaryFormatEngine::parseFileName(const QString &fileName, QString *component,
                                       QString *archive)
{
    QString path = fileName.mid(Prefix.size());
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const int slash = path.indexOf(QLatin1Char('/'));
    *component = path.left(slash);
    if (slash < 0) {
        archive->clear();
        return false;
    }
    *archive = path.mid(slash + 1).section(QLatin1Char('/'), 0, 0);
    return true;
}

void BinaryFormatEngine::setFileName(const QString &file)
{
    d->fileName = file;
    QString componentName;
    QString archiveName;
    // An unknown component comes back as a default Component and an unknown archive as a null
    // pointer, so hasComponent and hasArchive describe the name while component and archive
    // describe what was found.
    d->hasArchive = parseFileName(file, &componentName, &archiveName);
    d->hasComponent = !componentName.isEmpty();
    d->component = d->index.componentByName(componentName.toUtf8());
    d->archive = d->hasArchive ? d->component.archiveByName(archiveName.toUtf8())
                               : QSharedPointer<Archive>();
}

bool BinaryFormatEngine::open(QIODevice::OpenMode mode)
{
    // Only archives can be opened; component directories and unresolved names fail.
    return d->archive ? d->archive->open(mode) : false;
}

bool BinaryFormatEngine::close()
{
    // Returns whether the archive was open before, so a second close reports false.
    if (!d->archive)
        return false;
    const bool wasOpen = d->archive->isOpen();
    d->archive->close();
    return wasOpen;
}

qint64 BinaryFormatEngine::size() const
{
    return d->archive ? d->archive->size() : 0;
}

qint64 BinaryFormatEngine::pos() const
{
    return d->archive ? d->archive->pos() : 0;
}

bool BinaryFormatEngine::seek(qint64 offset)
{
    return d->archive ? d->archive->seek(offset) : false;
}

qint64 BinaryFormatEngine::read(char *data, qint64 maxlen)
{
    // -1 is the error result that QIODevice reads report.
    return d->archive ? d->archive->read(data, maxlen) : -1;
}

bool BinaryFormatEngine::copy(const QString &newName)
{
    if (!d->archive || QFile::exists(newName))
        return false;
    // The archive is opened first so that a failure leaves no empty target behind.
    const qint64 size = d->archive->size();
    if (!d->archive->open(QIODevice::ReadOnly))
        return false;
    QFile target(newName);
    // NewOnly fails when a file appeared at newName after the exists() check, so an existing file
    // is never overwritten.
    if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        d->archive->close();
        return false;
    }

    static const qint64 chunkSize = 4096;
    char buffer[chunkSize];
    // Example: 10000 bytes copy as 4096, 4096 and 1808, and a short read or write stops the copy
    // with false. An empty archive writes an empty target and returns true.
    for (qint64 copied = 0; copied < size;) {
        const qint64 chunk = qMin(chunkSize, size - copied);
        if (d->archive->read(buffer, chunk) != chunk || target.write(buffer, chunk) != chunk) {
            d->archive->close();
            return false;
        }
        copied += chunk;
    }
    d->archive->close();
    return true;
}

QStringList BinaryFormatEngine::entryList(QDir::Filters filters,
                                          const QStringList &nameFilters) const
{
    // An archive name is a file, so it lists nothing.
    if (d->hasArchive)
        return QStringList();

    QStringList entries;
    // A component lists its archive names only when files are asked for; the root lists component
    // names only when directories are asked for.
    if (d->hasComponent) {
        if (filters & QDir::Files) {
            for (const QSharedPointer<Archive> &archive : d->component.archives())
                entries.append(QString::fromUtf8(archive->name()));
        }
    } else if (filters & QDir::Dirs) {
        for (const Component &component : d->index.components())
            entries.append(QString::fromUtf8(component.name()));
    }

    if (nameFilters.isEmpty())
        return entries;

    QVector<QRegularExpression> patterns;
    for (const QString &filter : nameFilters) {
        // The wildcard pattern is anchored to the whole name, so "*.7z" matches "data.7z" but not
        // "data.7z.sha1".
        patterns.append(QRegularExpression(QRegularExpression::wildcardToRegularExpression(filter),
                                           QRegularExpression::CaseInsensitiveOption));
    }
    QStringList matching;
    for (const QString &entry : qAsConst(entries)) {
        for (const QRegularExpression &pattern : qAsConst(patterns)) {
            // An entry is kept once, at the first pattern it matches, and the unfiltered order is
            // kept.
            if (pattern.match(entry).hasMatch()) {
                matching.append(entry);
                break;
            }
        }
    }
    return matching;
}

QAbstractFileEngine::Iterator *BinaryFormatEngine::beginEntryList(QDir::Filters filters,
                                                                  const QStringList &nameFilters)
{
    return new StringListIterator(entryList(filters, nameFilters), filters, nameFilters);
}

QAbstractFileEngine::FileFlags BinaryFormatEngine::fileFlags(FileFlags type) const
{
    FileFlags result;
    // FileType needs a resolved archive, while DirectoryType is given to every name without an
    // archive part, known or not.
    if ((type & FileType) && d->archive)
        result |= FileType;
    if ((type & DirectoryType) && !d->hasArchive)
        result |= DirectoryType;
    if (type & ExistsFlag) {
        // An archive name exists when the archive was found; any other name exists when the
        // looked-up component has a non-empty name.
        const bool exists = d->hasArchive ? !d->archive.isNull() : !d->component.name().isEmpty();
        if (exists)
            result |= ExistsFlag;
    }
    return result;
}

QString BinaryFormatEngine::fileName(FileName file) const
{
    switch (file) {
    case DefaultName:
    case AbsoluteName:
    case CanonicalName:
        return d->fileName;
    case PathName:
    case AbsolutePathName:
    case CanonicalPathName:
        // Drops the last non-empty segment; empty segments from "//" and trailing slashes are
        // skipped.
        return d->fileName.section(QLatin1Char('/'), 0, -2, QString::SectionSkipEmpty);
    case BaseName:
        return d->fileName.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
    default:
        return QString();
    }
}

} // namespace Pakforge
