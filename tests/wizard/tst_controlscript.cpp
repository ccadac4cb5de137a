// The control script of an unattended run: its callbacks follow the pages, this carries state
// from one callback to the next, errors are log lines or a load failure, never the end of the
// process, and a box the script leaves unanswered never waits for a person who is not there.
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
    EnteringPage(PackageManagerCore *core, const QString &name)
        : RecordingPage(core, name)
    { }

protected:
    void entering() override
    {
        RecordingPage::entering();
        packageManagerCore()->setValue(QStringLiteral("entered"), objectName());
    }
};

int callCount(const KwTest::MessageCapture &capture, const QString &callback)
{
    return capture.lines.count(
        QStringLiteral("Calling control script callback \"%1\"").arg(callback));
}

} // namespace

class tst_ControlScript : public QObject
{
    Q_OBJECT

private:
    KwTest::TestFolder m_folder;
    std::unique_ptr<WizardEngine> m_engine;
    std::unique_ptr<TestWizard> m_wizard;

    PackageManagerCore *core() const { return m_engine->core(); }

    // Introduction, Second and Last at the shell's ids.
    void makeWizard()
    {
        m_wizard = std::make_unique<TestWizard>(core());
        m_wizard->setPage(PackageManagerCore::Introduction,
                          new EnteringPage(core(), QStringLiteral("IntroductionPage")));
        m_wizard->setPage(PackageManagerCore::ComponentSelection,
                          new EnteringPage(core(), QStringLiteral("SecondPage")));
        m_wizard->setPage(PackageManagerCore::InstallationFinished,
                          new EnteringPage(core(), QStringLiteral("LastPage")));
    }

    QString writeScript(const QByteArray &script) const
    {
        const QString path = m_folder.filePath(QStringLiteral("control.qs"));
        return KwTest::writeFile(path, script) ? path : QString();
    }

    // The message of the load's Pakmor::Error, empty when it loaded.
    QString load(const QString &path)
    {
        try {
            m_wizard->loadControlScript(path);
        } catch (const Pakmor::Error &error) {
            return error.message();
        }
        return QString();
    }

    QString value(const char *key) const { return core()->value(QLatin1String(key)); }

    // Walks from the first page to the second; what the control script logged meanwhile.
    QStringList scriptLinesOfAWalk()
    {
        KwTest::MessageCapture capture(QtDebugMsg);
        m_wizard->show();
        m_wizard->next();
        if (!QTest::qWaitFor([this]() { return value("entered") == QLatin1String("SecondPage"); },
                             30000)) {
            return { QStringLiteral("the second page was not entered") };
        }
        QCoreApplication::processEvents();
        return capture.lines.filter(QStringLiteral("control script"), Qt::CaseInsensitive);
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_folder.renew());
        m_engine = std::make_unique<WizardEngine>(WizardEngine::InstallerMarker,
                                                  m_folder.filePath(QStringLiteral("target")));
        QVERIFY(m_engine->isValid());
        makeWizard();
    }

    void cleanup()
    {
        m_wizard.reset();
        m_engine.reset();
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AskUser);
    }

    void withoutScriptNothingRuns() { QCOMPARE(scriptLinesOfAWalk(), QStringList()); }

    // The script presses Next in each callback and reaches the last page by itself.
    void callbacksFollowThePages()
    {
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
        KwTest::MessageCapture capture(QtDebugMsg);
        QCOMPARE(load(path), QString());
        QVERIFY(capture.lines.contains(QStringLiteral("Loaded control script \"%1\"").arg(path)));
        QCOMPARE(value("constructed"), QStringLiteral("undefined"));

        m_wizard->show();
        QTRY_COMPARE(value("order"), QStringLiteral("introduction,second,last"));
        QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::InstallationFinished));
        QCOMPARE(value("introductionSaw"), QStringLiteral("IntroductionPage"));
        QCOMPARE(value("globals"),
                 QStringLiteral("function,function,0,1,8,%1,function,SecondPage,undefined,true")
                     .arg(int(QMessageBox::Yes)));
        QCOMPARE(value("stillOn"), QStringLiteral("IntroductionPage"));
        QCOMPARE(value("delayedFrom"), QStringLiteral("SecondPage"));
        QCOMPARE(value("carried"), QStringLiteral("from the introduction"));
        QCOMPARE(value("constructorProperty"), QStringLiteral("undefined"));
        for (const char *callback :
             { "IntroductionPageCallback", "SecondPageCallback", "LastPageCallback" })
            QCOMPARE(callCount(capture, QLatin1String(callback)), 1);
    }

    // The shell adds its own globals to the engine after the load.
    void shellGlobals()
    {
        QCOMPARE(load(writeScript("function Controller() {}\n"
                                  "Controller.prototype.IntroductionPageCallback = function() {\n"
                                  "    installer.setValue('seen', shellValue);\n"
                                  "}\n")),
                 QString());
        QScriptEngine *const engine = m_wizard->controlScriptEngine();
        engine->globalObject().setProperty(QStringLiteral("shellValue"), QStringLiteral("there"));
        m_wizard->show();
        QTRY_COMPARE(value("seen"), QStringLiteral("there"));
    }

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
        QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::Introduction));
        m_wizard->next();
        QTRY_COMPARE(value("second"), QStringLiteral("called"));
    }

    void loadFailure_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("error");
        QTest::newRow("syntax error")
            << QByteArray("function Controller( {\n}\n") << "SyntaxError: Parse error";
        QTest::newRow("no Controller") << QByteArray("var somethingElse = 1;\n")
                                       << "ReferenceError: Can't find variable: Controller";
        QTest::newRow("throws while loading")
            << QByteArray("function Controller() {}\nthrow new Error('not today');\n")
            << "Error: not today";
    }

    // The load fails with the script's error and where it came from; the window keeps no
    // script, so no callback runs afterwards.
    void loadFailure()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, error);
        const QString message = load(writeScript(script));
        const QString start = QStringLiteral("Exception while loading the control script \n\n");
        QVERIFY2(message.startsWith(start + error), qPrintable(message));
        QVERIFY2(message.contains(QLatin1String("\n\nBacktrace:\n\t")), qPrintable(message));
        QCOMPARE(scriptLinesOfAWalk(), QStringList());
    }

    void missingFile()
    {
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
        KwTest::MessageCapture critical(QtCriticalMsg);
        m_wizard->show();
        QTRY_COMPARE(value("second"), QStringLiteral("called"));
        QCOMPARE(critical.lines.size(), 1);
        const QString line = critical.lines.first();
        QVERIFY2(line.startsWith(QLatin1String("\n\nError: introduction fails\n\nBacktrace:\n\t")),
                 qPrintable(line));
    }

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
        const QString forms = m_folder.filePath(QStringLiteral("forms"));
        QVERIFY(KwTest::writeFile(forms + QLatin1String("/foo.ui"),
                                  KwTest::formXml(QStringLiteral("Foo"), QStringLiteral("Foo"))));
        Pakmor::Component component(core());
        component.loadUserInterfaces(QDir(forms), { QStringLiteral("*.ui") });
        QVERIFY(core()->addWizardPage(&component, QStringLiteral("Foo"),
                                      PackageManagerCore::ComponentSelection));
        QCOMPARE(load(writeScript("function Controller() {}\n"
                                  "Controller.prototype.DynamicFooCallback = function() {\n"
                                  "    installer.setValue('widget',\n"
                                  "        gui.pageWidgetByObjectName('DynamicFoo').objectName);\n"
                                  "}\n")),
                 QString());
        m_wizard->setStartId(PackageManagerCore::ComponentSelection - 1);
        m_wizard->show();
        QTRY_COMPARE(value("widget"), QStringLiteral("Foo"));
    }

    // Whatever a script reaches is the program's: none of it can be deleted by the script,
    // whether the engine wrapped it as a global or a method returned it.
    void scriptDeletesNothing_data()
    {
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
        QVERIFY(m_engine->addComponent(QStringLiteral("kit.a"), {}));
        // Children of a page, as a form's widgets are, reached by their names.
        auto *const child = new QObject(m_wizard->page(PackageManagerCore::ComponentSelection));
        child->setObjectName(QStringLiteral("PageChild"));
        (new QObject(child))->setObjectName(QStringLiteral("Grandchild"));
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
        QCOMPARE(value("target"), QStringLiteral("found"));
        // Checked before the deferred deletions run, so that a failure here ends the test
        // without deleting the fixture's objects under it.
        QCOMPARE(value("deletion"), QStringLiteral("refused"));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The wizard, the engine and the pages are all still there for the user's Next.
        m_wizard->show();
        m_wizard->next();
        QTRY_COMPARE(value("entered"), QStringLiteral("SecondPage"));
    }

    // Nobody sees a box on the offscreen platform: what the script does not answer is
    // rejected instead of waiting for ever; an answer policy of the script's own wins.
    void unansweredBoxes_data()
    {
        QTest::addColumn<QByteArray>("topLevel");
        QTest::addColumn<bool>("closed");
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
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("offscreen"));
        QVERIFY(!MessageBoxHandler::instance()->answersWithoutUser(QStringLiteral("anyBox")));

        KwTest::MessageCapture capture(QtDebugMsg);
        QCOMPARE(load(writeScript(topLevel + "function Controller() {}\n")), QString());
        QVERIFY(MessageBoxHandler::instance()->answersWithoutUser(QStringLiteral("anyBox")));
        m_wizard->setStartId(PackageManagerCore::ComponentSelection);
        m_wizard->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_wizard.get()));

        // Were a box shown, this would close it and the test would see it.
        bool boxShown = false;
        QTimer watchdog;
        connect(&watchdog, &QTimer::timeout, this, [&boxShown]() {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                boxShown = true;
                modal->close();
            }
        });
        watchdog.start(50);
        m_wizard->button(QWizard::CancelButton)->click();
        watchdog.stop();
        QVERIFY(!boxShown);
        QVERIFY(capture.lines.contains(
            QStringLiteral("created question message box cancelInstallation: 'Question', "
                           "Do you want to quit the installer application?")));
        QCOMPARE(m_wizard->isVisible(), !closed);

        m_wizard.reset();
        QCOMPARE(int(MessageBoxHandler::instance()->defaultAction()), actionAfterwards);
    }
};

QTEST_MAIN(tst_ControlScript)
#include "tst_controlscript.moc"
