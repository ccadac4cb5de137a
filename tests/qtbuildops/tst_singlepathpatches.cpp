/*
 * Tests five operations that each set one path in a Qt build. Three of them patch a marker string
 * inside libQtCore.so in a given folder. The other two change a value that qmake -query reports
 * and, when bin/qt.conf exists, the matching key under [Paths]. Each test gets a fresh folder,
 * builds its input with writeFile or FakeQtBuild, runs performOperation, and then checks the error
 * code, the error text and the files. In these tests, error 1 means the arguments were bad and 128
 * means the work failed, and a failed run must leave the files as they were.
 */
#include "installer/qtbuildops/qtpatch.h"
#include "installer/qtbuildops/setdemospathonqtoperation.h"
#include "installer/qtbuildops/setexamplespathonqtoperation.h"
#include "installer/qtbuildops/setimportspathonqtcoreoperation.h"
#include "installer/qtbuildops/setpathonqtcoreoperation.h"
#include "installer/qtbuildops/setpluginpathonqtcoreoperation.h"

#include "common/testfolder.h"
#include "common/testutils.h"
#include "qtbuildops/fakeqtbuild.h"

#include <QFile>
#include <QSettings>
#include <QTest>

#include <memory>

using KwTest::FakeQtBuild;
using KwTest::readFile;
using KwTest::writeFile;

namespace {

// Any name that matches none of the first four falls through to SetExamplesPathOnQtOperation. This
// is why wrongArgumentCount compares operation->name() with the row's name: a misspelt row would
// otherwise test the wrong operation.
std::unique_ptr<VexoUpdater::UpdateOperation> create(const QString &name)
{
    if (name == QLatin1String("SetPathOnQtCore"))
        return std::make_unique<Pakmor::SetPathOnQtCoreOperation>();
    if (name == QLatin1String("SetPluginPathOnQtCore"))
        return std::make_unique<Pakmor::SetPluginPathOnQtCoreOperation>();
    if (name == QLatin1String("SetImportsPathOnQtCore"))
        return std::make_unique<Pakmor::SetImportsPathOnQtCoreOperation>();
    if (name == QLatin1String("SetDemosPathOnQt"))
        return std::make_unique<Pakmor::SetDemosPathOnQtOperation>();
    return std::make_unique<Pakmor::SetExamplesPathOnQtOperation>();
}

// The arguments of a library operation: the directory, for SetPathOnQtCore the marker name,
// and the new value.
QStringList libraryArguments(const QString &name, const QString &dir, const QByteArray &marker,
                             const QString &value)
{
    // Only SetPathOnQtCore is told which marker to patch. The plugin and imports operations take
    // just the folder and the value, and patch qt_plugpath and qt_impspath on their own (see
    // libraryOperations_data).
    if (name == QLatin1String("SetPathOnQtCore"))
        return { dir, QString::fromLatin1(marker), value };
    return { dir, value };
}

} // namespace

class tst_SinglePathPatches : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QTest runs init before every test function and every data row, so no row sees files left by
    // another.
    void init() { QVERIFY(m_folder.renew()); }

    void wrongArgumentCount_data();
    void wrongArgumentCount();
    void unknownMarkerName();
    void libraryOperations_data();
    void libraryOperations();
    void libraryLeftAlone_data();
    void libraryLeftAlone();
    void libraryValueReachingPastItsSpace();
    void libraryValueTooLong();
    void qmakeOperations_data();
    void qmakeOperations();
    void qmakeOperationQtConfNotWritable();
    void qmakeOperationWithoutQmake();
    void qmakeOperationValueTooLong();

private:
    // Library tests pass this file's folder (lib) as the directory argument, and expect the
    // operation to find libQtCore.so there.
    QString library() const { return m_folder.filePath(QStringLiteral("lib/libQtCore.so")); }
    QString qtDir() const { return m_folder.filePath(QStringLiteral("qt")); }

    KwTest::TestFolder m_folder;
};

void tst_SinglePathPatches::wrongArgumentCount_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("expected");

    // SetPathOnQtCore needs exactly 3 arguments (folder, marker, value) and the others exactly 2;
    // the rows try counts both below and above these.
    QTest::newRow("SetPathOnQtCore, 2") << "SetPathOnQtCore" << 2 << 3;
    QTest::newRow("SetPathOnQtCore, 4") << "SetPathOnQtCore" << 4 << 3;
    QTest::newRow("SetPluginPathOnQtCore, 3") << "SetPluginPathOnQtCore" << 3 << 2;
    QTest::newRow("SetImportsPathOnQtCore, 1") << "SetImportsPathOnQtCore" << 1 << 2;
    QTest::newRow("SetDemosPathOnQt, 3") << "SetDemosPathOnQt" << 3 << 2;
    QTest::newRow("SetExamplesPathOnQt, 0") << "SetExamplesPathOnQt" << 0 << 2;
}

void tst_SinglePathPatches::wrongArgumentCount()
{
    QFETCH(QString, name);
    QFETCH(int, count);
    QFETCH(int, expected);

    const auto operation = create(name);
    QCOMPARE(operation->name(), name);
    QStringList arguments;
    for (int i = 0; i < count; ++i)
        arguments << m_folder.path();
    operation->setArguments(arguments);
    QVERIFY(!operation->performOperation());
    QCOMPARE(operation->error(), 1);
    QCOMPARE(operation->errorString(),
             QStringLiteral("Invalid arguments in %1: %2 arguments given, exactly %3 expected.")
                 .arg(name)
                 .arg(count)
                 .arg(expected));
}

void tst_SinglePathPatches::unknownMarkerName()
{
    Pakmor::SetPathOnQtCoreOperation operation;
    // The same marker spelled in lower case, qt_docspath, is accepted in libraryOperations, so
    // this upper-case name shows that names are compared case-sensitively.
    operation.setArguments({ m_folder.path(), QStringLiteral("QT_PLUGPATH"), "/x" });
    QVERIFY(!operation.performOperation());
    QCOMPARE(operation.error(), 1);
    QCOMPARE(operation.errorString(),
             QStringLiteral("The second type/value needs to be one of: qt_prfxpath, "
                            "qt_docspath, qt_hdrspath, qt_libspath, qt_binspath, qt_plugpath, "
                            "qt_impspath, qt_datapath, qt_trnspath, qt_xmplpath, qt_demopath"));
}

void tst_SinglePathPatches::libraryOperations_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("marker");

    QTest::newRow("SetPathOnQtCore") << "SetPathOnQtCore" << QByteArray("qt_docspath");
    QTest::newRow("SetPluginPathOnQtCore") << "SetPluginPathOnQtCore" << QByteArray("qt_plugpath");
    QTest::newRow("SetImportsPathOnQtCore")
        << "SetImportsPathOnQtCore" << QByteArray("qt_impspath");
}

void tst_SinglePathPatches::libraryOperations()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, marker);

    // The old string runs from the marker over the 20-byte value and its NUL to the 12 bytes
    // after it: 45 bytes, which the 10-byte value and 23 NULs replace. What follows stays.
    const QByteArray value20("/build/qt-4.8/plugin"); // 20 bytes
    // The markers here are all 11 bytes. The old range is 11 + '=' + 20 + NUL + 12 = 45 bytes, and
    // the new one is 11 + '=' + 10 + 23 NULs = 45, so TAIL keeps its offset. The 13 NULs are the
    // value's terminator plus the 12 bytes that get cleared.
    const QByteArray before = "HEAD" + marker + '=' + value20 + QByteArray(13, '\0') + "TAIL";
    QVERIFY(writeFile(library(), before));

    const auto operation = create(name);
    operation->setArguments(
        libraryArguments(name, QFileInfo(library()).path(), marker, QStringLiteral("/opt/qt/xy")));
    QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
    // HEAD and TAIL sit outside the 45-byte range and must come back unchanged; only the value and
    // its padding change.
    QCOMPARE(readFile(library()), "HEAD" + marker + "=/opt/qt/xy" + QByteArray(23, '\0') + "TAIL");
}

void tst_SinglePathPatches::libraryLeftAlone_data()
{
    QTest::addColumn<bool>("exists");
    QTest::newRow("no library") << false;
    QTest::newRow("library without the marker") << true;
}

void tst_SinglePathPatches::libraryLeftAlone()
{
    QFETCH(bool, exists);

    // The file holds only a qt_docspath block, so the plugin operation finds no qt_plugpath marker
    // to patch.
    const QByteArray content = FakeQtBuild::markerBlocks({ { "qt_docspath=", "/old/doc" } });
    if (exists)
        QVERIFY(writeFile(library(), content));
    else
        QVERIFY(QDir().mkpath(QFileInfo(library()).path()));

    Pakmor::SetPluginPathOnQtCoreOperation operation;
    operation.setArguments({ QFileInfo(library()).path(), QStringLiteral("/opt/qt/plugins") });
    // Both a missing library and a library without the marker count as success. No file is created
    // in the first case, and the existing bytes stay in the second.
    QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
    QCOMPARE(QFile::exists(library()), exists);
    if (exists)
        QCOMPARE(readFile(library()), content);
}

void tst_SinglePathPatches::libraryValueReachingPastItsSpace()
{
    // A value whose NUL is followed by the next string at once: the 12 bytes after the NUL
    // that the old string would clear are not padding.
    const QByteArray content = "qt_plugpath=/build/qt/plugins" + QByteArray(1, '\0')
        + "qt_impspath=/build/qt/imports" + QByteArray(16, '\0');
    QVERIFY(writeFile(library(), content));

    // The captured message text is checked for the diagnostic prefix below.
    KwTest::MessageCapture capture;
    Pakmor::SetPluginPathOnQtCoreOperation operation;
    operation.setArguments({ QFileInfo(library()).path(), QStringLiteral("/p") });
    // The old value "/build/qt/plugins" is followed by a single NUL and then "qt_impspath=".
    // Clearing 12 bytes there would overwrite the next string, so the operation must refuse with
    // 128 and leave every byte as it was.
    QVERIFY(!operation.performOperation());
    QCOMPARE(operation.error(), 128);
    QVERIFY(!operation.errorString().isEmpty());
    QVERIFY(capture.text().contains(QLatin1String("relocfix: error: ")));
    QCOMPARE(readFile(library()), content);
}

void tst_SinglePathPatches::libraryValueTooLong()
{
    const QByteArray content = FakeQtBuild::markerBlocks({ { "qt_plugpath=", "/old" } });
    QVERIFY(writeFile(library(), content));

    Pakmor::SetPluginPathOnQtCoreOperation operation;
    // 256 characters are over the limit named in the error text, "less than 255".
    operation.setArguments({ QFileInfo(library()).path(), QString(256, QLatin1Char('p')) });
    QVERIFY(!operation.performOperation());
    QCOMPARE(operation.error(), 128);
    QVERIFY(operation.errorString().contains(QLatin1String("needs to be less than 255")));
    QCOMPARE(readFile(library()), content);
}

void tst_SinglePathPatches::qmakeOperations_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("queryKey");
    QTest::addColumn<QString>("confKey");
    QTest::addColumn<bool>("qtConf");

    // queryKey is the name qmake -query reports and confKey is the key under [Paths] in qt.conf.
    // The first row checks that no qt.conf is created.
    QTest::newRow("demos, no qt.conf") << "SetDemosPathOnQt"
                                       << "QT_INSTALL_DEMOS"
                                       << "Demos" << false;
    QTest::newRow("demos, qt.conf") << "SetDemosPathOnQt"
                                    << "QT_INSTALL_DEMOS"
                                    << "Demos" << true;
    QTest::newRow("examples, qt.conf") << "SetExamplesPathOnQt"
                                       << "QT_INSTALL_EXAMPLES"
                                       << "Examples" << true;
}

void tst_SinglePathPatches::qmakeOperations()
{
    QFETCH(QString, name);
    QFETCH(QString, queryKey);
    QFETCH(QString, confKey);
    QFETCH(bool, qtConf);

    // This builds a Qt tree at qtDir whose bin/qmake is then read back with QtPatch::qmakeValues.
    QVERIFY(FakeQtBuild::create(qtDir(), QStringLiteral("lib/libQt5Core.so")));
    const QString qtConfPath = qtDir() + QLatin1String("/bin/qt.conf");
    if (qtConf)
        QVERIFY(writeFile(qtConfPath, "[Paths]\nPrefix=..\n"));

    const QString newPath = m_folder.filePath(QStringLiteral("new/place"));
    const auto operation = create(name);
    operation->setArguments({ qtDir(), newPath });
    QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));

    QByteArray output;
    const QHash<QString, QByteArray> values
        = QtPatch::qmakeValues(qtDir() + QLatin1String("/bin/qmake"), &output);
    // The new path shows up for the chosen key, but QT_INSTALL_PREFIX keeps the old prefix: only
    // the one path moves.
    QCOMPARE(values.value(queryKey), newPath.toUtf8());
    QCOMPARE(values.value(QStringLiteral("QT_INSTALL_PREFIX")), FakeQtBuild::oldPrefix());

    // A missing qt.conf stays missing. An existing one gains the key and keeps Prefix=..
    // untouched.
    QCOMPARE(QFile::exists(qtConfPath), qtConf);
    if (qtConf) {
        QSettings settings(qtConfPath, QSettings::IniFormat);
        QCOMPARE(settings.value(QStringLiteral("Paths/") + confKey).toString(), newPath);
        QCOMPARE(settings.value(QStringLiteral("Paths/Prefix")).toString(), QStringLiteral(".."));
    }
}

void tst_SinglePathPatches::qmakeOperationQtConfNotWritable()
{
    QVERIFY(FakeQtBuild::create(qtDir(), QStringLiteral("lib/libQt5Core.so")));
    // A folder where qt.conf should be: no settings file can be written there.
    const QString qtConf = qtDir() + QLatin1String("/bin/qt.conf");
    // A folder at the qt.conf path makes the settings write fail.
    QVERIFY(QDir().mkpath(qtConf));

    Pakmor::SetDemosPathOnQtOperation operation;
    operation.setArguments({ qtDir(), QStringLiteral("/opt/demos") });
    QVERIFY(!operation.performOperation());
    QCOMPARE(operation.error(), 128);
    QCOMPARE(operation.errorString(),
             QStringLiteral("Qt patch error: Can not write %1.").arg(qtConf));
    QByteArray output;
    // After the failure qmake still reports the old prefix plus "/demos", so the failed run leaves
    // no changed value that qmake shows.
    QCOMPARE(QtPatch::qmakeValues(qtDir() + QLatin1String("/bin/qmake"), &output)
                 .value(QStringLiteral("QT_INSTALL_DEMOS")),
             FakeQtBuild::oldPrefix() + "/demos");
}

void tst_SinglePathPatches::qmakeOperationWithoutQmake()
{
    // No FakeQtBuild is created here, so qtDir and its qmake do not exist. The error text must
    // name the query and end with the "not existing" output.
    const QString qmake = qtDir() + QLatin1String("/bin/qmake");
    Pakmor::SetDemosPathOnQtOperation operation;
    operation.setArguments({ qtDir(), QStringLiteral("/opt/demos") });
    QVERIFY(!operation.performOperation());
    QCOMPARE(operation.error(), 128);
    QVERIFY2(operation.errorString().startsWith(
                 QStringLiteral("The output of \n%1 -query\nis not parseable.").arg(qmake)),
             qPrintable(operation.errorString()));
    QVERIFY(operation.errorString().endsWith(
        QStringLiteral("\noutput: %1 is not existing").arg(qmake)));
}

void tst_SinglePathPatches::qmakeOperationValueTooLong()
{
    QVERIFY(FakeQtBuild::create(qtDir(), QStringLiteral("lib/libQt5Core.so")));
    // 256 characters are one more than the 255 that the message names.
    const QString path(256, QLatin1Char('e'));
    Pakmor::SetExamplesPathOnQtOperation operation;
    operation.setArguments({ qtDir(), path });
    QVERIFY(!operation.performOperation());
    QCOMPARE(operation.error(), 128);
    QCOMPARE(operation.errorString(),
             QStringLiteral("Qt patch error: new Qt example path (%1)\nneeds to be less than "
                            "255 characters.")
                 .arg(path));
}

// QTEST_GUILESS_MAIN runs the tests without a GUI application; the .moc include is needed because
// a Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(tst_SinglePathPatches)
#include "tst_singlepathpatches.moc"
