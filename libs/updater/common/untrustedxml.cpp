#include "updater/common/untrustedxml.h"

namespace VexoUpdater {

namespace {

template<typename Data>
bool setContentChecked(QDomDocument *doc, const Data &data, QString *message, int *line,
                       int *column)
{
    // A document that is not well-formed goes to the DOM too: it says so in its own words.
    const XmlReading reading = readUntrustedXml(data);
    if (reading.result != XmlReading::Refused)
        return doc->setContent(data, false, message, line, column);
    *doc = QDomDocument();
    if (message)
        *message = reading.reason;
    if (line)
        *line = reading.line;
    if (column)
        *column = reading.column;
    return false;
}

} // namespace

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
