#include "installer/qtbuildops/persistentsettingswriter.h"

#include "installer/operations/filerewrite.h"
#include "updater/common/xmlrecordutils.h"

#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QVariantList>
#include <QVariantMap>

namespace ProjectExplorer {

namespace {

// Replaces fileName in one step once the whole content is on the disk, as every rewrite of a
// file: a replaced file keeps its permissions (the IDE and other users may have to read it),
// and root's new file never takes the place of another user's (the user's own settings,
// written through the privileged helper, would no longer be theirs); a new one is readable by
// all.
bool writeWhole(const QString &fileName, const QByteArray &data, QString *errorString)
{
    const QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser
        | QFile::WriteUser | QFile::ReadGroup | QFile::ReadOther;
    return Pakmor::replaceFileContent(fileName, data, permissions, errorString);
}

} // namespace

class PersistentSettingsWriter::Private
{
public:
    static void writeValue(QDomElement &parent, const QVariant &value);

    QVariantMap values;
    QString errorString;
};

void PersistentSettingsWriter::Private::writeValue(QDomElement &parent, const QVariant &value)
{
    QDomDocument doc = parent.ownerDocument();
    const int type = value.userType();
    if (type == QMetaType::QStringList || type == QMetaType::QVariantList) {
        QDomElement list = doc.createElement(QStringLiteral("valuelist"));
        list.setAttribute(QStringLiteral("type"), QStringLiteral("QVariantList"));
        const QVariantList items = value.toList();
        for (const QVariant &item : items)
            writeValue(list, item);
        parent.appendChild(list);
    } else if (type == QMetaType::QVariantMap) {
        QDomElement map = doc.createElement(QStringLiteral("valuemap"));
        map.setAttribute(QStringLiteral("type"), QStringLiteral("QVariantMap"));
        const QVariantMap entries = value.toMap();
        for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
            writeValue(map, it.value());
            map.lastChild().toElement().setAttribute(QStringLiteral("key"), it.key());
        }
        parent.appendChild(map);
    } else {
        QDomElement element = doc.createElement(QStringLiteral("value"));
        parent.appendChild(element);
        // XML cannot hold the character of code 0, not even as a reference; the reader takes an
        // empty QChar text for it.
        const bool nullChar = type == QMetaType::QChar && value.toChar().isNull();
        element.appendChild(doc.createTextNode(nullChar ? QString() : value.toString()));
        element.setAttribute(QStringLiteral("type"), QString::fromLatin1(value.typeName()));
    }
}

PersistentSettingsWriter::PersistentSettingsWriter()
    : d(new Private)
{ }

PersistentSettingsWriter::~PersistentSettingsWriter() = default;

void PersistentSettingsWriter::saveValue(const QString &key, const QVariant &value)
{
    d->values.insert(key, value);
}

bool PersistentSettingsWriter::save(const QString &fileName, const QString &docType)
{
    QDomDocument doc(docType);
    QDomElement root = doc.createElement(QStringLiteral("lumidesk"));
    doc.appendChild(root);
    for (auto it = d->values.cbegin(); it != d->values.cend(); ++it) {
        QDomElement data = doc.createElement(QStringLiteral("data"));
        root.appendChild(data);
        VexoUpdater::appendTextElement(doc, data, QStringLiteral("variable"), it.key());
        Private::writeValue(data, it.value());
    }
    // A character XML cannot hold would make the whole file unreadable for the IDE and for the
    // next registration.
    VexoUpdater::replaceCharactersXmlCannotHold(doc, fileName);

    d->errorString.clear();
    return writeWhole(fileName, VexoUpdater::documentText(doc, 1).toUtf8(), &d->errorString);
}

QString PersistentSettingsWriter::errorString() const
{
    return d->errorString;
}

} // namespace ProjectExplorer
