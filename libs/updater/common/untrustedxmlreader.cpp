#include "updater/common/untrustedxmlreader.h"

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
// A batch of steps is handed on once it holds this many steps, or texts and names of this many
// characters.
constexpr std::size_t scXmlStepsPerBatch = 4096;
constexpr int scXmlCharactersPerBatch = 64 * 1024;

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
        EntityDeclarations,
        FormAttributes,
        FormNamespaceDeclarations,
        FormAttributeLists,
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
            return xmlReaderText("The document could not be read: no thread could be started "
                                 "for its parser.");
        case EntityExpansion:
            return xmlReaderText("The entity references of the document expand to more than %1 "
                                 "characters, too many to process.")
                .arg(MaxEntityExpansion);
        case Nesting:
            return xmlReaderText("The elements of the document are nested more than %1 deep, too "
                                 "deep to process.")
                .arg(MaxXmlNesting);
        case EntityDeclarations:
            return xmlReaderText("The document declares more than %1 entities, too many to "
                                 "process.")
                .arg(MaxXmlEntityDeclarations);
        case FormAttributes:
            return xmlReaderText("An element of the form has more than %1 attributes, too many "
                                 "to process.")
                .arg(MaxFormAttributes);
        case FormNamespaceDeclarations:
            return xmlReaderText("More than %1 namespace declarations of the form are in force "
                                 "at one element, too many to process.")
                .arg(MaxFormNamespaceDeclarations);
        case FormAttributeLists:
            return xmlReaderText("The document type of the form declares an attribute list, "
                                 "whose defaults the form loader would give to each element.");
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
// element, and one element can have a million of them in an Updates.xml at its size limit.
struct XmlBatch
{
    std::vector<XmlStep> steps;
    std::vector<QXmlAttributes> attributes;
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
        return steps.size() >= scXmlStepsPerBatch || characters.size() >= scXmlCharactersPerBatch;
    }

    void clear()
    {
        steps.clear();
        attributes.clear();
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

// The characters that the entity references of a document bring in, counted as the parser
// reads the document.
//
// Each reference that the parser reads in the document counts the whole text of its entity, and
// each reference in that text counts the text of its own entity in turn: so is every text
// counted that the parser can take in for it. A reference counts wherever it stands (also in a
// comment, or in the text of an entity being declared): counting too much is safe. The parser
// also reads a reference that the end of an entity's text begins and the text after it ends
// ("&x;;" where x is "&d"): an entity whose text holds an '&' (in a parameter entity also a '%')
// that begins no complete reference counts as more than the bound.
class XmlEntityCount
{
public:
    // A declaration as the parser takes it: a parameter entity named "%name", only the first
    // declaration of a name.
    void declare(const QString &name, const QString &value)
    {
        if (m_values.contains(name))
            return;
        m_values.insert(name, value);
        m_expansions.clear(); // an entity referenced before may be declared now
    }

    // A reference read in the document ('&' or '%' and the name); false once the references
    // read bring more than MaxEntityExpansion characters in all.
    bool reference(QChar kind, const QString &name)
    {
        const QString key = kind == QLatin1Char('%') ? QLatin1Char('%') + name : name;
        if (m_values.contains(key))
            m_total = std::min(m_total + expansion(key), MaxEntityExpansion + 1);
        return m_total <= MaxEntityExpansion;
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

    // What one reference to key brings: its entity's text and what the references in it bring.
    qint64 expansion(const QString &key)
    {
        const auto known = m_expansions.constFind(key);
        if (known != m_expansions.constEnd())
            return known.value();
        // A reference to itself never ends (the parser refuses it); neither is a chain longer
        // than any document needs followed on the stack.
        if (m_visiting.contains(key) || m_visiting.size() >= scMaxChain)
            return MaxEntityExpansion + 1;
        m_visiting.insert(key);
        const QString value = m_values.value(key);
        const bool parameter = key.startsWith(QLatin1Char('%'));
        qint64 total = value.size();
        const int size = value.size();
        for (int i = 0; i < size && total <= MaxEntityExpansion; ++i) {
            const QChar kind = value.at(i);
            if (kind != QLatin1Char('&') && !(parameter && kind == QLatin1Char('%')))
                continue;
            int end = i + 1;
            while (end < size && isNameCharacter(value.at(end)))
                ++end;
            if (end == i + 1 || end >= size || value.at(end) != QLatin1Char(';')) {
                total = MaxEntityExpansion + 1;
                break;
            }
            const QString name = value.mid(i + 1, end - i - 1);
            const QString referenced = kind == QLatin1Char('%') ? QLatin1Char('%') + name : name;
            if (m_values.contains(referenced))
                total += expansion(referenced);
            i = end;
        }
        m_visiting.remove(key);
        total = std::min(total, MaxEntityExpansion + 1);
        m_expansions.insert(key, total);
        return total;
    }

    QHash<QString, QString> m_values;
    QHash<QString, qint64> m_expansions;
    QSet<QString> m_visiting;
    qint64 m_total = 0;
};

// The document's characters, decoded as for the DOM; the references among them are counted as
// the parser reads them. Past the bound the document ends for the parser, at the last
// character of the reference that goes past (so the parser reports that place).
class XmlCountingSource : public QXmlInputSource
{
public:
    XmlCountingSource(QIODevice *device, XmlEntityCount *count)
        : QXmlInputSource(device)
        , m_count(count)
    { }

    // Text that is decoded already, as the DOM takes a QString.
    XmlCountingSource(const QString &text, XmlEntityCount *count)
        : m_count(count)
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
        // Most characters neither begin nor continue a reference. Where the input runs out the
        // parser asks again (EndOfData, EndOfDocument): no character.
        if (!m_inReference && c != QLatin1Char('&') && c != QLatin1Char('%'))
            return c;
        if (c.unicode() == EndOfData || c.unicode() == EndOfDocument)
            return c;
        if (m_inReference) {
            if (c == QLatin1Char(';')) {
                m_inReference = false;
                if (!m_name.isEmpty() && !m_count->reference(m_kind, m_name)) {
                    m_mode = Refused;
                    return QChar(EndOfDocument);
                }
            } else if (XmlEntityCount::isNameCharacter(c)) {
                m_name += c;
            } else {
                m_inReference = false;
            }
        }
        if (!m_inReference && (c == QLatin1Char('&') || c == QLatin1Char('%'))) {
            m_inReference = true;
            m_kind = c;
            m_name.resize(0);
        }
        return c;
    }

    bool refused() const { return m_mode == Refused; }

private:
    enum Mode { Counting, Fetching, Refused };

    XmlEntityCount *const m_count;
    QString m_name;
    QChar m_kind;
    Mode m_mode = Counting;
    bool m_inReference = false;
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
    XmlStepCollector(XmlStepChannel *channel, XmlEntityCount *count, XmlFollowingReader following)
        : m_channel(channel)
        , m_count(count)
        , m_forForm(following == XmlFollowingReader::FormLoader)
    { }

    void setDocumentLocator(QXmlLocator *locator) override { m_locator = locator; }

    bool startElement(const QString &, const QString &, const QString &qName,
                      const QXmlAttributes &attributes) override
    {
        if (++m_depth > MaxXmlNesting)
            return refuse(XmlOutcome::Nesting);
        const int count = attributes.count();
        if (m_forForm) {
            if (count > MaxFormAttributes)
                return refuse(XmlOutcome::FormAttributes);
            int declarations = 0;
            for (int i = 0; i < count; ++i) {
                const QString &name = attributes.qName(i);
                if (name.startsWith(QLatin1String("xmlns"))
                    && (name.size() == 5 || name.at(5) == QLatin1Char(':')))
                    ++declarations;
            }
            m_namespaceDeclarations.push_back(declarations);
            m_namespaceDeclarationsInForce += declarations;
            if (m_namespaceDeclarationsInForce > MaxFormNamespaceDeclarations)
                return refuse(XmlOutcome::FormNamespaceDeclarations);
        }
        if (!m_channel)
            return true;
        XmlStep step = newStep(XmlStep::StartElement, qName);
        if (count > 0) {
            step.attributes = int(m_batch.attributes.size());
            m_batch.attributes.push_back(attributes);
        }
        return add(step);
    }

    bool endElement(const QString &, const QString &, const QString &qName) override
    {
        --m_depth;
        if (m_forForm && !m_namespaceDeclarations.empty()) {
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

    bool internalEntityDecl(const QString &name, const QString &value) override
    {
        m_count->declare(name, value);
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
        return !m_forForm || refuse(XmlOutcome::FormAttributeLists);
    }

    bool fatalError(const QXmlParseException &exception) override
    {
        m_message = exception.message();
        m_line = exception.lineNumber();
        m_column = exception.columnNumber();
        return false;
    }

    // Hands on the rest, the end with the outcome last.
    void finish(bool wellFormed, bool entitiesRefused, XmlOutcome *outcome)
    {
        outcome->wellFormed = wellFormed && !entitiesRefused;
        outcome->refusal = entitiesRefused ? XmlOutcome::EntityExpansion : m_refusal;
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
    XmlEntityCount *const m_count;
    const bool m_forForm;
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
    XmlEntityCount count;
    std::unique_ptr<XmlCountingSource> source;
    if (input.isText) {
        source = std::make_unique<XmlCountingSource>(input.text, &count);
    } else {
        buffer.setData(input.bytes);
        source = std::make_unique<XmlCountingSource>(&buffer, &count);
    }
    QXmlSimpleReader reader;
    reader.setFeature(QStringLiteral("http://xml.org/sax/features/namespaces"), false);
    reader.setFeature(QStringLiteral("http://xml.org/sax/features/namespace-prefixes"), true);
    XmlStepCollector collector(channel, &count, following);
    reader.setContentHandler(&collector);
    reader.setErrorHandler(&collector);
    reader.setLexicalHandler(&collector);
    reader.setDeclHandler(&collector);
    reader.setDTDHandler(&collector);
    const bool wellFormed = reader.parse(source.get());
    collector.finish(wellFormed, source->refused(), outcome);
}

// A thread for the parser, with the stack it needs; null when none could be started.
std::unique_ptr<QThread> startParserThread(std::function<void()> parse)
{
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
    const std::unique_ptr<QThread> parser = startParserThread(parse);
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
        parser = startParserThread(
            [this] { parseXml(input, &channel, XmlFollowingReader::Dom, &outcome); });
        // Without a thread (the system has none to give) the document is not read.
        if (!parser) {
            ended = true;
            outcome.refusal = XmlOutcome::NoThread;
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
