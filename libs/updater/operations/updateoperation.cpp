#include "updater/operations/updateoperation.h"

#include "updater/records/application.h"
#include "updater/common/plainvariant.h"
#include "updater/common/untrustedxml.h"
#include "updater/common/xmlrecordutils.h"
#include "updater/files/fileaccess.h"

#include <QBuffer>
#include <QDataStream>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <QtDebug>

#include <algorithm>

namespace VexoUpdater {

namespace {

// Stored operations keep one binary format whatever Qt version writes or reads them.
const QDataStream::Version StreamVersion = QDataStream::Qt_4_8;

QString typeName(const QVariant &value)
{
    if (value.type() == QVariant::UserType)
        return QStringLiteral("UserType");
    return QString::fromLatin1(QVariant::typeToName(value.type()));
}

// Lists and maps of stored values nest a level or two; this only bounds the reader's recursion.
const int MaxOperationValueDepth = 32;

// A value whose type the reader tries to take from its string form, but whose string form does
// not give it back exactly, is stored as data-stream text whatever its type, and its element
// says so with form="datastream": a byte array that is no UTF-8 text (its string form holds
// U+FFFD where its bytes were), a character, a null date or time. The reader cannot tell such
// text from a string form by itself (Base64 text converts to a byte array as well), and no
// record written before carries the attribute, so those read as they always did.
const QLatin1String FormAttribute("form");
const QLatin1String DataStreamForm("datastream");

bool isContainerType(int type)
{
    return type == QVariant::List || type == QVariant::StringList || type == QVariant::Map
        || type == QVariant::Hash;
}

QByteArray dataStreamBytes(const QVariant &value)
{
    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    stream.setVersion(StreamVersion);
    stream << value;
    return data;
}

QString dataStreamText(const QVariant &value)
{
    return QString::fromLatin1(dataStreamBytes(value).toBase64());
}

// The value that the string form text of a value of type reads back as (false when it does not
// convert). A value element without text reads as a null string: an empty text is an empty
// string all the same, as a settings file's empty value is.
bool fromStringForm(const QString &text, int type, QVariant *value)
{
    *value = QVariant(text.isNull() ? QString(QLatin1String("")) : text);
    return value->convert(type);
}

// The text of value and whether it is data-stream text that the reader would otherwise take
// for a string form.
QString valueText(const QVariant &value, bool *dataStreamMarked)
{
    *dataStreamMarked = false;
    const QVariant::Type type = value.type();
    if (isContainerType(type) || type == QVariant::UserType
        || !value.canConvert(QMetaType::QString)) {
        return dataStreamText(value);
    }
    // Compared as the data stream holds them: QVariant's own comparison takes numbers that
    // are close enough for equal, and a null string or byte array for an empty one.
    const QString text = value.toString();
    QVariant back;
    const QByteArray data = dataStreamBytes(value);
    if (fromStringForm(text, value.userType(), &back) && dataStreamBytes(back) == data)
        return text;
    *dataStreamMarked = true;
    return QString::fromLatin1(data.toBase64());
}

// Stored values are read back from files this process did not necessarily write (a damaged or
// crafted data file), so only plain types and lists and maps of them are built
// (plainvariant.h); any other type reads as invalid, which refused says.
QVariant valueFromText(const QString &name, const QString &typeName, const QString &text,
                       bool dataStreamMarked, bool *refused = nullptr)
{
    const int type = QVariant::nameToType(typeName.toLatin1().constData());
    const bool container = isContainerType(type);
    const bool named = type != QVariant::Invalid && type != QVariant::UserType;
    const auto refuse =
        [&] {
            if (refused) {
                *refused = true;
            } else {
                qWarning().noquote()
                    << QStringLiteral("Stored value \"%1\" of type \"%2\" is damaged or of a type "
                                      "that is not read back: it reads as invalid.")
                           .arg(name, typeName);
            }
            return QVariant();
        };
    if (refused)
        *refused = false;
    if (named && !container && !isPlainVariantType(type))
        return refuse();
    if (named && !container && !dataStreamMarked) {
        QVariant value;
        if (fromStringForm(text, type, &value))
            return value;
    }

    QVariant result;
    QDataStream stream(QByteArray::fromBase64(text.toLatin1()));
    stream.setVersion(StreamVersion);
    readPlainVariant(stream, result, MaxOperationValueDepth);
    if (stream.status() != QDataStream::Ok)
        return refuse();
    return result;
}

struct StoredValue
{
    QString name;
    QString type;
    QString text;
    bool dataStreamMarked = false;
};

// Whether xml may be read by the stream reader (readPlainForm()): no reference, carriage
// return, comment, CDATA, declaration or processing instruction (but the XML declaration at the
// start), and no start tag that gives more than MaxXmlAttributes attributes, as far as its '='
// outside the quoted values tell (one is an error for the stream reader anywhere else there).
// The stream reader compares each attribute of an element with every other one: 80,000 of them
// took 39 seconds. A document past the bound goes to the DOM, whose reading refuses it. One
// look at each character: the record of a large installation is megabytes of text.
bool isPlainFormText(const QString &xml)
{
    const QChar *const begin = xml.constData();
    const QChar *const end = begin + xml.size();
    bool inTag = false;
    ushort quote = 0;
    int attributes = 0;
    for (const QChar *c = begin; c != end; ++c) {
        const ushort u = c->unicode();
        if (u == '&' || u == '\r')
            return false;
        if (u == '<') {
            if (c + 1 != end
                && (c[1] == QLatin1Char('!') || (c[1] == QLatin1Char('?') && c != begin))) {
                return false;
            }
            if (quote == 0) {
                inTag = true;
                attributes = 0;
            }
        } else if (quote != 0) {
            if (u == quote)
                quote = 0;
        } else if (!inTag) {
            continue;
        } else if (u == '>') {
            inTag = false;
        } else if (u == '"' || u == '\'') {
            quote = u;
        } else if (u == '=' && ++attributes > MaxXmlAttributes) {
            return false;
        }
    }
    return true;
}

// XML cannot hold some characters in any form (xmlrecordutils.h), yet a file name may hold a
// control character, and an operation must undo the very file it made. So an argument or value
// whose texts hold such a character (or that the DOM would drop, below) is stored with an
// escape of the record's own: its element carries escaped="1", each backslash of its texts is
// doubled and each such character is written as a backslash, "u" and the four hexadecimal
// digits of its UTF-16 unit (so a lone surrogate keeps its value). An element without the
// attribute, as every record written before has them, reads as it always did.
const QLatin1String EscapedAttribute("escaped");
const QLatin1String EscapedValue("1");

QString escapedUnit(QChar c)
{
    return QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
}

// The DOM drops a text of white space alone (a file name " ", a tab): such a text is escaped
// whole. Its parser counts as white space what QChar::isSpace() does, the Unicode spaces
// (U+00A0, U+2000 to U+200A, U+3000, ...) and line and paragraph separators too.
bool isOnlyWhiteSpace(const QString &text)
{
    if (text.isEmpty())
        return false;
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
}

bool needsEscape(const QString &text)
{
    return isOnlyWhiteSpace(text) || indexOfCharacterXmlCannotHold(text) >= 0;
}

QString escapedText(const QString &text)
{
    if (isOnlyWhiteSpace(text)) {
        QString result;
        for (const QChar c : text)
            result += escapedUnit(c);
        return result;
    }
    QString result;
    result.reserve(text.size() + 16);
    int plainFrom = 0;
    const auto appendPlain = [&](int to) {
        for (int i = plainFrom; i < to; ++i) {
            if (text.at(i) == QLatin1Char('\\'))
                result += QLatin1Char('\\');
            result += text.at(i);
        }
    };
    for (int i = indexOfCharacterXmlCannotHold(text); i >= 0;
         i = indexOfCharacterXmlCannotHold(text, i + 1)) {
        appendPlain(i);
        result += escapedUnit(text.at(i));
        plainFrom = i + 1;
    }
    appendPlain(text.size());
    return result;
}

// A backslash that starts neither escape stays as it is: a damaged record still reads.
QString unescapedText(const QString &text)
{
    if (!text.contains(QLatin1Char('\\')))
        return text;
    const auto hexDigit = [](QChar c) {
        const ushort u = c.unicode();
        return (u >= '0' && u <= '9') ? int(u - '0')
            : (u >= 'a' && u <= 'f')  ? int(u - 'a' + 10)
            : (u >= 'A' && u <= 'F')  ? int(u - 'A' + 10)
                                      : -1;
    };
    QString result;
    result.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\\') && i + 1 < text.size()) {
            if (text.at(i + 1) == QLatin1Char('\\')) {
                result += c;
                ++i;
                continue;
            }
            if (text.at(i + 1) == QLatin1Char('u') && i + 5 < text.size()) {
                int unit = 0;
                for (int k = i + 2; k < i + 6 && unit >= 0; ++k)
                    unit = hexDigit(text.at(k)) < 0 ? -1 : unit * 16 + hexDigit(text.at(k));
                if (unit >= 0) {
                    result += QChar(ushort(unit));
                    i += 5;
                    continue;
                }
            }
        }
        result += c;
    }
    return result;
}

// Reads the form toXml() writes with a stream reader: the maintenance tool reads every
// operation of its record before it can undo the first, and the largest of them hold every
// file an archive put down, which a DOM parses many times slower. Only plain text is taken
// this way; whatever else a stored document holds (references, CDATA, comments, nested or
// whitespace-only content, a syntax error) returns false, and the DOM reads the document as
// it always did, so that both ways give the same operation.
bool readPlainForm(const QString &xml, QStringList *arguments, QList<StoredValue> *values)
{
    // References, carriage returns, comments, CDATA, declarations and processing instructions
    // (but the XML declaration at the start) are left to the DOM.
    if (!isPlainFormText(xml))
        return false;
    QXmlStreamReader reader(xml);
    reader.setNamespaceProcessing(false);
    bool seenArguments = false;
    bool seenValues = false;
    // The text of the element the reader stands on; false for anything but plain text.
    const auto readText = [&reader](QString *text) {
        text->clear();
        while (!reader.atEnd()) {
            switch (reader.readNext()) {
            case QXmlStreamReader::Characters:
                if (reader.isWhitespace() || reader.isCDATA())
                    return false;
                text->append(reader.text());
                break;
            case QXmlStreamReader::EndElement:
                return true;
            default:
                return false;
            }
        }
        return false;
    };
    // The stream reader turns a tab or line break of an attribute into a space, the DOM keeps
    // it: a space may stand for either.
    const auto plainAttribute = [&reader](const QString &name, QString *value) {
        *value = reader.attributes().value(name).toString();
        return !value->contains(QLatin1Char(' '));
    };

    if (reader.readNextStartElement()) {
        while (reader.readNextStartElement()) {
            const QStringRef section = reader.qualifiedName();
            const bool isArguments = section == QLatin1String("arguments") && !seenArguments;
            const bool isValues = section == QLatin1String("values") && !seenValues;
            if (!isArguments && !isValues) {
                reader.skipCurrentElement();
                continue;
            }
            seenArguments = seenArguments || isArguments;
            seenValues = seenValues || isValues;
            const QLatin1String entry(isArguments ? "argument" : "value");
            while (reader.readNextStartElement()) {
                if (reader.qualifiedName() != entry) {
                    reader.skipCurrentElement();
                    continue;
                }
                StoredValue value;
                const bool escaped = reader.attributes().value(EscapedAttribute) == EscapedValue;
                value.dataStreamMarked = reader.attributes().value(FormAttribute) == DataStreamForm;
                if (!isArguments
                    && (!plainAttribute(QStringLiteral("name"), &value.name)
                        || !plainAttribute(QStringLiteral("type"), &value.type))) {
                    return false;
                }
                if (!readText(&value.text))
                    return false;
                if (escaped) {
                    value.name = unescapedText(value.name);
                    value.text = unescapedText(value.text);
                }
                if (isArguments)
                    arguments->append(value.text);
                else
                    values->append(value);
            }
        }
    }
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}

} // namespace

class UpdateOperation::Private
{
public:
    QString name;
    QStringList arguments;
    QString errorString;
    int error = NoError;
    Application *application = nullptr;
    QVariantMap values;
    QStringList delayedDeletionFiles;
};

UpdateOperation::UpdateOperation()
    : d(new Private)
{ }

UpdateOperation::~UpdateOperation()
{
    // The application object deletes the files that were moved aside at its next start.
    Application *app = Application::instance();
    if (app && !d->delayedDeletionFiles.isEmpty())
        app->addFilesForDelayedDeletion(d->delayedDeletionFiles);
}

QString UpdateOperation::name() const
{
    return d->name;
}

void UpdateOperation::setName(const QString &name)
{
    d->name = name;
}

QString UpdateOperation::operationCommand() const
{
    return QStringLiteral("%1 %2").arg(d->name, d->arguments.join(QLatin1Char(' ')));
}

QStringList UpdateOperation::arguments() const
{
    return d->arguments;
}

void UpdateOperation::setArguments(const QStringList &args)
{
    d->arguments = args;
}

int UpdateOperation::error() const
{
    return d->error;
}

QString UpdateOperation::errorString() const
{
    return d->errorString;
}

void UpdateOperation::setError(int error, const QString &errorString)
{
    d->error = error;
    if (!errorString.isNull())
        d->errorString = errorString;
}

void UpdateOperation::setErrorString(const QString &errorString)
{
    d->errorString = errorString;
}

QVariant UpdateOperation::value(const QString &name) const
{
    return d->values.value(name);
}

void UpdateOperation::setValue(const QString &name, const QVariant &value)
{
    d->values.insert(name, value);
}

bool UpdateOperation::hasValue(const QString &name) const
{
    return d->values.contains(name);
}

void UpdateOperation::clearValue(const QString &name)
{
    d->values.remove(name);
}

Application *UpdateOperation::application() const
{
    return d->application;
}

void UpdateOperation::setApplication(Application *application)
{
    d->application = application;
}

void UpdateOperation::clear()
{
    d->arguments.clear();
    d->application = nullptr;
}

QStringList UpdateOperation::filesForDelayedDeletion() const
{
    return d->delayedDeletionFiles;
}

void UpdateOperation::registerForDelayedDeletion(const QStringList &files)
{
    d->delayedDeletionFiles += files;
}

bool UpdateOperation::deleteFileNowOrLater(const QString &file, QString *errorString)
{
    if (file.isEmpty())
        return true;
    // What a link now leads to outside the undo target is neither removed nor moved away.
    if (!FileAccess::staysInUndoTarget(file, errorString))
        return false;
    // A file in use cannot always be removed; it is moved out of the way and deleted at the
    // next start. It gets a hidden name beside itself, in the folder the removal reached (never
    // through a link, which leaves the file where it is): the next start deletes only what lies
    // inside its installation, and a rename never has to copy the file to another file system.
    QString movedTo;
    QString reason;
    const FileAccess::Removal done
        = FileAccess::Judged::removeOrMoveAside(file, false, &movedTo, &reason);
    if (errorString)
        *errorString = reason;
    switch (done) {
    case FileAccess::Removal::Removed:
        return true;
    case FileAccess::Removal::MovedAside:
        registerForDelayedDeletion(QStringList(movedTo));
        return true;
    case FileAccess::Removal::FolderThere:
        // A folder in the file's place (somebody's own, made since) is not the file: it stays
        // where it is, under its own name, and counts as left. Moved aside, it would be lost to
        // its owner, and the next start could delete nothing but files.
        FileAccess::noteLeft(FileAccess::LeftEntry { file, reason, false, true });
        return false;
    default:
        return false;
    }
}

namespace {
// What the link that a perform moved holds; the owner of anything else it moved.
const QString scMovedLink = QStringLiteral("movedlink");
const QString scMovedOwner = QStringLiteral("movedowner");
} // namespace

void UpdateOperation::keepMovedEntry(const QString &path)
{
    const QString link = FileAccess::linkText(path);
    if (!link.isNull())
        setValue(scMovedLink, link);
    else
        setValue(scMovedOwner, QFileInfo(path).ownerId());
}

QString UpdateOperation::notTheMovedEntry(const QString &path, const QString &source) const
{
    const QFileInfo found(path);
    if (found.isSymLink()) {
        const QString moved = value(scMovedLink).toString();
        if (moved.isEmpty() || FileAccess::linkText(path) != moved) {
            return tr("a link was put in the place of the file moved there; it is not moved back "
                      "to %1")
                .arg(source);
        }
    } else if (hasValue(scMovedOwner) && found.ownerId() != value(scMovedOwner).toUInt()) {
        return tr("a file of another user was put in the place of the file moved there; it is "
                  "not moved back to %1")
            .arg(source);
    }
    return QString();
}

QDomDocument UpdateOperation::toXml() const
{
    QDomDocument doc;
    QDomElement root = doc.createElement(QStringLiteral("operation"));
    doc.appendChild(root);

    // This document is what gets stored (as documentText() writes it), so each text that holds
    // a character a reader would stop at is escaped.
    QDomElement args = doc.createElement(QStringLiteral("arguments"));
    for (const QString &arg : qAsConst(d->arguments)) {
        QDomElement argument = doc.createElement(QStringLiteral("argument"));
        const bool escape = needsEscape(arg);
        if (escape)
            argument.setAttribute(EscapedAttribute, EscapedValue);
        argument.appendChild(doc.createTextNode(escape ? escapedText(arg) : arg));
        args.appendChild(argument);
    }
    root.appendChild(args);

    if (!d->values.isEmpty()) {
        QDomElement values = doc.createElement(QStringLiteral("values"));
        for (auto it = d->values.cbegin(); it != d->values.cend(); ++it) {
            QDomElement value = doc.createElement(QStringLiteral("value"));
            bool dataStreamMarked = false;
            const QString text = valueText(it.value(), &dataStreamMarked);
            const bool escape = needsEscape(it.key()) || needsEscape(text);
            if (escape)
                value.setAttribute(EscapedAttribute, EscapedValue);
            if (dataStreamMarked)
                value.setAttribute(FormAttribute, DataStreamForm);
            value.setAttribute(QStringLiteral("name"), escape ? escapedText(it.key()) : it.key());
            value.setAttribute(QStringLiteral("type"), typeName(it.value()));
            value.appendChild(doc.createTextNode(escape ? escapedText(text) : text));
            values.appendChild(value);
        }
        root.appendChild(values);
    }
    return doc;
}

bool UpdateOperation::readsBackExactly(const QVariant &value)
{
    bool dataStreamMarked = false;
    const QString text = valueText(value, &dataStreamMarked);
    bool refused = false;
    const QVariant back
        = valueFromText(QString(), typeName(value), text, dataStreamMarked, &refused);
    return !refused && back.userType() == value.userType()
        && dataStreamBytes(back) == dataStreamBytes(value);
}

bool UpdateOperation::fromXml(const QString &xml)
{
    QStringList arguments;
    QList<StoredValue> values;
    if (readPlainForm(xml, &arguments, &values)) {
        d->arguments = arguments;
        d->values.clear();
        for (const StoredValue &value : qAsConst(values))
            d->values.insert(
                value.name,
                valueFromText(value.name, value.type, value.text, value.dataStreamMarked));
        return true;
    }

    QDomDocument doc;
    QString message;
    int line = 0;
    int column = 0;
    if (!setUntrustedContent(&doc, xml, &message, &line, &column)) {
        qWarning().noquote() << QStringLiteral(
                                    "Error parsing xml error= \"%1\" line= %2 column= %3")
                                    .arg(message)
                                    .arg(line)
                                    .arg(column);
        return false;
    }
    return fromXml(doc);
}

bool UpdateOperation::fromXml(const QDomDocument &doc)
{
    const QDomElement root = doc.documentElement();

    QStringList args;
    const QDomNodeList argNodes = root.firstChildElement(QStringLiteral("arguments")).childNodes();
    for (int i = 0; i < argNodes.count(); ++i) {
        const QDomElement e = argNodes.at(i).toElement();
        if (!e.isNull() && e.tagName() == QLatin1String("argument"))
            args.append(e.attribute(EscapedAttribute) == EscapedValue ? unescapedText(e.text())
                                                                      : e.text());
    }
    d->arguments = args;

    d->values.clear();
    const QDomNodeList valueNodes = root.firstChildElement(QStringLiteral("values")).childNodes();
    for (int i = 0; i < valueNodes.count(); ++i) {
        const QDomElement e = valueNodes.at(i).toElement();
        if (e.isNull() || e.tagName() != QLatin1String("value"))
            continue;
        const bool escaped = e.attribute(EscapedAttribute) == EscapedValue;
        const QString stored = e.attribute(QStringLiteral("name"));
        const QString name = escaped ? unescapedText(stored) : stored;
        d->values.insert(name,
                         valueFromText(name, e.attribute(QStringLiteral("type")),
                                       escaped ? unescapedText(e.text()) : e.text(),
                                       e.attribute(FormAttribute) == DataStreamForm));
    }
    return true;
}

} // namespace VexoUpdater
