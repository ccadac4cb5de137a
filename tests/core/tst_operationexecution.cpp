// Installing a component operation by operation: the retry question and what counts as
// performed, failures on the worker thread, the lines a step reports there, the paths
// registered for removal, the rollback, the processes that must stop first and the archive
// download.
#include "installer/components/component.h"
#include "installer/core/messageboxhandler.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/packagemanagercore_p.h"
#include "installer/core/progresscoordinator.h"
#include "installer/operations/fakestopprocessforupdateoperation.h"
#include "installer/operations/minimumprogressoperation.h"
#include "installer/payload/binaryformatenginehandler.h"
#include "installer/payload/errors.h"
#include "installer/privileged/fsengineclienthandler.h"
#include "updater/operations/updateoperation.h"
#include "updater/operations/updateoperationfactory.h"
#include "updater/system/sysinfo.h"
#include "common/enginefixture.h"
#include "common/repobuilder.h"
#include "common/testfolder.h"
#include "common/testutils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtCore/private/qhooks_p.h>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <unistd.h>

using KwTest::EngineFixture;
using Pakmor::Component;
using Pakmor::MessageBoxHandler;
using Pakmor::PackageManagerCore;
using Pakmor::PackageManagerCorePrivate;
using VexoUpdater::UpdateOperation;

// These declarations let the data tables carry buttons and steps through QFETCH.
Q_DECLARE_METATYPE(QMessageBox::StandardButton)
Q_DECLARE_METATYPE(Pakmor::OperationStep)

namespace {

// This is the id of the question asked when an operation fails. The automatic answers in the tests
// below are keyed by it, and the logged box lines contain it.
const QString scRetryBox = QStringLiteral("installationErrorWithRetry");

// What the test steps did, in order: "backup x", "perform x", "undo x".
QStringList sLog;

// A step whose behaviour its arguments give: [label, failures before it succeeds (-1: never),
// error code of a failure, "throw"/"error"/"other" to throw instead of failing].
class TestStep : public QObject, public UpdateOperation
{
    Q_OBJECT

public:
    // The failure line quotes this name ("Operation 'KwTestStep' with arguments ..."), and
    // initTestCase registers the class under the same name, so the two must match.
    TestStep() { setName(QStringLiteral("KwTestStep")); }

    void backup() override { sLog << QStringLiteral("backup ") + label(); }
    bool performOperation() override
    {
        sLog << QStringLiteral("perform ") + label();
        // The fourth argument selects how the step throws; with fewer arguments it is empty and
        // the step fails or succeeds normally.
        const QString mode = arguments().value(3);
        if (mode == QLatin1String("throw"))
            throw std::runtime_error("thrown by " + label().toStdString());
        if (mode == QLatin1String("error"))
            throw Pakmor::Error(QStringLiteral("error of ") + label());
        if (mode == QLatin1String("other"))
            throw 42;
        // The failure count defaults to 0. Any negative value fails forever. Otherwise m_performs
        // counts the calls on this object: with {"a","1"} the first call fails (0 < 1) and the
        // second succeeds (1 < 1 is false), giving two performs and one question.
        const int failures = arguments().value(1, QStringLiteral("0")).toInt();
        if (failures < 0 || m_performs++ < failures) {
            // The error code defaults to 128. The retryQuestion rows use 128 and 1 to show that an
            // ignored failure is recorded as performed with one code and not with the other.
            setError(arguments().value(2, QStringLiteral("128")).toInt(),
                     label() + QStringLiteral(" failed"));
            return false;
        }
        // Clearing the error matters because a retry that succeeds must not keep the code of the
        // failure before it.
        setError(NoError);
        return true;
    }
    bool undoOperation() override
    {
        sLog << QStringLiteral("undo ") + label();
        return true;
    }
    bool testOperation() override { return true; }
    // A clone carries neither this step's arguments nor its count of performs.
    UpdateOperation *clone() const override { return new TestStep; }

private:
    QString label() const { return arguments().value(0); }
    // The count belongs to the object, so every retry of the same step moves it on by one.
    int m_performs = 0;
};

// Reports one line on the worker as it performs and as it undoes, as an extraction reports
// each file it writes and removes.
class ReportingStep : public QObject, public UpdateOperation
{
    Q_OBJECT

public:
    ReportingStep() { setName(QStringLiteral("KwReportingStep")); }

    void backup() override { }
    bool performOperation() override
    {
        // The signal is emitted on the worker thread. The test checks that the engine forwards it
        // as a detail text before performOperationThreaded returns.
        Q_EMIT outputTextChanged(QStringLiteral("performed ") + arguments().value(0));
        return true;
    }
    bool undoOperation() override
    {
        Q_EMIT outputTextChanged(QStringLiteral("undone ") + arguments().value(0));
        return true;
    }
    bool testOperation() override { return true; }
    UpdateOperation *clone() const override { return new ReportingStep; }

Q_SIGNALS:
    void outputTextChanged(const QString &text);
};

// Holds the main thread, while it lives, after the engine has handed a step to the worker and
// before it waits for the step, until the step has ended: what a busy machine does now and
// then. The engine makes two objects for the step: the watcher of its end, then, once the step
// is on the worker, the event loop it waits in; Qt's hook on object creation stops the main
// thread at the second.
class HoldBeforeTheWait
{
    Q_DISABLE_COPY(HoldBeforeTheWait)

public:
    HoldBeforeTheWait()
    {
        // The hook is called for objects created on any thread, so the main thread is recorded in
        // order to ignore objects made by the worker.
        s_mainThread = QThread::currentThreadId();
        s_objectsLeft = 2;
        s_stepHadEnded = false;
        // The previous hook is kept so that objectAdded can chain to it and the destructor can put
        // it back.
        s_previous = qtHookData[QHooks::AddQObject];
        qtHookData[QHooks::AddQObject] = reinterpret_cast<quintptr>(&objectAdded);
    }
    ~HoldBeforeTheWait() { qtHookData[QHooks::AddQObject] = s_previous; }

    bool stepHadEnded() const { return s_stepHadEnded; }

private:
    // This is a plain function pointer with no context, which is why all of its state is static.
    static void objectAdded(QObject *object)
    {
        if (s_previous)
            reinterpret_cast<QHooks::AddQObjectCallback>(s_previous)(object);
        // Other threads return here, as does any call after the hold has fired. The first
        // main-thread object also returns, since the count goes from 2 to 1. The second one
        // reaches zero and is held.
        if (QThread::currentThreadId() != s_mainThread || s_objectsLeft == 0 || --s_objectsLeft > 0)
            return;
        QThreadPool *const pool = QThreadPool::globalInstance();
        QElapsedTimer timer;
        timer.start();
        // The loop sleeps until the pool has no active thread or 60 seconds have passed, keeping
        // the main thread from entering the wait until the step has ended.
        while (pool->activeThreadCount() > 0 && timer.elapsed() < 60000)
            QThread::msleep(1);
        // This is false only when the timeout ended the hold while the step was still running.
        s_stepHadEnded = pool->activeThreadCount() == 0;
    }

    static inline Qt::HANDLE s_mainThread = nullptr;
    static inline int s_objectsLeft = 0;
    static inline bool s_stepHadEnded = false;
    static inline quintptr s_previous = 0;
};

// Offers every hook: reports text and progress, has a method run on the main thread, then
// works until it is canceled.
class HookStep : public QObject, public UpdateOperation
{
    Q_OBJECT

public:
    HookStep() { setName(QStringLiteral("KwTestHookStep")); }

    void backup() override { }
    bool performOperation() override
    {
        // Both signals are emitted on the worker while the step runs, which is how the engine's
        // progress and detail text receive them.
        emit outputTextChanged(QStringLiteral("working"));
        emit progressChanged(0.5);
        // Blocks until the method has run.
        emit requestBlockingExecution(QStringLiteral("onMainThread"));
        sLog << QStringLiteral("after the request");
        QElapsedTimer timer;
        timer.start();
        // The step spins until cancelOperation() sets the flag, or for at most two minutes; the
        // flag is atomic because the main thread sets it.
        while (!m_canceled && timer.elapsed() < 120000)
            QThread::msleep(5);
        // The step fails even when it was canceled, so "stopped early" is the message install()
        // returns in operationHooks.
        setError(UserDefinedError, QStringLiteral("stopped early"));
        return false;
    }
    bool undoOperation() override { return true; }
    bool testOperation() override { return true; }
    UpdateOperation *clone() const override { return new HookStep; }

    // Being Q_INVOKABLE is what lets the method be called by name, as requestBlockingExecution
    // asks.
    Q_INVOKABLE void onMainThread()
    {
        // The logged thread name shows where the engine ran the method; operationHooks expects
        // "main thread".
        sLog << (QThread::currentThread() == qApp->thread() ? QStringLiteral("main thread")
                                                            : QStringLiteral("other thread"));
    }

public Q_SLOTS:
    // The engine's interrupt reaches the running step through this slot.
    void cancelOperation() { m_canceled = true; }

Q_SIGNALS:
    void outputTextChanged(const QString &text);
    void progressChanged(double fraction);
    void requestBlockingExecution(const QString &method);

private:
    std::atomic<bool> m_canceled { false };
};

// Sees every logged line as it is written; the capture of the test utilities only collects.
std::function<void(const QString &)> sLineWatcher;
QtMessageHandler sPreviousHandler = nullptr;

// Every message goes to the watcher first, if one is set, and then to the handler that was
// installed before, so other captures still see it.
void watchLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (sLineWatcher)
        sLineWatcher(message);
    sPreviousHandler(type, context, message);
}

// Runs with the effective user "nobody" while it lives, when the test runs as root: root has
// administrator rights without the privileged helper.
class WithoutAdminRights
{
public:
    // The process switches to the other user only when it runs as root; otherwise it keeps its
    // rights and ok() is true.
    WithoutAdminRights()
        : m_wasRoot(::geteuid() == 0)
    {
        if (m_wasRoot)
            m_ok = ::seteuid(65534) == 0;
    }
    ~WithoutAdminRights()
    {
        // Root is restored only if the switch was made, so later tests run with the rights they
        // started with.
        if (m_wasRoot && m_ok)
            QVERIFY(::seteuid(0) == 0);
    }
    bool ok() const { return !m_wasRoot || m_ok; }

private:
    bool m_wasRoot;
    bool m_ok = true;
};

} // namespace

class tst_OperationExecution : public QObject
{
    Q_OBJECT

private:
    // The folder is renewed in init, so each test function gets an empty folder and a fresh
    // "target" below it.
    KwTest::TestFolder m_folder;
    std::unique_ptr<PackageManagerCore> m_core;
    std::unique_ptr<Pakforge::BinaryFormatEngineHandler> m_handler;

    PackageManagerCorePrivate *d() const { return PackageManagerCorePrivate::get(m_core.get()); }
    // In the target, where the engine writes nothing but into.
    QString recordPath() const
    {
        return m_folder.filePath(QStringLiteral("target/components.xml"));
    }

    // A component of the engine, with the test steps given as argument lists.
    Component *addComponent(const QString &name, const QList<QStringList> &steps)
    {
        auto component = new Component(m_core.get());
        component->setValue(QStringLiteral("Name"), name);
        component->setValue(QStringLiteral("DisplayName"), QStringLiteral("The ") + name);
        component->setValue(QStringLiteral("Version"), QStringLiteral("1.0"));
        // This keeps the component to the listed steps instead of operations it would create
        // itself.
        component->setAutoCreateOperations(false);
        for (const QStringList &arguments : steps) {
            auto step = new TestStep;
            step->setArguments(arguments);
            component->addOperation(step);
        }
        m_core->appendRootComponent(component);
        return component;
    }

    // The private installation of one component; the message of what it threw, else empty.
    QString install(Component *component)
    {
        try {
            d()->installComponent(component, 0.1);
        } catch (const Pakmor::Error &error) {
            return error.message();
        }
        return QString();
    }

    // The performed list records each operation pointer once, so the result is 1 for an operation
    // that counts as performed and 0 otherwise.
    int performedCount(UpdateOperation *operation) const
    {
        return d()->m_performedOperationsCurrentSession.count(operation);
    }

    // This captures the text of every Name element in file order, which lists the components the
    // record holds.
    QStringList recordedNames() const
    {
        const QString xml = QString::fromUtf8(KwTest::readFile(recordPath()));
        QStringList names;
        QRegularExpressionMatchIterator it
            = QRegularExpression(QStringLiteral("<Name>([^<]*)</Name>")).globalMatch(xml);
        while (it.hasNext())
            names << it.next().captured(1);
        return names;
    }

    static int countContaining(const QStringList &lines, const QString &text)
    {
        int count = 0;
        for (const QString &line : lines)
            count += line.contains(text) ? 1 : 0;
        return count;
    }

private Q_SLOTS:
    // The steps are registered by name so the engine can create them from names. componentLabel
    // adds KwTestStep by name, and the engine adds MinimumProgress and FakeStopProcessForUpdate
    // operations itself.
    void initTestCase()
    {
        auto &factory = VexoUpdater::UpdateOperationFactory::instance();
        factory.registerClass<TestStep>(QStringLiteral("KwTestStep"));
        factory.registerClass<HookStep>(QStringLiteral("KwTestHookStep"));
        factory.registerClass<Pakmor::MinimumProgressOperation>(QStringLiteral("MinimumProgress"));
        factory.registerClass<Pakmor::FakeStopProcessForUpdateOperation>(
            QStringLiteral("FakeStopProcessForUpdate"));
        m_handler
            = std::make_unique<Pakforge::BinaryFormatEngineHandler>(Pakforge::ComponentIndex());
        // watchLine is installed once for the whole run, and the handler it replaces is kept so it
        // can be chained and restored in cleanupTestCase.
        sPreviousHandler = qInstallMessageHandler(watchLine);
    }

    void cleanupTestCase() { qInstallMessageHandler(sPreviousHandler); }

    // Every function gets a new installer engine for the target folder and a record listing no
    // component, so recordedNames() starts empty.
    void init()
    {
        QVERIFY(m_folder.renew());
        m_core = EngineFixture::engine(EngineFixture::InstallerMarker,
                                       m_folder.filePath(QStringLiteral("target")));
        QVERIFY(EngineFixture::writeInstalledRecord(m_core.get(), recordPath(), {}));
        sLog.clear();
    }

    void cleanup()
    {
        // The watcher is cleared because it may capture locals of a test function that has already
        // ended.
        sLineWatcher = nullptr;
        m_core.reset();
    }

    // Runs first: later functions set automatic answers for the question, which stay for the
    // whole process.
    void userRetriesAreNotBounded()
    {
        // This holds only while no function has yet set an automatic answer for the question, so a
        // real box appears for the clicker.
        QVERIFY(!MessageBoxHandler::instance()->answersWithoutUser(scRetryBox));
        // The step fails five times, then succeeds.
        Component *component = addComponent(QStringLiteral("a"), { { "a", "5" } });
        int boxes = 0;
        QTimer clicker;
        // Every 20 ms the timer clicks Retry on whatever modal box shows that button.
        connect(&clicker, &QTimer::timeout, this, [&boxes]() {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->button(QMessageBox::Retry))
                return;
            ++boxes;
            box->button(QMessageBox::Retry)->click();
        });
        clicker.start(20);

        QCOMPARE(install(component), QString());
        // A person's five Retry clicks give five boxes and six performs. Unlike automatic answers,
        // which stop after three, they are not capped.
        QCOMPARE(boxes, 5);
        QCOMPARE(sLog.count(QStringLiteral("perform a")), 6);
        // The step is recorded once, even though it was performed six times.
        QCOMPARE(performedCount(component->operations().first()), 1);
        QVERIFY(m_core->status() != PackageManagerCore::Canceled);
    }

    // A person's Ignore is their choice: the run goes on as before and counts nothing as left
    // undone. An Ignore that nobody gave does (retryQuestion()).
    void userIgnoreIsTheUsersChoice()
    {
        // This depends on running before retryQuestion, which is the first function to set an
        // automatic answer for this box.
        QVERIFY(!MessageBoxHandler::instance()->answersWithoutUser(scRetryBox));
        // The step always fails, with code 128.
        Component *component = addComponent(QStringLiteral("a"), { { "a", "-1", "128" } });
        QTimer clicker;
        connect(&clicker, &QTimer::timeout, this, []() {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (box && box->button(QMessageBox::Ignore))
                box->button(QMessageBox::Ignore)->click();
        });
        clicker.start(20);

        QCOMPARE(install(component), QString());
        QCOMPARE(performedCount(component->operations().first()), 1);
        QCOMPARE(d()->m_notDone.size(), 0);
    }

    void retryQuestion_data()
    {
        QTest::addColumn<QStringList>("step");
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<QString>("thrown");
        QTest::addColumn<int>("performs");
        QTest::addColumn<int>("boxes");
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<bool>("canceled");

        // In this row one failure is followed by success: two performs, one question, and the step
        // is recorded.
        QTest::newRow("retried once, then succeeds")
            << QStringList { "a", "1" } << QMessageBox::Retry << QString() << 2 << 1 << true
            << false;
        // With code 128, an ignored failure still counts as performed.
        QTest::newRow("ignored, code 128")
            << QStringList { "a", "-1", "128" } << QMessageBox::Ignore << QString() << 1 << 1
            << true << false;
        // With code 1, the same Ignore leaves the step out of the performed list.
        QTest::newRow("ignored, invalid arguments")
            << QStringList { "a", "-1", "1" } << QMessageBox::Ignore << QString() << 1 << 1 << false
            << false;
        // Cancel throws the step's own error text, "a failed", and sets the run to Canceled.
        QTest::newRow("canceled") << QStringList { "a", "-1", "128" } << QMessageBox::Cancel
                                  << "a failed" << 1 << 1 << true << true;
        QTest::newRow("canceled, invalid arguments")
            << QStringList { "a", "-1", "1" } << QMessageBox::Cancel << "a failed" << 1 << 1
            << false << true;
        // Three automatic Retry answers; the fourth gives up with the operation's error, which
        // nobody canceled: the run fails, it is not canceled.
        QTest::newRow("automatic retries are bounded")
            << QStringList { "a", "-1", "128" } << QMessageBox::Retry << "a failed" << 4 << 4
            << true << false;
    }

    void retryQuestion()
    {
        QFETCH(QStringList, step);
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(QString, thrown);
        QFETCH(int, performs);
        QFETCH(int, boxes);
        QFETCH(bool, recorded);
        QFETCH(bool, canceled);

        // With an automatic answer no box is shown, but each question still logs its line, which
        // the counts below rely on.
        MessageBoxHandler::instance()->setAutomaticAnswer(scRetryBox, answer);
        Component *component = addComponent(QStringLiteral("a"), { step });
        // A second component shows whether the run goes on after the first one's answer.
        Component *next = addComponent(QStringLiteral("b"), { { "b" } });
        QSignalSpy interrupted(m_core.get(), &PackageManagerCore::installationInterrupted);
        // The capture collects every log line written while it lives.
        KwTest::MessageCapture log;
        const QString message = install(component);
        const QString nextMessage = install(next);
        const QStringList lines = log.lines;

        QCOMPARE(message, thrown);
        // A canceled run starts no further operation.
        QCOMPARE(nextMessage,
                 canceled ? QStringLiteral("Installation canceled by user") : QString());
        QCOMPARE(sLog.contains(QStringLiteral("perform b")), !canceled);
        QCOMPARE(sLog.count(QStringLiteral("backup a")), 1);
        QCOMPARE(sLog.count(QStringLiteral("perform a")), performs);
        // Each question logs exactly one box line, so counting lines counts questions.
        QCOMPARE(countContaining(lines, QStringLiteral("message box ") + scRetryBox), boxes);
        QCOMPARE(countContaining(
                     lines, QStringLiteral("Error during installation process (a):\na failed")),
                 boxes);
        // The arguments are quoted joined by "; ". For example, {"a","-1","128"} appears as 'a;
        // -1; 128'.
        QCOMPARE(countContaining(lines,
                                 QStringLiteral("Operation 'KwTestStep' with arguments: '%1' "
                                                "failed: a failed")
                                     .arg(step.join(QLatin1String("; ")))),
                 boxes);
        UpdateOperation *operation = component->operations().first();
        QCOMPARE(performedCount(operation), recorded ? 1 : 0);
        if (recorded)
            QCOMPARE(operation->value(QStringLiteral("component")).toString(), QStringLiteral("a"));
        QCOMPARE(m_core->status() == PackageManagerCore::Canceled, canceled);
        // installationInterrupted fires only in the rows that are canceled.
        QCOMPARE(interrupted.count(), canceled ? 1 : 0);
        // Four performs are the first attempt plus three automatic retries, after which the engine
        // gives up and logs this line once.
        QCOMPARE(
            countContaining(lines, QStringLiteral("Retried 3 times without a user; giving up.")),
            performs == 4 ? 1 : 0);
        // An Ignore that nobody gave leaves the step undone, for the run to say at its end.
        QCOMPARE(d()->m_notDone.size(), answer == QMessageBox::Ignore ? 1 : 0);
        if (answer == QMessageBox::Ignore)
            QCOMPARE(d()->m_notDone.first().text, QStringLiteral("a failed"));
    }

    // Whatever a step throws on the worker is its failure: the question, then the rollback.
    void thrownOnTheWorker_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("message");
        QTest::newRow("std::exception") << "throw"
                                        << "thrown by b";
        QTest::newRow("Pakmor::Error") << "error"
                                       << "error of b";
        // A thrown value that is neither a std::exception nor a Pakmor::Error becomes "Unknown
        // error".
        QTest::newRow("anything else") << "other"
                                       << "Unknown error";
    }

    void thrownOnTheWorker()
    {
        QFETCH(QString, mode);
        QFETCH(QString, message);
        // The automatic Cancel ends the component at its first failure.
        MessageBoxHandler::instance()->setAutomaticAnswer(scRetryBox, QMessageBox::Cancel);
        // Step b throws on the worker, so step c never runs.
        Component *component
            = addComponent(QStringLiteral("c"), { { "a" }, { "b", "0", "0", mode }, { "c" } });
        KwTest::MessageCapture log;
        QCOMPARE(install(component), message);
        QVERIFY(log.text().contains(QStringLiteral("Error during installation process (c):\n")
                                    + message));

        // Step b is undone even though its perform threw, while c, which never ran, is not; a step
        // that failed with an error still takes part in the rollback.
        m_core->rollBackInstallation();
        QCOMPARE(
            sLog,
            QStringList({ "backup a", "perform a", "backup b", "perform b", "undo b", "undo a" }));
        QVERIFY(d()->m_performedOperationsCurrentSession.isEmpty());
    }

    // The hooks reach the engine while the step runs on the worker; a cancel of the run stops
    // the step through its slot, and no question follows.
    void operationHooks()
    {
        auto component = new Component(m_core.get());
        component->setValue(QStringLiteral("Name"), QStringLiteral("h"));
        component->setAutoCreateOperations(false);
        component->addOperation(new HookStep);
        m_core->appendRootComponent(component);

        Pakmor::ProgressCoordinator *const coordinator = Pakmor::ProgressCoordinator::instance();
        // The coordinator is a singleton, so it is reset here so that the 5 percent below comes
        // from this step alone.
        coordinator->reset();
        // The detail "working" arrives on the main thread while the step runs, and the run is
        // interrupted at that moment; the interrupt reaches the step through cancelOperation.
        connect(coordinator, &Pakmor::ProgressCoordinator::detailTextChanged, m_core.get(),
                [this](const QString &text) {
                    if (text == QLatin1String("working"))
                        m_core->interrupt();
                });
        KwTest::MessageCapture log;
        QCOMPARE(install(component), QStringLiteral("stopped early"));
        // "main thread" comes before "after the request", so the requested method ran on the main
        // thread while the step waited for it.
        QCOMPARE(sLog, QStringList({ "main thread", "after the request" }));
        QCOMPARE(m_core->status(), int(PackageManagerCore::Canceled));
        QVERIFY(!log.text().contains(scRetryBox));
        // The step reported 0.5 of its 0.1 share of the run: 0.5 × 0.1 = 0.05, which is 5 percent.
        QCOMPARE(coordinator->progressInPercentage(), 5);
        // The lambda is removed because it captures this test's engine and would otherwise
        // interrupt later runs that emit "working".
        disconnect(coordinator, nullptr, m_core.get(), nullptr);
    }

    // The lines a step reported on the worker are in the log before the engine goes on, also
    // when the step ended before the engine began to wait for it, as a short step on a busy
    // machine does: else the files a rollback removed could follow "Installation aborted!".
    void reportedLinesComeFirst_data()
    {
        QTest::addColumn<PackageManagerCorePrivate::OperationType>("type");
        QTest::addColumn<QString>("line");
        QTest::newRow("perform") << PackageManagerCorePrivate::OperationType::Perform
                                 << QStringLiteral("performed x");
        QTest::newRow("undo") << PackageManagerCorePrivate::OperationType::Undo
                              << QStringLiteral("undone x");
    }

    void reportedLinesComeFirst()
    {
        QFETCH(PackageManagerCorePrivate::OperationType, type);
        QFETCH(QString, line);
        // The step lives on the stack, and the connection gives it the same signal paths the
        // engine sets up for its own operations.
        ReportingStep step;
        step.setArguments({ QStringLiteral("x") });
        d()->connectOperationToInstaller(&step, 0.1);
        // Leaves an idle worker in the pool: the engine starts no thread while it is held.
        PackageManagerCorePrivate::performOperationThreaded(
            &step, PackageManagerCorePrivate::OperationType::Backup);
        // The test waits up to a minute for the backup's worker to go idle, so the pool has no
        // active thread when the hold begins.
        QTRY_COMPARE_WITH_TIMEOUT(QThreadPool::globalInstance()->activeThreadCount(), 0, 60000);

        // The spy is created after the backup, so it sees only the line of the call under test.
        QSignalSpy details(Pakmor::ProgressCoordinator::instance(),
                           &Pakmor::ProgressCoordinator::detailTextChanged);
        {
            // The hook is active only inside this scope; its destructor restores the previous hook
            // before the checks.
            HoldBeforeTheWait hold;
            PackageManagerCorePrivate::performOperationThreaded(&step, type);
            QVERIFY2(hold.stepHadEnded(), "the engine was not held until the step had ended");
        }
        // The count is compared without waiting: the reported line was delivered before
        // performOperationThreaded returned.
        QCOMPARE(details.count(), 1);
        QCOMPARE(details.first().first().toString(), line);
    }

    // A script hook that fails while the operations are built ends the component like any
    // failure: the error box with the script's message, status Failure.
    void failingOperationsHook()
    {
        const QString script = m_folder.filePath(QStringLiteral("hook.qs"));
        // This script throws while the component builds its operations.
        QVERIFY(KwTest::writeFile(script,
                                  "function Component() {}\n"
                                  "Component.prototype.createOperations = function() {\n"
                                  "    throw new Error(\"no operations today\");\n"
                                  "}\n"));
        auto component = new Component(m_core.get());
        component->setValue(QStringLiteral("Name"), QStringLiteral("s"));
        component->loadComponentScript(script);
        m_core->appendRootComponent(component);

        QString thrown;
        // The private installation lets the script's error out as a Pakmor::Error that contains
        // its message.
        try {
            d()->installComponent(component, 0.1);
        } catch (const Pakmor::Error &error) {
            thrown = error.message();
        }
        QVERIFY2(thrown.contains(QLatin1String("no operations today")), qPrintable(thrown));

        // The automatic Ok keeps the public call's error box from blocking the run.
        MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("installationError"),
                                                          QMessageBox::Ok);
        KwTest::MessageCapture log;
        // The public call catches the error itself, asks the installationError box and sets the
        // status to Failure.
        m_core->installComponent(component, 0.1);
        QCOMPARE(m_core->status(), int(PackageManagerCore::Failure));
        QVERIFY2(log.text().contains(QStringLiteral("message box installationError: 'Error', ")),
                 qPrintable(log.text()));
        QVERIFY(log.text().contains(QLatin1String("no operations today")));
    }

    // The plain run of one component; its error box is in failingOperationsHook.
    void publicInstallComponent_data()
    {
        QTest::addColumn<QStringList>("step");
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<int>("status");
        QTest::newRow("success") << QStringList { "a" } << QMessageBox::Cancel
                                 << int(PackageManagerCore::Success);
        QTest::newRow("ignored failure") << QStringList { "a", "-1", "128" } << QMessageBox::Ignore
                                         << int(PackageManagerCore::Success);
        // A canceled installation shows no error.
        QTest::newRow("canceled") << QStringList { "a", "-1", "128" } << QMessageBox::Cancel
                                  << int(PackageManagerCore::Canceled);
    }

    void publicInstallComponent()
    {
        QFETCH(QStringList, step);
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(int, status);
        MessageBoxHandler::instance()->setAutomaticAnswer(scRetryBox, answer);
        Component *component = addComponent(QStringLiteral("a"), { step });
        // Only the first status change is checked below, which must be Running in every row.
        QSignalSpy statuses(m_core.get(), &PackageManagerCore::statusChanged);
        KwTest::MessageCapture log;
        m_core->installComponent(component, 0.1);
        QCOMPARE(m_core->status(), status);
        QCOMPARE(statuses.first().first().value<PackageManagerCore::Status>(),
                 PackageManagerCore::Running);
        // No row asks the installationError box: success and an ignored failure have nothing to
        // report.
        QVERIFY(!log.text().contains(QLatin1String("message box installationError:")));
    }

    void essentialNeedsRestart_data()
    {
        QTest::addColumn<QString>("essential");
        QTest::addColumn<QStringList>("step");
        QTest::addColumn<bool>("restart");
        QTest::newRow("essential") << "true" << QStringList { "a" } << true;
        // An essential component needs a restart even when its only step failed and that failure
        // was ignored.
        QTest::newRow("essential, ignored failure")
            << "true" << QStringList { "a", "-1", "1" } << true;
        QTest::newRow("not essential") << "false" << QStringList { "a" } << false;
        // Only the exact lower-case string "true" marks a component as essential.
        QTest::newRow("not exactly true") << "TRUE" << QStringList { "a" } << false;
    }

    void essentialNeedsRestart()
    {
        QFETCH(QString, essential);
        QFETCH(QStringList, step);
        QFETCH(bool, restart);
        // The automatic Ignore lets the failing row finish without an error.
        MessageBoxHandler::instance()->setAutomaticAnswer(scRetryBox, QMessageBox::Ignore);
        Component *component = addComponent(QStringLiteral("a"), { step });
        component->setValue(QStringLiteral("Essential"), essential);
        QCOMPARE(install(component), QString());
        QCOMPARE(m_core->needsRestart(), restart);
    }

    // The record lists each component as soon as it is installed, also when a later one fails.
    void recordWrittenPerComponent()
    {
        MessageBoxHandler::instance()->setAutomaticAnswer(scRetryBox, QMessageBox::Cancel);
        Component *first = addComponent(QStringLiteral("a"), { { "a" } });
        // Step b always fails, and the automatic Cancel turns that failure into a thrown error.
        Component *second = addComponent(QStringLiteral("b"), { { "b", "-1" } });
        QCOMPARE(install(first), QString());
        QCOMPARE(recordedNames(), QStringList { "a" });
        QVERIFY(first->isInstalled());
        QCOMPARE(install(second), QStringLiteral("b failed"));
        QCOMPARE(recordedNames(), QStringList { "a" });
        QVERIFY(!second->isInstalled());
    }

    void componentLabel_data()
    {
        QTest::addColumn<int>("steps");
        QTest::addColumn<bool>("label");
        QTest::newRow("only the minimum progress") << 0 << false;
        QTest::newRow("one more operation") << 1 << true;
    }

    void componentLabel()
    {
        QFETCH(int, steps);
        QFETCH(bool, label);
        auto component = new Component(m_core.get());
        component->setValue(QStringLiteral("Name"), QStringLiteral("m"));
        component->setValue(QStringLiteral("DisplayName"), QStringLiteral("Minimal"));
        // The operation is created by its registered name, with "s" as its only argument.
        for (int i = 0; i < steps; ++i)
            QVERIFY(component->addOperation(QStringLiteral("KwTestStep"), QStringLiteral("s")));
        m_core->appendRootComponent(component);
        // The engine puts a MinimumProgress operation last in both rows, after any other
        // operations.
        QCOMPARE(component->operations().last()->name(), QStringLiteral("MinimumProgress"));

        QSignalSpy details(Pakmor::ProgressCoordinator::instance(),
                           &Pakmor::ProgressCoordinator::detailTextChanged);
        QCOMPARE(install(component), QString());
        QStringList texts;
        for (const QList<QVariant> &arguments : qAsConst(details))
            texts << arguments.first().toString();
        // The "Installing component" detail appears only when the component has an operation
        // besides MinimumProgress.
        QCOMPARE(texts.contains(QStringLiteral("\nInstalling component Minimal")), label);
        // A component with nothing but MinimumProgress is still written to the record.
        QCOMPARE(recordedNames(), QStringList { "m" });
    }

    void pathRegistration_data()
    {
        QTest::addColumn<bool>("wipe");
        QTest::newRow("wiped") << true;
        QTest::newRow("not wiped") << false;
    }

    // Registered paths and the processes to stop on removal enter the performed list at once;
    // undoing the paths removes them, contents before their folder.
    void pathRegistration()
    {
        QFETCH(bool, wipe);
        const QString target = m_folder.filePath(QStringLiteral("target"));
        // A hidden file two levels down shows that the walk of a registered folder takes hidden
        // files too.
        QVERIFY(KwTest::writeFile(target + QStringLiteral("/tree/sub/.hidden"), "x"));
        QVERIFY(KwTest::writeFile(target + QStringLiteral("/single.txt"), "x"));
        Component *component = addComponent(QStringLiteral("p"), { { "a" } });
        // The wipe flag decides whether the folder is registered as one entry or walked entry by
        // entry.
        component->registerPathForUninstallation(QStringLiteral("@TargetDir@/tree"), wipe);
        component->registerPathForUninstallation(QStringLiteral("@TargetDir@/single.txt"));
        // The two requests to stop processes are merged into one FakeStopProcessForUpdate
        // operation that takes the comma-joined paths.
        component->addStopProcessForUpdateRequest(QStringLiteral("/opt/kit/none1"));
        component->addStopProcessForUpdateRequest(QStringLiteral("/opt/kit/none2"));
        QCOMPARE(install(component), QString());

        QStringList recorded;
        // Each entry is written as name, arguments joined by |, and the forceremoval value, and
        // every registered operation belongs to component p.
        for (UpdateOperation *operation : qAsConst(d()->m_performedOperationsCurrentSession)) {
            QCOMPARE(operation->value(QStringLiteral("component")).toString(), QStringLiteral("p"));
            recorded << operation->name() + QLatin1Char(' ')
                    + operation->arguments().join(QLatin1Char('|')) + QLatin1Char(' ')
                    + operation->value(QStringLiteral("forceremoval")).toString();
        }
        // When the folder is wiped, one Mkdir with forceremoval true covers it. When it is not,
        // the walk adds a Mkdir for each subfolder and a Copy for each file, with an empty first
        // argument.
        QStringList expected { "KwTestStep a ",
                               "Mkdir " + target + "/tree " + (wipe ? "true" : "false") };
        if (!wipe)
            expected << "Mkdir " + target + "/tree/sub "
                     << "Copy |" + target + "/tree/sub/.hidden ";
        expected << "Copy |" + target + "/single.txt "
                 << "FakeStopProcessForUpdate /opt/kit/none1,/opt/kit/none2 ";
        QCOMPARE(recorded, expected);
        // None of the operations in the performed list is also in m_ownedOperations.
        for (UpdateOperation *operation : qAsConst(d()->m_performedOperationsCurrentSession))
            QVERIFY(!d()->m_ownedOperations.contains(operation));

        // The rollback removes the registered folder and file, but the target folder itself
        // remains.
        m_core->rollBackInstallation();
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/tree")));
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/single.txt")));
        QVERIFY(QFileInfo::exists(target));
    }

    // Undo goes last first, across components, and takes each component out of the record.
    void rollBack()
    {
        Component *first = addComponent(QStringLiteral("a"), { { "a1" }, { "a2" } });
        Component *second = addComponent(QStringLiteral("b"), { { "b1" } });
        QCOMPARE(install(first), QString());
        QCOMPARE(install(second), QString());
        QCOMPARE(recordedNames(), QStringList({ "a", "b" }));
        // sLog is cleared so that it holds only the undo lines.
        sLog.clear();

        QSignalSpy titles(m_core.get(), &PackageManagerCore::titleMessageChanged);
        m_core->rollBackInstallation();
        QCOMPARE(sLog, QStringList({ "undo b1", "undo a2", "undo a1" }));
        // The rollback sets the title once.
        QCOMPARE(titles.count(), 1);
        QCOMPARE(titles.first().first().toString(), QStringLiteral("Cancelling the Installer"));
        QVERIFY(d()->m_performedOperationsCurrentSession.isEmpty());
        QCOMPARE(recordedNames(), QStringList());
        QVERIFY(!first->isInstalled());
        QVERIFY(!second->isInstalled());
    }

    // Rights that cannot be gained: a box per operation that needs them, which stays as it
    // is; the others are undone and the record is still written.
    void rollBackWithoutRights()
    {
        Component *component
            = addComponent(QStringLiteral("a"), { { "plain" }, { "admin1" }, { "admin2" } });
        QCOMPARE(install(component), QString());
        QCOMPARE(recordedNames(), QStringList { "a" });
        const QList<UpdateOperation *> operations = component->operations();
        // Two of the steps are marked after installing as needing administrator rights, so their
        // undo has to ask for them.
        operations.at(1)->setValue(QStringLiteral("admin"), true);
        operations.at(2)->setValue(QStringLiteral("admin"), true);
        sLog.clear();

        // The helper's start command ends at once: it never answers.
        Pakmor::FSEngineClientHandler *const handler = Pakmor::FSEngineClientHandler::instance();
        handler->setStartServerCommand(QStringLiteral("/bin/false"), false);
        // The automatic Ok keeps each elevation error box from blocking the rollback.
        MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("ElevationError"),
                                                          QMessageBox::Ok);
        // The record is written as the other user.
        QVERIFY(QFile::setPermissions(m_folder.path(), QFileDevice::Permissions(0x7777)));
        // The record lives in target, so that folder gets every permission flag as well.
        QVERIFY(QFile::setPermissions(m_folder.filePath(QStringLiteral("target")),
                                      QFileDevice::Permissions(0x7777)));
        KwTest::MessageCapture log;
        {
            // The scope switches back to root before the checks and before later tests run.
            WithoutAdminRights nobody;
            QVERIFY(nobody.ok());
            m_core->rollBackInstallation();
        }
        // The start command is cleared so that later functions start with no helper command.
        handler->setStartServerCommand(QString());

        // Only the step that needs no rights is undone; the two admin steps are left as they were.
        QCOMPARE(sLog, QStringList { "undo plain" });
        const QString box = QStringLiteral(
            "created critical message box ElevationError: 'Authentication Error', Some "
            "components could not be removed completely because admin rights could not be "
            "acquired: Error while elevating access rights. false ended with exit code 1 "
            "before the privileged helper answered..");
        // One error box is asked for each of the two operations that needed rights.
        QCOMPARE(log.lines.count(box), 2);
        QVERIFY(d()->m_performedOperationsCurrentSession.isEmpty());
        // The record is emptied even though two operations were not undone.
        QCOMPARE(recordedNames(), QStringList());
    }

    // A machine with neither pkexec nor sudo: asking for the rights fails at once, without the
    // question whose automatic Ok would wait for a helper that nobody starts, and the error
    // says why.
    void rightsWithoutLauncher()
    {
        QTemporaryDir emptyPath;
        QVERIFY(emptyPath.isValid());
        // PATH is saved so it can be restored after the attempt.
        const QByteArray path = qgetenv("PATH");
        // Pointing PATH to an empty folder means that neither pkexec nor sudo can be found.
        qputenv("PATH", QFile::encodeName(emptyPath.path()));
        qunsetenv("KITWARDEN_ELEVATE");
        Pakmor::FSEngineClientHandler *const handler = Pakmor::FSEngineClientHandler::instance();
        handler->setStartServerCommand(QStringLiteral("/opt/kit/setuphost"),
                                       { QStringLiteral("--startserver"), QStringLiteral("30000"),
                                         handler->authorizationKey() },
                                       true);
        MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("Authorization Error"),
                                                          QMessageBox::Ok);
        // Bounds the wait of a run that would still ask.
        const int startTimeout = handler->startTimeout();
        handler->setStartTimeout(5000);
        KwTest::MessageCapture log;
        QString error;
        {
            WithoutAdminRights nobody;
            QVERIFY(nobody.ok());
            try {
                m_core->gainAdminRights();
            } catch (const Pakmor::Error &e) {
                error = e.message();
            }
        }
        // PATH, the start command and the timeout are put back before the checks, so later
        // functions get the original settings.
        qputenv("PATH", path);
        handler->setStartServerCommand(QString());
        handler->setStartTimeout(startTimeout);

        QCOMPARE(error,
                 QStringLiteral("Error while elevating access rights. No program to obtain "
                                "administrator rights was found (pkexec or sudo)."));
        QVERIFY2(!log.text().contains(QLatin1String("Authorization Error")),
                 qPrintable(log.text()));
        // The failed attempt leaves the privileged helper inactive.
        QVERIFY(!handler->isActive());
    }

    void isProcessRunning_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("process");
        QTest::addColumn<bool>("running");
        // A name matches the full path, the file name, or the file name without its suffix, as the
        // rows below show.
        QTest::newRow("full path") << "/opt/kit/bin/tool.bin"
                                   << "/opt/kit/bin/tool.bin" << true;
        QTest::newRow("file name") << "tool.bin"
                                   << "/opt/kit/bin/tool.bin" << true;
        QTest::newRow("base name") << "tool"
                                   << "/opt/kit/bin/tool.bin" << true;
        QTest::newRow("other folder") << "/opt/other/tool.bin"
                                      << "/opt/kit/bin/tool.bin" << false;
        // Matching is case-sensitive, so "Tool" does not find tool.bin.
        QTest::newRow("case differs") << "Tool"
                                      << "/opt/kit/bin/tool.bin" << false;
        // An empty name never counts as running, even against a process whose name is also empty.
        QTest::newRow("empty process name") << ""
                                            << "" << false;
    }

    void isProcessRunning()
    {
        QFETCH(QString, name);
        QFETCH(QString, process);
        QFETCH(bool, running);
        VexoUpdater::ProcessInfo info;
        info.id = 4242;
        info.name = process;
        VexoUpdater::ProcessInfo other;
        other.id = 4243;
        other.name = QStringLiteral("/usr/bin/unrelated");
        // The matching process is second in the list, so the search has to go past the first
        // entry.
        QCOMPARE(PackageManagerCorePrivate::isProcessRunning(name, { other, info }), running);
    }

    void stopProcesses_data()
    {
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<int>("endsAtBox"); // 0: the program runs on
        QTest::addColumn<QString>("thrown");
        QTest::addColumn<int>("boxes");
        // Ignore and Cancel each end the check after a single box.
        QTest::newRow("ignore") << QMessageBox::Ignore << 0 << QString() << 1;
        QTest::newRow("cancel") << QMessageBox::Cancel << 0 << "Installation canceled by user" << 1;
        // The program ends while the second box is up: no third.
        QTest::newRow("retry until it is gone") << QMessageBox::Retry << 2 << QString() << 2;
        // Three automatic Retry answers; the fourth gives up: the run fails because the
        // program still runs, nobody canceled it.
        QTest::newRow("automatic retries are bounded")
            << QMessageBox::Retry << 0 << "These processes should be stopped to continue:\n\n%1"
            << 4;
    }

    void stopProcesses()
    {
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(int, endsAtBox);
        QFETCH(QString, thrown);
        QFETCH(int, boxes);
        // The copy of sleep sits under the target folder, so its path matches the @TargetDir@
        // request.
        const QString program = m_folder.filePath(QStringLiteral("target/kwsleeper"));
        QVERIFY(QDir().mkpath(QFileInfo(program).path()));
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), program));
        QProcess process;
        // The copy sleeps for 600 seconds, which keeps it running for the whole check unless it is
        // killed.
        process.start(program, { QStringLiteral("600") });
        QVERIFY(process.waitForStarted(30000));

        Component *component = addComponent(QStringLiteral("a"), {});
        component->addStopProcessForUpdateRequest(QStringLiteral("@TargetDir@/kwsleeper"));
        // This program is not running, so the box lists only the copy of sleep.
        component->addStopProcessForUpdateRequest(QStringLiteral("/nowhere/not-running"));
        Component *again = addComponent(QStringLiteral("b"), {});
        // Component b asks to stop the same program, yet the Ignore row counts one box: requests
        // from both components are checked together.
        again->addStopProcessForUpdateRequest(QStringLiteral("@TargetDir@/kwsleeper"));

        MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("stopProcessesForUpdates"),
                                                          answer);
        const QString box = QStringLiteral("created warning message box stopProcessesForUpdates: "
                                           "'Stop Processes', These processes should be stopped "
                                           "to continue:\n\n")
            + program;
        int shown = 0;
        QStringList lines;
        // The watcher sees each box line as it is logged and kills the program at the endsAtBox-th
        // box. With an endsAtBox of 0 this never happens, since shown is at least 1 when compared.
        sLineWatcher = [&](const QString &line) {
            lines << line;
            if (line == box && ++shown == endsAtBox) {
                process.kill();
                process.waitForFinished(30000);
            }
        };
        QString message;
        try {
            d()->stopProcessesForUpdates({ component, again });
        } catch (const Pakmor::Error &error) {
            message = error.message();
        }
        sLineWatcher = nullptr;
        // The program's path is put into the expected message of the bounded row.
        if (thrown.contains(QLatin1String("%1")))
            thrown = thrown.arg(program);
        QCOMPARE(message, thrown);
        QCOMPARE(shown, boxes);
        QCOMPARE(m_core->status() == PackageManagerCore::Canceled, answer == QMessageBox::Cancel);
        QCOMPARE(lines.contains(QStringLiteral("Retried 3 times without a user; giving up.")),
                 boxes == 4);
        // The program is killed again in case a row left it running.
        process.kill();
        process.waitForFinished(30000);
    }

    void downloadNothing()
    {
        // The component has no archive, so there is nothing to download.
        addComponent(QStringLiteral("a"), {});
        QVERIFY(m_core->calculateComponentsToInstall());
        Pakmor::ProgressCoordinator::instance()->setLabelText(QStringLiteral("before"));
        QSignalSpy details(Pakmor::ProgressCoordinator::instance(),
                           &Pakmor::ProgressCoordinator::detailTextChanged);
        // With nothing to download the call returns 0 and emits no detail text, and the label
        // keeps "before".
        QCOMPARE(m_core->downloadNeededArchives(0.5), 0);
        QCOMPARE(details.count(), 0);
        QCOMPARE(Pakmor::ProgressCoordinator::instance()->labelText(), QStringLiteral("before"));
    }

    void downloadFromRepository()
    {
        KwTest::RepoBuilder repo;
        KwTest::RepoPackage package;
        package.name = QStringLiteral("kit.a");
        package.archives.insert(QStringLiteral("content.7z"),
                                { { QStringLiteral("f.txt"), QByteArray("data") } });
        repo.addPackage(package);
        const QString repoDir = m_folder.filePath(QStringLiteral("repo"));
        QVERIFY(repo.write(repoDir));
        // The builder stores the archive in the package folder as version plus archive name.
        const QByteArray archive
            = KwTest::readFile(repoDir + QStringLiteral("/kit.a/1.0.0content.7z"));
        QVERIFY(!archive.isEmpty());

        auto component = new Component(m_core.get());
        component->setValue(QStringLiteral("Name"), QStringLiteral("kit.a"));
        component->setValue(QStringLiteral("Version"), QStringLiteral("1.0.0"));
        component->setRepositoryUrl(KwTest::RepoBuilder::url(repoDir));
        component->setLocalTempPath(m_folder.filePath(QStringLiteral("meta")));
        component->addDownloadableArchive(QStringLiteral("content.7z"));
        component->setCheckState(Qt::Checked);
        m_core->appendRootComponent(component);
        QVERIFY(m_core->calculateComponentsToInstall());
        // The checked component is the only one ordered for installation.
        QCOMPARE(m_core->orderedComponentsToInstall().count(), 1);

        QSignalSpy details(Pakmor::ProgressCoordinator::instance(),
                           &Pakmor::ProgressCoordinator::detailTextChanged);
        QSignalSpy statuses(Pakmor::ProgressCoordinator::instance(),
                            &Pakmor::ProgressCoordinator::downloadStatusChanged);
        // The return value counts the archives downloaded: one here.
        QCOMPARE(m_core->downloadNeededArchives(0.5), 1);
        QVERIFY(!details.isEmpty());
        QCOMPARE(details.first().first().toString(), QStringLiteral("\nDownloading packages..."));
        QCOMPARE(statuses.last().first().toString(), QStringLiteral("All downloads finished."));
        QFile downloaded(QStringLiteral("installer://kit.a/1.0.0content.7z"));
        QVERIFY(downloaded.open(QIODevice::ReadOnly));
        QCOMPARE(downloaded.readAll(), archive);
    }
};

QTEST_MAIN(tst_OperationExecution)
#include "tst_operationexecution.moc"
