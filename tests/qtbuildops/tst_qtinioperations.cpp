/*
 * Tests two operations that register a Qt build in the IDE ini value NewQtVersions, a
 * ";"-separated list of "name=qmake=..." entries. RegisterQtInLumideskV2 writes four-field entries
 * and replaces those matching the new one. RegisterQtInLumidesk takes one of two routes: without a
 * tool-chains file it writes an eight-field entry with backslashed folder paths, and with one it
 * registers the compilers there as tool chains and writes a four-field entry. Each test starts
 * from a fresh fixture whose installer object points at both files, and builds Qt folders with
 * qt() so that entries can be live or stale.
 */
#include "qtbuildops/lumideskfixture.h"

#include <QSettings>

using namespace Pakmor;

class tst_QtIniOperations : public QObject
{
    Q_OBJECT

    KwTest::LumideskFixture m_fixture;

    QString path(const QString &name) const { return m_fixture.path(name); }
    QString iniFile() const { return path(QStringLiteral("ide/Lumidesk.ini")); }
    QString toolChainsFile() const { return path(QStringLiteral("ide/toolChains.xml")); }

    KwTest::LumideskFixture::OperationPointer create(const QString &name, const QStringList &args,
                                                     bool withCore = true)
    {
        // withCore false leaves out the installer object, for the refusal rows.
        return m_fixture.create(name, args, withCore);
    }

    // An installed Qt build: its qmake exists.
    QString qt(const QString &name)
    {
        const QString dir = path(name);
        // Skips the write when qmake already exists, so repeated calls for one name return the
        // same folder.
        if (!QFileInfo::exists(dir + QStringLiteral("/bin/qmake")))
            KwTest::writeFile(dir + QStringLiteral("/bin/qmake"), "#!/bin/sh\n");
        return dir;
    }

    QString versions() const
    {
        const QSettings settings(iniFile(), QSettings::IniFormat);
        return settings.value(QStringLiteral("NewQtVersions")).toString();
    }

    void setVersions(const QString &value)
    {
        QSettings settings(iniFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("NewQtVersions"), value);
    }

    void writeToolChainsFile(int version)
    {
        // One default debugger, for the MSYS x86 Windows ABI, which a MinGW compiler registered
        // later picks up; the tests pass version 1 to be read and version 0 to be refused.
        const QVariantMap values { { "Version", version },
                                   { "DefaultDebugger.Count", 1 },
                                   { "DefaultDebugger.Abi.0", "x86-windows-msys-pe-32bit" },
                                   { "DefaultDebugger.Path.0", "/mingw/gdb" } };
        QVERIFY(KwTest::LumideskFixture::writeSettings(toolChainsFile(), values,
                                                       QStringLiteral("LumideskToolChains")));
    }

    QMap<QString, QString> toolChains() const
    {
        return KwTest::LumideskFixture::toolChains(toolChainsFile());
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_fixture.renew());
        m_fixture.setValue(QStringLiteral("LumideskInstallerSettingsFile"), iniFile());
        m_fixture.setValue(QStringLiteral("LumideskInstallerToolchainsFile"), toolChainsFile());
    }

    void cleanup() { m_fixture.remove(); }

    void v2QmakePathForms_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("qmake");
        // Each row gives the folder argument and the qmake path expected in the entry.
        QTest::newRow("directory") << "/opt/qt"
                                   << "/opt/qt/bin/qmake";
        QTest::newRow("qmake") << "/opt/qt/bin/qmake"
                               << "/opt/qt/bin/qmake";
        // Only a last component spelled exactly "qmake" or "qmake.exe" is taken as the binary;
        // "QMAKE" counts as a Qt folder and gets /bin/qmake appended.
        QTest::newRow("other case") << "/opt/qt/bin/QMAKE"
                                    << "/opt/qt/bin/QMAKE/bin/qmake";
        QTest::newRow("qmake.exe") << "/opt/qt/bin/qmake.exe"
                                   << "/opt/qt/bin/qmake.exe";
        // The path is cleaned first: "/opt/qt/lib/../" becomes "/opt/qt", then /bin/qmake is
        // appended.
        QTest::newRow("not clean") << "/opt/qt/lib/../"
                                   << "/opt/qt/bin/qmake";
    }

    void v2QmakePathForms()
    {
        QFETCH(QString, argument);
        QFETCH(QString, qmake);
        auto op = create(QStringLiteral("RegisterQtInLumideskV2"), { "Qt", argument });
        QVERIFY2(op->performOperation(), qPrintable(op->errorString()));
        // No earlier entries: the new one alone, with empty third and fourth fields.
        QCOMPARE(versions(), QStringLiteral("Qt=%1==").arg(qmake));
    }

    // Registering replaces the entries of the same Qt version and drops the stale ones.
    void v2KeepsOnlyOtherLiveEntries()
    {
        const QString a = qt(QStringLiteral("a"));
        const QString b = qt(QStringLiteral("b"));
        const QString c = qt(QStringLiteral("c"));
        // A is live, Gone points at a qmake that does not exist, NoQmake points at a bin folder
        // instead of a qmake file, Same shares b's qmake, and B has the new name with another
        // qmake.
        setVersions(QStringLiteral("A=%1/bin/qmake;Gone=/nowhere/bin/qmake;NoQmake=%1/bin;"
                                   "Same=%2/bin/qmake=x;B=%3/bin/qmake=y;")
                        .arg(a, b, c));
        auto op = create(QStringLiteral("RegisterQtInLumideskV2"),
                         { "B", b, "C:/third", "fourth", "ignored" });
        QVERIFY(op->performOperation());
        // Only A survives: Same and B match the new entry by qmake or by name, Gone and NoQmake
        // are stale. The new B keeps "C:/third" with its slash, ignores the fifth argument, and no
        // ";" follows the last entry.
        QCOMPARE(versions(),
                 QStringLiteral("A=%1/bin/qmake;B=%2/bin/qmake=C:/third=fourth").arg(a, b));

        // Undo drops the same entries and leaves a trailing separator.
        QVERIFY(create(QStringLiteral("RegisterQtInLumideskV2"), { "B", b })->undoOperation());
        QCOMPARE(versions(), QStringLiteral("A=%1/bin/qmake;").arg(a));
    }

    void v1SecondRouteWritesEightFields_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QString>("fields");
        // With only the three required arguments, all six trailing fields are empty.
        QTest::newRow("three arguments") << QStringList() << "======";
        // The folder arguments in the third and fifth fields get backslashes, so "C:/mingw"
        // becomes "C:\mingw"; an argument beyond the eighth field is ignored.
        QTest::newRow("all arguments")
            << QStringList { "C:/mingw", "f4", "/gcce/dir", "f6", "f7", "f8", "ignored" }
            << "=C:\\mingw=f4=\\gcce\\dir=f6=f7=f8";
    }

    void v1SecondRouteWritesEightFields()
    {
        QFETCH(QStringList, extra);
        QFETCH(QString, fields);
        const QString dir = qt(QStringLiteral("qt"));
        auto op = create(QStringLiteral("RegisterQtInLumidesk"),
                         QStringList { QString(), QStringLiteral("Qt"), dir } + extra);
        QVERIFY2(op->performOperation(), qPrintable(op->errorString()));
        const QString entry = QStringLiteral("Qt=%1/bin/qmake").arg(dir) + fields;
        QCOMPARE(versions(), entry);
        // This route creates no tool-chains file.
        QVERIFY(!QFileInfo::exists(toolChainsFile()));

        // The same build again: nothing looks for the earlier entry.
        QVERIFY(create(QStringLiteral("RegisterQtInLumidesk"),
                       QStringList { QString(), QStringLiteral("Qt"), dir } + extra)
                    ->performOperation());
        // The entries are joined with ";" and none is removed, so the same build appears twice.
        QCOMPARE(versions(), entry + QLatin1Char(';') + entry);
    }

    // With the IDE's tool-chain file present, the tool chains go there and the Qt version is a
    // four-field entry.
    void v1FirstRouteRegistersToolChains()
    {
        writeToolChainsFile(1);
        const QString dir = qt(QStringLiteral("qt"));
        // The compilers are named with backslashes on every platform; the model keeps only
        // tool chains whose compiler exists.
        const QString mingw = path(QStringLiteral("mingw"));
        const QString gcce = path(QStringLiteral("gcce"));
        QVERIFY(KwTest::writeFile(mingw + QStringLiteral("\\bin\\g++.exe"), "cc"));
        QVERIFY(
            KwTest::writeFile(gcce + QStringLiteral("\\bin\\arm-none-orbelineelf-g++.exe"), "cc"));
        // After name and folder come the MinGW folder, f5, the GCCE folder, f7, f8 and f9; the
        // non-empty first argument draws the warning checked below.
        auto op = create(QStringLiteral("RegisterQtInLumidesk"),
                         { "/root", "Qt", dir, mingw, "f5", gcce, "f7", "f8", "f9" });
        KwTest::MessageCapture capture(QtWarningMsg);
        QVERIFY2(op->performOperation(), qPrintable(op->errorString()));
        QVERIFY(capture.text().contains(QStringLiteral("first argument(\"/root\")")));
        // Only the fourth and eighth fields, f5 and f9, follow name and qmake.
        QCOMPARE(versions(), QStringLiteral("Qt=%1/bin/qmake=f5=f9").arg(dir));

        // MinGW gets the file's only default debugger, /mingw/gdb, while GCCE gets none.
        QCOMPARE(
            toolChains(),
            (QMap<QString, QString> {
                { mingw + QStringLiteral("\\bin\\g++.exe"), QStringLiteral("/mingw/gdb") },
                { gcce + QStringLiteral("\\bin\\arm-none-orbelineelf-g++.exe"), QString() } }));
    }

    void v1FirstRouteFailures()
    {
        writeToolChainsFile(0);
        const QString dir = qt(QStringLiteral("qt"));
        auto op = create(QStringLiteral("RegisterQtInLumidesk"), { "", "Qt", dir, "C:/mingw" });
        QVERIFY(!op->performOperation());
        QCOMPARE(op->error(), 128);
        QCOMPARE(op->errorString(),
                 QStringLiteral("Can't read from tool chains xml file(%1) correctly.")
                     .arg(toolChainsFile()));
        // The version-0 failure leaves NewQtVersions unwritten.
        QVERIFY(versions().isEmpty());

        // A failing step in place ends the route with its error.
        writeToolChainsFile(1);
        // Blanking the settings value makes the route fail even with a readable tool-chains file.
        m_fixture.setValue(QStringLiteral("LumideskInstallerSettingsFile"), QString());
        auto second = create(QStringLiteral("RegisterQtInLumidesk"), { "", "Qt", dir });
        QVERIFY(!second->performOperation());
        QCOMPARE(second->error(), 128);
        QCOMPARE(second->errorString(),
                 QStringLiteral("There is no value set for LumideskInstallerSettingsFile on the "
                                "installer object."));
    }

    void refusesWrongCalls_data()
    {
        KwTest::LumideskFixture::addFailureColumns();

        // The V2 rows and the V1 core row repeat for perform and undo; V2 needs at least two
        // arguments and V1 three. Each row streams name, arguments, core flag, undo flag, code and
        // text.
        for (bool undo : { false, true }) {
            const char *phase = undo ? "undo" : "perform";
            QTest::addRow("V2 1 %s", phase)
                << "RegisterQtInLumideskV2" << QStringList { "a" } << true << undo << 1
                << "Invalid arguments in RegisterQtInLumideskV2: 1 arguments given, minimum 2 "
                   "expected.";
            QTest::addRow("V2 without core %s", phase)
                << "RegisterQtInLumideskV2" << QStringList { "a", "b" } << false << undo << 128
                << "Needed installer object in \"RegisterQtInLumideskV2\" operation is empty.";
            QTest::addRow("V1 without core %s", phase)
                << "RegisterQtInLumidesk" << QStringList { "", "a", "b" } << false << undo << 128
                << "Needed installer object in \"RegisterQtInLumidesk\" operation is empty.";
        }
        QTest::newRow("V1 2") << "RegisterQtInLumidesk" << QStringList { "a", "b" } << true << false
                              << 1
                              << "Invalid arguments in RegisterQtInLumidesk: 2 arguments given, "
                                 "minimum 3 expected.";
    }

    void refusesWrongCalls()
    {
        m_fixture.verifyFailure();
        // No refusal creates the ini file.
        QVERIFY(!QFileInfo::exists(iniFile()));
    }

    void missingFileValues_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("emptied");
        QTest::newRow("V2") << "RegisterQtInLumideskV2"
                            << "LumideskInstallerSettingsFile";
        // Checked on both routes, also on the one that does not use it.
        QTest::newRow("V1 tool chains") << "RegisterQtInLumidesk"
                                        << "LumideskInstallerToolchainsFile";
        QTest::newRow("V1 settings") << "RegisterQtInLumidesk"
                                     << "LumideskInstallerSettingsFile";
    }

    void missingFileValues()
    {
        QFETCH(QString, name);
        QFETCH(QString, emptied);
        m_fixture.setValue(emptied, QString());
        auto op = create(name, { "", "Qt", qt(QStringLiteral("qt")) });
        QVERIFY(!op->performOperation());
        QCOMPARE(op->error(), 128);
        // A blanked file value gives code 128 and names the value.
        QCOMPARE(
            op->errorString(),
            QStringLiteral("There is no value set for %1 on the installer object.").arg(emptied));
    }

    // Undo of the older form cannot tell its entry from others: it drops only stale ones.
    void v1UndoDropsStaleEntries()
    {
        const QString a = qt(QStringLiteral("a"));
        // A is live and carries extra fields, Gone is stale.
        setVersions(QStringLiteral("A=%1/bin/qmake=x=y;Gone=/nowhere/bin/qmake;").arg(a));
        // Undo without arguments keeps A as it was, extra fields and trailing ";" included.
        QVERIFY(create(QStringLiteral("RegisterQtInLumidesk"), QStringList())->undoOperation());
        QCOMPARE(versions(), QStringLiteral("A=%1/bin/qmake=x=y;").arg(a));

        // The undo's default file lies in the IDE bundle of the target directory.
        m_fixture.setValue(QStringLiteral("LumideskInstallerSettingsFile"), QString());
        // With the settings value blank, undo writes to its default file, which then exists.
        QVERIFY(create(QStringLiteral("RegisterQtInLumidesk"), QStringList())->undoOperation());
        QVERIFY(QFileInfo::exists(
            path(QStringLiteral("target/Lumidesk.app/Contents/Resources/Vantrel/Lumidesk.ini"))));
    }

    void reportsAFailedWrite_data()
    {
        // One row per operation and phase.
        KwTest::LumideskFixture::addPhaseRows({ "RegisterQtInLumideskV2", "RegisterQtInLumidesk" });
    }

    void reportsAFailedWrite()
    {
        QFETCH(QString, name);
        QFETCH(bool, undo);
        // The file's folder cannot be made: its parent is a file.
        QVERIFY(KwTest::writeFile(path(QStringLiteral("ide")), "a file"));
        auto op = create(name, { "", "Qt", qt(QStringLiteral("qt")) });
        // Either phase ends in the same write error, so undo writes the ini too.
        QVERIFY(!(undo ? op->undoOperation() : op->performOperation()));
        QCOMPARE(op->error(), 128);
        QCOMPARE(op->errorString(),
                 QStringLiteral("Could not write the settings file %1. Cannot write %1: Not a "
                                "directory")
                     .arg(iniFile()));
    }
};

QTEST_GUILESS_MAIN(tst_QtIniOperations)

#include "tst_qtinioperations.moc"
