/*
 * Qt Test case for LumideskPersistentSettings, the model of a toolChains.xml file kept under a
 * fresh temporary folder per test. A settings object is first given a file with init, which
 * accepts a missing or damaged file but refuses an empty path and a wrong Version; addToolChain,
 * removeToolChain, addDefaultDebugger and removeDefaultDebugger then change the model, and save
 * writes it. Each test reads the written file back into a flat QVariantMap through the fixture, or
 * writes such a map as input, and compares counts, indexed entries and the ABI-to-debugger hash.
 */
#include "installer/qtbuildops/lumideskpersistentsettings.h"

#include "qtbuildops/lumideskfixture.h"

using namespace Pakmor;

class tst_LumideskPersistentSettings : public QObject
{
    Q_OBJECT

    KwTest::TestFolder m_dir;

    QString path(const QString &name) const { return m_dir.filePath(name); }
    // The file lies in the config subfolder, so save has to create that folder;
    // reportsAFailedWrite blocks it by making config a plain file.
    QString file() const { return path(QStringLiteral("config/toolChains.xml")); }

    // An existing compiler, so that the model keeps tool chains read back for it.
    QString compiler(const QString &name)
    {
        // Only the file's existence matters, so a short shell script serves as the compiler; it is
        // written once and reused.
        const QString p = path(QStringLiteral("bin/") + name);
        if (!QFileInfo::exists(p))
            KwTest::writeFile(p, "#!/bin/sh\n");
        return p;
    }

    // Fills the five fields refusesIncompleteToolChains clears one by one; debuggerPath is set
    // too, but the written entry takes the debugger from the ABI's default instead.
    LumideskToolChain toolChain(const QString &compilerPath,
                                const QString &abi = QStringLiteral("x86-windows-msys-pe-32bit"))
    {
        LumideskToolChain t;
        t.key = QStringLiteral("GccToolChain");
        t.type = QStringLiteral("ProjectExplorer.ToolChain.Mingw");
        t.displayName = QStringLiteral("Mingw");
        t.abiString = abi;
        t.compilerPath = compilerPath;
        t.debuggerPath = QStringLiteral("/usr/bin/gdb");
        return t;
    }

    QVariantMap read() const { return KwTest::LumideskFixture::readSettings(file()); }

    void writeToolChainsFile(const QVariantMap &values)
    {
        // Writes input files with the root name LumideskToolChains, the form init accepts.
        QVERIFY(KwTest::LumideskFixture::writeSettings(file(), values,
                                                       QStringLiteral("LumideskToolChains")));
    }

private Q_SLOTS:
    void init() { QVERIFY(m_dir.renew()); }
    void cleanup() { m_dir.remove(); }

    void createsTheFileFromNothing()
    {
        // No file exists yet, and the compiler path need not exist when a tool chain is added in
        // the same session.
        LumideskPersistentSettings settings;
        QVERIFY(settings.init(file()));
        QVERIFY(settings.addToolChain(toolChain(QStringLiteral("/opt/mingw/bin/g++.exe"))));
        QVERIFY(settings.save());

        const QVariantMap values = read();
        QCOMPARE(values.value(QStringLiteral("ToolChain.Count")), QVariant(1));
        QCOMPARE(values.value(QStringLiteral("DefaultDebugger.Count")), QVariant(0));
        QCOMPARE(values.value(QStringLiteral("Version")), QVariant(1));
        QVariantMap entry;
        // The id joins type, compiler path and ABI: "ProjectExplorer.ToolChain.Mingw" + ":" +
        // "/opt/mingw/bin/g++.exe" + "." + "x86-windows-msys-pe-32bit".
        entry.insert(QStringLiteral("ProjectExplorer.ToolChain.Id"),
                     QStringLiteral("ProjectExplorer.ToolChain.Mingw:/opt/mingw/bin/g++.exe."
                                    "x86-windows-msys-pe-32bit"));
        entry.insert(QStringLiteral("ProjectExplorer.ToolChain.DisplayName"),
                     QStringLiteral("Mingw"));
        entry.insert(QStringLiteral("ProjectExplorer.GccToolChain.Path"),
                     QStringLiteral("/opt/mingw/bin/g++.exe"));
        entry.insert(QStringLiteral("ProjectExplorer.GccToolChain.TargetAbi"),
                     QStringLiteral("x86-windows-msys-pe-32bit"));
        // No default debugger for the ABI: the one given does not survive.
        entry.insert(QStringLiteral("ProjectExplorer.GccToolChain.Debugger"), QString());
        QCOMPARE(values.value(QStringLiteral("ToolChain.0")).toMap(), entry);
        // Exactly four top-level keys are written: the two counts, Version and the single entry.
        QCOMPARE(values.size(), 4);
    }

    void refusesFilesOfAnotherVersion_data()
    {
        QTest::addColumn<QVariant>("version");
        QTest::newRow("0") << QVariant(0);
        QTest::newRow("absent") << QVariant();
        QTest::newRow("not a number") << QVariant(QStringLiteral("x"));
    }

    // A file holding only a count and no acceptable Version is refused, and so is an empty file
    // path.
    void refusesFilesOfAnotherVersion()
    {
        QFETCH(QVariant, version);
        QVariantMap values;
        values.insert(QStringLiteral("ToolChain.Count"), 0);
        if (version.isValid())
            values.insert(QStringLiteral("Version"), version);
        writeToolChainsFile(values);

        LumideskPersistentSettings settings;
        QVERIFY(!settings.init(file()));
        QVERIFY(!LumideskPersistentSettings().init(QString()));
    }

    void refusesIncompleteToolChains_data()
    {
        QTest::addColumn<int>("field");
        for (int i = 0; i < 5; ++i)
            QTest::newRow(qPrintable(QString::number(i))) << i;
    }

    void refusesIncompleteToolChains()
    {
        QFETCH(int, field);
        LumideskToolChain t = toolChain(compiler(QStringLiteral("g++")));
        QString *fields[] = { &t.key, &t.type, &t.displayName, &t.abiString, &t.compilerPath };
        // Clearing any one of the five fields makes addToolChain fail, while save still succeeds
        // and writes a count of 0.
        fields[field]->clear();

        LumideskPersistentSettings settings;
        QVERIFY(settings.init(file()));
        QVERIFY(!settings.addToolChain(t));
        QVERIFY(settings.save());
        QCOMPARE(read().value(QStringLiteral("ToolChain.Count")), QVariant(0));
    }

    // Tool chains are keyed by their compiler; one whose compiler is gone is dropped; keys the
    // model does not know are not written back.
    void keepsOnlyLiveToolChainsAndKnownKeys()
    {
        const QString first = compiler(QStringLiteral("first-g++"));
        const QString second = compiler(QStringLiteral("second-g++"));
        {
            LumideskPersistentSettings settings;
            QVERIFY(settings.init(file()));
            QVERIFY(settings.addToolChain(toolChain(first)));
            // A second tool chain with the same compiler replaces the first, so the count after
            // saving is 2 and the display name is Replaced.
            LumideskToolChain replaced = toolChain(first);
            replaced.displayName = QStringLiteral("Replaced");
            QVERIFY(settings.addToolChain(replaced));
            QVERIFY(settings.addToolChain(toolChain(second)));
            QVERIFY(settings.save());
        }
        QVariantMap values = read();
        QCOMPARE(values.value(QStringLiteral("ToolChain.Count")), QVariant(2));
        // A key the model does not know is written into the file, and the second compiler is
        // deleted before the file is read again.
        values.insert(QStringLiteral("IdeSetting"), QStringLiteral("kept by the IDE"));
        writeToolChainsFile(values);
        QVERIFY(QFile::remove(second));

        LumideskPersistentSettings settings;
        QVERIFY(settings.init(file()));
        QVERIFY(settings.save());
        values = read();
        QCOMPARE(values.value(QStringLiteral("ToolChain.Count")), QVariant(1));
        const QVariantMap entry = values.value(QStringLiteral("ToolChain.0")).toMap();
        QCOMPARE(entry.value(QStringLiteral("ProjectExplorer.GccToolChain.Path")), QVariant(first));
        QCOMPARE(entry.value(QStringLiteral("ProjectExplorer.ToolChain.DisplayName")),
                 QVariant(QStringLiteral("Replaced")));
        QVERIFY(!values.contains(QStringLiteral("IdeSetting")));
        QVERIFY(!values.contains(QStringLiteral("ToolChain.1")));

        LumideskPersistentSettings again;
        QVERIFY(again.init(file()));
        // The stored entry is named Replaced while this tool chain carries Mingw, so removal does
        // not need the display name to match.
        QVERIFY(again.removeToolChain(toolChain(first)));
        QVERIFY(again.save());
        QCOMPARE(read().value(QStringLiteral("ToolChain.Count")), QVariant(0));
    }

    // Every tool chain is written with the default debugger of its ABI.
    void defaultDebuggerPerAbi()
    {
        const QString orbeline = QStringLiteral("arm-orbeline-device-elf-32bit");
        LumideskPersistentSettings settings;
        QVERIFY(settings.init(file()));
        QVERIFY(settings.addToolChain(toolChain(compiler(QStringLiteral("arm-g++")), orbeline)));
        QVERIFY(settings.addToolChain(toolChain(compiler(QStringLiteral("g++")))));
        // A later default for the same ABI replaces the earlier one; removing an ABI that was
        // never set is allowed and changes nothing.
        settings.addDefaultDebugger(orbeline, QStringLiteral("/old/gdb"));
        settings.addDefaultDebugger(orbeline, QStringLiteral("/arm/gdb"));
        settings.addDefaultDebugger(QStringLiteral("other-abi"), QStringLiteral("/other/gdb"));
        settings.removeDefaultDebugger(QStringLiteral("other-abi"));
        settings.removeDefaultDebugger(QStringLiteral("never-set"));
        QCOMPARE(settings.abiToDebuggerHash(),
                 (QHash<QString, QString> { { orbeline, QStringLiteral("/arm/gdb") } }));
        QVERIFY(settings.save());

        const QVariantMap values = read();
        QCOMPARE(values.value(QStringLiteral("DefaultDebugger.Count")), QVariant(1));
        QCOMPARE(values.value(QStringLiteral("DefaultDebugger.Abi.0")), QVariant(orbeline));
        QCOMPARE(values.value(QStringLiteral("DefaultDebugger.Path.0")),
                 QVariant(QStringLiteral("/arm/gdb")));
        // Entries are keyed by compiler file name because the test does not assume the order of
        // ToolChain.0 and ToolChain.1.
        QMap<QString, QString> debuggerOfCompiler;
        for (int i = 0; i < 2; ++i) {
            const QVariantMap entry = values.value(QStringLiteral("ToolChain.%1").arg(i)).toMap();
            debuggerOfCompiler.insert(
                QFileInfo(
                    entry.value(QStringLiteral("ProjectExplorer.GccToolChain.Path")).toString())
                    .fileName(),
                entry.value(QStringLiteral("ProjectExplorer.GccToolChain.Debugger")).toString());
        }
        QCOMPARE(debuggerOfCompiler.value(QStringLiteral("arm-g++")), QStringLiteral("/arm/gdb"));
        QCOMPARE(debuggerOfCompiler.value(QStringLiteral("g++")), QString());

        // Reading the saved file restores the same ABI-to-debugger hash.
        LumideskPersistentSettings reread;
        QVERIFY(reread.init(file()));
        QCOMPARE(reread.abiToDebuggerHash(), settings.abiToDebuggerHash());
    }

    // Default debuggers with a missing half are skipped; a later index wins for the same ABI.
    void readsDefaultDebuggers()
    {
        // Index 1 has no path and is skipped; index 2 gives ABI "a" again and replaces the path
        // from index 0.
        QVariantMap values;
        values.insert(QStringLiteral("Version"), 1);
        values.insert(QStringLiteral("DefaultDebugger.Count"), 3);
        values.insert(QStringLiteral("DefaultDebugger.Abi.0"), QStringLiteral("a"));
        values.insert(QStringLiteral("DefaultDebugger.Path.0"), QStringLiteral("/0"));
        values.insert(QStringLiteral("DefaultDebugger.Abi.1"), QStringLiteral("b"));
        values.insert(QStringLiteral("DefaultDebugger.Abi.2"), QStringLiteral("a"));
        values.insert(QStringLiteral("DefaultDebugger.Path.2"), QStringLiteral("/2"));
        writeToolChainsFile(values);

        LumideskPersistentSettings settings;
        QVERIFY(settings.init(file()));
        QCOMPARE(settings.abiToDebuggerHash(),
                 (QHash<QString, QString> { { QStringLiteral("a"), QStringLiteral("/2") } }));
    }

    // What the user had must not vanish because this program could not read it.
    void keepsADamagedFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not well-formed") << QByteArray("<lumidesk><data>");
        QTest::newRow("other root") << QByteArray("<toolchains/>");
    }

    void keepsADamagedFile()
    {
        QFETCH(QByteArray, content);
        // The damaged file is still accepted by init as if there were nothing to read.
        QVERIFY(KwTest::writeFile(file(), content));

        LumideskPersistentSettings settings;
        QVERIFY(settings.init(file()));
        QVERIFY(settings.addToolChain(toolChain(compiler(QStringLiteral("g++")))));
        KwTest::MessageCapture capture(QtWarningMsg);
        QVERIFY(settings.save());
        // On save the old bytes are kept in a .bak file next to it, a warning names that file, and
        // the new file holds the added tool chain.
        QCOMPARE(KwTest::readFile(file() + QStringLiteral(".bak")), content);
        QVERIFY(capture.text().contains(file() + QStringLiteral(".bak")));
        QCOMPARE(read().value(QStringLiteral("ToolChain.Count")), QVariant(1));
    }

    void reportsAFailedWrite()
    {
        // The folder of the file cannot be made: its parent is a file.
        QVERIFY(KwTest::writeFile(path(QStringLiteral("config")), "a file"));
        LumideskPersistentSettings settings;
        // init still succeeds here; only save fails, and it then leaves a non-empty error string.
        QVERIFY(settings.init(file()));
        QVERIFY(!settings.save());
        QVERIFY(!settings.errorString().isEmpty());

        LumideskPersistentSettings uninitialised;
        // save without a preceding init fails.
        QVERIFY(!uninitialised.save());
    }
};

QTEST_GUILESS_MAIN(tst_LumideskPersistentSettings)

#include "tst_lumideskpersistentsettings.moc"
