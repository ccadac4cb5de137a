/*
 * Tests the writer and reader of the maintenance data block, the file that holds resources and
 * performed operations for a maintenance tool. initTestCase builds one installer payload with two
 * resource images in a temporary folder. Most tests copy that payload's resources through
 * writeUninstallerBinaryData into a new file, followed by a chosen operation list and a closing
 * cookie. They then compare the bytes to a layout built by hand, read the file back through
 * BinaryContent, or damage it and check the refusal message. Other tests cover path judging of
 * single operations, the minimal payload's layout, a range the source cannot reach, and a data
 * file that is not a plain file. All tests share m_dir and both images, so initTestCase must run
 * before any of them.
 */
#include "installer/core/packagemanagercore_p.h"
#include "installer/core/targetfolder.h"
#include "installer/payload/binarycontent.h"
#include "installer/payload/binaryencoding.h"
#include "installer/payload/errors.h"
#include "updater/common/xmlrecordutils.h"
#include "updater/operations/mkdiroperation.h"
#include "updater/operations/updateoperation.h"
#include "common/payloadbuilder.h"
#include "common/testutils.h"

#include <QBuffer>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Pakmor::BinaryContent;
using Pakmor::BinaryLayout;
using Pakmor::PackageManagerCorePrivate;

namespace {

// Encodes one 64-bit field exactly as the writer does, by running appendInt64 into a QBuffer over
// a local array, so expected layouts use the writer's own byte order. damagedRecordIsRefused reads
// these fields back as little-endian.
QByteArray int64(qint64 value)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    Pakmor::appendInt64(&buffer, value);
    return bytes;
}

// Builds a length-prefixed string field: the UTF-8 byte count as an int64, then the bytes. For
// "Mkdir" that is int64(5) followed by 5 bytes, 13 bytes in all. The count is of bytes, not
// characters.
QByteArray string(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return int64(utf8.size()) + utf8;
}

// Locates the cookie first, since readBinaryLayout reads the trailer backwards from the cookie's
// position. The cookie value must match what closes the file, or the search fails.
BinaryLayout layoutOf(QFile *file, quint64 cookie)
{
    return BinaryContent::readBinaryLayout(file, Pakmor::findMagicCookie(file, cookie));
}

// Makes a Mkdir operation whose argument and "createddir" value are both the given path. The
// caller owns the returned object and must keep it alive while raw pointers to it are in use.
std::unique_ptr<VexoUpdater::UpdateOperation> mkdir(const QString &path)
{
    auto operation = std::make_unique<VexoUpdater::MkdirOperation>();
    operation->setArguments({ path });
    operation->setValue(QStringLiteral("createddir"), path);
    return operation;
}

} // namespace

// Each test builds its own output file in one shared temporary folder. File names are made
// distinct by data tag or kind, so rows never overwrite each other's output.
class tst_MaintenanceData : public QObject
{
    Q_OBJECT

private:
    // Holds every file the tests write. It is removed when the test object is destroyed.
    QTemporaryDir m_dir;
    // Expected bytes of the two resource images. Tests compare stored resources against these byte
    // for byte.
    QByteArray m_imageA;
    QByteArray m_imageB;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Writes a data block from the payload at sourcePath into targetPath (after prefix) and
    // closes it with cookie.
    void writeDataFile(const QString &sourcePath, const QString &targetPath,
                       const QList<VexoUpdater::UpdateOperation *> &operations,
                       const QByteArray &prefix = QByteArray(),
                       quint64 cookie = BinaryContent::MagicCookieDat)
    {
        // A QVERIFY failure here returns from this helper only. The calling test then goes on to
        // read a file that may not exist, and fails at that point.
        QFile source(sourcePath);
        QVERIFY(source.open(QIODevice::ReadOnly));
        // The source's closing cookie is chosen by extension: a ".dat" file is read as a data file
        // and anything else as an installer. This is what lets resourceOrderAcrossRewrites copy
        // from first.dat as well as from installer.bin.
        const quint64 sourceCookie = sourcePath.endsWith(QLatin1String(".dat"))
            ? BinaryContent::MagicCookieDat
            : BinaryContent::MagicCookie;
        const BinaryLayout layout = layoutOf(&source, sourceCookie);
        QFile out(targetPath);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The prefix is written before the block. The block's own offsets, such as the operations
        // start and the resource ranges, are then relative to where the block begins, not to the
        // start of the file.
        out.write(prefix);
        PackageManagerCorePrivate::writeUninstallerBinaryData(&out, &source, operations, layout);
        // The cookie goes last because the reader finds the layout by searching for it at the
        // file's end.
        Pakmor::appendInt64(&out, qint64(cookie));
    }

private Q_SLOTS:
    // Everything built here is reused by later tests: both images and installer.bin.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_imageA = KwTest::PayloadBuilder::resourceImage({ { "a.txt", "resource A" } });
        m_imageB = KwTest::PayloadBuilder::resourceImage({ { "b.txt", "resource B" } });
        // An empty image would make the order checks in later tests prove nothing, since B+A and
        // A+B would then match.
        QVERIFY(!m_imageA.isEmpty() && !m_imageB.isEmpty());

        // An installer payload listing A before B, behind a stand-in executable.
        KwTest::PayloadBuilder installer;
        installer.setPrefix("#!executable");
        installer.addResource(m_imageA);
        installer.addResource(m_imageB);
        installer.addOperation(QStringLiteral("Mkdir"), QStringLiteral("<operation/>"));
        // installer.bin also carries an archive, yet the expected block in exactLayout has zero
        // component data. The archive is therefore not copied into the data file.
        installer.addArchive("A", "data.7z", "archive bytes");
        QVERIFY(installer.writeFile(path("installer.bin")));
    }

    void exactLayout_data()
    {
        // Each row varies how many Mkdir operations are stored, what precedes the block, and which
        // cookie closes it.
        QTest::addColumn<int>("operationCount");
        QTest::addColumn<QByteArray>("prefix"); // an executable the block is appended to
        QTest::addColumn<quint64>("cookie");
        QTest::newRow("two operations, data file")
            << 2 << QByteArray() << quint64(BinaryContent::MagicCookieDat);
        QTest::newRow("no operations, data file")
            << 0 << QByteArray() << quint64(BinaryContent::MagicCookieDat);
        QTest::newRow("appended to an executable") << 2
                                                   << QByteArray("\x7f"
                                                                 "ELF stand-in")
                                                   << quint64(BinaryContent::MagicCookie);
    }

    // Built here field by field, independently of the writer.
    void exactLayout()
    {
        QFETCH(int, operationCount);
        QFETCH(QByteArray, prefix);
        QFETCH(quint64, cookie);

        // The unique_ptrs keep the operations alive; the plain list holds the pointers the writer
        // takes. Both must live until the comparison ends.
        std::vector<std::unique_ptr<VexoUpdater::UpdateOperation>> owned;
        QList<VexoUpdater::UpdateOperation *> operations;
        for (int i = 0; i < operationCount; ++i) {
            owned.push_back(mkdir(QStringLiteral("/opt/kit/dir%1").arg(i)));
            // A value under "installer" is set on each operation. The checks below then require
            // that the writer removes it and never stores it.
            owned.back()->setValue(QStringLiteral("installer"), QVariant::fromValue(42));
            operations.append(owned.back().get());
        }
        // The data tag goes into the file name so each row writes its own file.
        const QString target = path(QStringLiteral("layout-%1.bin").arg(QTest::currentDataTag()));
        writeDataFile(path("installer.bin"), target, operations, prefix, cookie);

        for (VexoUpdater::UpdateOperation *operation : operations)
            QVERIFY(!operation->hasValue(QStringLiteral("installer")));

        // The reader lists B before A, and the writer copies in that order.
        QByteArray expected = prefix + m_imageB + m_imageA;
        // Offsets in the trailer are measured from the block's start, so the prefix's length is
        // taken off. With no prefix, the operations start at sizeB + sizeA.
        const qint64 operationsStart = expected.size() - prefix.size();
        // The operation count appears before the entries and again after them. With zero
        // operations the list is just these two fields, so operationsLength is 16.
        expected += int64(operationCount);
        for (VexoUpdater::UpdateOperation *operation : operations) {
            expected += string(QStringLiteral("Mkdir"));
            expected += string(VexoUpdater::documentText(operation->toXml(), 1));
        }
        expected += int64(operationCount);
        const qint64 operationsLength = expected.size() - prefix.size() - operationsStart;
        expected += int64(0); // no component data
        // With no prefix and no operations, the index starts at sizeB + sizeA + 16 + 8, which is
        // sizeB + sizeA + 24.
        const qint64 indexStart = expected.size() - prefix.size();
        // Two zero fields form a 16-byte block at indexStart. The next pair records its start and
        // its length of 16.
        expected += int64(0) + int64(0);
        expected += int64(indexStart) + int64(16);
        // These are resource ranges as (start, length): B at 0, then A right after B. This matches
        // the copying order.
        expected += int64(0) + int64(m_imageB.size());
        expected += int64(m_imageB.size()) + int64(m_imageA.size());
        expected += int64(operationsStart) + int64(operationsLength);
        // This field is the resource count, which is always 2 here.
        expected += int64(2);
        // This field is the block's total size after the prefix. The 24 covers this field, the
        // marker and the cookie that follow, each 8 bytes.
        expected += int64(expected.size() - prefix.size() + 24);
        expected += int64(BinaryContent::MagicUninstallerMarker);
        expected += int64(qint64(cookie));

        const QByteArray written = KwTest::readFile(target);
        // Sizes are compared first so that a length difference is reported plainly, before the
        // full byte comparison.
        QCOMPARE(written.size(), expected.size());
        QCOMPARE(written, expected);
        // Never the engine pointer: the stored XML knows nothing of "installer".
        QVERIFY(!written.contains("installer"));
    }

    // A maintenance tool whose bundle holds the empty payload reads the data file beside it:
    // its resources, its operations, no components.
    void readsBackThroughThePayloadReader()
    {
        // This test uses its own bundle folder, so the data file it writes does not affect other
        // tests.
        const QString dir = path("readback");
        const QString installerDat = KwTest::createBundle(
            dir, QStringLiteral("Tool"), KwTest::PayloadBuilder::minimalInstallerDat());
        auto first = mkdir(QStringLiteral("/opt/kit"));
        auto second = mkdir(QStringLiteral("/opt/kit/bin"));
        // "uninstall-only" is set on the second operation only. Its value must survive the write
        // and read round trip.
        second->setValue(QStringLiteral("uninstall-only"), true);
        writeDataFile(path("installer.bin"), dir + QStringLiteral("/Tool.dat"),
                      { first.get(), second.get() });

        // The bundle's payload is the minimal one. Everything found here therefore comes from
        // Tool.dat, which must sit beside it.
        BinaryContent content = BinaryContent::readAndRegisterFromBinary(installerDat);
        QCOMPARE(content.magicMarker(), BinaryContent::MagicUninstallerMarker);
        // Two images are registered, and the file contents checked next come from both of them.
        QCOMPARE(content.registerEmbeddedQResources(), 2);
        QCOMPARE(KwTest::readFile(":/metadata/a.txt"), QByteArray("resource A"));
        QCOMPARE(KwTest::readFile(":/metadata/b.txt"), QByteArray("resource B"));
        QVERIFY(content.componentIndex().components().isEmpty());

        const QList<VexoUpdater::UpdateOperation *> operations = content.performedOperations();
        QCOMPARE(operations.count(), 2);
        QCOMPARE(operations.at(0)->name(), QStringLiteral("Mkdir"));
        QCOMPARE(operations.at(0)->arguments(), QStringList { "/opt/kit" });
        QCOMPARE(operations.at(1)->arguments(), QStringList { "/opt/kit/bin" });
        QCOMPARE(operations.at(1)->value(QStringLiteral("uninstall-only")).toBool(), true);
        // The reader returns operations the caller owns, so they are deleted here.
        qDeleteAll(operations);
    }

    // Every rewrite copies in the reader's order, so the stored order flips each time.
    void resourceOrderAcrossRewrites()
    {
        // installer.bin is read with the installer cookie and first.dat with the data cookie.
        // writeDataFile picks each cookie from the file extension.
        writeDataFile(path("installer.bin"), path("first.dat"), {});
        writeDataFile(path("first.dat"), path("second.dat"), {});

        const QByteArray first = KwTest::readFile(path("first.dat"));
        const QByteArray second = KwTest::readFile(path("second.dat"));
        // The stored order flips with each copy: B+A after one copy, A+B after two.
        QVERIFY(first.startsWith(m_imageB + m_imageA));
        QVERIFY(second.startsWith(m_imageA + m_imageB));

        QFile file(path("second.dat"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // In second.dat, A is stored at 0 and B at sizeA. The list as read gives B's range first
        // and A's second, so it runs opposite to where the bytes lie.
        const BinaryLayout layout = layoutOf(&file, BinaryContent::MagicCookieDat);
        QCOMPARE(layout.resourceCount, qint64(2));
        QCOMPARE(layout.metaResourceSegments.at(0),
                 Range<qint64>::fromStartAndLength(m_imageA.size(), m_imageB.size()));
        QCOMPARE(layout.metaResourceSegments.at(1),
                 Range<qint64>::fromStartAndLength(0, m_imageA.size()));
    }

    // A record that cannot be read whole refuses the run before anything is changed: an
    // operation that does not parse, a list other than its count or length says, a field cut
    // off. A record of no operations reads.
    void damagedRecordIsRefused_data()
    {
        QTest::addColumn<QString>("damage");
        // Expected messages take the data file's native path as %1. The "list" text is a prefix
        // only, because rows that use it alone do not fix how the message ends.
        QTest::addColumn<QString>("message"); // %1: the data file; empty: it reads
        const QString list = QStringLiteral(
            "Could not seek to component index information. The maintenance data file %1 cannot "
            "be read: The operation list is damaged: ");
        // An empty damage string leaves the file untouched. "none" writes an empty operation list,
        // which must still read back.
        QTest::newRow("undamaged") << QString() << QString();
        QTest::newRow("no operations") << "none" << QString();
        // Each tag replacement keeps the file's length, so only the XML parse fails and no offset
        // moves.
        QTest::newRow("a damaged tag")
            << "<operation>=<operatioN>"
            << "The record of performed operations in %1 is damaged: operation 1 of 2 "
               "(\"Mkdir\") cannot be read.";
        QTest::newRow("a bit flipped in an end tag")
            << "</arguments>=</argueents>"
            << "The record of performed operations in %1 is damaged: operation 1 of 2 "
               "(\"Mkdir\") cannot be read.";
        // A length of 0 makes the reader find no bytes where the 8-byte count should be at the
        // list's start.
        QTest::newRow("the list's length set to 0")
            << "length=0"
            << list + "The data ends at position 0, where 8 more bytes were expected.";
        QTest::newRow("the list's length 8 bytes short") << "length=-8" << list;
        QTest::newRow("the list's length 8 bytes long") << "length=+8" << list;
        QTest::newRow("a count one more than the list holds") << "count=+1" << list;
        QTest::newRow("a count one less than the list holds") << "count=-1" << list;
    }

    void damagedRecordIsRefused()
    {
        QFETCH(QString, damage);
        QFETCH(QString, message);
        // The data tag goes into the folder name, so every row damages its own copy of Tool.dat.
        const QString dir = path(QStringLiteral("damaged-") + QTest::currentDataTag());
        const QString installerDat = KwTest::createBundle(
            dir, QStringLiteral("Tool"), KwTest::PayloadBuilder::minimalInstallerDat());
        const QString dataFile = dir + QStringLiteral("/Tool.dat");
        auto first = mkdir(QStringLiteral("/opt/kit"));
        auto second = mkdir(QStringLiteral("/opt/kit/bin"));
        QList<VexoUpdater::UpdateOperation *> operations { first.get(), second.get() };
        // With no operations the list is just its two counts. Every other row stores two
        // operations.
        if (damage == QLatin1String("none"))
            operations.clear();
        writeDataFile(path("installer.bin"), dataFile, operations);

        QByteArray data = KwTest::readFile(dataFile);
        // The trailer: operations start (-48) and length (-40), as the cookie ends the file.
        const qint64 start = qFromLittleEndian<qint64>(data.constData() + data.size() - 48);
        const qint64 length = qFromLittleEndian<qint64>(data.constData() + data.size() - 40);
        // The damage string is split at its first '='. For "length=-8", field is "length" and
        // value is "-8". For "none" or an empty string there is no '=', so no branch below changes
        // the bytes.
        const QString field = damage.section(QLatin1Char('='), 0, 0);
        const QString value = damage.section(QLatin1Char('='), 1);
        if (field == QLatin1String("length")) {
            // "0" sets the length to zero outright. "+8" and "-8" shift the length stored by the
            // writer, so with length L the field becomes L+8 or L-8.
            KwTest::patchInt64(&data, data.size() - 40,
                               value.startsWith(QLatin1Char('0')) ? 0 : length + value.toInt());
        } else if (field == QLatin1String("count")) {
            // The leading count sits at the operations start. "+1" with two operations stores 3,
            // while the trailing count stays 2.
            KwTest::patchInt64(&data, start, operations.size() + value.toInt());
        } else if (field.startsWith(QLatin1Char('<'))) {
            // Only the first occurrence is replaced. The XML of operation 1 comes first, which is
            // why the messages name operation 1 of 2.
            const int at = data.indexOf(field.toUtf8());
            QVERIFY(at >= 0);
            data.replace(at, field.size(), value.toUtf8());
        }
        QVERIFY(KwTest::writeFile(dataFile, data));

        QString error;
        // -1 marks that no read finished. A run that reads must set this to the number of
        // operations written.
        int restored = -1;
        // Tag damage makes the XML parser emit a warning. It is declared expected here so that it
        // does not fail the test.
        if (field.startsWith(QLatin1Char('<')))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Error parsing xml"));
        try {
            BinaryContent content = BinaryContent::readAndRegisterFromBinary(installerDat);
            const QList<VexoUpdater::UpdateOperation *> read = content.performedOperations();
            restored = read.size();
            qDeleteAll(read);
        } catch (const Pakmor::Error &e) {
            error = e.message();
        }
        if (message.isEmpty()) {
            QCOMPARE(error, QString());
            QCOMPARE(restored, operations.size());
        } else {
            // The message is matched as a prefix. The "list" rows then pass whatever detail the
            // reader appends after it.
            QVERIFY2(error.startsWith(message.arg(QDir::toNativeSeparators(dataFile))),
                     qPrintable(error));
        }
    }

    // The record is opened only as a plain file and without waiting: a pipe at its name, whose
    // writer never comes, or a folder there is a record that cannot be read.
    void dataFileNotAPlainFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a pipe") << "pipe";
        QTest::newRow("a folder") << "folder";
    }

    void dataFileNotAPlainFile()
    {
        QFETCH(QString, kind);
        const QString dir = path(QStringLiteral("not-plain-") + kind);
        const QString installerDat = KwTest::createBundle(
            dir, QStringLiteral("Tool"), KwTest::PayloadBuilder::minimalInstallerDat());
        const QString dataFile = dir + QStringLiteral("/Tool.dat");
        // POSIX calls need the path in the file system's local encoding, not as a QString.
        const QByteArray name = QFile::encodeName(dataFile);
        // mkfifo with 0600 creates a named pipe. A plain open for reading on it blocks until some
        // writer opens the other end.
        if (kind == QLatin1String("pipe"))
            QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        else
            QVERIFY(QDir().mkdir(dataFile));

        QString error;
        std::atomic<bool> ended(false);
        // The read runs on its own thread, so a blocking open cannot stall the test's thread. The
        // error string is only read after join.
        std::thread reader([&] {
            try {
                BinaryContent::readAndRegisterFromBinary(installerDat);
            } catch (const Pakmor::Error &e) {
                error = e.message();
            }
            ended = true;
        });
        // The test waits up to 20 seconds for the reader to finish by itself, checking every 10
        // ms.
        QDeadlineTimer deadline(20000);
        bool waitedForAWriter = false;
        while (!ended && !deadline.hasExpired())
            QThread::msleep(10);
        if (!ended && kind == QLatin1String("pipe")) {
            // It waits at the pipe: a writer that comes and goes lets it on.
            waitedForAWriter = true;
            // Opening and closing a writer releases a reader blocked in open on the pipe, so join
            // can return. The flag still records that the reader had been waiting.
            const int writer = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
        reader.join();
        // The message check below asks only how the error ends, so any context before it is
        // allowed.
        QVERIFY2(!waitedForAWriter, "the maintenance data file was waited at");
        QVERIFY2(error.endsWith(QStringLiteral("The maintenance data file %1 cannot be read: it "
                                               "is not a plain file")
                                    .arg(QDir::toNativeSeparators(dataFile))),
                 qPrintable(error));
    }

    // Every path of a record that an undo would remove, move or rewrite is judged when the
    // record is read: outside the installation only where the step's operation acts (the
    // installer's own Mkdir of the target is the target itself, a desktop entry lies in the
    // user's folders, a package's step on a file or folder it named stays there), else the record
    // is damaged and refused, whatever the step. %t: the target, %o: a folder beside it, %a: the
    // user's applications folder.
    void recordPathsAreJudged_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QVariantMap>("values");
        // Paths in these rows use the placeholders described above. They are expanded before the
        // step is judged.
        QTest::addColumn<QString>("outside"); // the path the refusal names; empty: no refusal

        // These values together mark the installer's own Mkdir of the target. Only a path equal to
        // the target passes with them, so "%o" fails.
        const QVariantMap targetOnly { { "uninstall-only", true }, { "forceremoval", true } };
        QTest::newRow("the installer's Mkdir of the target")
            << "Mkdir" << QStringList { "%t" } << targetOnly << QString();
        QTest::newRow("the installer's Mkdir of the target, one byte changed")
            << "Mkdir" << QStringList { "%o" } << targetOnly << "%o";
        // A path a package registered to be wiped at its removal (a cache in the user's
        // folders) is one it named, as its other steps' paths are.
        QTest::newRow("a folder a package registered to be wiped, beside the target")
            << "Mkdir" << QStringList { "%o/made" }
            << QVariantMap { { "createddir", "%o" }, { "forceremoval", true } } << QString();
        QTest::newRow("a package's Mkdir beside the target, its empty folders undone")
            << "Mkdir" << QStringList { "%o/made" } << QVariantMap { { "createddir", "%o" } }
            << QString();
        // "createddir" of "/" means the step created no folder.
        QTest::newRow("a Mkdir that made nothing")
            << "Mkdir" << QStringList { "%t/bin" } << QVariantMap { { "createddir", "/" } }
            << QString();
        QTest::newRow("a Copy from outside into the target")
            << "Copy" << QStringList { "%o/a", "%t/a" } << QVariantMap() << QString();
        QTest::newRow("a Copy out of the target")
            << "Copy" << QStringList { "%t/a", "%o/a" } << QVariantMap() << QString();
        QTest::newRow("a Move from outside")
            << "Move" << QStringList { "%o/a", "%t/a" } << QVariantMap() << QString();
        QTest::newRow("a Delete whose kept copy lies outside")
            << "Delete" << QStringList { "%t/a" }
            << QVariantMap { { "backupOfExistingFile", "%o/a.kept" } } << QString();
        QTest::newRow("an AppendFile outside")
            << "AppendFile" << QStringList { "%o/profile", "text" } << QVariantMap() << QString();
        QTest::newRow("a link outside")
            << "CreateLink" << QStringList { "%o/link", "%t/a" } << QVariantMap() << QString();
        // Each path in a "files" list is judged. One entry outside the target is enough to refuse
        // the record, and the refusal names that entry.
        QTest::newRow("a copied folder's file outside")
            << "CopyDirectory" << QStringList { "%t/src", "%t/dst" }
            << QVariantMap { { "files", QStringList { "%t/dst/a", "%o/a" } } } << "%o/a";
        QTest::newRow("an extracted file outside")
            << "Extract" << QStringList { "installer://kit/data.7z", "%t" }
            << QVariantMap { { "files", QStringList { "%t/a", "%o/a" } } } << "%o/a";
        QTest::newRow("a desktop entry in the user's applications folder")
            << "CreateDesktopEntry" << QStringList { "kit.desktop", "Name=Kit" }
            << QVariantMap { { "directory", "%a" } } << QString();
        QTest::newRow("a desktop entry beside the target")
            << "CreateDesktopEntry" << QStringList { "%o/kit.desktop", "Name=Kit" } << QVariantMap()
            << "%o/kit.desktop";
        // An Execute's arguments are not treated as paths that an undo would change, so this row
        // passes.
        QTest::newRow("an Execute naming a path outside")
            << "Execute" << QStringList { "/bin/rm", "%o/a" } << QVariantMap() << QString();
    }

    void recordPathsAreJudged()
    {
        QFETCH(QString, operation);
        QFETCH(QStringList, arguments);
        QFETCH(QVariantMap, values);
        QFETCH(QString, outside);
        // mkpath is used because "judged" may not exist yet. Every row reuses the same folder.
        const QString target = path(QStringLiteral("judged/kit"));
        QVERIFY(QDir().mkpath(target));
        const QString applications
            = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
            + QStringLiteral("/applications");
        // The lambda takes its text by value, so it can replace placeholders in its own copy and
        // return it.
        const auto expand = [&](QString text) {
            return text.replace(QLatin1String("%t"), target)
                .replace(QLatin1String("%o"), path(QStringLiteral("judged/o")))
                .replace(QLatin1String("%a"), applications);
        };
        // Judged by its name, arguments and values alone: any operation object carries them.
        auto step = std::make_unique<VexoUpdater::MkdirOperation>();
        step->setName(operation);
        for (QString &argument : arguments)
            argument = expand(argument);
        step->setArguments(arguments);
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            // String lists and single strings are expanded; any other value type, such as a bool,
            // is stored unchanged.
            if (it.value().type() == QVariant::StringList) {
                QStringList paths = it.value().toStringList();
                for (QString &each : paths)
                    each = expand(each);
                step->setValue(it.key(), paths);
            } else if (it.value().type() == QVariant::String) {
                step->setValue(it.key(), expand(it.value().toString()));
            } else {
                step->setValue(it.key(), it.value());
            }
        }

        // The target is passed as both of the first two arguments, with no extra paths. Only the
        // places from undoPlaces decide the result.
        const QString problem = Pakmor::maintenanceTargetProblem(target, target, QStringList(),
                                                                 Pakmor::undoPlaces(step.get()));
        if (outside.isEmpty()) {
            QCOMPARE(problem, QString());
        } else {
            // The refusal must begin with the fixed opening and quote the expanded path, so a
            // message that names a different path fails.
            QVERIFY2(problem.startsWith(QLatin1String("Not started: the record"))
                         && problem.contains(QLatin1Char('"') + expand(outside) + QLatin1Char('"')),
                     qPrintable(problem));
        }
    }

    void emptyPayload()
    {
        const QByteArray empty = KwTest::PayloadBuilder::minimalInstallerDat();
        // The minimal payload is checked at 48 bytes, and its last 8 bytes are compared with a
        // fixed cookie value.
        QCOMPARE(empty.size(), 48);
        QCOMPARE(empty.right(8), QByteArray::fromHex("f868d6991c0a63c2"));
        QBuffer buffer;
        buffer.setData(empty);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        // 40 is where the cookie starts in a 48-byte buffer, which is the position
        // readBinaryLayout expects.
        const BinaryLayout layout = BinaryContent::readBinaryLayout(&buffer, 40);
        QCOMPARE(layout.magicMarker, BinaryContent::MagicUninstallerMarker);
        QCOMPARE(layout.resourceCount, qint64(0));
        QVERIFY(layout.metaResourceSegments.isEmpty());
        QCOMPARE(layout.operationsStart, qint64(0));
        QCOMPARE(layout.operationsLength, qint64(0));
        // The layout reports a data block of 32 bytes, ending at 48, with no resources and no
        // operations.
        QCOMPARE(layout.dataBlockSize, qint64(32));
        QCOMPARE(layout.endOfData, qint64(48));
    }

    // A resource range the source cannot reach is a damaged layout, not bytes to copy.
    void unreachableResourceThrows()
    {
        QFile source(path("installer.bin"));
        QVERIFY(source.open(QIODevice::ReadOnly));
        BinaryLayout layout;
        // A range starting at -5 lies before the file's first byte. The writer must throw rather
        // than copy from it.
        layout.metaResourceSegments.append(Range<qint64>::fromStartAndLength(-5, 10));
        layout.resourceCount = 1;
        QBuffer out;
        QVERIFY(out.open(QIODevice::WriteOnly));
        // The operation list is empty, so only the resource range can cause the throw.
        QVERIFY_EXCEPTION_THROWN(
            PackageManagerCorePrivate::writeUninstallerBinaryData(&out, &source, {}, layout),
            Pakmor::Error);
    }
};

// The test runs without a GUI application object, since it only uses files, buffers and a thread.
QTEST_GUILESS_MAIN(tst_MaintenanceData)
#include "tst_maintenancedata.moc"
