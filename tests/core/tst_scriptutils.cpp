/*
 * Tests the core's script helpers: finding files and libraries in lists of folders, running
 * programs attached or detached, reading environment variables, running update operations, finding
 * and killing processes, reading a file extension store, shared flags, wizard page requests and
 * automatic message box answers. Before each test, init renews the test folder, makes a new engine
 * whose target is inside it and clears sLog; cleanup then drops the engine. The two probe
 * operations are registered with the operation factory and append what the core does with them to
 * sLog, so tests compare that order. Cancel tests queue a zero-delay timer that sets the core's
 * status to canceled, and it can only fire while the core runs the event loop during its wait.
 */
#include "installer/components/component.h"
#include "installer/core/messageboxhandler.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/packagemanagercore_p.h"
#include "updater/operations/updateoperation.h"
#include "updater/operations/updateoperationfactory.h"
#include "common/enginefixture.h"
#include "common/testfolder.h"
#include "common/testutils.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <memory>
#include <stdexcept>

using Pakmor::PackageManagerCore;
using Pakmor::PackageManagerCorePrivate;

namespace {

// What the probe operations did, in order; perform and undo note whether they ran off the
// main thread.
QStringList sLog;

// Records the backup with its arguments, perform and undo with the thread they ran on, and its own
// deletion. The first argument chooses the outcome: "throw" throws, "fail" returns false and
// anything else succeeds.
class ProbeOperation : public VexoUpdater::UpdateOperation
{
public:
    ProbeOperation() { setName(QStringLiteral("KwTestProbe")); }
    // The "deleted" entry ends every expected log of performOperation, so the rows check that the
    // core deletes the operation after running or undoing it.
    ~ProbeOperation() override { sLog << QStringLiteral("deleted"); }

    void backup() override
    {
        // The arguments are joined with commas so the log shows them after variable replacement:
        // {"ok", "@Word@"} with Word set to sun logs "backup ok,sun".
        sLog << QStringLiteral("backup ") + arguments().join(QLatin1Char(','));
    }
    bool performOperation() override
    {
        sLog << QStringLiteral("perform") + threadMark();
        // value(0) gives an empty string when there are no arguments, which counts as success.
        const QString mode = arguments().value(0);
        // The exception is thrown on the worker thread, and the "throws" row expects false plus an
        // undo, so the core must catch it there.
        if (mode == QLatin1String("throw"))
            throw std::runtime_error("broken");
        return mode != QLatin1String("fail");
    }
    bool undoOperation() override
    {
        sLog << QStringLiteral("undo") + threadMark();
        return true;
    }
    bool testOperation() override { return true; }
    UpdateOperation *clone() const override { return new ProbeOperation; }

private:
    // Compares the calling thread with the application's main thread; every expected log needs "
    // worker" for both perform and undo.
    static QString threadMark()
    {
        return QThread::currentThread() == qApp->thread() ? QStringLiteral(" main")
                                                          : QStringLiteral(" worker");
    }
};

// Works until it is canceled, as a long-running program would.
class CancelableProbe : public QObject, public VexoUpdater::UpdateOperation
{
    Q_OBJECT

public:
    CancelableProbe() { setName(QStringLiteral("KwTestCancelableProbe")); }

    void backup() override { }
    // Polls every 10 ms for at most 120 s, so a cancel that never arrives still ends it with "ran
    // out". A cancel logs "canceled" and returns false, which makes the core undo it.
    bool performOperation() override
    {
        QElapsedTimer timer;
        timer.start();
        while (!m_canceled && timer.elapsed() < 120000)
            QThread::msleep(10);
        sLog << (m_canceled ? QStringLiteral("canceled") : QStringLiteral("ran out"));
        return !m_canceled;
    }
    bool undoOperation() override
    {
        sLog << QStringLiteral("undo");
        return true;
    }
    bool testOperation() override { return true; }
    UpdateOperation *clone() const override { return new CancelableProbe; }

public Q_SLOTS:
    void cancelOperation() { m_canceled = true; }

private:
    // Atomic because cancelOperation can set the flag from a different thread than the loop that
    // polls it.
    std::atomic<bool> m_canceled { false };
};

// Builds a minimal Designer form whose class and only QWidget both take objectName, so the loaded
// widget can be found by that name.
QByteArray form(const QString &objectName)
{
    return QStringLiteral("<ui version=\"4.0\"><class>%1</class>"
                          "<widget class=\"QWidget\" name=\"%1\"/></ui>")
        .arg(objectName)
        .toUtf8();
}

} // namespace

class tst_ScriptUtils : public QObject
{
    Q_OBJECT

private:
    KwTest::TestFolder m_folder;
    std::unique_ptr<PackageManagerCore> m_core;

    // Creates the folder and its parents under the test folder and returns its path. The mkpath
    // result is ignored, so a failure only shows up in later checks.
    QString makeDir(const QString &name)
    {
        const QString path = m_folder.filePath(name);
        QDir().mkpath(path);
        return path;
    }

private Q_SLOTS:
    // A fresh folder, engine and log for every test and row keeps files, values and log entries
    // from leaking between them.
    void init()
    {
        QVERIFY(m_folder.renew());
        m_core = KwTest::EngineFixture::engine(KwTest::EngineFixture::InstallerMarker,
                                               m_folder.filePath(QStringLiteral("target")));
        sLog.clear();
    }

    void cleanup() { m_core.reset(); }

    // files become files and dirs become folders, both relative to the test folder. searched lists
    // the folders passed, in order, and expected is relative or empty when nothing should match.
    void findPath_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("dirs");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("searched");
        QTest::addColumn<QString>("expected");

        const QStringList abc = { "a", "b", "c" };
        // With an empty search list the result is empty even though a/x.txt exists.
        QTest::newRow("no directories")
            << QStringList { "a/x.txt" } << QStringList() << "x.txt" << QStringList() << QString();
        QTest::newRow("first directory with a match wins")
            << QStringList { "b/x.txt", "c/x.txt" } << QStringList() << "x.txt" << abc << "b/x.txt";
        // Here a/x.txt is a folder, so the search skips a and goes on to c.
        QTest::newRow("a directory of that name is no match")
            << QStringList { "c/x.txt" } << QStringList { "a/x.txt" } << "x.txt" << abc
            << "c/x.txt";
        QTest::newRow("hidden file")
            << QStringList { "a/.x" } << QStringList() << ".x" << abc << "a/.x";
        // The name is a wildcard pattern, so "lib.so.*" matches b/lib.so.5.
        QTest::newRow("wildcard") << QStringList { "b/lib.so.5" } << QStringList() << "lib.so.*"
                                  << abc << "b/lib.so.5";
        QTest::newRow("nothing matches")
            << QStringList { "a/y" } << QStringList() << "x" << abc << QString();
    }

    void findPath()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, dirs);
        QFETCH(QString, name);
        QFETCH(QStringList, searched);
        QFETCH(QString, expected);

        // a, b and c always exist, so every searched path names a real folder; the dirs of a row
        // are added on top.
        for (const char *d : { "a", "b", "c" })
            makeDir(QString::fromLatin1(d));
        for (const QString &d : dirs)
            makeDir(d);
        for (const QString &f : files)
            QVERIFY(KwTest::writeFile(m_folder.filePath(f), "x"));
        QStringList paths;
        for (const QString &s : searched)
            paths << m_folder.filePath(s);

        // The expected path is made absolute the same way as the searched ones, and an empty
        // expectation stays a null QString.
        QCOMPARE(m_core->findPath(name, paths),
                 expected.isEmpty() ? QString() : m_folder.filePath(expected));
    }

    void findLibrary_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("expected");

        // A dynamic library in a later folder is preferred over a static one in an earlier folder,
        // so a/libkw.a loses to c/libkw.dylib.
        QTest::newRow("dynamic in a later folder beats static in the first")
            << QStringList { "a/libkw.a", "c/libkw.dylib" } << "c/libkw.dylib";
        QTest::newRow("static only") << QStringList { "b/libkw.a" } << "b/libkw.a";
        // The row expects neither kw.a, which lacks the lib prefix, nor libkw.so to be returned
        // for "kw".
        QTest::newRow("neither") << QStringList { "a/kw.a", "a/libkw.so" } << QString();
    }

    void findLibrary()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, expected);

        QStringList paths;
        for (const char *d : { "a", "b", "c" })
            paths << makeDir(QString::fromLatin1(d));
        for (const QString &f : files)
            QVERIFY(KwTest::writeFile(m_folder.filePath(f), "x"));

        QCOMPARE(m_core->findLibrary(QStringLiteral("kw"), paths),
                 expected.isEmpty() ? QString() : m_folder.filePath(expected));
    }

    // expected holds the standard output and the exit code, or is empty when the program cannot be
    // started.
    void execute_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("stdIn");
        QTest::addColumn<QVariantList>("expected");

        const QString sh = QStringLiteral("/bin/sh");
        // cat echoes "hi" without a newline because the input has none, and exit 3 becomes the
        // second element.
        QTest::newRow("input, output and exit code")
            << sh << QStringList { "-c", "cat; exit 3" } << "hi" << QVariantList { "hi", 3 };
        // Read-only: the program finds its input at its end at once instead of waiting.
        QTest::newRow("no input given") << sh << QStringList { "-c", "cat; echo end" } << QString()
                                        << QVariantList { "end\n", 0 };
        // An empty but non-null string is still written and then closed, so wc -c reports 0. A
        // null QString in the row above means no input.
        QTest::newRow("empty input is written and closed")
            << sh << QStringList { "-c", "wc -c" } << "" << QVariantList { "0\n", 0 };
        // @Shell@ becomes /bin/sh and @Word@ becomes sun in the program, the arguments and the
        // input alike: echo gives "sun\n" and cat copies "sun!".
        QTest::newRow("variables replaced everywhere")
            << "@Shell@" << QStringList { "-c", "echo @Word@; cat" } << "@Word@!"
            << QVariantList { "sun\nsun!", 0 };
        // printf writes a, a zero byte and then b; the expected output stops at the zero byte and
        // gives just "a".
        QTest::newRow("output ends at a zero byte")
            << sh << QStringList { "-c", "printf 'a\\000b'" } << QString()
            << QVariantList { "a", 0 };
        QTest::newRow("standard error is not returned")
            << sh << QStringList { "-c", "echo out; echo err >&2; exit 1" } << QString()
            << QVariantList { "out\n", 1 };
        // A program that cannot start gives an empty list rather than an output and a code.
        QTest::newRow("program does not exist") << m_folder.filePath(QStringLiteral("missing"))
                                                << QStringList() << QString() << QVariantList();
    }

    void execute()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, stdIn);
        QFETCH(QVariantList, expected);

        // These values are what @Shell@ and @Word@ resolve to in the rows.
        m_core->setValue(QStringLiteral("Shell"), QStringLiteral("/bin/sh"));
        m_core->setValue(QStringLiteral("Word"), QStringLiteral("sun"));
        const QVariantList result = m_core->execute(program, arguments, stdIn);
        QCOMPARE(result, expected);
    }

    // The wait has no time limit, so a cancel of the run must end the program itself; events
    // keep flowing during the wait, which is how the cancel arrives.
    void executeEndsOnCancel()
    {
        // The private object's setStatus is what a real cancel goes through.
        QTimer::singleShot(0, m_core.get(), [this] {
            PackageManagerCorePrivate::get(m_core.get())->setStatus(PackageManagerCore::Canceled);
        });
        QElapsedTimer timer;
        timer.start();
        const QVariantList result = m_core->execute(
            QStringLiteral("/bin/sh"), { QStringLiteral("-c"), QStringLiteral("exec sleep 120") });
        // Without the cancel, sleep would run for 120 s. The 60 s bound leaves room for slow
        // machines and still shows that the cancel ended the program.
        QVERIFY2(timer.elapsed() < 60000, "the program ran on after the cancel");
        // Even after a cancel, the result still has its output and exit code pair.
        QCOMPARE(result.size(), 2);
    }

    void executeDetached()
    {
        const QString dir = makeDir(QStringLiteral("work"));
        // @Work@ in the working-folder argument checks that variables are replaced there too.
        m_core->setValue(QStringLiteral("Work"), dir);
        QVERIFY(m_core->executeDetached(QStringLiteral("/bin/sh"),
                                        { QStringLiteral("-c"), QStringLiteral("pwd > here.txt") },
                                        QStringLiteral("@Work@")));
        const QString file = QDir(dir).filePath(QStringLiteral("here.txt"));
        // The detached program finishes on its own schedule, so the file is polled for up to 30 s.
        // The trimmed pwd output must equal the folder in local 8-bit encoding.
        QTRY_VERIFY_WITH_TIMEOUT(KwTest::readFile(file).trimmed() == dir.toLocal8Bit(), 30000);

        QVERIFY(!m_core->executeDetached(m_folder.filePath(QStringLiteral("missing"))));
    }

    void environmentVariable()
    {
        // The expected value reads the same bytes as Latin-1, so the byte above ASCII must come
        // back as that single character.
        qputenv("KW_SCRIPTUTILS_VALUE", "caf\xe9");
        QCOMPARE(m_core->environmentVariable(QStringLiteral("KW_SCRIPTUTILS_VALUE")),
                 QString::fromLatin1("caf\xe9"));
        QCOMPARE(m_core->environmentVariable(QStringLiteral("KW_SCRIPTUTILS_UNSET")), QString());
        // An empty name gives an empty string, like an unset variable.
        QCOMPARE(m_core->environmentVariable(QString()), QString());
    }

    void performOperation_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("log");

        // The backup comes before perform and sees the replaced arguments; deletion comes last.
        QTest::newRow("succeeds") << "ok" << true
                                  << QStringList { "backup ok,sun", "perform worker", "deleted" };
        QTest::newRow("fails and is undone")
            << "fail" << false
            << QStringList { "backup fail,sun", "perform worker", "undo worker", "deleted" };
        // Nothing thrown on the worker may reach the event loop.
        QTest::newRow("throws and is undone")
            << "throw" << false
            << QStringList { "backup throw,sun", "perform worker", "undo worker", "deleted" };
    }

    void performOperation()
    {
        QFETCH(QString, mode);
        QFETCH(bool, ok);
        QFETCH(QStringList, log);

        VexoUpdater::UpdateOperationFactory::instance().registerClass<ProbeOperation>(
            QStringLiteral("KwTestProbe"));
        m_core->setValue(QStringLiteral("Word"), QStringLiteral("sun"));
        // @Word@ becomes sun before the operation sees its arguments, as the backup entry in the
        // log shows.
        QCOMPARE(m_core->performOperation(QStringLiteral("KwTestProbe"),
                                          { mode, QStringLiteral("@Word@") }),
                 ok);
        QCOMPARE(sLog, log);
    }

    void performOperationEndsOnCancel()
    {
        VexoUpdater::UpdateOperationFactory::instance().registerClass<CancelableProbe>(
            QStringLiteral("KwTestCancelableProbe"));
        QTimer::singleShot(0, m_core.get(), [this] {
            PackageManagerCorePrivate::get(m_core.get())->setStatus(PackageManagerCore::Canceled);
        });
        QVERIFY(!m_core->performOperation(QStringLiteral("KwTestCancelableProbe"), QStringList()));
        // The probe ends because the core invoked its cancelOperation slot, and the undo follows.
        // CancelableProbe logs nothing on deletion, so the log has only these two entries.
        QCOMPARE(sLog, QStringList({ "canceled", "undo" }));
    }

    void performOperationUnknownName()
    {
        // A name never registered with the factory gives false.
        QVERIFY(!m_core->performOperation(QStringLiteral("KwTestNoSuchOperation"),
                                          { QStringLiteral("x") }));
    }

    void killAndFindProcess()
    {
        // A copy of sleep under a name of our own, so no other process can match.
        const QString program = m_folder.filePath(QStringLiteral("kwsleeper"));
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), program));
        QProcess process;
        process.start(program, { QStringLiteral("120") });
        QVERIFY(process.waitForStarted(30000));

        // A process is found by its full path or by its file name, but a prefix such as "kwsleepe"
        // does not match.
        QVERIFY(m_core->isProcessRunning(program));
        QVERIFY(m_core->isProcessRunning(QStringLiteral("kwsleeper")));
        QVERIFY(!m_core->isProcessRunning(QStringLiteral("kwsleepe")));

        // No such process: nothing to do.
        QVERIFY(m_core->killProcess(program + QStringLiteral("2")));
        QCOMPARE(process.state(), QProcess::Running);

        m_core->setValue(QStringLiteral("Folder"), m_folder.path());
        // @Folder@ is replaced and the backslashes and "sub\.." are normalized, so this names the
        // same program as program.
        QVERIFY(m_core->killProcess(QStringLiteral("@Folder@\\sub\\..\\kwsleeper")));
        // The wait for the kill ran the event loop, which may have seen the end already.
        QVERIFY(process.state() == QProcess::NotRunning || process.waitForFinished(30000));
        // Once killed, the program is no longer reported as running.
        QVERIFY(!m_core->isProcessRunning(program));
    }

    void fileExtensionRegistered()
    {
        // The store is a file named after the registry hive, in the current directory here.
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_folder.path()));
        // INI-style groups per extension: .kwx has a Default value, while .kwy has only another
        // value, which must not count.
        QVERIFY(KwTest::writeFile(m_folder.filePath(QStringLiteral("HKEY_CLASSES_ROOT")),
                                  "[.kwx]\nDefault=kit.file\n[.kwy]\nOther=1\n"));
        const bool registered = m_core->isFileExtensionRegistered(QStringLiteral("kwx"));
        const bool otherValueOnly = m_core->isFileExtensionRegistered(QStringLiteral("kwy"));
        const bool absent = m_core->isFileExtensionRegistered(QStringLiteral("kwz"));
        // The working folder is restored before any check, because a failing QVERIFY returns at
        // once and would leave later tests in the test folder.
        QDir::setCurrent(previous);
        QVERIFY(registered);
        QVERIFY(!otherValueOnly);
        QVERIFY(!absent);
    }

    void sharedFlags()
    {
        // An unset flag reads false, and setSharedFlag with no value sets it true.
        QVERIFY(!m_core->sharedFlag(QStringLiteral("a")));
        m_core->setSharedFlag(QStringLiteral("a"));
        QVERIFY(m_core->sharedFlag(QStringLiteral("a")));
        m_core->setSharedFlag(QStringLiteral("b"), false);
        QVERIFY(!m_core->sharedFlag(QStringLiteral("b")));

        // They outlive a restarted wizard.
        m_core->reset(QHash<QString, QString>());
        QVERIFY(m_core->sharedFlag(QStringLiteral("a")));
        // An explicit false clears a flag that survived the reset.
        m_core->setSharedFlag(QStringLiteral("a"), false);
        QVERIFY(!m_core->sharedFlag(QStringLiteral("a")));
    }

    void wizardRequests()
    {
        const QString uiDir = makeDir(QStringLiteral("ui"));
        QVERIFY(KwTest::writeFile(QDir(uiDir).filePath(QStringLiteral("page.ui")),
                                  form(QStringLiteral("Page"))));
        Pakmor::Component component(m_core.get());
        // userInterface finds the widget by the object name form gave it, "Page".
        component.loadUserInterfaces(QDir(uiDir), { QStringLiteral("page.ui") });
        QWidget *const page = component.userInterface(QStringLiteral("Page"));
        QVERIFY(page);

        QSignalSpy pageIn(m_core.get(), &PackageManagerCore::wizardPageInsertionRequested);
        QSignalSpy pageOut(m_core.get(), &PackageManagerCore::wizardPageRemovalRequested);
        QSignalSpy itemIn(m_core.get(), &PackageManagerCore::wizardWidgetInsertionRequested);
        QSignalSpy itemOut(m_core.get(), &PackageManagerCore::wizardWidgetRemovalRequested);

        // No user interface of that name (or no component at all): no request.
        QVERIFY(!m_core->addWizardPage(&component, QStringLiteral("Other"),
                                       PackageManagerCore::TargetDirectory));
        QVERIFY(!m_core->addWizardPageItem(nullptr, QStringLiteral("Page"),
                                           PackageManagerCore::TargetDirectory));
        QVERIFY(!m_core->removeWizardPage(&component, QStringLiteral("Other")));
        QVERIFY(!m_core->removeWizardPageItem(&component, QStringLiteral("Other")));
        // None of the four failed calls, including the one with a null component, emits a request.
        QCOMPARE(pageIn.count() + pageOut.count() + itemIn.count() + itemOut.count(), 0);

        QVERIFY(m_core->addWizardPage(&component, QStringLiteral("Page"),
                                      PackageManagerCore::TargetDirectory));
        QCOMPARE(pageIn.count(), 1);
        // The request carries the widget first and the target page second.
        QCOMPARE(pageIn.at(0).at(0).value<QWidget *>(), page);
        QCOMPARE(pageIn.at(0).at(1).value<PackageManagerCore::WizardPage>(),
                 PackageManagerCore::TargetDirectory);
        QVERIFY(m_core->addWizardPageItem(&component, QStringLiteral("Page"),
                                          PackageManagerCore::LicenseCheck));
        QCOMPARE(itemIn.count(), 1);
        QCOMPARE(itemIn.at(0).at(1).value<PackageManagerCore::WizardPage>(),
                 PackageManagerCore::LicenseCheck);
        QVERIFY(m_core->removeWizardPage(&component, QStringLiteral("Page")));
        QVERIFY(m_core->removeWizardPageItem(&component, QStringLiteral("Page")));
        QCOMPARE(pageOut.count(), 1);
        QCOMPARE(itemOut.count(), 1);
        // The removal requests carry the same widget that was loaded.
        QCOMPARE(itemOut.at(0).at(0).value<QWidget *>(), page);

        QSignalSpy visibility(m_core.get(),
                              &PackageManagerCore::wizardPageVisibilityChangeRequested);
        QVERIFY(m_core->setDefaultPageVisible(PackageManagerCore::LicenseCheck, false));
        QCOMPARE(visibility.count(), 1);
        // The visibility request sends the visible flag first and then the page as an int.
        QCOMPARE(visibility.at(0), QVariantList({ false, int(PackageManagerCore::LicenseCheck) }));

        QSignalSpy validator(m_core.get(), &PackageManagerCore::setValidatorForCustomPageRequested);
        m_core->setValidatorForCustomPage(&component, QStringLiteral("Page"),
                                          QStringLiteral("check"));
        QCOMPARE(validator.count(), 1);
        // The validator's name is the third argument of the request.
        QCOMPARE(validator.at(0).at(2).toString(), QStringLiteral("check"));
    }

    void messageBoxAnswer()
    {
        // After this, the handler answers a question with this identifier with No, which the test
        // compares as an int.
        m_core->setMessageBoxAutomaticAnswer(QStringLiteral("kwScriptUtilsQuestion"),
                                             QMessageBox::No);
        QCOMPARE(
            Pakmor::MessageBoxHandler::instance()->question(
                QStringLiteral("kwScriptUtilsQuestion"), QStringLiteral("t"), QStringLiteral("q")),
            int(QMessageBox::No));
    }
};

// QTEST_MAIN makes a full application, which the widgets and qApp->thread() need.
QTEST_MAIN(tst_ScriptUtils)

#include "tst_scriptutils.moc"
