/*
 * Keeps an application's update sources in memory and in an UpdateSources XML file. setFileName
 * and refresh first write pending edits through saveChanges and only then read the file back; a
 * reload whose save fails keeps the list as it is. The add, remove and set methods change the
 * list, emit the matching signal and mark it modified, and the destructor writes what is still
 * pending. error and errorString report the last read or save, and refresh emits reset on every
 * path.
 */
#include "updater/discovery/updatesourcesinfo.h"

#include "updater/records/application.h"
#include "updater/common/xmlrecordutils.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QFile>
#include <QVector>

#include <algorithm>

namespace VexoUpdater {

namespace {

// Puts higher priorities first; std::stable_sort keeps sources of equal priority in the order they
// were added.
bool UpdateSourceInfoPriorityHigherThan(const UpdateSourceInfo &lhs, const UpdateSourceInfo &rhs)
{
    return lhs.priority > rhs.priority;
}

} // namespace

class UpdateSourcesInfo::Private
{
public:
    explicit Private(UpdateSourcesInfo *owner)
        : q(owner)
    { }

    UpdateSourcesInfo *q;
    QString errorString;
    // Starts as NotYetReadError, so the object is not valid until refresh has run, directly or
    // through setFileName.
    int error = NotYetReadError;
    Application *application = nullptr;
    bool modified = false;
    QString fileName;
    QVector<UpdateSourceInfo> updateSourceInfoList;

    void setError(int code, const QString &text)
    {
        error = code;
        errorString = text;
    }

    bool saveChanges();
};

bool UpdateSourcesInfo::Private::saveChanges()
{
    // Nothing pending, or no file to write to, counts as success, so refresh goes on to read.
    if (!modified || fileName.isEmpty())
        return true;

    QDomDocument doc;
    QDomElement root = doc.createElement(QStringLiteral("UpdateSources"));
    doc.appendChild(root);
    for (const UpdateSourceInfo &info : qAsConst(updateSourceInfoList)) {
        QDomElement source = doc.createElement(QStringLiteral("UpdateSource"));
        root.appendChild(source);
        appendTextElement(doc, source, QStringLiteral("Name"), info.name);
        appendTextElement(doc, source, QStringLiteral("Title"), info.title);
        // Markup stays readable for people editing the file by hand.
        QDomElement description = doc.createElement(QStringLiteral("Description"));
        // Only descriptions that start with '<' are written as CDATA; any other text goes into an
        // escaped text node.
        if (info.description.startsWith(QLatin1Char('<'))) {
            // "]]>" would end the section early and break the file; it is split over two
            // sections, which read back as one text.
            const QStringList parts = info.description.split(QLatin1String("]]>"));
            for (int i = 0; i < parts.size(); ++i) {
                QString part = parts.at(i);
                if (i > 0)
                    part.prepend(QLatin1Char('>'));
                if (i + 1 < parts.size())
                    part.append(QLatin1String("]]"));
                if (!part.isEmpty())
                    description.appendChild(doc.createCDATASection(part));
            }
        } else
            description.appendChild(doc.createTextNode(info.description));
        source.appendChild(description);
        // Priority is neither written here nor read in refresh, so sources loaded from the file
        // have priority -1.
        appendTextElement(doc, source, QStringLiteral("Url"), info.url.toString());
    }

    replaceCharactersXmlCannotHold(doc, fileName);
    // Written beside the old file and renamed over it, so that a failed save keeps the
    // sources that were there.
    const QByteArray data = doc.toByteArray(2);
    QString reason;
    if (!replaceFileContents(fileName, data, &reason)) {
        setError(CouldNotSaveChangesError,
                 tr("Could not save changes to \"%1\": %2").arg(fileName, reason));
        return false;
    }
    // Only an earlier save failure is cleared; a read error stays until the next refresh.
    if (error == CouldNotSaveChangesError)
        setError(NoError, QString());
    modified = false;
    return true;
}

// The application is also the QObject parent, so this object is deleted with it.
UpdateSourcesInfo::UpdateSourcesInfo(Application *application)
    : QObject(application)
    , d(new Private(this))
{
    d->application = application;
}

UpdateSourcesInfo::~UpdateSourcesInfo()
{
    d->saveChanges();
}

Application *UpdateSourcesInfo::application() const
{
    return d->application;
}

bool UpdateSourcesInfo::isValid() const
{
    return d->error == NoError;
}

int UpdateSourcesInfo::error() const
{
    return d->error;
}

QString UpdateSourcesInfo::errorString() const
{
    return d->errorString;
}

bool UpdateSourcesInfo::isModified() const
{
    return d->modified;
}

// Lets callers mark the list as changed to force a write, or as unchanged to skip one.
void UpdateSourcesInfo::setModified(bool modified)
{
    d->modified = modified;
}

QString UpdateSourcesInfo::fileName() const
{
    return d->fileName;
}

void UpdateSourcesInfo::setFileName(const QString &fileName)
{
    // The same name does nothing: no save and no reread.
    if (d->fileName == fileName)
        return;
    // Pending changes go to the new name before it is read back.
    d->fileName = fileName;
    refresh();
}

int UpdateSourcesInfo::updateSourceInfoCount() const
{
    return d->updateSourceInfoList.count();
}

UpdateSourceInfo UpdateSourcesInfo::updateSourceInfo(int index) const
{
    if (index < 0 || index >= d->updateSourceInfoList.count())
        return UpdateSourceInfo();
    return d->updateSourceInfoList.at(index);
}

void UpdateSourcesInfo::addUpdateSourceInfo(const UpdateSourceInfo &info)
{
    // Duplicates are judged without the priority, so adding a source again with only a new
    // priority changes nothing.
    if (d->updateSourceInfoList.contains(info))
        return;
    d->updateSourceInfoList.append(info);
    // Example: priorities 5 and 1 plus a new 3 give 5, 3, 1; a new 5 lands after the 5 already
    // there.
    std::stable_sort(d->updateSourceInfoList.begin(), d->updateSourceInfoList.end(),
                     UpdateSourceInfoPriorityHigherThan);
    Q_EMIT updateSourceInfoAdded(info);
    d->modified = true;
}

void UpdateSourcesInfo::removeUpdateSourceInfo(const UpdateSourceInfo &info)
{
    if (!d->updateSourceInfoList.contains(info))
        return;
    // removeAll drops every equal entry, while the signal is emitted once.
    d->updateSourceInfoList.removeAll(info);
    Q_EMIT updateSourceInfoRemoved(info);
    d->modified = true;
}

void UpdateSourcesInfo::removeUpdateSourceInfoAt(int index)
{
    if (index < 0 || index >= d->updateSourceInfoList.count())
        return;
    const UpdateSourceInfo info = d->updateSourceInfoList.takeAt(index);
    Q_EMIT updateSourceInfoRemoved(info);
    d->modified = true;
}

void UpdateSourcesInfo::setUpdateSourceInfoAt(int index, const UpdateSourceInfo &info)
{
    // index may equal the count, which appends without the duplicate check and the priority sort
    // that addUpdateSourceInfo applies.
    if (index < 0 || index > d->updateSourceInfoList.count())
        return;
    if (index == d->updateSourceInfoList.count()) {
        d->updateSourceInfoList.append(info);
        Q_EMIT updateSourceInfoAdded(info);
        d->modified = true;
        return;
    }
    const UpdateSourceInfo oldInfo = d->updateSourceInfoList.at(index);
    // Replacing a source with an equal one, even of another priority, emits nothing and keeps the
    // old priority.
    if (oldInfo == info)
        return;
    d->updateSourceInfoList[index] = info;
    Q_EMIT updateSourceInfoChanged(info, oldInfo);
    d->modified = true;
}

void UpdateSourcesInfo::refresh()
{
    // Reading now would replace changes that could not be saved; keep them and report.
    if (!d->saveChanges()) {
        Q_EMIT reset();
        return;
    }
    // Emptied before the file is checked, so any failed read leaves no sources.
    d->updateSourceInfoList.clear();

    // No name or no file is not an error: the list is empty and valid.
    if (d->fileName.isEmpty() || !QFile::exists(d->fileName)) {
        d->setError(NoError, QString());
        Q_EMIT reset();
        return;
    }

    XmlRecordFailure failure;
    const QDomDocument doc = readXmlRecord(d->fileName, QStringLiteral("UpdateSources"), &failure);
    // Any failure other than Open or Parse is reported as a wrong root element, using the tag
    // readXmlRecord found.
    if (failure.step != XmlRecordFailure::None) {
        if (failure.step == XmlRecordFailure::Open) {
            d->setError(CouldNotReadSourceFileError, tr("Could not read \"%1\"").arg(d->fileName));
        } else if (failure.step == XmlRecordFailure::Parse) {
            d->setError(InvalidXmlError,
                        tr("XML Parse error in %1 at %2, %3: %4")
                            .arg(d->fileName, QString::number(failure.line),
                                 QString::number(failure.column), failure.message));
        } else {
            d->setError(InvalidContentError,
                        tr("%1 contains invalid content: %2")
                            .arg(d->fileName,
                                 tr("Root element %1 unexpected, should be \"UpdateSources\"")
                                     .arg(failure.rootTag)));
        }
        Q_EMIT reset();
        return;
    }

    const QDomElement root = doc.documentElement();

    for (QDomElement element = root.firstChildElement(QStringLiteral("UpdateSource"));
         !element.isNull(); element = element.nextSiblingElement(QStringLiteral("UpdateSource"))) {
        // Empty UpdateSource elements are skipped; one with any child node gives an entry, even
        // without any of the four known children.
        if (!element.hasChildNodes())
            continue;
        UpdateSourceInfo info;
        // Unknown children are ignored; a repeated tag keeps its last value.
        for (QDomElement child = element.firstChildElement(); !child.isNull();
             child = child.nextSiblingElement()) {
            const QString tag = child.tagName();
            if (tag == QLatin1String("Name"))
                info.name = child.text();
            else if (tag == QLatin1String("Title"))
                info.title = child.text();
            else if (tag == QLatin1String("Description"))
                info.description = child.text();
            else if (tag == QLatin1String("Url"))
                info.url = QUrl(child.text());
        }
        d->updateSourceInfoList.append(info);
    }

    // Success clears any earlier error, a save failure included.
    d->setError(NoError, QString());
    Q_EMIT reset();
}

} // namespace VexoUpdater
