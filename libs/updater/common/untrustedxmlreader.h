// Reading an XML document from outside element by element, without a tree of the whole: a
// repository's Updates.xml may bring megabytes, and a document tree of many small elements costs
// some sixty times the file in memory; read as a stream, the document costs what the caller
// keeps of it.
//
// It reads the document as the DOM does, with the DOM's own parser and settings (Qt's SAX reader
// without namespace processing, the bytes decoded as the DOM decodes them): the same documents
// are well-formed, undeclared entities read as nothing, a repeated attribute has its last value,
// names are as written, an element's text is all the text inside it less the pieces that are
// only whitespace (CDATA as it is), and a document that is not well-formed has the parser's
// reason, line and column. Beyond the DOM, within bounds that no real document comes near (real
// ones declare no entity or a few short ones):
// - the entity references of the document bring at most MaxEntityExpansion characters in all,
//   counted as the parser reads them: each counts the text of its entity and what the
//   references in that text bring, however deep they nest. In the document type a reference
//   counts wherever it stands; after it, only where the parser expands one: not in a comment,
//   a CDATA section or a processing instruction, and a parameter entity's ('%') never;
// - elements are nested at most MaxXmlNesting deep (the parser goes one call deeper for each;
//   far deeper, a document of some hundred kilobytes would end the process);
// - a declaration of the document type has at most MaxXmlDeclarationNesting parentheses open at
//   once, counted wherever they stand in it (its own and those its parameter entities bring):
//   the parser goes one call deeper for each too, and a document of 140 KB ended the process;
// - an element has at most MaxXmlAttributes attributes: the parser holds them all until the
//   element's start tag ends (a million of one element took 215 MB), so the bound is kept as
//   the characters arrive;
// - it declares at most MaxXmlEntityDeclarations entities, of every kind in all (general and
//   parameter, internal and external): at each declaration of an entity the parser looks
//   through the texts of all entities declared so far for the names of all of them, so that its
//   time grows with the square of their number (measured: 4,000 entities of one character, 75
//   KB, take 0.65 seconds; 32,000 in 600 KB more than two minutes). At the bound, 1024 entities
//   of 4,000 characters each (4 MB) take some two seconds. (A name declared again is not
//   reported, and costs nothing more; the parser itself takes at most two parameter entities.)
// Elements and the parentheses of declarations are the only shapes on which the parser goes
// deeper (Qt's stream reader goes deeper on none). Its other costs grow with the document's
// size alone (measured up to 4 MB: names, values, texts and comments of 4 million characters,
// 800,000 references) and are bounded by the size limit of the document. Past any of them, the
// document is refused where the reading reached, with the reason.
//
// The same reading, of the whole document at once, is the check for the documents that other
// readers read after it (readUntrustedXml()): the DOM, which reads with the same parser, and Qt's
// stream reader, which has costs of its own (see XmlFollowingReader).
//
// The parser runs on a thread of its own, a few thousand steps (elements' starts and ends,
// texts) ahead of the caller.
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

// Characters that the entity references of one document may bring, in all. Far above what any
// real document spends on entities, far below what would strain the memory.
constexpr qint64 MaxEntityExpansion = 4 * 1024 * 1024;
constexpr int MaxXmlNesting = 1024;
constexpr int MaxXmlDeclarationNesting = 1024;
constexpr int MaxXmlAttributes = 256;
constexpr int MaxXmlEntityDeclarations = 1024;

// Only for a document that Qt's stream reader reads after this reading: it compares every
// attribute of an element with every other one, and looks each prefix up through all the
// namespace declarations in force, so that its time grows with the square of both (measured:
// one element of 100,000 attributes, 1 MB, takes 22 seconds; a thousand nested elements of a
// hundred declarations each, around 20,000 elements with a prefix, 3 MB, six). It also gives
// each element the defaults of the attribute lists of the document type, a copy for each (a
// form of 940 KB took 215 MB where it took 63 MB without them): such a document's type declares
// no attribute list.
constexpr int MaxXmlNamespaceDeclarations = 1024;

// What reads a document after readUntrustedXml() found it sound.
enum class XmlFollowingReader {
    Dom, // Qt's DOM, which reads with the same parser
    // Qt's stream reader (QXmlStreamReader), with the bound above: the form loader (QUiLoader)
    // and the readers of the installer's configuration, its network settings and its stored
    // operations read with it
    StreamReader,
};

// How a whole document read.
struct XmlReading
{
    enum Result { WellFormed, NotWellFormed, Refused };

    Result result = WellFormed;
    // Unless well-formed: the parser's reason, or the bound's, and where (from 1).
    QString reason;
    int line = 0;
    int column = 0;

    // "line 3, column 7: tag mismatch", without the reason's closing full stop.
    QString text() const;
};

// Reads document (bytes decoded as the DOM decodes them, or text that is decoded already) whole
// as UntrustedXmlReader reads it, within its bounds and those of the reader that follows.
XmlReading readUntrustedXml(const QByteArray &document,
                            XmlFollowingReader following = XmlFollowingReader::Dom);
XmlReading readUntrustedXml(const QString &text,
                            XmlFollowingReader following = XmlFollowingReader::Dom);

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
    // that name) and the line at which its start tag ends (from 1), as the DOM tells it.
    QString name() const;
    QString attribute(const QString &name) const;
    bool hasAttribute(const QString &name) const;
    qint64 lineNumber() const;

    // Reads the rest of the document; false when it is not well-formed.
    bool readToEnd();

    // Whether the reading has met an error (it is known once the reading reached it).
    bool hasError() const;
    // The parser's reason, and where it found it (from 1): the character it could not take.
    QString errorString() const;
    int errorLine() const;
    int errorColumn() const;
    // Both for a message: "line 3, column 7: tag mismatch", without the reason's closing full
    // stop (the message puts its own).
    QString errorText() const;

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace VexoUpdater

#endif // KW_UPDATER_COMMON_UNTRUSTEDXMLREADER_H
