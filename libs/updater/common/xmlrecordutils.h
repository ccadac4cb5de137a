// Helpers shared by the record files of the update library (installed packages, update
// sources, Updates.xml) and the stored operations: reading a record file, building their DOM
// documents, writing them as text and replacing a file safely.
#ifndef KW_UPDATER_COMMON_XMLRECORDUTILS_H
#define KW_UPDATER_COMMON_XMLRECORDUTILS_H

#include <QDomDocument>
#include <QDomElement>
#include <QString>

namespace VexoUpdater {

// Appends <tag>text</tag> to parent; the element always holds one text node, even when empty.
QDomElement appendTextElement(QDomDocument &doc, QDomElement &parent, const QString &tag,
                              const QString &text);

// The text that QDomDocument::toString(indent) gives for doc, but with the attributes of each
// element in the order of their names. Qt's DOM writes attributes in the order of a hash whose
// seed changes from process to process, so the same document would otherwise be stored as
// different text from one run to the next ("type" before "name" in one, after it in another).
QString documentText(const QDomDocument &doc, int indent = 1);

// XML 1.0 cannot hold some characters in any form, not even as a character reference: the
// control characters other than tab, line feed and carriage return, U+FFFE, U+FFFF and
// surrogates without their other half. Qt's DOM writes them as they are, and a reader then
// stops at them or changes them, so a record holding one would not read back. Every record
// writer but the stored operations (which escape such characters, so that a file name holding
// one still names its file) passes its document through this before writing it: each such
// character in a text, CDATA section, comment or attribute value becomes U+FFFD, with a warning
// that names what (the record) and where. Text without them is left as it is.
void replaceCharactersXmlCannotHold(QDomNode node, const QString &what);

// The position of the first such character of text at or after from, or -1. A surrogate pair
// is one character XML holds; from is taken to start a character, never to split a pair.
int indexOfCharacterXmlCannotHold(const QString &text, int from = 0);

// Writes data to a temporary file beside fileName and renames it over fileName once all of it
// is on disk. On failure the previous file is untouched and errorString holds the reason.
bool replaceFileContents(const QString &fileName, const QByteArray &data, QString *errorString);

// Where reading a record file stopped. The caller words the error: every record has texts and
// codes of its own, which its users match.
struct XmlRecordFailure
{
    enum Step { None, Open, Parse, Root };

    Step step = None;
    // Parse: what the parser said, and where.
    QString message;
    int line = 0;
    int column = 0;
    // Root: the root element's tag found instead of the expected one.
    QString rootTag;
};

// Opens fileName, parses it (as a document from outside, setUntrustedContent()) and checks that
// the root element is rootTag. Returns the document,
// or a null one with *failure saying which step failed.
QDomDocument readXmlRecord(const QString &fileName, const QString &rootTag,
                           XmlRecordFailure *failure);

} // namespace VexoUpdater

#endif // KW_UPDATER_COMMON_XMLRECORDUTILS_H
