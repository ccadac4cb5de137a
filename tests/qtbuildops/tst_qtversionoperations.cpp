/*
 * Tests the RegisterQtInLumideskV23 and RegisterQtInLumideskQNX operations, which add a Qt version
 * entry to an XML settings file on perform and remove matching entries on undo. LumideskFixture
 * provides the folder, the operations and the installer value LumideskInstallerQtVersionFile,
 * which init points at ide/qtversion.xml. The settings hold maps QtVersion.0 to QtVersion.N-1 plus
 * QtVersion.Count and Version, and qmakes reads back the QMakePath of each counted entry. The
 * tests cover entry contents, accepted qmake path forms, appending and renumbering, the Version
 * value, damaged files, wrong calls and failed writes.
 */
#include "qtbuildops/lumideskfixture.h"

using namespace Pakmor;

class tst_QtVersionOperations : public QObject
{
    Q_OBJECT

    KwTest::LumideskFixture m_fixture;

    QString path(const QString &name) const { return m_fixture.path(name); }
    QString file() const { return path(QStringLiteral("ide/qtversion.xml")); }

    KwTest::LumideskFixture::OperationPointer create(const QString &name, const QStringList &args,
                                                     bool withCore = true)
    {
        // With withCore false the operation gets no installer object, which refusesWrongCalls
        // relies on.
        return m_fixture.create(name, args, withCore);
    }

    QStringList args(const QString &qt, const QString &name = QStringLiteral("Qt 4.8")) const
    {
        // The four required arguments: display name, Qt path, "Desktop" as the third argument, and
        // "Kit".
        return { name, path(qt), QStringLiteral("Desktop"), QStringLiteral("Kit") };
    }

    QVariantMap read(const QString &fileName = QString()) const
    {
        // An empty name reads the default ide/qtversion.xml.
        return KwTest::LumideskFixture::readSettings(fileName.isEmpty() ? file() : fileName);
    }

    void write(const QVariantMap &values)
    {
        // The root name given here becomes the file's doctype, which the operation is expected to
        // write as well.
        QVERIFY(KwTest::LumideskFixture::writeSettings(file(), values,
                                                       QStringLiteral("LumideskQtVersions")));
    }

    static QVariantMap entry(const QString &qmake)
    {
        return QVariantMap { { QStringLiteral("QMakePath"), qmake } };
    }

    // The qmake paths of the entries 0 to count-1, in order.
    QStringList qmakes(const QVariantMap &values) const
    {
        QStringList result;
        // A missing count gives 0 and so an empty list; a counted index with no entry gives an
        // empty string at its place.
        const int count = values.value(QStringLiteral("QtVersion.Count")).toInt();
        for (int i = 0; i < count; ++i) {
            result.append(values.value(QStringLiteral("QtVersion.%1").arg(i))
                              .toMap()
                              .value(QStringLiteral("QMakePath"))
                              .toString());
        }
        return result;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_fixture.renew());
        // Points the operations at this test's file; valueOfTheFile changes it to test the other
        // cases.
        m_fixture.setValue(QStringLiteral("LumideskInstallerQtVersionFile"), file());
    }

    void cleanup() { m_fixture.remove(); }

    void writesTheEntry_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QVariantMap>("specific");

        const QVariantMap v23 { { "QtVersion.Type", "Qt4ProjectManager.QtVersion.Desktop" } };
        QVariantMap qnx { { "QtVersion.Type", "Qt4ProjectManager.QtVersion.QNX" },
                          { "Arch", 1 },
                          { "NDKPath", "C:\\ndk" } };
        QTest::newRow("V23") << "RegisterQtInLumideskV23" << QStringList() << v23;
        // Empty optional arguments add no keys.
        QTest::newRow("V23 empty optional")
            << "RegisterQtInLumideskV23" << QStringList { QString(), QString() } << v23;
        QVariantMap withPaths = v23;
        withPaths.insert(QStringLiteral("SystemRoot"), QStringLiteral("C:/sys/root"));
        withPaths.insert(QStringLiteral("TRBv2Directory"), QStringLiteral("/trb"));
        // The system root is stored with forward slashes, and a third optional argument is
        // ignored.
        QTest::newRow("V23 system root and TRBv2")
            << "RegisterQtInLumideskV23"
            << QStringList { QStringLiteral("C:\\sys\\root"), QStringLiteral("/trb"),
                             QStringLiteral("ignored") }
            << withPaths;
        QTest::newRow("QNX") << "RegisterQtInLumideskQNX" << QStringList() << qnx;
        // The first QNX optional argument becomes SystemRoot.
        qnx.insert(QStringLiteral("SystemRoot"), QStringLiteral("/sys"));
        QTest::newRow("QNX system root")
            << "RegisterQtInLumideskQNX" << QStringList { QStringLiteral("/sys") } << qnx;
    }

    void writesTheEntry()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, extra);
        QFETCH(QVariantMap, specific);

        // For QNX the third argument becomes NDKPath, and for V23 it is "Desktop".
        const QString third = name == QLatin1String("RegisterQtInLumideskQNX")
            ? QStringLiteral("C:\\ndk")
            : QStringLiteral("Desktop");
        auto op = create(name,
                         QStringList { QStringLiteral("Qt 4.8"), path(QStringLiteral("qt")), third,
                                       QStringLiteral("Kit") }
                             + extra);
        QVERIFY2(op->performOperation(), qPrintable(op->errorString()));

        QVariantMap expected = specific;
        // Keys every entry gets, whatever its type.
        expected.insert(QStringLiteral("Id"), -1);
        expected.insert(QStringLiteral("Name"), QStringLiteral("Qt 4.8"));
        expected.insert(QStringLiteral("QMakePath"), path(QStringLiteral("qt/bin/qmake")));
        expected.insert(QStringLiteral("isAutodetected"), true);
        expected.insert(QStringLiteral("autodetectionSource"), QStringLiteral("SDK.Kit"));

        const QVariantMap values = read();
        QCOMPARE(values.value(QStringLiteral("QtVersion.0")).toMap(), expected);
        QCOMPARE(values.value(QStringLiteral("QtVersion.Count")), QVariant(1));
        QCOMPARE(values.value(QStringLiteral("Version")), QVariant(1));
        // Only the entry, the count and Version are at the top level.
        QCOMPARE(values.size(), 3);
        QVERIFY(KwTest::readFile(file()).startsWith("<!DOCTYPE LumideskQtVersions>\n"));
    }

    void qmakePathForms_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("qmake");
        // A directory gets /bin/qmake appended, while a file named qmake or qmake.exe is kept as
        // it is.
        QTest::newRow("directory") << "qt"
                                   << "qt/bin/qmake";
        QTest::newRow("qmake") << "qt/bin/qmake"
                               << "qt/bin/qmake";
        QTest::newRow("qmake.exe") << "qt/bin/qmake.exe"
                                   << "qt/bin/qmake.exe";
        // The name match is case-sensitive, so "QMAKE" is taken as a directory.
        QTest::newRow("other case") << "qt/bin/QMAKE"
                                    << "qt/bin/QMAKE/bin/qmake";
        // The path is cleaned first, so "qt/./lib/../" becomes "qt".
        QTest::newRow("not clean") << "qt/./lib/../"
                                   << "qt/bin/qmake";
    }

    void qmakePathForms()
    {
        QFETCH(QString, argument);
        QFETCH(QString, qmake);
        QVERIFY(
            create(QStringLiteral("RegisterQtInLumideskV23"), args(argument))->performOperation());
        QCOMPARE(qmakes(read()), QStringList { path(qmake) });
        // Undo finds it by any form of the same path.
        QVERIFY(create(QStringLiteral("RegisterQtInLumideskQNX"), args(qmake))->undoOperation());
        QVERIFY(qmakes(read()).isEmpty());
    }

    // Perform appends after the counted entries and carries nothing else over.
    void appendsAfterTheCountedEntries_data()
    {
        QTest::addColumn<QVariantMap>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<int>("newIndex");

        // With a count of 2, "QtVersion.2" and "Other" are dropped and the new entry takes index
        // 2.
        QTest::newRow("entry beyond the count dropped")
            << QVariantMap { { "QtVersion.Count", 2 },
                             { "Version", 1 },
                             { "QtVersion.0", entry("/a/bin/qmake") },
                             { "QtVersion.1", entry("/b/bin/qmake") },
                             { "QtVersion.2", entry("/c/bin/qmake") },
                             { "Other", 1 } }
            << QStringList { "/a/bin/qmake", "/b/bin/qmake", "new" } << 2;
        // No count counts as 0, so the new entry replaces "QtVersion.0".
        QTest::newRow("no count") << QVariantMap { { "Version", 1 },
                                                   { "QtVersion.0", entry("/a/bin/qmake") } }
                                  << QStringList { "new" } << 0;
        // A count of 2 with no entries puts the new entry at index 2 and leaves 0 and 1 absent.
        QTest::newRow("only the count")
            << QVariantMap { { "QtVersion.Count", 2 }, { "Version", 1 } }
            << QStringList { QString(), QString(), "new" } << 2;
    }

    void appendsAfterTheCountedEntries()
    {
        QFETCH(QVariantMap, before);
        QFETCH(QStringList, after);
        QFETCH(int, newIndex);
        write(before);

        QVERIFY(create(QStringLiteral("RegisterQtInLumideskV23"), args(QStringLiteral("qt")))
                    ->performOperation());
        after.replaceInStrings(QRegularExpression(QStringLiteral("^new$")),
                               path(QStringLiteral("qt/bin/qmake")));
        const QVariantMap values = read();
        QCOMPARE(qmakes(values), after);
        QStringList keys;
        // The expected keys are the present entries followed by Count and Version, which is
        // QVariantMap's sorted key order for these few entries.
        for (int i = 0; i < after.size(); ++i) {
            if (!after.at(i).isEmpty())
                keys.append(QStringLiteral("QtVersion.%1").arg(i));
        }
        keys << QStringLiteral("QtVersion.Count") << QStringLiteral("Version");
        QCOMPARE(values.keys(), keys);
        QVERIFY(values.contains(QStringLiteral("QtVersion.%1").arg(newIndex)));
    }

    // Undo drops every entry of the qmake, whoever wrote it, and renumbers the rest.
    void undoRemovesAndRenumbers()
    {
        // "two" is registered twice, so undo has two entries to remove.
        for (const char *qt : { "one", "two", "two", "three" }) {
            QVERIFY(create(QStringLiteral("RegisterQtInLumideskV23"), args(QLatin1String(qt)))
                        ->performOperation());
        }
        QCOMPARE(qmakes(read()).size(), 4);

        // Undo removes both "two" entries, moves "three" down to index 1 and sets the count to 2.
        QVERIFY(create(QStringLiteral("RegisterQtInLumideskV23"), args(QStringLiteral("two")))
                    ->undoOperation());
        const QVariantMap values = read();
        QCOMPARE(qmakes(values),
                 QStringList({ path(QStringLiteral("one/bin/qmake")),
                               path(QStringLiteral("three/bin/qmake")) }));
        QCOMPARE(values.value(QStringLiteral("QtVersion.Count")), QVariant(2));
        QVERIFY(!values.contains(QStringLiteral("QtVersion.2")));
    }

    void versionOfTheFile()
    {
        write({ { "QtVersion.Count", 1 },
                { "Version", 2 },
                { "QtVersion.0", entry("/a/bin/qmake") } });
        QVERIFY(create(QStringLiteral("RegisterQtInLumideskV23"), args(QStringLiteral("qt")))
                    ->performOperation());
        // Perform always writes Version 1, even over a file that had 2.
        QCOMPARE(read().value(QStringLiteral("Version")), QVariant(1));

        write({ { "QtVersion.Count", 1 },
                { "Version", 2 },
                { "QtVersion.0", entry("/a/bin/qmake") } });
        QVERIFY(create(QStringLiteral("RegisterQtInLumideskV23"), args(QStringLiteral("qt")))
                    ->undoOperation());
        // An undo that matches no entry leaves Version 2 and the other qmake's entry in place.
        QCOMPARE(read().value(QStringLiteral("Version")), QVariant(2));
        QCOMPARE(qmakes(read()), QStringList { QStringLiteral("/a/bin/qmake") });
    }

    // The user's Qt versions must not vanish because the file could not be read; undo leaves
    // such a file alone.
    void keepsADamagedFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not well-formed") << QByteArray("<lumidesk><data>");
        QTest::newRow("other root") << QByteArray("<qtversions/>");
    }

    void keepsADamagedFile()
    {
        QFETCH(QByteArray, content);
        QVERIFY(KwTest::writeFile(file(), content));

        // Undo leaves an unreadable file byte for byte as it is and makes no backup.
        QVERIFY(create(QStringLiteral("RegisterQtInLumideskV23"), args(QStringLiteral("qt")))
                    ->undoOperation());
        QCOMPARE(KwTest::readFile(file()), content);
        QVERIFY(!QFileInfo::exists(file() + QStringLiteral(".bak")));

        KwTest::MessageCapture capture(QtWarningMsg);
        auto op = create(QStringLiteral("RegisterQtInLumideskV23"), args(QStringLiteral("qt")));
        // Perform copies the unreadable file to ".bak", names the backup in a warning, and writes
        // a new file holding only its own entry.
        QVERIFY2(op->performOperation(), qPrintable(op->errorString()));
        QCOMPARE(KwTest::readFile(file() + QStringLiteral(".bak")), content);
        QVERIFY(capture.text().contains(file() + QStringLiteral(".bak")));
        QCOMPARE(qmakes(read()), QStringList { path(QStringLiteral("qt/bin/qmake")) });
    }

    void refusesWrongCalls_data()
    {
        KwTest::LumideskFixture::addFailureColumns();

        for (const char *name : { "RegisterQtInLumideskV23", "RegisterQtInLumideskQNX" }) {
            for (bool undo : { false, true }) {
                const char *phase = undo ? "undo" : "perform";
                // Three arguments give error 1 in both phases and for both operations.
                QTest::addRow("%s 3 %s", name, phase)
                    << name << QStringList { "a", "b", "c" } << true << undo << 1
                    << QStringLiteral("Invalid arguments in %1: 3 arguments given, minimum 4 "
                                      "expected.")
                           .arg(QLatin1String(name));
                // Without a core, error 128 comes before the file is touched.
                QTest::addRow("%s without core %s", name, phase)
                    << name << QStringList { "a", "b", "c", "d" } << false << undo << 128
                    << QStringLiteral("Needed installer object in \"%1\" operation is empty.")
                           .arg(QLatin1String(name));
            }
        }
    }

    void refusesWrongCalls()
    {
        m_fixture.verifyFailure();
        // No refused call creates the settings file.
        QVERIFY(!QFileInfo::exists(file()));
    }

    void valueOfTheFile()
    {
        // With no file value set, perform fails with 128.
        m_fixture.setValue(QStringLiteral("LumideskInstallerQtVersionFile"), QString());
        auto op = create(QStringLiteral("RegisterQtInLumideskQNX"), args(QStringLiteral("qt")));
        QVERIFY(!op->performOperation());
        QCOMPARE(op->error(), 128);
        QCOMPARE(op->errorString(),
                 QStringLiteral("There is no value set for LumideskInstallerQtVersionFile on the "
                                "installer object."));

        // Undo finds the file inside the IDE bundle of the target directory.
        const QString bundleFile = m_fixture.bundleFile(QStringLiteral("qtversion.xml"));
        m_fixture.setValue(QStringLiteral("LumideskInstallerQtVersionFile"), bundleFile);
        QVERIFY(create(QStringLiteral("RegisterQtInLumideskQNX"), args(QStringLiteral("qt")))
                    ->performOperation());
        m_fixture.setValue(QStringLiteral("LumideskInstallerQtVersionFile"), QString());
        QVERIFY(create(QStringLiteral("RegisterQtInLumideskQNX"), args(QStringLiteral("qt")))
                    ->undoOperation());
        QCOMPARE(read(bundleFile).value(QStringLiteral("QtVersion.Count")), QVariant(0));
    }

    void reportsAFailedWrite()
    {
        // The file's folder cannot be made: its parent is a file.
        QVERIFY(KwTest::writeFile(path(QStringLiteral("ide")), "a file"));
        auto op = create(QStringLiteral("RegisterQtInLumideskV23"), args(QStringLiteral("qt")));
        QVERIFY(!op->performOperation());
        QCOMPARE(op->error(), 128);
        QVERIFY2(op->errorString().startsWith(
                     QStringLiteral("Could not write the Qt versions file %1: ").arg(file())),
                 qPrintable(op->errorString()));
    }
};

QTEST_GUILESS_MAIN(tst_QtVersionOperations)

#include "tst_qtversionoperations.moc"
