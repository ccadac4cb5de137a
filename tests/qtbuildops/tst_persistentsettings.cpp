/*
 * Checks the writer and reader of the XML settings format the IDE reads for its tool-chain and
 * Qt-version files. A writer collects keyed QVariant values through saveValue and emits all of
 * them on save, under a doctype the caller names; a reader loads one file and returns values by
 * key or as a whole map. The tests pin the exact bytes written, round trips of each value type,
 * how the reader treats elements it does not know, and what a failed load or save leaves behind.
 * Each test works in a temporary folder renewed by init and removed by cleanup.
 */
#include "installer/qtbuildops/persistentsettingsreader.h"
#include "installer/qtbuildops/persistentsettingswriter.h"

#include "common/testfolder.h"
#include "common/testutils.h"

#include <QFile>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace ProjectExplorer;

class tst_PersistentSettings : public QObject
{
    Q_OBJECT

    KwTest::TestFolder m_dir;

    QString path(const QString &name = QStringLiteral("settings.xml")) const
    {
        // Defaults to settings.xml, the file most tests write and read; other names give a second
        // or missing file in the same folder.
        return m_dir.filePath(name);
    }

    // A settings file holding body inside the root element.
    bool writeSettings(const QByteArray &body, const QByteArray &root = "lumidesk")
    {
        // Builds a file by hand with the doctype line the writer emits, so the reader can be fed
        // input the writer would never produce; root lets a caller change the root element.
        return KwTest::writeFile(
            path(), "<!DOCTYPE LumideskToolChains>\n<" + root + ">\n" + body + "</" + root + ">\n");
    }

private Q_SLOTS:
    void init() { QVERIFY(m_dir.renew()); }
    void cleanup() { m_dir.remove(); }

    // The IDE reads the file itself: the exact text is the contract.
    void writesTheIdeLayout()
    {
        PersistentSettingsWriter writer;
        writer.saveValue(QStringLiteral("Version"), 1);
        QVERIFY(writer.save(path(), QStringLiteral("LumideskToolChains")));
        // One extra space of indentation per nesting level, each entry a data element holding
        // variable then value, the type given by its Qt type name, and the root always "lumidesk"
        // whatever doctype is passed.
        QCOMPARE(KwTest::readFile(path()),
                 QByteArray("<!DOCTYPE LumideskToolChains>\n"
                            "<lumidesk>\n"
                            " <data>\n"
                            "  <variable>Version</variable>\n"
                            "  <value type=\"int\">1</value>\n"
                            " </data>\n"
                            "</lumidesk>\n"));

        PersistentSettingsReader reader;
        QVERIFY(reader.load(path()));
        const QVariant version = reader.restoreValue(QStringLiteral("Version"));
        // The int comes back as QMetaType::Int, not as a string or a wider integer.
        QCOMPARE(version.userType(), int(QMetaType::Int));
        QCOMPARE(version.toInt(), 1);
    }

    void writesNestedValuesAsTheIdeDoes()
    {
        QVariantMap inner;
        inner.insert(QStringLiteral("b"), true);
        inner.insert(QStringLiteral("a"), QStringList { QStringLiteral("x") });
        PersistentSettingsWriter writer;
        writer.saveValue(QStringLiteral("K"), inner);
        QVERIFY(writer.save(path(), QStringLiteral("LumideskQtVersions")));
        // Although b was inserted first, a is written first because map children follow key order;
        // map children carry a key attribute, list items none, and the QStringList becomes a
        // valuelist of type QVariantList.
        QCOMPARE(KwTest::readFile(path()),
                 QByteArray("<!DOCTYPE LumideskQtVersions>\n"
                            "<lumidesk>\n"
                            " <data>\n"
                            "  <variable>K</variable>\n"
                            "  <valuemap type=\"QVariantMap\">\n"
                            "   <valuelist key=\"a\" type=\"QVariantList\">\n"
                            "    <value type=\"QString\">x</value>\n"
                            "   </valuelist>\n"
                            "   <value key=\"b\" type=\"bool\">true</value>\n"
                            "  </valuemap>\n"
                            " </data>\n"
                            "</lumidesk>\n"));
    }

    void roundTrips_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QVariant>("expected");

        QVariantMap map;
        map.insert(QStringLiteral("name"), QStringLiteral("Qt 4.8"));
        map.insert(QStringLiteral("count"), 3);
        map.insert(QStringLiteral("on"), false);
        QVariantMap deepest;
        deepest.insert(QStringLiteral("path"), QStringLiteral("/opt/qt"));
        QVariantMap nested;
        nested.insert(QStringLiteral("list"),
                      QVariantList { 1, QVariant(deepest), QStringLiteral("s") });
        // The null string in the middle checks that an empty item survives as an entry of its own.
        const QStringList strings { QStringLiteral("a"), QString(), QStringLiteral("c d") };
        QVariantList stringsAsList;
        for (const QString &s : strings)
            stringsAsList.append(s);

        // Markup characters, quotes and a non-ASCII letter are escaped on write and restored on
        // read.
        QTest::newRow("string with markup")
            << QVariant(QStringLiteral("a<b>&\"c' ä")) << QVariant(QStringLiteral("a<b>&\"c' ä"));
        QTest::newRow("int") << QVariant(-7) << QVariant(-7);
        QTest::newRow("bool") << QVariant(true) << QVariant(true);
        QTest::newRow("double") << QVariant(2.5) << QVariant(2.5);
        QTest::newRow("char") << QVariant(QChar(u'x')) << QVariant(QChar(u'x'));
        // A null QChar comes back as QChar(0); the reader maps an empty QChar element to that, as
        // the "empty QChar" row below shows.
        QTest::newRow("null char") << QVariant(QChar()) << QVariant(QChar());
        QTest::newRow("map") << QVariant(map) << QVariant(map);
        QTest::newRow("empty map") << QVariant(QVariantMap()) << QVariant(QVariantMap());
        QTest::newRow("list") << QVariant(QVariantList { 1, QStringLiteral("two") })
                              << QVariant(QVariantList { 1, QStringLiteral("two") });
        // A QStringList reads back as a QVariantList whose items are QString, which is why the
        // expected value is built separately.
        QTest::newRow("string list reads back as list")
            << QVariant(strings) << QVariant(stringsAsList);
        QTest::newRow("map in list in map") << QVariant(nested) << QVariant(nested);
        // An invalid QVariant is stored and restored as invalid rather than dropped: the key still
        // appears in restoreValues.
        QTest::newRow("invalid") << QVariant() << QVariant();
    }

    void roundTrips()
    {
        QFETCH(QVariant, value);
        QFETCH(QVariant, expected);

        PersistentSettingsWriter writer;
        writer.saveValue(QStringLiteral("Key"), value);
        QVERIFY(writer.save(path(), QStringLiteral("LumideskToolChains")));

        PersistentSettingsReader reader;
        QVERIFY(reader.load(path()));
        const QVariant read = reader.restoreValue(QStringLiteral("Key"));
        // Comparing userType separately makes a change of type fail the row even where the values
        // compare equal.
        QCOMPARE(read.userType(), expected.userType());
        QCOMPARE(read, expected);
        // The reader holds exactly the keys of the file, here only "Key".
        QCOMPARE(reader.restoreValues().keys(), QStringList { QStringLiteral("Key") });
    }

    void writesKeysInCodeUnitOrder()
    {
        PersistentSettingsWriter writer;
        // Given unsorted, the keys come out in plain string order: "ToolChain.10" precedes
        // "ToolChain.2", and digits precede "Count" because '0' through '9' sort below 'C'.
        const QStringList keys { QStringLiteral("Version"),         QStringLiteral("ToolChain.2"),
                                 QStringLiteral("ToolChain.Count"), QStringLiteral("ToolChain.10"),
                                 QStringLiteral("ToolChain.0"),     QStringLiteral("ToolChain.1") };
        for (const QString &key : keys)
            writer.saveValue(key, 0);
        QVERIFY(writer.save(path(), QStringLiteral("LumideskToolChains")));

        QStringList written;
        const QList<QByteArray> lines = KwTest::readFile(path()).split('\n');
        for (const QByteArray &line : lines) {
            const QByteArray trimmed = line.trimmed();
            if (trimmed.startsWith("<variable>"))
                written.append(QString::fromUtf8(trimmed.mid(10, trimmed.size() - 21)));
        }
        QCOMPARE(written,
                 QStringList({ "ToolChain.0", "ToolChain.1", "ToolChain.10", "ToolChain.2",
                               "ToolChain.Count", "Version" }));
    }

    // Nothing leaves a writer: a second save writes the earlier keys too.
    void savesEveryKeyGivenSoFar()
    {
        PersistentSettingsWriter writer;
        writer.saveValue(QStringLiteral("A"), 1);
        QVERIFY(writer.save(path(), QStringLiteral("T")));
        writer.saveValue(QStringLiteral("B"), 2);
        // A's later value 3 replaces 1 instead of adding a second entry.
        writer.saveValue(QStringLiteral("A"), 3);
        QVERIFY(writer.save(path(QStringLiteral("second.xml")), QStringLiteral("T")));

        PersistentSettingsReader reader;
        QVERIFY(reader.load(path(QStringLiteral("second.xml"))));
        QVariantMap expected;
        expected.insert(QStringLiteral("A"), 3);
        expected.insert(QStringLiteral("B"), 2);
        QCOMPARE(reader.restoreValues(), expected);
    }

    void readsWhatTheIdeWrites_data()
    {
        // Each row is one value element placed after <variable>K</variable>, with an <ignored/>
        // sibling of data that the reader skips.
        QTest::addColumn<QByteArray>("valueElement");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("bool") << QByteArray("<value type=\"bool\">true</value>") << QVariant(true);
        // An unknown, missing or unusable type still stores K, with an invalid QVariant.
        QTest::newRow("unknown type")
            << QByteArray("<value type=\"NoSuchType\">1</value>") << QVariant();
        QTest::newRow("no type") << QByteArray("<value>1</value>") << QVariant();
        // An empty QChar element reads as QChar(0); with more than one unit only the first is
        // taken.
        QTest::newRow("empty QChar")
            << QByteArray("<value type=\"QChar\"></value>") << QVariant(QChar(0));
        QTest::newRow("QChar takes the first unit")
            << QByteArray("<value type=\"QChar\">xy</value>") << QVariant(QChar(u'x'));
        QTest::newRow("unknown element")
            << QByteArray("<other type=\"int\">1</other>") << QVariant();
        // Inside a valuelist only the children count; its type attribute can be anything.
        QTest::newRow("list type not consulted")
            << QByteArray("<valuelist type=\"x\"><value type=\"int\">4</value></valuelist>")
            << QVariant(QVariantList { 4 });
        // A map child without a key attribute lands under the empty key, and the explicit empty
        // key after it overwrites that entry, leaving one member with value 2.
        QTest::newRow("map child without key, later key wins")
            << QByteArray("<valuemap><value type=\"int\">1</value>"
                          "<value key=\"\" type=\"int\">2</value></valuemap>")
            << QVariant(QVariantMap { { QString(), 2 } });
    }

    void readsWhatTheIdeWrites()
    {
        QFETCH(QByteArray, valueElement);
        QFETCH(QVariant, expected);
        QVERIFY(
            writeSettings("<data><variable>K</variable>" + valueElement + "</data><ignored/>\n"));

        PersistentSettingsReader reader;
        QVERIFY(reader.load(path()));
        const QVariant read = reader.restoreValue(QStringLiteral("K"));
        QCOMPARE(read.userType(), expected.userType());
        QCOMPARE(read, expected);
        // Whatever the value element held, K is the single key read, so unknown content never adds
        // or drops entries.
        QCOMPARE(reader.restoreValues().size(), 1);
    }

    void dataEntriesWithoutVariableOrValue()
    {
        QVERIFY(writeSettings("<data><value type=\"int\">5</value></data>"
                              "<data><variable>K</variable></data>"
                              "<data><variable>K</variable><value type=\"int\">6</value></data>"));
        PersistentSettingsReader reader;
        QVERIFY(reader.load(path()));
        // A data element without a variable stores its value under the empty key.
        QCOMPARE(reader.restoreValue(QString()), QVariant(5));
        // The complete third entry decides K, even after an entry for K that had no value.
        QCOMPARE(reader.restoreValue(QStringLiteral("K")), QVariant(6));
        // A key not in the file gives an invalid QVariant rather than an error.
        QVERIFY(!reader.restoreValue(QStringLiteral("absent")).isValid());
    }

    // A failed load leaves nothing of an earlier one behind.
    void refusesOtherFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("other root") << QByteArray("<otherapplication><data><variable>K</variable>"
                                                  "<value type=\"int\">1</value></data>"
                                                  "</otherapplication>");
        QTest::newRow("not well-formed") << QByteArray("<lumidesk><data></lumidesk>");
        // An empty file also counts as a failed load.
        QTest::newRow("empty") << QByteArray();
    }

    void refusesOtherFiles()
    {
        QFETCH(QByteArray, content);
        QVERIFY(writeSettings("<data><variable>A</variable><value type=\"int\">1</value></data>"));
        PersistentSettingsReader reader;
        // The first successful load fills the reader, so the later failure shows whether old
        // values are cleared.
        QVERIFY(reader.load(path()));
        QCOMPARE(reader.restoreValues().size(), 1);

        QVERIFY(KwTest::writeFile(path(), content));
        QVERIFY(!reader.load(path()));
        QVERIFY(reader.restoreValues().isEmpty());
        // A file that does not exist also makes load return false.
        QVERIFY(!reader.load(path(QStringLiteral("missing.xml"))));
    }

    // Characters XML cannot hold would make the IDE's whole file unreadable.
    void writesOnlyWhatReadsBack()
    {
        // Collects any warnings raised during the save.
        KwTest::MessageCapture capture(QtWarningMsg);
        PersistentSettingsWriter writer;
        // \x01 cannot appear in XML 1.0 text; it reads back as U+FFFD and the load still succeeds,
        // so other keys such as L stay readable.
        writer.saveValue(QStringLiteral("K"), QStringLiteral("a\x01z"));
        writer.saveValue(QStringLiteral("L"), 1);
        QVERIFY(writer.save(path(), QStringLiteral("T")));
        PersistentSettingsReader reader;
        QVERIFY(reader.load(path()));
        QCOMPARE(reader.restoreValue(QStringLiteral("K")).toString(), QStringLiteral("a\uFFFDz"));
        QCOMPARE(reader.restoreValue(QStringLiteral("L")), QVariant(1));
    }

    void failedSaveLeavesTheFile()
    {
        QVERIFY(KwTest::writeFile(path(), "old"));
        PersistentSettingsWriter writer;
        writer.saveValue(QStringLiteral("K"), 1);
        // A folder that cannot exist: its parent is a file.
        const QString target = path() + QStringLiteral("/settings.xml");
        // The path of an existing file serves as the would-be folder, so the save cannot create
        // its target.
        QVERIFY(!writer.save(target, QStringLiteral("T")));
        QVERIFY(!writer.errorString().isEmpty());
        QCOMPARE(KwTest::readFile(path()), QByteArray("old"));
        // The folder holds only the original file afterwards, so the failed save leaves no
        // temporary file behind.
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList { QStringLiteral("settings.xml") });
    }

    // The file is another user's: root does not put a file of its own in its place, which they
    // could no longer write. The save fails and says why, and the file stays theirs as it was.
    void leavesAnotherUsersFile()
    {
        // Giving a file to another user needs root, so the test is skipped otherwise.
        if (::geteuid() != 0)
            QSKIP("Only root can write another user's file.");
        QVERIFY(KwTest::writeFile(path(), "theirs"));
        const QByteArray name = QFile::encodeName(path());
        // chown accepts any numeric id, whether or not an account has it.
        QCOMPARE(::chown(name.constData(), 4242, 4242), 0);
        PersistentSettingsWriter writer;
        writer.saveValue(QStringLiteral("K"), 1);
        QVERIFY(!writer.save(path(), QStringLiteral("T")));
        QVERIFY2(writer.errorString().contains(QStringLiteral("is a file of another user (4242)")),
                 qPrintable(writer.errorString()));
        struct stat status;
        // lstat inspects the entry itself rather than a link target, so the owner checked is that
        // of whatever now sits at the path.
        QCOMPARE(::lstat(name.constData(), &status), 0);
        QCOMPARE(status.st_uid, uid_t(4242));
        QCOMPARE(KwTest::readFile(path()), QByteArray("theirs"));
        // Hidden is included so a leftover dot-file from the save would also show.
        QCOMPARE(
            QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList { QStringLiteral("settings.xml") });
    }

    void keepsThePermissionsOfAReplacedFile()
    {
        QVERIFY(KwTest::writeFile(path(), "old"));
        // The replaced file must end with exactly this set after the save, group write bit
        // included.
        const QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner
            | QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup | QFile::WriteGroup
            | QFile::ReadOther;
        QVERIFY(QFile::setPermissions(path(), permissions));
        PersistentSettingsWriter writer;
        writer.saveValue(QStringLiteral("K"), 1);
        QVERIFY(writer.save(path(), QStringLiteral("T")));
        QCOMPARE(QFile::permissions(path()), permissions);
    }
};

QTEST_GUILESS_MAIN(tst_PersistentSettings)

#include "tst_persistentsettings.moc"
