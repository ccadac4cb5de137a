/*
 * Parses one of the IDE's XML settings files into a flat map from key to QVariant. load() checks
 * the root element and passes each "data" element to readValues(), which takes the key from the
 * "variable" child and the value from the other child through readValue(). readValue() recurses
 * through lists and maps. restoreValue() and restoreValues() then serve the map.
 */
#include "installer/qtbuildops/persistentsettingsreader.h"

#include "updater/files/fileaccess.h"

#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QVariantList>

namespace ProjectExplorer {

class PersistentSettingsReader::Private
{
public:
    void readValues(const QDomElement &data);
    QVariant readValue(const QDomElement &element) const;

    QVariantMap values;
};

void PersistentSettingsReader::Private::readValues(const QDomElement &data)
{
    // Later children win. A data entry without a variable stores its value under the empty key,
    // one without a value stores an invalid QVariant, and a repeated key replaces the earlier
    // entry.
    QString key;
    QVariant value;
    for (QDomElement child = data.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        if (child.tagName() == QLatin1String("variable"))
            key = child.text();
        else
            value = readValue(child);
    }
    values.insert(key, value);
}

QVariant PersistentSettingsReader::Private::readValue(const QDomElement &element) const
{
    const QString tag = element.tagName();
    if (tag == QLatin1String("value")) {
        const QString type = element.attribute(QStringLiteral("type"));
        const QString text = element.text();
        // The writer stores the character of code 0 as an empty text: XML cannot hold it.
        if (type == QLatin1String("QChar"))
            return QVariant(text.isEmpty() ? QChar() : text.at(0));
        // Any other type is converted from the text by its name, so type "int" with text "42"
        // gives the int 42. An unknown type name gives an invalid value.
        const QVariant::Type target = QVariant::nameToType(type.toLatin1().constData());
        if (target == QVariant::Invalid)
            return QVariant();
        QVariant result(text);
        result.convert(target);
        return result;
    }
    if (tag == QLatin1String("valuelist")) {
        QVariantList list;
        for (QDomElement child = element.firstChildElement(); !child.isNull();
             child = child.nextSiblingElement()) {
            list.append(readValue(child));
        }
        return list;
    }
    if (tag == QLatin1String("valuemap")) {
        QVariantMap map;
        for (QDomElement child = element.firstChildElement(); !child.isNull();
             child = child.nextSiblingElement()) {
            // Each child is stored under its key attribute; a child without one goes under the
            // empty key, and a repeated key keeps the last value.
            map.insert(child.attribute(QStringLiteral("key")), readValue(child));
        }
        return map;
    }
    return QVariant();
}

PersistentSettingsReader::PersistentSettingsReader()
    : d(new Private)
{ }

PersistentSettingsReader::~PersistentSettingsReader() = default;

bool PersistentSettingsReader::load(const QString &fileName)
{
    // Cleared first, so a failed load leaves no values from an earlier load.
    d->values.clear();

    QFile file(fileName);
    if (!FileAccess::open(&file, QIODevice::ReadOnly))
        return false;
    QDomDocument doc;
    if (!doc.setContent(&file))
        return false;
    const QDomElement root = doc.documentElement();
    if (root.tagName() != QLatin1String("lumidesk"))
        return false;

    for (QDomElement child = root.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        if (child.tagName() == QLatin1String("data"))
            d->readValues(child);
    }
    return true;
}

QVariant PersistentSettingsReader::restoreValue(const QString &key) const
{
    return d->values.value(key);
}

QVariantMap PersistentSettingsReader::restoreValues() const
{
    return d->values;
}

} // namespace ProjectExplorer
