// Parsing XML that comes from outside: a repository's Updates.xml, the forms of a component's
// metadata, the records of an installation (components.xml, the performed operations). Qt's DOM
// expands every entity reference in full while it reads. It refuses entities nested deeply, but
// not one large entity referenced many times: a document of 160 KB asks for gigabytes of text
// and the process dies. So before such a document is parsed, the characters that its entity
// references expand to are counted, from the entity values as Qt's own parser declares them
// (whatever parameter entities and character references made of them), and a document that
// asks for more than MaxEntityExpansion in all is refused with a reason instead.
#ifndef KW_UPDATER_COMMON_UNTRUSTEDXML_H
#define KW_UPDATER_COMMON_UNTRUSTEDXML_H

#include <QByteArray>
#include <QDomDocument>
#include <QString>

namespace VexoUpdater {

// Characters that the entity references of one document may expand to, in all. Far above what
// any real document spends on entities, far below what would strain the memory.
constexpr qint64 MaxEntityExpansion = 4 * 1024 * 1024;

// Empty when the entity references of document expand to at most limit characters in all;
// otherwise the reason to refuse it, with the line and column (from 1) of the reference that
// goes past the limit. A document that Qt's parser cannot read up to its first element passes:
// parsing it fails anyway, with the parser's own reason.
QString entityExpansionProblem(const QByteArray &document, int *line = nullptr,
                               int *column = nullptr, qint64 limit = MaxEntityExpansion);
// The same for a document that is text already (its encoding declaration does not count).
QString entityExpansionProblem(const QString &document, int *line = nullptr, int *column = nullptr,
                               qint64 limit = MaxEntityExpansion);

// QDomDocument::setContent() without namespace processing, for a document from outside: one
// whose entity references expand past MaxEntityExpansion is not parsed; doc is then empty and
// message, line and column say why and where, as for a document that is not well-formed.
bool setUntrustedContent(QDomDocument *doc, const QByteArray &data, QString *message = nullptr,
                         int *line = nullptr, int *column = nullptr);
bool setUntrustedContent(QDomDocument *doc, const QString &text, QString *message = nullptr,
                         int *line = nullptr, int *column = nullptr);

} // namespace VexoUpdater

#endif // KW_UPDATER_COMMON_UNTRUSTEDXML_H
