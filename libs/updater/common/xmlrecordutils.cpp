#include "updater/common/xmlrecordutils.h"

#include <QDomNamedNodeMap>
#include <QSaveFile>
#include <QTextCodec>
#include <QTextStream>

#include <algorithm>

namespace VexoUpdater {

namespace {

// Writes node the way Qt's DOM does (same indentation, line ends and escaping), except that an
// element's attributes come in the order of their names. Escaping is left to the DOM itself:
// attributes, text and every other kind of node are written by their own save().
void saveNode(QTextStream &s, const QDomNode &node, int depth, int indent)
{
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

} // namespace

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

} // namespace VexoUpdater
