/*
 * Builds DOM text elements and replaces a file's contents in one step through QSaveFile.
 */
#include "xmlrecordutils.h"

#include <QSaveFile>

namespace VexoUpdater {

QDomElement appendTextElement(QDomDocument &doc, QDomElement &parent, const QString &tag,
                              const QString &text)
{
    QDomElement element = doc.createElement(tag);
    element.appendChild(doc.createTextNode(text));
    parent.appendChild(element);
    return element;
}

bool replaceFileContents(const QString &fileName, const QByteArray &data, QString *errorString)
{
    QSaveFile file(fileName);
    bool ok = file.open(QIODevice::WriteOnly);
    if (ok)
        ok = file.write(data) == data.size();
    if (ok)
        ok = file.commit();
    else
        file.cancelWriting();
    // Either failed step leaves its reason in the file's error string; a null errorString skips
    // it.
    if (!ok && errorString)
        *errorString = file.errorString();
    return ok;
}

} // namespace VexoUpdater
