#include "updater/common/untrustedxml.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QXmlDefaultHandler>
#include <QXmlInputSource>
#include <QXmlSimpleReader>

#include <algorithm>

// Qt's DOM of Qt 5 reads with the SAX reader, deprecated since: the declarations are taken from
// that reader, which sees the document type exactly as the DOM will.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED

namespace VexoUpdater {

namespace {

// Collects the internal general entities as the parser declares them, and stops the parse at
// the first element: by then the document type, with every declaration, has been read.
class EntityDeclarations : public QXmlDefaultHandler
{
public:
    bool internalEntityDecl(const QString &name, const QString &value) override
    {
        // Parameter entities ("%name") only build the declarations, which are taken as built.
        if (!name.startsWith(QLatin1Char('%')))
            values[name].append(value);
        return true;
    }

    bool startElement(const QString &, const QString &, const QString &,
                      const QXmlAttributes &) override
    {
        reachedElement = true;
        return false;
    }

    // Every value declared under a name: a later declaration does not count for the parser,
    // yet none is passed over here.
    QHash<QString, QStringList> values;
    bool reachedElement = false;
};

// Counts what references expand to, saturating just above the limit.
class ExpansionCounter
{
public:
    static constexpr int MaxNesting = 64;

    ExpansionCounter(const QHash<QString, QStringList> &values, qint64 limit)
        : m_values(values)
        , m_limit(limit)
    { }

    // The characters the references in text expand to, in all. Every "&name;" of a declared
    // entity counts, wherever it stands (also in a comment): counting too much is safe.
    // at() is told the offset of each reference once the sum has passed the limit.
    template<typename At> qint64 references(const QString &text, At at)
    {
        qint64 total = 0;
        const int size = text.size();
        for (int i = text.indexOf(QLatin1Char('&')); i >= 0 && i < size;
             i = text.indexOf(QLatin1Char('&'), i + 1)) {
            int end = i + 1;
            while (end < size && !isNameEnd(text.at(end)))
                ++end;
            if (end >= size || text.at(end) != QLatin1Char(';') || end == i + 1)
                continue;
            const QString name = text.mid(i + 1, end - i - 1);
            if (!m_values.contains(name))
                continue;
            total = std::min(total + expansion(name), m_limit + 1);
            if (total > m_limit) {
                at(i);
                return total;
            }
        }
        return total;
    }

private:
    static bool isNameEnd(QChar c)
    {
        return c.isSpace() || c == QLatin1Char('&') || c == QLatin1Char(';')
            || c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char('"')
            || c == QLatin1Char('\'');
    }

    // What one reference to name expands to: its value with the references in it expanded.
    qint64 expansion(const QString &name)
    {
        const auto known = m_expansions.constFind(name);
        if (known != m_expansions.constEnd())
            return known.value();
        // A reference to itself never ends; the parser refuses it, and so is it counted. So is
        // a chain of references deeper than any document needs, which the count would follow
        // on the stack.
        if (m_visiting.contains(name) || m_visiting.size() >= MaxNesting)
            return m_limit + 1;
        m_visiting.insert(name);
        qint64 most = 0;
        const QStringList values = m_values.value(name);
        for (const QString &value : values) {
            const qint64 expanded
                = std::min(value.size() + references(value, [](int) {}), m_limit + 1);
            most = std::max(most, expanded);
        }
        m_visiting.remove(name);
        m_expansions.insert(name, most);
        return most;
    }

    const QHash<QString, QStringList> &m_values;
    const qint64 m_limit;
    QHash<QString, qint64> m_expansions;
    QSet<QString> m_visiting;
};

QString untrustedXmlText(const char *text)
{
    return QCoreApplication::translate("VexoUpdater::UntrustedXml", text);
}

// source holds the document, given as bytes or as text.
QString problemOf(QXmlInputSource *source, int *line, int *column, qint64 limit)
{
    QXmlSimpleReader reader;
    EntityDeclarations declarations;
    reader.setContentHandler(&declarations);
    reader.setDeclHandler(&declarations);
    reader.parse(source);
    // The text as the parser decoded it.
    const QString text = source->data();
    if (!declarations.reachedElement || declarations.values.isEmpty())
        return QString();

    int offset = -1;
    ExpansionCounter counter(declarations.values, limit);
    if (counter.references(text, [&offset](int at) { offset = at; }) <= limit)
        return QString();

    const int lineStart = text.lastIndexOf(QLatin1Char('\n'), offset) + 1;
    if (line)
        *line = int(text.leftRef(offset).count(QLatin1Char('\n'))) + 1;
    if (column)
        *column = offset - lineStart + 1;
    return untrustedXmlText("The entity references of the document expand to more than %1 "
                            "characters, too many to process.")
        .arg(limit);
}

template<typename Data>
bool setContentChecked(QDomDocument *doc, const Data &data, QString *message, int *line,
                       int *column)
{
    int problemLine = 0;
    int problemColumn = 0;
    const QString problem = entityExpansionProblem(data, &problemLine, &problemColumn);
    if (problem.isEmpty())
        return doc->setContent(data, false, message, line, column);
    *doc = QDomDocument();
    if (message)
        *message = problem;
    if (line)
        *line = problemLine;
    if (column)
        *column = problemColumn;
    return false;
}

} // namespace

QString entityExpansionProblem(const QByteArray &document, int *line, int *column, qint64 limit)
{
    // No document type without "<!": in every encoding the parser reads, the character '!' has
    // the byte 0x21 in it.
    if (!document.contains('!'))
        return QString();
    QXmlInputSource source;
    source.setData(document);
    return problemOf(&source, line, column, limit);
}

QString entityExpansionProblem(const QString &document, int *line, int *column, qint64 limit)
{
    if (!document.contains(QLatin1String("<!")))
        return QString();
    QXmlInputSource source;
    source.setData(document);
    return problemOf(&source, line, column, limit);
}

bool setUntrustedContent(QDomDocument *doc, const QByteArray &data, QString *message, int *line,
                         int *column)
{
    return setContentChecked(doc, data, message, line, column);
}

bool setUntrustedContent(QDomDocument *doc, const QString &text, QString *message, int *line,
                         int *column)
{
    return setContentChecked(doc, text, message, line, column);
}

} // namespace VexoUpdater

QT_WARNING_POP
