#include "installer/payload/binaryformatenginehandler.h"
#include "installer/payload/componentindex.h"
#include "installer/payload/lib7z.h"
#include "installer/payload/payloadarchive.h"
#include "common/payloadbuilder.h"
#include "common/testutils.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Pakforge;

class tst_BinaryFormatEngine : public QObject
{
    Q_OBJECT

private:
    // The scratch directory holds the payload and the local files that the tests copy or register.
    // It lives as long as the test object, and init rewrites payload.bin in it before each test.
    QTemporaryDir m_dir;
    // Owned here and destroyed in cleanup, which unregisters it.
    QScopedPointer<BinaryFormatEngineHandler> m_handler;

private Q_SLOTS:
    void init()
    {
        // The archives live in a real payload file, as they do at run time.
        KwTest::PayloadBuilder builder;
        builder.addArchive("comp", "a.7z", "bytes of a");
        builder.addArchive("comp", "b.zip", "bytes of b");
        builder.addArchive("other", "c.7z", "bytes of c");
        const QString path = m_dir.filePath(QStringLiteral("payload.bin"));
        QVERIFY(builder.writeFile(path));

        QSharedPointer<QFile> file(new QFile(path));
        QVERIFY(file->open(QIODevice::ReadOnly));
        const qint64 cookie
            = Pakmor::findMagicCookie(file.data(), Pakmor::BinaryContent::MagicCookie);
        const Pakmor::BinaryLayout layout
            = Pakmor::BinaryContent::readBinaryLayout(file.data(), cookie);
        // The range of the component index is read from 64 bytes before the end of the data. Its
        // start is relative to the data block, which begins dataBlockSize bytes before endOfData.
        file->seek(layout.endOfData - 64);
        const Range<qint64> index = Pakmor::retrieveInt64Range(file.data());
        const qint64 dataStart = layout.endOfData - layout.dataBlockSize;
        // Positions the file at the first byte of the index before ComponentIndex::read is given
        // the file and the data start.
        file->seek(dataStart + index.start());
        // The handler starts with an empty index and gets the real one through setComponentIndex.
        m_handler.reset(new BinaryFormatEngineHandler(ComponentIndex()));
        m_handler->setComponentIndex(ComponentIndex::read(file, dataStart));
        QCOMPARE(BinaryFormatEngineHandler::instance(), m_handler.data());
    }

    void cleanup()
    {
        m_handler.reset();
        QVERIFY(!BinaryFormatEngineHandler::instance());
    }

    // The prefix matches in any case, and path segments after the archive name are ignored.
    void openArchive_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("plain") << "installer://comp/a.7z" << QByteArray("bytes of a");
        QTest::newRow("capital prefix") << "INSTALLER://comp/a.7z" << QByteArray("bytes of a");
        QTest::newRow("third part ignored")
            << "installer://comp/b.zip/more" << QByteArray("bytes of b");
        QTest::newRow("other component") << "installer://other/c.7z" << QByteArray("bytes of c");
    }

    // Each name must report its archive's size, return exactly its bytes, and refuse to open for
    // writing.
    void openArchive()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFileInfo info(name);
        QVERIFY(info.exists());
        QVERIFY(info.isFile());
        QVERIFY(!info.isDir());
        QCOMPARE(info.size(), qint64(content.size()));
        QFile file(name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
        file.close();
        QVERIFY(!QFile(name).open(QIODevice::WriteOnly));
    }

    // Names that lead nowhere do not exist. The root and an unknown component still report isDir
    // as true, while an unknown archive does not.
    void missingNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isDir");
        QTest::newRow("root") << "installer://" << true;
        QTest::newRow("unknown component") << "installer://nothing/" << true;
        QTest::newRow("archive of unknown component") << "installer://nothing/a.7z" << false;
        QTest::newRow("unknown archive") << "installer://comp/z.7z" << false;
    }

    void missingNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, isDir);
        const QFileInfo info(name);
        QVERIFY(!info.exists());
        QCOMPARE(info.isDir(), isDir);
        QVERIFY(!info.isFile());
        QVERIFY(!QFile(name).open(QIODevice::ReadOnly));
        QVERIFY(QDir(name).entryList(QDir::Files).isEmpty());
    }

    // Name filters match in any case, and with two filters an entry that matches either one is
    // listed. Asking only for directories lists nothing, because a component holds only files.
    void listing_data()
    {
        QTest::addColumn<QString>("dir");
        QTest::addColumn<int>("filters");
        QTest::addColumn<QStringList>("nameFilters");
        QTest::addColumn<QStringList>("expected");
        const QStringList both { "a.7z", "b.zip" };
        QTest::newRow("component")
            << "installer://comp" << int(QDir::Files) << QStringList() << both;
        QTest::newRow("trailing slash")
            << "installer://comp/" << int(QDir::Files) << QStringList() << both;
        QTest::newRow("no file filter")
            << "installer://comp/" << int(QDir::Dirs) << QStringList() << QStringList();
        QTest::newRow("capital name filter") << "installer://comp/" << int(QDir::Files)
                                             << QStringList { "*.7Z" } << QStringList { "a.7z" };
        QTest::newRow("two name filters") << "installer://comp/" << int(QDir::Files)
                                          << QStringList { "x*", "B.*" } << QStringList { "b.zip" };
    }

    void listing()
    {
        QFETCH(QString, dir);
        QFETCH(int, filters);
        QFETCH(QStringList, nameFilters);
        QFETCH(QStringList, expected);
        // The sort makes the comparison independent of the order the engine lists entries in.
        QStringList entries = QDir(dir).entryList(nameFilters, QDir::Filters(filters), QDir::Name);
        entries.sort();
        QCOMPARE(entries, expected);
    }

    void componentDirectory()
    {
        for (const QString &name :
             { QStringLiteral("installer://comp"), QStringLiteral("installer://comp/") }) {
            const QFileInfo info(name);
            QVERIFY(info.exists());
            QVERIFY(info.isDir());
            QVERIFY(!info.isFile());
        }
        QCOMPARE(QFileInfo(QStringLiteral("installer://comp/a.7z")).fileName(),
                 QStringLiteral("a.7z"));

        QDirIterator it(QStringLiteral("installer://comp"), QDir::Files);
        QStringList paths;
        while (it.hasNext())
            paths.append(it.next());
        paths.sort();
        QCOMPARE(paths, QStringList({ "installer://comp/a.7z", "installer://comp/b.zip" }));
    }

    // The root lists each component as a directory. An engine on the root lists no files.
    void root()
    {
        QDirIterator it(QStringLiteral("installer://"), QDir::Dirs | QDir::NoDotAndDotDot);
        QStringList paths;
        while (it.hasNext())
            paths.append(it.next());
        paths.sort();
        QCOMPARE(paths, QStringList({ "installer://comp", "installer://other" }));

        // The caller owns the engine that create returns.
        QScopedPointer<QAbstractFileEngine> engine(
            m_handler->create(QStringLiteral("installer://")));
        QVERIFY(engine->entryList(QDir::Files, QStringList()).isEmpty());
    }

    void fileNames_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("expected");
        const QString name = QStringLiteral("installer://comp/a.7z");
        QTest::newRow("default") << int(QAbstractFileEngine::DefaultName) << name;
        QTest::newRow("absolute") << int(QAbstractFileEngine::AbsoluteName) << name;
        QTest::newRow("canonical") << int(QAbstractFileEngine::CanonicalName) << name;
        QTest::newRow("path") << int(QAbstractFileEngine::PathName) << "installer://comp";
        QTest::newRow("absolute path")
            << int(QAbstractFileEngine::AbsolutePathName) << "installer://comp";
        QTest::newRow("base") << int(QAbstractFileEngine::BaseName) << "a.7z";
        QTest::newRow("link") << int(QAbstractFileEngine::LinkName) << QString();
        QTest::newRow("bundle") << int(QAbstractFileEngine::BundleName) << QString();
    }

    // The default, absolute and canonical names are all the name itself. The path names stop at
    // the component, and the link and bundle names are empty.
    void fileNames()
    {
        QFETCH(int, kind);
        QFETCH(QString, expected);
        QScopedPointer<QAbstractFileEngine> engine(
            m_handler->create(QStringLiteral("installer://comp/a.7z")));
        QCOMPARE(engine->fileName(QAbstractFileEngine::FileName(kind)), expected);
        QVERIFY(!m_handler->create(QStringLiteral("/tmp/installer://x")));
    }

    // Copying writes the archive's bytes to a local file. The copy fails, without writing
    // anything, when the target already exists or the source archive is unknown.
    void copy()
    {
        const QString target = m_dir.filePath(QStringLiteral("copied.7z"));
        QVERIFY(QFile::copy(QStringLiteral("installer://comp/a.7z"), target));
        QCOMPARE(KwTest::readFile(target), QByteArray("bytes of a"));
        // An existing target is left alone.
        QVERIFY(KwTest::writeFile(target, "keep me"));
        QVERIFY(!QFile::copy(QStringLiteral("installer://comp/b.zip"), target));
        QCOMPARE(KwTest::readFile(target), QByteArray("keep me"));
        QVERIFY(!QFile::copy(QStringLiteral("installer://comp/none.7z"),
                             m_dir.filePath(QStringLiteral("none.7z"))));
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("none.7z"))));
    }

    // Registering maps a name to a local file. The name may be in a new component, which then
    // exists, or in one that exists already, where it joins the listing.
    void registerArchive()
    {
        const QString local = m_dir.filePath(QStringLiteral("downloaded.7z"));
        QVERIFY(KwTest::writeFile(local, "downloaded bytes"));

        QScopedPointer<QAbstractFileEngine> before(
            m_handler->create(QStringLiteral("installer://new/d.7z")));
        m_handler->registerArchive(QStringLiteral("installer://new/d.7z"), local);
        m_handler->registerArchive(QStringLiteral("installer://comp/e.7z"), local);

        // An engine made before the registration keeps its snapshot.
        QVERIFY(!(before->fileFlags() & QAbstractFileEngine::ExistsFlag));
        QVERIFY(!before->open(QIODevice::ReadOnly));

        QFile after(QStringLiteral("installer://new/d.7z"));
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), QByteArray("downloaded bytes"));
        QCOMPARE(QDir(QStringLiteral("installer://comp")).entryList(QDir::Files),
                 QStringList({ "a.7z", "b.zip", "e.7z" }));
        QVERIFY(QFileInfo(QStringLiteral("installer://new")).exists());

        // Registered again (downloaded anew): the name serves the new file, once.
        const QString again = m_dir.filePath(QStringLiteral("again.7z"));
        QVERIFY(KwTest::writeFile(again, "downloaded again"));
        // Registering an existing name again points it at the new file, and the listing still
        // shows that name only once.
        m_handler->registerArchive(QStringLiteral("installer://comp/e.7z"), again);
        QFile replaced(QStringLiteral("installer://comp/e.7z"));
        QVERIFY(replaced.open(QIODevice::ReadOnly));
        QCOMPARE(replaced.readAll(), QByteArray("downloaded again"));
        QCOMPARE(QDir(QStringLiteral("installer://comp")).entryList(QDir::Files),
                 QStringList({ "a.7z", "b.zip", "e.7z" }));
    }

    // The 1000-byte prefix keeps the embedded archive away from the start of the payload file. The
    // archive name resolves only after readFromBinary has read the payload, and content stays in
    // scope while the archive is read.
    void extractThroughEngine()
    {
        // The extraction reads embedded archives through this name space, with seeks.
        const QString source = m_dir.filePath(QStringLiteral("content"));
        QVERIFY(KwTest::writeFile(source + QStringLiteral("/bin/tool"), QByteArray(70000, 't')));
        QVERIFY(KwTest::writeFile(source + QStringLiteral("/readme"), "read me"));
        QByteArray packed;
        QBuffer buffer(&packed);
        buffer.open(QIODevice::WriteOnly);
        Lib7z::createArchive(&buffer, { source });

        KwTest::PayloadBuilder builder;
        builder.setPrefix(QByteArray(1000, 'e'));
        builder.addArchive("sdk", "content.7z", packed);
        QVERIFY(builder.writeFile(m_dir.filePath(QStringLiteral("sdk.bin"))));
        const Pakmor::BinaryContent content
            = Pakmor::BinaryContent::readFromBinary(m_dir.filePath(QStringLiteral("sdk.bin")));

        QFile archive(QStringLiteral("installer://sdk/content.7z"));
        QVERIFY(archive.open(QIODevice::ReadOnly));
        QVERIFY(Lib7z::isSupportedArchive(&archive));
        const QString target = m_dir.filePath(QStringLiteral("extracted"));
        Lib7z::extractArchive(&archive, target);
        QCOMPARE(KwTest::readFile(target + QStringLiteral("/content/bin/tool")),
                 QByteArray(70000, 't'));
        QCOMPARE(KwTest::readFile(target + QStringLiteral("/content/readme")),
                 QByteArray("read me"));
    }

    void otherNamesUntouched()
    {
        const QString local = m_dir.filePath(QStringLiteral("installer:"));
        QVERIFY(KwTest::writeFile(local + QStringLiteral("/x"), "local"));
        QFile file(local + QStringLiteral("/x"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("local"));
    }
};

// The handler works without a GUI, so a plain core application runs the tests.
QTEST_GUILESS_MAIN(tst_BinaryFormatEngine)
#include "tst_binaryformatengine.moc"
