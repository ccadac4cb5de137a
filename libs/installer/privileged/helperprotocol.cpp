#include "installer/privileged/helperprotocol.h"

#include <QAbstractSocket>
#include <QDeadlineTimer>
#include <QVariantHash>
#include <QVariantMap>
#include <QtEndian>

namespace Pakmor {
namespace HelperProtocol {

namespace {

// Type numbers of QVariant in a version-8 stream (Qt 4 numbering).
enum StreamType : quint32 {
    InvalidType = 0,
    MapType = 8,
    ListType = 9,
    StringListType = 11,
    HashType = 28,
};

// Plain value types whose loading allocates no more than the data that arrived and needs
// no application object of another kind: the numbers, QChar, QString, QByteArray,
// QBitArray, dates and times, QUrl, the geometry types, and Qt 4's long, short, char,
// unsigned variants and float.
bool isPlainType(quint32 type)
{
    switch (type) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7: // bool .. QChar
    case 10:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17: // QString .. QUrl
    case 19:
    case 20:
    case 21:
    case 22:
    case 23:
    case 24:
    case 25:
    case 26: // geometry
    case 129:
    case 130:
    case 131:
    case 132:
    case 133:
    case 134:
    case 135: // long .. float
        return true;
    default:
        return false;
    }
}

bool peekUInt32(QDataStream &stream, quint32 *value)
{
    const QByteArray head = stream.device() ? stream.device()->peek(4) : QByteArray();
    if (head.size() < 4) {
        stream.setStatus(QDataStream::ReadPastEnd);
        return false;
    }
    *value = qFromBigEndian<quint32>(head.constData());
    return true;
}

void readVariant(QDataStream &stream, QVariant &value, int depth);

void readVariantList(QDataStream &stream, QVariantList &list, int depth)
{
    list.clear();
    quint32 count = 0;
    stream >> count;
    for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
        QVariant element;
        readVariant(stream, element, depth);
        if (stream.status() == QDataStream::Ok)
            list.append(element);
    }
    if (stream.status() != QDataStream::Ok)
        list.clear();
}

template<typename Container>
void readVariantDictionary(QDataStream &stream, Container &container, int depth)
{
    container.clear();
    quint32 count = 0;
    stream >> count;
    for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
        QString key;
        QVariant element;
        stream >> key;
        readVariant(stream, element, depth);
        if (stream.status() == QDataStream::Ok)
            container.insert(key, element);
    }
    if (stream.status() != QDataStream::Ok)
        container.clear();
}

void readVariant(QDataStream &stream, QVariant &value, int depth)
{
    value = QVariant();
    quint32 type = 0;
    if (!peekUInt32(stream, &type))
        return;
    if (type == InvalidType || isPlainType(type)) {
        stream >> value;
        return;
    }
    if (depth >= MaxVariantDepth) {
        stream.setStatus(QDataStream::ReadCorruptData);
        return;
    }

    if (type != ListType && type != StringListType && type != MapType && type != HashType) {
        stream.setStatus(QDataStream::ReadCorruptData);
        return;
    }

    quint8 isNull = 0;
    stream >> type >> isNull;
    if (type == ListType) {
        QVariantList list;
        readVariantList(stream, list, depth + 1);
        value = list;
    } else if (type == StringListType) {
        QStringList list;
        readValue(stream, list);
        value = list;
    } else if (type == MapType) {
        QVariantMap map;
        readVariantDictionary(stream, map, depth + 1);
        value = map;
    } else {
        QVariantHash hash;
        readVariantDictionary(stream, hash, depth + 1);
        value = hash;
    }
    if (stream.status() != QDataStream::Ok)
        value = QVariant();
}

} // namespace

QString testAuthorizationKey()
{
    return qEnvironmentVariable(scTestKeyVariable, QStringLiteral("Kitwarden-helper-key"));
}

void readValue(QDataStream &stream, QStringList &list)
{
    list.clear();
    quint32 count = 0;
    stream >> count;
    for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
        QString element;
        stream >> element;
        if (stream.status() == QDataStream::Ok)
            list.append(element);
    }
    if (stream.status() != QDataStream::Ok)
        list.clear();
}

void readValue(QDataStream &stream, QVariant &value)
{
    readVariant(stream, value, 0);
}

void readValue(QDataStream &stream, QVariantList &list)
{
    readVariantList(stream, list, 0);
}

void readBoundedString(QDataStream &stream, QString &string, int maxBytes)
{
    string.clear();
    quint32 length = 0;
    if (!peekUInt32(stream, &length))
        return;
    if (length != 0xffffffff && length > quint32(maxBytes)) {
        stream.setStatus(QDataStream::ReadCorruptData);
        return;
    }
    stream >> string;
}

bool readComplete(QAbstractSocket *socket, QDataStream &stream, int msecs,
                  const std::function<void(QDataStream &)> &read)
{
    forever {
        stream.startTransaction();
        read(stream);
        if (stream.commitTransaction())
            return true;
        if (stream.status() != QDataStream::ReadPastEnd)
            return false;

        // The value is not complete yet. Wait for the peer, then let a large value gather
        // for a moment, so that it is not parsed again from the start for every segment.
        const qint64 had = socket->bytesAvailable();
        if (!socket->waitForReadyRead(msecs))
            return false;
        while (socket->bytesAvailable() < 2 * had && socket->waitForReadyRead(10)) { }
    }
}

QByteArray reply(const QByteArray &block)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(StreamVersion);
    stream << qint32(block.size());
    stream.writeRawData(block.constData(), block.size());
    return bytes;
}

} // namespace HelperProtocol
} // namespace Pakmor
