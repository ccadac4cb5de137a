/*
 * Keeps the installed-packages record in memory and writes it back to its file. refresh() empties
 * the object and fills it again from the file through readXmlRecord and readPackage, and sets an
 * error code that decides whether the file may be written. The setters and package calls only
 * change the in-memory list and mark it modified. writeToDisk() turns the list into XML with
 * serialize() and replaces the file through VexoSaveFile. setFileName() runs refresh(), so a name
 * must be set before anything is read, and setting it drops changes that were not written.
 */
#include "updater/records/packagesinfo.h"

#include "updater/records/application.h"
#include "updater/common/xmlrecordutils.h"
#include "updater/files/vexosavefile.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace VexoUpdater {

namespace {

// Used both for reading and for writing dates, so a written date reads back the same. A null date
// is written as an empty string, and empty or malformed text reads back as an invalid (null) date.
const QString dateFormat = QStringLiteral("yyyy-MM-dd");

// Tags it does not know are ignored. When a tag is repeated, the later value overwrites the
// earlier one.
PackageInfo readPackage(const QDomElement &element)
{
    PackageInfo info;
    // Because of \b on both sides, a comma splits only between word characters. "a,b" and "a, b"
    // both give ["a","b"], but "a),b" is not split, since there is no word boundary between ')'
    // and ','.
    static const QRegularExpression listSeparator(QStringLiteral("\\b(,|, )\\b"));
    for (QDomElement child = element.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        const QString tag = child.tagName();
        const QString text = child.text();
        if (tag == QLatin1String("Name")) {
            info.name = text;
        } else if (tag == QLatin1String("Pixmap")) {
            info.pixmap = text;
        } else if (tag == QLatin1String("Title")) {
            info.title = text;
        } else if (tag == QLatin1String("Description")) {
            info.description = text;
        } else if (tag == QLatin1String("Version")) {
            info.version = text;
            info.inheritVersionFrom = child.attribute(QStringLiteral("inheritVersionFrom"));
        } else if (tag == QLatin1String("Virtual")) {
            // The comparison ignores case, so "True" and "TRUE" set the flag. Any other text
            // leaves it false, as does a missing element.
            info.virtualComponent = text.toLower() == QLatin1String("true");
        } else if (tag == QLatin1String("ForcedInstallation")) {
            info.forcedInstallation = text.toLower() == QLatin1String("true");
        } else if (tag == QLatin1String("Size")) {
            info.uncompressedSize = text.toULongLong(); // 0 when not a number
        } else if (tag == QLatin1String("Dependencies")) {
            // Empty parts are dropped, so an empty Dependencies element gives an empty list.
            info.dependencies = text.split(listSeparator, Qt::SkipEmptyParts);
        } else if (tag == QLatin1String("LastUpdateDate")) {
            info.lastUpdateDate = QDate::fromString(text, dateFormat);
        } else if (tag == QLatin1String("InstallDate")) {
            info.installDate = QDate::fromString(text, dateFormat);
        }
    }
    return info;
}

} // namespace

class PackagesInfo::Private
{
public:
    Application *application = nullptr;
    QString errorString;
    // Starts as FileMissingError, so an object that has read nothing yet is treated like a missing
    // file and still gets written once it holds packages.
    int error = FileMissingError;
    QString fileName;
    QString applicationName;
    QString applicationVersion;
    // -1 means no level is set, and serialize() then leaves out CompatLevel.
    int compatLevel = -1;
    // Every setter and package change sets this, and refresh() or a successful write clears it.
    // Without it, writeToDisk() returns true and does not touch the disk.
    bool modified = false;
    QVector<PackageInfo> packageInfoList;

    void setError(int code, const QString &text)
    {
        error = code;
        errorString = text;
    }

    QByteArray serialize() const;
};

// The element order is fixed. ApplicationName and ApplicationVersion are always written, and
// CompatLevel only when it is not -1.
QByteArray PackagesInfo::Private::serialize() const
{
    QDomDocument doc;
    QDomElement root = doc.createElement(QStringLiteral("Packages"));
    doc.appendChild(root);

    appendTextElement(doc, root, QStringLiteral("ApplicationName"), applicationName);
    appendTextElement(doc, root, QStringLiteral("ApplicationVersion"), applicationVersion);
    if (compatLevel != -1)
        appendTextElement(doc, root, QStringLiteral("CompatLevel"), QString::number(compatLevel));

    for (const PackageInfo &info : packageInfoList) {
        QDomElement package = doc.createElement(QStringLiteral("Package"));
        root.appendChild(package);
        appendTextElement(doc, package, QStringLiteral("Name"), info.name);
        appendTextElement(doc, package, QStringLiteral("Pixmap"), info.pixmap);
        appendTextElement(doc, package, QStringLiteral("Title"), info.title);
        appendTextElement(doc, package, QStringLiteral("Description"), info.description);
        appendTextElement(doc, package, QStringLiteral("Version"), info.version);
        // Relies on appendTextElement having just appended Version as the package's last child
        // element, so the attribute ends up where readPackage looks for it.
        if (!info.inheritVersionFrom.isEmpty()) {
            package.lastChildElement().setAttribute(QStringLiteral("inheritVersionFrom"),
                                                    info.inheritVersionFrom);
        }
        appendTextElement(doc, package, QStringLiteral("LastUpdateDate"),
                          info.lastUpdateDate.toString(dateFormat));
        appendTextElement(doc, package, QStringLiteral("InstallDate"),
                          info.installDate.toString(dateFormat));
        appendTextElement(doc, package, QStringLiteral("Size"),
                          QString::number(info.uncompressedSize));
        appendTextElement(doc, package, QStringLiteral("Dependencies"),
                          info.dependencies.join(QLatin1Char(',')));
        if (info.forcedInstallation)
            appendTextElement(doc, package, QStringLiteral("ForcedInstallation"),
                              QStringLiteral("true"));
        if (info.virtualComponent)
            appendTextElement(doc, package, QStringLiteral("Virtual"), QStringLiteral("true"));
    }
    replaceCharactersXmlCannotHold(doc, fileName);
    return doc.toByteArray(4);
}

// The application is the QObject parent and deletes this object, so the destructor's pending write
// happens during that deletion.
PackagesInfo::PackagesInfo(Application *application)
    : QObject(application)
    , d(new Private)
{
    d->application = application;
}

// A write failing here is only logged with qWarning inside writeToDisk(), because the result is
// discarded.
PackagesInfo::~PackagesInfo()
{
    // A record that could not be read stays as it is (writeToDisk()); nothing to say then.
    if (d->error == NoError || d->error == FileMissingError)
        writeToDisk();
}

Application *PackagesInfo::application() const
{
    return d->application;
}

QString PackagesInfo::fileName() const
{
    return d->fileName;
}

void PackagesInfo::setFileName(const QString &fileName)
{
    // Setting the same name again does nothing and keeps unsaved changes. A different name drops
    // them when refresh() reloads from the new file.
    if (d->fileName == fileName)
        return;
    d->fileName = fileName;
    refresh();
}

bool PackagesInfo::isValid() const
{
    // refresh() with an empty name reports FileMissingError, which counts as invalid here. With a
    // name set, a missing file still counts as valid, because a write will create it.
    if (d->fileName.isEmpty())
        return d->error == NoError;
    return d->error == NoError || d->error == FileMissingError;
}

int PackagesInfo::error() const
{
    return d->error;
}

QString PackagesInfo::errorString() const
{
    return d->errorString;
}

QString PackagesInfo::applicationName() const
{
    return d->applicationName;
}

void PackagesInfo::setApplicationName(const QString &name)
{
    d->applicationName = name;
    d->modified = true;
}

QString PackagesInfo::applicationVersion() const
{
    return d->applicationVersion;
}

void PackagesInfo::setApplicationVersion(const QString &version)
{
    d->applicationVersion = version;
    d->modified = true;
}

int PackagesInfo::compatLevel() const
{
    return d->compatLevel;
}

void PackagesInfo::setCompatLevel(int level)
{
    d->compatLevel = level;
    d->modified = true;
}

int PackagesInfo::packageInfoCount() const
{
    return d->packageInfoList.count();
}

PackageInfo PackagesInfo::packageInfo(int index) const
{
    // An index out of range gives a default PackageInfo with an empty name, not an assertion.
    if (index < 0 || index >= d->packageInfoList.count())
        return PackageInfo();
    return d->packageInfoList.at(index);
}

QVector<PackageInfo> PackagesInfo::packageInfos() const
{
    return d->packageInfoList;
}

int PackagesInfo::findPackageInfo(const QString &name) const
{
    // A linear search where the first match wins, so if the file lists a name twice, only the
    // first entry is ever found.
    for (int i = 0; i < d->packageInfoList.count(); ++i) {
        if (d->packageInfoList.at(i).name == name)
            return i;
    }
    return -1;
}

bool PackagesInfo::installPackage(const QString &name, const QString &version, const QString &title,
                                  const QString &description, const QStringList &dependencies,
                                  bool forcedInstallation, bool virtualComponent,
                                  quint64 uncompressedSize, const QString &inheritVersionFrom)
{
    // Installing what is already recorded is an update: the rest of the record stays.
    if (findPackageInfo(name) != -1)
        return updatePackage(name, version, QDate::currentDate());

    // A new record has a null lastUpdateDate and an empty pixmap.
    PackageInfo info;
    info.name = name;
    info.version = version;
    info.inheritVersionFrom = inheritVersionFrom;
    info.installDate = QDate::currentDate();
    info.title = title;
    info.description = description;
    info.dependencies = dependencies;
    info.forcedInstallation = forcedInstallation;
    info.virtualComponent = virtualComponent;
    info.uncompressedSize = uncompressedSize;
    d->packageInfoList.append(info);
    d->modified = true;
    return true;
}

// Only the version and lastUpdateDate change, and installDate is kept. An unknown name returns
// false and leaves modified untouched.
bool PackagesInfo::updatePackage(const QString &name, const QString &version, const QDate &date)
{
    const int index = findPackageInfo(name);
    if (index == -1)
        return false;
    PackageInfo &info = d->packageInfoList[index];
    info.version = version;
    info.lastUpdateDate = date;
    d->modified = true;
    return true;
}

// Removes only the first entry with this name.
bool PackagesInfo::removePackage(const QString &name)
{
    const int index = findPackageInfo(name);
    if (index == -1)
        return false;
    d->packageInfoList.remove(index);
    d->modified = true;
    return true;
}

// Unlike the other package changes, this one emits reset().
void PackagesInfo::clearPackageInfoList()
{
    d->packageInfoList.clear();
    d->modified = true;
    Q_EMIT reset();
}

// The order of the checks matters. An unreadable file is refused first; after that, nothing
// modified means success without any disk access.
bool PackagesInfo::writeToDisk(QString *error)
{
    // Logs the reason, hands it to the caller if one was asked for, and returns false. modified
    // stays set, so a later call tries again.
    const auto fail = [error](const QString &reason) {
        qWarning().noquote() << reason;
        if (error)
            *error = reason;
        return false;
    };
    // A record that could not be read is not this object's to replace: what it holds is not
    // known, and writing back the little that was read would lose the rest.
    if (d->error != NoError && d->error != FileMissingError) {
        return fail(tr("Could not write %1: it could not be read, and is left as it is (%2)")
                        .arg(d->fileName, d->errorString));
    }
    if (!d->modified)
        return true;
    // An empty record never creates a file of its own.
    if (d->packageInfoList.isEmpty() && !QFileInfo::exists(d->fileName))
        return true;
    // Comes after the empty-list check. With no packages and an empty name, QFileInfo::exists("")
    // is false, so the call returns true with no error.
    if (d->fileName.isEmpty())
        return fail(tr("Could not write the installed packages: no file name set."));

    // The record is what the maintenance tool relies on years later: written beside the old
    // file, which is replaced only once everything is on disk. A link at its name is replaced
    // too, never written through.
    const QByteArray data = d->serialize();
    VexoSaveFile file(d->fileName);
    const QFileInfo old(d->fileName);
    // A regular file keeps its permissions. A new file, or one whose name is a link, gets owner
    // read/write and read for group and others (0644).
    file.setPermissions(old.isFile() && !old.isSymLink() ? old.permissions()
                                                         : QFile::ReadOwner | QFile::WriteOwner
                                | QFile::ReadGroup | QFile::ReadOther);
    // A short write fails just like a failed open or commit, and file.errorString() gives the
    // reason in each case.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()
        || !file.commit(VexoSaveFile::RemoveBackup)) {
        return fail(tr("Could not write %1: %2").arg(d->fileName, file.errorString()));
    }
    d->modified = false;
    return true;
}

void PackagesInfo::refresh()
{
    // Everything is cleared first, so after any failure the object is empty rather than stale, and
    // unsaved changes are gone.
    d->applicationName.clear();
    d->applicationVersion.clear();
    d->packageInfoList.clear();
    d->modified = false;

    // FileMissingError does not stop writing: writeToDisk() accepts it and creates the file.
    if (!QFile::exists(d->fileName)) {
        d->setError(FileMissingError, tr("The file %1 does not exist.").arg(d->fileName));
        Q_EMIT reset();
        return;
    }

    XmlRecordFailure failure;
    const QDomDocument doc = readXmlRecord(d->fileName, QStringLiteral("Packages"), &failure);
    // Each read failure gets its own code. All three make writeToDisk() and the destructor leave
    // the file as it is.
    if (failure.step != XmlRecordFailure::None) {
        if (failure.step == XmlRecordFailure::Open) {
            d->setError(FileOpenError, tr("Could not open %1.").arg(d->fileName));
        } else if (failure.step == XmlRecordFailure::Parse) {
            d->setError(XmlParseError,
                        tr("Parse error in %1 at %2, %3: %4")
                            .arg(d->fileName, QString::number(failure.line),
                                 QString::number(failure.column), failure.message));
        } else {
            d->setError(ContentError,
                        tr("%1 contains invalid content: %2")
                            .arg(d->fileName,
                                 tr("Root element %1 unexpected, should be 'Packages'.")
                                     .arg(failure.rootTag)));
        }
        Q_EMIT reset();
        return;
    }

    const QDomElement root = doc.documentElement();

    for (QDomElement child = root.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        const QString tag = child.tagName();
        if (tag == QLatin1String("ApplicationName")) {
            d->applicationName = child.text();
        } else if (tag == QLatin1String("ApplicationVersion")) {
            d->applicationVersion = child.text();
        } else if (tag == QLatin1String("CompatLevel")) {
            // A CompatLevel element that is present but not a number gives 0, not -1, and
            // serialize() then writes it.
            d->compatLevel = child.text().toInt(); // 0 when not a number
        } else if (tag == QLatin1String("Package")) {
            // A Package element with no child nodes is skipped. One with only unknown children
            // still becomes a record with an empty name.
            if (child.hasChildNodes())
                d->packageInfoList.append(readPackage(child));
        }
    }

    // reset() is emitted on every path, success or failure, so listeners always reload after
    // refresh().
    d->setError(NoError, QString());
    Q_EMIT reset();
}

} // namespace VexoUpdater
