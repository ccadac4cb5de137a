#include "installer/payload/binarycontent.h"
#include "installer/payload/binaryencoding.h"
#include "installer/payload/errors.h"
#include "installer/payload/fileutils.h"
#include "installer/payload/payloadarchive.h"
#include "common/payloadbuilder.h"
#include "common/testutils.h"
#include "updater/operations/updateoperation.h"
#include "updater/operations/updateoperationfactory.h"
#include "updater/common/xmlrecordutils.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <functional>
#include <limits>

using Pakmor::BinaryContent;
using Pakmor::BinaryLayout;

namespace {

// Encodes a cookie as the 8 little-endian bytes the payload stores, so a data row can place it at
// any offset; appended after 100 'x' bytes it starts at offset 100.
QByteArray cookieBytes(quint64 cookie)
{
    QByteArray bytes(8, '\0');
    qToLittleEndian(cookie, bytes.data());
    return bytes;
}

// Runs f and returns the message of the Pakmor::Error it throws, or an empty string if it returns
// normally; exceptions of other types pass through. Tests compare this string with the expected
// message, where empty means success.
QString errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const Pakmor::Error &e) {
        return e.message();
    }
    return QString();
}

} // namespace

class tst_BinaryContent : public QObject
{
    Q_OBJECT

private:
    // Lives for the whole test case, so files written by earlier tests stay; tests use distinct
    // names, per data tag where rows must not collide, or overwrite the same file.
    QTemporaryDir m_dir;
    // Built once in initTestCase; each maps its files under :/metadata/, which is how a test tells
    // which segment got registered.
    QByteArray m_imageA, m_imageB, m_imageC;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // A maintenance tool's data file: one resource, its operations, no archives.
    KwTest::PayloadBuilder dataFileBuilder() const
    {
        KwTest::PayloadBuilder builder;
        builder.addResource(m_imageB);
        builder.addOperation(QStringLiteral("Copy"), QStringLiteral("<operation/>"));
        // The uninstaller marker and the data-file cookie describe a maintenance tool's data file;
        // maintenanceDataFile replaces the marker afterwards so it can see which file was read.
        builder.setMagicMarker(BinaryContent::MagicUninstallerMarker);
        builder.setMagicCookie(BinaryContent::MagicCookieDat);
        return builder;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_imageA = KwTest::PayloadBuilder::resourceImage({ { "a.txt", "resource A" } });
        m_imageB = KwTest::PayloadBuilder::resourceImage({ { "b.txt", "resource B" } });
        m_imageC = KwTest::PayloadBuilder::resourceImage(
            { { "c.txt", "resource C" }, { "config/config.xml", "<Installer/>" } });
        // An empty image would register nothing, and the later :/metadata/ checks could not tell
        // the segments apart.
        QVERIFY(!m_imageA.isEmpty() && !m_imageB.isEmpty() && !m_imageC.isEmpty());
    }

    void findCookie_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("expected"); // -1: not found
        QTest::addColumn<QString>("message");
        const QByteArray cookie = cookieBytes(BinaryContent::MagicCookie);
        // One byte short of 1 MiB. In "at the limit" the cookie starts 8 + 1048575 = 1048583 bytes
        // before the end and is found; in "one byte further" it starts 1048584 bytes before the
        // end and is not, and the error names the 1.00 MiB limit.
        const QByteArray limit(1048575, 'x');
        QTest::newRow("last 8 bytes") << QByteArray(100, 'x') + cookie << qint64(100) << QString();
        // Five bytes follow the cookie and it starts at offset 3, so the search is neither limited
        // to the last 8 bytes nor to 8-byte-aligned positions.
        QTest::newRow("unaligned")
            << QByteArray(3, 'x') + cookie + QByteArray(5, 'y') << qint64(3) << QString();
        QTest::newRow("at the limit") << cookie + limit << qint64(0) << QString();
        QTest::newRow("one byte further") << QByteArray(1, 'x') + cookie + limit + 'x' << qint64(-1)
                                          << "No marker found, stopped after 1.00 MiB.";
        // A file shorter than a cookie is searched completely and gets the whole-file message, not
        // the limit message.
        QTest::newRow("5-byte file")
            << QByteArray(5, 'x') << qint64(-1) << "Searched whole file, no marker found";
        QTest::newRow("no cookie")
            << QByteArray(1000, 'x') << qint64(-1) << "Searched whole file, no marker found";
        // Only the requested cookie value matches; the data-file cookie at the very end is passed
        // over.
        QTest::newRow("other cookie")
            << QByteArray(10, 'x') + cookieBytes(BinaryContent::MagicCookieDat) << qint64(-1)
            << "Searched whole file, no marker found";
    }

    void findCookie()
    {
        QFETCH(QByteArray, content);
        QFETCH(qint64, expected);
        QFETCH(QString, message);
        QVERIFY(KwTest::writeFile(path("cookie.bin"), content));
        QFile file(path("cookie.bin"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // A nonzero starting position, so the final check shows the search puts the position back
        // where the caller left it, whether it found the cookie or threw.
        file.seek(3);
        // Stays -1 when findMagicCookie throws, which is how the "not found" rows reach their
        // expected value.
        qint64 found = -1;
        const QString error
            = errorOf([&] { found = Pakmor::findMagicCookie(&file, BinaryContent::MagicCookie); });
        QCOMPARE(error, message);
        QCOMPARE(found, expected);
        QCOMPARE(file.pos(), qint64(3));
    }

    void readAndRegister()
    {
        KwTest::PayloadBuilder builder;
        // The prefix stands in front of the data block, so dataBlockSize below is the file size
        // minus the prefix's length.
        builder.setPrefix("the executable part of the application file");
        builder.addResource(m_imageA);
        builder.addResource(m_imageB);
        builder.addResource(m_imageC);
        builder.addResource(QByteArray()); // an empty segment counts but maps nothing
        builder.addArchive("comp", "data.7z", "archive bytes");
        QVERIFY(builder.writeFile(path("installer.bin")));

        QFile file(path("installer.bin"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const BinaryLayout layout = BinaryContent::readBinaryLayout(
            &file, Pakmor::findMagicCookie(&file, BinaryContent::MagicCookie));
        QCOMPARE(layout.magicMarker, BinaryContent::MagicInstallerMarker);
        QCOMPARE(layout.magicCookie, BinaryContent::MagicCookie);
        QCOMPARE(layout.indexSize, qint64(48));
        // The cookie is the last thing in the file, so the data ends exactly at the file's size.
        QCOMPARE(layout.endOfData, file.size());
        QCOMPARE(layout.dataBlockSize,
                 file.size()
                     - qint64(strlen("the executable part of the "
                                     "application file")));
        // The segments come last written first: (empty), C, B, A.
        QCOMPARE(layout.metaResourceSegments.count(), 4);
        // The last resource added, the empty one, comes first and has length 0.
        QCOMPARE(layout.metaResourceSegments.at(0).length(), qint64(0));
        // Listed in the same last-first order as the segments, so segment i + 1 holds
        // images.at(i).
        const QList<QByteArray> images { m_imageC, m_imageB, m_imageA };
        for (int i = 0; i < 3; ++i) {
            const Range<qint64> segment = layout.metaResourceSegments.at(i + 1);
            // Segment starts are offsets in the whole file here: seeking to them and reading the
            // length gives the image bytes back unchanged.
            file.seek(segment.start());
            QCOMPARE(file.read(segment.length()), images.at(i));
        }

        {
            // The scope bounds the content's life; the checks after it show that destroying the
            // content undoes both kinds of registration.
            BinaryContent content = BinaryContent::readAndRegisterFromBinary(path("installer.bin"));
            QCOMPARE(content.magicMarker(), BinaryContent::MagicInstallerMarker);
            // A second call returns the same count of 4, the empty segment included, and fails
            // nothing, so registering again is harmless.
            QCOMPARE(content.registerEmbeddedQResources(), 4);
            QCOMPARE(content.registerEmbeddedQResources(), 4);
            // The builder added no operations, so none are registered.
            QCOMPARE(content.registerPerformedOperations(), 0);
            QCOMPARE(KwTest::readFile(":/metadata/a.txt"), QByteArray("resource A"));
            QCOMPARE(KwTest::readFile(":/metadata/c.txt"), QByteArray("resource C"));
            QCOMPARE(KwTest::readFile(":/metadata/config/config.xml"), QByteArray("<Installer/>"));

            // The archives still read after registration dropped the content's file handles.
            QFile archive(QStringLiteral("installer://comp/data.7z"));
            QVERIFY(archive.open(QIODevice::ReadOnly));
            QCOMPARE(archive.readAll(), QByteArray("archive bytes"));
            // The one archive added under "comp" yields one component in the index.
            QCOMPARE(content.componentIndex().componentCount(), 1);
        }
        QVERIFY(!QFile::exists(":/metadata/a.txt"));
        QVERIFY(!QFile::exists(QStringLiteral("installer://comp/data.7z")));
    }

    void twoContentsKeepTheirResources()
    {
        KwTest::PayloadBuilder first;
        first.addResource(m_imageA);
        QVERIFY(first.writeFile(path("first.bin")));
        KwTest::PayloadBuilder second;
        second.addResource(m_imageB);
        QVERIFY(second.writeFile(path("second.bin")));

        // Read first and kept to the end, so its b.txt must survive the destruction of the other
        // content.
        BinaryContent kept = BinaryContent::readAndRegisterFromBinary(path("second.bin"));
        {
            BinaryContent gone = BinaryContent::readAndRegisterFromBinary(path("first.bin"));
            // The copy registers the resources that gone read; once both copies leave the scope,
            // a.txt is no longer available, while b.txt, registered when kept was read, still
            // reads.
            BinaryContent copy = gone;
            QCOMPARE(copy.registerEmbeddedQResources(), 1);
            QCOMPARE(KwTest::readFile(":/metadata/a.txt"), QByteArray("resource A"));
        }
        QVERIFY(!QFile::exists(":/metadata/a.txt"));
        QCOMPARE(KwTest::readFile(":/metadata/b.txt"), QByteArray("resource B"));
    }

    void maintenanceDataFile_data()
    {
        QTest::addColumn<QString>("bundleName");
        QTest::addColumn<QString>("dataFileName");
        // The data file is named after the whole bundle name, so "Tool-1.2" gives "Tool-1.2.dat"
        // and not a name cut at the last dot.
        QTest::newRow("bundle") << "Tool"
                                << "Tool.dat";
        QTest::newRow("dotted bundle") << "Tool-1.2"
                                       << "Tool-1.2.dat";
    }

    void maintenanceDataFile()
    {
        QFETCH(QString, bundleName);
        QFETCH(QString, dataFileName);
        // Each row gets its own folder, named by its data tag, so bundles from different rows
        // never meet.
        const QString dir = path(QTest::currentDataTag());
        const QString dat
            = KwTest::createBundle(dir, bundleName, KwTest::PayloadBuilder::minimalInstallerDat());
        // The stub holds only the 48-byte minimal trailer from minimalInstallerDat.
        QCOMPARE(QFileInfo(dat).size(), qint64(48));
        QVERIFY(Pakmor::isBundle(dir + QLatin1Char('/') + bundleName + QLatin1String(".app")));

        // Without its data file the stub holds no index locator.
        QCOMPARE(errorOf([&] { BinaryContent::readFromBinary(dat); }),
                 QStringLiteral("Could not seek to component index information."));

        KwTest::PayloadBuilder builder = dataFileBuilder();
        // A marker unlike the stub's, so the checks below show that the data file beside the
        // bundle was the one read.
        builder.setMagicMarker(BinaryContent::MagicPackageManagerMarker);
        QVERIFY(builder.writeFile(dir + QLatin1Char('/') + dataFileName));
        // Reading the stub takes the payload from the data file next to the bundle: its marker and
        // its single resource b.txt.
        BinaryContent content = BinaryContent::readAndRegisterFromBinary(dat);
        QCOMPARE(content.magicMarker(), BinaryContent::MagicPackageManagerMarker);
        QCOMPARE(content.registerEmbeddedQResources(), 1);
        QCOMPARE(KwTest::readFile(":/metadata/b.txt"), QByteArray("resource B"));
    }

    void damagedDataFileFallsBack_data()
    {
        QTest::addColumn<int>("cut"); // bytes cut off the end of the data file
        QTest::addColumn<bool>("installerMarker");
        // Cutting 3 bytes off the end breaks the cookie, so the data file is not recognised.
        QTest::newRow("cookie missing") << 3 << false;
        // A negative cut keeps only the last 40 bytes, less than the trailer the cookie points
        // into.
        QTest::newRow("truncated to its tail") << -40 << false;
        // The data file is intact, but the stub's own payload has the installer marker, and the
        // data file is not used.
        QTest::newRow("installer ignores data file") << 0 << true;
    }

    void damagedDataFileFallsBack()
    {
        QFETCH(int, cut);
        QFETCH(bool, installerMarker);
        const QString dir = path(QStringLiteral("fallback-") + QTest::currentDataTag());
        // installer.dat with a payload of its own, a resource that tells which one was read.
        KwTest::PayloadBuilder own;
        own.addResource(m_imageA);
        own.setMagicMarker(installerMarker ? BinaryContent::MagicInstallerMarker
                                           : BinaryContent::MagicUninstallerMarker);
        const QString dat = KwTest::createBundle(dir, QStringLiteral("Tool"), own.data());

        QByteArray data = dataFileBuilder().data();
        // A cut of 3 drops the last 3 bytes; a cut of -40 keeps only the last 40 bytes.
        data = cut >= 0 ? data.left(data.size() - cut) : data.right(-cut);
        QVERIFY(KwTest::writeFile(dir + QStringLiteral("/Tool.dat"), data));

        // Every row falls back to the stub's own payload: its marker, its resource a.txt, and no
        // b.txt from the data file.
        BinaryContent content = BinaryContent::readAndRegisterFromBinary(dat);
        QCOMPARE(content.magicMarker(),
                 own.data().isEmpty() ? 0
                                      : (installerMarker ? BinaryContent::MagicInstallerMarker
                                                         : BinaryContent::MagicUninstallerMarker));
        QCOMPARE(content.registerEmbeddedQResources(), 1);
        QCOMPARE(KwTest::readFile(":/metadata/a.txt"), QByteArray("resource A"));
        QVERIFY(!QFile::exists(":/metadata/b.txt"));
    }

    void damagedPayload_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QString>("message");
        // 2^40 bytes, far larger than any file this test writes, so ranges and counts built from
        // it point past the end.
        const qint64 huge = qint64(1) << 40;
        // Keeps only the last 30 bytes, too few to hold the trailer fields, so seeking to them
        // fails.
        QTest::newRow("truncated trailer")
            << "truncate" << qint64(0) << "Could not seek to binary layout section.";
        // Dropping the last byte leaves an incomplete cookie, so no marker is found.
        QTest::newRow("cookie cut off") << "cut" << qint64(0) << "no marker found";
        QTest::newRow("negative resource count")
            << "count" << qint64(-1) << "Invalid resource count -1.";
        QTest::newRow("huge resource count")
            << "count" << huge << "Could not seek to metadata index.";
        QTest::newRow("data block too large") << "size" << huge << "Invalid data block size";
        QTest::newRow("negative data block size")
            << "size" << qint64(-5) << "Invalid data block size";
        QTest::newRow("resource range past the end")
            << "resource length" << huge << "lies outside the data block";
        QTest::newRow("negative resource start")
            << "resource start" << qint64(-16) << "Invalid range";
        QTest::newRow("operations past the end")
            << "operations length" << huge << "The operation list";
        QTest::newRow("negative operations start")
            << "operations start" << qint64(-1) << "The operation list";
        QTest::newRow("negative operation count")
            << "operation count" << qint64(-2) << "Invalid count -2";
        QTest::newRow("huge operation count") << "operation count" << huge << "Invalid count";
        QTest::newRow("huge byte array length")
            << "operation name length" << huge << "Invalid byte array length";
        QTest::newRow("index range past the end")
            << "index start" << huge << "Could not seek to component index.";
        QTest::newRow("negative index count") << "index count" << qint64(-1) << "Invalid count -1";
        QTest::newRow("huge index count") << "index count" << huge << "Invalid count";
        // Starts that stay within 64 bits only until the data block's start is added.
        const qint64 max = std::numeric_limits<qint64>::max();
        // The data block starts after the 10-byte prefix, so adding it to max - 7 would need max +
        // 3, which does not fit in 64 bits; the archive is reported as lying outside.
        QTest::newRow("archive start near the 64-bit limit")
            << "archive start" << max - 7 << "Archive a.7z of component comp lies outside";
        QTest::newRow("component start near the 64-bit limit")
            << "component start" << max - 64 << "The data of component comp lies outside";
    }

    void damagedPayload()
    {
        QFETCH(QString, field);
        QFETCH(qint64, value);
        QFETCH(QString, message);

        // Ten bytes, which puts the data block's start, dataStart, at file offset 10.
        const QByteArray prefix("executable");
        KwTest::PayloadBuilder builder;
        builder.setPrefix(prefix);
        builder.addResource(m_imageA);
        builder.addOperation(QStringLiteral("Copy"), QStringLiteral("<operation/>"));
        builder.addArchive("comp", "a.7z", "archive");
        QByteArray data = builder.data();
        QVERIFY(KwTest::writeFile(path("valid.bin"), data));
        // The undamaged file reads without throwing, so any error below comes from the single
        // patched field.
        BinaryContent::readFromBinary(path("valid.bin")); // the undamaged form reads

        // Trailer, counted from the end: index range (-80), resource range (-64), operations
        // start (-48) and length (-40), resource count (-32), data block size (-24).
        const qint64 dataStart = prefix.size();
        // Reads a little-endian 64-bit field; a negative position counts from the end, so -48
        // reads the 8 bytes that start 48 bytes before the end.
        auto int64At = [&](qint64 pos) {
            return qFromLittleEndian<qint64>(data.constData()
                                             + (pos < 0 ? data.size() + pos : pos));
        };
        // The operations start is stored relative to the data block; adding the 10-byte prefix
        // gives the file offset of the operation count, with the first name's length 8 bytes after
        // it.
        const qint64 operations = dataStart + int64At(-48);
        // The index start is likewise relative to the data block, so this is the file offset of
        // the index's count.
        const qint64 index = dataStart + int64At(-80);
        // Each field patches one 8-byte value; negative offsets count from the end. The archive
        // and component starts are found by searching for the 8-byte name length followed by the
        // name and writing 12 bytes past its start, directly after the name. The component search
        // begins at the index, so it finds the index's entry.
        if (field == QLatin1String("truncate"))
            data = data.right(30);
        else if (field == QLatin1String("cut"))
            data.chop(1);
        else if (field == QLatin1String("count"))
            KwTest::patchInt64(&data, -32, value);
        else if (field == QLatin1String("size"))
            KwTest::patchInt64(&data, -24, value);
        else if (field == QLatin1String("resource start"))
            KwTest::patchInt64(&data, -64, value);
        else if (field == QLatin1String("resource length"))
            KwTest::patchInt64(&data, -56, value);
        else if (field == QLatin1String("operations start"))
            KwTest::patchInt64(&data, -48, value);
        else if (field == QLatin1String("operations length"))
            KwTest::patchInt64(&data, -40, value);
        else if (field == QLatin1String("operation count"))
            KwTest::patchInt64(&data, operations, value);
        else if (field == QLatin1String("operation name length"))
            KwTest::patchInt64(&data, operations + 8, value);
        else if (field == QLatin1String("index start"))
            KwTest::patchInt64(&data, -80, value);
        else if (field == QLatin1String("index count"))
            KwTest::patchInt64(&data, index, value);
        else if (field == QLatin1String("archive start")) // after its name, 7 bytes long
            KwTest::patchInt64(&data, data.indexOf(QByteArray("\4\0\0\0\0\0\0\0a.7z", 12)) + 12,
                               value);
        else if (field == QLatin1String("component start")) // after its name in the index
            KwTest::patchInt64(
                &data, data.indexOf(QByteArray("\4\0\0\0\0\0\0\0comp", 12), index) + 12, value);
        // Written to a file of its own, so the valid.bin just written is left untouched.
        QVERIFY(KwTest::writeFile(path("damaged.bin"), data));

        // Registration runs in the same lambda, so damage that shows only while the resources are
        // registered is caught as an error too; whichever step throws first supplies the message.
        const QString error = errorOf([&] {
            BinaryContent content = BinaryContent::readFromBinary(path("damaged.bin"));
            content.registerEmbeddedQResources();
        });
        // A case-insensitive substring match, because full messages carry numbers and paths the
        // rows do not spell out.
        QVERIFY2(error.contains(message, Qt::CaseInsensitive), qPrintable(error));
    }

    void operationsRangeOverflows_data()
    {
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<QString>("end"); // as the debug line shows it
        const qint64 max = std::numeric_limits<qint64>::max();
        const qint64 min = std::numeric_limits<qint64>::min();
        const QString outOfRange = QStringLiteral("out of range");
        // max + max does not fit in 64 bits, so the debug line shows "out of range" instead of an
        // end.
        QTest::newRow("both maximal") << max << max << outOfRange;
        QTest::newRow("maximal start") << max << qint64(1) << outOfRange;
        QTest::newRow("maximal length") << qint64(1) << max << outOfRange;
        QTest::newRow("both minimal") << min << min << outOfRange;
        QTest::newRow("minimal start") << min << qint64(-1) << outOfRange;
        // max + min is -1 and fits, so the end is printed as the number -1.
        QTest::newRow("maximal start, minimal length") << max << min << QStringLiteral("-1");
        // 100 + 20 = 120, a valid number, but past the 48-byte file.
        QTest::newRow("past the file") << qint64(100) << qint64(20) << QStringLiteral("120");
    }

    void operationsRangeOverflows()
    {
        // A file that is nothing but a trailer whose operations start and length point past
        // the file or do not even add up in 64 bits: a plain error, and the debug line shows
        // the block's end only where it is a number.
        QFETCH(qint64, start);
        QFETCH(qint64, length);
        QFETCH(QString, end);
        // Only the 48-byte trailer: operations start at offset 0, their length at 8 and the marker
        // at 32.
        QByteArray data = KwTest::PayloadBuilder::minimalInstallerDat();
        QCOMPARE(data.size(), 48);
        KwTest::patchInt64(&data, 0, start);
        KwTest::patchInt64(&data, 8, length);
        // The installer marker makes the file read as an installer, so it gets as far as checking
        // the operations range.
        KwTest::patchInt64(&data, 32, BinaryContent::MagicInstallerMarker);
        QVERIFY(KwTest::writeFile(path("trailer.bin"), data));
        // The test fails unless this debug line is emitted, and the line is not printed to the
        // log.
        QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("Operations end: ") + end));
        const QString error = errorOf([&] { BinaryContent::readFromBinary(path("trailer.bin")); });
        QCOMPARE(error,
                 QStringLiteral("The operation list (start %1, length %2) lies outside the data "
                                "block.")
                     .arg(start)
                     .arg(length));
    }

    void performedOperations()
    {
        KwTest::PayloadBuilder builder;
        builder.setMagicMarker(BinaryContent::MagicUninstallerMarker);
        // "Foo" is no operation the factory knows; it is skipped with a debug line instead of
        // failing the read.
        builder.addOperation(QStringLiteral("Foo"), QStringLiteral("<operation/>"));
        builder.addOperation(QStringLiteral("Copy"),
                             QStringLiteral("<operation><arguments><argument>/from</argument>"
                                            "<argument>/to</argument></arguments><values>"
                                            "<value name=\"component\" type=\"QString\">c</value>"
                                            "</values></operation>"));
        // A subfolder path; the check passes only if writeFile creates the missing folder.
        QVERIFY(builder.writeFile(path("operations/tool")));

        // An operation this program does not provide is passed over.
        QTest::ignoreMessage(QtDebugMsg, "Failed to load XML for operation: \"Foo\"");
        BinaryContent content = BinaryContent::readAndRegisterFromBinary(path("operations/tool"));
        QCOMPARE(content.magicMarker(), BinaryContent::MagicUninstallerMarker);
        // Newly created objects, one for each readable operation, so only the Copy is returned.
        QList<VexoUpdater::UpdateOperation *> operations = content.performedOperations();
        QCOMPARE(operations.count(), 1);
        // Registers the same one readable operation, matching the count returned above.
        QCOMPARE(content.registerPerformedOperations(), 1);
        QCOMPARE(operations.at(0)->name(), QStringLiteral("Copy"));
        QCOMPARE(operations.at(0)->arguments(), QStringList({ "/from", "/to" }));
        QCOMPARE(operations.at(0)->value(QStringLiteral("component")).toString(),
                 QStringLiteral("c"));
        qDeleteAll(operations); // the caller owns them
    }

    void largeRecordKeepsItsOrder()
    {
        // A record as large as an installation of thousands of files is read on several
        // threads; what comes back is still every operation in the order of the record, and
        // one that does not read refuses the record, wherever it stands.
        const auto files = [](const QString &name) {
            QStringList list;
            // 120 paths for each of the 400 operations, giving a record large enough to be read on
            // several threads.
            for (int i = 0; i < 120; ++i)
                list.append(name + QLatin1Char('/') + QString::number(i));
            return list;
        };
        KwTest::PayloadBuilder builder;
        builder.setMagicMarker(BinaryContent::MagicUninstallerMarker);
        QStringList expected;
        for (int i = 0; i < 400; ++i) {
            QScopedPointer<VexoUpdater::UpdateOperation> op(
                VexoUpdater::UpdateOperationFactory::instance().create(QStringLiteral("Copy")));
            const QString name = QStringLiteral("/kit/file%1").arg(i);
            op->setArguments({ name, QStringLiteral("/to") });
            op->setValue(QStringLiteral("files"), files(name));
            // Stored as the operation's own XML, so reading back exercises the same parser a real
            // record uses.
            builder.addOperation(QStringLiteral("Copy"), VexoUpdater::documentText(op->toXml()));
            expected.append(name);
        }
        QVERIFY(builder.writeFile(path("operations/large")));

        BinaryContent content = BinaryContent::readAndRegisterFromBinary(path("operations/large"));
        const QList<VexoUpdater::UpdateOperation *> operations = content.performedOperations();
        QStringList read;
        for (const VexoUpdater::UpdateOperation *op : operations) {
            read.append(op->arguments().value(0));
            QCOMPARE(op->value(QStringLiteral("files")).toStringList(),
                     files(op->arguments().value(0)));
        }
        // The first argument of each operation comes back in the order the operations were
        // written.
        QCOMPARE(read, expected);
        qDeleteAll(operations);

        // Appended after the 400 good ones and written to a new file; the whole read then fails,
        // naming operation 401 of 401.
        builder.addOperation(QStringLiteral("Copy"), QStringLiteral("<not xml"));
        QVERIFY(builder.writeFile(path("operations/large-damaged")));
        // The XML parser's warning is expected, so it must appear and is kept out of the log.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Error parsing xml"));
        QCOMPARE(errorOf([&] {
                     BinaryContent::readAndRegisterFromBinary(path("operations/large-damaged"));
                 }),
                 QStringLiteral("The record of performed operations in %1 is damaged: operation "
                                "401 of 401 (\"Copy\") cannot be read.")
                     .arg(path("operations/large-damaged")));
    }

    // Rows come from a shared helper, each giving a text column with characters that are hard to
    // write in XML.
    void operationWithUnwritableCharacters_data() { KwTest::addUnwritableXmlTextRows(); }

    void operationWithUnwritableCharacters()
    {
        // A performed operation stored in the maintenance tool's data file must come back as
        // it was, whatever its arguments and values hold; otherwise it is dropped and never
        // undone, or undone on a file of another name.
        QFETCH(QString, text);
        QScopedPointer<VexoUpdater::UpdateOperation> op(
            VexoUpdater::UpdateOperationFactory::instance().create(QStringLiteral("Copy")));
        QVERIFY(op);
        // The text is put into both an argument and a value's key and contents, so every part of
        // the stored operation carries it.
        op->setArguments({ "a" + text, QStringLiteral("b") });
        op->setValue("k" + text, QString("v" + text));
        const QString xml = VexoUpdater::documentText(op->toXml());

        KwTest::PayloadBuilder builder;
        builder.setMagicMarker(BinaryContent::MagicUninstallerMarker);
        builder.addOperation(QStringLiteral("Copy"), xml);
        // One file per data tag, so rows never read one another's record.
        const QString file = path(QStringLiteral("unwritable/%1").arg(QTest::currentDataTag()));
        QVERIFY(builder.writeFile(file));
        BinaryContent content = BinaryContent::readAndRegisterFromBinary(file);
        const QList<VexoUpdater::UpdateOperation *> operations = content.performedOperations();
        QCOMPARE(operations.count(), 1);
        QCOMPARE(operations.at(0)->arguments(), QStringList({ "a" + text, "b" }));
        QCOMPARE(operations.at(0)->value("k" + text), QVariant("v" + text));
        qDeleteAll(operations);
    }

    void damagedResourceImage_data()
    {
        QTest::addColumn<QByteArray>("image");
        QByteArray offsets = m_imageA;
        KwTest::patchInt64(&offsets, 8, Q_INT64_C(0x7fffff007fffff00)); // tree and data offsets
        QTest::newRow("offsets") << offsets;

        // The root node (first of the tree) made a file: flags 0, a locale Qt would take for
        // 4.6 million children, and data at offset 0, which is the file's valid data.
        QByteArray rootFile = m_imageA;
        // Reads the tree offset stored big-endian at byte 8 of the image, where the first node,
        // the root, begins.
        const int tree = int(qFromBigEndian<quint32>(rootFile.constData() + 8));
        rootFile.replace(tree + 4, 10, QByteArray("\0\0\0\x47\x0c\0\0\0\0\0", 10));
        QTest::newRow("root is a file") << rootFile;

        // Names are stored as length, hash and UTF-16 characters.
        const QByteArray image = KwTest::PayloadBuilder::resourceImage(
            { { "dir/name.txt", "n" }, { "packed.txt", QByteArray(3000, 'p') } });
        const QByteArray name = QByteArray("\0n\0a\0m\0e\0.\0t\0x\0t", 16);
        const int namePos = image.indexOf(name);
        QVERIFY(namePos >= 6);
        QByteArray emptyName = image;
        // The two bytes at 6 and 5 before the characters are the name's 16-bit length, which
        // precedes the 4-byte hash; zeroing them gives an empty name.
        emptyName[namePos - 6] = 0;
        emptyName[namePos - 5] = 0;
        QTest::newRow("empty name") << emptyName;
        QByteArray slash = image;
        // namePos + 1 is the low byte of the first UTF-16 character, so the name begins with '/'.
        slash[namePos + 1] = '/';
        QTest::newRow("name with slash") << slash;
        QByteArray dotDot = image;
        // Length 2 and the first two characters set to '.' make the name "..".
        dotDot[namePos - 5] = 2;
        dotDot[namePos + 1] = '.';
        dotDot[namePos + 3] = '.';
        QTest::newRow("name ..") << dotDot;

        // A compressed node starts with the size it unpacks to (3000) and the zlib header.
        const int packedPos = image.indexOf(QByteArray("\0\0\x0b\xb8\x78", 5));
        QVERIFY(packedPos > 0);
        QByteArray huge = image;
        // Raising the top byte of the big-endian size 3000 makes the node claim about 2 GiB once
        // unpacked.
        huge[packedPos] = char(0x7f);
        QTest::newRow("compressed size claims 2 GiB") << huge;

        // A zstd frame states its content size in its header (here 3000 - 256 in two bytes).
        QByteArray zstd = KwTest::PayloadBuilder::resourceImage(
            { { "packed.txt", QByteArray(3000, 'p') } },
            { QStringLiteral("--compress-algo"), QStringLiteral("zstd") });
        const int framePos = zstd.indexOf(QByteArray("\x28\xb5\x2f\xfd\x60\xb8\x0a", 7));
        QVERIFY(framePos > 0);
        zstd[framePos + 4] = char(0xa0); // four size bytes now, claiming 0x7fffffff
        zstd.replace(framePos + 5, 4, QByteArray("\xff\xff\xff\x7f", 4));
        QTest::newRow("zstd size claims 2 GiB") << zstd;
    }

    void damagedResourceImage()
    {
        QFETCH(QByteArray, image);
        KwTest::PayloadBuilder builder;
        builder.addResource(image);
        QVERIFY(builder.writeFile(path("badimage.bin")));
        // Every kind of damage gets the same message, and no resource of the damaged image is
        // registered.
        QCOMPARE(errorOf([&] { BinaryContent::readAndRegisterFromBinary(path("badimage.bin")); }),
                 QStringLiteral("Could not register in-binary resource."));
    }

    void missingFile()
    {
        const QString error
            = errorOf([&] { BinaryContent::readFromBinary(path("does-not-exist")); });
        // Only the start is compared, since the message may go on with further detail after the
        // path.
        QVERIFY2(
            error.startsWith(QStringLiteral("Could not open binary ") + path("does-not-exist")),
            qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(tst_BinaryContent)
#include "tst_binarycontent.moc"
