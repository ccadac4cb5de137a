/*
 * Parses a repository's Updates.xml into shared data and answers queries on it. setFileName clears
 * the earlier application fields and entries, then parseFile reads the whole file and walks it
 * once: parseUpdates takes the top-level elements and hands each PackageUpdate or CompatUpdate to
 * its own parser, which appends an UpdateInfo only when the entry is complete. Every path of
 * parseFile sets the error code and message. The queries read the kept list in document order,
 * selecting entries by UpdateType flags and, optionally, by compatibility level.
 */
#include "updater/discovery/updatesinfo.h"

#include "updater/common/untrustedxmlreader.h"
#include "updater/discovery/updatestextbounds.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QSharedData>
#include <QUrl>
#include <QVariantMap>

namespace VexoUpdater {

// Shared state behind UpdatesInfo; through QSharedDataPointer, the non-const access in setFileName
// detaches it, so copies taken earlier keep what they had parsed.
class UpdatesInfoData : public QSharedData
{
    Q_DECLARE_TR_FUNCTIONS(VexoUpdater::UpdatesInfoData)

public:
    QString fileName;
    // Stays NotYetReadError until parseFile runs, so a default-constructed UpdatesInfo is not
    // valid.
    int error = UpdatesInfo::NotYetReadError;
    QString errorString;
    QString applicationName;
    QString applicationVersion;
    // -1 means no RequiredCompatLevel was read; setFileName does not reset it, so a file without
    // that element keeps the level of the file read before.
    int compatLevel = -1;
    QList<UpdateInfo> updateInfoList;

    void parseFile(const QString &fileName);
    // The walk stops at the first broken rule, which is then in *problem; the parsers of the
    // entries say whether they read one.
    void parseUpdates(UntrustedXmlReader &xml, QString *problem);
    bool parsePackageUpdateElement(UntrustedXmlReader &xml, QString *problem);
    bool parseCompatUpdateElement(UntrustedXmlReader &xml, QString *problem);
    void setInvalidContentError(const QString &detail);
};

namespace {

// type is a set of UpdateType bits and an entry matches when its own type shares any of them, so
// the empty entry with type 0 never matches.
bool matchesType(const UpdateInfo &info, int type)
{
    return (int(info.type) & type) != 0;
}

// The attributes first: reading the text moves past the element.
UpdateFileInfo readUpdateFile(UntrustedXmlReader &xml, bool withSizesAndChecksum,
                              UpdatesTextCheck *check)
{
    UpdateFileInfo file;
    // Only a missing Arch attribute falls back to i386.
    file.arch = xml.hasAttribute(QStringLiteral("Arch"))
        ? check->attribute(xml, QStringLiteral("Arch"))
        : QStringLiteral("i386");
    file.os = check->attribute(xml, QStringLiteral("OS"));
    if (withSizesAndChecksum) {
        // Sizes that are no number read as 0, like absent ones.
        file.compressedSize = check->attribute(xml, QStringLiteral("CompressedSize")).toULongLong();
        file.uncompressedSize
            = check->attribute(xml, QStringLiteral("UncompressedSize")).toULongLong();
        // fromHex turns for example "0a1b" into the two bytes 0x0a and 0x1b.
        file.sha1sum
            = QByteArray::fromHex(check->attribute(xml, QStringLiteral("sha1sum")).toLatin1());
    }
    file.fileName = check->readText(xml);
    return file;
}

} // namespace

void UpdatesInfoData::setInvalidContentError(const QString &detail)
{
    error = UpdatesInfo::InvalidContentError;
    errorString = tr("Updates.xml contains invalid content: %1").arg(detail);
}

// Read as a stream: a repository's file may be large, and only what it lists is kept. A file
// that is not well-formed is that, whatever its content broke before the parser found out.
void UpdatesInfoData::parseFile(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        error = UpdatesInfo::CouldNotReadUpdateInfoError;
        errorString = tr("Could not read \"%1\"").arg(fileName);
        return;
    }
    UntrustedXmlReader xml(file.readAll());
    file.close();

    // Kept so that a file that is not well-formed leaves the level as it was before this parse,
    // not one that its readable part set.
    const int previousCompatLevel = compatLevel;
    QString problem;
    // A document with no element reads no start element and leaves problem empty; if readToEnd
    // accepts it, it ends in the missing ApplicationName error.
    if (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("Updates"))
            problem = tr("Root element %1 unexpected, should be \"Updates\".")
                          .arg(shownUpdatesText(xml.name()));
        else
            parseUpdates(xml, &problem);
    }
    if (!xml.readToEnd()) {
        applicationName.clear();
        applicationVersion.clear();
        compatLevel = previousCompatLevel;
        updateInfoList.clear();
        error = UpdatesInfo::InvalidXmlError;
        errorString = tr("Parse error in %1 at %2, %3: %4")
                          .arg(fileName, QString::number(xml.errorLine()),
                               QString::number(xml.errorColumn()), xml.errorString());
        return;
    }
    // A rule broken during the walk is reported before the two required application fields are
    // checked; the first case that applies names the error.
    if (!problem.isEmpty()) {
        setInvalidContentError(problem);
        return;
    }
    if (applicationName.isEmpty()) {
        setInvalidContentError(tr("ApplicationName element is missing."));
        return;
    }
    if (applicationVersion.isEmpty()) {
        setInvalidContentError(tr("ApplicationVersion element is missing."));
        return;
    }
    error = UpdatesInfo::NoError;
    errorString.clear();
}

void UpdatesInfoData::parseUpdates(UntrustedXmlReader &xml, QString *problem)
{
    // One check object serves all header elements read here; each entry parser uses its own.
    UpdatesTextCheck check;
    while (xml.readNextStartElement()) {
        const QString tag = xml.name();
        if (tag == QLatin1String("ApplicationName")) {
            applicationName = check.readText(xml);
        } else if (tag == QLatin1String("ApplicationVersion")) {
            applicationVersion = check.readText(xml);
        } else if (tag == QLatin1String("RequiredCompatLevel")) {
            compatLevel = check.readText(xml).toInt(); // 0 when it is no number
        } else if (tag == QLatin1String("PackageUpdate")) {
            if (!parsePackageUpdateElement(xml, problem))
                return; // the entries read so far stay
        } else if (tag == QLatin1String("CompatUpdate")) {
            if (!parseCompatUpdateElement(xml, problem))
                return;
        } else {
            // Unknown top-level elements are passed over whole, children included.
            xml.skipCurrentElement();
        }
        // Tested after every element, so the walk stops right after the element on which
        // check.passed() first reports true; the problem then carries no package name.
        if (check.passed()) {
            *problem = check.problem(QString());
            return;
        }
    }
}

bool UpdatesInfoData::parsePackageUpdateElement(UntrustedXmlReader &xml, QString *problem)
{
    // Taken before the children are read, so a message about a missing field points at the line
    // where the element starts.
    const qint64 line = xml.lineNumber();
    UpdateInfo info;
    info.type = PackageUpdate;
    // Compared with xml:lang as written, for example the locale en_US gives en_us, which the
    // attribute must equal exactly.
    const QString localeName = QLocale().name().toLower();
    // The package is read to its end, so that a refusal names it.
    UpdatesTextCheck check;

    while (xml.readNextStartElement()) {
        const QString tag = xml.name();
        if (tag == QLatin1String("ReleaseNotes")) {
            info.data.insert(tag, QUrl(check.readText(xml)));
        } else if (tag == QLatin1String("UpdateFile")) {
            info.updateFiles.append(readUpdateFile(xml, true, &check));
        } else if (tag == QLatin1String("Licenses")) {
            // License children map name to file; other children are skipped, and a repeated name
            // keeps the last file.
            QVariantMap licenses;
            while (xml.readNextStartElement()) {
                if (xml.name() == QLatin1String("License")) {
                    licenses.insert(check.attribute(xml, QStringLiteral("name")),
                                    check.attribute(xml, QStringLiteral("file")));
                }
                xml.skipCurrentElement();
            }
            if (!licenses.isEmpty())
                info.data.insert(QStringLiteral("Licenses"), licenses);
        } else if (tag == QLatin1String("Version")) {
            info.data.insert(QStringLiteral("inheritVersionFrom"),
                             check.attribute(xml, QStringLiteral("inheritVersionFrom")));
            info.data.insert(tag, check.readText(xml));
        } else if (tag == QLatin1String("Description")) {
            // A plain description until one in the user's language turns up.
            const QString language = check.attribute(xml, QStringLiteral("xml:lang"));
            const QString text = check.readText(xml);
            // With locale de_de, a plain Description A followed by one with xml:lang="de_de" B
            // keeps B; in the other order B is read first and the plain A no longer replaces it. A
            // later plain one never replaces an earlier one.
            if (language.isEmpty() && !info.data.contains(tag))
                info.data.insert(tag, text);
            if (language == localeName)
                info.data.insert(tag, text);
        } else {
            // Name, ReleaseDate and any unknown child are kept as text under their own tag; a
            // repeated tag keeps the last value.
            info.data.insert(tag, check.readText(xml));
        }
    }
    // Checked only after the whole package is read; the name given to the problem is empty when
    // the package has none.
    if (check.passed()) {
        const QVariant name = info.data.value(QStringLiteral("Name"), QLatin1String(""));
        *problem = check.problem(name.toString());
        return false;
    }

    const char *missing = nullptr;
    if (!info.data.contains(QStringLiteral("Name")))
        missing = QT_TR_NOOP("PackageUpdate element without Name");
    else if (!info.data.contains(QStringLiteral("Version")))
        missing = QT_TR_NOOP("PackageUpdate element without Version");
    else if (!info.data.contains(QStringLiteral("ReleaseDate")))
        missing = QT_TR_NOOP("PackageUpdate element without ReleaseDate");
    else if (info.updateFiles.isEmpty())
        missing = QT_TR_NOOP("PackageUpdate element without UpdateFile");
    if (missing) {
        // A vendor finds the package by its name, and one without a name by its line.
        const QString name = info.data.value(QStringLiteral("Name")).toString();
        *problem = info.data.contains(QStringLiteral("Name"))
            ? tr("%1 (the package \"%2\", line %3)").arg(tr(missing), name, QString::number(line))
            : tr("%1 (line %2)").arg(tr(missing), QString::number(line));
        // A rejected package is not appended; parseUpdates then stops, keeping the entries before
        // it.
        return false;
    }
    updateInfoList.append(info);
    return true;
}

bool UpdatesInfoData::parseCompatUpdateElement(UntrustedXmlReader &xml, QString *problem)
{
    // Unlike a package, any child other than ReleaseNotes and UpdateFile is stored as text,
    // Description included, with no choice by language, and a refusal names no line or package.
    UpdateInfo info;
    info.type = CompatUpdate;
    UpdatesTextCheck check;

    while (xml.readNextStartElement()) {
        const QString tag = xml.name();
        if (tag == QLatin1String("ReleaseNotes"))
            info.data.insert(tag, QUrl(check.readText(xml)));
        else if (tag == QLatin1String("UpdateFile"))
            info.updateFiles.append(readUpdateFile(xml, false, &check));
        else
            info.data.insert(tag, check.readText(xml));
    }
    if (check.passed()) {
        *problem = check.problem(QString());
        return false;
    }

    if (!info.data.contains(QStringLiteral("CompatLevel"))) {
        *problem = tr("CompatUpdate element without CompatLevel");
        return false;
    }
    if (!info.data.contains(QStringLiteral("ReleaseDate"))) {
        *problem = tr("CompatUpdate element without ReleaseDate");
        return false;
    }
    if (info.updateFiles.isEmpty()) {
        *problem = tr("CompatUpdate element without UpdateFile");
        return false;
    }
    updateInfoList.append(info);
    return true;
}

UpdatesInfo::UpdatesInfo()
    : d(new UpdatesInfoData)
{ }

UpdatesInfo::UpdatesInfo(const UpdatesInfo &other) = default;
UpdatesInfo &UpdatesInfo::operator=(const UpdatesInfo &other) = default;
UpdatesInfo::~UpdatesInfo() = default;

void UpdatesInfo::setFileName(const QString &fileName)
{
    // The same name returns before reading, so setFileName("") on a new object leaves
    // NotYetReadError.
    if (d->fileName == fileName)
        return;
    d->applicationName.clear();
    d->applicationVersion.clear();
    d->updateInfoList.clear();
    d->fileName = fileName;
    d->parseFile(fileName);
}

QString UpdatesInfo::fileName() const
{
    return d->fileName;
}

bool UpdatesInfo::isValid() const
{
    return d->error == NoError;
}

int UpdatesInfo::error() const
{
    return d->error;
}

QString UpdatesInfo::errorString() const
{
    return d->errorString;
}

QString UpdatesInfo::applicationName() const
{
    return d->applicationName;
}

QString UpdatesInfo::applicationVersion() const
{
    return d->applicationVersion;
}

int UpdatesInfo::compatLevel() const
{
    return d->compatLevel;
}

int UpdatesInfo::updateInfoCount(int type) const
{
    int count = 0;
    for (const UpdateInfo &info : d->updateInfoList) {
        if (matchesType(info, type))
            ++count;
    }
    return count;
}

// Indexes the whole list whatever the type, so a position counted among one kind by
// updateInfoCount need not be the same index here; out of range gives an entry of type 0 with no
// data.
UpdateInfo UpdatesInfo::updateInfo(int index) const
{
    if (index < 0 || index >= d->updateInfoList.count())
        return UpdateInfo();
    return d->updateInfoList.at(index);
}

QList<UpdateInfo> UpdatesInfo::updatesInfo(int type, int compatLevel) const
{
    QList<UpdateInfo> result;
    const QString level = QString::number(compatLevel);
    for (const UpdateInfo &info : d->updateInfoList) {
        if (!matchesType(info, type))
            continue;
        // -1 turns the level filter off. Otherwise a CompatUpdate is compared by its CompatLevel
        // and a PackageUpdate by its own RequiredCompatLevel child, not the file's; both as text,
        // so level 2 matches "2" but not "02", and a package without that child never matches.
        if (compatLevel != -1) {
            const QString key = info.type == CompatUpdate ? QStringLiteral("CompatLevel")
                                                          : QStringLiteral("RequiredCompatLevel");
            if (info.data.value(key).toString() != level)
                continue;
        }
        result.append(info);
    }
    return result;
}

} // namespace VexoUpdater
