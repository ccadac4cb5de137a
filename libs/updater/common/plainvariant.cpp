/*
 * Reads QVariant values from a QDataStream but builds only a fixed set of plain types, lists and
 * maps of them, and the application types whose readers the caller passes by name. readVariant
 * peeks at the type number without consuming it. It hands plain types to QDataStream's own reader,
 * consumes a container's header itself, and recurses with depth + 1 up to maxDepth. Any refusal
 * sets the stream status to ReadCorruptData or ReadPastEnd. Each container reader then empties
 * what it built, so callers need only check the status. Without a reader table, every application
 * type is refused.
 */
#include "updater/common/plainvariant.h"

#include <QIODevice>
#include <QVariantHash>
#include <QVariantMap>
#include <QtEndian>

#include <limits>

namespace VexoUpdater {

namespace {

// The QMetaType id a QVariant's type number in a stream of this version stands for (-1: none
// that fits an int). Streams before Qt 5 number Qt 4's extended core types (long .. signed
// char) from 128 on; the other numbers that differ there belong to GUI types and to named
// application types, which are not plain under either number.
int metaTypeOf(quint32 streamType, int version)
{
    qint64 type = streamType;
    // Example: in a Qt 4 stream, 129 becomes 32; numbers below 128 are kept as they are.
    if (version < QDataStream::Qt_5_0 && type >= 128)
        type -= 97;
    // A number above INT_MAX gives -1, which no plain or container type matches, so it is refused.
    return type <= std::numeric_limits<int>::max() ? int(type) : -1;
}

// Where a stream numbers application types: one number for all, followed by the type's name.
bool isUserType(quint32 streamType, int version)
{
    return streamType == (version < QDataStream::Qt_5_0 ? 127u : quint32(QMetaType::User));
}

void readVariant(QDataStream &stream, QVariant &value, int depth, int maxDepth,
                 const PlainUserTypeReaders *userTypes);

void readVariantList(QDataStream &stream, QVariantList &list, int depth, int maxDepth,
                     const PlainUserTypeReaders *userTypes)
{
    list.clear();
    quint32 count = 0;
    stream >> count;
    // Elements are read one at a time, so a claimed count reserves nothing; a huge count with
    // little data stops at the first failed read.
    for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
        QVariant element;
        readVariant(stream, element, depth, maxDepth, userTypes);
        if (stream.status() == QDataStream::Ok)
            list.append(element);
    }
    // A list that failed partway comes back empty, never half read.
    if (stream.status() != QDataStream::Ok)
        list.clear();
}

template<typename Container>
void readVariantDictionary(QDataStream &stream, Container &container, int depth, int maxDepth,
                           const PlainUserTypeReaders *userTypes)
{
    container.clear();
    quint32 count = 0;
    stream >> count;
    for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
        QString key;
        QVariant element;
        stream >> key;
        readVariant(stream, element, depth, maxDepth, userTypes);
        if (stream.status() == QDataStream::Ok)
            container.insert(key, element);
    }
    if (stream.status() != QDataStream::Ok)
        container.clear();
}

// An application type: its number, the null flag (from Qt 4.2 on), its name, its data.
void readUserType(QDataStream &stream, QVariant &value, const PlainUserTypeReaders *userTypes)
{
    // Without a table, any application type makes the stream corrupt.
    if (!userTypes) {
        stream.setStatus(QDataStream::ReadCorruptData);
        return;
    }
    quint32 streamType = 0;
    quint8 isNull = 0;
    stream >> streamType;
    if (stream.version() >= QDataStream::Qt_4_2)
        stream >> isNull;
    QByteArray name;
    stream >> name;
    // A stored name may end with a NUL byte; it is chopped so the lookup by name matches.
    if (name.endsWith('\0'))
        name.chop(1);
    if (stream.status() != QDataStream::Ok || !userTypes->contains(name)) {
        stream.setStatus(QDataStream::ReadCorruptData);
        return;
    }
    // The reader is given the stream just past the name, at the type's own data.
    value = userTypes->value(name)(stream);
    if (stream.status() != QDataStream::Ok)
        value = QVariant();
}

void readVariant(QDataStream &stream, QVariant &value, int depth, int maxDepth,
                 const PlainUserTypeReaders *userTypes)
{
    value = QVariant();
    quint32 streamType = 0;
    // Peeking leaves the type number in place, so QDataStream's own reader can read a plain
    // variant whole; with fewer than four bytes, value stays invalid.
    if (!peekUInt32(stream, &streamType))
        return;
    const int type = metaTypeOf(streamType, stream.version());
    if (streamType == QVariant::Invalid || isPlainVariantType(type)) {
        stream >> value;
        return;
    }
    if (isUserType(streamType, stream.version())) {
        readUserType(stream, value, userTypes);
        return;
    }
    // Depth is checked only for containers, since only they recurse.
    if (depth >= maxDepth) {
        stream.setStatus(QDataStream::ReadCorruptData);
        return;
    }
    if (type != QMetaType::QVariantList && type != QMetaType::QStringList
        && type != QMetaType::QVariantMap && type != QMetaType::QVariantHash) {
        stream.setStatus(QDataStream::ReadCorruptData);
        return;
    }

    // The type number and null flag the peek left behind are consumed here; the flag is read but
    // not used.
    quint8 isNull = 0;
    stream >> streamType;
    if (stream.version() >= QDataStream::Qt_4_2)
        stream >> isNull;
    if (type == QMetaType::QVariantList) {
        QVariantList list;
        readVariantList(stream, list, depth + 1, maxDepth, userTypes);
        value = list;
    } else if (type == QMetaType::QStringList) {
        QStringList list;
        // A string list holds no variants, so it needs no depth.
        readStringList(stream, list);
        value = list;
    } else if (type == QMetaType::QVariantMap) {
        QVariantMap map;
        readVariantDictionary(stream, map, depth + 1, maxDepth, userTypes);
        value = map;
    } else {
        QVariantHash hash;
        readVariantDictionary(stream, hash, depth + 1, maxDepth, userTypes);
        value = hash;
    }
    // A failed container yields an invalid variant rather than its partial contents.
    if (stream.status() != QDataStream::Ok)
        value = QVariant();
}

} // namespace

bool peekUInt32(QDataStream &stream, quint32 *value)
{
    // Peeking does not move the device; a stream with no device counts as too short.
    const QByteArray head = stream.device() ? stream.device()->peek(4) : QByteArray();
    if (head.size() < 4) {
        stream.setStatus(QDataStream::ReadPastEnd);
        return false;
    }
    *value = qFromBigEndian<quint32>(head.constData());
    return true;
}

bool isPlainVariantType(int type)
{
    switch (type) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::QChar:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QBitArray:
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QDateTime:
    case QMetaType::QUrl:
    case QMetaType::QRect:
    case QMetaType::QRectF:
    case QMetaType::QSize:
    case QMetaType::QSizeF:
    case QMetaType::QLine:
    case QMetaType::QLineF:
    case QMetaType::QPoint:
    case QMetaType::QPointF:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::ULong:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::Float:
    case QMetaType::SChar:
    // A colour is a few numbers of fixed size; settings files hold them (a key that an
    // installation changed, whose earlier colour its undo puts back).
    case QMetaType::QColor:
        return true;
    default:
        return false;
    }
}

void readPlainVariant(QDataStream &stream, QVariant &value, int maxDepth)
{
    // With no reader table, every application type is refused.
    readVariant(stream, value, 0, maxDepth, nullptr);
}

void readPlainVariant(QDataStream &stream, QVariant &value, int maxDepth,
                      const PlainUserTypeReaders &userTypes)
{
    readVariant(stream, value, 0, maxDepth, &userTypes);
}

void readPlainVariantList(QDataStream &stream, QVariantList &list, int maxDepth)
{
    // The list itself counts as depth 0, so its elements' containers start at depth 0 too.
    readVariantList(stream, list, 0, maxDepth, nullptr);
}

void readStringList(QDataStream &stream, QStringList &list)
{
    list.clear();
    quint32 count = 0;
    stream >> count;
    // As for variant lists, a large count costs nothing until its strings actually arrive.
    for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
        QString element;
        stream >> element;
        if (stream.status() == QDataStream::Ok)
            list.append(element);
    }
    if (stream.status() != QDataStream::Ok)
        list.clear();
}

} // namespace VexoUpdater
