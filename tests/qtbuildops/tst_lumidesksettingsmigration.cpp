/*
 * Drives the UpdateLumideskSettingsFrom21To22 operation through a fixture that sets the ini and
 * tool-chains file locations on the installer object and creates the operation. Each test seeds
 * the ini with QSettings, performs the operation, then reads back the rewritten NewQtVersions
 * value and the debuggers and tool chains found in the tool-chains file. init has to run before
 * every test so that both file values are set; the refusal tests blank one of them to reach a
 * specific error code and text. The expected strings show entries shrinking from eight fields to
 * four while their compiler folders become tool chains.
 */
#include "qtbuildops/lumideskfixture.h"

#include <QSettings>

using namespace Pakmor;

using StringHash = QHash<QString, QString>;

class tst_LumideskSettingsMigration : public QObject
{
    Q_OBJECT

    KwTest::LumideskFixture m_fixture;

    QString path(const QString &name) const { return m_fixture.path(name); }
    QString iniFile() const { return path(QStringLiteral("ide/Lumidesk.ini")); }
    QString toolChainsFile() const { return path(QStringLiteral("ide/toolChains.xml")); }

    // withCore false creates the operation without the installer object, for the "no core" refusal
    // row; the argument list is always empty, which is what the "exactly 0 expected" check
    // accepts.
    KwTest::LumideskFixture::OperationPointer create(bool withCore = true)
    {
        return m_fixture.create(QStringLiteral("UpdateLumideskSettingsFrom21To22"), QStringList(),
                                withCore);
    }

    void setIni(const QVariantMap &values)
    {
        // A slash-separated key such as "GdbBinaries21/gdb" lands in the ini group GdbBinaries21;
        // the QSettings object is destroyed on return, which flushes the file before the operation
        // reads it.
        QSettings settings(iniFile(), QSettings::IniFormat);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            settings.setValue(it.key(), it.value());
    }

    QString versions() const
    {
        const QSettings settings(iniFile(), QSettings::IniFormat);
        // Gives an empty string when the key is absent.
        return settings.value(QStringLiteral("NewQtVersions")).toString();
    }

    StringHash defaultDebuggers() const
    {
        return KwTest::LumideskFixture::defaultDebuggers(toolChainsFile());
    }

    QMap<QString, QString> toolChains() const
    {
        return KwTest::LumideskFixture::toolChains(toolChainsFile());
    }

    // A compiler folder whose compiler exists: the model keeps only such tool chains.
    QString compilerDir(const QString &name, const QString &compiler)
    {
        // The returned folder leaves out the compiler suffix, so callers append the same suffix
        // again when they build the expected tool-chain keys.
        const QString dir = path(name);
        KwTest::writeFile(dir + compiler, "cc");
        return dir;
    }

private Q_SLOTS:
    void init()
    {
        // renew gives each test a fresh folder; the two values point into its "ide" subfolder,
        // which exists only once something writes there.
        QVERIFY(m_fixture.renew());
        m_fixture.setValue(QStringLiteral("LumideskInstallerSettingsFile"), iniFile());
        m_fixture.setValue(QStringLiteral("LumideskInstallerToolchainsFile"), toolChainsFile());
    }

    void cleanup() { m_fixture.remove(); }

    void emptyIni()
    {
        auto op = create();
        QVERIFY2(op->performOperation(), qPrintable(op->errorString()));
        // The one empty entry, followed by ";".
        QCOMPARE(versions(), QStringLiteral(";"));
        // No tool chain comes out of an empty ini, so the tool-chains file is never created, and
        // undo still reports success.
        QVERIFY(!QFileInfo::exists(toolChainsFile()));
        QVERIFY(op->undoOperation());
    }

    void convertsDebuggers_data()
    {
        // Each row gives the GdbBinaries21 group as key to value, with a list holding a debugger
        // path followed by numbers, plus the ABI-to-path table expected in the tool-chains file.
        QTest::addColumn<QVariantMap>("group");
        QTest::addColumn<StringHash>("expected");

        QTest::newRow("numbers 0 and 9")
            << QVariantMap { { "gdb", QStringList { "/usr/bin/gdb", "0", "9" } } }
            << StringHash { { "x86-linux-generic-elf-64bit", "/usr/bin/gdb" },
                            { "x86-linux-generic-elf-32bit", "/usr/bin/gdb" },
                            { "arm-linux-quillet-elf-32bit", "/usr/bin/gdb" },
                            { "arm-linux-pelora-elf-32bit", "/usr/bin/gdb" },
                            { "arm-linux-zenthe-elf-32bit", "/usr/bin/gdb" } };
        // A plain string rather than a list yields no debugger at all.
        QTest::newRow("a single path") << QVariantMap { { "gdb", "/usr/bin/gdb" } } << StringHash();
        // Neither "1" nor " 0" adds an ABI, although "0" without the blank contributes to the
        // first row; only "6" yields one.
        QTest::newRow("unknown and blank-led numbers")
            << QVariantMap { { "gdb", QStringList { "/usr/bin/gdb", "1", " 0", "6" } } }
            << StringHash { { "arm-orbeline-device-elf-32bit", "/usr/bin/gdb" } };
        // QVariantMap iterates keys in sorted order, so "b" is converted after "a" and its path
        // replaces the earlier one for the shared ABI.
        QTest::newRow("the later key wins")
            << QVariantMap { { "a", QStringList { "/first/gdb", "2" } },
                             { "b", QStringList { "/second/gdb", "2" } } }
            << StringHash { { "x86-windows-msys-pe-32bit", "/second/gdb" } };
    }

    void convertsDebuggers()
    {
        QFETCH(QVariantMap, group);
        QFETCH(StringHash, expected);
        // Prefixes every key with the old group name, keeping the rows free of it.
        QVariantMap values;
        for (auto it = group.cbegin(); it != group.cend(); ++it)
            values.insert(QStringLiteral("GdbBinaries21/") + it.key(), it.value());
        setIni(values);

        QVERIFY(create()->performOperation());
        QCOMPARE(defaultDebuggers(), expected);
        // The old group stays.
        const QSettings settings(iniFile(), QSettings::IniFormat);
        // Checks the first key of the group: the operation reads the old values without deleting
        // or rewriting them.
        QCOMPARE(settings.value(QStringLiteral("GdbBinaries21/") + group.firstKey()),
                 group.first());
    }

    void convertsQtVersions()
    {
        // The GCCE compiler name matches the ABI that debugger number "6" converts to, which is
        // how that tool chain gets "/gdb" below.
        const QString mingw
            = compilerDir(QStringLiteral("mingw"), QStringLiteral("\\bin\\g++.exe"));
        const QString gcce = compilerDir(QStringLiteral("gcce"),
                                         QStringLiteral("\\bin\\arm-none-orbelineelf-g++.exe"));
        // Entries split on "=": A has all eight fields, B only four, C an empty fifth field and D
        // nothing but empties after its qmake path.
        setIni({ { "NewQtVersions",
                   QStringLiteral("A=/a/bin/qmake=%1=f4=%2=f6=f7=f8;B=/b/bin/qmake=x=y;"
                                  "C=/c/bin/qmake=%1=g4==g6=g7=g8;D=/d/bin/qmake======")
                       .arg(mingw, gcce) },
                 { "GdbBinaries21/gdb", QStringList { "/gdb", "6" } } });

        auto op = create();
        QVERIFY2(op->performOperation(), qPrintable(op->errorString()));
        // After name and qmake only fields four and eight remain, so A's f4 and f8 survive; B
        // already has four fields and passes through, D keeps two empty ones, and every entry ends
        // with ";". Fields three and five, the compiler folders, turn into the tool chains
        // compared next.
        QCOMPARE(versions(),
                 QStringLiteral("A=/a/bin/qmake=f4=f8;B=/b/bin/qmake=x=y;C=/c/bin/qmake=g4=g8;"
                                "D=/d/bin/qmake==;"));
        // Each folder once; the GCCE tool chain gets the debugger converted just before.
        QCOMPARE(toolChains(),
                 (QMap<QString, QString> {
                     { mingw + QStringLiteral("\\bin\\g++.exe"), QString() },
                     { gcce + QStringLiteral("\\bin\\arm-none-orbelineelf-g++.exe"),
                       QStringLiteral("/gdb") } }));

        // Every run appends one ";" per entry, so a converted value gains one each time.
        QVERIFY(create()->performOperation());
        // After the first run the value ends with ";", so its trailing empty entry turns into one
        // more ";", while the four-field entries come back unchanged.
        QCOMPARE(versions(),
                 QStringLiteral("A=/a/bin/qmake=f4=f8;B=/b/bin/qmake=x=y;C=/c/bin/qmake=g4=g8;"
                                "D=/d/bin/qmake==;;"));
    }

    // The ini is converted first; a tool-chain file of an unknown version then stops it, and
    // the failure says why.
    void toolChainsFileOfAnotherVersion()
    {
        // A tool-chains file of version 0, which the operation refuses to read.
        QVERIFY(KwTest::LumideskFixture::writeSettings(toolChainsFile(), { { "Version", 0 } },
                                                       QStringLiteral("LumideskToolChains")));
        const QByteArray before = KwTest::readFile(toolChainsFile());
        const QString mingw
            = compilerDir(QStringLiteral("mingw"), QStringLiteral("\\bin\\g++.exe"));
        // Numeric fields make the kept positions visible: 4 and 8 remain in the ini written before
        // the failure.
        setIni({ { "NewQtVersions", QStringLiteral("A=/a/bin/qmake=%1=4=5=6=7=8").arg(mingw) } });

        auto op = create();
        QVERIFY(!op->performOperation());
        QCOMPARE(op->error(), 128);
        QCOMPARE(op->errorString(),
                 QStringLiteral("Can't read from tool chains xml file(%1) correctly.")
                     .arg(toolChainsFile()));
        QCOMPARE(versions(), QStringLiteral("A=/a/bin/qmake=4=8;"));
        // The tool-chains file stays byte-identical, so nothing is written to it once its version
        // is refused.
        QCOMPARE(KwTest::readFile(toolChainsFile()), before);
    }

    void refusesWrongCalls_data()
    {
        // Each row gives the arguments, whether the installer object exists, which file value is
        // blanked, and the expected code and text; the argument error uses 1, the others 128.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("withCore");
        QTest::addColumn<QString>("emptied");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("argument")
            << QStringList { "x" } << true << QString() << 1
            << "Invalid arguments in UpdateLumideskSettingsFrom21To22: 1 arguments given, exactly "
               "0 expected.";
        QTest::newRow("no core")
            << QStringList() << false << QString() << 128
            << "Needed installer object in UpdateLumideskSettingsFrom21To22 operation is empty.";
        QTest::newRow("no tool chains file")
            << QStringList() << true << "LumideskInstallerToolchainsFile" << 128
            << "There is no value set for LumideskInstallerToolchainsFile on the installer "
               "object.";
        QTest::newRow("no settings file")
            << QStringList() << true << "LumideskInstallerSettingsFile" << 128
            << "There is no value set for LumideskInstallerSettingsFile on the installer object.";
    }

    void refusesWrongCalls()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, withCore);
        QFETCH(QString, emptied);
        QFETCH(int, code);
        QFETCH(QString, text);
        // An empty name leaves both file values as init set them.
        if (!emptied.isEmpty())
            m_fixture.setValue(emptied, QString());
        auto op = create(withCore);
        op->setArguments(args);
        QVERIFY(!op->performOperation());
        QCOMPARE(op->error(), code);
        QCOMPARE(op->errorString(), text);
        // None of the refusals creates the ini file.
        QVERIFY(!QFileInfo::exists(iniFile()));
    }

    void reportsAFailedIniWrite()
    {
        // The ini file's folder cannot be made: its parent is a file.
        QVERIFY(KwTest::writeFile(path(QStringLiteral("ide")), "a file"));
        // The write fails with code 128; the text names the file twice and ends with the system's
        // reason.
        auto op = create();
        QVERIFY(!op->performOperation());
        QCOMPARE(op->error(), 128);
        QCOMPARE(op->errorString(),
                 QStringLiteral("Could not write the settings file %1. Cannot write %1: Not a "
                                "directory")
                     .arg(iniFile()));
    }
};

QTEST_GUILESS_MAIN(tst_LumideskSettingsMigration)

#include "tst_lumidesksettingsmigration.moc"
