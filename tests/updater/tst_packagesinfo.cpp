/*
 * Tests PackagesInfo, which keeps the list of installed packages as an XML file. Writing produces
 * an exact text layout that reads back as the same records. Reading accepts odd values but rejects
 * files that cannot be opened, are malformed or go past the reader's bounds. Each test uses its
 * own file name under one shared temporary directory. It first calls setFileName, which loads that
 * file and emits reset once, then installs, updates, removes or clears packages and checks the
 * records in memory or the bytes on disk.
 */
#include "updater/common/untrustedxmlreader.h"
#include "updater/records/packagesinfo.h"
#include "common/testutils.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace VexoUpdater;

class tst_PackagesInfo : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so every test function shares it; each test picks a
    // distinct relative name so their files never collide.
    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    void writeIsExact()
    {
        // The folder is created but the file is not, so the first setFileName finds nothing to
        // read.
        const QString file = path("exact/components.xml");
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        PackagesInfo info(nullptr);
        info.setFileName(file);
        // A missing file is reported as FileMissingError, yet the object stays valid, so a list
        // can still be built and written to that name.
        QCOMPARE(info.error(), int(PackagesInfo::FileMissingError));
        QVERIFY(info.isValid());
        info.setApplicationName("SDK");
        info.setApplicationVersion("1.0");
        info.setCompatLevel(2);
        // Arguments run name, version, title, description, dependencies, forced, virtual, size,
        // inheritVersionFrom; the expected text below shows this package as forced and the next
        // one as virtual.
        QVERIFY(info.installPackage("sdk.core", "2.1", "Core & tools", "The <core>",
                                    QStringList() << "a"
                                                  << "b>=1.0"
                                                  << "c",
                                    true, false, 1234, "sdk"));
        QVERIFY(info.installPackage("sdk.virtual", "1", "V", "", QStringList(), false, true, 0,
                                    QString()));
        // Sets the version to 1.1 and the last update date; the install date set by installPackage
        // is kept.
        QVERIFY(info.updatePackage("sdk.virtual", "1.1", QDate(2026, 1, 2)));
        QVERIFY(info.writeToDisk());

        // InstallDate is the day installPackage ran, so the expected text fills both packages'
        // InstallDate with today's ISO date.
        const QString today = QDate::currentDate().toString(Qt::ISODate);
        // The layout is indented by four spaces per level and ends with a newline. Text escapes
        // "&" and "<" but leaves ">". inheritVersionFrom becomes an attribute of Version. A
        // never-updated package gets an empty LastUpdateDate. ForcedInstallation and Virtual
        // appear only when true.
        const QString expected = QString(R"(<Packages>
    <ApplicationName>SDK</ApplicationName>
    <ApplicationVersion>1.0</ApplicationVersion>
    <CompatLevel>2</CompatLevel>
    <Package>
        <Name>sdk.core</Name>
        <Pixmap></Pixmap>
        <Title>Core &amp; tools</Title>
        <Description>The &lt;core></Description>
        <Version inheritVersionFrom="sdk">2.1</Version>
        <LastUpdateDate></LastUpdateDate>
        <InstallDate>%1</InstallDate>
        <Size>1234</Size>
        <Dependencies>a,b>=1.0,c</Dependencies>
        <ForcedInstallation>true</ForcedInstallation>
    </Package>
    <Package>
        <Name>sdk.virtual</Name>
        <Pixmap></Pixmap>
        <Title>V</Title>
        <Description></Description>
        <Version>1.1</Version>
        <LastUpdateDate>2026-01-02</LastUpdateDate>
        <InstallDate>%1</InstallDate>
        <Size>0</Size>
        <Dependencies></Dependencies>
        <Virtual>true</Virtual>
    </Package>
</Packages>
)")
                                     .arg(today);
        // Compares the whole file text, so any change in spacing, element order or escaping fails
        // here.
        QCOMPARE(QString::fromUtf8(KwTest::readFile(file)), expected);

        // What was written reads back as the same records.
        PackagesInfo reread(nullptr);
        reread.setFileName(file);
        QCOMPARE(reread.error(), int(PackagesInfo::NoError));
        QCOMPARE(reread.compatLevel(), 2);
        QCOMPARE(reread.packageInfoCount(), 2);
        const PackageInfo core = reread.packageInfo(0);
        QCOMPARE(core.title, QString("Core & tools"));
        QCOMPARE(core.inheritVersionFrom, QString("sdk"));
        QCOMPARE(core.dependencies,
                 QStringList() << "a"
                               << "b>=1.0"
                               << "c");
        QVERIFY(core.forcedInstallation);
        QVERIFY(!core.virtualComponent);
        // The empty LastUpdateDate element reads back as a null date, not as an invalid one.
        QVERIFY(core.lastUpdateDate.isNull());
        QCOMPARE(core.uncompressedSize, quint64(1234));
        QVERIFY(reread.packageInfo(1).virtualComponent);
    }

    void readValues()
    {
        const QString file = path("read.xml");
        // Each line probes one reading rule: a repeated ApplicationName, a CompatLevel that is not
        // a number, an unknown element, an empty Package, spaced dependencies, differently spelled
        // booleans, month 13 in a date, and a size with trailing letters.
        KwTest::writeFile(file, R"(<Packages>
  <ApplicationName>Old</ApplicationName>
  <ApplicationName>App</ApplicationName>
  <ApplicationVersion>3</ApplicationVersion>
  <CompatLevel>x</CompatLevel>
  <Unknown>ignored</Unknown>
  <Package/>
  <Package>
    <Name>p1</Name>
    <Dependencies>a, b,c</Dependencies>
    <Virtual>TRUE</Virtual>
    <ForcedInstallation>yes</ForcedInstallation>
    <InstallDate>2026-13-01</InstallDate>
    <LastUpdateDate>2025-02-03</LastUpdateDate>
    <Size>12abc</Size>
  </Package>
  <Package><Title>no name</Title></Package>
</Packages>)");
        PackagesInfo info(nullptr);
        // The spy is attached before setFileName so that the reset emitted by the load itself is
        // counted.
        QSignalSpy reset(&info, &PackagesInfo::reset);
        info.setFileName(file);
        QCOMPARE(reset.count(), 1);
        QCOMPARE(info.error(), int(PackagesInfo::NoError));
        // Of the two ApplicationName elements, the later one wins.
        QCOMPARE(info.applicationName(), QString("App"));
        QCOMPARE(info.applicationVersion(), QString("3"));
        // The non-numeric CompatLevel "x" reads as 0.
        QCOMPARE(info.compatLevel(), 0);
        // The empty Package adds nothing, the one without a name still counts.
        QCOMPARE(info.packageInfoCount(), 2);
        const PackageInfo p = info.packageInfo(0);
        // "a, b,c" splits at commas and each part is trimmed.
        QCOMPARE(p.dependencies,
                 QStringList() << "a"
                               << "b"
                               << "c");
        // "TRUE" counts as true, but "yes" for ForcedInstallation does not.
        QVERIFY(p.virtualComponent);
        QVERIFY(!p.forcedInstallation);
        // "2026-13-01" has no month 13, so the install date stays null; "12abc" likewise gives
        // size 0.
        QVERIFY(p.installDate.isNull());
        QCOMPARE(p.lastUpdateDate, QDate(2025, 2, 3));
        QCOMPARE(p.uncompressedSize, quint64(0));
        QCOMPARE(info.packageInfo(1).title, QString("no name"));
        // Lookup by name is case-sensitive and returns -1 when no record matches.
        QCOMPARE(info.findPackageInfo("P1"), -1);
        QCOMPARE(info.findPackageInfo("p1"), 0);

        // Out of range gives default records.
        QVERIFY(info.packageInfo(-1).name.isEmpty());
        // Index 2 is one past the two records, just as -1 is one before them.
        QCOMPARE(info.packageInfo(2).uncompressedSize, quint64(0));
        QVERIFY(!info.packageInfo(2).virtualComponent);
    }

    void readErrors_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("entry"); // what lies at the name: "file", "folder", "pipe"
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("valid");

        // Only the missing row stays valid; every failure below leaves the object invalid.
        QTest::newRow("missing") << QByteArray() << "file" << int(PackagesInfo::FileMissingError)
                                 << "The file %1 does not exist." << true;
        // A folder at the file's name cannot be opened as a file.
        QTest::newRow("unopenable") << QByteArray() << "folder" << int(PackagesInfo::FileOpenError)
                                    << "Could not open %1." << false;
        // Not waited at for a writer that never comes.
        QTest::newRow("a pipe") << QByteArray() << "pipe" << int(PackagesInfo::FileOpenError)
                                << "Could not open %1." << false;
        // The column follows the input: "<Packages>" is 10 characters and "<Name>" 6 more, and the
        // mismatched "</Packages>" adds 11, ending at column 27.
        QTest::newRow("parse") << QByteArray("<Packages><Name></Packages>") << "file"
                               << int(PackagesInfo::XmlParseError)
                               << "Parse error in %1 at 1, 27: tag mismatch" << false;
        QTest::newRow("root") << QByteArray("<Installer/>") << "file"
                              << int(PackagesInfo::ContentError)
                              << "%1 contains invalid content: Root element Installer "
                                 "unexpected, should be 'Packages'."
                              << false;
        // An empty root is a valid, empty list with no error and a null message.
        QTest::newRow("empty root") << QByteArray("<Packages/>") << "file"
                                    << int(PackagesInfo::NoError) << QString() << true;

        // A record is read as a document from outside, within the bounds of the package list's
        // reader: the entities of a reference count wherever the parser takes them, also "&x;"
        // whose text begins a reference that the ";" after it ends.
        const QByteArray begun = "<!DOCTYPE Packages [<!ENTITY a \"0123456789\">"
                                 "<!ENTITY x \"&#38;a\">]><Packages><ApplicationName>&x;;"
                                 "</ApplicationName></Packages>";
        // The expected column is the 0-based start of "&x;;" plus 3, which places the error within
        // the "&x;" reference rather than at the end of the document.
        QTest::newRow("a reference begun in an entity")
            << begun << "file" << int(PackagesInfo::XmlParseError)
            << "Parse error in %1 at 1, " + QString::number(begun.indexOf("&x;;") + 3)
                + ": The entity references of the document expand to more than 4194304 "
                  "characters, too many to process (counted where the parser expands them, and "
                  "anywhere in the document type)."
            << false;
        // MaxXmlNesting "x" elements inside the root nest one level deeper than MaxXmlNesting.
        const QByteArray deep = "<Packages>" + QByteArray("<x>").repeated(MaxXmlNesting)
            + QByteArray("</x>").repeated(MaxXmlNesting) + "</Packages>";
        // The column is the 10 characters of "<Packages>" plus 3 for each "<x>", which is where
        // the last opening tag ends.
        QTest::newRow("nested past the bound") << deep << "file" << int(PackagesInfo::XmlParseError)
                                               << "Parse error in %1 at 1, "
                + QString::number(10 + 3 * MaxXmlNesting)
                + ": The elements of the document are nested more than 1024 deep, too deep to "
                  "process." << false;
    }

    void readErrors()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, entry);
        QFETCH(int, error);
        QFETCH(QString, message);
        QFETCH(bool, valid);

        // The data tag names the file, for example "errors/parse.xml". For the missing row nothing
        // is created there, which is what makes it missing.
        const QString file = path(QStringLiteral("errors/%1.xml").arg(QTest::currentDataTag()));
        if (entry == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(file));
        else if (entry == QLatin1String("pipe"))
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        else if (!content.isEmpty())
            KwTest::writeFile(file, content);

        PackagesInfo info(nullptr);
        // Set before the read so that the check below can show that no load outcome touches it.
        info.setCompatLevel(7);
        QSignalSpy reset(&info, &PackagesInfo::reset);
        info.setFileName(file);
        QCOMPARE(reset.count(), 1);
        QCOMPARE(info.error(), error);
        // Templates get the file path filled in; the empty-root row's null message must match an
        // empty errorString.
        QCOMPARE(info.errorString(), message.contains("%1") ? message.arg(file) : message);
        QCOMPARE(info.isValid(), valid);
        QCOMPARE(info.compatLevel(), 7); // never reset by a read
        QCOMPARE(info.packageInfoCount(), 0);
        QVERIFY(info.applicationName().isEmpty());
    }

    // Each row gives a text and the form it is expected to take after a write and a read.
    void unwritableCharacters_data() { KwTest::addUnwritableXmlTextRows(); }

    void unwritableCharacters()
    {
        // Whatever a package's texts hold, the file must read back: a character XML cannot
        // hold would make the whole installation record unreadable.
        QFETCH(QString, text);
        QFETCH(QString, stored);
        const QString file = path(QStringLiteral("unwritable-%1.xml").arg(QTest::currentDataTag()));
        {
            PackagesInfo info(nullptr);
            info.setFileName(file);
            QVERIFY(info.installPackage("p" + text, "1", "t" + text, "d" + text,
                                        QStringList("dep" + text), false, false, 0, "i" + text));
            // A second, plain package shows that the first one's characters do not spoil the
            // records that follow.
            QVERIFY(info.installPackage("other", "2", "o", "", QStringList(), false, false, 0,
                                        QString()));
            // When the text must change on writing, one warning is expected per field holding it:
            // name, title, description, dependency and inheritVersionFrom, five in all.
            KwTest::ignoreUnwritableXmlWarnings(text == stored ? 0 : 5);
            QVERIFY(info.writeToDisk());
        }

        PackagesInfo reread(nullptr);
        reread.setFileName(file);
        QCOMPARE(reread.error(), int(PackagesInfo::NoError));
        QCOMPARE(reread.packageInfoCount(), 2);
        const PackageInfo p = reread.packageInfo(0);
        QCOMPARE(p.name, "p" + stored);
        QCOMPARE(p.title, "t" + stored);
        QCOMPARE(p.description, "d" + stored);
        QCOMPARE(p.dependencies, QStringList("dep" + stored));
        QCOMPARE(p.inheritVersionFrom, "i" + stored);
        QCOMPARE(reread.packageInfo(1).name, QString("other"));
    }

    // Without a file name the object is invalid and reports FileMissingError, but has no message
    // text.
    void validityWithoutFileName()
    {
        PackagesInfo info(nullptr);
        QVERIFY(!info.isValid());
        QCOMPARE(info.error(), int(PackagesInfo::FileMissingError));
        QVERIFY(info.errorString().isEmpty());
    }

    void installExistingOnlyUpdates()
    {
        PackagesInfo info(nullptr);
        QVERIFY(info.installPackage("p", "1", "Title", "Desc", QStringList("d"), true, true, 5,
                                    "base"));
        // A name already listed is only updated: the version becomes "2" and the last update date
        // becomes today, and the other arguments are ignored.
        QVERIFY(info.installPackage("p", "2", "Other", "Other", QStringList(), false, false, 9,
                                    QString()));
        QCOMPARE(info.packageInfoCount(), 1);
        const PackageInfo p = info.packageInfo(0);
        QCOMPARE(p.version, QString("2"));
        QCOMPARE(p.lastUpdateDate, QDate::currentDate());
        QCOMPARE(p.title, QString("Title"));
        QCOMPARE(p.description, QString("Desc"));
        QCOMPARE(p.dependencies, QStringList("d"));
        QVERIFY(p.forcedInstallation && p.virtualComponent);
        QCOMPARE(p.uncompressedSize, quint64(5));
        QCOMPARE(p.inheritVersionFrom, QString("base"));

        // Updating or removing a name that is not listed fails and changes nothing.
        QVERIFY(!info.updatePackage("q", "1", QDate()));
        QVERIFY(!info.removePackage("q"));
        QVERIFY(info.removePackage("p"));
        QCOMPARE(info.packageInfoCount(), 0);
    }

    void emptyListWrites()
    {
        // Nothing is created for an empty list...
        const QString missing = path("empty/missing.xml");
        // The folder exists, so if no file appears it is because the list is empty, not because
        // the folder is absent.
        QVERIFY(QDir().mkpath(QFileInfo(missing).path()));
        {
            PackagesInfo info(nullptr);
            info.setFileName(missing);
            info.setApplicationName("App");
            info.clearPackageInfoList();
            QVERIFY(info.writeToDisk());
        }
        QVERIFY(!QFile::exists(missing));

        // ...but an existing file is emptied of its packages.
        const QString existing = path("empty/existing.xml");
        KwTest::writeFile(existing,
                          "<Packages><ApplicationName>App</ApplicationName><ApplicationVersion>"
                          "1</ApplicationVersion><Package><Name>p</Name></Package></Packages>");
        {
            PackagesInfo info(nullptr);
            info.setFileName(existing);
            QCOMPARE(info.packageInfoCount(), 1);
            QSignalSpy reset(&info, &PackagesInfo::reset);
            // Clearing emits reset once, like a load.
            info.clearPackageInfoList();
            QCOMPARE(reset.count(), 1);
        } // the destructor writes
        // Application name and version stay and the Package is gone; there is no CompatLevel
        // element, since none was set or read.
        QCOMPARE(KwTest::readFile(existing),
                 QByteArray("<Packages>\n    <ApplicationName>App</ApplicationName>\n"
                            "    <ApplicationVersion>1</ApplicationVersion>\n</Packages>\n"));
    }

    void sameFileNameKeepsChanges()
    {
        const QString file = path("same.xml");
        KwTest::writeFile(file, "<Packages><Package><Name>p</Name></Package></Packages>");
        PackagesInfo info(nullptr);
        info.setFileName(file);
        QVERIFY(info.removePackage("p"));
        QSignalSpy reset(&info, &PackagesInfo::reset);
        // The same name again does not reload: there is no reset, and the unsaved removal is kept.
        info.setFileName(file);
        QCOMPARE(reset.count(), 0);
        QCOMPARE(info.packageInfoCount(), 0);
        // A new name drops the unsaved change: the file still lists the package.
        info.setFileName(path("other.xml"));
        info.setFileName(file);
        QCOMPARE(info.packageInfoCount(), 1);
    }

    void failedWriteKeepsOldFile()
    {
        const QString dir = path("vanishing");
        const QString file = dir + "/components.xml";
        KwTest::writeFile(file, "<Packages><Package><Name>old</Name></Package></Packages>");
        const QByteArray old = KwTest::readFile(file);

        PackagesInfo info(nullptr);
        info.setFileName(file);
        // The 64 KiB description makes the document far larger than the 4096-byte limit set below.
        QVERIFY(info.installPackage("new", "1", QString(), QString(QByteArray(64 * 1024, 'x')),
                                    QStringList(), false, false, 0, QString()));

        // The write stops half way: the file size limit is far below the document.
        struct rlimit saved;
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit limited = saved;
        limited.rlim_cur = 4096;
        // SIGXFSZ is ignored before the limit is lowered, so that going past the limit makes the
        // write call fail instead of ending the process.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^Could not write .*components.xml: "));
        const bool written = info.writeToDisk();
        // The limit and the handler are restored before any check, because a failing QVERIFY
        // returns at once and would leave them in force for later tests.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
        QVERIFY(!written);
        // The old bytes are intact and no other file is left beside the target.
        QCOMPARE(KwTest::readFile(file), old);
        QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList("components.xml"));

        // The target's directory disappears: nothing is written, the changes stay pending.
        QVERIFY(QDir(dir).removeRecursively());
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^Could not write .*components.xml: "));
        QVERIFY(!info.writeToDisk());
        QVERIFY(QDir().mkpath(dir));
        // Once the folder is back, the changes still pending are written, so the file holds both
        // the old and the new package.
        QVERIFY(info.writeToDisk());
        PackagesInfo reread(nullptr);
        reread.setFileName(file);
        QCOMPARE(reread.packageInfoCount(), 2);
    }
};

// Runs the tests without a GUI application; the moc include below is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(tst_PackagesInfo)
#include "tst_packagesinfo.moc"
