/*
 * Tests two process operations by their perform and undo results, error codes and texts. The
 * stop-process operation takes one comma-separated list of program names. On undo it reports which
 * of them are running, matched by full path, file name or the part before a dot. The test program
 * itself and a copied sleep program serve as the running processes. The self-restart operation
 * reads the engine stored under scInstaller and turns on a static restart-on-quit flag that undo
 * turns off again.
 */
#include "installer/operations/fakestopprocessforupdateoperation.h"
#include "installer/operations/selfrestartoperation.h"

#include "common/enginefixture.h"
#include "common/testfolder.h"
#include "installer/config/constants.h"
#include "installer/core/packagemanagercore.h"
#include "updater/files/vexoselfrestarter.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

using namespace Pakmor;

class tst_ProcessOperations : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fakeStopProcess_data()
    {
        // This test program is a running process: its path, file name and base name all match.
        const QString self = QCoreApplication::applicationFilePath();
        const QString file = QFileInfo(self).fileName();
        QTest::addColumn<QString>("argument");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");

        QTest::newRow("empty") << "" << 0 << "";
        QTest::newRow("only commas") << ",,," << 0 << "";
        QTest::newRow("not running") << "kw-no-such-program,other" << 0 << "";
        // The list holds the file name twice and the full path twice; the expected message names
        // each spelling once, and the absent program not at all.
        QTest::newRow("running, three spellings and a duplicate")
            << QString("%1,%2,%1,kw-no-such-program,%3").arg(file, self, self) << 128
            << "These processes should be stopped to continue:\n\n" + self + "\n" + file;
    }

    void fakeStopProcess()
    {
        QFETCH(QString, argument);
        QFETCH(int, code);
        QFETCH(QString, text);
        FakeStopProcessForUpdateOperation op;
        op.setArguments({ argument });
        // Perform succeeds in every row; the running programs are reported only by undo.
        QVERIFY(op.performOperation());
        // A stale error set before undo must be replaced: rows where nothing runs expect code 0
        // and an empty text, not 5 and stale.
        op.setError(5, "stale");
        const bool undone = op.undoOperation();
        QCOMPARE(op.error(), code);
        QCOMPARE(op.errorString(), text);
        // Undo returns true only when no name is left once the commas go: "not running" gives
        // false with code 0, while ",,," gives true.
        QCOMPARE(undone, argument.remove(',').isEmpty());
    }

    void fakeStopProcessBaseNameAndArgumentCount()
    {
        // A program whose file name has a dot is found by the part before it.
        KwTest::TestFolder folder;
        QVERIFY(folder.renew());
        const QString program = folder.filePath("kwsleeper.bin");
        // The copy runs as kwsleeper.bin, so giving "kwsleeper" checks that the name is matched
        // without the part after the dot.
        QVERIFY(QFile::copy("/bin/sleep", program));
        QProcess sleeper;
        sleeper.start(program, { "600" });
        QVERIFY(sleeper.waitForStarted(60000));

        FakeStopProcessForUpdateOperation op;
        op.setArguments({ "kwsleeper" });
        QVERIFY(!op.undoOperation());
        // Killed right after undo, before any failing check can return from the test.
        sleeper.kill();
        sleeper.waitForFinished(60000);
        QCOMPARE(op.error(), 128);
        QCOMPARE(op.errorString(),
                 QStringLiteral("These processes should be stopped to continue:\n\nkwsleeper"));

        FakeStopProcessForUpdateOperation wrongCount;
        wrongCount.setArguments({ "a", "b" });
        // Undo checks the argument count on its own, without a perform first; two arguments give
        // code 1.
        QVERIFY(!wrongCount.undoOperation());
        QCOMPARE(wrongCount.error(), 1);
        QCOMPARE(wrongCount.errorString(),
                 QStringLiteral("Number of arguments does not match : one is required"));
    }

    void selfRestart_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");

        QTest::newRow("updater") << "updater" << QStringList() << 0 << "";
        QTest::newRow("package manager") << "packagemanager" << QStringList() << 0 << "";
        QTest::newRow("installer") << "installer" << QStringList() << 128
                                   << "Self Restart: Only valid within updater or packagemanager "
                                      "mode.";
        QTest::newRow("uninstaller") << "uninstaller" << QStringList() << 128
                                     << "Self Restart: Only valid within updater or "
                                        "packagemanager mode.";
        QTest::newRow("argument") << "updater" << QStringList("x") << 1
                                  << "Self Restart: Invalid arguments";
        // With an empty mode the engine is never stored under scInstaller, so the operation has
        // none to read.
        QTest::newRow("no engine") << "" << QStringList() << 128
                                   << "Needed installer object in \"SelfRestart\" operation is "
                                      "empty.";
    }

    void selfRestart()
    {
        QFETCH(QString, mode);
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, text);

        char name[] = "tst";
        char *argv[] = { name, nullptr };
        VexoSelfRestarter restarter(1, argv);
        // The flag is static and outlives each row, so it is cleared before the perform that may
        // set it.
        VexoSelfRestarter::setRestartOnQuit(false);

        KwTest::TestFolder folder;
        QVERIFY(folder.renew());
        auto engine
            = KwTest::EngineFixture::engine(KwTest::EngineFixture::InstallerMarker, folder.path());
        PackageManagerCore *core = engine.get();
        // The "installer" row calls no setter and keeps the mode the fixture gives the engine.
        if (mode == "updater")
            core->setUpdater();
        else if (mode == "packagemanager")
            core->setPackageManager();
        else if (mode == "uninstaller")
            core->setUninstaller();

        SelfRestartOperation op;
        if (!mode.isEmpty())
            op.setValue(scInstaller, QVariant::fromValue(core));
        op.setArguments(args);
        op.backup();
        QCOMPARE(op.performOperation(), code == 0);
        QCOMPARE(op.error(), code);
        QCOMPARE(op.errorString(), text);
        // Perform turns the flag on only where it succeeds.
        QCOMPARE(VexoSelfRestarter::restartOnQuit(), code == 0);

        // Undo succeeds in every row, failed performs included, and leaves the flag off.
        QVERIFY(op.undoOperation());
        QVERIFY(!VexoSelfRestarter::restartOnQuit());
    }
};

QTEST_GUILESS_MAIN(tst_ProcessOperations)
#include "tst_processoperations.moc"
