#include "updater/discovery/updatesinfo.h"

#include "updater/common/xmlrecordutils.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QDomElement>
#include <QLocale>
#include <QSharedData>
#include <QUrl>
#include <QVariantMap>

namespace VexoUpdater {

class UpdatesInfoData : public QSharedData
{
    Q_DECLARE_TR_FUNCTIONS(VexoUpdater::UpdatesInfoData)

public:
    QString fileName;
    int error = UpdatesInfo::NotYetReadError;
    QString errorString;
    QString applicationName;
    QString applicationVersion;
    int compatLevel = -1;
    QList<UpdateInfo> updateInfoList;

    void parseFile(const QString &fileName);
    bool parsePackageUpdateElement(const QDomElement &element);
    bool parseCompatUpdateElement(const QDomElement &element);
    void setInvalidContentError(const QString &detail);
};

namespace {

bool matchesType(const UpdateInfo &info, int type)
{
    return (int(info.type) & type) != 0;
}

UpdateFileInfo readUpdateFile(const QDomElement &element, bool withSizesAndChecksum)
{
    UpdateFileInfo file;
    file.arch = element.attribute(QStringLiteral("Arch"), QStringLiteral("i386"));
    file.os = element.attribute(QStringLiteral("OS"));
    file.fileName = element.text();
    if (withSizesAndChecksum) {
        // Sizes that are no number read as 0, like absent ones.
        file.compressedSize = element.attribute(QStringLiteral("CompressedSize")).toULongLong();
        file.uncompressedSize = element.attribute(QStringLiteral("UncompressedSize")).toULongLong();
        file.sha1sum = QByteArray::fromHex(element.attribute(QStringLiteral("sha1sum")).toLatin1());
    }
    return file;
}

} // namespace

void UpdatesInfoData::setInvalidContentError(const QString &detail)
{
    error = UpdatesInfo::InvalidContentError;
    errorString = tr("Updates.xml contains invalid content: %1").arg(detail);
}

void UpdatesInfoData::parseFile(const QString &fileName)
{
    XmlRecordFailure failure;
    const QDomDocument doc = readXmlRecord(fileName, QStringLiteral("Updates"), &failure);
    if (failure.step == XmlRecordFailure::Open) {
        error = UpdatesInfo::CouldNotReadUpdateInfoError;
        errorString = tr("Could not read \"%1\"").arg(fileName);
        return;
    }
    if (failure.step == XmlRecordFailure::Parse) {
        error = UpdatesInfo::InvalidXmlError;
        errorString = tr("Parse error in %1 at %2, %3: %4")
                          .arg(fileName, QString::number(failure.line),
                               QString::number(failure.column), failure.message);
        return;
    }
    if (failure.step == XmlRecordFailure::Root) {
        setInvalidContentError(
            tr("Root element %1 unexpected, should be \"Updates\".").arg(failure.rootTag));
        return;
    }

    const QDomElement root = doc.documentElement();

    for (QDomElement child = root.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        const QString tag = child.tagName();
        if (tag == QLatin1String("ApplicationName")) {
            applicationName = child.text();
        } else if (tag == QLatin1String("ApplicationVersion")) {
            applicationVersion = child.text();
        } else if (tag == QLatin1String("RequiredCompatLevel")) {
            compatLevel = child.text().toInt(); // 0 when it is no number
        } else if (tag == QLatin1String("PackageUpdate")) {
            if (!parsePackageUpdateElement(child))
                return; // the entries read so far stay
        } else if (tag == QLatin1String("CompatUpdate")) {
            if (!parseCompatUpdateElement(child))
                return;
        }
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

bool UpdatesInfoData::parsePackageUpdateElement(const QDomElement &element)
{
    UpdateInfo info;
    info.type = PackageUpdate;
    const QString localeName = QLocale().name().toLower();

    for (QDomElement child = element.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        const QString tag = child.tagName();
        if (tag == QLatin1String("ReleaseNotes")) {
            info.data.insert(tag, QUrl(child.text()));
        } else if (tag == QLatin1String("UpdateFile")) {
            info.updateFiles.append(readUpdateFile(child, true));
        } else if (tag == QLatin1String("Licenses")) {
            QVariantMap licenses;
            for (QDomNode node = child.firstChild(); !node.isNull(); node = node.nextSibling()) {
                if (node.nodeName() != QLatin1String("License"))
                    continue;
                const QDomElement license = node.toElement();
                licenses.insert(license.attribute(QStringLiteral("name")),
                                license.attribute(QStringLiteral("file")));
            }
            if (!licenses.isEmpty())
                info.data.insert(QStringLiteral("Licenses"), licenses);
        } else if (tag == QLatin1String("Version")) {
            info.data.insert(QStringLiteral("inheritVersionFrom"),
                             child.attribute(QStringLiteral("inheritVersionFrom")));
            info.data.insert(tag, child.text());
        } else if (tag == QLatin1String("Description")) {
            // A plain description until one in the user's language turns up.
            const QString language = child.attribute(QStringLiteral("xml:lang"));
            if (language.isEmpty() && !info.data.contains(tag))
                info.data.insert(tag, child.text());
            if (language == localeName)
                info.data.insert(tag, child.text());
        } else {
            info.data.insert(tag, child.text());
        }
    }

    if (!info.data.contains(QStringLiteral("Name"))) {
        setInvalidContentError(tr("PackageUpdate element without Name"));
        return false;
    }
    if (!info.data.contains(QStringLiteral("Version"))) {
        setInvalidContentError(tr("PackageUpdate element without Version"));
        return false;
    }
    if (!info.data.contains(QStringLiteral("ReleaseDate"))) {
        setInvalidContentError(tr("PackageUpdate element without ReleaseDate"));
        return false;
    }
    if (info.updateFiles.isEmpty()) {
        setInvalidContentError(tr("PackageUpdate element without UpdateFile"));
        return false;
    }
    updateInfoList.append(info);
    return true;
}

bool UpdatesInfoData::parseCompatUpdateElement(const QDomElement &element)
{
    UpdateInfo info;
    info.type = CompatUpdate;

    for (QDomElement child = element.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        const QString tag = child.tagName();
        if (tag == QLatin1String("ReleaseNotes"))
            info.data.insert(tag, QUrl(child.text()));
        else if (tag == QLatin1String("UpdateFile"))
            info.updateFiles.append(readUpdateFile(child, false));
        else
            info.data.insert(tag, child.text());
    }

    if (!info.data.contains(QStringLiteral("CompatLevel"))) {
        setInvalidContentError(tr("CompatUpdate element without CompatLevel"));
        return false;
    }
    if (!info.data.contains(QStringLiteral("ReleaseDate"))) {
        setInvalidContentError(tr("CompatUpdate element without ReleaseDate"));
        return false;
    }
    if (info.updateFiles.isEmpty()) {
        setInvalidContentError(tr("CompatUpdate element without UpdateFile"));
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
