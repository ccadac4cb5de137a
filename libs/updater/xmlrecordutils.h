// Helpers shared by the record files of the update library (installed packages, update
// sources): building their DOM documents and replacing a file safely.
#ifndef VEXOUPDATER_XMLRECORDUTILS_H
#define VEXOUPDATER_XMLRECORDUTILS_H

#include <QDomDocument>
#include <QDomElement>
#include <QString>

namespace VexoUpdater {

// Appends <tag>text</tag> to parent; the element always holds one text node, even when empty.
QDomElement appendTextElement(QDomDocument &doc, QDomElement &parent, const QString &tag,
                              const QString &text);

// Writes data to a temporary file beside fileName and renames it over fileName once all of it
// is on disk. On failure the previous file is untouched and errorString holds the reason.
bool replaceFileContents(const QString &fileName, const QByteArray &data, QString *errorString);

} // namespace VexoUpdater

#endif // VEXOUPDATER_XMLRECORDUTILS_H
