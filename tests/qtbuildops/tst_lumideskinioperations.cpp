/*
 * Qt Test case that drives the SetLumideskValue and AddLumideskArrayValue update operations
 * through a fixture and checks what they leave in an ini file read back with QSettings. Before
 * each test, init renews the fixture and points the installer values LumideskInstallerSettingsFile
 * and LumideskInstallerToolchainsFile at files under the fixture folder; cleanup removes the
 * folder again. Each test builds operations with create, calls performOperation or undoOperation,
 * then compares keys through iniValue or arrayValues, or compares the raw file bytes. Failure
 * cases also check the operation's error code and exact error string, and whether a file outside
 * the installation stayed untouched.
 */
#include "qtbuildops/lumideskfixture.h"
#include "updater/files/fileaccess.h"

#include <QScopeGuard>
#include <QSettings>

using namespace Pakmor;

class tst_LumideskIniOperations : public QObject
{
    Q_OBJECT

    KwTest::LumideskFixture m_fixture;

    QString path(const QString &name) const { return m_fixture.path(name); }
    // The ini file lies in the ide subfolder, so writing it needs that folder to be created;
    // reportsAFailedWrite relies on this by making ide a plain file.
    QString iniFile() const { return path(QStringLiteral("ide/Lumidesk.ini")); }
    // The bundle file is a second settings location; undoFallsBackToTheBundleFile performs against
    // it and then undoes with the settings value cleared.
    QString bundleIni() const { return m_fixture.bundleFile(QStringLiteral("Lumidesk.ini")); }
    QString toolChainsFile() const { return path(QStringLiteral("ide/toolChains.xml")); }

    // Passing withCore as false builds an operation with no installer core, which the "without
    // core" rows of refusesWrongCalls use to get error 128.
    KwTest::LumideskFixture::OperationPointer create(const QString &name, const QStringList &args,
                                                     bool withCore = true)
    {
        return m_fixture.create(name, args, withCore);
    }

    // A new QSettings is opened on each call, so the value comes from what the operation left on
    // disk; an empty fileName means iniFile. Keys use "/" between group and key, and keys of the
    // General group appear without a prefix.
    QVariant iniValue(const QString &key, const QString &fileName = QString()) const
    {
        QSettings settings(fileName.isEmpty() ? iniFile() : fileName, QSettings::IniFormat);
        return settings.value(key);
    }

    // The key of every element of an array, and the array's size entry.
    QStringList arrayValues(const QString &array, const QString &key) const
    {
        QSettings settings(iniFile(), QSettings::IniFormat);
        QStringList values;
        // beginReadArray returns the array's size entry, 0 when the array is absent, so an absent
        // array gives an empty list; an element without the key contributes an empty string.
        const int size = settings.beginReadArray(array);
        for (int i = 0; i < size; ++i) {
            settings.setArrayIndex(i);
            values.append(settings.value(key).toString());
        }
        settings.endArray();
        return values;
    }

    // Writes the array inside group Grp, each element with an "other" entry holding its index; for
    // example { "a", QString() } gives Grp/Arr/1/key=a, 1/other=0, 2/other=1 and size=2, with no
    // key in element 2.
    void writeArray(const QString &array, const QStringList &values)
    {
        QSettings settings(iniFile(), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Grp"));
        settings.beginWriteArray(array);
        for (int i = 0; i < values.size(); ++i) {
            settings.setArrayIndex(i);
            // Only a null QString leaves the key out; an empty but non-null string would still be
            // written.
            if (!values.at(i).isNull())
                settings.setValue(QStringLiteral("key"), values.at(i));
            settings.setValue(QStringLiteral("other"), i);
        }
        settings.endArray();
        settings.endGroup();
        // The file must be on disk before an operation opens it, and status only reports a write
        // error after sync.
        settings.sync();
        QCOMPARE(settings.status(), QSettings::NoError);
    }

private Q_SLOTS:
    void init()
    {
        // Every test starts with a fresh folder and with both installer values set; tests that
        // need a missing or different file overwrite one of them afterwards.
        QVERIFY(m_fixture.renew());
        m_fixture.setValue(QStringLiteral("LumideskInstallerSettingsFile"), iniFile());
        m_fixture.setValue(QStringLiteral("LumideskInstallerToolchainsFile"), toolChainsFile());
    }

    void cleanup() { m_fixture.remove(); }

    void setsValues_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        // Rows: General and the empty group both store K at the top level; another group prefixes
        // the key; a value with commas is stored as a list with blanks trimmed and empty items
        // dropped ("a, b,,c" becomes a, b, c); a value without commas stays a string.
        QTest::newRow("General is the top level") << "General"
                                                  << "V"
                                                  << "K" << QVariant("V");
        QTest::newRow("empty is the top level") << ""
                                                << "V"
                                                << "K" << QVariant("V");
        QTest::newRow("group") << "Grp"
                               << "V"
                               << "Grp/K" << QVariant("V");
        QTest::newRow("list") << "Grp"
                              << "a, b,,c"
                              << "Grp/K" << QVariant(QStringList { "a", "b", "c" });
        QTest::newRow("no comma") << "General"
                                  << "a b"
                                  << "K" << QVariant("a b");
    }

    void setsValues()
    {
        QFETCH(QString, group);
        QFETCH(QString, value);
        QFETCH(QString, key);
        QFETCH(QVariant, stored);

        // The first argument is empty, so no warning is expected and the capture must stay empty
        // after the perform.
        KwTest::MessageCapture capture(QtWarningMsg);
        auto op = create(QStringLiteral("SetLumideskValue"),
                         { QString(), group, QStringLiteral("K"), value });
        QVERIFY2(op->performOperation(), qPrintable(op->errorString()));
        QCOMPARE(iniValue(key), stored);
        QCOMPARE(capture.lines, QStringList());

        // A fresh operation undoes: it removes the key whatever it holds.
        QVERIFY(create(QStringLiteral("SetLumideskValue"),
                       { QString(), group, QStringLiteral("K"), QStringLiteral("other") })
                    ->undoOperation());
        QVERIFY(!iniValue(key).isValid());
    }

    // A non-empty first argument does not stop the operation: the value is still written at the
    // top level, and exactly one warning naming the argument is logged.
    void warnsAboutTheIgnoredFirstArgument()
    {
        KwTest::MessageCapture capture(QtWarningMsg);
        auto op = create(QStringLiteral("SetLumideskValue"),
                         { QStringLiteral("/root"), QStringLiteral("General"), QStringLiteral("K"),
                           QStringLiteral("V") });
        QVERIFY(op->performOperation());
        QCOMPARE(iniValue(QStringLiteral("K")), QVariant(QStringLiteral("V")));
        QCOMPARE(capture.lines,
                 QStringList { "Because of internal changes the first argument(\"/root\") on "
                               "SetLumideskValue operation is just ignored, please be aware of "
                               "that" });
    }

    // Setting a key in group GdbBinaries21 also writes the toolchains file: a default debugger for
    // the arm-orbeline ABI whose path is the part before the comma; the ini then gets
    // NewQtVersions set to ";".
    void gdbGroupRunsTheMigration()
    {
        auto op = create(QStringLiteral("SetLumideskValue"),
                         { QString(), QStringLiteral("GdbBinaries21"), QStringLiteral("gdb"),
                           QStringLiteral("/usr/bin/gdb,6") });
        QVERIFY2(op->performOperation(), qPrintable(op->errorString()));
        ProjectExplorer::PersistentSettingsReader reader;
        QVERIFY(reader.load(toolChainsFile()));
        QCOMPARE(reader.restoreValue(QStringLiteral("DefaultDebugger.Abi.0")),
                 QVariant(QStringLiteral("arm-orbeline-device-elf-32bit")));
        QCOMPARE(reader.restoreValue(QStringLiteral("DefaultDebugger.Path.0")),
                 QVariant(QStringLiteral("/usr/bin/gdb")));
        QCOMPARE(iniValue(QStringLiteral("NewQtVersions")), QVariant(QStringLiteral(";")));

        // The migration's failure is the operation's.
        m_fixture.setValue(QStringLiteral("LumideskInstallerToolchainsFile"), QString());
        auto failing = create(QStringLiteral("SetLumideskValue"),
                              { QString(), QStringLiteral("GdbBinaries21"), QStringLiteral("gdb"),
                                QStringLiteral("/usr/bin/gdb,6") });
        // With the toolchains value cleared, the operation fails as a whole with code 128 and a
        // message naming the missing value.
        QVERIFY(!failing->performOperation());
        QCOMPARE(failing->error(), 128);
        QCOMPARE(failing->errorString(),
                 QStringLiteral("There is no value set for LumideskInstallerToolchainsFile on "
                                "the installer object."));
    }

    void undoFallsBackToTheBundleFile()
    {
        // Both operations first perform with the settings value pointing at the bundle file, so
        // the key and the array element land there.
        m_fixture.setValue(QStringLiteral("LumideskInstallerSettingsFile"), bundleIni());
        const QStringList args { QString(), QStringLiteral("Grp"), QStringLiteral("K"),
                                 QStringLiteral("V") };
        QVERIFY(create(QStringLiteral("SetLumideskValue"), args)->performOperation());
        QVERIFY(create(QStringLiteral("AddLumideskArrayValue"), { "Grp", "Arr", "key", "V" })
                    ->performOperation());
        QCOMPARE(iniValue(QStringLiteral("Grp/K"), bundleIni()), QVariant(QStringLiteral("V")));

        m_fixture.setValue(QStringLiteral("LumideskInstallerSettingsFile"), QString());
        QVERIFY(create(QStringLiteral("SetLumideskValue"), args)->undoOperation());
        auto add = create(QStringLiteral("AddLumideskArrayValue"), { "Grp", "Arr", "key", "V" });
        // A freshly created AddLumideskArrayValue has not performed, so ArrayValueSet is set by
        // hand to give its undo something to remove.
        add->setValue(QStringLiteral("ArrayValueSet"), true);
        QVERIFY(add->undoOperation());
        QVERIFY(!iniValue(QStringLiteral("Grp/K"), bundleIni()).isValid());
        QCOMPARE(iniValue(QStringLiteral("Grp/Arr/size"), bundleIni()).toInt(), 0);
        // The undos acted on the bundle file only: neither one created the ordinary ini file.
        QVERIFY(!QFileInfo::exists(iniFile()));
    }

    void refusesWrongCalls_data()
    {
        // Rows carry name, arguments, whether a core is given, whether to undo, expected code and
        // message; SetLumideskValue is checked in both phases, AddLumideskArrayValue only on
        // perform.
        KwTest::LumideskFixture::addFailureColumns();

        const QStringList four { "", "General", "K", "V" };
        for (bool undo : { false, true }) {
            const char *phase = undo ? "undo" : "perform";
            QTest::addRow("SetLumideskValue 3 %s", phase)
                << "SetLumideskValue" << QStringList { "", "General", "K" } << true << undo << 1
                << "Invalid arguments in SetLumideskValue: 3 arguments given, exactly 4 expected "
                   "(rootInstallPath, group, key, value).";
            QTest::addRow("SetLumideskValue without core %s", phase)
                << "SetLumideskValue" << four << false << undo << 128
                << "Needed installer object in \"SetLumideskValue\" operation is empty.";
        }
        QTest::newRow("AddLumideskArrayValue 5")
            << "AddLumideskArrayValue" << QStringList { "a", "b", "c", "d", "e" } << true << false
            << 1
            << "Invalid arguments in AddLumideskArrayValue: 5 arguments given, exactly 4 expected "
               "(group, arrayname, key, value).";
        QTest::newRow("AddLumideskArrayValue without core")
            << "AddLumideskArrayValue" << QStringList { "a", "b", "c", "d" } << false << false
            << 128 << "Needed installer object in AddLumideskArrayValue operation is empty.";
    }

    void refusesWrongCalls()
    {
        // A file with known bytes must come out of every refused call byte for byte the same,
        // which the last comparison checks.
        QVERIFY(KwTest::writeFile(iniFile(), "K=old\n"));
        m_fixture.verifyFailure([](VexoUpdater::UpdateOperation *op) {
            // Undo has work to do only after a perform that appended.
            op->setValue(QStringLiteral("ArrayValueSet"), true);
        });
        QCOMPARE(KwTest::readFile(iniFile()), QByteArray("K=old\n"));
    }

    void performNeedsTheFileValue_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("SetLumideskValue") << "SetLumideskValue";
        QTest::newRow("AddLumideskArrayValue") << "AddLumideskArrayValue";
    }

    // Both operations refuse to perform when the settings-file value is empty, with code 128 and
    // the same message.
    void performNeedsTheFileValue()
    {
        QFETCH(QString, name);
        m_fixture.setValue(QStringLiteral("LumideskInstallerSettingsFile"), QString());
        auto op = create(name, { "", "Grp", "K", "V" });
        QVERIFY(!op->performOperation());
        QCOMPARE(op->error(), 128);
        QCOMPARE(op->errorString(),
                 QStringLiteral("There is no value set for LumideskInstallerSettingsFile on the "
                                "installer object."));
    }

    // QSettings keeps what it cannot write in memory; the operations must not report success.
    void reportsAFailedWrite_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("undo");
        QTest::newRow("SetLumideskValue perform") << "SetLumideskValue" << false;
        QTest::newRow("AddLumideskArrayValue perform") << "AddLumideskArrayValue" << false;
        QTest::newRow("AddLumideskArrayValue undo") << "AddLumideskArrayValue" << true;
    }

    void reportsAFailedWrite()
    {
        QFETCH(QString, name);
        QFETCH(bool, undo);
        // The file's folder cannot be made: its parent is a file.
        QVERIFY(KwTest::writeFile(path(QStringLiteral("ide")), "a file"));
        // The %1 in the expected message is the ini path, which appears twice. For the undo row
        // ArrayValueSet is set so that undo actually attempts a write.
        auto op = create(name, { "", "Grp", "K", "V" });
        if (undo)
            op->setValue(QStringLiteral("ArrayValueSet"), true);
        QVERIFY(!(undo ? op->undoOperation() : op->performOperation()));
        QCOMPARE(op->error(), 128);
        QCOMPARE(op->errorString(),
                 QStringLiteral("Could not write the settings file %1. Cannot write %1: Not a "
                                "directory")
                     .arg(iniFile()));
        // A failed perform must not record ArrayValueSet, so a later undo would not remove an
        // element that was never added.
        if (!undo)
            QVERIFY(!op->hasValue(QStringLiteral("ArrayValueSet")));
    }

    void leavesAFileALinkLeadsTo_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("undo");
        QTest::newRow("SetLumideskValue perform") << "SetLumideskValue" << false;
        QTest::newRow("SetLumideskValue undo") << "SetLumideskValue" << true;
        QTest::newRow("AddLumideskArrayValue perform") << "AddLumideskArrayValue" << false;
    }

    // The ini file inside the installation is a link to a file outside it (another user who
    // may rename in the IDE's folder put it there): nothing is written through it, and the
    // step says why.
    void leavesAFileALinkLeadsTo()
    {
        QFETCH(QString, name);
        QFETCH(bool, undo);
        // The outside file holds a known content, and the ini path inside ide is made a symbolic
        // link to it.
        const QString outside = path(QStringLiteral("outside.ini"));
        const QByteArray content("[Grp]\nK=theirs\n");
        QVERIFY(KwTest::writeFile(outside, content));
        QVERIFY(QDir().mkpath(path(QStringLiteral("ide"))));
        QVERIFY(QFile::link(outside, iniFile()));
        // The ide folder is declared the installation folder; the scope guard resets it on any
        // exit, including a failing QCOMPARE that returns early.
        FileAccess::setInstallationFolder(path(QStringLiteral("ide")));
        const auto unset = qScopeGuard([] { FileAccess::setInstallationFolder(QString()); });

        auto op = create(name, { "", "Grp", "K", "V" });
        const bool done = undo ? op->undoOperation() : op->performOperation();
        // The outside content is unchanged and the link is still a link, whatever phase ran; the
        // step fails with 128 and its message mentions the link.
        QCOMPARE(KwTest::readFile(outside), content);
        QVERIFY(QFileInfo(iniFile()).isSymLink());
        QVERIFY(!done);
        QCOMPARE(op->error(), 128);
        QVERIFY2(op->errorString().contains(QStringLiteral("is a symbolic link")),
                 qPrintable(op->errorString()));
    }

    void appendsToArrays()
    {
        // Appending c to a, b gives three elements, and the operation records ArrayValueSet as
        // true so its undo knows the element is its own.
        writeArray(QStringLiteral("Arr"), { QStringLiteral("a"), QStringLiteral("b") });
        auto op = create(QStringLiteral("AddLumideskArrayValue"), { "Grp", "Arr", "key", "c" });
        QVERIFY2(op->performOperation(), qPrintable(op->errorString()));
        QCOMPARE(arrayValues(QStringLiteral("Grp/Arr"), QStringLiteral("key")),
                 QStringList({ "a", "b", "c" }));
        QCOMPARE(op->value(QStringLiteral("ArrayValueSet")), QVariant(true));

        // Undo in a later run: the operation comes back from its stored form.
        std::unique_ptr<VexoUpdater::UpdateOperation> stored(new AddLumideskArrayValueOperation);
        // The installer value is cleared before serialising and set again on the restored
        // operation, which then undoes with only the stored values.
        op->clearValue(QStringLiteral("installer"));
        QVERIFY(stored->fromXml(op->toXml()));
        stored->setValue(QStringLiteral("installer"), QVariant::fromValue(m_fixture.core()));
        QVERIFY(stored->undoOperation());
        QCOMPARE(arrayValues(QStringLiteral("Grp/Arr"), QStringLiteral("key")),
                 QStringList({ "a", "b" }));
        // Only the key is rewritten (the file counts elements from 1): other keys stay where
        // they were, and the key of the former last element stays beyond the size.
        QCOMPARE(iniValue(QStringLiteral("Grp/Arr/2/other")).toInt(), 1);
        // Element 3 keeps key c in the file even though the size is back to 2, so readers of the
        // array no longer see it.
        QCOMPARE(iniValue(QStringLiteral("Grp/Arr/3/key")), QVariant(QStringLiteral("c")));
    }

    // A value that was there before is not the operation's to take away.
    void leavesAPresentValue()
    {
        // b is already an element, so perform records no ArrayValueSet and the following undo
        // leaves the file byte for byte the same.
        writeArray(QStringLiteral("Arr"), { QStringLiteral("a"), QStringLiteral("b") });
        const QByteArray before = KwTest::readFile(iniFile());
        auto op = create(QStringLiteral("AddLumideskArrayValue"), { "Grp", "Arr", "key", "b" });
        QVERIFY(op->performOperation());
        QVERIFY(!op->hasValue(QStringLiteral("ArrayValueSet")));
        QVERIFY(op->undoOperation());
        QCOMPARE(KwTest::readFile(iniFile()), before);

        // Nor does an undo run by itself change anything.
        QVERIFY(create(QStringLiteral("AddLumideskArrayValue"), { "Grp", "Arr", "key", "a" })
                    ->undoOperation());
        QCOMPARE(KwTest::readFile(iniFile()), before);
    }

    void elementWithoutTheKey()
    {
        // The second element has no key; appending c still goes after it, as element 3, and the
        // size becomes 3.
        writeArray(QStringLiteral("Arr"), { QStringLiteral("a"), QString() });
        QVERIFY(create(QStringLiteral("AddLumideskArrayValue"), { "Grp", "Arr", "key", "c" })
                    ->performOperation());
        // The file counts elements from 1.
        QCOMPARE(iniValue(QStringLiteral("Grp/Arr/3/key")), QVariant(QStringLiteral("c")));
        QCOMPARE(iniValue(QStringLiteral("Grp/Arr/size")).toInt(), 3);
        // Element 2 now holds the key with an empty value: it exists in the file but reads as an
        // empty string.
        QVERIFY(iniValue(QStringLiteral("Grp/Arr/2/key")).isValid());
        QCOMPARE(iniValue(QStringLiteral("Grp/Arr/2/key")).toString(), QString());
    }

    void createsAnArray()
    {
        // In group General the array sits at the top level as Arr; the undo keeps the size entry
        // and sets it to 0 rather than removing it.
        auto op = create(QStringLiteral("AddLumideskArrayValue"), { "General", "Arr", "key", "x" });
        QVERIFY(op->performOperation());
        QCOMPARE(arrayValues(QStringLiteral("Arr"), QStringLiteral("key")), QStringList { "x" });
        QVERIFY(op->undoOperation());
        QCOMPARE(iniValue(QStringLiteral("Arr/size")).toInt(), 0);
        QVERIFY(iniValue(QStringLiteral("Arr/size")).isValid());
    }
};

QTEST_GUILESS_MAIN(tst_LumideskIniOperations)

#include "tst_lumideskinioperations.moc"
