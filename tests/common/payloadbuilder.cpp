#include "common/payloadbuilder.h"

#include "installer/payload/binaryencoding.h"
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
    QString qrc = QStringLiteral("<RCC><qresource prefix=\"/\">\n");
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        KwTest::writeFile(dir.filePath(QStringLiteral("files/") + it.key()), it.value());
        qrc += QStringLiteral("<file alias=\"%1\">files/%1</file>\n").arg(it.key());
    }
    qrc += QStringLiteral("</qresource></RCC>\n");
    KwTest::writeFile(dir.filePath(QStringLiteral("res.qrc")), qrc.toUtf8());

    QString rcc = QLibraryInfo::location(QLibraryInfo::BinariesPath) + QStringLiteral("/rcc");
    if (!QFile::exists(rcc))
        rcc = QStringLiteral("rcc");
    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.start(rcc,
                  QStringList { QStringLiteral("-binary"), QStringLiteral("res.qrc"),
                                QStringLiteral("-o"), QStringLiteral("res.rcc") }
                      + rccOptions);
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
    Pakmor::blockingWrite(out, m_prefix);
    const qint64 dataStart = out->pos();

    QVector<Range<qint64>> segments;
    for (const QByteArray &image : m_resources) {
        segments.append(Range<qint64>::fromStartAndLength(out->pos() - dataStart, image.size()));
        Pakmor::blockingWrite(out, image);
    }

    const qint64 operationsStart = out->pos() - dataStart;
    Pakmor::appendInt64(out, m_operations.count());
    for (const QPair<QString, QString> &operation : m_operations) {
        Pakmor::appendString(out, operation.first);
        Pakmor::appendString(out, operation.second);
    }
    Pakmor::appendInt64(out, m_operations.count());
    const qint64 operationsLength = out->pos() - dataStart - operationsStart;

    Pakforge::ComponentIndex index = m_index;
    index.writeComponentData(out, -dataStart);
    const qint64 indexStart = out->pos() - dataStart;
    index.writeIndex(out, -dataStart);
    Pakmor::appendInt64Range(out,
                             Range<qint64>::fromStartAndEnd(indexStart, out->pos() - dataStart));

    for (const Range<qint64> &segment : qAsConst(segments))
        Pakmor::appendInt64Range(out, segment);
    Pakmor::appendInt64(out, operationsStart);
    Pakmor::appendInt64(out, operationsLength);
    Pakmor::appendInt64(out, segments.count());
    // What is left: the data block size itself, the marker and the cookie.
    Pakmor::appendInt64(out, out->pos() + 24 - dataStart);
    Pakmor::appendInt64(out, m_marker);
    Pakmor::appendInt64(out, qint64(m_cookie));
}

QByteArray PayloadBuilder::data() const
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    write(&buffer);
    return bytes;
}

bool PayloadBuilder::writeFile(const QString &path) const
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    write(&file);
    return true;
}

QByteArray PayloadBuilder::minimalInstallerDat()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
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
    const QString executable = QFileInfo(name).baseName();
    writeFile(bundle + QStringLiteral("/Contents/MacOS/") + executable, QByteArray());
    const QString dat = bundle + QStringLiteral("/Contents/Resources/installer.dat");
    writeFile(dat, installerDat);
    return dat;
}

void patchInt64(QByteArray *data, qint64 pos, qint64 value)
{
    if (pos < 0)
        pos += data->size();
    qToLittleEndian(value, data->data() + pos);
}

} // namespace KwTest
