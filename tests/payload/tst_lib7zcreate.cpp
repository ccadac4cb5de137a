// Creating 7z archives and listing archives through Lib7z, with the File record's rules.
#include "common/archivefixture.h"
#include "installer/payload/lib7z.h"
#include "updater/files/fileaccess.h"
#include "common/testutils.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

// Each slot drives Lib7z's create, list and extract calls, or the File record's operators, and
// compares the result with the sample tree or with what the external 7z tool reads.
class tst_Lib7zCreate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void roundTrip();
    void readableByOtherTools();
    void samePackedTwice();
    void failures_data();
    void failures();
    void notOpenForWriting();
    void packsNothingOutsideTheInstallation();
    void fileComparisons();
    void formatKeyValuePairs();

private:
    QTemporaryDir m_dir;
    // The sample tree is built once in initTestCase; the slots only read it, except
    // samePackedTwice, which changes one file's access time.
    QString m_source;
};

void tst_Lib7zCreate::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(KwTest::makeSampleTree(m_dir.path() + "/src"));
    m_source = m_dir.path() + "/src/tree";
    // Adds a file with a non-ASCII UTF-8 name, so the round trip also checks how names are
    // encoded.
    QVERIFY(KwTest::writeFile(m_source + QString::fromUtf8("/sub/d\xc3\xa9j\xc3\xa0.txt"), "utf"));
}

void tst_Lib7zCreate::roundTrip()
{
    const QString archivePath = m_dir.path() + "/round.7z";
    {
        QFile out(archivePath);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // A folder given as a source is stored under its own last name, which is why every listed
        // path starts with "tree".
        Lib7z::createArchive(&out, { m_source });
    }
    QFile in(archivePath);
    QVERIFY(in.open(QIODevice::ReadOnly));
    QVERIFY(Lib7z::isSupportedArchive(&in));

    QVector<Lib7z::File> items = Lib7z::listArchive(&in);
    QStringList files;
    QStringList folders;
    for (const Lib7z::File &item : items) {
        (item.isDirectory ? folders : files) << item.path;
        QVERIFY(item.mtime.isValid());
    }
    files.sort();
    folders.sort();
    QCOMPARE(
        files,
        QStringList({ "tree/.hidden", "tree/empty.txt", "tree/link", "tree/run.sh",
                      "tree/sub/data.bin", QString::fromUtf8("tree/sub/d\xc3\xa9j\xc3\xa0.txt") }));
    QCOMPARE(folders, QStringList({ "tree", "tree/emptydir", "tree/sub" }));
    auto script = std::find_if(items.begin(), items.end(),
                               [](const Lib7z::File &f) { return f.path == "tree/run.sh"; });
    // Worked number: "#!/bin/sh\n" is 10 bytes and "echo hi\n" is 8, so the script is 18 bytes.
    QCOMPARE(script->uncompressedSize, quint64(18));
    // QFile::Permissions uses one hex digit per class, so 0x755 means user rwx, group r-x and
    // other r-x.
    QCOMPARE(int(script->permissions), 0x755);

    const QString target = m_dir.path() + "/round-out";
    Lib7z::extractArchive(&in, target);
    QCOMPARE(KwTest::readFile(target + "/tree/run.sh"), QByteArray("#!/bin/sh\necho hi\n"));
    // The 0x777 mask drops the owner digit (0x7000), which Qt reports apart from the user digit.
    QCOMPARE(QFile::permissions(target + "/tree/run.sh") & 0x777, QFile::Permissions(0x755));
    QVERIFY(QFileInfo(target + "/tree/empty.txt").isFile());
    QCOMPARE(KwTest::readFile(target + "/tree/.hidden"), QByteArray("hidden"));
    QCOMPARE(KwTest::readFile(target + QString::fromUtf8("/tree/sub/d\xc3\xa9j\xc3\xa0.txt")),
             QByteArray("utf"));
    QVERIFY(QFileInfo(target + "/tree/emptydir").isDir());
    QVERIFY(QFileInfo(target + "/tree/link").isSymLink());
    // The link is stored with a relative target (run.sh); QFileInfo resolves it against the
    // extracted folder.
    QCOMPARE(QFileInfo(target + "/tree/link").symLinkTarget(), target + "/tree/run.sh");
}

void tst_Lib7zCreate::readableByOtherTools()
{
    const QString archivePath = m_dir.path() + "/interop.7z";
    {
        QFile out(archivePath);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // A single file given as a source is stored at the archive's root, so the external tool
        // extracts it as "run.sh" beside "tree".
        Lib7z::createArchive(&out, { m_source, m_dir.path() + "/src/tree/run.sh" });
    }
    QByteArray output;
    // The external tool's output becomes the failure message, so a rejected archive explains
    // itself.
    QVERIFY2(KwTest::runProgram("7z", { "t", archivePath }, QString(), &output), output);
    const QString target = m_dir.path() + "/interop-out";
    QVERIFY(QDir().mkpath(target));
    QVERIFY2(KwTest::runProgram("7z", { "x", "-bd", archivePath }, target, &output), output);
    QCOMPARE(KwTest::readFile(target + "/tree/.hidden"), QByteArray("hidden"));
    QCOMPARE(KwTest::readFile(target + "/run.sh"), QByteArray("#!/bin/sh\necho hi\n"));
    QVERIFY(QFileInfo(target + "/tree/link").isSymLink());
    QVERIFY(QFileInfo(target + "/tree/emptydir").isDir());
}

void tst_Lib7zCreate::samePackedTwice()
{
    // Reading the files may change their access time; the packed bytes stay the same.
    QByteArray packed[2];
    // Each pass moves the access time one more day back, to -1 and then -2 days, so the two
    // packings see different access times.
    int day = 0;
    for (QByteArray &bytes : packed) {
        QFile touched(m_source + "/run.sh");
        QVERIFY(touched.open(QIODevice::ReadOnly));
        QVERIFY(touched.setFileTime(QDateTime::currentDateTime().addDays(--day),
                                    QFileDevice::FileAccessTime));
        touched.close();
        QBuffer buffer(&bytes);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        Lib7z::createArchive(&buffer, { m_source });
    }
    // Without this check, two empty outputs would compare equal and pass.
    QVERIFY(!packed[0].isEmpty());
    QVERIFY(packed[0] == packed[1]);
}

void tst_Lib7zCreate::failures_data()
{
    QTest::addColumn<QStringList>("sources");
    QVERIFY(KwTest::writeFile(m_dir.path() + "/plainfile", "x"));
    // A missing path after a valid source: creation must fail as a whole, not pack the valid part.
    QTest::newRow("missing source") << QStringList({ m_source, m_dir.path() + "/missing" });
    // The parent of this path is a regular file, so the path cannot exist.
    QTest::newRow("source below a file") << QStringList({ m_dir.path() + "/plainfile/inner" });
}

void tst_Lib7zCreate::failures()
{
    QFETCH(QStringList, sources);
    const QString archivePath = m_dir.path() + "/failed.7z";
    QFile out(archivePath);
    // Truncate starts the device empty, so the size check below shows what a failed creation left
    // behind.
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    try {
        Lib7z::createArchive(&out, sources);
        QFAIL("an archive was created");
    } catch (const Lib7z::SevenZipException &e) {
        QCOMPARE(e.message(), "Could not create archive " + archivePath);
    }
    // Nothing incomplete reached the device.
    out.close();
    // The device must hold zero bytes after the exception.
    QCOMPARE(QFileInfo(archivePath).size(), 0);
}

void tst_Lib7zCreate::notOpenForWriting()
{
    // The buffer is never opened, so the first write fails with zero bytes written.
    QBuffer buffer;
    try {
        Lib7z::createArchive(&buffer, { m_source });
        QFAIL("an archive was created");
    } catch (const Lib7z::SevenZipException &e) {
        QVERIFY2(e.message().startsWith("Write failed after 0 bytes: "), qPrintable(e.message()));
    }
}

void tst_Lib7zCreate::packsNothingOutsideTheInstallation()
{
    // The run opened its installation; then its name was swapped for a link to a folder that
    // holds the same names.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString installation = dir.path() + "/inst";
    QVERIFY(KwTest::writeFile(installation + "/pkg/a.txt", "the installation's"));
    QVERIFY(KwTest::writeFile(dir.path() + "/outside/pkg/a.txt", "not the installation's"));
    // The installation folder is set before the swap, as a running program would have set it.
    FileAccess::setInstallationFolder(installation);
    QVERIFY(QFile::rename(installation, dir.path() + "/held"));
    QVERIFY(QFile::link(dir.path() + "/outside", installation));

    QBuffer buffer;
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    bool packed = true;
    try {
        Lib7z::createArchive(&buffer, { installation + "/pkg" });
    } catch (const Lib7z::SevenZipException &) {
        packed = false;
    }
    // Cleared before the checks, because a failing QVERIFY returns at once and would leave the
    // global folder set for later slots.
    FileAccess::setInstallationFolder(QString());
    QVERIFY(!packed);
    QCOMPARE(buffer.size(), 0);
}

void tst_Lib7zCreate::fileComparisons()
{
    Lib7z::File a;
    a.path = "a";
    a.permissions = QFile::ReadUser;
    a.itemIndex = 1;
    Lib7z::File b = a;
    b.itemIndex = 7;
    b.layerIndex = 2;
    // Equality ignores itemIndex and layerIndex.
    QVERIFY(a == b);
    b.permissions = QFile::Permissions(-1);
    // A permissions value with every bit set still compares equal to a's, but a different concrete
    // value does not.
    QVERIFY(a == b);
    b.permissions = QFile::WriteUser;
    QVERIFY(a != b);

    Lib7z::File folder = a;
    folder.isDirectory = true;
    Lib7z::File earlier;
    earlier.path = "0";
    QVector<Lib7z::File> list = { folder, a, earlier };
    // Sorting puts "0" before "a" by path; for the same path "a", the file comes before the
    // folder.
    std::sort(list.begin(), list.end());
    QCOMPARE(list.at(0).path, QString("0"));
    QVERIFY(!list.at(1).isDirectory);
    QVERIFY(list.at(2).isDirectory);

    folder.children = { a, earlier };
    folder.children[0].children = { b };
    // Preorder worked trace: folder, then its copy of a, then that copy's child b, then "0",
    // giving 4 entries. Entry 2 is b, so it carries WriteUser.
    const QVector<Lib7z::File> preorder = folder.subtreeInPreorder();
    QCOMPARE(preorder.size(), 4);
    QCOMPARE(preorder.at(2).permissions, QFile::Permissions(QFile::WriteUser));
    QCOMPARE(preorder.at(3).path, QString("0"));
}

void tst_Lib7zCreate::formatKeyValuePairs()
{
    // Keys and values alternate in the list, are joined by " = " and separated by ", "; an empty
    // list gives an empty QByteArray.
    QCOMPARE(Lib7z::formatKeyValuePairs({ "a", 1, "b", 2 }), QByteArray("a = 1, b = 2"));
    QCOMPARE(Lib7z::formatKeyValuePairs({}), QByteArray());
}

QTEST_GUILESS_MAIN(tst_Lib7zCreate)

#include "tst_lib7zcreate.moc"
