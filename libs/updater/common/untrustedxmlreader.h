// Reading an XML document from outside element by element, without a tree of the whole: a
// repository's Updates.xml may bring megabytes, and a document tree of many small elements costs
// some sixty times the file in memory; read as a stream, the document costs what the caller
// keeps of it. The reader refuses what setUntrustedContent() refuses (entity references that
// expand too far, untrustedxml.h) and reads the document as the DOM does: names as written,
// without namespace processing, and an element's text is all the text inside it, less the
// pieces that are only whitespace. Where the document is not well-formed, it says why, with
// the line and column.
//
// The caller walks it like QXmlStreamReader: readNextStartElement() into an element's
// children, then for each readText() or skipCurrentElement(), or readNextStartElement() again
// to go inside. A document is well-formed only when it was read to its end (readToEnd()).
#ifndef KW_UPDATER_COMMON_UNTRUSTEDXMLREADER_H
#define KW_UPDATER_COMMON_UNTRUSTEDXMLREADER_H

#include <QByteArray>
#include <QString>

#include <memory>

namespace VexoUpdater {

class UntrustedXmlReader
{
    Q_DISABLE_COPY(UntrustedXmlReader)

public:
    explicit UntrustedXmlReader(const QByteArray &document);
    ~UntrustedXmlReader();

    // The next element inside the current one; false at the current element's end, at the end
    // of the document or once an error was found.
    bool readNextStartElement();
    // Reads on to the end of the current element.
    void skipCurrentElement();
    // The text of the current element and of everything inside it; the reader is at its end
    // afterwards.
    QString readText();

    // Of the current element: its name as written, an attribute (empty when it has none of
    // that name) and the line on which it starts (from 1).
    QString name() const;
    QString attribute(const QString &name) const;
    bool hasAttribute(const QString &name) const;
    qint64 lineNumber() const;

    // Reads the rest of the document; false when it is not well-formed.
    bool readToEnd();

    bool hasError() const;
    // The parser's reason, and where it found it (from 1).
    QString errorString() const;
    int errorLine() const;
    int errorColumn() const;
    // Both for a message: "line 3, column 7: Opening and ending tag mismatch", without the
    // reason's closing full stop (the message puts its own).
    QString errorText() const;

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace VexoUpdater

#endif // KW_UPDATER_COMMON_UNTRUSTEDXMLREADER_H
