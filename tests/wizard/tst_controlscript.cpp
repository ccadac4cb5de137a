// The control script of an unattended run: its callbacks follow the pages, this carries state
// from one callback to the next, errors are log lines or a load failure, never the end of the
// process, and a box the script leaves unanswered never waits for a person who is not there.
// The engine's requests to place pages and widgets, which any script can emit, move a
// component's forms and nothing else of the window.
#include "installer/components/component.h"
#include "installer/core/messageboxhandler.h"
#include "installer/core/packagemanagercore.h"
#include "installer/payload/errors.h"
#include "common/testfolder.h"
#include "common/testutils.h"
#include "common/wizardfixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QScriptEngine>
#include <QtTest>

#include <memory>

using KwTest::RecordingPage;
using KwTest::TestWizard;
using KwTest::WizardEngine;
using Pakmor::MessageBoxHandler;
using Pakmor::PackageManagerCore;

namespace {

// Notes in the engine which page was entered last, for the callbacks to read.
class EnteringPage : public RecordingPage
{
public:
    // The callbacks and the tests compare the "entered" value with the names given here
    // ("IntroductionPage", "SecondPage", "LastPage"), so the name passed on is expected to become
    // the page's objectName.
    EnteringPage(PackageManagerCore *core, const QString &name)
        : RecordingPage(core, name)
    { }

protected:
    // The base class runs first, so the page records its entry as any RecordingPage does; only
    // then is the page's name written to the engine.
    void entering() override
    {
        RecordingPage::entering();
        // Written before the page's callback runs: IntroductionPageCallback reads
        // "IntroductionPage" back through installer.value('entered'), and scriptLinesOfAWalk polls
        // this key to know the second page was reached.
        packageManagerCore()->setValue(QStringLiteral("entered"), objectName());
    }
};

// The widgets of the window that a script can reach, by what they are to the wizard.
enum ProgramWidget { NoWidget, Window, StandardPage, CurrentPage, Button };

// Counts how often the log announced one callback, so a callback that ran twice, or not at all,
// shows up in callbacksFollowThePages.
int callCount(const KwTest::MessageCapture &capture, const QString &callback)
{
    // QStringList::count matches whole lines only, so the line must be exactly this text with the
    // callback's name in double quotes.
    return capture.lines.count(
        QStringLiteral("Calling control script callback \"%1\"").arg(callback));
}

} // namespace

// Each slot gets a fresh folder, an installer-mode engine and a three-page wizard from init(),
// loads its control script through load(), and cleanup() tears the wizard down before the engine
// and restores the shared message box policy.
class tst_ControlScript : public QObject
{
    Q_OBJECT

private:
    // Renewed by init() for every test, so control.qs, forms and repositories never carry over
    // from one test to the next.
    KwTest::TestFolder m_folder;
    // Owns the core every page and the wizard use; cleanup() resets it only after the wizard is
    // gone.
    std::unique_ptr<WizardEngine> m_engine;
    // Recreated by init() with no control script loaded, so each test decides alone whether a
    // script runs.
    std::unique_ptr<TestWizard> m_wizard;

    // Valid only between init() and cleanup(), while m_engine is set.
    PackageManagerCore *core() const { return m_engine->core(); }

    // Introduction, Second and Last at the shell's ids.
    void makeWizard()
    {
        // The callbacks the scripts define are the page's objectName followed by "Callback", so
        // the three names below give IntroductionPageCallback, SecondPageCallback and
        // LastPageCallback.
        m_wizard = std::make_unique<TestWizard>(core());
        m_wizard->setPage(PackageManagerCore::Introduction,
                          new EnteringPage(core(), QStringLiteral("IntroductionPage")));
        // The second page sits at ComponentSelection, the id the scripts reach as
        // gui.page(0x3000).
        m_wizard->setPage(PackageManagerCore::ComponentSelection,
                          new EnteringPage(core(), QStringLiteral("SecondPage")));
        // InstallationFinished is where every walk must end; the tests compare currentId() with
        // it.
        m_wizard->setPage(PackageManagerCore::InstallationFinished,
                          new EnteringPage(core(), QStringLiteral("LastPage")));
    }

    // Every call writes the same control.qs, overwriting the previous script; an empty string
    // comes back when the write fails.
    QString writeScript(const QByteArray &script) const
    {
        // The file lives in the per-test folder, so init() removes it before the next test.
        const QString path = m_folder.filePath(QStringLiteral("control.qs"));
        // A failed write yields an empty path rather than a half-written file's path.
        return KwTest::writeFile(path, script) ? path : QString();
    }

    // The message of the load's Pakmor::Error, empty when it loaded.
    QString load(const QString &path)
    {
        // loadControlScript reports a failed load only by throwing Pakmor::Error, which this turns
        // into a string the tests can compare.
        try {
            m_wizard->loadControlScript(path);
        } catch (const Pakmor::Error &error) {
            // For loadFailure this holds the whole text: the "Exception while loading" header with
            // path and line, the script's error and the backtrace section.
            return error.message();
        }
        // An empty result means the load did not throw, even when the script's constructor threw
        // (see constructorThrowsAtLoad).
        return QString();
    }

    // Reads the core's key/value store that scripts write with installer.setValue, the only
    // channel from the script back to the test.
    QString value(const char *key) const { return core()->value(QLatin1String(key)); }

    // Walks from the first page to the second; what the control script logged meanwhile.
    QStringList scriptLinesOfAWalk()
    {
        // Opened before show() so that lines logged while the first page is entered are caught
        // too.
        KwTest::MessageCapture capture(QtDebugMsg);
        m_wizard->show();
        // Leaves the first page by hand; without a script nothing else would move the wizard.
        m_wizard->next();
        // Waits up to 30 seconds for EnteringPage to record the second page; on timeout a single
        // explanatory line is returned, so a comparison with an empty list fails with a readable
        // reason.
        if (!QTest::qWaitFor([this]() { return value("entered") == QLatin1String("SecondPage"); },
                             30000)) {
            return { QStringLiteral("the second page was not entered") };
        }
        // Gives pending events one pass after the second page was entered, so lines from work
        // queued by that entry reach the capture before it is read.
        QCoreApplication::processEvents();
        // The case-insensitive filter catches both "Calling control script callback ..." and
        // "Control script callback ... does not exist.", so any callback activity makes the list
        // non-empty.
        return capture.lines.filter(QStringLiteral("control script"), Qt::CaseInsensitive);
    }

private Q_SLOTS:
    // Runs before every test slot, so each one starts with an empty folder, a new installer-mode
    // engine and a wizard with no script.
    void init()
    {
        QVERIFY(m_folder.renew());
        m_engine = std::make_unique<WizardEngine>(WizardEngine::InstallerMarker,
                                                  m_folder.filePath(QStringLiteral("target")));
        // An engine that failed to set up ends the test here, before the wizard uses its core.
        QVERIFY(m_engine->isValid());
        makeWizard();
    }

    // Runs after every slot, even a failed one.
    void cleanup()
    {
        // The wizard goes first because its pages hold the engine's core.
        m_wizard.reset();
        m_engine.reset();
        // Loading a script changes the singleton's default action (unansweredBoxes sees it answer
        // without a user afterwards, and a script can set AutoAccept), so it is put back to
        // AskUser for the next test.
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AskUser);
    }

    // Without a loaded script a full walk to the second page logs no control-script line at all.
    void withoutScriptNothingRuns() { QCOMPARE(scriptLinesOfAWalk(), QStringList()); }

    // The script presses Next in each callback and reaches the last page by itself.
    void callbacksFollowThePages()
    {
        // The constructor runs during the load; the callbacks then run on one object, which keeps
        // 'carried' from the first to the second callback, but not the property the constructor
        // set. clickButton without a delay moves only after the callback returns ('stillOn' is
        // still the introduction), and one with 100 ms as well ('delayedFrom' is the second page).
        const QString path = writeScript(
            "function Controller() {\n"
            "    this.fromConstructor = 'constructor';\n"
            "    installer.setValue('constructed', typeof tabController);\n"
            "}\n"
            "Controller.prototype.IntroductionPageCallback = function() {\n"
            "    this.carried = 'from the introduction';\n"
            "    installer.setValue('introductionSaw', installer.value('entered'));\n"
            "    installer.setValue('order', 'introduction');\n"
            "    installer.setValue('globals', [typeof gui.clickButton,\n"
            "        typeof packagemanagergui.page, buttons.BackButton, buttons.NextButton,\n"
            "        buttons.CustomButton3, QMessageBox.Yes, typeof installer.componentByName,\n"
            "        gui.page(0x3000).objectName, typeof gui.dependsOnLocalInstallerBinary,\n"
            "        gui.defaultButtonText(buttons.CustomButton1) === ''].join());\n"
            "    gui.clickButton(buttons.NextButton);\n"
            "    installer.setValue('stillOn', gui.currentPageWidget().objectName);\n"
            "}\n"
            "Controller.prototype.SecondPageCallback = function() {\n"
            "    installer.setValue('carried', this.carried);\n"
            "    installer.setValue('constructorProperty', typeof this.fromConstructor);\n"
            "    installer.setValue('order', installer.value('order') + ',second');\n"
            "    gui.clickButton(buttons.NextButton, 100);\n"
            "    installer.setValue('delayedFrom', gui.currentPageWidget().objectName);\n"
            "}\n"
            "Controller.prototype.LastPageCallback = function() {\n"
            "    installer.setValue('order', installer.value('order') + ',last');\n"
            "}\n");
        // Opened before load() so that the "Loaded control script" line is caught.
        KwTest::MessageCapture capture(QtDebugMsg);
        QCOMPARE(load(path), QString());
        QVERIFY(capture.lines.contains(QStringLiteral("Loaded control script \"%1\"").arg(path)));
        // The constructor has already run at load time, and tabController is not a global of the
        // engine.
        QCOMPARE(value("constructed"), QStringLiteral("undefined"));

        m_wizard->show();
        // QTRY is needed because every click takes effect only after its callback returns; the
        // order proves each page's callback ran in page order.
        QTRY_COMPARE(value("order"), QStringLiteral("introduction,second,last"));
        QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::InstallationFinished));
        QCOMPARE(value("introductionSaw"), QStringLiteral("IntroductionPage"));
        // The joined values, in order: two functions, BackButton 0, NextButton 1, CustomButton3 8,
        // QMessageBox::Yes, a function, the objectName of page 0x3000, an undefined
        // dependsOnLocalInstallerBinary and an empty default text for CustomButton1.
        QCOMPARE(value("globals"),
                 QStringLiteral("function,function,0,1,8,%1,function,SecondPage,undefined,true")
                     .arg(int(QMessageBox::Yes)));
        // The Next click inside the callback had not changed the page yet when the next line ran.
        QCOMPARE(value("stillOn"), QStringLiteral("IntroductionPage"));
        QCOMPARE(value("delayedFrom"), QStringLiteral("SecondPage"));
        QCOMPARE(value("carried"), QStringLiteral("from the introduction"));
        // What the constructor put on its own object is not seen through this in the callbacks.
        QCOMPARE(value("constructorProperty"), QStringLiteral("undefined"));
        // Each callback ran exactly once, although every page was entered by a script click.
        for (const char *callback :
             { "IntroductionPageCallback", "SecondPageCallback", "LastPageCallback" })
            QCOMPARE(callCount(capture, QLatin1String(callback)), 1);
    }

    // The shell adds its own globals to the engine after the load.
    void shellGlobals()
    {
        // The callback reads shellValue only when it runs, so a global set after the load is still
        // seen.
        QCOMPARE(load(writeScript("function Controller() {}\n"
                                  "Controller.prototype.IntroductionPageCallback = function() {\n"
                                  "    installer.setValue('seen', shellValue);\n"
                                  "}\n")),
                 QString());
        // The engine of the loaded script, the one the callbacks run in.
        QScriptEngine *const engine = m_wizard->controlScriptEngine();
        engine->globalObject().setProperty(QStringLiteral("shellValue"), QStringLiteral("there"));
        m_wizard->show();
        QTRY_COMPARE(value("seen"), QStringLiteral("there"));
    }

    // A page without a callback is only logged: the wizard stays on the introduction until Next is
    // pressed by hand, and the second page's callback then still runs.
    void missingCallback()
    {
        QCOMPARE(load(writeScript("function Controller() {}\n"
                                  "Controller.prototype.SecondPageCallback = function() {\n"
                                  "    installer.setValue('second', 'called');\n"
                                  "}\n")),
                 QString());
        KwTest::MessageCapture capture(QtDebugMsg);
        m_wizard->show();
        QTRY_VERIFY(capture.lines.contains(QStringLiteral(
            "Control script callback \"IntroductionPageCallback\" does not exist.")));
        // Nothing advanced the wizard on its own after the missing callback.
        QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::Introduction));
        m_wizard->next();
        QTRY_COMPARE(value("second"), QStringLiteral("called"));
    }

    // Each row gives a script that fails to load, the suffix expected after its path in the
    // message, and the error text expected after the header.
    void loadFailure_data()
    {
        QTest::addColumn<QByteArray>("script");
        // ":4" is the line of "(;" in the syntax error row and ":2" the line of the throw; the
        // missing Controller has no line, so nothing follows the path.
        QTest::addColumn<QString>("place"); // after the script's path
        QTest::addColumn<QString>("error");
        QTest::newRow("syntax error")
            << QByteArray("function Controller() {\n}\n\nController.prototype.f = (;\n") << ":4"
            << "SyntaxError: Parse error";
        QTest::newRow("no Controller") << QByteArray("var somethingElse = 1;\n") << QString()
                                       << "ReferenceError: Can't find variable: Controller";
        QTest::newRow("throws while loading")
            << QByteArray("function Controller() {}\nthrow new Error('not today');\n") << ":2"
            << "Error: not today";
    }

    // The load fails with the script's error and where it came from, also where the engine has
    // no backtrace (a syntax error); the window keeps no script, so no callback runs afterwards.
    void loadFailure()
    {
        // The expected message is "Exception while loading the control script <path><place>", a
        // blank line, then the error, and later a "Backtrace:" section.
        QFETCH(QByteArray, script);
        QFETCH(QString, place);
        QFETCH(QString, error);
        const QString path = writeScript(script);
        const QString message = load(path);
        const QString start
            = QStringLiteral("Exception while loading the control script %1\n\n").arg(path + place);
        QVERIFY2(message.startsWith(start + error), qPrintable(message));
        // The backtrace section is required in every row, even the syntax error that has no
        // backtrace.
        QVERIFY2(message.contains(QLatin1String("\n\nBacktrace:\n\t")), qPrintable(message));
        // A walk afterwards logs no callback line, so the failed script was not kept.
        QCOMPARE(scriptLinesOfAWalk(), QStringList());
    }

    // A file that does not exist fails the load with the path and the system's error text.
    void missingFile()
    {
        // Never written, so the load cannot find it.
        const QString path = m_folder.filePath(QStringLiteral("missing.qs"));
        QCOMPARE(load(path),
                 QStringLiteral("Could not open the requested script file at %1: "
                                "No such file or directory")
                     .arg(path));
    }

    // A callback that throws is a critical log line; the wizard and the later callbacks go on.
    // So does a constructor that throws: its object is never used.
    void throwingCallback()
    {
        // The constructor throws yet the load succeeds; the introduction's callback clicks Next
        // before throwing, and the click still takes effect, since the second callback runs.
        QCOMPARE(load(writeScript("function Controller() {\n"
                                  "    throw new Error('constructor fails');\n"
                                  "}\n"
                                  "Controller.prototype.IntroductionPageCallback = function() {\n"
                                  "    gui.clickButton(buttons.NextButton);\n"
                                  "    throw new Error('introduction fails');\n"
                                  "}\n"
                                  "Controller.prototype.SecondPageCallback = function() {\n"
                                  "    installer.setValue('second', 'called');\n"
                                  "}\n")),
                 QString());
        // Opened after the load, so the constructor's own critical line (see
        // constructorThrowsAtLoad) is not counted and only the callback's error remains.
        KwTest::MessageCapture critical(QtCriticalMsg);
        m_wizard->show();
        QTRY_COMPARE(value("second"), QStringLiteral("called"));
        // One line for the one callback that threw; the second callback logged none.
        QCOMPARE(critical.lines.size(), 1);
        const QString line = critical.lines.first();
        // The critical line starts with two newlines, the error and the backtrace section.
        QVERIFY2(line.startsWith(QLatin1String("\n\nError: introduction fails\n\nBacktrace:\n\t")),
                 qPrintable(line));
    }

    // A constructor that throws does not fail the load; it leaves exactly one critical line with
    // the error.
    void constructorThrowsAtLoad()
    {
        KwTest::MessageCapture critical(QtCriticalMsg);
        QCOMPARE(load(writeScript("function Controller() { throw new Error('no object'); }\n")),
                 QString());
        QCOMPARE(critical.lines.size(), 1);
        QVERIFY(critical.lines.first().contains(QLatin1String("Error: no object")));
    }

    // A component's page calls "Dynamic" + the widget's name + "Callback"; gui finds the
    // widget under the page's name.
    void componentPageCallback()
    {
        // Foo.ui is written into a forms folder that the component loads its interfaces from.
        const QString forms = m_folder.filePath(QStringLiteral("forms"));
        QVERIFY(KwTest::writeFile(forms + QLatin1String("/foo.ui"),
                                  KwTest::formXml(QStringLiteral("Foo"), QStringLiteral("Foo"))));
        // A component on the stack, owned by no engine, only supplies the form for addWizardPage.
        Pakmor::Component component(core());
        component.loadUserInterfaces(QDir(forms), { QStringLiteral("*.ui") });
        // Adds the form Foo as a page placed in relation to ComponentSelection.
        QVERIFY(core()->addWizardPage(&component, QStringLiteral("Foo"),
                                      PackageManagerCore::ComponentSelection));
        // The page's callback name and the name gui looks it up by both carry the "Dynamic"
        // prefix, while the widget found reports "Foo" as its objectName.
        QCOMPARE(load(writeScript("function Controller() {}\n"
                                  "Controller.prototype.DynamicFooCallback = function() {\n"
                                  "    installer.setValue('widget',\n"
                                  "        gui.pageWidgetByObjectName('DynamicFoo').objectName);\n"
                                  "}\n")),
                 QString());
        // Starts one id before the second page, where the added page is expected to stand, so its
        // callback is the first to run.
        m_wizard->setStartId(PackageManagerCore::ComponentSelection - 1);
        m_wizard->show();
        QTRY_COMPARE(value("widget"), QStringLiteral("Foo"));
    }

    // Whatever a script reaches is the program's: none of it can be deleted by the script,
    // whether the engine wrapped it as a global or a method returned it.
    void scriptDeletesNothing_data()
    {
        // Each row is script code that reaches one program object: a global, something a method
        // returns, or a child reached by its objectName as a property.
        QTest::addColumn<QByteArray>("object");
        QTest::newRow("installer") << QByteArray("installer");
        QTest::newRow("gui") << QByteArray("gui");
        QTest::newRow("packagemanagergui") << QByteArray("packagemanagergui");
        QTest::newRow("component by name") << QByteArray("installer.componentByName('kit.a')");
        QTest::newRow("page by id") << QByteArray("gui.page(0x3000)");
        QTest::newRow("page by name") << QByteArray("gui.pageWidgetByObjectName('SecondPage')");
        QTest::newRow("child found") << QByteArray("gui.findChild('SecondPage')");
        QTest::newRow("children found") << QByteArray("gui.findChildren(/^SecondPage$/)[0]");
        QTest::newRow("child by its name") << QByteArray("gui.page(0x3000).PageChild");
        QTest::newRow("child of a child") << QByteArray("gui.page(0x3000).PageChild.Grandchild");
    }

    void scriptDeletesNothing()
    {
        QFETCH(QByteArray, object);
        // Lets installer.componentByName('kit.a') return a component.
        QVERIFY(m_engine->addComponent(QStringLiteral("kit.a"), {}));
        // Children of a page, as a form's widgets are, reached by their names.
        auto *const child = new QObject(m_wizard->page(PackageManagerCore::ComponentSelection));
        child->setObjectName(QStringLiteral("PageChild"));
        (new QObject(child))->setObjectName(QStringLiteral("Grandchild"));
        // Top-level code runs during the load, so the result is known as soon as load() returns; a
        // refused deleteLater() throws into the catch and sets 'refused'.
        QCOMPARE(load(writeScript("function Controller() {}\n"
                                  "var target = "
                                  + object
                                  + ";\n"
                                    "installer.setValue('target', target ? 'found' : 'missing');\n"
                                    "try {\n"
                                    "    target.deleteLater();\n"
                                    "    installer.setValue('deletion', 'scheduled');\n"
                                    "} catch (e) {\n"
                                    "    installer.setValue('deletion', 'refused');\n"
                                    "}\n")),
                 QString());
        // The object was reachable, so a refusal is about deletion and not about a missing target.
        QCOMPARE(value("target"), QStringLiteral("found"));
        // Checked before the deferred deletions run, so that a failure here ends the test
        // without deleting the fixture's objects under it.
        QCOMPARE(value("deletion"), QStringLiteral("refused"));
        // Runs any deletion that was scheduled; had deleteLater() gone through, the object would
        // be gone from here on.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The wizard, the engine and the pages are all still there for the user's Next.
        m_wizard->show();
        // Next still works, so the wizard, its pages and the engine all survived.
        m_wizard->next();
        QTRY_COMPARE(value("entered"), QStringLiteral("SecondPage"));
    }

    // Any script can emit the requests that place a component's forms, with any widget it
    // reaches. The window, its pages and its buttons stay where they are (the window put into
    // its own page hung the process), the refusal is a warning and, once, a line on standard
    // error naming the request, and the callbacks lead the run on to its last page.
    void requestsForProgramWidgets_data()
    {
        // The placeholder is replaced by the script variable name "widget" before the script is
        // written.
        QTest::addColumn<QByteArray>("request"); // WIDGET stands for the widget
        QTest::addColumn<QByteArray>("widget");
        // A ProgramWidget value carried as int, mapped back to the C++ widget in the test.
        QTest::addColumn<int>("which");
        // The four requests crossed with the five widgets below give 20 rows, each named "request,
        // widget".
        const struct
        {
            const char *name;
            const char *call;
        } requests[] = {
            { "page insertion", "installer.wizardPageInsertionRequested(WIDGET, 0x3000)" },
            { "page removal", "installer.wizardPageRemovalRequested(WIDGET)" },
            { "widget insertion", "installer.wizardWidgetInsertionRequested(WIDGET, 0x3000)" },
            { "widget removal", "installer.wizardWidgetRemovalRequested(WIDGET)" },
        };
        const struct
        {
            const char *name;
            const char *script;
            ProgramWidget which;
        } widgets[] = {
            { "the window", "gui", Window },
            { "a standard page", "gui.page(0x3000)", StandardPage },
            { "the current page", "gui.currentPageWidget()", CurrentPage },
            { "a button", "gui.findChild('__qt__passive_wizardbutton1')", Button },
            { "no widget", "null", NoWidget },
        };
        for (const auto &request : requests) {
            for (const auto &widget : widgets) {
                QTest::addRow("%s, %s", request.name, widget.name)
                    << QByteArray(request.call) << QByteArray(widget.script) << int(widget.which);
            }
        }
    }

    void requestsForProgramWidgets()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, widget);
        QFETCH(int, which);
        // Finds the C++ widget that the row's script expression reaches, so its parent can be
        // compared after the run.
        QWidget *const target = [this, which]() -> QWidget * {
            switch (which) {
            case Window:
                return m_wizard.get();
            case StandardPage:
                // The qualified call uses QWizard's own page lookup for the id.
                return m_wizard->QWizard::page(PackageManagerCore::ComponentSelection);
            case CurrentPage:
                // The request runs in IntroductionPageCallback, so the current page is the
                // introduction.
                return m_wizard->QWizard::page(PackageManagerCore::Introduction);
            case Button:
                return m_wizard->button(QWizard::NextButton);
            default:
                return nullptr;
            }
        }();
        // Every case but NoWidget must yield a widget.
        QCOMPARE(target != nullptr, which != NoWidget);
        // Parent and page ids are taken before the run, to prove afterwards that nothing moved.
        const QWidget *const parent = target ? target->parentWidget() : nullptr;
        const QList<int> pages = m_wizard->pageIds();

        // After the replacement the request names the callback's local variable.
        request.replace("WIDGET", "widget");
        // The request is emitted twice in the same callback, then each callback clicks Next, so a
        // refused request must not stop the walk to the last page.
        QCOMPARE(load(writeScript("function Controller() {}\n"
                                  "Controller.prototype.IntroductionPageCallback = function() {\n"
                                  "    var widget = "
                                  + widget + ";\n    " + request + ";\n    " + request
                                  + ";\n"
                                    "    gui.clickButton(buttons.NextButton);\n"
                                    "}\n"
                                    "Controller.prototype.SecondPageCallback = function() {\n"
                                    "    gui.clickButton(buttons.NextButton);\n"
                                    "}\n"
                                    "Controller.prototype.LastPageCallback = function() {\n"
                                    "    installer.setValue('last', 'reached');\n"
                                    "}\n")),
                 QString());
        // Opened before show() so that both the warnings and the standard error line of the
        // callback's requests are caught.
        KwTest::StandardErrorCapture err;
        KwTest::MessageCapture warnings(QtWarningMsg);
        m_wizard->show();
        QTRY_COMPARE(value("last"), QStringLiteral("reached"));
        QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::InstallationFinished));
        // No page was added or removed.
        QCOMPARE(m_wizard->pageIds(), pages);
        // A widget that exists still has the parent it had before the run.
        if (target)
            QCOMPARE(target->parentWidget(), parent);

        // The request's name is the text before "(" without "installer.", so
        // "installer.wizardPageRemovalRequested(widget)" gives "wizardPageRemovalRequested".
        const QString name = QString::fromLatin1(request.left(request.indexOf('(')))
                                 .remove(QStringLiteral("installer."));
        const QString refusal = name + QStringLiteral(": refused for ");
        // One warning for each of the two requests.
        QCOMPARE(warnings.lines.filter(refusal).size(), 2);
        // Standard error is split into lines and only the refusals of this request are kept.
        const QStringList written
            = QString::fromLocal8Bit(err.text()).split(QLatin1Char('\n')).filter(refusal);
        // The second identical request writes no second line to standard error.
        QCOMPARE(written.size(), 1);
        QVERIFY2(written.first().startsWith(refusal), qPrintable(written.first()));
        // The line ends with the rule: only a component's loaded forms can be placed or taken out.
        QVERIFY2(written.first().endsWith(QLatin1String(
                     "only a form that a component loaded can be placed in the wizard or taken "
                     "out of it.")),
                 qPrintable(written.first()));
    }

    // The same requests with a component's forms: one becomes a page before the second page,
    // the other goes into the second page; both are taken out again on the second page.
    void requestsForComponentForms()
    {
        // Two forms, Foo and Bar, each written with its own name as the form and the widget.
        const QString forms = m_folder.filePath(QStringLiteral("forms"));
        for (const char *name : { "Foo", "Bar" }) {
            QVERIFY(KwTest::writeFile(forms + QLatin1Char('/') + QLatin1String(name)
                                          + QLatin1String(".ui"),
                                      KwTest::formXml(QLatin1String(name), QLatin1String(name))));
        }
        // Added through the engine, so componentByName('kit.forms') finds it from the script.
        Pakmor::Component *const component
            = m_engine->addComponent(QStringLiteral("kit.forms"), {});
        QVERIFY(component);
        component->loadUserInterfaces(QDir(forms), { QStringLiteral("*.ui") });
        // The form widgets as the component holds them; foo is checked for a parent after the run.
        QWidget *const foo = component->userInterface(QStringLiteral("Foo"));
        QWidget *const bar = component->userInterface(QStringLiteral("Bar"));
        QVERIFY(foo && bar);

        // Bar becomes a page at 0x3000 and Foo a widget inside the second page; the Bar page's
        // callback records its objectName ("DynamicBar"), and the second page's callback checks
        // Foo before and after both removals.
        QCOMPARE(load(writeScript(
                     "function Controller() {}\n"
                     "function form(name) {\n"
                     "    return installer.componentByName('kit.forms').userInterface(name);\n"
                     "}\n"
                     "function walk(step) {\n"
                     "    installer.setValue('walk', installer.value('walk') + step + ';');\n"
                     "}\n"
                     "Controller.prototype.IntroductionPageCallback = function() {\n"
                     "    installer.wizardPageInsertionRequested(form('Bar'), 0x3000);\n"
                     "    installer.wizardWidgetInsertionRequested(form('Foo'), 0x3000);\n"
                     "    gui.clickButton(buttons.NextButton);\n"
                     "}\n"
                     "Controller.prototype.DynamicBarCallback = function() {\n"
                     "    walk(gui.currentPageWidget().objectName);\n"
                     "    gui.clickButton(buttons.NextButton);\n"
                     "}\n"
                     "Controller.prototype.SecondPageCallback = function() {\n"
                     "    var page = gui.currentPageWidget();\n"
                     "    walk('Foo in SecondPage: ' + (page.findChild('Foo') != null));\n"
                     "    installer.wizardWidgetRemovalRequested(form('Foo'));\n"
                     "    installer.wizardPageRemovalRequested(form('Bar'));\n"
                     "    walk('Foo in SecondPage: ' + (page.findChild('Foo') != null));\n"
                     "    gui.clickButton(buttons.NextButton);\n"
                     "}\n"
                     "Controller.prototype.LastPageCallback = function() {\n"
                     "    walk('last');\n"
                     "}\n")),
                 QString());
        KwTest::MessageCapture warnings(QtWarningMsg);
        m_wizard->show();
        // Waits for the last callback, as every step follows a deferred click.
        QTRY_VERIFY(value("walk").endsWith(QLatin1String("last;")));
        // Bar was shown as a page, Foo was in the second page until its removal took effect at
        // once.
        QCOMPARE(
            value("walk"),
            QStringLiteral("DynamicBar;Foo in SecondPage: true;Foo in SecondPage: false;last;"));
        // Removing the Bar page leaves the three original pages.
        QCOMPARE(
            m_wizard->pageIds(),
            QList<int>({ PackageManagerCore::Introduction, PackageManagerCore::ComponentSelection,
                         PackageManagerCore::InstallationFinished }));
        // Taking Foo out of the wizard leaves it with no parent.
        QCOMPARE(foo->parentWidget(), static_cast<QWidget *>(nullptr));
        // Forms of a component are never refused.
        QCOMPARE(warnings.lines.filter(QStringLiteral("refused")), QStringList());
    }

    // A standard page can be hidden from a script, but not while the wizard is on it: the
    // wizard went back a page in the middle of the callback's own click, and crashed.
    void hidingPages_data()
    {
        // Each row gives the page whose callback asks to hide, the page id hidden, the walk
        // expected and whether the request is refused.
        QTest::addColumn<QString>("on"); // the page whose callback hides
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("walk");
        QTest::addColumn<bool>("refused");
        const int second = PackageManagerCore::ComponentSelection;
        const int first = PackageManagerCore::Introduction;
        const QString all = QStringLiteral("IntroductionPage;SecondPage;LastPage;");
        // Hiding the second page from the introduction skips it: the walk goes straight to the
        // last page.
        QTest::newRow("a later page") << QStringLiteral("IntroductionPage") << second
                                      << QStringLiteral("IntroductionPage;LastPage;") << false;
        // A page already passed can be hidden; the walk is whole and its id leaves the list.
        QTest::newRow("a page passed") << QStringLiteral("SecondPage") << first << all << false;
        // Hiding the page the wizard is on is refused and the walk goes on unchanged.
        QTest::newRow("the current page") << QStringLiteral("SecondPage") << second << all << true;
        QTest::newRow("the first page, current")
            << QStringLiteral("IntroductionPage") << first << all << true;
    }

    void hidingPages()
    {
        QFETCH(QString, on);
        QFETCH(int, page);
        QFETCH(QString, walk);
        QFETCH(bool, refused);
        // walk() records the page, hides the row's page id when it is on the row's page, and
        // clicks Next unless it is the last page.
        QCOMPARE(load(writeScript(
                     "function Controller() {}\n"
                     "function walk(page, last) {\n"
                     "    installer.setValue('walk', installer.value('walk') + page + ';');\n"
                     "    if (page == '"
                     + on.toLatin1() + "')\n        installer.setDefaultPageVisible("
                     + QByteArray::number(page)
                     + ", false);\n"
                       "    if (!last)\n"
                       "        gui.clickButton(buttons.NextButton);\n"
                       "}\n"
                       "Controller.prototype.IntroductionPageCallback = function() {\n"
                       "    walk('IntroductionPage');\n"
                       "}\n"
                       "Controller.prototype.SecondPageCallback = function() {\n"
                       "    walk('SecondPage');\n"
                       "}\n"
                       "Controller.prototype.LastPageCallback = function() {\n"
                       "    walk('LastPage', true);\n"
                       "}\n")),
                 QString());
        // Ids before the run; a hide that was not refused must remove just its page.
        QList<int> pages = m_wizard->pageIds();
        KwTest::StandardErrorCapture err;
        KwTest::MessageCapture warnings(QtWarningMsg);
        m_wizard->show();
        QTRY_VERIFY(value("walk").endsWith(QLatin1String("LastPage;")));
        QCOMPARE(value("walk"), walk);
        QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::InstallationFinished));
        // removeOne drops the hidden page's id from the expected list.
        if (!refused)
            pages.removeOne(page);
        QCOMPARE(m_wizard->pageIds(), pages);

        // The refusal names the page by the callback's page name, as the row gives it.
        const QString refusal
            = QStringLiteral("wizardPageVisibilityChangeRequested: refused to hide the page %1: "
                             "it is the current page.")
                  .arg(on);
        // One warning and one standard error line on refusal, none otherwise.
        QCOMPARE(warnings.lines.filter(refusal).size(), refused ? 1 : 0);
        QCOMPARE(QString::fromLocal8Bit(err.text()).count(refusal), refused ? 1 : 0);
    }

    // A script may emit the validator request itself, without a component.
    void validatorWithoutComponent()
    {
        // The request is emitted with null instead of a component; the run must still reach the
        // second page.
        QCOMPARE(load(writeScript(
                     "function Controller() {}\n"
                     "Controller.prototype.IntroductionPageCallback = function() {\n"
                     "    installer.setValidatorForCustomPageRequested(null, 'Foo', 'check');\n"
                     "    gui.clickButton(buttons.NextButton);\n"
                     "}\n"
                     "Controller.prototype.SecondPageCallback = function() {\n"
                     "    installer.setValue('second', 'reached');\n"
                     "}\n")),
                 QString());
        KwTest::MessageCapture warnings(QtWarningMsg);
        m_wizard->show();
        QTRY_COMPARE(value("second"), QStringLiteral("reached"));
        // The warning names the page and the check method that had no component.
        QVERIFY2(warnings.lines.contains(
                     QStringLiteral("No component to validate the page \"Foo\" with \"check\"")),
                 qPrintable(warnings.text()));
    }

    // Nobody sees a box on the offscreen platform: what the script does not answer is
    // rejected instead of waiting for ever; an answer policy of the script's own wins.
    void unansweredBoxes_data()
    {
        // Top-level script code run at load, before the Controller.
        QTest::addColumn<QByteArray>("topLevel");
        // Whether Cancel ends up closing the window.
        QTest::addColumn<bool>("closed");
        // The default action expected once the wizard is destroyed.
        QTest::addColumn<int>("actionAfterwards");
        QTest::newRow("nothing answered")
            << QByteArray() << false << int(MessageBoxHandler::AskUser);
        QTest::newRow("script accepts") << QByteArray("installer.autoAcceptMessageBoxes();\n")
                                        << true << int(MessageBoxHandler::AutoAccept);
    }

    void unansweredBoxes()
    {
        QFETCH(QByteArray, topLevel);
        QFETCH(bool, closed);
        QFETCH(int, actionAfterwards);
        // The test relies on the offscreen platform, where no box could be seen by anyone.
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("offscreen"));
        // Before any script is loaded, a box would still wait for the user.
        QVERIFY(!MessageBoxHandler::instance()->answersWithoutUser(QStringLiteral("anyBox")));

        KwTest::MessageCapture capture(QtDebugMsg);
        QCOMPARE(load(writeScript(topLevel + "function Controller() {}\n")), QString());
        // Loading any control script makes boxes answer without a user.
        QVERIFY(MessageBoxHandler::instance()->answersWithoutUser(QStringLiteral("anyBox")));
        m_wizard->setStartId(PackageManagerCore::ComponentSelection);
        m_wizard->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_wizard.get()));

        // Were a box shown, this would close it and the test would see it.
        bool boxShown = false;
        // Fires every 50 ms while Cancel is handled; a box shown modally runs its own event loop,
        // so the timer would fire inside it and close it.
        QTimer watchdog;
        connect(&watchdog, &QTimer::timeout, this, [&boxShown]() {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                boxShown = true;
                modal->close();
            }
        });
        watchdog.start(50);
        // The click is handled synchronously, including the question box about quitting.
        m_wizard->button(QWizard::CancelButton)->click();
        watchdog.stop();
        QVERIFY(!boxShown);
        // The debug log still records the box that was created and answered without being shown.
        QVERIFY(capture.lines.contains(
            QStringLiteral("created question message box cancelInstallation: 'Question', "
                           "Do you want to quit the installer application?")));
        // Rejected by default, the window stays open; with the script's AutoAccept, the quit
        // question is accepted and the window closes.
        QCOMPARE(m_wizard->isVisible(), !closed);

        // Destroying the wizard restores AskUser unless the script chose its own policy, which
        // stays until cleanup() resets it.
        m_wizard.reset();
        QCOMPARE(int(MessageBoxHandler::instance()->defaultAction()), actionAfterwards);
    }
};

// Runs every private slot as a test, each between init() and cleanup().
QTEST_MAIN(tst_ControlScript)
#include "tst_controlscript.moc"
