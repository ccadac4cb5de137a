/*
 * Runs QtPatchOperation end to end on FakeQtBuild trees in a temporary folder, with a
 * PackageManagerCore from EngineFixture passed as the operation's "installer" value. initTestCase
 * registers the compiled-in patch lists and points MachOTools at an otool script that exits
 * quietly, so the install-name step finds nothing; cleanupTestCase clears that setting. Each test
 * builds a tree, runs performOperation through operation(), and checks the error code and text. It
 * then asks the tree's qmake for its paths through QtPatch::qmakeValues and reads files back.
 * Refused runs also check that qmake still reports the old prefix.
 */
#include "installer/core/packagemanagercore.h"
#include "installer/qtbuildops/machotools.h"
#include "installer/qtbuildops/qtpatch.h"
#include "installer/qtbuildops/qtpatchoperation.h"

#include "updater/files/fileaccess.h"

#include "common/enginefixture.h"
#include "common/testfolder.h"
#include "common/testutils.h"
#include "qtbuildops/fakeqtbuild.h"

#include <QDir>
#include <QFile>
#include <QResource>
#include <QTest>

using KwTest::FakeQtBuild;
using KwTest::readFile;
using KwTest::writeExecutable;
using KwTest::writeFile;

class tst_QtPatchOperation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Registers the :/files-to-patch-* resources that the operation and patchLists read; the
        // test expects this call to return 1.
        QCOMPARE(qInitResources_patch_file_lists(), 1);
        QVERIFY(m_tools.renew());
        // The install-name step has its own test; here it only has to find no Mach-O files.
        const QString otool = m_tools.filePath(QStringLiteral("otool"));
        QVERIFY(writeExecutable(otool, "#!/bin/sh\nexit 0\n"));
        // From here on MachOTools runs this script whenever it needs otool; cleanupTestCase resets
        // it with an empty path.
        Pakmor::MachOTools::setProgram(QStringLiteral("otool"), otool);
    }
    void cleanupTestCase() { Pakmor::MachOTools::setProgram(QStringLiteral("otool"), QString()); }

    void init()
    {
        QVERIFY(m_folder.renew());
        // A fresh core per test, tied to the renewed folder; cleanup drops it after the test.
        m_core = KwTest::EngineFixture::engine(KwTest::EngineFixture::InstallerMarker,
                                               m_folder.path());
    }
    void cleanup() { m_core.reset(); }

    void patchLists_data();
    void patchLists();
    void patchesFakeBuild_data();
    void patchesFakeBuild();
    void refusedArguments_data();
    void refusedArguments();
    void refusesTooLongDirectory();
    void refusesValuesOutgrowingTheirSpace();
    void failedTextWriteFails();
    void needsInstaller();
    void patchesNothingALinkLeadsOutsideTo_data();
    void patchesNothingALinkLeadsOutsideTo();

private:
    QString qtDir() const { return m_folder.filePath(QStringLiteral("Qt/5.15")); }

    Pakmor::QtPatchOperation *operation(const QStringList &arguments)
    {
        // Any earlier operation is destroyed first, so only the latest one is alive; the core
        // pointer goes in as the installer value, which needsInstaller clears again.
        m_operation.reset(new Pakmor::QtPatchOperation);
        m_operation->setArguments(arguments);
        m_operation->setValue(QStringLiteral("installer"), QVariant::fromValue(m_core.get()));
        return m_operation.get();
    }

    QHash<QString, QByteArray> query(const QString &dir) const
    {
        QByteArray output;
        // Runs the tree's bin/qmake and returns the parsed values; the raw output is discarded.
        return QtPatch::qmakeValues(dir + QLatin1String("/bin/qmake"), &output);
    }

    KwTest::TestFolder m_tools;
    KwTest::TestFolder m_folder;
    std::unique_ptr<Pakmor::PackageManagerCore> m_core;
    std::unique_ptr<Pakmor::QtPatchOperation> m_operation;
};

void tst_QtPatchOperation::patchLists_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("firstBinary");
    QTest::addColumn<QString>("lastText");

    QTest::newRow("windows") << ":/files-to-patch-windows"
                             << "bin/qmake.exe"
                             << "lib/prl.txt";
    QTest::newRow("linux") << ":/files-to-patch-linux"
                           << "bin/qmake"
                           << "mkspecs/default-host/qmake.conf";
    QTest::newRow("macx") << ":/files-to-patch-macx"
                          << "bin/qmake"
                          << "mkspecs/default-host/qmake.conf";
}

void tst_QtPatchOperation::patchLists()
{
    QFETCH(QString, list);
    QFETCH(QString, firstBinary);
    QFETCH(QString, lastText);

    const QResource resource(list);
    QVERIFY(resource.isValid());
    // The lists are stored uncompressed, so their bytes can be read as plain text.
    QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);
    const QByteArray content = readFile(list);
    // A list ends with a newline, starts with the binaries, and has a "%%" line followed by text
    // patterns that include "*.pc".
    QVERIFY(content.endsWith('\n'));
    const QStringList lines
        = QString::fromUtf8(content).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.first(), firstBinary);
    QVERIFY(lines.contains(QStringLiteral("%%")));
    QVERIFY(lines.mid(lines.indexOf(QStringLiteral("%%"))).contains(QStringLiteral("*.pc")));
    QCOMPARE(lines.last(), lastText);
}

void tst_QtPatchOperation::patchesFakeBuild_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("library");

    QTest::newRow("linux") << "linux"
                           << "lib/libQt5Core.so";
    QTest::newRow("mac") << "mac"
                         << "lib/QtCore.framework/QtCore";
}

void tst_QtPatchOperation::patchesFakeBuild()
{
    QFETCH(QString, type);
    QFETCH(QString, library);

    QVERIFY(FakeQtBuild::create(qtDir(), library));
    const QByteArray unpatchedLibrary = readFile(qtDir() + QLatin1Char('/') + library);

    // The two arguments are the platform type and the Qt directory to patch to.
    Pakmor::QtPatchOperation *patch = operation({ type, qtDir() });
    QVERIFY2(patch->performOperation(), qPrintable(patch->errorString()));
    QCOMPARE(patch->error(), 0);

    // The patched qmake answers with the new paths.
    const QByteArray dir = qtDir().toUtf8();
    const QHash<QString, QByteArray> values = query(qtDir());
    // Every path qmake reports is now under the new directory; QT_INSTALL_DATA is dir + "/" with
    // its trailing slash, and QT_INSTALL_QML is not reported at all.
    QCOMPARE(values.value(QStringLiteral("QT_INSTALL_PREFIX")), dir);
    QCOMPARE(values.value(QStringLiteral("QT_INSTALL_ARCHDATA")), dir);
    QCOMPARE(values.value(QStringLiteral("QT_INSTALL_DOCS")), dir + "/doc");
    QCOMPARE(values.value(QStringLiteral("QT_INSTALL_LIBEXECS")), dir + "/libexec");
    QCOMPARE(values.value(QStringLiteral("QT_INSTALL_DATA")), dir + "/");
    QCOMPARE(values.value(QStringLiteral("QT_INSTALL_TRANSLATIONS")), dir + "/translations");
    QCOMPARE(values.value(QStringLiteral("QT_INSTALL_EXAMPLES")), dir + "/examples");
    QCOMPARE(values.value(QStringLiteral("QT_HOST_BINS")), dir + "/bin");
    QCOMPARE(values.value(QStringLiteral("QT_HOST_DATA")), dir);
    QVERIFY(!values.contains(QStringLiteral("QT_INSTALL_QML")));

    const QByteArray patched = readFile(qtDir() + QLatin1Char('/') + library);
    // Binary patching writes in place with padding, so the library keeps its exact size.
    QCOMPARE(patched.size(), unpatchedLibrary.size());
    QCOMPARE(FakeQtBuild::markerValue(patched, "qt_prfxpath="), dir);
    QCOMPARE(FakeQtBuild::markerValue(patched, "qt_docspath="), dir + "/doc");
    QCOMPARE(FakeQtBuild::markerValue(patched, "qt_plugpath="), dir + "/plugins");
    QCOMPARE(FakeQtBuild::markerValue(patched, "qt_datapath="), dir + "/");
    // qmake does not report this one, so nobody knows its old value: it is left alone.
    QCOMPARE(FakeQtBuild::markerValue(patched, "qt_qml2path="), FakeQtBuild::oldPrefix() + "/qml");
    // The bytes after the marker blocks survive untouched.
    QVERIFY(patched.endsWith("end of QtCore"));

    // For each listed text file the old prefix is replaced by the new directory in both its slash
    // and backslash forms.
    for (const auto &file : FakeQtBuild::textFiles()) {
        QByteArray expected = file.second;
        QByteArray backslashed = FakeQtBuild::oldPrefix();
        backslashed.replace('/', '\\');
        expected.replace(FakeQtBuild::oldPrefix(), dir).replace(backslashed, dir);
        QCOMPARE(readFile(qtDir() + QLatin1Char('/') + file.first), expected);
    }
    // A file no list names keeps the old prefix.
    QCOMPARE(readFile(qtDir() + QLatin1Char('/') + FakeQtBuild::unlistedFile()),
             "built in " + FakeQtBuild::oldPrefix() + "\n");
}

void tst_QtPatchOperation::refusedArguments_data()
{
    QTest::addColumn<bool>("build");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text");

    const QString dir = QStringLiteral("<qt>");
    // Wrong argument counts give error 1; every later refusal uses 128.
    QTest::newRow("one argument") << false << QStringList { "linux" } << 1
                                  << "Invalid arguments in QtPatch: 1 arguments given, 2 expected.";
    QTest::newRow("three arguments")
        << false << QStringList { "linux", dir, "x" } << 1
        << "Invalid arguments in QtPatch: 3 arguments given, 2 expected.";
    QTest::newRow("unknown type")
        << false << QStringList { "solaris", dir } << 1
        << "First argument should be 'linux', 'mac' or 'windows'. No other type is supported "
           "at this time.";
    QTest::newRow("no qmake") << false << QStringList { "linux", dir } << 128
                              << "QMake from the current Qt version \n(<qt>/bin/qmake)is not "
                                 "existing. Please file a bugreport with this dialog at ";
    // The type is matched case-sensitively: "Mac" gets past the first check but finds no list, and
    // the error names no file.
    QTest::newRow("type in other letter case")
        << true << QStringList { "Mac", dir } << 128 << "Qt patch error: Can not open .(";
    // This type gets past the first-argument check, yet no resource exists for it, so opening the
    // list fails.
    QTest::newRow("type without a list")
        << true << QStringList { "linux-emb-arm", dir } << 128
        << "Qt patch error: Can not open :/files-to-patch-linux-emb-arm.(";
}

void tst_QtPatchOperation::refusedArguments()
{
    QFETCH(bool, build);
    QFETCH(QStringList, arguments);
    QFETCH(int, error);
    QFETCH(QString, text);

    if (build)
        QVERIFY(FakeQtBuild::create(qtDir(), QStringLiteral("lib/libQt5Core.so")));
    // The placeholder is swapped for the real directory in both the arguments and the expected
    // text.
    arguments.replaceInStrings(QStringLiteral("<qt>"), qtDir());
    text.replace(QStringLiteral("<qt>"), qtDir());

    Pakmor::QtPatchOperation *patch = operation(arguments);
    QVERIFY(!patch->performOperation());
    QCOMPARE(patch->error(), error);
    QVERIFY2(patch->errorString().startsWith(text), qPrintable(patch->errorString()));
    // A refused run on a built tree leaves qmake reporting the old prefix.
    if (build) {
        QCOMPARE(query(qtDir()).value(QStringLiteral("QT_INSTALL_PREFIX")),
                 FakeQtBuild::oldPrefix());
    }
}

void tst_QtPatchOperation::refusesTooLongDirectory()
{
    QString dir = m_folder.path() + QLatin1Char('/');
    // Padded with 'q' up to exactly 256 UTF-8 bytes, which is refused, while the next test shows
    // that 255 passes the length check.
    dir += QString(256 - dir.size(), QLatin1Char('q'));
    QCOMPARE(dir.toUtf8().size(), 256);
    QVERIFY(FakeQtBuild::create(dir, QStringLiteral("lib/libQt5Core.so")));

    Pakmor::QtPatchOperation *patch = operation({ QStringLiteral("linux"), dir });
    QVERIFY(!patch->performOperation());
    QCOMPARE(patch->error(), 128);
    QCOMPARE(patch->errorString(),
             QStringLiteral("Qt patch error: new Qt dir(%1)\nneeds to be less than 255 "
                            "characters.")
                 .arg(dir));
    // The refusal comes before any patching, so qmake still reports the old prefix.
    QCOMPARE(query(dir).value(QStringLiteral("QT_INSTALL_PREFIX")), FakeQtBuild::oldPrefix());
}

void tst_QtPatchOperation::refusesValuesOutgrowingTheirSpace()
{
    // 255 bytes pass the length check, but with "/translations" the value no longer fits
    // into the 268 bytes of its marker block: the next marker must stay intact.
    QString dir = m_folder.path() + QLatin1Char('/');
    dir += QString(255 - dir.size(), QLatin1Char('q'));
    QVERIFY(FakeQtBuild::create(dir, QStringLiteral("lib/libQt5Core.so")));

    KwTest::MessageCapture capture;
    Pakmor::QtPatchOperation *patch = operation({ QStringLiteral("linux"), dir });
    QVERIFY(!patch->performOperation());
    QCOMPARE(patch->error(), 128);
    // The failing file is bin/qmake, which the error names.
    QVERIFY2(patch->errorString().startsWith(
                 QStringLiteral("Qt patch error: Can not patch %1/bin/qmake.(").arg(dir)),
             qPrintable(patch->errorString()));
    QVERIFY(capture.text().contains(QLatin1String("relocfix: error: ")));

    const QHash<QString, QByteArray> values = query(dir);
    // qmake still reports the old translations and examples paths after the refused value.
    QCOMPARE(values.value(QStringLiteral("QT_INSTALL_TRANSLATIONS")),
             FakeQtBuild::oldPrefix() + "/translations");
    QCOMPARE(values.value(QStringLiteral("QT_INSTALL_EXAMPLES")),
             FakeQtBuild::oldPrefix() + "/examples");
    // Files after the failing one are not touched.
    QCOMPARE(readFile(dir + QLatin1String("/lib/libQt5Core.so")), FakeQtBuild::library());
}

void tst_QtPatchOperation::failedTextWriteFails()
{
    QVERIFY(FakeQtBuild::create(qtDir(), QStringLiteral("lib/libQt5Core.so")));
    // No temporary file can be made beside a name this long.
    const QString longName = qtDir() + QLatin1String("/lib/pkgconfig/")
        + QString(250, QLatin1Char('p')) + QLatin1String(".pc");
    // The .pc file holds the old prefix, so the operation has to rewrite it and the write fails.
    QVERIFY(writeFile(longName, "prefix=" + FakeQtBuild::oldPrefix() + "\n"));

    Pakmor::QtPatchOperation *patch = operation({ QStringLiteral("linux"), qtDir() });
    QVERIFY(!patch->performOperation());
    QCOMPARE(patch->error(), 128);
    QVERIFY2(patch->errorString().startsWith(
                 QStringLiteral("Qt patch error: Can not patch %1.(").arg(longName)),
             qPrintable(patch->errorString()));
    // The failed text file keeps its old content.
    QCOMPARE(readFile(longName), "prefix=" + FakeQtBuild::oldPrefix() + "\n");
}

void tst_QtPatchOperation::needsInstaller()
{
    QVERIFY(FakeQtBuild::create(qtDir(), QStringLiteral("lib/libQt5Core.so")));
    Pakmor::QtPatchOperation *patch = operation({ QStringLiteral("linux"), qtDir() });
    // Without the installer value the operation stops with error 128 before patching.
    patch->clearValue(QStringLiteral("installer"));
    QVERIFY(!patch->performOperation());
    QCOMPARE(patch->error(), 128);
    QCOMPARE(patch->errorString(),
             QStringLiteral("Needed installer object in \"QtPatch\" operation is empty."));
}

void tst_QtPatchOperation::patchesNothingALinkLeadsOutsideTo_data()
{
    // Each row moves this file away and leaves a link at its old path.
    QTest::addColumn<QString>("link"); // relative to the Qt folder, a file of the build there
    QTest::addColumn<bool>("outside"); // else it leads to a copy beside it, named "<link>.5"
    QTest::newRow("the library") << "lib/libQt5Core.so" << true;
    QTest::newRow("a text file the list names") << "mkspecs/default-host/qmake.conf" << true;
    QTest::newRow("the library, to its versioned name") << "lib/libQt5Core.so" << false;
}

void tst_QtPatchOperation::patchesNothingALinkLeadsOutsideTo()
{
    QFETCH(QString, link);
    QFETCH(bool, outside);

    QVERIFY(FakeQtBuild::create(qtDir(), QStringLiteral("lib/libQt5Core.so")));
    // The build's file moved to where the link leads, outside the installation or beside it.
    const QString path = qtDir() + QLatin1Char('/') + link;
    const QString elsewhere = m_folder.filePath(QStringLiteral("outside"));
    // The file goes either under "outside" at the same relative path, or next to its old path with
    // ".5" appended.
    const QString moved
        = outside ? elsewhere + QLatin1Char('/') + link : path + QLatin1String(".5");
    QVERIFY(QDir().mkpath(QFileInfo(moved).path()));
    QVERIFY(QFile::rename(path, moved));
    // An outside target gets an absolute link; a target beside it gets a relative link to its bare
    // file name.
    QVERIFY(QFile::link(outside ? moved : QFileInfo(moved).fileName(), path));
    // A snapshot of everything under "outside", compared after the run to prove nothing there
    // changed.
    const QMap<QString, QString> before = KwTest::entriesBelow(elsewhere);

    // The installation folder is set to Qt only for this run and reset afterwards, so other tests
    // run without it.
    FileAccess::setInstallationFolder(m_folder.filePath(QStringLiteral("Qt")));
    Pakmor::QtPatchOperation *patch = operation({ QStringLiteral("linux"), qtDir() });
    const bool done = patch->performOperation();
    FileAccess::setInstallationFolder(QString());

    // Nothing outside changes, and the step says why it did not patch; a link inside leads to
    // what the patch rewrites.
    QCOMPARE(KwTest::entriesBelow(elsewhere), before);
    // The run succeeds exactly when the link stays inside; otherwise it fails and its error text
    // is printed.
    QVERIFY2(done != outside, qPrintable(patch->errorString()));
    QCOMPARE(QFileInfo(path).isSymLink(), true);
    if (!outside) {
        // A link that stays inside leads to the ".5" copy, which receives the new prefix.
        QCOMPARE(FakeQtBuild::markerValue(readFile(moved), "qt_prfxpath="), qtDir().toUtf8());
    }
}

QTEST_MAIN(tst_QtPatchOperation)
#include "tst_qtpatchoperation.moc"
