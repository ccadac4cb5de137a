#include "updater/discovery/updatesinfo.h"

#include "updater/common/untrustedxmlreader.h"

#include <QCoreApplication>
#include <QFile>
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
    // The walk stops at the first broken rule, which is then in *problem; the parsers of the
    // entries say whether they read one.
    void parseUpdates(UntrustedXmlReader &xml, QString *problem);
    bool parsePackageUpdateElement(UntrustedXmlReader &xml, QString *problem);
    bool parseCompatUpdateElement(UntrustedXmlReader &xml, QString *problem);
    void setInvalidContentError(const QString &detail);
};

namespace {

bool matchesType(const UpdateInfo &info, int type)
{
    return (int(info.type) & type) != 0;
}

// The attributes first: reading the text moves past the element.
UpdateFileInfo readUpdateFile(UntrustedXmlReader &xml, bool withSizesAndChecksum)
{
    UpdateFileInfo file;
    file.arch = xml.hasAttribute(QStringLiteral("Arch")) ? xml.attribute(QStringLiteral("Arch"))
                                                         : QStringLiteral("i386");
    file.os = xml.attribute(QStringLiteral("OS"));
    if (withSizesAndChecksum) {
        // Sizes that are no number read as 0, like absent ones.
        file.compressedSize = xml.attribute(QStringLiteral("CompressedSize")).toULongLong();
        file.uncompressedSize = xml.attribute(QStringLiteral("UncompressedSize")).toULongLong();
        file.sha1sum = QByteArray::fromHex(xml.attribute(QStringLiteral("sha1sum")).toLatin1());
    }
    file.fileName = xml.readText();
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

    const int previousCompatLevel = compatLevel;
    QString problem;
    if (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("Updates"))
            problem = tr("Root element %1 unexpected, should be \"Updates\".").arg(xml.name());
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
    while (xml.readNextStartElement()) {
        const QString tag = xml.name();
        if (tag == QLatin1String("ApplicationName")) {
            applicationName = xml.readText();
        } else if (tag == QLatin1String("ApplicationVersion")) {
            applicationVersion = xml.readText();
        } else if (tag == QLatin1String("RequiredCompatLevel")) {
            compatLevel = xml.readText().toInt(); // 0 when it is no number
        } else if (tag == QLatin1String("PackageUpdate")) {
            if (!parsePackageUpdateElement(xml, problem))
                return; // the entries read so far stay
        } else if (tag == QLatin1String("CompatUpdate")) {
            if (!parseCompatUpdateElement(xml, problem))
                return;
        } else {
            xml.skipCurrentElement();
        }
    }
}

bool UpdatesInfoData::parsePackageUpdateElement(UntrustedXmlReader &xml, QString *problem)
{
    const qint64 line = xml.lineNumber();
    UpdateInfo info;
    info.type = PackageUpdate;
    const QString localeName = QLocale().name().toLower();

    while (xml.readNextStartElement()) {
        const QString tag = xml.name();
        if (tag == QLatin1String("ReleaseNotes")) {
            info.data.insert(tag, QUrl(xml.readText()));
        } else if (tag == QLatin1String("UpdateFile")) {
            info.updateFiles.append(readUpdateFile(xml, true));
        } else if (tag == QLatin1String("Licenses")) {
            QVariantMap licenses;
            while (xml.readNextStartElement()) {
                if (xml.name() == QLatin1String("License")) {
                    licenses.insert(xml.attribute(QStringLiteral("name")),
                                    xml.attribute(QStringLiteral("file")));
                }
                xml.skipCurrentElement();
            }
            if (!licenses.isEmpty())
                info.data.insert(QStringLiteral("Licenses"), licenses);
        } else if (tag == QLatin1String("Version")) {
            info.data.insert(QStringLiteral("inheritVersionFrom"),
                             xml.attribute(QStringLiteral("inheritVersionFrom")));
            info.data.insert(tag, xml.readText());
        } else if (tag == QLatin1String("Description")) {
            // A plain description until one in the user's language turns up.
            const QString language = xml.attribute(QStringLiteral("xml:lang"));
            const QString text = xml.readText();
            if (language.isEmpty() && !info.data.contains(tag))
                info.data.insert(tag, text);
            if (language == localeName)
                info.data.insert(tag, text);
        } else {
            info.data.insert(tag, xml.readText());
        }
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
        return false;
    }
    updateInfoList.append(info);
    return true;
}

bool UpdatesInfoData::parseCompatUpdateElement(UntrustedXmlReader &xml, QString *problem)
{
    UpdateInfo info;
    info.type = CompatUpdate;

    while (xml.readNextStartElement()) {
        const QString tag = xml.name();
        if (tag == QLatin1String("ReleaseNotes"))
            info.data.insert(tag, QUrl(xml.readText()));
        else if (tag == QLatin1String("UpdateFile"))
            info.updateFiles.append(readUpdateFile(xml, false));
        else
            info.data.insert(tag, xml.readText());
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
