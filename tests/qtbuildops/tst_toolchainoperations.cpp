/*
 * Tests RegisterToolChain and RegisterDefaultDebugger, which write GCC tool chains and a default
 * debugger per ABI into an XML file. The installer object holds that file's path under
 * LumideskInstallerToolchainsFile. A LumideskFixture gives each test a fresh folder, holds the
 * installer value and the bundle file's path, creates operations by name, and reads the file back
 * as compiler → debugger or ABI → debugger maps. Perform and undo run on separate operation
 * objects, so anything undo needs must come from the arguments and the file. Failure tests check
 * that no file is written, or that an existing file keeps its bytes.
 */
#include "qtbuildops/lumideskfixture.h"

using namespace Pakmor;

namespace {

// Two ABIs: scMingwAbi never gets a default debugger here, so it shows whether defaults stay with
// their own ABI.
const QString scOrbeline = QStringLiteral("arm-orbeline-device-elf-32bit");
const QString scMingwAbi = QStringLiteral("x86-windows-msys-pe-32bit");

} // namespace

class tst_ToolChainOperations : public QObject
{
    Q_OBJECT

    KwTest::LumideskFixture m_fixture;

    QString path(const QString &name) const { return m_fixture.path(name); }
    QString file() const { return path(QStringLiteral("ide/toolChains.xml")); }
    QString bundleFile() const { return m_fixture.bundleFile(QStringLiteral("toolChains.xml")); }

    // With withCore false the operation has no installer object, which the failure rows expect to
    // be error 128.
    KwTest::LumideskFixture::OperationPointer create(const QString &name, const QStringList &args,
                                                     bool withCore = true)
    {
        return m_fixture.create(name, args, withCore);
    }

    // Arguments that perform and undo accept.
    QStringList validArgs(const QString &name)
    {
        if (name == QLatin1String("RegisterToolChain"))
            return toolChainArgs(compiler(QStringLiteral("g++")));
        // RegisterDefaultDebugger takes the ABI and the debugger path.
        return { scOrbeline, QStringLiteral("/gdb") };
    }

    static QVariantMap read(const QString &fileName)
    {
        return KwTest::LumideskFixture::readSettings(fileName);
    }

    // Creates bin/<name> once as a stub script and returns its path; later calls return the same
    // path without rewriting the file.
    QString compiler(const QString &name)
    {
        const QString p = path(QStringLiteral("bin/") + name);
        if (!QFileInfo::exists(p))
            KwTest::writeFile(p, "#!/bin/sh\n");
        return p;
    }

    // The ABI and the compiler path are the fourth and fifth arguments. The sixth, /given/gdb,
    // never shows up as the tool chain's debugger in registersAndUndoes.
    QStringList toolChainArgs(const QString &compilerPath, const QString &abi = scOrbeline)
    {
        return { QStringLiteral("GccToolChain"),
                 QStringLiteral("Qt4ProjectManager.ToolChain.GCCE"),
                 QStringLiteral("GCCE 4 for Orbeline targets"),
                 abi,
                 compilerPath,
                 QStringLiteral("/given/gdb") };
    }

    static QMap<QString, QString> toolChains(const QString &fileName)
    {
        return KwTest::LumideskFixture::toolChains(fileName);
    }

    static QHash<QString, QString> defaultDebuggers(const QString &fileName)
    {
        return KwTest::LumideskFixture::defaultDebuggers(fileName);
    }

private Q_SLOTS:
    void init()
    {
        // cleanup removes the fixture after each test, so the file value has to be set again each
        // time.
        QVERIFY(m_fixture.renew());
        m_fixture.setValue(QStringLiteral("LumideskInstallerToolchainsFile"), file());
    }

    void cleanup() { m_fixture.remove(); }

    void refusesWrongCalls_data()
    {
        KwTest::LumideskFixture::addFailureColumns();

        const QStringList three { "a", "b", "c" };
        const QStringList four { "GccToolChain", "type", "name", "abi" };
        // Every wrong call is tried for both perform and undo, and both must refuse with the same
        // error.
        for (bool undo : { false, true }) {
            const char *phase = undo ? "undo" : "perform";
            QTest::addRow("RegisterToolChain 3 %s", phase)
                << "RegisterToolChain" << three << true << undo << 1
                << "Invalid arguments in RegisterToolChain: 3 arguments given, minimum 4 "
                   "expected.";
            QTest::addRow("RegisterDefaultDebugger 3 %s", phase)
                << "RegisterDefaultDebugger" << three << true << undo << 1
                << "Invalid arguments in RegisterDefaultDebugger: 3 arguments given, 2 expected.";
            QTest::addRow("RegisterDefaultDebugger 1 %s", phase)
                << "RegisterDefaultDebugger" << QStringList { "a" } << true << undo << 1
                << "Invalid arguments in RegisterDefaultDebugger: 1 arguments given, 2 expected.";
            QTest::addRow("RegisterToolChain without core %s", phase)
                << "RegisterToolChain" << four << false << undo << 128
                << "Needed installer object in \"RegisterToolChain\" operation is empty.";
            QTest::addRow("RegisterDefaultDebugger without core %s", phase)
                << "RegisterDefaultDebugger" << QStringList { "abi", "/gdb" } << false << undo
                << 128
                << "Needed installer object in \"RegisterDefaultDebugger\" operation is empty.";
        }
        // Four arguments pass the count but leave the compiler empty.
        QTest::newRow("RegisterToolChain without compiler")
            << "RegisterToolChain" << four << true << false << 1
            << "Some arguments are not right in RegisterToolChain operation.";
    }

    void refusesWrongCalls()
    {
        // verifyFailure uses the failure columns; afterwards neither the file nor the bundle file
        // may exist, so a refused call writes nothing.
        m_fixture.verifyFailure();
        QVERIFY(!QFileInfo::exists(file()));
        QVERIFY(!QFileInfo::exists(bundleFile()));
    }

    void performNeedsTheFileValue_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("args");
        QTest::newRow("RegisterToolChain") << "RegisterToolChain" << toolChainArgs("/cc");
        QTest::newRow("RegisterDefaultDebugger")
            << "RegisterDefaultDebugger" << QStringList { scOrbeline, "/gdb" };
    }

    void performNeedsTheFileValue()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, args);
        // With the value empty, perform fails with 128 and does not fall back to the bundle file,
        // unlike undo in undoFallsBackToTheBundleFile.
        m_fixture.setValue(QStringLiteral("LumideskInstallerToolchainsFile"), QString());
        auto op = create(name, args);
        QVERIFY(!op->performOperation());
        QCOMPARE(op->error(), 128);
        QCOMPARE(op->errorString(),
                 QStringLiteral("There is no value set for LumideskInstallerToolchainsFile on "
                                "the installer object."));
        QVERIFY(!QFileInfo::exists(bundleFile()));
    }

    // A tool chain takes the default debugger of its ABI, now or when one is set later.
    void registersAndUndoes()
    {
        const QString gcce = compiler(QStringLiteral("arm-g++"));
        auto toolChain = create(QStringLiteral("RegisterToolChain"), toolChainArgs(gcce));
        QVERIFY2(toolChain->performOperation(), qPrintable(toolChain->errorString()));
        // No default exists yet for this ABI, so the new tool chain has an empty debugger.
        QCOMPARE(toolChains(file()), (QMap<QString, QString> { { gcce, QString() } }));

        auto debugger = create(QStringLiteral("RegisterDefaultDebugger"),
                               { scOrbeline, QStringLiteral("C:\\gdb\\bin\\gdb.exe") });
        QVERIFY2(debugger->performOperation(), qPrintable(debugger->errorString()));
        // The stored path uses forward slashes: C:\gdb\bin\gdb.exe becomes C:/gdb/bin/gdb.exe.
        QCOMPARE(
            defaultDebuggers(file()),
            (QHash<QString, QString> { { scOrbeline, QStringLiteral("C:/gdb/bin/gdb.exe") } }));
        QCOMPARE(toolChains(file()),
                 (QMap<QString, QString> { { gcce, QStringLiteral("C:/gdb/bin/gdb.exe") } }));

        // Registered after the default: it gets it too.
        const QString mingw = compiler(QStringLiteral("g++"));
        auto second = create(QStringLiteral("RegisterToolChain"), toolChainArgs(mingw, scMingwAbi));
        QVERIFY(second->performOperation());
        // The mingw tool chain has a different ABI, so the orbeline default does not reach it and
        // its debugger stays empty.
        QCOMPARE(toolChains(file()),
                 (QMap<QString, QString> { { gcce, QStringLiteral("C:/gdb/bin/gdb.exe") },
                                           { mingw, QString() } }));

        // A fresh operation with the same arguments undoes: nothing is kept in the object.
        QVERIFY(create(QStringLiteral("RegisterDefaultDebugger"),
                       { scOrbeline, QStringLiteral("/whatever") })
                    ->undoOperation());
        // Undo goes by the ABI alone: "/whatever" differs from the stored debugger, yet the
        // default is removed and the orbeline tool chain loses it too.
        QVERIFY(defaultDebuggers(file()).isEmpty());
        QCOMPARE(toolChains(file()),
                 (QMap<QString, QString> { { gcce, QString() }, { mingw, QString() } }));

        QVERIFY(create(QStringLiteral("RegisterToolChain"), toolChainArgs(gcce))->undoOperation());
        QCOMPARE(toolChains(file()), (QMap<QString, QString> { { mingw, QString() } }));
        // Nothing to remove is no error.
        QVERIFY(create(QStringLiteral("RegisterToolChain"), toolChainArgs(gcce))->undoOperation());
        // Two undos of the same tool chain still leave the one mingw entry, so ToolChain.Count is
        // 1.
        QCOMPARE(read(file()).value(QStringLiteral("ToolChain.Count")), QVariant(1));
    }

    void storesAbsoluteCompilerPaths()
    {
        compiler(QStringLiteral("g++"));
        const QString previous = QDir::currentPath();
        // Run from bin, "../bin/./g++" and "g++" both resolve to the same absolute file, so undo
        // with the other spelling must remove the entry.
        QVERIFY(QDir::setCurrent(path(QStringLiteral("bin"))));
        auto op = create(QStringLiteral("RegisterToolChain"),
                         toolChainArgs(QStringLiteral("../bin/./g++")));
        const bool performed = op->performOperation();
        const bool undone
            = create(QStringLiteral("RegisterToolChain"), toolChainArgs(QStringLiteral("g++")))
                  ->undoOperation();
        // The working directory is restored before any QVERIFY, because a failing QVERIFY returns
        // early and would leave it changed for later tests.
        QDir::setCurrent(previous);
        QVERIFY(performed);
        QVERIFY(undone);
        QVERIFY(toolChains(file()).isEmpty());
    }

    // Undo must find the file when the script that set the value is not run again.
    void undoFallsBackToTheBundleFile()
    {
        // Pointing the value at the bundle file makes perform write there.
        m_fixture.setValue(QStringLiteral("LumideskInstallerToolchainsFile"), bundleFile());
        const QString gcce = compiler(QStringLiteral("arm-g++"));
        QVERIFY(
            create(QStringLiteral("RegisterToolChain"), toolChainArgs(gcce))->performOperation());
        QVERIFY(create(QStringLiteral("RegisterDefaultDebugger"), { scOrbeline, "/gdb" })
                    ->performOperation());

        // With the value cleared, undo has no path from the installer object and must fall back to
        // the bundle file.
        m_fixture.setValue(QStringLiteral("LumideskInstallerToolchainsFile"), QString());
        QVERIFY(create(QStringLiteral("RegisterDefaultDebugger"), { scOrbeline, "/gdb" })
                    ->undoOperation());
        QVERIFY(create(QStringLiteral("RegisterToolChain"), toolChainArgs(gcce))->undoOperation());
        QVERIFY(toolChains(bundleFile()).isEmpty());
        QVERIFY(defaultDebuggers(bundleFile()).isEmpty());
        QVERIFY(!QFileInfo::exists(file()));
    }

    // A file of an IDE version this program does not know is left alone.
    void refusesAFileWithoutVersion_data()
    {
        KwTest::LumideskFixture::addPhaseRows({ "RegisterToolChain", "RegisterDefaultDebugger" });
    }

    void refusesAFileWithoutVersion()
    {
        QFETCH(QString, name);
        QFETCH(bool, undo);
        // This content has a ToolChain.Count entry but no version element, and both operations
        // must refuse it with 128.
        const QByteArray content = "<!DOCTYPE LumideskToolChains>\n<lumidesk>\n <data>\n"
                                   "  <variable>ToolChain.Count</variable>\n"
                                   "  <value type=\"int\">0</value>\n </data>\n</lumidesk>\n";
        QVERIFY(KwTest::writeFile(file(), content));
        auto op = create(name, validArgs(name));
        QVERIFY(!(undo ? op->undoOperation() : op->performOperation()));
        QCOMPARE(op->error(), 128);
        QCOMPARE(op->errorString(),
                 QStringLiteral("Can't read from tool chains xml file(%1) correctly.").arg(file()));
        QCOMPARE(KwTest::readFile(file()), content);
    }

    // The user's other tool chains must not vanish because the file could not be read.
    void keepsADamagedFile()
    {
        // The truncated XML cannot be parsed. Perform still succeeds: it keeps the old bytes in
        // file.bak, warns with a message naming .bak, and writes a new file with the debugger.
        QVERIFY(KwTest::writeFile(file(), "<lumidesk><data>"));
        KwTest::MessageCapture capture(QtWarningMsg);
        auto op = create(QStringLiteral("RegisterDefaultDebugger"), { scOrbeline, "/gdb" });
        QVERIFY2(op->performOperation(), qPrintable(op->errorString()));
        QCOMPARE(KwTest::readFile(file() + QStringLiteral(".bak")), QByteArray("<lumidesk><data>"));
        QVERIFY(capture.text().contains(QStringLiteral(".bak")));
        QCOMPARE(defaultDebuggers(file()).value(scOrbeline), QStringLiteral("/gdb"));
    }

    void reportsAFailedWrite_data()
    {
        KwTest::LumideskFixture::addPhaseRows({ "RegisterToolChain", "RegisterDefaultDebugger" });
    }

    void reportsAFailedWrite()
    {
        QFETCH(QString, name);
        QFETCH(bool, undo);
        // The file's folder cannot be made: its parent is a file.
        QVERIFY(KwTest::writeFile(path(QStringLiteral("ide")), "a file"));
        auto op = create(name, validArgs(name));
        QVERIFY(!(undo ? op->undoOperation() : op->performOperation()));
        QCOMPARE(op->error(), 128);
        QVERIFY2(op->errorString().startsWith(
                     QStringLiteral("Could not write the tool chains file %1: ").arg(file())),
                 qPrintable(op->errorString()));
        // The prefix is 37 characters plus the file path plus ": " (file + 39), so a size above
        // file + 40 means at least 2 characters of reason follow the colon.
        QVERIFY(op->errorString().size() > file().size() + 40);
    }
};

QTEST_GUILESS_MAIN(tst_ToolChainOperations)

#include "tst_toolchainoperations.moc"
