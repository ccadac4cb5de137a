// The privileged helper's readers of what a connection sends: the command read before the
// connection is authorized, then arguments of the types the commands take. The first byte of
// every argument chooses its type, as a request of any command could carry it.
#include "fuzz/fuzzcommon.h"

#include "installer/privileged/helperprotocol.h"

#include <QBuffer>

using namespace Pakmor::HelperProtocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes = KwFuzz::bytes(data, size);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QDataStream stream(&buffer);
    stream.setVersion(StreamVersion);

    QString command;
    readBoundedString(stream, command, MaxHandshakeString);
    while (stream.status() == QDataStream::Ok && !stream.atEnd()) {
        quint8 type = 0;
        stream >> type;
        switch (type % 8) {
        case 0: {
            QString s;
            readValue(stream, s);
            break;
        }
        case 1: {
            QStringList list;
            readValue(stream, list);
            break;
        }
        case 2: {
            QVariant value;
            readValue(stream, value);
            value.toString();
            break;
        }
        case 3: {
            QVariantList list;
            readValue(stream, list);
            break;
        }
        case 4: {
            QByteArray array;
            readValue(stream, array);
            break;
        }
        case 5: {
            qint64 n = 0;
            readValue(stream, n);
            break;
        }
        case 6: {
            bool b = false;
            readValue(stream, b);
            break;
        }
        default: {
            QString s;
            readBoundedString(stream, s, MaxHandshakeString);
            break;
        }
        }
    }
    return 0;
}
