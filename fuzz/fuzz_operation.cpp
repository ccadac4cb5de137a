// Stored operations as the maintenance tool restores them: an operation's XML and the values
// in it. The first byte chooses: even, the rest is the XML of the operation that byte names;
// odd, the rest is one value in its stored binary form, put into an operation's XML the way
// the writer stores lists. Whatever was read must be written back as XML that reads again,
// into the same arguments and the same values, byte for byte as a data stream holds them.
#include "fuzz/fuzzcommon.h"

#include "updater/operations/updateoperation.h"
#include "updater/operations/updateoperationfactory.h"
#include "updater/common/xmlrecordutils.h"

#include <QDataStream>
#include <QDomDocument>
#include <QScopedPointer>
#include <QStringList>

namespace {

// The value as a data stream holds it. An empty text or byte array of a value's own (not in a
// list) is written as an empty element, which reads back as a null one: the XML has no
// difference, nor has anything that uses the value.
QByteArray streamed(QVariant value)
{
    if (value.type() == QVariant::String && value.toString().isEmpty())
        value = QVariant(QString());
    if (value.type() == QVariant::ByteArray && value.toByteArray().isEmpty())
        value = QVariant(QByteArray());
    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_4_8);
    stream << value;
    return data;
}

// The names of the values of op, as its document has them (an escaped name as it is stored:
// it names no value, here and in the copy alike).
QStringList valueNames(const VexoUpdater::UpdateOperation &op)
{
    QStringList names;
    const QDomNodeList values = op.toXml()
                                    .documentElement()
                                    .firstChildElement(QStringLiteral("values"))
                                    .elementsByTagName(QStringLiteral("value"));
    for (int i = 0; i < values.count(); ++i)
        names.append(values.at(i).toElement().attribute(QStringLiteral("name")));
    return names;
}

} // namespace

static const QStringList sNames { QStringLiteral("Copy"),          QStringLiteral("Move"),
                                  QStringLiteral("Delete"),        QStringLiteral("Mkdir"),
                                  QStringLiteral("Rmdir"),         QStringLiteral("AppendFile"),
                                  QStringLiteral("PrependFile"),   QStringLiteral("Execute"),
                                  QStringLiteral("UpdatePackage"), QStringLiteral("UpdateCompat") };

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray rest = KwFuzz::bytes(data + 1, size - 1);
    const QString name = sNames.at((data[0] >> 1) % sNames.size());
    QString xml;
    if (data[0] & 1) {
        xml = QStringLiteral("<operation><arguments/><values><value name=\"v\" "
                             "type=\"QVariantList\">%1</value></values></operation>")
                  .arg(QString::fromLatin1(rest.toBase64()));
    } else {
        xml = QString::fromUtf8(rest);
    }

    QScopedPointer<VexoUpdater::UpdateOperation> op(
        VexoUpdater::UpdateOperationFactory::instance().create(name));
    if (!op)
        KwFuzz::fail(QStringLiteral("operation %1 is not registered").arg(name));
    if (!op->fromXml(xml))
        return 0;
    op->value(QStringLiteral("v")).toString();

    const QString stored = VexoUpdater::documentText(op->toXml());
    QScopedPointer<VexoUpdater::UpdateOperation> restored(
        VexoUpdater::UpdateOperationFactory::instance().create(name));
    if (!restored->fromXml(stored))
        KwFuzz::fail(QStringLiteral("a stored operation does not read back:\n") + stored);
    if (restored->arguments() != op->arguments())
        KwFuzz::fail(QStringLiteral("a stored operation's arguments changed:\n") + stored);
    const QStringList names = valueNames(*op);
    for (const QString &valueName : names) {
        if (streamed(restored->value(valueName)) != streamed(op->value(valueName)))
            KwFuzz::fail(
                QStringLiteral("a stored operation's value \"%1\" changed:\n").arg(valueName)
                + stored);
    }
    return 0;
}
