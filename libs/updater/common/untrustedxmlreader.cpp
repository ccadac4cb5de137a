#include "updater/common/untrustedxmlreader.h"

#include "updater/system/processlimits.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <QThread>
#include <QXmlDefaultHandler>
#include <QXmlInputSource>
#include <QXmlSimpleReader>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// The DOM of Qt 5 reads with the SAX reader, deprecated since; so does this reader, to read as
// the DOM does.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED

namespace VexoUpdater {

namespace {

// The parser's thread: its stack holds some frames of the parser per nesting level, and
// MaxXmlNesting levels take some 350 KB (measured; more with the sanitizers' red zones).
constexpr uint scXmlParserStackSize = 8 * 1024 * 1024;
// A batch of steps is handed on once it holds this many steps, texts and names of this many
// characters, or elements of this many attributes (each costs some hundred bytes, and a
// document at its size limit may give each of its elements MaxXmlAttributes of them).
constexpr std::size_t scXmlStepsPerBatch = 4096;
constexpr int scXmlCharactersPerBatch = 64 * 1024;
constexpr int scXmlAttributesPerBatch = 16 * 1024;

QString xmlReaderText(const char *text)
{
    return QCoreApplication::translate("VexoUpdater::UntrustedXmlReader", text);
}

// How the parse ended, for the reader's caller.
struct XmlOutcome
{
    enum Refusal {
        None,
        NoThread,
        EntityExpansion,
        Nesting,
        DeclarationNesting,
        Attributes,
        EntityDeclarations,
        NamespaceDeclarations,
        AttributeLists,
    };

    bool wellFormed = false;
    Refusal refusal = None;
    QString message;
    int line = 0;
    int column = 0;

    // The reason for a refusal, else the parser's.
    QString reason() const
    {
        switch (refusal) {
        case None:
            break;
        case NoThread:
            // The message, when there is one, says why.
            if (!message.isEmpty()) {
                return xmlReaderText("The document could not be read: no thread could be "
                                     "started for its parser: %1")
                    .arg(message);
            }
            return xmlReaderText("The document could not be read: no thread could be started "
                                 "for its parser.");
        case EntityExpansion:
            return xmlReaderText("The entity references of the document expand to more than %1 "
                                 "characters, too many to process (counted where the parser "
                                 "expands them, and anywhere in the document type).")
                .arg(MaxEntityExpansion);
        case Nesting:
            return xmlReaderText("The elements of the document are nested more than %1 deep, too "
                                 "deep to process.")
                .arg(MaxXmlNesting);
        case DeclarationNesting:
            return xmlReaderText("A declaration of the document type has more than %1 "
                                 "parentheses open at once, too deep to process.")
                .arg(MaxXmlDeclarationNesting);
        case Attributes:
            return xmlReaderText("An element of the document has more than %1 attributes, too "
                                 "many to process.")
                .arg(MaxXmlAttributes);
        case EntityDeclarations:
            return xmlReaderText("The document declares more than %1 entities, too many to "
                                 "process.")
                .arg(MaxXmlEntityDeclarations);
        case NamespaceDeclarations:
            return xmlReaderText("More than %1 namespace declarations of the document are in "
                                 "force at one element, too many to process.")
                .arg(MaxXmlNamespaceDeclarations);
        case AttributeLists:
            return xmlReaderText("The document type declares an attribute list, whose defaults "
                                 "the reader of the document would give to each element.");
        }
        return message;
    }

    XmlReading reading() const
    {
        XmlReading result;
        if (wellFormed)
            return result;
        result.result = refusal == None ? XmlReading::NotWellFormed : XmlReading::Refused;
        result.reason = reason();
        result.line = line;
        result.column = column;
        return result;
    }
};

// One step of the document, as the DOM would have made a node of it. Its name or text, and its
// attributes, are in its batch.
struct XmlStep
{
    enum Kind : quint8 { StartElement, EndElement, Text, DocumentEnd };

    Kind kind = DocumentEnd;
    int offset = 0; // of the name or the text in the batch's characters
    int size = 0;
    int attributes = -1; // the element's attributes in the batch, when it has any
    qint64 line = 0;
};

// Steps with their names and texts in one buffer. The batches pass between the threads and go
// back to the parser to be filled again: nothing is allocated for a step, and nothing that the
// one thread allocated is freed by the other (both cost more than the parse itself, measured).
// The attributes are the parser's own lists, shared: it leaves each for a new one at the next
// element.
struct XmlBatch
{
    std::vector<XmlStep> steps;
    std::vector<QXmlAttributes> attributes;
    int attributeCount = 0; // in all the lists
    QString characters;

    QStringView view(int offset, int size) const
    {
        return QStringView(characters.constData() + offset, size);
    }

    // Appends text to the characters; its offset.
    int append(const QString &text)
    {
        const int offset = characters.size();
        characters.append(text.constData(), text.size());
        return offset;
    }

    bool full() const
    {
        return steps.size() >= scXmlStepsPerBatch || characters.size() >= scXmlCharactersPerBatch
            || attributeCount >= scXmlAttributesPerBatch;
    }

    void clear()
    {
        steps.clear();
        attributes.clear();
        attributeCount = 0;
        // A large text made the buffer large: it is not kept for the small ones after it.
        if (characters.capacity() > 4 * scXmlCharactersPerBatch)
            characters = QString();
        else
            characters.resize(0);
    }
};

// Hands the batches from the parser's thread to the reader. Three batches go round: the one the
// parser fills, the one ready in between, and the one the reader reads; the parser waits while
// the reader has not taken the batch before.
class XmlStepChannel
{
public:
    // The parser's side: hands the batch on, and gets an empty one in its place; false once the
    // reader is gone, and the parse is to stop.
    bool hand(XmlBatch *batch)
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return !m_full || m_closed; });
            if (m_closed)
                return false;
            std::swap(m_ready, *batch);
            m_full = true;
        }
        m_changed.notify_all();
        batch->clear();
        return true;
    }

    // The reader's side: gives the batch it has read back, and waits for the next.
    void take(XmlBatch *batch)
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return m_full; });
            std::swap(m_ready, *batch);
            m_full = false;
        }
        m_changed.notify_all();
    }

    void close()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closed = true;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    XmlBatch m_ready;
    bool m_full = false;
    bool m_closed = false;
};

// What the characters of a document make the parser do before any of its callbacks could say
// so: the text that the entity references bring in, the parentheses that a declaration of the
// document type nests (the parser goes one call deeper for each) and the attributes that an
// element's start tag gives (the parser holds them all until the tag ends). Each is counted as
// the parser reads the characters, and the reading stops at the one that goes past a bound.
//
// Each reference counts the whole text of its entity, and each reference in that text the text
// of its own entity in turn: so is every text counted that the parser can take in for it. The
// parser also reads a reference that the end of an entity's text begins and the text after it
// ends ("&x;;" where x is "&d"): an entity whose text holds an '&' (in a parameter entity also a
// '%') that begins no complete reference counts as more than the bound.
//
// In the document type (between the parser's startDTD() and endDTD()) every reference counts,
// wherever it stands (also in a comment, or in the text of an entity being declared): counting
// too much is safe, and the document type of a real document is short. There also every '(' of
// a declaration counts until its ')' or the declaration's end ('>'), and a reference to a
// parameter entity, whose text the parser reads as declarations, what its text opens. Outside
// the document type the characters tell where the parser expands a reference: not in a
// comment, a CDATA section or a processing instruction, and a parameter entity's never. An
// entity's text that holds markup could open such a section that the document's own
// characters close (an entity "<![CDATA[", then "<!-- ]]> &e; -->"): once one is referenced,
// every reference counts again, as in the document type.
class XmlCharacterScan
{
public:
    enum Verdict { Within, ExpansionPast, DeclarationNestingPast, AttributesPast };

    // A declaration as the parser takes it: a parameter entity named "%name", only the first
    // declaration of a name.
    void declare(const QString &name, const QString &value)
    {
        if (m_values.contains(name))
            return;
        m_values.insert(name, value);
        m_entities.clear(); // an entity referenced before may be declared now
    }

    void startDocumentType()
    {
        m_inDocumentType = true;
        m_section = Markup;
        m_opened = 0;
        m_tag = NoTag;
        m_open = 0;
    }

    void endDocumentType()
    {
        m_inDocumentType = false;
        m_open = 0;
    }

    // The next character the parser reads from the document.
    Verdict take(QChar c)
    {
        const ushort u = c.unicode();
        // Most characters matter to none of the counts: in the text, only what begins a tag, a
        // section or a reference does.
        if (m_tag == NoTag && u != '<' && u != '&' && u != '%' && !m_inReference && m_opened == 0
            && m_section == Markup && !m_inDocumentType && !m_markupReferenced)
            return Within;
        if (m_inDocumentType) {
            if (u == '(' && ++m_open > MaxXmlDeclarationNesting)
                return DeclarationNestingPast;
            if (u == ')')
                m_open = std::max(0, m_open - 1);
            else if (u == '>')
                m_open = 0;
        } else if (!m_markupReferenced) {
            if (m_section != Markup) {
                leaveSection(u);
                return Within; // no reference here, and no tag
            }
            if (enterSection(u))
                return Within;
        }
        if (!m_inDocumentType && !tagWithin(u))
            return AttributesPast;
        if (m_inReference) {
            if (u == ';') {
                m_inReference = false;
                if (!m_name.isEmpty()) {
                    const Verdict verdict = reference();
                    if (verdict != Within)
                        return verdict;
                }
            } else if (isNameCharacter(c)) {
                m_name += c;
            } else {
                m_inReference = false;
            }
        }
        if (!m_inReference && (u == '&' || u == '%')) {
            m_inReference = true;
            m_kind = c;
            m_name.resize(0);
        }
        return Within;
    }

    // The characters of a reference's name (and of more: what ends a name for the parser
    // ends it here too, or makes the reference fail to parse).
    static bool isNameCharacter(QChar c)
    {
        return !c.isSpace() && c != QLatin1Char(';') && c != QLatin1Char('&')
            && c != QLatin1Char('%') && c != QLatin1Char('<') && c != QLatin1Char('>')
            && c != QLatin1Char('"') && c != QLatin1Char('\'');
    }

private:
    static constexpr int scMaxChain = 1024;
    static constexpr qint64 scPast = MaxEntityExpansion + 1;
    static constexpr int scNestingPast = MaxXmlDeclarationNesting + 1;

    // Where the characters stand outside the document type.
    enum Section { Markup, Comment, CData, Instruction };
    // Where they stand in the markup: in an element's start tag, or in an attribute's value
    // there (quoted by m_quote).
    enum Tag { NoTag, TagBegun, StartTag, AttributeValue };

    // What one reference to an entity brings: the characters of its text and of what the
    // references in it bring; whether that holds markup ('<'); and, for a parameter entity,
    // the parentheses its text opens when read as declarations: at most peak more than were
    // open before it, and at its end end more, or end in all when it ends a declaration.
    struct Entity
    {
        qint64 characters = 0;
        bool markup = false;
        int peak = 0;
        int end = 0;
        bool endsDeclaration = false;
    };

    // A reference read in the document ('&' or '%' and the name); a verdict past a bound.
    Verdict reference()
    {
        const bool parameter = m_kind == QLatin1Char('%');
        // The parser expands a parameter entity in the document type only.
        if (parameter && !m_inDocumentType)
            return Within;
        const QString key = parameter ? QLatin1Char('%') + m_name : m_name;
        if (!m_values.contains(key))
            return Within;
        const Entity &brought = entity(key);
        m_total = std::min(m_total + brought.characters, scPast);
        if (m_total > MaxEntityExpansion)
            return ExpansionPast;
        if (parameter) {
            if (m_open + brought.peak > MaxXmlDeclarationNesting)
                return DeclarationNestingPast;
            m_open = brought.endsDeclaration ? brought.end : m_open + brought.end;
        } else if (!m_inDocumentType && brought.markup) {
            m_markupReferenced = true;
        }
        return Within;
    }

    const Entity &entity(const QString &key)
    {
        const auto known = m_entities.constFind(key);
        if (known != m_entities.constEnd())
            return known.value();
        Entity result;
        // A reference to itself never ends (the parser refuses it); neither is a chain longer
        // than any document needs followed on the stack.
        if (m_visiting.contains(key) || m_visiting.size() >= scMaxChain) {
            result.characters = scPast;
            return m_entities.insert(key, result).value();
        }
        m_visiting.insert(key);
        const QString value = m_values.value(key);
        const bool parameter = key.startsWith(QLatin1Char('%'));
        result.characters = value.size();
        int open = 0;
        const int size = value.size();
        for (int i = 0; i < size && result.characters <= MaxEntityExpansion; ++i) {
            const QChar kind = value.at(i);
            if (kind == QLatin1Char('<')) {
                result.markup = true;
            } else if (kind == QLatin1Char('(')) {
                result.peak = std::max(result.peak, ++open);
            } else if (kind == QLatin1Char(')')) {
                open = std::max(0, open - 1);
            } else if (kind == QLatin1Char('>')) {
                open = 0;
                result.endsDeclaration = true;
            }
            if (kind != QLatin1Char('&') && !(parameter && kind == QLatin1Char('%')))
                continue;
            int end = i + 1;
            while (end < size && isNameCharacter(value.at(end)))
                ++end;
            if (end == i + 1 || end >= size || value.at(end) != QLatin1Char(';')) {
                result.characters = scPast;
                break;
            }
            const QString name = value.mid(i + 1, end - i - 1);
            const QString referenced = kind == QLatin1Char('%') ? QLatin1Char('%') + name : name;
            if (m_values.contains(referenced)) {
                const Entity inner = entity(referenced);
                result.characters += inner.characters;
                result.markup = result.markup || inner.markup;
                if (kind == QLatin1Char('%')) {
                    result.peak = std::min(std::max(result.peak, open + inner.peak), scNestingPast);
                    open = std::min(inner.endsDeclaration ? inner.end : open + inner.end,
                                    scNestingPast);
                    result.endsDeclaration = result.endsDeclaration || inner.endsDeclaration;
                }
            }
            i = end;
        }
        m_visiting.remove(key);
        result.characters = std::min(result.characters, scPast);
        result.end = open;
        return m_entities.insert(key, result).value();
    }

    // Follows the start of a section in which the parser expands no reference; true when c
    // completed one.
    bool enterSection(ushort u)
    {
        static const char comment[] = "<!--";
        static const char cdata[] = "<![CDATA[";
        if (u == '<') {
            m_opened = 1;
            m_opener = nullptr;
            return false;
        }
        if (m_opened == 0)
            return false;
        if (m_opened == 1) {
            m_opened = u == '!' ? 2 : 0;
            if (u == '?')
                enter(Instruction);
            return u == '?';
        }
        if (m_opened == 2)
            m_opener = u == '-' ? comment : u == '[' ? cdata : nullptr;
        if (!m_opener || u != uchar(m_opener[m_opened])) {
            m_opened = 0;
            return false;
        }
        if (m_opener[++m_opened] != '\0')
            return false;
        enter(m_opener == comment ? Comment : CData);
        return true;
    }

    void enter(Section section)
    {
        m_section = section;
        m_opened = 0;
        m_run = 0;
        m_tag = NoTag; // its '<' began none
    }

    // Follows the end of the current section: "-->", "]]>" or "?>", whose dashes, brackets or
    // question mark come after the section's opening ("<!-->" ends no comment).
    void leaveSection(ushort u)
    {
        const ushort repeated = m_section == Comment ? '-' : m_section == CData ? ']' : '?';
        if (u == repeated) {
            ++m_run;
            return;
        }
        if (u == '>' && m_run >= (m_section == Instruction ? 1 : 2))
            m_section = Markup;
        m_run = 0;
    }

    // Counts the attributes of a start tag as its characters arrive: each has one '=' outside
    // the quotes of the values (and one outside them elsewhere is an error for the parser). Once
    // an entity that holds markup was referenced, the characters may be inside a section that
    // it opened, where quotes are no values: then every '=' since the last '<' counts (a value
    // holds no '<'). False past the bound.
    bool tagWithin(ushort u)
    {
        if (m_markupReferenced) {
            if (u == '<')
                m_attributes = 0;
            return u != '=' || ++m_attributes <= MaxXmlAttributes;
        }
        switch (m_tag) {
        case NoTag:
            if (u == '<')
                m_tag = TagBegun;
            return true;
        case TagBegun:
            m_tag = u == '<' ? TagBegun : u == '/' || u == '!' || u == '?' ? NoTag : StartTag;
            m_attributes = 0;
            return true;
        case StartTag:
            if (u == '=')
                return ++m_attributes <= MaxXmlAttributes;
            if (u == '"' || u == '\'') {
                m_tag = AttributeValue;
                m_quote = u;
            } else if (u == '>') {
                m_tag = NoTag;
            } else if (u == '<') {
                m_tag = TagBegun;
            }
            return true;
        case AttributeValue:
            if (u == m_quote)
                m_tag = StartTag;
            return true;
        }
        return true;
    }

    QHash<QString, QString> m_values;
    QHash<QString, Entity> m_entities;
    QSet<QString> m_visiting;
    qint64 m_total = 0;
    // The reference being read.
    QString m_name;
    QChar m_kind;
    bool m_inReference = false;
    // In the document type: the parentheses open in the current declaration.
    bool m_inDocumentType = false;
    int m_open = 0;
    // Outside it: the section and the opening read so far ("<", "<!", then one of the two).
    bool m_markupReferenced = false;
    Section m_section = Markup;
    int m_opened = 0;
    const char *m_opener = nullptr;
    int m_run = 0;
    Tag m_tag = NoTag;
    ushort m_quote = 0;
    int m_attributes = 0;
};

// The document's characters, decoded as for the DOM; the scan follows each as the parser reads
// it. Past a bound the document ends for the parser, at the character that goes past (so the
// parser reports that place).
class XmlCountingSource : public QXmlInputSource
{
public:
    XmlCountingSource(QIODevice *device, XmlCharacterScan *scan)
        : QXmlInputSource(device)
        , m_scan(scan)
    { }

    // Text that is decoded already, as the DOM takes a QString.
    XmlCountingSource(const QString &text, XmlCharacterScan *scan)
        : m_scan(scan)
    {
        setData(text);
    }

    QChar next() override
    {
        // Once its data runs out, the source fetches more and calls next() again: the character
        // is the outer call's to count.
        if (m_mode != Counting)
            return m_mode == Fetching ? QXmlInputSource::next() : QChar(EndOfDocument);
        m_mode = Fetching;
        const QChar c = QXmlInputSource::next();
        m_mode = Counting;
        // Where the input runs out the parser asks again (EndOfData, EndOfDocument): no
        // character.
        if (c.unicode() == EndOfData || c.unicode() == EndOfDocument)
            return c;
        m_verdict = m_scan->take(c);
        if (m_verdict == XmlCharacterScan::Within)
            return c;
        m_mode = Refused;
        return QChar(EndOfDocument);
    }

    // The bound the document went past, if any.
    XmlCharacterScan::Verdict verdict() const { return m_verdict; }

private:
    enum Mode { Counting, Fetching, Refused };

    XmlCharacterScan *const m_scan;
    Mode m_mode = Counting;
    XmlCharacterScan::Verdict m_verdict = XmlCharacterScan::Within;
};

// Takes the parser's callbacks on its thread, holds the document to the bounds and makes the
// steps (when there is a channel to hand them to) with the text as the DOM keeps it: the parser
// hands each run of text on whole (up to the next markup, or up to a reference to an entity
// that is not declared), and a run that is only whitespace is left out, unless it is a CDATA
// section. A callback that finds a bound passed returns false: the parser stops there and
// reports the place, the last character of what it read (a start tag, a declaration).
class XmlStepCollector : public QXmlDefaultHandler
{
public:
    XmlStepCollector(XmlStepChannel *channel, XmlCharacterScan *scan, XmlFollowingReader following)
        : m_channel(channel)
        , m_scan(scan)
        , m_forStreamReader(following == XmlFollowingReader::StreamReader)
    { }

    void setDocumentLocator(QXmlLocator *locator) override { m_locator = locator; }

    bool startElement(const QString &, const QString &, const QString &qName,
                      const QXmlAttributes &attributes) override
    {
        if (++m_depth > MaxXmlNesting)
            return refuse(XmlOutcome::Nesting);
        // The characters kept the bound already; an element that an entity's text brings is
        // held to it here.
        const int count = attributes.count();
        if (count > MaxXmlAttributes)
            return refuse(XmlOutcome::Attributes);
        if (m_forStreamReader) {
            int declarations = 0;
            for (int i = 0; i < count; ++i) {
                const QString &name = attributes.qName(i);
                if (name.startsWith(QLatin1String("xmlns"))
                    && (name.size() == 5 || name.at(5) == QLatin1Char(':')))
                    ++declarations;
            }
            m_namespaceDeclarations.push_back(declarations);
            m_namespaceDeclarationsInForce += declarations;
            if (m_namespaceDeclarationsInForce > MaxXmlNamespaceDeclarations)
                return refuse(XmlOutcome::NamespaceDeclarations);
        }
        if (!m_channel)
            return true;
        XmlStep step = newStep(XmlStep::StartElement, qName);
        if (count > 0) {
            step.attributes = int(m_batch.attributes.size());
            m_batch.attributes.push_back(attributes);
            m_batch.attributeCount += count;
        }
        return add(step);
    }

    bool endElement(const QString &, const QString &, const QString &qName) override
    {
        --m_depth;
        if (m_forStreamReader && !m_namespaceDeclarations.empty()) {
            m_namespaceDeclarationsInForce -= m_namespaceDeclarations.back();
            m_namespaceDeclarations.pop_back();
        }
        return !m_channel || add(newStep(XmlStep::EndElement, qName));
    }

    bool characters(const QString &text) override
    {
        if (!m_channel)
            return true;
        if (!m_inCdata
            && std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); }))
            return !m_stopped;
        return add(newStep(XmlStep::Text, text));
    }

    bool startCDATA() override
    {
        m_inCdata = true;
        return true;
    }

    bool endCDATA() override
    {
        m_inCdata = false;
        return true;
    }

    bool startDTD(const QString &, const QString &, const QString &) override
    {
        m_scan->startDocumentType();
        return true;
    }

    bool endDTD() override
    {
        m_scan->endDocumentType();
        return true;
    }

    bool internalEntityDecl(const QString &name, const QString &value) override
    {
        m_scan->declare(name, value);
        return declared();
    }

    bool externalEntityDecl(const QString &, const QString &, const QString &) override
    {
        return declared();
    }

    bool unparsedEntityDecl(const QString &, const QString &, const QString &,
                            const QString &) override
    {
        return declared();
    }

    bool attributeDecl(const QString &, const QString &, const QString &, const QString &,
                       const QString &) override
    {
        // The parser tells neither the type nor the default: any list may hold defaults.
        return !m_forStreamReader || refuse(XmlOutcome::AttributeLists);
    }

    bool fatalError(const QXmlParseException &exception) override
    {
        m_message = exception.message();
        m_line = exception.lineNumber();
        m_column = exception.columnNumber();
        return false;
    }

    // Hands on the rest, the end with the outcome last; verdict is the characters' scan's.
    void finish(bool wellFormed, XmlCharacterScan::Verdict verdict, XmlOutcome *outcome)
    {
        XmlOutcome::Refusal refusal = m_refusal;
        switch (verdict) {
        case XmlCharacterScan::Within:
            break;
        case XmlCharacterScan::ExpansionPast:
            refusal = XmlOutcome::EntityExpansion;
            break;
        case XmlCharacterScan::DeclarationNestingPast:
            refusal = XmlOutcome::DeclarationNesting;
            break;
        case XmlCharacterScan::AttributesPast:
            refusal = XmlOutcome::Attributes;
            break;
        }
        outcome->wellFormed = wellFormed && refusal == XmlOutcome::None;
        outcome->refusal = refusal;
        outcome->message = m_message;
        outcome->line = m_line;
        outcome->column = m_column;
        if (m_channel && !m_stopped) {
            m_batch.steps.push_back(XmlStep());
            m_channel->hand(&m_batch);
        }
    }

private:
    // One more entity declared; false past the bound.
    bool declared()
    {
        return ++m_entityDeclarations <= MaxXmlEntityDeclarations
            || refuse(XmlOutcome::EntityDeclarations);
    }

    bool refuse(XmlOutcome::Refusal refusal)
    {
        m_refusal = refusal;
        return false;
    }

    XmlStep newStep(XmlStep::Kind kind, const QString &value)
    {
        XmlStep step;
        step.kind = kind;
        step.offset = m_batch.append(value);
        step.size = value.size();
        step.line = m_locator ? m_locator->lineNumber() : 0;
        return step;
    }

    bool add(const XmlStep &step)
    {
        m_batch.steps.push_back(step);
        if (m_batch.full() && !m_channel->hand(&m_batch))
            m_stopped = true;
        return !m_stopped;
    }

    XmlStepChannel *const m_channel;
    XmlCharacterScan *const m_scan;
    const bool m_forStreamReader;
    QXmlLocator *m_locator = nullptr;
    XmlBatch m_batch;
    QString m_message;
    int m_line = 0;
    int m_column = 0;
    XmlOutcome::Refusal m_refusal = XmlOutcome::None;
    bool m_inCdata = false;
    bool m_stopped = false;
    int m_depth = 0;
    int m_entityDeclarations = 0;
    // Of each open element, for a form.
    std::vector<int> m_namespaceDeclarations;
    int m_namespaceDeclarationsInForce = 0;
};

// The document to parse: bytes, decoded as the DOM decodes them, or text.
struct XmlInput
{
    QByteArray bytes;
    QString text;
    bool isText = false;
};

// The parse, on the parser's thread, as QDomDocument::setContent() sets it up. The parser hands
// on whitespace too (the DOM asks it not to): the collector leaves it out. Without a channel
// the steps are not kept.
void parseXml(const XmlInput &input, XmlStepChannel *channel, XmlFollowingReader following,
              XmlOutcome *outcome)
{
    QBuffer buffer;
    XmlCharacterScan scan;
    std::unique_ptr<XmlCountingSource> source;
    if (input.isText) {
        source = std::make_unique<XmlCountingSource>(input.text, &scan);
    } else {
        buffer.setData(input.bytes);
        source = std::make_unique<XmlCountingSource>(&buffer, &scan);
    }
    QXmlSimpleReader reader;
    reader.setFeature(QStringLiteral("http://xml.org/sax/features/namespaces"), false);
    reader.setFeature(QStringLiteral("http://xml.org/sax/features/namespace-prefixes"), true);
    XmlStepCollector collector(channel, &scan, following);
    reader.setContentHandler(&collector);
    reader.setErrorHandler(&collector);
    reader.setLexicalHandler(&collector);
    reader.setDeclHandler(&collector);
    reader.setDTDHandler(&collector);
    const bool wellFormed = reader.parse(source.get());
    collector.finish(wellFormed, source->verdict(), outcome);
}

// A thread for the parser, with the stack it needs; null when none could be started (then
// problem says why, where it can be told).
std::unique_ptr<QThread> startParserThread(std::function<void()> parse, QString *problem)
{
    *problem = threadStartProblem();
    if (!problem->isEmpty())
        return nullptr;
    std::unique_ptr<QThread> thread(QThread::create(std::move(parse)));
    thread->setStackSize(scXmlParserStackSize);
    thread->start();
    if (!thread->isRunning() && !thread->isFinished())
        return nullptr;
    return thread;
}

XmlReading readWhole(const XmlInput &input, XmlFollowingReader following)
{
    XmlOutcome outcome;
    const auto parse = [&input, following, &outcome] {
        parseXml(input, nullptr, following, &outcome);
    };
    // Without a thread it reads on the caller's stack, as the reader that follows does.
    QString problem;
    const std::unique_ptr<QThread> parser = startParserThread(parse, &problem);
    if (parser)
        parser->wait();
    else
        parse();
    return outcome.reading();
}

QString positionedText(int line, int column, QString reason)
{
    if (reason.endsWith(QLatin1Char('.')))
        reason.chop(1);
    return xmlReaderText("line %1, column %2: %3")
        .arg(QString::number(line), QString::number(column), reason);
}

} // namespace

QString XmlReading::text() const
{
    return positionedText(line, column, reason);
}

XmlReading readUntrustedXml(const QByteArray &document, XmlFollowingReader following)
{
    XmlInput input;
    input.bytes = document;
    return readWhole(input, following);
}

XmlReading readUntrustedXml(const QString &text, XmlFollowingReader following)
{
    XmlInput input;
    input.text = text;
    input.isText = true;
    return readWhole(input, following);
}

class UntrustedXmlReader::Private
{
public:
    explicit Private(const QByteArray &document)
    {
        input.bytes = document;
        QString problem;
        parser = startParserThread(
            [this] { parseXml(input, &channel, XmlFollowingReader::Dom, &outcome); }, &problem);
        // Without a thread (the system has none to give) the document is not read.
        if (!parser) {
            ended = true;
            outcome.refusal = XmlOutcome::NoThread;
            outcome.message = problem;
        }
    }

    ~Private()
    {
        channel.close();
        if (parser)
            parser->wait();
    }

    // The next step; false at the end of the document (then the outcome is known).
    bool advance()
    {
        if (ended)
            return false;
        if (++current >= batch.steps.size()) {
            channel.take(&batch);
            current = 0;
        }
        ended = step().kind == XmlStep::DocumentEnd;
        return !ended;
    }

    XmlStep::Kind kind() const
    {
        return current < batch.steps.size() ? step().kind : XmlStep::DocumentEnd;
    }
    const XmlStep &step() const { return batch.steps[current]; }
    QStringView value() const { return batch.view(step().offset, step().size); }

    // The current element's attributes, when it has any.
    const QXmlAttributes *attributes() const
    {
        if (kind() != XmlStep::StartElement || step().attributes < 0)
            return nullptr;
        return &batch.attributes[std::size_t(step().attributes)];
    }

    // The index of the current element's attribute of that name, -1 when it has none. A
    // repeated attribute has its last value, as the DOM sets one after the other.
    int attributeIndex(const QString &name) const
    {
        const QXmlAttributes *list = attributes();
        for (int i = list ? list->count() - 1 : -1; i >= 0; --i) {
            if (list->qName(i) == name)
                return i;
        }
        return -1;
    }

    bool failed() const { return ended && !outcome.wellFormed; }

    XmlInput input;
    XmlStepChannel channel;
    // Written by the parser's thread before it hands on the end.
    XmlOutcome outcome;
    std::unique_ptr<QThread> parser;
    XmlBatch batch;
    // The current step in the batch; before the first, none.
    std::size_t current = std::size_t(-1);
    bool ended = false;
};

UntrustedXmlReader::UntrustedXmlReader(const QByteArray &document)
    : d(new Private(document))
{ }

UntrustedXmlReader::~UntrustedXmlReader() = default;

bool UntrustedXmlReader::readNextStartElement()
{
    while (d->advance()) {
        if (d->kind() == XmlStep::EndElement)
            return false;
        if (d->kind() == XmlStep::StartElement)
            return true;
    }
    return false;
}

void UntrustedXmlReader::skipCurrentElement()
{
    int depth = 1;
    while (depth > 0 && d->advance()) {
        if (d->kind() == XmlStep::StartElement)
            ++depth;
        else if (d->kind() == XmlStep::EndElement)
            --depth;
    }
}

QString UntrustedXmlReader::readText()
{
    // Empty, not null, as the DOM gives it.
    QString text(QLatin1String(""));
    if (d->kind() != XmlStep::StartElement)
        return text;
    int depth = 1;
    while (depth > 0 && d->advance()) {
        switch (d->kind()) {
        case XmlStep::StartElement:
            ++depth;
            break;
        case XmlStep::EndElement:
            --depth;
            break;
        case XmlStep::Text:
            text.append(d->value().data(), int(d->value().size()));
            break;
        case XmlStep::DocumentEnd:
            break;
        }
    }
    return text;
}

QString UntrustedXmlReader::name() const
{
    const XmlStep::Kind kind = d->kind();
    return kind == XmlStep::StartElement || kind == XmlStep::EndElement ? d->value().toString()
                                                                        : QString();
}

QString UntrustedXmlReader::attribute(const QString &name) const
{
    const int index = d->attributeIndex(name);
    return index >= 0 ? d->attributes()->value(index) : QString();
}

bool UntrustedXmlReader::hasAttribute(const QString &name) const
{
    return d->attributeIndex(name) >= 0;
}

qint64 UntrustedXmlReader::lineNumber() const
{
    return d->kind() == XmlStep::DocumentEnd ? 0 : d->step().line;
}

bool UntrustedXmlReader::readToEnd()
{
    while (d->advance()) { }
    return !d->failed();
}

bool UntrustedXmlReader::hasError() const
{
    return d->failed();
}

QString UntrustedXmlReader::errorString() const
{
    return d->failed() ? d->outcome.reason() : QString();
}

int UntrustedXmlReader::errorLine() const
{
    return d->failed() ? d->outcome.line : 0;
}

int UntrustedXmlReader::errorColumn() const
{
    return d->failed() ? d->outcome.column : 0;
}

QString UntrustedXmlReader::errorText() const
{
    return positionedText(errorLine(), errorColumn(), errorString());
}

} // namespace VexoUpdater

QT_WARNING_POP
