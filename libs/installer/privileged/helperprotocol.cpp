/*
 * Encodes and checks the helper's wire data: the port announcement line, user ids, bounded readers
 * of values from the peer, and reply frames. readComplete reruns a reader inside a QDataStream
 * transaction until the whole value has arrived, so any reader passed to it must be safe to repeat
 * from the start.
 */
#include "installer/privileged/helperprotocol.h"

#include "updater/common/plainvariant.h"

#include <QAbstractSocket>
#include <QDeadlineTimer>

namespace Pakmor {
namespace HelperProtocol {

QString testAuthorizationKey()
{
    return qEnvironmentVariable(scTestKeyVariable, QStringLiteral("Kitwarden-helper-key"));
}

bool parseUserId(const QString &text, uint *userId)
{
    bool ok = false;
    // toUInt accepts only a decimal number that fits; on failure *userId is left untouched.
    const uint id = text.toUInt(&ok);
    if (ok)
        *userId = id;
    return ok;
}

namespace {
const QByteArray scListeningPrefix("kitwarden helper listens on port ");
}

QByteArray listeningLine(quint16 port)
{
    return scListeningPrefix + QByteArray::number(port);
}

bool parseListeningLine(const QByteArray &line, quint16 *port)
{
    if (!line.startsWith(scListeningPrefix))
        return false;
    bool ok = false;
    // Example: "…port 30012" gives 30012, while "…port 0" or "…port 70000" is refused; trimmed()
    // drops a trailing newline.
    const uint value = line.mid(scListeningPrefix.size()).trimmed().toUInt(&ok);
    if (!ok || value == 0 || value > 0xffff)
        return false;
    *port = quint16(value);
    return true;
}

void readValue(QDataStream &stream, QStringList &list)
{
    VexoUpdater::readStringList(stream, list);
}

void readValue(QDataStream &stream, QVariant &value)
{
    VexoUpdater::readPlainVariant(stream, value, MaxVariantDepth);
}

void readValue(QDataStream &stream, QVariantList &list)
{
    VexoUpdater::readPlainVariantList(stream, list, MaxVariantDepth);
}

void readBoundedString(QDataStream &stream, QString &string, int maxBytes)
{
    string.clear();
    quint32 length = 0;
    if (!VexoUpdater::peekUInt32(stream, &length))
        return;
    // 0xffffffff is QDataStream's marker for a null string, which carries no characters and so is
    // let through.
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
    // writeRawData adds no second length prefix, unlike operator<<, so a 5-byte block gives 9
    // bytes.
    stream.writeRawData(block.constData(), block.size());
    return bytes;
}

} // namespace HelperProtocol
} // namespace Pakmor
