#include "updater/common/untrustedxmlreader.h"

#include "updater/common/untrustedxml.h"

#include <QCoreApplication>
#include <QXmlStreamReader>

namespace VexoUpdater {

class UntrustedXmlReader::Private
{
public:
    explicit Private(const QByteArray &document)
        : reader(document)
    {
        reader.setNamespaceProcessing(false);
        // What the references of the whole document may expand to is counted before (the
        // stream's own bound is per entity, and far lower than the DOM's).
        reader.setEntityExpansionLimit(int(MaxEntityExpansion));
        int line = 0;
        int column = 0;
        refusal = entityExpansionProblem(document, &line, &column);
        if (!refusal.isEmpty()) {
            refusalLine = line;
            refusalColumn = column;
        }
    }

    bool refused() const { return !refusal.isEmpty(); }

    QXmlStreamReader reader;
    QString refusal;
    int refusalLine = 0;
    int refusalColumn = 0;
};

UntrustedXmlReader::UntrustedXmlReader(const QByteArray &document)
    : d(new Private(document))
{ }

UntrustedXmlReader::~UntrustedXmlReader() = default;

bool UntrustedXmlReader::readNextStartElement()
{
    return !d->refused() && d->reader.readNextStartElement();
}

void UntrustedXmlReader::skipCurrentElement()
{
    if (!d->refused())
        d->reader.skipCurrentElement();
}

QString UntrustedXmlReader::readText()
{
    QString text;
    if (d->refused() || !d->reader.isStartElement())
        return text;
    int depth = 1;
    while (depth > 0 && !d->reader.atEnd()) {
        switch (d->reader.readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        case QXmlStreamReader::Characters:
            // The DOM leaves out text that is only whitespace, unless it is a CDATA section.
            if (d->reader.isCDATA() || !d->reader.isWhitespace())
                text += d->reader.text();
            break;
        default:
            break;
        }
    }
    return text;
}

QString UntrustedXmlReader::name() const
{
    return d->reader.qualifiedName().toString();
}

QString UntrustedXmlReader::attribute(const QString &name) const
{
    return d->reader.attributes().value(name).toString();
}

bool UntrustedXmlReader::hasAttribute(const QString &name) const
{
    return d->reader.attributes().hasAttribute(name);
}

qint64 UntrustedXmlReader::lineNumber() const
{
    return d->reader.lineNumber();
}

bool UntrustedXmlReader::readToEnd()
{
    if (d->refused())
        return false;
    while (!d->reader.atEnd())
        d->reader.readNext();
    return !d->reader.hasError();
}

bool UntrustedXmlReader::hasError() const
{
    return d->refused() || d->reader.hasError();
}

QString UntrustedXmlReader::errorString() const
{
    return d->refused() ? d->refusal : d->reader.errorString();
}

int UntrustedXmlReader::errorLine() const
{
    return d->refused() ? d->refusalLine : int(d->reader.lineNumber());
}

int UntrustedXmlReader::errorColumn() const
{
    // The stream counts the characters before the position; a column is counted from 1.
    return d->refused() ? d->refusalColumn : int(d->reader.columnNumber()) + 1;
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
