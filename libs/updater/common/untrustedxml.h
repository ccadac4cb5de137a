// Parsing XML that comes from outside into Qt's DOM: the records of an installation
// (components.xml, the performed operations) and the Updates.xml of a local repository. The DOM
// expands every entity reference in full while it reads: a document of 160 KB asks for
// gigabytes of text, and the process dies. So the document is read whole first with the same
// parser, within the bounds of untrustedxmlreader.h, counted as it reads (readUntrustedXml());
// one past a bound is refused with the reason instead, and the DOM reads only what that reading
// let through.
#ifndef KW_UPDATER_COMMON_UNTRUSTEDXML_H
#define KW_UPDATER_COMMON_UNTRUSTEDXML_H

#include "updater/common/untrustedxmlreader.h"

#include <QByteArray>
#include <QDomDocument>
#include <QString>

namespace VexoUpdater {

// QDomDocument::setContent() without namespace processing, for a document from outside: one
// past a bound of untrustedxmlreader.h is not parsed; doc is then empty and message, line and
// column say why and where, as for a document that is not well-formed. Any other document reads
// as setContent() reads it.
bool setUntrustedContent(QDomDocument *doc, const QByteArray &data, QString *message = nullptr,
                         int *line = nullptr, int *column = nullptr);
bool setUntrustedContent(QDomDocument *doc, const QString &text, QString *message = nullptr,
                         int *line = nullptr, int *column = nullptr);

} // namespace VexoUpdater

#endif // KW_UPDATER_COMMON_UNTRUSTEDXML_H
