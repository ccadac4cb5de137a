/*
 * Checks the QtPatch helpers against shell scripts, in-memory buffers and files made in a
 * temporary folder, which init renews before every test. The qmakeValues tests write a script as
 * qt/bin/qmake and let QtPatch run it. They then compare the parsed pairs, sorted by sortedPairs
 * because hash order varies, and the raw bytes appended to the caller's buffer. The
 * patchBinaryFile tests drive a QBuffer or a file on disk and check the bytes, the result, the
 * error text and the relocfix messages that MessageCapture collects. The patchTextFile tests check
 * replacement in text files, that links and permissions survive, and that a failed write leaves
 * the file as it was.
 */
#include "installer/qtbuildops/qtpatch.h"

#include "common/testfolder.h"
#include "common/testutils.h"
#include "qtbuildops/fakeqtbuild.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using KwTest::readFile;
using KwTest::writeExecutable;
using KwTest::writeFile;

namespace {

// A device whose writes all fail, as on a full disk.
class FailingBuffer : public QBuffer
{
public:
    using QBuffer::QBuffer;

protected:
    // Every write fails and sets a disk-full error string while reads still go through QBuffer, so
    // a caller that patches this device sees -1 and can pass errorString() on in its own error
    // text.
    qint64 writeData(const char *, qint64) override
    {
        setErrorString(QStringLiteral("No space left on device"));
        return -1;
    }
};

// Turns the hash into "key=value" strings and sorts them, so a comparison never depends on QHash
// iteration order; for example {B: "2", A: "1"} becomes ["A=1", "B=2"]. Values are decoded as
// UTF-8.
QStringList sortedPairs(const QHash<QString, QByteArray> &values)
{
    QStringList pairs;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        pairs << it.key() + QLatin1Char('=') + QString::fromUtf8(it.value());
    pairs.sort();
    return pairs;
}

} // namespace

class tst_QtPatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each test starts in an empty folder, so scripts, marker files and patched files from an
    // earlier test cannot change its result.
    void init() { QVERIFY(m_folder.renew()); }

    void qmakeValues_data();
    void qmakeValues();
    void qmakeValuesUnusableProgram_data();
    void qmakeValuesUnusableProgram();
    void qmakeValuesCrashedProgram();
    void qmakeValuesRetriesUntilUsable();

    void openFileForPatchingRefusesOpenFile();
    void patchBinaryDevice_data();
    void patchBinaryDevice();
    void patchBinaryDeviceNotReadWrite_data();
    void patchBinaryDeviceNotReadWrite();
    void patchBinaryDeviceWriteFails();
    void patchBinaryFileByName();

    void patchTextFile();
    void patchTextFileKeepsLinkAndPermissions();
    void patchTextFileWriteFails();

private:
    // A qmake that prints output (written to a file beside it, so any bytes go).
    QString qmakePrinting(const QByteArray &output)
    {
        const QString outputFile = m_folder.filePath(QStringLiteral("query-output"));
        const QString qmake = m_folder.filePath(QStringLiteral("qt/bin/qmake"));
        // An empty return means the setup failed, and every caller checks for it with QVERIFY
        // before running the program.
        if (!writeFile(outputFile, output)
            || !writeExecutable(qmake, "#!/bin/sh\ncat '" + outputFile.toUtf8() + "'\n")) {
            return QString();
        }
        return qmake;
    }

    KwTest::TestFolder m_folder;
};

void tst_QtPatch::qmakeValues_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QStringList>("values");

    // Only the first colon splits a line, so the value keeps its drive letter, as in
    // "C:/Qt/4.8.7".
    QTest::newRow("value with a colon")
        << QByteArray("QT_INSTALL_PREFIX:C:/Qt/4.8.7\nQT_VERSION:4.8.7\n")
        << QStringList { "QT_INSTALL_PREFIX=C:/Qt/4.8.7", "QT_VERSION=4.8.7" };
    // A value of **Unknown**, a line with no colon and an empty line each give no pair.
    QTest::newRow("unknown values and lines without a colon skipped")
        << QByteArray("QT_INSTALL_DEMOS:**Unknown**\nnot a pair\n\nQT_INSTALL_DOCS:/qt/doc\n")
        << QStringList { "QT_INSTALL_DOCS=/qt/doc" };
    QTest::newRow("later line replaces an earlier one")
        << QByteArray("QT_INSTALL_LIBS:/first\nQT_INSTALL_LIBS:/second\n")
        << QStringList { "QT_INSTALL_LIBS=/second" };
    // Spaces around a value survive, a trailing \r\n is dropped, an empty value is still a pair,
    // and a last line without \n still counts.
    QTest::newRow("values kept as printed, line ends dropped")
        << QByteArray("QT_INSTALL_DOCS: /qt/doc \r\nQT_SYSROOT:\r\nQT_INSTALL_DATA:C:\\Qt")
        << QStringList { "QT_INSTALL_DATA=C:\\Qt", "QT_INSTALL_DOCS= /qt/doc ", "QT_SYSROOT=" };
}

void tst_QtPatch::qmakeValues()
{
    QFETCH(QByteArray, output);
    QFETCH(QStringList, values);

    const QString qmake = qmakePrinting(output);
    QVERIFY(!qmake.isEmpty());
    QByteArray buffer;
    QCOMPARE(sortedPairs(QtPatch::qmakeValues(qmake, &buffer)), values);
    // The buffer starts empty, so after the call it must equal the script's output byte for byte.
    QCOMPARE(buffer, output);
}

void tst_QtPatch::qmakeValuesUnusableProgram_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("note");

    QTest::newRow("missing") << false << QStringLiteral("%1 is not existing");
    QTest::newRow("not executable") << true << QStringLiteral("%1 is not executable");
}

void tst_QtPatch::qmakeValuesUnusableProgram()
{
    QFETCH(bool, exists);
    QFETCH(QString, note);

    const QString qmake = m_folder.filePath(QStringLiteral("qt/bin/qmake"));
    // Written without the execute bit, so the file exists but cannot be started.
    if (exists)
        QVERIFY(writeFile(qmake, "#!/bin/sh\necho QT_VERSION:5\n"));

    KwTest::MessageCapture capture;
    // Starts non-empty to show that the note is appended after earlier content rather than
    // replacing it.
    QByteArray buffer("earlier ");
    QVERIFY(QtPatch::qmakeValues(qmake, &buffer).isEmpty());
    // Given up at once: one note, no retries and no complaint about missing output.
    QCOMPARE(buffer, "earlier " + note.arg(qmake).toUtf8());
    QVERIFY(!capture.text().contains(QLatin1String("Can't get any query output from qmake.")));
}

void tst_QtPatch::qmakeValuesCrashedProgram()
{
    const QString qmake = m_folder.filePath(QStringLiteral("qt/bin/qmake"));
    // The script sends itself SIGSEGV, so the process ends by a crash rather than a normal exit.
    QVERIFY(writeExecutable(qmake, "#!/bin/sh\nkill -SEGV $$\n"));

    KwTest::MessageCapture capture;
    QByteArray buffer;
    QVERIFY(QtPatch::qmakeValues(qmake, &buffer).isEmpty());
    QVERIFY2(capture.text().contains(QLatin1String("was crashed")), qPrintable(capture.text()));
    // A crashed run appends nothing to the buffer; it only logs the crash.
    QVERIFY(buffer.isEmpty());
}

void tst_QtPatch::qmakeValuesRetriesUntilUsable()
{
    // The first answer holds nothing usable; the second run answers properly.
    const QString once = m_folder.filePath(QStringLiteral("answered-once"));
    const QString qmake = m_folder.filePath(QStringLiteral("qt/bin/qmake"));
    // The marker file makes runs differ: the first run creates it and prints only an unknown
    // value, and every later run prints a usable prefix.
    QVERIFY(writeExecutable(qmake,
                            "#!/bin/sh\nif [ -e '" + once.toUtf8()
                                + "' ]; then echo QT_INSTALL_PREFIX:/opt/qt; else touch '"
                                + once.toUtf8() + "'; echo QT_INSTALL_DEMOS:**Unknown**; fi\n"));

    QByteArray buffer;
    QCOMPARE(sortedPairs(QtPatch::qmakeValues(qmake, &buffer)),
             QStringList { "QT_INSTALL_PREFIX=/opt/qt" });
    // Both runs' outputs are appended in order, which shows exactly one retry happened before a
    // usable answer.
    QCOMPARE(buffer, QByteArray("QT_INSTALL_DEMOS:**Unknown**\nQT_INSTALL_PREFIX:/opt/qt\n"));
}

void tst_QtPatch::openFileForPatchingRefusesOpenFile()
{
    const QString path = m_folder.filePath(QStringLiteral("lib"));
    QVERIFY(writeFile(path, "data"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));

    KwTest::MessageCapture capture;
    QVERIFY(!QtPatch::openFileForPatching(&file));
    QVERIFY(capture.text().contains(QLatin1String("relocfix: error: File '")));
    // The refused file keeps its read-only open mode, so the caller's handle is left as it was.
    QCOMPARE(file.openMode(), QIODevice::ReadOnly);
}

void tst_QtPatch::patchBinaryDevice_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("oldValue");
    QTest::addColumn<QByteArray>("newValue");
    QTest::addColumn<QByteArray>("patched");
    QTest::addColumn<bool>("result");

    const QByteArray nul(1, '\0');
    const QByteArray old16("qt_x=/old/path/a"); // 16 bytes
    const QByteArray new14("qt_x=/new/path"); // 14 bytes
    // "AB" + 16-byte old value + NUL + "CD" is 21 bytes; the 14-byte new value is written and the
    // 2 freed bytes become NUL, so the result is also 21 bytes.
    QTest::newRow("shorter value padded, size kept")
        << "AB" + old16 + nul + "CD" << old16 << new14 << "AB" + new14 + nul + nul + nul + "CD"
        << true;
    QTest::newRow("two separate hits") << old16 + "--" + old16 << old16 << new14
                                       << new14 + nul + nul + "--" + new14 + nul + nul << true;
    // "aaa" occurs at offsets 0, 1 and 2 of the original; only the first is replaced, giving
    // "bbbaa".
    QTest::newRow("hit overlapping the bytes just written")
        << QByteArray("aaaaa") << QByteArray("aaa") << QByteArray("bbb") << QByteArray("bbbaa")
        << true;
    QTest::newRow("no hit") << QByteArray("nothing here") << old16 << new14
                            << QByteArray("nothing here") << true;
    // The new value is 4 bytes longer and takes 4 of the 8 NULs, leaving 4 NULs before "Z", so the
    // length stays 14.
    QTest::newRow("longer value into NUL padding")
        << "K=/ab" + QByteArray(8, '\0') + "Z" << QByteArray("K=/ab") << QByteArray("K=/abcdef")
        << "K=/abcdef" + QByteArray(4, '\0') + "Z" << true;
    // Only one NUL follows before "NEXT", so the 4 extra bytes would overwrite the next string;
    // nothing changes and the call fails.
    QTest::newRow("longer value over the next string refused")
        << "K=/ab" + nul + "NEXT" << QByteArray("K=/ab") << QByteArray("K=/abcdef")
        << "K=/ab" + nul + "NEXT" << false;
    // The 4 NULs hold exactly the 4 extra bytes but leave no terminating NUL, so this is refused
    // too.
    QTest::newRow("longer value left without an ending NUL refused")
        << "K=/ab" + QByteArray(4, '\0') << QByteArray("K=/ab") << QByteArray("K=/abcdef")
        << "K=/ab" + QByteArray(4, '\0') << false;
    // The first hit has 5 NULs, enough for 4 extra bytes and an ending NUL, so it is patched; the
    // second has one NUL and is refused. The call reports failure but keeps the first patch.
    QTest::newRow("only the hit with room patched")
        << "K=/ab" + QByteArray(5, '\0') + "|K=/ab" + nul + "X" << QByteArray("K=/ab")
        << QByteArray("K=/abcdef") << "K=/abcdef" + nul + "|K=/ab" + nul + "X" << false;
}

void tst_QtPatch::patchBinaryDevice()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, oldValue);
    QFETCH(QByteArray, newValue);
    QFETCH(QByteArray, patched);
    QFETCH(bool, result);

    QBuffer device(&content);
    QVERIFY(device.open(QIODevice::ReadWrite));
    KwTest::MessageCapture capture;
    QString error;
    QCOMPARE(QtPatch::patchBinaryFile(&device, oldValue, newValue, &error), result);
    // On success or failure the device is left at position 0.
    QCOMPARE(device.pos(), qint64(0));
    QCOMPARE(content, patched);
    // The error text is filled exactly when the call fails, and a relocfix error is logged exactly
    // then.
    QCOMPARE(error.isEmpty(), result);
    QCOMPARE(capture.text().contains(QLatin1String("relocfix: error: ")), !result);
}

void tst_QtPatch::patchBinaryDeviceNotReadWrite_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("read-only") << int(QIODevice::ReadOnly);
    QTest::newRow("write-only") << int(QIODevice::WriteOnly);
}

void tst_QtPatch::patchBinaryDeviceNotReadWrite()
{
    QFETCH(int, mode);

    QByteArray content("qt_x=/old");
    QBuffer device(&content);
    QVERIFY(device.open(QIODevice::OpenMode(mode)));
    KwTest::MessageCapture capture;
    // A device not opened ReadWrite is refused with a warning before anything is read or written.
    QVERIFY(!QtPatch::patchBinaryFile(&device, "qt_x=/old", "qt_x=/new"));
    QVERIFY(capture.text().contains(
        QLatin1String("relocfix: warning: This function needs an open device for writing.")));
    QCOMPARE(device.pos(), qint64(0));
    QCOMPARE(content, QByteArray("qt_x=/old"));
}

void tst_QtPatch::patchBinaryDeviceWriteFails()
{
    QByteArray content("qt_x=/old/path");
    FailingBuffer device(&content);
    QVERIFY(device.open(QIODevice::ReadWrite));
    QString error;
    QVERIFY(!QtPatch::patchBinaryFile(&device, "qt_x=/old/path", "qt_x=/new", &error));
    // The device's errorString reaches the caller's error text.
    QVERIFY2(error.contains(QLatin1String("No space left on device")), qPrintable(error));
}

void tst_QtPatch::patchBinaryFileByName()
{
    const QString path = m_folder.filePath(QStringLiteral("lib/libQtCore.so"));
    const QByteArray content = KwTest::FakeQtBuild::markerBlocks({ { "qt_prfxpath=", "/opt/qt" } });
    QVERIFY(writeFile(path, content));

    // The path overload opens the file itself; the patched file keeps its size and the marker
    // holds the new prefix.
    QVERIFY(QtPatch::patchBinaryFile(path, "qt_prfxpath=/opt/qt", "qt_prfxpath=/home/me/qt"));
    const QByteArray patched = readFile(path);
    QCOMPARE(patched.size(), content.size());
    QCOMPARE(KwTest::FakeQtBuild::markerValue(patched, "qt_prfxpath="), QByteArray("/home/me/qt"));

    KwTest::MessageCapture capture;
    QString error;
    // A missing file gives a warning and a filled error text.
    QVERIFY(!QtPatch::patchBinaryFile(path + QLatin1String(".missing"), "a", "b", &error));
    QVERIFY(capture.text().contains(QLatin1String("relocfix: warning: file")));
    QVERIFY(!error.isEmpty());
}

void tst_QtPatch::patchTextFile()
{
    const QString path = m_folder.filePath(QStringLiteral("lib/pkgconfig/Qt5Core.pc"));
    QVERIFY(writeFile(path, "prefix=/opt/qt\nwin=\\opt\\qt\\lib\n"));
    const QHash<QByteArray, QByteArray> pairs { { "/opt/qt", "/home/me/qt" },
                                                { "\\opt\\qt", "/home/me/qt" } };
    QVERIFY(QtPatch::patchTextFile(path, pairs));
    // Each key is replaced wherever it occurs: the backslashed "\opt\qt" becomes "/home/me/qt"
    // while the following "\lib" stays.
    QCOMPARE(readFile(path), QByteArray("prefix=/home/me/qt\nwin=/home/me/qt\\lib\n"));

    // Nothing to replace: the file is written again with the same bytes.
    QVERIFY(QtPatch::patchTextFile(path, { { "/not/there", "/x" } }));
    QCOMPARE(readFile(path), QByteArray("prefix=/home/me/qt\nwin=/home/me/qt\\lib\n"));
    // Only the .pc file remains in the folder, so no temporary or backup file is left behind.
    QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files),
             QStringList { "Qt5Core.pc" });

    KwTest::MessageCapture capture;
    QString error;
    // For a missing file only a warning is logged, and the error text stays empty.
    QVERIFY(!QtPatch::patchTextFile(path + QLatin1String(".missing"), pairs, &error));
    QVERIFY(capture.text().contains(QLatin1String("relocfix: warning: Open the file '")));
    QVERIFY(error.isEmpty());
}

void tst_QtPatch::patchTextFileKeepsLinkAndPermissions()
{
    const QString target = m_folder.filePath(QStringLiteral("lib/libQt5Core.prl"));
    const QString link = m_folder.filePath(QStringLiteral("lib/libQt5Core.5.prl"));
    QVERIFY(writeFile(target, "QMAKE_PRL_BUILD_DIR = /opt/qt/src\n"));
    const QFile::Permissions permissions
        = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup;
    QVERIFY(QFile::setPermissions(target, permissions));
    // A relative link beside its target, so patching has to follow it to reach the real file.
    QVERIFY(QFile::link(QStringLiteral("libQt5Core.prl"), link));

    // Patching through the link rewrites the target, and the link stays a link instead of being
    // replaced by a regular file.
    QVERIFY(QtPatch::patchTextFile(link, { { "/opt/qt", "/home/me/qt" } }));
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readFile(target), QByteArray("QMAKE_PRL_BUILD_DIR = /home/me/qt/src\n"));
    // The owner's, group's and others' bits (those for the running user follow the owner's).
    QCOMPARE(QFileInfo(target).permissions() & 0x7077, permissions & 0x7077);
}

void tst_QtPatch::patchTextFileWriteFails()
{
    // The name leaves no room for the temporary file's suffix, so the new content cannot be
    // written, whoever runs the test.
    const QString path = m_folder.filePath(QString(250, QLatin1Char('a')) + QLatin1String(".pc"));
    QVERIFY(writeFile(path, "prefix=/opt/qt\n"));

    KwTest::MessageCapture capture;
    QString error;
    QVERIFY(!QtPatch::patchTextFile(path, { { "/opt/qt", "/home/me/qt" } }, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(capture.text().contains(QLatin1String("relocfix: error: file '")));
    // After the failure the original bytes are intact and the folder holds only this file, so no
    // partial temporary file is left.
    QCOMPARE(readFile(path), QByteArray("prefix=/opt/qt\n"));
    QCOMPARE(QDir(m_folder.path()).entryList(QDir::Files).count(), 1);
}

QTEST_GUILESS_MAIN(tst_QtPatch)
#include "tst_qtpatch.moc"
