/*
 * Assembles test payloads. Resource images are compiled by running rcc on a generated .qrc in a
 * temporary folder, while operations and components are collected in the order they are added.
 * write() then streams the prefix, resources, operations, component index, marker and cookie
 * through the library's DataBlockWriter. data() and writeFile() both go through write(), so one
 * builder can be written several times. The free functions lay out an application bundle around
 * such a payload and overwrite 64-bit fields of a finished one.
 */
#include "common/payloadbuilder.h"

#include "installer/payload/binaryencoding.h"
#include "installer/payload/datablockwriter.h"
#include "installer/payload/errors.h"
#include "installer/payload/fileutils.h"
#include "installer/payload/payloadarchive.h"
#include "common/testutils.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace KwTest {

QByteArray PayloadBuilder::resourceImage(const QMap<QString, QByteArray> &files,
                                         const QStringList &rccOptions)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return QByteArray();
    // Each file's alias is its key, so it appears at that path under the prefix "/" although it
    // lies under files/ on disk: key "a/b.txt" is stored at files/a/b.txt and listed as a/b.txt.
    QString qrc = QStringLiteral("<RCC><qresource prefix=\"/\">\n");
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        KwTest::writeFile(dir.filePath(QStringLiteral("files/") + it.key()), it.value());
        qrc += QStringLiteral("<file alias=\"%1\">files/%1</file>\n").arg(it.key());
    }
    qrc += QStringLiteral("</qresource></RCC>\n");
    KwTest::writeFile(dir.filePath(QStringLiteral("res.qrc")), qrc.toUtf8());

    // The rcc beside the Qt in use is preferred when it exists; otherwise whatever rcc the PATH
    // finds is run.
    QString rcc = QLibraryInfo::location(QLibraryInfo::BinariesPath) + QStringLiteral("/rcc");
    if (!QFile::exists(rcc))
        rcc = QStringLiteral("rcc");
    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.start(rcc,
                  QStringList { QStringLiteral("-binary"), QStringLiteral("res.qrc"),
                                QStringLiteral("-o"), QStringLiteral("res.rcc") }
                      + rccOptions);
    // A timeout and a nonzero exit both give an empty image, which addConfig() turns into false.
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        qWarning("rcc failed: %s", process.readAllStandardError().constData());
        return QByteArray();
    }
    return readFile(dir.filePath(QStringLiteral("res.rcc")));
}

void PayloadBuilder::addResource(const QByteArray &image)
{
    m_resources.append(image);
}

bool PayloadBuilder::addConfig(const QByteArray &configXml,
                               const QMap<QString, QByteArray> &moreFiles,
                               const QStringList &rccOptions)
{
    QMap<QString, QByteArray> files;
    files.insert(QStringLiteral("installer-config/config.xml"), configXml);
    for (auto it = moreFiles.cbegin(); it != moreFiles.cend(); ++it)
        files.insert(QStringLiteral("installer-config/") + it.key(), it.value());
    const QByteArray image = resourceImage(files, rccOptions);
    if (image.isEmpty())
        return false;
    addResource(image);
    return true;
}

void PayloadBuilder::addOperation(const QString &name, const QString &xml)
{
    m_operations.append(qMakePair(name, xml));
}

void PayloadBuilder::addArchive(const QByteArray &component, const QByteArray &name,
                                const QByteArray &data)
{
    addArchive(component, QSharedPointer<Pakforge::Archive>(new Pakforge::Archive(name, data)));
}

void PayloadBuilder::addArchive(const QByteArray &component,
                                const QSharedPointer<Pakforge::Archive> &archive)
{
    // The entry found by name is extended and stored back, so repeated calls with one component
    // name add to the same entry; setName names the entry in case the lookup gave an unnamed one.
    Pakforge::Component c = m_index.componentByName(component);
    c.setName(component);
    c.appendArchive(archive);
    m_index.insertComponent(c);
}

void PayloadBuilder::addComponent(const QByteArray &component)
{
    Pakforge::Component c = m_index.componentByName(component);
    c.setName(component);
    m_index.insertComponent(c);
}

void PayloadBuilder::write(QIODevice *out) const
{
    // The order is fixed: raw prefix, resources, the operation count and then the operations, the
    // component index, finish() with the marker, and the cookie as the last 8 bytes, which
    // patchInt64() with pos -8 reaches.
    Pakmor::blockingWrite(out, m_prefix);
    Pakmor::DataBlockWriter writer(out);
    for (const QByteArray &image : m_resources)
        writer.addResource(image);
    writer.beginOperations(m_operations.count());
    for (const QPair<QString, QString> &operation : m_operations)
        writer.addOperation(operation.first, operation.second);
    writer.endOperations();
    writer.writeComponents(m_index);
    writer.finish(m_marker);
    Pakmor::appendInt64(out, qint64(m_cookie));
}

QByteArray PayloadBuilder::data() const
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The bytes go into a QBuffer, so the returned array is exactly what write() would put into a
    // file.
    buffer.open(QIODevice::WriteOnly);
    write(&buffer);
    return bytes;
}

bool PayloadBuilder::writeFile(const QString &path) const
{
    // Missing parent folders are created first; if that fails, the open below fails and false is
    // returned.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    write(&file);
    return true;
}

QByteArray PayloadBuilder::emptyMaintenanceData()
{
    PayloadBuilder builder;
    // Only the marker and cookie differ from the defaults; with no resources, operations or
    // components, the file records nothing.
    builder.setMagicMarker(Pakmor::BinaryContent::MagicUninstallerMarker);
    builder.setMagicCookie(Pakmor::BinaryContent::MagicCookieDat);
    return builder.data();
}

QByteArray PayloadBuilder::minimalInstallerDat()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The values are written directly, without DataBlockWriter: six 64-bit values give 48 bytes.
    for (qint64 v : { qint64(0), qint64(0), qint64(0), qint64(32),
                      Pakmor::BinaryContent::MagicUninstallerMarker,
                      qint64(Pakmor::BinaryContent::MagicCookie) }) {
        Pakmor::appendInt64(&buffer, v);
    }
    return bytes;
}

QString createBundle(const QString &dir, const QString &name, const QByteArray &installerDat)
{
    const QString bundle = dir + QLatin1Char('/') + name + QStringLiteral(".app");
    // The executable's place stays free: a program copied there (`cp setuphost ...`) gets the
    // program's mode. Copied over a file, it would keep that file's mode, and an empty stand-in
    // would leave the installer without its execute permission.
    QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
    const QString dat = bundle + QStringLiteral("/Contents/Resources/installer.dat");
    writeFile(dat, installerDat);
    return dat;
}

QString createRunnerBundle(const QString &dir, const QString &name, const QUrl &url,
                           const QString &runner)
{
    const QByteArray config = "<?xml version=\"1.0\"?>\n<Installer>\n    <Name>" + name.toUtf8()
        + "</Name>\n    <Version>1.0.0</Version>\n    <UninstallerName>maintain</UninstallerName>\n"
          "    <RemoteRepositories>\n        <Repository>\n            <Url>"
        + url.toEncoded()
        + "</Url>\n        </Repository>\n    </RemoteRepositories>\n</Installer>\n";
    PayloadBuilder payload;
    if (!payload.addConfig(config))
        return QString();
    // All whitespace is dropped from the bundle and program name: "My  App" gives
    // MyApp.app/Contents/MacOS/MyApp.
    const QString program = name.simplified().remove(QLatin1Char(' '));
    createBundle(dir, program, payload.data());
    const QString executable = dir + QStringLiteral("/%1.app/Contents/MacOS/%1").arg(program);
    // QFile::copy() does not overwrite an existing file, so anything already at the program's
    // place is removed first.
    QFile::remove(executable);
    if (!QFile::copy(runner, executable))
        return QString();
    // Adds owner execute to whatever permissions the copy ended up with, so the program can be
    // started.
    QFile::setPermissions(executable, QFile::permissions(executable) | QFile::ExeOwner);
    return executable;
}

void patchInt64(QByteArray *data, qint64 pos, qint64 value)
{
    // A negative pos counts back from the end: -8 in a 100-byte array becomes 92, the last 8
    // bytes. The value is stored little-endian whatever the host order.
    if (pos < 0)
        pos += data->size();
    qToLittleEndian(value, data->data() + pos);
}

} // namespace KwTest
