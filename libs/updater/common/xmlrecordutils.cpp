#include "updater/common/xmlrecordutils.h"

#include "updater/common/untrustedxml.h"
#include "updater/files/fileaccess.h"

#include <QDomNamedNodeMap>
#include <QFile>
#include <QtDebug>
#include <QSaveFile>
#include <QTextCodec>
#include <QTextStream>

#include <algorithm>

namespace VexoUpdater {

namespace {

// Whether the DOM writes text as it stands: it escapes '<', '&' and carriage returns in a text,
// and '>' after "]]".
bool writtenAsItStands(const QString &text)
{
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u == '<' || u == '&' || u == '\r' || u == '>')
            return false;
    }
    return true;
}

// Writes node the way Qt's DOM does (same indentation, line ends and escaping), except that an
// element's attributes come in the order of their names. Escaping is left to the DOM itself:
// attributes, text that needs it and every other kind of node are written by their own save().
void saveNode(QTextStream &s, const QDomNode &node, int depth, int indent)
{
    // A text with nothing to escape goes out as it is: the DOM's own writer asks the codec about
    // each of its characters in turn, and the record of an installation holds every file's name
    // (the record of 10,000 files took a tenth of the installation's time).
    if (node.nodeType() == QDomNode::TextNode) {
        const QString text = node.nodeValue();
        if (writtenAsItStands(text)) {
            s << text;
            return;
        }
    }
    const QString margin(indent < 1 ? 0 : depth * indent, QLatin1Char(' '));
    const bool afterText = node.previousSibling().isText();
    const bool beforeText = node.nextSibling().isText();

    if (node.isComment()) {
        if (!afterText)
            s << margin;
        const QString value = node.nodeValue();
        s << "<!--" << value;
        if (value.endsWith(QLatin1Char('-')))
            s << ' ';
        s << "-->";
        if (!beforeText)
            s << '\n';
        return;
    }

    // Namespaced elements keep the DOM's own writer: none of our documents has them.
    const QDomElement element = node.toElement();
    if (element.isNull() || !element.namespaceURI().isNull()) {
        node.save(s, indent);
        return;
    }

    if (!afterText)
        s << margin;
    s << '<' << element.tagName();

    const QDomNamedNodeMap attributes = element.attributes();
    QList<QDomAttr> sorted;
    for (int i = 0; i < attributes.count(); ++i)
        sorted.append(attributes.item(i).toAttr());
    std::sort(sorted.begin(), sorted.end(),
              [](const QDomAttr &a, const QDomAttr &b) { return a.name() < b.name(); });
    for (const QDomAttr &attribute : qAsConst(sorted)) {
        s << ' ';
        attribute.save(s, indent);
    }

    if (element.hasChildNodes()) {
        s << '>';
        if (!element.firstChild().isText() && indent != -1)
            s << '\n';
        for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling())
            saveNode(s, child, depth + 1, indent);
        if (!element.lastChild().isText())
            s << margin;
        s << "</" << element.tagName() << '>';
    } else {
        s << "/>";
    }
    if (!beforeText && indent != -1)
        s << '\n';
}

// The text with each character XML 1.0 cannot hold replaced by U+FFFD; count says how many.
QString xmlText(const QString &text, int *count)
{
    *count = 0;
    QString result = text;
    for (int i = indexOfCharacterXmlCannotHold(text); i >= 0;
         i = indexOfCharacterXmlCannotHold(text, i + 1)) {
        result[i] = QChar::ReplacementCharacter;
        ++*count;
    }
    return result;
}

void warnReplaced(const QString &what, int count, const QString &where)
{
    qWarning().noquote() << QStringLiteral("%1: %2 character(s) that XML cannot hold replaced "
                                           "by U+FFFD in %3")
                                .arg(what)
                                .arg(count)
                                .arg(where);
}

} // namespace

int indexOfCharacterXmlCannotHold(const QString &text, int from)
{
    for (int i = qMax(0, from); i < text.size(); ++i) {
        const ushort c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        const bool allowed = c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c < 0xd800)
            || (c >= 0xe000 && c <= 0xfffd);
        if (!allowed)
            return i;
    }
    return -1;
}

void replaceCharactersXmlCannotHold(QDomNode node, const QString &what)
{
    int count = 0;
    // QDomNode::isCharacterData() is false for a CDATA section, though it holds text too.
    if (node.isCharacterData() || node.isCDATASection()) {
        QDomCharacterData data
            = node.isCDATASection() ? node.toCDATASection() : node.toCharacterData();
        const QString text = xmlText(data.data(), &count);
        if (count > 0) {
            data.setData(text);
            warnReplaced(what, count,
                         QStringLiteral("the text of <%1>").arg(node.parentNode().nodeName()));
        }
        return;
    }
    if (node.isElement()) {
        const QDomNamedNodeMap attributes = node.attributes();
        for (int i = 0; i < attributes.count(); ++i) {
            QDomAttr attribute = attributes.item(i).toAttr();
            const QString value = xmlText(attribute.value(), &count);
            if (count > 0) {
                attribute.setValue(value);
                warnReplaced(
                    what, count,
                    QStringLiteral("attribute %1 of <%2>").arg(attribute.name(), node.nodeName()));
            }
        }
    }
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling())
        replaceCharactersXmlCannotHold(child, what);
}

QDomElement appendTextElement(QDomDocument &doc, QDomElement &parent, const QString &tag,
                              const QString &text)
{
    QDomElement element = doc.createElement(tag);
    element.appendChild(doc.createTextNode(text));
    parent.appendChild(element);
    return element;
}

QString documentText(const QDomDocument &doc, int indent)
{
    QString text;
    QTextStream s(&text, QIODevice::WriteOnly);
    // The DOM writes its documents as UTF-8 and escapes only what that cannot hold: nothing.
    s.setCodec(QTextCodec::codecForName("UTF-8"));
    // As the DOM does: a document type follows the XML declaration, if there is one.
    bool typeWritten = false;
    for (QDomNode node = doc.firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (node.isDocumentType())
            continue;
        if (!typeWritten
            && !(node.isProcessingInstruction() && node.nodeName() == QLatin1String("xml"))) {
            if (!doc.doctype().name().isEmpty())
                doc.doctype().save(s, indent);
            typeWritten = true;
        }
        saveNode(s, node, 0, indent);
    }
    s.flush();
    return text;
}

bool replaceFileContents(const QString &fileName, const QByteArray &data, QString *errorString)
{
    QSaveFile file(fileName);
    bool ok = file.open(QIODevice::WriteOnly);
    if (ok)
        ok = file.write(data) == data.size();
    if (ok)
        ok = file.commit();
    else
        file.cancelWriting();
    if (!ok && errorString)
        *errorString = file.errorString();
    return ok;
}

QDomDocument readXmlRecord(const QString &fileName, const QString &rootTag,
                           XmlRecordFailure *failure)
{
    *failure = XmlRecordFailure();
    QFile file(fileName);
    // Only a plain file, and without waiting: a pipe at a record's name would hold the run for
    // good, waiting for a writer that never comes.
    if (!FileAccess::open(&file, QIODevice::ReadOnly)) {
        failure->step = XmlRecordFailure::Open;
        return QDomDocument();
    }
    QDomDocument doc;
    if (!setUntrustedContent(&doc, file.readAll(), &failure->message, &failure->line,
                             &failure->column)) {
        failure->step = XmlRecordFailure::Parse;
        return QDomDocument();
    }
    const QString tag = doc.documentElement().tagName();
    if (tag != rootTag) {
        failure->step = XmlRecordFailure::Root;
        failure->rootTag = tag;
        return QDomDocument();
    }
    return doc;
}

} // namespace VexoUpdater
