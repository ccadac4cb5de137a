/*
 * Builds an online repository on disk for the tests. Each package gets a meta.7z holding its
 * script, licences and forms, plus one 7z per data archive with a .sha1 file beside it; every
 * archive name starts with the version. An Updates.xml describes all of them. Archives are first
 * laid out as folders in a temporary staging area and packed from there with Lib7z. Packages are
 * collected by addPackage() or addGeneratedPackages() and written in that order by write(); the
 * static helpers change an already written repository to give swapped or damaged downloads.
 */
#include "common/repobuilder.h"

#include "installer/payload/lib7z.h"
#include "common/testutils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QXmlStreamWriter>

#include <exception>

namespace KwTest {

namespace {

// root is created even for an empty map, so an archive without files still has a folder to be
// packed from.
bool writeTree(const QString &root, const QMap<QString, QByteArray> &files)
{
    if (!QDir().mkpath(root))
        return false;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (!writeFile(root + QLatin1Char('/') + it.key(), it.value()))
            return false;
    }
    return true;
}

// A 7z archive at target of sources (each stored under its own name).
bool pack(const QStringList &sources, const QString &target)
{
    QFile archive(target);
    if (!archive.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Lib7z reports failure by exception; it becomes a warning and false, so callers only test the
    // result.
    try {
        Lib7z::createArchive(&archive, sources);
    } catch (const std::exception &e) {
        qWarning("cannot create %s: %s", qPrintable(target), e.what());
        return false;
    }
    return true;
}

} // namespace

void RepoBuilder::setApplication(const QString &name, const QString &version)
{
    m_applicationName = name;
    m_applicationVersion = version;
}

void RepoBuilder::setChecksum(bool checksum)
{
    // Only 1 or 0 is stored here; write() leaves out the Checksum element while the value is
    // negative, which this setter never makes it.
    m_checksum = checksum ? 1 : 0;
}

void RepoBuilder::addPackage(const RepoPackage &package)
{
    m_packages.append(package);
}

void RepoBuilder::addGeneratedPackages(const QString &prefix, int count, int archivesPerPackage,
                                       int filesPerArchive, qint64 fileSize, int extraDepth)
{
    // Each level of extraDepth adds one "d/" folder between archive folder and file: with depth 2,
    // package 0, archive 1 and file 3 give "p0/a1/d/d/file3.bin".
    QString below;
    for (int level = 1; level <= extraDepth; ++level)
        below += QStringLiteral("d/");
    // The fixed seed makes every run generate the same file contents.
    QRandomGenerator random(4711);
    for (int p = 0; p < count; ++p) {
        RepoPackage package;
        package.name = QStringLiteral("%1.p%2").arg(prefix).arg(p);
        package.displayName = QStringLiteral("Package %1").arg(p);
        package.description = QStringLiteral("Generated package %1").arg(p);
        for (int a = 0; a < archivesPerPackage; ++a) {
            QMap<QString, QByteArray> files;
            for (int f = 0; f < filesPerArchive; ++f) {
                QByteArray data(int(fileSize), Qt::Uninitialized);
                // Only whole 32-bit words are filled: a fileSize of 10 fills the first 8 bytes.
                random.fillRange(reinterpret_cast<quint32 *>(data.data()),
                                 data.size() / int(sizeof(quint32)));
                files.insert(QStringLiteral("p%1/a%2/%3file%4.bin").arg(p).arg(a).arg(below).arg(f),
                             data);
            }
            package.archives.insert(QStringLiteral("data%1.7z").arg(a), files);
        }
        m_packages.append(package);
    }
}

bool RepoBuilder::write(const QString &dir) const
{
    // The staging folder holds the trees that are packed and disappears when write() returns; only
    // the archives, their .sha1 files and Updates.xml land in dir.
    QTemporaryDir staging;
    if (!staging.isValid() || !QDir().mkpath(dir))
        return false;

    QFile updates(dir + QStringLiteral("/Updates.xml"));
    if (!updates.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QXmlStreamWriter xml(&updates);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("Updates"));
    xml.writeTextElement(QStringLiteral("ApplicationName"), m_applicationName);
    xml.writeTextElement(QStringLiteral("ApplicationVersion"), m_applicationVersion);
    if (m_checksum >= 0)
        xml.writeTextElement(QStringLiteral("Checksum"), m_checksum ? "true" : "false");

    for (const RepoPackage &package : m_packages) {
        const QString packageDir = dir + QLatin1Char('/') + package.name;
        // Each package is staged under its own name, so the trees of different packages never mix.
        const QString stage = staging.path() + QLatin1Char('/') + package.name;

        // The metadata archive: the folder "<name>/" with script, licences and forms.
        QMap<QString, QByteArray> meta = package.forms;
        if (!package.scriptName.isEmpty())
            meta.insert(package.scriptName, package.script);
        for (const auto &license : package.licenses)
            meta.insert(license.first, license.second);
        // The metadata archive is packed from the folder itself, so its entries start with
        // "<name>/"; it is stored as "<version>meta.7z", e.g. "1.0meta.7z" for version "1.0".
        if (!writeTree(stage + QStringLiteral("/meta/") + package.name, meta)
            || !QDir().mkpath(packageDir)
            || !pack({ stage + QStringLiteral("/meta/") + package.name },
                     packageDir + QLatin1Char('/') + package.version + QStringLiteral("meta.7z"))) {
            return false;
        }

        // Sizes for the UpdateFile element: compressed adds up the archive files as packed,
        // uncompressed the raw contents, so one 100-byte file counts 100 uncompressed whatever
        // size 7z makes of it.
        qint64 compressed = 0;
        qint64 uncompressed = 0;
        for (auto it = package.archives.cbegin(); it != package.archives.cend(); ++it) {
            const QString content = stage + QStringLiteral("/data/") + it.key();
            if (!writeTree(content, it.value()))
                return false;
            for (const QByteArray &data : it.value())
                uncompressed += data.size();
            const QString archive = packageDir + QLatin1Char('/') + package.version + it.key();
            // The archive holds what the folder holds, not the folder itself.
            QStringList sources;
            // Hidden entries are included and the list is sorted by name, so dot files are packed
            // as well and the source order is the same on every run.
            const QStringList entries = QDir(content).entryList(
                QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
            for (const QString &entry : entries)
                sources.append(content + QLatin1Char('/') + entry);
            if (!pack(sources, archive))
                return false;
            compressed += QFileInfo(archive).size();
            // Each data archive's .sha1 holds the hex SHA-1 of the archive bytes exactly as
            // written.
            if (!writeFile(archive + QStringLiteral(".sha1"), sha1Hex(readFile(archive))))
                return false;
        }

        xml.writeStartElement(QStringLiteral("PackageUpdate"));
        xml.writeTextElement(QStringLiteral("Name"), package.name);
        // An empty display name falls back to the package name.
        xml.writeTextElement(QStringLiteral("DisplayName"),
                             package.displayName.isEmpty() ? package.name : package.displayName);
        xml.writeTextElement(QStringLiteral("Description"), package.description);
        xml.writeTextElement(QStringLiteral("Version"), package.version);
        // The checksum the metadata job compares the metadata archive with.
        xml.writeTextElement(
            QStringLiteral("SHA1"),
            QString::fromLatin1(sha1Hex(readFile(packageDir + QLatin1Char('/') + package.version
                                                 + QStringLiteral("meta.7z")))));
        xml.writeTextElement(QStringLiteral("ReleaseDate"), package.releaseDate);
        xml.writeTextElement(QStringLiteral("Default"), package.isDefault);
        xml.writeTextElement(QStringLiteral("Virtual"), package.isVirtual);
        xml.writeTextElement(QStringLiteral("Essential"), package.essential);
        xml.writeTextElement(QStringLiteral("ForcedInstallation"), package.forcedInstallation);
        xml.writeTextElement(QStringLiteral("SortingPriority"),
                             QString::number(package.sortingPriority));
        xml.writeTextElement(QStringLiteral("Dependencies"), package.dependencies);
        xml.writeTextElement(QStringLiteral("AutoDependOn"), package.autoDependOn);
        xml.writeTextElement(QStringLiteral("Replaces"), package.replaces);
        if (!package.scriptName.isEmpty())
            xml.writeTextElement(QStringLiteral("Script"), package.scriptName);
        if (!package.forms.isEmpty()) {
            // Form names are joined with commas in the map's key order.
            xml.writeTextElement(QStringLiteral("UserInterfaces"),
                                 QStringList(package.forms.keys()).join(QLatin1Char(',')));
        }
        if (!package.licenses.isEmpty()) {
            xml.writeStartElement(QStringLiteral("Licenses"));
            // Each licence is keyed by its name and holds a file name and a text; the text went
            // into meta.7z under that file name, and the element refers to it there.
            for (auto it = package.licenses.cbegin(); it != package.licenses.cend(); ++it) {
                xml.writeStartElement(QStringLiteral("License"));
                xml.writeAttribute(QStringLiteral("name"), it.key());
                xml.writeAttribute(QStringLiteral("file"), it.value().first);
                xml.writeEndElement();
            }
            xml.writeEndElement();
        }
        // Archive names are listed without the version prefix, which the downloader adds, in key
        // order.
        xml.writeTextElement(QStringLiteral("DownloadableArchives"),
                             QStringList(package.archives.keys()).join(QLatin1Char(',')));
        xml.writeStartElement(QStringLiteral("UpdateFile"));
        xml.writeAttribute(QStringLiteral("CompressedSize"), QString::number(compressed));
        xml.writeAttribute(QStringLiteral("UncompressedSize"), QString::number(uncompressed));
        xml.writeAttribute(QStringLiteral("OS"), QStringLiteral("Any"));
        xml.writeEndElement();
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    // Errors of the XML stream and of the file are only checked here, once everything is written.
    return !xml.hasError() && updates.error() == QFileDevice::NoError;
}

QUrl RepoBuilder::url(const QString &dir)
{
    return QUrl::fromLocalFile(QDir(dir).absolutePath());
}

QByteArray RepoBuilder::sha1Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
}

// Edits Updates.xml as text: it finds the package's Name element and the first CompressedSize
// after it, which is that package's own UpdateFile because write() puts one at the end of each
// PackageUpdate. It then writes the new archive and a matching .sha1; the meta.7z checksum and
// UncompressedSize stay as they were.
bool RepoBuilder::replaceArchive(const QString &dir, const QString &package, const QString &version,
                                 const QString &archive, const QByteArray &data)
{
    const QString updatesPath = dir + QStringLiteral("/Updates.xml");
    QByteArray updates = readFile(updatesPath);
    const QByteArray attribute = "CompressedSize=\"";
    const int entry = updates.indexOf("<Name>" + package.toUtf8() + "</Name>");
    const int size = entry < 0 ? -1 : updates.indexOf(attribute, entry);
    const int end = size < 0 ? -1 : updates.indexOf('"', size + attribute.size());
    // Empty data, or a package or attribute that is not found, returns false before any file is
    // touched.
    if (data.isEmpty() || end < 0)
        return false;
    // The whole attribute including its closing quote is replaced: for 500 bytes of data,
    // CompressedSize="1234" becomes CompressedSize="500".
    updates.replace(size, end - size + 1, attribute + QByteArray::number(data.size()) + '"');
    const QString path = dir + QLatin1Char('/') + package + QLatin1Char('/') + version + archive;
    return writeFile(path, data) && writeFile(path + QStringLiteral(".sha1"), sha1Hex(data))
        && writeFile(updatesPath, updates);
}

bool RepoBuilder::alterArchive(const QString &archive)
{
    QByteArray altered = readFile(archive);
    if (altered.isEmpty())
        return false;
    // Only the middle byte is inverted, byte 5 of a 10-byte file, and the .sha1 is left alone, so
    // the archive no longer matches its checksum.
    altered[altered.size() / 2] = char(~altered.at(altered.size() / 2));
    return writeFile(archive, altered);
}

bool RepoBuilder::damageArchive(const QString &archive)
{
    QByteArray damaged = readFile(archive);
    // Bytes 32 to 47 are inverted and a new .sha1 is written, so the checksum still matches and
    // the damage only shows when the archive is read; files under 48 bytes give false.
    if (damaged.size() < 48)
        return false;
    for (int i = 32; i < 48; ++i)
        damaged[i] = char(~damaged.at(i));
    return writeFile(archive, damaged)
        && writeFile(archive + QLatin1String(".sha1"), sha1Hex(damaged));
}

} // namespace KwTest
