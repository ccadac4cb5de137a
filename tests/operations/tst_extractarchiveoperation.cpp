#include "installer/core/packagemanagercore.h"
#include "installer/operations/extractarchiveoperation.h"
#include "installer/payload/binaryformatenginehandler.h"
#include "updater/common/xmlrecordutils.h"
#include "updater/files/removalbackup.h"
#include "common/archivefixture.h"
#include "common/enginefixture.h"
#include "common/testfolder.h"
#include "common/testutils.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRunnable>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <unistd.h>

using KwTest::ArchiveItem;
using Pakmor::ExtractArchiveOperation;
using Pakmor::PackageManagerCore;

// Needed so that ArchiveItem and QVector<ArchiveItem> can be QTest data columns and be read back
// with QFETCH.
Q_DECLARE_METATYPE(KwTest::ArchiveItem)

namespace {

// The lists of expected paths are built through this because the "files" value and the
// outputTextChanged texts are compared against native-separator paths.
QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// The names in dir as the system has them, sorted: readdir(3), nothing decoded.
QList<QByteArray> namesIn(const QByteArray &dir)
{
    // If dir cannot be opened, the list stays empty. So an empty result holds both for a folder
    // that is empty and for one that is gone, and the last check of backslashBytesInNames accepts
    // either.
    QList<QByteArray> names;
    if (DIR *handle = ::opendir(dir.constData())) {
        while (const dirent *entry = ::readdir(handle)) {
            if (qstrcmp(entry->d_name, ".") != 0 && qstrcmp(entry->d_name, "..") != 0)
                names << QByteArray(entry->d_name);
        }
        ::closedir(handle);
    }
    // Byte order, so the result compares equal to an expected list that the caller sorts the same
    // way, whatever order readdir gives.
    std::sort(names.begin(), names.end());
    return names;
}

// An operation that never set "files" yields an empty list here, because an invalid QVariant
// converts to an empty QStringList. missingArchive and statusChange rely on this.
QStringList filesOf(const VexoUpdater::UpdateOperation &op)
{
    return op.value(QStringLiteral("files")).toStringList();
}

// Holds a thread of the global pool until released.
class BlockingRunnable : public QRunnable
{
public:
    // The semaphore is not owned. It must outlive run, which noFreePoolThread ensures by waiting
    // for the pool before its semaphore goes out of scope.
    explicit BlockingRunnable(QSemaphore *release)
        : m_release(release)
    { }
    // The two-minute timeout frees the pool thread even if the semaphore is never released, so a
    // failed check cannot hold the global pool forever.
    void run() override { m_release->tryAcquire(1, 120000); }

private:
    QSemaphore *m_release;
};

} // namespace

// Each private slot is one QTest case; slots ending in _data give the rows of the case with the
// same name.
class tst_ExtractArchiveOperation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The handler lives until the test object is destroyed, so every later registerArchive call
    // registers into this one instance; it starts from an empty ComponentIndex.
    void initTestCase()
    {
        // The archives of these tests are served as a payload serves them.
        m_handler
            = std::make_unique<Pakforge::BinaryFormatEngineHandler>(Pakforge::ComponentIndex());
    }

    // QTest calls this before every test function and every data row, so each row gets its own
    // empty folder.
    void init() { QVERIFY(m_dir.renew()); }

    // The two rows bracket the expected count of two arguments, one from below and one from above.
    void argumentCount_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("one") << QStringList { QStringLiteral("a.7z") };
        QTest::newRow("three") << QStringList { QStringLiteral("a.7z"), QStringLiteral("t"),
                                                QStringLiteral("x") };
    }

    void argumentCount()
    {
        QFETCH(QStringList, arguments);
        ExtractArchiveOperation op;
        op.setArguments(arguments);
        // A wrong count fails before anything is read: the error is InvalidArguments, the message
        // names the count given, and no "files" value is set.
        QVERIFY(!op.performOperation());
        QCOMPARE(op.error(), int(VexoUpdater::UpdateOperation::InvalidArguments));
        QCOMPARE(op.errorString(),
                 QStringLiteral("Invalid arguments in Extract: %1 arguments given, 2 expected.")
                     .arg(arguments.count()));
        QVERIFY(!op.hasValue(QStringLiteral("files")));
    }

    void extractOverExistingFile()
    {
        // f overwrites an existing file, dir/g is new, and dir/l is a symlink to g inside the same
        // new folder.
        const QString archive
            = registerArchive("tar",
                              { ArchiveItem::file("f", "new f"), ArchiveItem::file("dir/g", "g"),
                                ArchiveItem::symLink("dir/l", "g") });
        const QString target = m_dir.filePath("target");
        QVERIFY(KwTest::writeFile(target + "/f", "old f"));
        // A name of the user's that looks like a backup is passed over, and kept.
        QVERIFY(KwTest::writeFile(target + "/f.tmpUpdate", "user's"));

        // The core is handed to the operation as its "installer" value; this is the only test case
        // where an overwrite happens with a core present.
        const auto core
            = KwTest::EngineFixture::engine(KwTest::EngineFixture::InstallerMarker, target);
        ExtractArchiveOperation op;
        op.setArguments({ archive, target });
        op.setValue(QStringLiteral("installer"), QVariant::fromValue(core.get()));
        QSignalSpy output(&op, &ExtractArchiveOperation::outputTextChanged);
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        QCOMPARE(op.error(), 0);

        // f is replaced and not merged, and the user's look-alike backup name keeps its content.
        // No .0-suffixed name is left behind, so whatever was moved aside for f is gone after
        // success.
        QCOMPARE(KwTest::readFile(target + "/f"), QByteArray("new f"));
        QCOMPARE(KwTest::readFile(target + "/f.tmpUpdate"), QByteArray("user's"));
        QVERIFY(!QFileInfo::exists(target + "/f.tmpUpdate.0"));
        // Paths are recorded newest first. Created in the order f, dir, dir/g, dir/l, they are
        // stored as dir/l, dir/g, dir, f. The existing f is listed because it was replaced.
        const QStringList expected { native(target + "/dir/l"), native(target + "/dir/g"),
                                     native(target + "/dir"), native(target + "/f") };
        QCOMPARE(filesOf(op), expected);
        // Polled rather than checked at once, since the four texts may arrive later than
        // performOperation's return; the 60 s limit keeps a hang from stalling the run.
        QTRY_COMPARE_WITH_TIMEOUT(output.count(), 4, 60000);

        // A fresh object with the stored values undoes what the first one did.
        ExtractArchiveOperation undo;
        // Only the arguments and "files" are copied, which shows undo needs nothing else of the
        // first object's state.
        undo.setArguments(op.arguments());
        undo.setValue(QStringLiteral("files"), op.value(QStringLiteral("files")));
        QVERIFY(undo.undoOperation());
        QCOMPARE(undo.error(), 0);
        // The old f is not brought back: a replaced file is removed on undo, not restored.
        QVERIFY(!QFileInfo::exists(target + "/f"));
        // Checked with isSymLink because QFileInfo::exists follows links and would report a
        // dangling link as absent.
        QVERIFY(!QFileInfo(target + "/dir/l").isSymLink());
        QVERIFY(!QFileInfo::exists(target + "/dir"));
        QCOMPARE(KwTest::readFile(target + "/f.tmpUpdate"), QByteArray("user's"));
        // Undo leaves the stored list as it was.
        QCOMPARE(filesOf(undo), expected);
    }

    void newTargetAndUndo()
    {
        // The target's parent does not exist yet, so the extraction must create both new and
        // new/target.
        const QString archive = registerArchive("tar",
                                                { ArchiveItem::file("a/b/c.txt", "c"),
                                                  ArchiveItem::directory("a/empty"),
                                                  ArchiveItem::file("top.txt", "t") });
        const QString target = m_dir.filePath("new/target");

        ExtractArchiveOperation op;
        op.setArguments({ archive, target });
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        // Items listed as a/b/c.txt, a/empty, top.txt are created as target, a, a/b, a/b/c.txt,
        // a/empty, top.txt, and recorded in reverse. new is not recorded, though it was created
        // along the way.
        QCOMPARE(filesOf(op),
                 QStringList({ native(target + "/top.txt"), native(target + "/a/empty"),
                               native(target + "/a/b/c.txt"), native(target + "/a/b"),
                               native(target + "/a"), native(target) }));

        // Something the user put into an extracted folder keeps that folder; a path that
        // went meanwhile is passed over.
        QVERIFY(KwTest::writeFile(target + "/a/mine.txt", "mine"));
        // top.txt is removed so undo meets a recorded path that no longer exists.
        QVERIFY(QFile::remove(target + "/top.txt"));
        QSignalSpy output(&op, &ExtractArchiveOperation::outputTextChanged);
        QVERIFY(op.undoOperation());
        QCOMPARE(op.error(), 0);
        // Six texts, one per recorded path, the removed top.txt included and first. Undo announces
        // paths even when there is nothing left to delete.
        QCOMPARE(output.count(), 6);
        QCOMPARE(output.first().first().toString(), native(target + "/top.txt"));
        // a and the target survive because they are not empty: a holds mine.txt, and the target
        // holds a. a/b and a/empty are gone.
        QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList { QStringLiteral("a") });
        QCOMPARE(
            QDir(target + "/a").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList { QStringLiteral("mine.txt") });
        // new was never recorded, so undo leaves it even though the extraction created it.
        QVERIFY(QFileInfo::exists(m_dir.filePath("new")));
    }

    // How far the extraction has come is said as it goes, not only at its end: rising
    // fractions, at most one per whole percent (and at most a few hundred for any archive),
    // ending with 1.
    void extractionProgress_data()
    {
        // The tar row uses the "gnutar" format name of makeArchive, while other tests use "tar".
        QTest::addColumn<QString>("format");
        QTest::newRow("7z") << QStringLiteral("7z");
        QTest::newRow("tar") << QStringLiteral("gnutar");
    }

    void extractionProgress()
    {
        QFETCH(QString, format);
        QVector<ArchiveItem> items;
        // Incompressible, so that the archive is read as its items are written.
        QRandomGenerator random(7);
        for (int i = 0; i < 200; ++i) {
            QByteArray data(4096, Qt::Uninitialized);
            // 4096 bytes filled as 1024 32-bit words; the reinterpret_cast relies on the byte
            // array's buffer for that.
            random.fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
            items << ArchiveItem::file(QStringLiteral("f%1.bin").arg(i), data);
        }
        const QString archive = registerArchive(format, items);
        ExtractArchiveOperation op;
        op.setArguments({ archive, m_dir.filePath("target") });
        QList<double> fractions;
        connect(
            &op, &ExtractArchiveOperation::extractionProgressChanged, this,
            [&fractions](double fraction) { fractions << fraction; }, Qt::DirectConnection);
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));

        // At least ten reports for 200 files shows that progress comes during the work. The upper
        // bound of 300 holds it near one report per percent.
        QVERIFY2(fractions.size() >= 10, qPrintable(QString::number(fractions.size())));
        QVERIFY(fractions.size() <= 300);
        // Non-decreasing, starting below one half and ending exactly at 1.0.
        QVERIFY(std::is_sorted(fractions.cbegin(), fractions.cend()));
        QVERIFY(fractions.first() < 0.5);
        QCOMPARE(fractions.last(), 1.0);
    }

    // A large extraction's files go on several threads unless a backup takes them; either
    // way every path is announced once, in the recorded order, folders go only once empty,
    // and what the user added stays with the folders that hold it.
    void largeUndo_data()
    {
        QTest::addColumn<bool>("withBackup");
        QTest::newRow("removed") << false;
        QTest::newRow("into a backup") << true;
    }

    void largeUndo()
    {
        QFETCH(bool, withBackup);
        QVector<ArchiveItem> items;
        // Six folders, each with an empty subfolder and 100 one-line files under sub.
        for (int d = 0; d < 6; ++d) {
            items.append(ArchiveItem::directory(QStringLiteral("d%1/empty").arg(d)));
            for (int f = 0; f < 100; ++f) {
                items.append(ArchiveItem::file(QStringLiteral("d%1/sub/f%2").arg(d).arg(f),
                                               QByteArray::number(f)));
            }
        }
        const QString archive = registerArchive("tar", items);
        const QString target = m_dir.filePath("target");
        ExtractArchiveOperation op;
        op.setArguments({ archive, target });
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        const QStringList files = filesOf(op);
        // Per folder: dN, dN/empty, dN/sub and 100 files, so 103 entries; times six, plus the
        // target itself, gives 619.
        QCOMPARE(files.size(), 6 * 103 + 1);

        // mine.txt must keep d3/sub and d3 alive, and the removed f50 must still be announced.
        QVERIFY(KwTest::writeFile(target + "/d3/sub/mine.txt", "mine"));
        QVERIFY(QFile::remove(target + "/d1/sub/f50"));
        std::unique_ptr<VexoUpdater::RemovalBackup> backup;
        if (withBackup) {
            // The backup is active only around undo, so the removals in the "into a backup" row go
            // through it.
            backup = std::make_unique<VexoUpdater::RemovalBackup>(m_dir.filePath("backup"));
            QVERIFY(backup->create());
            backup->setActive(true);
        }
        QSignalSpy output(&op, &ExtractArchiveOperation::outputTextChanged);
        QVERIFY(op.undoOperation());
        // Destroyed before the checks on disk, so whatever it does on destruction is done by then.
        backup.reset();
        QCOMPARE(op.error(), 0);
        QStringList announced;
        for (const QList<QVariant> &signal : qAsConst(output))
            announced.append(signal.first().toString());
        // Every recorded path is announced, once and in recorded order, whether the removals ran
        // on several threads or went into the backup.
        QCOMPARE(announced, files);
        // Only d3 remains, holding only sub, which holds only the user's file; d3/empty and every
        // other folder are removed.
        QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList { QStringLiteral("d3") });
        QCOMPARE(QDir(target + "/d3").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList { QStringLiteral("sub") });
        QCOMPARE(QDir(target + "/d3/sub").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList { QStringLiteral("mine.txt") });
    }

    // Names in a legacy code page reach the disk with the archive's bytes, and the undo of a
    // later run, working from the stored operation, still finds and removes them.
    void legacyNamesAndStoredUndo()
    {
        const QByteArray koi8r("\xf0\xd2\xc9\xd7\xc5\xd4"); // "Privet" in KOI8-R
        const QByteArray cp932("\x93\xfa\x96\x7b\x8c\xea"); // "Nihongo" in Shift-JIS
        // Zip items are stored under raw byte names, both as a file name and as a folder with a
        // file inside, next to a plain ASCII name.
        const QString archive = registerArchive(
            "zip",
            { ArchiveItem::stored(ArchiveItem::file("f", "koi8-r"), koi8r + ".txt"),
              ArchiveItem::stored(ArchiveItem::file("g", "cp932"), cp932 + "/" + koi8r),
              ArchiveItem::file("plain.txt", "plain") });
        const QString target = m_dir.filePath("target");

        ExtractArchiveOperation op;
        op.setArguments({ archive, target });
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        // Names are compared as bytes from readdir, not through QString, so any re-encoding by the
        // operation would show as a mismatch.
        const QByteArray targetBytes = QFile::encodeName(target);
        QList<QByteArray> expected { cp932, "plain.txt", koi8r + ".txt" };
        std::sort(expected.begin(), expected.end());
        QCOMPARE(namesIn(targetBytes), expected);
        QCOMPARE(namesIn(targetBytes + '/' + cp932), QList<QByteArray>({ koi8r }));
        // decodeName of the raw bytes must map back to the same bytes on disk for this read to
        // find the file.
        QCOMPARE(KwTest::readFile(QFile::decodeName(targetBytes + '/' + koi8r + ".txt")),
                 QByteArray("koi8-r"));

        // As the maintenance tool restores it from its record.
        const QString stored = VexoUpdater::documentText(op.toXml());
        // The object is rebuilt only from the XML text, so undo must find the byte names through
        // what toXml recorded.
        ExtractArchiveOperation restored;
        QVERIFY(restored.fromXml(stored));
        QVERIFY(restored.undoOperation());
        // The target was created by the extraction and holds only extracted entries, so undo
        // removes it entirely.
        QVERIFY(!QFileInfo::exists(target));
    }

    // A backslash in a name kept as bytes is a byte of that name wherever the path goes: the
    // item's folders are made under it inside the target, and the undo of a later run finds
    // them again.
    void backslashBytesInNames_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("zip") << QStringLiteral("zip");
        QTest::newRow("tar") << QStringLiteral("gnutar");
    }

    void backslashBytesInNames()
    {
        QFETCH(QString, format);
        const QByteArray hyou("\x95\x5c"); // "Hyou" in Shift-JIS, whose second byte is 0x5C
        // A readable tail of backslashes and .. segments follows two bytes. If backslashes were
        // read as separators, this name would climb two levels above the target.
        const QByteArray up = QByteArray("\x93\xfa\x96\x7b") + "\\..\\..\\outside1\\outside2";
        const QString archive = registerArchive(
            format,
            { ArchiveItem::stored(ArchiveItem::directory("d"), hyou + "/"),
              ArchiveItem::stored(ArchiveItem::file("f", "hyou"), hyou + "/f.txt"),
              ArchiveItem::stored(ArchiveItem::file("g", "up"), up + "/f.txt") });
        const QString target = m_dir.filePath("outer/target");

        ExtractArchiveOperation op;
        op.setArguments({ archive, target });
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        const QByteArray targetBytes = QFile::encodeName(target);
        // Only target under outer: nothing was created beside it by a name that climbed upward.
        QCOMPARE(namesIn(QFile::encodeName(m_dir.filePath("outer"))),
                 QList<QByteArray> { "target" });
        QList<QByteArray> expected { hyou, up };
        std::sort(expected.begin(), expected.end());
        // Each name reaches the disk as one entry carrying all its bytes, backslashes included,
        // with f.txt inside.
        QCOMPARE(namesIn(targetBytes), expected);
        QCOMPARE(namesIn(targetBytes + '/' + hyou), QList<QByteArray> { "f.txt" });
        QCOMPARE(namesIn(targetBytes + '/' + up), QList<QByteArray> { "f.txt" });
        QCOMPARE(KwTest::readFile(QFile::decodeName(targetBytes + '/' + hyou + "/f.txt")),
                 QByteArray("hyou"));

        ExtractArchiveOperation restored;
        QVERIFY(restored.fromXml(VexoUpdater::documentText(op.toXml())));
        QVERIFY(restored.undoOperation());
        // Undo removes everything the extraction created, target and possibly outer too, so outer
        // is either empty or gone; namesIn yields an empty list in both cases.
        QVERIFY(namesIn(QFile::encodeName(m_dir.filePath("outer"))).isEmpty());
    }

    void undoWithoutFiles()
    {
        ExtractArchiveOperation op;
        // With no arguments and no "files", undo has nothing to do and succeeds without an error
        // or message.
        QVERIFY(op.undoOperation());
        QCOMPARE(op.error(), 0);
        QVERIFY(op.errorString().isEmpty());
    }

    void missingArchive()
    {
        const QString archive = m_dir.filePath("none.7z");
        ExtractArchiveOperation op;
        op.setArguments({ archive, m_dir.filePath("target") });
        QVERIFY(!op.performOperation());
        QCOMPARE(op.error(), int(VexoUpdater::UpdateOperation::UserDefinedError));
        // The expected message reuses QFile's own errorString for the same path, so the system's
        // reason is matched without writing it out here.
        QFile file(archive);
        QVERIFY(!file.open(QIODevice::ReadOnly));
        QCOMPARE(
            op.errorString(),
            QStringLiteral("Could not open %1 for reading: %2.").arg(archive, file.errorString()));
        QVERIFY(filesOf(op).isEmpty());
    }

    // A failed extraction puts back what it moved aside, newest first, also when the archive
    // wrote one path twice, and leaves those paths out of "files" so undo cannot delete them.
    void damagedArchiveRestoresBackups_data()
    {
        QTest::addColumn<int>("attempts");
        QTest::newRow("one attempt") << 1;
        // A retry finds the first attempt's files: its own, replaced and still undone, never
        // kept as if they were the user's.
        QTest::newRow("retried") << 2;
    }

    void damagedArchiveRestoresBackups()
    {
        QFETCH(int, attempts);
        // f appears twice, so the second copy replaces the first, and g is large enough to be cut.
        QByteArray data = KwTest::makeArchive("tar",
                                              { ArchiveItem::file("f", "first"),
                                                ArchiveItem::file("f", "second"),
                                                ArchiveItem::file("sub/new.txt", "n"),
                                                ArchiveItem::file("g", QByteArray(100000, 'g')) });
        QVERIFY(!data.isEmpty());
        // indexOf finds the start of g's contents. Keeping 5000 of its 100000 bytes lets f, f and
        // sub/new.txt be read in full, and the read fails inside g.
        data.truncate(data.indexOf(QByteArray(1000, 'g')) + 5000);
        const QString archive = m_dir.filePath("damaged.tar");
        QVERIFY(KwTest::writeFile(archive, data));
        const QString target = m_dir.filePath("target");
        // The user's f is moved aside by the first f, and the first f by the second. Restoring
        // newest first ends with the user's content back in place.
        QVERIFY(KwTest::writeFile(target + "/f", "user's f"));

        ExtractArchiveOperation op;
        op.setArguments({ archive, target });
        // With two attempts the same object runs twice, and the second run meets the first run's
        // files in the target.
        for (int attempt = 0; attempt < attempts; ++attempt)
            QVERIFY(!op.performOperation());
        QCOMPARE(op.error(), int(VexoUpdater::UpdateOperation::UserDefinedError));
        QCOMPARE(op.errorString(),
                 QStringLiteral("Error while extracting %1: Extraction failed.").arg(archive));
        QCOMPARE(KwTest::readFile(target + "/f"), QByteArray("user's f"));
        // Neither backup name is left, so both moved-aside copies were consumed by the restore.
        QVERIFY(!QFileInfo::exists(target + "/f.tmpUpdate"));
        QVERIFY(!QFileInfo::exists(target + "/f.tmpUpdate.0"));
        // f is left out of "files" so undo cannot delete the restored user's file; sub/new.txt,
        // newly written, stays in.
        QVERIFY(!filesOf(op).contains(native(target + "/f")));
        QVERIFY(filesOf(op).contains(native(target + "/sub/new.txt")));

        QVERIFY(op.undoOperation());
        QCOMPARE(KwTest::readFile(target + "/f"), QByteArray("user's f"));
        // Undo removes sub/new.txt and sub, leaving only the user's f.
        QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList { QStringLiteral("f") });
    }

    // A file that finds no more room, the archive's last one: the extraction fails, and its
    // error names the file and the system's reason; the undo removes what was written.
    void writeFailureSaysWhy()
    {
        const QString archive
            = registerArchive("tar",
                              { ArchiveItem::file("small.txt", "s"),
                                ArchiveItem::file("large.bin", QByteArray(400000, 'l')) });
        QVERIFY(!archive.isEmpty());
        const QString target = m_dir.filePath("target");
        QVERIFY(QDir().mkpath(target));

        ExtractArchiveOperation op;
        op.setArguments({ archive, target });
        // Set before the block only to have a value; the block assigns the real result.
        bool performed = true;
        {
            // The limit is scoped so it is lifted before the checks and undo write anything.
            // 400000 bytes exceed 100000, so writing large.bin fails with EFBIG after small.txt
            // has been written.
            const KwTest::FileSizeLimit limit(100000);
            QVERIFY(limit.isActive());
            performed = op.performOperation();
        }
        QVERIFY(!performed);
        // The path in the message uses forward slashes, and the reason is strerror(EFBIG) in the
        // local 8-bit encoding.
        QCOMPARE(
            op.errorString(),
            QStringLiteral("Error while extracting %1: Extraction failed: Could not write "
                           "%2: %3.")
                .arg(archive, target + "/large.bin", QString::fromLocal8Bit(std::strerror(EFBIG))));
        QVERIFY(op.undoOperation());
        QVERIFY(QDir(target).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    }

    void statusChange_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("stops");
        // Canceled and Failure must stop the extraction; Running and Success must let it finish.
        QTest::newRow("canceled") << int(PackageManagerCore::Canceled) << true;
        QTest::newRow("failure") << int(PackageManagerCore::Failure) << true;
        QTest::newRow("running") << int(PackageManagerCore::Running) << false;
        QTest::newRow("success") << int(PackageManagerCore::Success) << false;
    }

    void statusChange()
    {
        QFETCH(int, status);
        QFETCH(bool, stops);
        // f is large, so the status change arrives while f is being written, before h is reached.
        const QString archive = registerArchive(
            "7z", { ArchiveItem::file("f", QByteArray(300000, 'f')), ArchiveItem::file("h", "h") });
        const QString target = m_dir.filePath("target");
        QVERIFY(KwTest::writeFile(target + "/f", "user's f"));
        const auto core
            = KwTest::EngineFixture::engine(KwTest::EngineFixture::InstallerMarker, target);

        ExtractArchiveOperation op;
        op.setArguments({ archive, target });
        op.setValue(QStringLiteral("installer"), QVariant::fromValue(core.get()));
        // The status changes while the first item is being written: the extracting thread
        // waits until the waiting thread has handled the change.
        QSemaphore handled;
        bool first = true;
        connect(
            &op, &ExtractArchiveOperation::outputTextChanged, this,
            [&](const QString &) {
                // Only the first text triggers the change; later ones pass through untouched.
                if (!first)
                    return;
                first = false;
                // This lambda runs on the extracting thread. The queued calls run on core's thread
                // only if that thread handles events while performOperation waits; otherwise
                // tryAcquire gives up after 120 s and the check fails.
                QMetaObject::invokeMethod(
                    core.get(),
                    [&] {
                        Q_EMIT core->statusChanged(PackageManagerCore::Status(status));
                        // Queued after statusChanged is emitted, so anything that emission queues
                        // on the same thread runs before the release, and handled means the change
                        // was fully taken in.
                        QMetaObject::invokeMethod(
                            core.get(), [&] { handled.release(); }, Qt::QueuedConnection);
                    },
                    Qt::QueuedConnection);
                // A failing QVERIFY here returns only from the lambda, not from the test function.
                QVERIFY(handled.tryAcquire(1, 120000));
            },
            Qt::DirectConnection);

        QCOMPARE(op.performOperation(), !stops);
        // Proves the change was injected at all, so a pass of a "stops" row cannot come from an
        // extraction that never emitted.
        QVERIFY(!first);
        if (stops) {
            QCOMPARE(op.error(), int(VexoUpdater::UpdateOperation::UserDefinedError));
            QCOMPARE(op.errorString(),
                     QStringLiteral("Error while extracting %1: Extraction failed.").arg(archive));
            // On a stop the user's f is restored, h is never written, and nothing is recorded for
            // undo.
            QCOMPARE(KwTest::readFile(target + "/f"), QByteArray("user's f"));
            QVERIFY(!QFileInfo::exists(target + "/h"));
            QVERIFY(filesOf(op).isEmpty());
        } else {
            QCOMPARE(op.error(), 0);
            QCOMPARE(KwTest::readFile(target + "/h"), QByteArray("h"));
            QCOMPARE(KwTest::readFile(target + "/f"), QByteArray(300000, 'f'));
        }
        // In every row no backup of f is left.
        QVERIFY(!QFileInfo::exists(target + "/f.tmpUpdate"));
    }

    void noFreePoolThread_data()
    {
        QTest::addColumn<bool>("archiveExists");
        QTest::newRow("extracts") << true;
        QTest::newRow("fails") << false;
    }

    void noFreePoolThread()
    {
        QFETCH(bool, archiveExists);
        const QString archive = archiveExists
            ? registerArchive("zip", { ArchiveItem::file("x.txt", "x") })
            : m_dir.filePath("none.zip");
        const QString target = m_dir.filePath("target");

        // The global pool is capped at one thread and that thread is held by BlockingRunnable, so
        // performOperation finds no free pool thread.
        QThreadPool *pool = QThreadPool::globalInstance();
        const int maxThreads = pool->maxThreadCount();
        QSemaphore release;
        pool->setMaxThreadCount(1);
        pool->start(new BlockingRunnable(&release));
        ExtractArchiveOperation op;
        op.setArguments({ archive, target });
        const bool performed = op.performOperation();
        // Release must come before waitForDone, or the wait would last until the runnable's own
        // two-minute timeout.
        release.release();
        pool->waitForDone(120000);
        // Restored so later tests get the pool's usual thread count.
        pool->setMaxThreadCount(maxThreads);

        QCOMPARE(performed, archiveExists);
        if (archiveExists) {
            QCOMPARE(KwTest::readFile(target + "/x.txt"), QByteArray("x"));
            // One item and no pre-existing target: x.txt, the newest path, comes first in "files".
            QCOMPARE(filesOf(op).first(), native(target + "/x.txt"));
        } else {
            QVERIFY(op.errorString().startsWith(
                QStringLiteral("Could not open %1 for reading: ").arg(archive)));
        }
    }

    void backupRefused()
    {
        // Root can rename inside a folder without write permission, so the refusal cannot be
        // provoked.
        if (geteuid() == 0)
            QSKIP("A folder that cannot be written stops no rename of root's.");
        const QString archive = registerArchive("tar", { ArchiveItem::file("f", "new") });
        const QString target = m_dir.filePath("target");
        QVERIFY(KwTest::writeFile(target + "/f", "old"));
        // Read and execute only, so f can be read but not renamed aside.
        QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::ExeOwner));

        KwTest::MessageCapture critical(QtCriticalMsg);
        ExtractArchiveOperation op;
        op.setArguments({ archive, target });
        const bool performed = op.performOperation();
        // Write permission is given back before any check can return early, so the folder stays
        // removable by the next init.
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(!performed);
        QCOMPARE(op.errorString(),
                 QStringLiteral("Error while extracting %1: Extraction failed.").arg(archive));
        // The reason is logged as a critical message and not put into errorString, which carries
        // only the general failure.
        QVERIFY2(critical.text().startsWith(
                     QStringLiteral("Could not rename %1 to %1.tmpUpdate: ").arg(target + "/f")),
                 qPrintable(critical.text()));
        QCOMPARE(KwTest::readFile(target + "/f"), QByteArray("old"));
    }

    // The target holds a link b -> a and the user's notes/todo.txt. Items that reach through b
    // (nothing goes through a link, also one that leads inside, and b/c would lead outside once
    // a/c does), or that would take the place of a folder holding files, fail the extraction
    // with everything outside the target as it was, nothing of it read, and the user's folder
    // where it was; the undo of the failed extraction leaves the whole folder as it was before.
    void refusedOutsideOrOverFolder_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QVector<ArchiveItem>>("items");
        // Why the extraction fails; %t the target.
        QTest::addColumn<QString>("reason");
        using I = ArchiveItem;
        // From target/a/c, ../../outside leads to the test folder's outside, where the secret file
        // lies.
        const I out = I::symLink("a/c", "../../outside");
        const QString throughAlias = QStringLiteral(
            "%t/b/c/x is reached through the link %t/b, and no link below %t is followed.");
        const QString overNotes = QStringLiteral(
            "Could not replace the folder %t/notes by a file or link: the folder is not empty.");
        // Each refusal runs for tar and zip; the hard-link row runs for tar only.
        for (const QString &format : { QStringLiteral("tar"), QStringLiteral("zip") }) {
            const QByteArray f = format.toLatin1();
            QTest::newRow(f + " write through the alias")
                << format << QVector<I> { I::file("b/c/x", "x"), out, I::file("b/c/y", "y") }
                << throughAlias;
            QTest::newRow(f + " file over a folder with files")
                << format << QVector<I> { I::file("notes", "n") } << overNotes;
            QTest::newRow(f + " link over a folder with files")
                << format << QVector<I> { I::symLink("notes", "../outside") } << overNotes;
        }
        // Zip archives hold no hard links.
        QTest::newRow("tar read through the alias")
            << "tar"
            << QVector<I> { I::file("b/c/x", "x"), out, I::hardLink("stolen", "b/c/secret") }
            << throughAlias;
    }

    void refusedOutsideOrOverFolder()
    {
        QFETCH(QString, format);
        QFETCH(QVector<ArchiveItem>, items);
        QFETCH(QString, reason);
        const QString archive = registerArchive(format, items);
        QVERIFY(!archive.isEmpty());
        const QString target = m_dir.filePath("target");
        const QByteArray secret("outside, never to be read by an extraction");
        // The file that no extraction may read, outside the target.
        QVERIFY(KwTest::writeFile(m_dir.filePath("outside/secret"), secret));
        QVERIFY(KwTest::writeFile(target + "/notes/todo.txt", "todo"));
        QVERIFY(QDir().mkpath(target + "/a"));
        // A relative link b to a inside the target.
        QVERIFY(QFile::link("a", target + "/b"));
        // One snapshot covers the whole test folder, the other everything but the target, so
        // outside can be compared even when the failed run left things inside.
        const QMap<QString, QString> before = KwTest::entriesBelow(m_dir.path());
        const QMap<QString, QString> outsideBefore
            = KwTest::entriesBelowExcept(m_dir.path(), target);

        const auto core
            = KwTest::EngineFixture::engine(KwTest::EngineFixture::InstallerMarker, target);
        ExtractArchiveOperation op;
        op.setArguments({ archive, target });
        op.setValue(QStringLiteral("installer"), QVariant::fromValue(core.get()));
        QVERIFY(!op.performOperation());
        QCOMPARE(op.error(), int(VexoUpdater::UpdateOperation::UserDefinedError));
        QCOMPARE(op.errorString(),
                 QStringLiteral("Error while extracting %1: Extraction failed: %2")
                     .arg(archive, QString(reason).replace(QLatin1String("%t"), target)));
        // A refused extraction leaves nothing for delayed deletion.
        QVERIFY(op.filesForDelayedDeletion().isEmpty());

        // Outside the target all as it was; inside, nothing read from outside and the user's
        // folder in its place.
        QCOMPARE(KwTest::entriesBelowExcept(m_dir.path(), target), outsideBefore);
        const QMap<QString, QString> inside = KwTest::entriesBelow(target);
        // The secret must not have been copied in: no entry's value may end with the secret's hex.
        for (auto it = inside.cbegin(); it != inside.cend(); ++it)
            QVERIFY2(!it.value().endsWith(QString::fromLatin1(secret.toHex())),
                     qPrintable(it.key()));
        QCOMPARE(inside.value("notes/todo.txt"), before.value("target/notes/todo.txt"));

        QVERIFY(op.undoOperation());
        // The undo of the failed extraction brings the entire test folder back to the first
        // snapshot.
        QCOMPARE(KwTest::entriesBelow(m_dir.path()), before);
    }

    void fileOverEmptyFolder_data()
    {
        QTest::addColumn<ArchiveItem>("item");
        QTest::addColumn<QString>("held"); // what the folder holds besides nothing
        QTest::addColumn<QByteArray>("snapshot"); // of the item afterwards, %t the target
        const ArchiveItem file = ArchiveItem::file("notes", "n");
        const ArchiveItem link = ArchiveItem::symLink("notes", "elsewhere");
        // Three contents, nothing or either of two file-manager files, each under a file and under
        // a link, give six rows.
        for (const QString &held :
             { QString(), QStringLiteral(".DS_Store"), QStringLiteral(".directory") }) {
            const QByteArray name = held.isEmpty() ? QByteArray("empty") : held.toLatin1();
            QTest::newRow("file over " + name) << file << held << QByteArray("n");
            // The link's relative target is expected resolved under the target folder once %t is
            // replaced.
            QTest::newRow("link over " + name) << link << held << QByteArray("<link> %t/elsewhere");
        }
    }

    // A folder that a file or link takes the place of, empty or holding only what a file
    // manager keeps there (no content of the user's), is gone with the extraction: nothing is
    // left in the temporary folder for a deletion that takes only files.
    void fileOverEmptyFolder()
    {
        QFETCH(ArchiveItem, item);
        QFETCH(QString, held);
        QFETCH(QByteArray, snapshot);
        const QString archive = registerArchive("tar", { item });
        const QString target = m_dir.filePath("target");
        // notes exists before the run as a folder, empty or holding only the held file.
        QVERIFY(QDir().mkpath(target + "/notes"));
        if (!held.isEmpty())
            QVERIFY(KwTest::writeFile(target + "/notes/" + held, "view"));
        ExtractArchiveOperation op;
        op.setArguments({ archive, target });
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        // The replaced folder is removed outright, so no path remains queued for later deletion.
        QCOMPARE(op.filesForDelayedDeletion(), QStringList());
        QCOMPARE(KwTest::folderSnapshot(target),
                 (QMap<QString, QByteArray> {
                     { "notes", snapshot.replace("%t", QFile::encodeName(target)) } }));
    }

private:
    // Serves the archive under "installer://comp/<name>" and returns that name.
    QString registerArchive(const QString &format, const QVector<ArchiveItem> &items)
    {
        // An empty result from any step is returned as an empty name; only some callers check for
        // it.
        const QByteArray data = KwTest::makeArchive(format, items);
        if (data.isEmpty())
            return QString();
        // The file lies at archive.<format> in the test folder, so each test can register one
        // archive per format.
        const QString path = m_dir.filePath(QStringLiteral("archive.") + format);
        if (!KwTest::writeFile(path, data))
            return QString();
        const QString name = QStringLiteral("installer://comp/%1.%2")
                                 .arg(QFileInfo(m_dir.path()).fileName(), format);
        m_handler->registerArchive(name, path);
        return name;
    }

    // Renewed by init before every test function and row; every path in the tests lies below it.
    KwTest::TestFolder m_dir;
    // Created in initTestCase; registerArchive dereferences it.
    std::unique_ptr<Pakforge::BinaryFormatEngineHandler> m_handler;
};

// QTEST_MAIN builds the application object and runs every slot; the .moc include is needed because
// the Q_OBJECT class is declared in this source file.
QTEST_MAIN(tst_ExtractArchiveOperation)
#include "tst_extractarchiveoperation.moc"
