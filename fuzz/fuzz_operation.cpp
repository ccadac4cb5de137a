// Stored operations as the maintenance tool restores them: an operation's XML and the values
// in it. The first byte chooses: even, the rest is the XML of the operation that byte names;
// odd, the rest is one value in its stored binary form, put into an operation's XML the way
// the writer stores lists. Whatever was read must be written back as XML that reads again.
#include "fuzz/fuzzcommon.h"

#include "updater/operations/updateoperation.h"
#include "updater/operations/updateoperationfactory.h"
#include "updater/common/xmlrecordutils.h"

#include <QScopedPointer>
#include <QStringList>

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
    return 0;
}
