#include "updater/common/untrustedxmlreader.h"

#include "updater/common/untrustedxml.h"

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
// Steps the parser hands on at a time.
constexpr std::size_t scXmlStepsPerBatch = 256;

// One step of the document, as the DOM would have made a node of it.
struct XmlStep
{
    enum Kind : quint8 { StartElement, EndElement, Text, DocumentEnd };

    Kind kind = DocumentEnd;
    QString value; // the element's name, or the text
    // Shared with the parser's list, which it leaves for a new one at the next element.
    QXmlAttributes attributes;
    qint64 line = 0;
};

// A copy of a string the parser goes on writing to: the parser's buffers grow, and a copy that
// shares one keeps a buffer larger than its text once the parser writes again (measured: 37 MB
// more for the 1.2 million names an Updates.xml at its size limit can make a package keep).
QString xmlKeptCopy(const QString &text)
{
    return QString(text.constData(), text.size());
}

// How the parse ended, for the reader's caller.
struct XmlOutcome
{
    enum Refusal { None, EntityExpansion, Nesting };

    bool wellFormed = false;
    Refusal refusal = None;
    QString message;
    int line = 0;
    int column = 0;
};

// Hands the steps from the parser's thread to the reader, a batch at a time; the parser waits
// while the reader has not taken the batch before.
class XmlStepChannel
{
public:
    // The parser's side; false once the reader is gone, and the parse is to stop.
    bool hand(std::vector<XmlStep> *batch)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_ready.empty() || m_closed; });
        if (m_closed)
            return false;
        m_ready.swap(*batch);
        batch->clear();
        m_changed.notify_all();
        return true;
    }

    // The reader's side: waits for the next batch.
    void take(std::vector<XmlStep> *batch)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_ready.empty(); });
        batch->clear();
        batch->swap(m_ready);
        m_changed.notify_all();
    }

    void close()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<XmlStep> m_ready;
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

    QChar next() override
    {
        if (m_refused)
            return QChar(EndOfDocument);
        // Once its data runs out, the source fetches more and calls next() again: the character
        // is the outer call's to count.
        if (m_inNext)
            return QXmlInputSource::next();
        m_inNext = true;
        const QChar c = QXmlInputSource::next();
        m_inNext = false;
        // Where the input runs out the parser asks again: no character.
        if (c.unicode() == EndOfData || c.unicode() == EndOfDocument)
            return c;
        if (m_inReference) {
            if (c == QLatin1Char(';')) {
                m_inReference = false;
                if (!m_name.isEmpty() && !m_count->reference(m_kind, m_name)) {
                    m_refused = true;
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
            m_name.clear();
        }
        return c;
    }

    bool refused() const { return m_refused; }

private:
    XmlEntityCount *const m_count;
    QString m_name;
    QChar m_kind;
    bool m_inNext = false;
    bool m_inReference = false;
    bool m_refused = false;
};

// Takes the parser's callbacks on its thread and makes the steps of them, with the text as the
// DOM keeps it: the parser hands each run of text on whole (up to the next markup, or up to a
// reference to an entity that is not declared), and a run that is only whitespace is left out,
// unless it is a CDATA section.
class XmlStepCollector : public QXmlDefaultHandler
{
public:
    XmlStepCollector(XmlStepChannel *channel, XmlEntityCount *count)
        : m_channel(channel)
        , m_count(count)
    { }

    void setDocumentLocator(QXmlLocator *locator) override { m_locator = locator; }

    bool startElement(const QString &, const QString &, const QString &qName,
                      const QXmlAttributes &attributes) override
    {
        if (++m_depth > MaxXmlNesting) {
            m_refusal = XmlOutcome::Nesting;
            return false;
        }
        XmlStep step = newStep(XmlStep::StartElement, xmlKeptCopy(qName));
        step.attributes = attributes;
        return add(std::move(step));
    }

    bool endElement(const QString &, const QString &, const QString &qName) override
    {
        --m_depth;
        return add(newStep(XmlStep::EndElement, xmlKeptCopy(qName)));
    }

    bool characters(const QString &text) override
    {
        if (!m_inCdata
            && std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); }))
            return !m_stopped;
        return add(newStep(XmlStep::Text, xmlKeptCopy(text)));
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
        return true;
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
        if (!m_stopped) {
            m_batch.push_back(XmlStep());
            m_channel->hand(&m_batch);
        }
    }

private:
    XmlStep newStep(XmlStep::Kind kind, const QString &value) const
    {
        XmlStep step;
        step.kind = kind;
        step.value = value;
        step.line = m_locator ? m_locator->lineNumber() : 0;
        return step;
    }

    bool add(XmlStep step)
    {
        m_batch.push_back(std::move(step));
        if (m_batch.size() >= scXmlStepsPerBatch && !m_channel->hand(&m_batch))
            m_stopped = true;
        return !m_stopped;
    }

    XmlStepChannel *const m_channel;
    XmlEntityCount *const m_count;
    QXmlLocator *m_locator = nullptr;
    std::vector<XmlStep> m_batch;
    QString m_message;
    int m_line = 0;
    int m_column = 0;
    XmlOutcome::Refusal m_refusal = XmlOutcome::None;
    bool m_inCdata = false;
    bool m_stopped = false;
    int m_depth = 0;
};

// The parse, on the parser's thread, as QDomDocument::setContent(QByteArray) sets it up. The
// parser hands on whitespace too (the DOM asks it not to): the collector leaves it out.
void parseXmlSteps(const QByteArray &document, XmlStepChannel *channel, XmlOutcome *outcome)
{
    QBuffer buffer;
    buffer.setData(document);
    XmlEntityCount count;
    XmlCountingSource source(&buffer, &count);
    QXmlSimpleReader reader;
    reader.setFeature(QStringLiteral("http://xml.org/sax/features/namespaces"), false);
    reader.setFeature(QStringLiteral("http://xml.org/sax/features/namespace-prefixes"), true);
    XmlStepCollector collector(channel, &count);
    reader.setContentHandler(&collector);
    reader.setErrorHandler(&collector);
    reader.setLexicalHandler(&collector);
    reader.setDeclHandler(&collector);
    reader.setDTDHandler(&collector);
    const bool wellFormed = reader.parse(&source);
    collector.finish(wellFormed, source.refused(), outcome);
}

QString xmlReaderText(const char *text)
{
    return QCoreApplication::translate("VexoUpdater::UntrustedXmlReader", text);
}

} // namespace

class UntrustedXmlReader::Private
{
public:
    explicit Private(const QByteArray &document)
    {
        parser.reset(
            QThread::create([this, document] { parseXmlSteps(document, &channel, &outcome); }));
        parser->setStackSize(scXmlParserStackSize);
        parser->start();
        // Without a thread (the system has none to give) the document is not read.
        if (!parser->isRunning() && !parser->isFinished()) {
            ended = true;
            outcome.message = xmlReaderText("The document could not be read: no thread could be "
                                            "started for its parser.");
        }
    }

    ~Private()
    {
        channel.close();
        parser->wait();
    }

    // The next step; false at the end of the document (then the outcome is known).
    bool advance()
    {
        if (ended)
            return false;
        if (next >= batch.size()) {
            channel.take(&batch);
            next = 0;
        }
        current = std::move(batch[next++]);
        ended = current.kind == XmlStep::DocumentEnd;
        return !ended;
    }

    bool failed() const { return ended && !outcome.wellFormed; }

    XmlStepChannel channel;
    // Written by the parser's thread before it hands on the end.
    XmlOutcome outcome;
    std::unique_ptr<QThread> parser;
    std::vector<XmlStep> batch;
    std::size_t next = 0;
    XmlStep current;
    bool ended = false;
};

UntrustedXmlReader::UntrustedXmlReader(const QByteArray &document)
    : d(new Private(document))
{ }

UntrustedXmlReader::~UntrustedXmlReader() = default;

bool UntrustedXmlReader::readNextStartElement()
{
    while (d->advance()) {
        if (d->current.kind == XmlStep::EndElement)
            return false;
        if (d->current.kind == XmlStep::StartElement)
            return true;
    }
    return false;
}

void UntrustedXmlReader::skipCurrentElement()
{
    int depth = 1;
    while (depth > 0 && d->advance()) {
        if (d->current.kind == XmlStep::StartElement)
            ++depth;
        else if (d->current.kind == XmlStep::EndElement)
            --depth;
    }
}

QString UntrustedXmlReader::readText()
{
    // Empty, not null, as the DOM gives it.
    QString text(QLatin1String(""));
    if (d->current.kind != XmlStep::StartElement)
        return text;
    int depth = 1;
    while (depth > 0 && d->advance()) {
        switch (d->current.kind) {
        case XmlStep::StartElement:
            ++depth;
            break;
        case XmlStep::EndElement:
            --depth;
            break;
        case XmlStep::Text:
            text += d->current.value;
            break;
        case XmlStep::DocumentEnd:
            break;
        }
    }
    return text;
}

QString UntrustedXmlReader::name() const
{
    const XmlStep::Kind kind = d->current.kind;
    return kind == XmlStep::StartElement || kind == XmlStep::EndElement ? d->current.value
                                                                        : QString();
}

QString UntrustedXmlReader::attribute(const QString &name) const
{
    // A repeated attribute has its last value, as the DOM sets one after the other.
    const QXmlAttributes &attributes = d->current.attributes;
    for (int i = attributes.count() - 1; i >= 0; --i) {
        if (attributes.qName(i) == name)
            return attributes.value(i);
    }
    return QString();
}

bool UntrustedXmlReader::hasAttribute(const QString &name) const
{
    return d->current.attributes.index(name) >= 0;
}

qint64 UntrustedXmlReader::lineNumber() const
{
    return d->current.line;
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
    if (!d->failed())
        return QString();
    switch (d->outcome.refusal) {
    case XmlOutcome::EntityExpansion:
        return xmlReaderText("The entity references of the document expand to more than %1 "
                             "characters, too many to process.")
            .arg(MaxEntityExpansion);
    case XmlOutcome::Nesting:
        return xmlReaderText("The elements of the document are nested more than %1 deep, too "
                             "deep to process.")
            .arg(MaxXmlNesting);
    case XmlOutcome::None:
        break;
    }
    return d->outcome.message;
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
    QString reason = errorString();
    if (reason.endsWith(QLatin1Char('.')))
        reason.chop(1);
    return QCoreApplication::translate("VexoUpdater::UntrustedXmlReader", "line %1, column %2: %3")
        .arg(QString::number(errorLine()), QString::number(errorColumn()), reason);
}

} // namespace VexoUpdater

QT_WARNING_POP
