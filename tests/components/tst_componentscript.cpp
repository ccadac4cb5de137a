// The component script engine: its globals, loading a script from the component's metadata
// folder, the hook calls with their failure path, and the global functions scripts get. The
// scripts are real files (tests/components/data) laid out as repository metadata.
#include "installer/components/component.h"
#include "installer/core/messageboxhandler.h"
#include "installer/core/packagemanagercore.h"
#include "installer/payload/errors.h"
#include "common/enginefixture.h"
#include "common/testfolder.h"
#include "common/testutils.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QMetaMethod>
#include <QPointer>
#include <QScriptValue>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

using Pakmor::Component;
using Pakmor::PackageManagerCore;

namespace {

// Fixture scripts are read from the source tree; KW_SOURCE_DIR is a string-literal macro joined to
// the path at compile time.
QString fixture(const QString &name)
{
    return QStringLiteral(KW_SOURCE_DIR "/tests/components/data/") + name;
}

} // namespace

// Receives what QDesktopServices::openUrl would open.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    // Every URL handed to open, in the order received.
    QList<QUrl> urls;

public Q_SLOTS:
    // Must stay a slot, because QDesktopServices::setUrlHandler invokes it by its name, open.
    void open(const QUrl &url) { urls.append(url); }
};

// Each test function gets a renewed folder and a new engine core, so scripts, installed records
// and components do not carry over between functions.
class tst_ComponentScript : public QObject
{
    Q_OBJECT

private:
    // Root of each function's files: metadata holds the scripts and target the engine's
    // installation.
    KwTest::TestFolder m_folder;
    // Reset in cleanup, so the core is gone before init renews the folder for the next function.
    std::unique_ptr<PackageManagerCore> m_core;

    // A component whose metadata folder (local temp path/name) holds the fixture script under
    // its own name, as the metadata fetch leaves it.
    std::unique_ptr<Component> scripted(const QString &name, const QString &script)
    {
        auto component = std::make_unique<Component>(m_core.get());
        component->setValue(QStringLiteral("Name"), name);
        const QString metadata = m_folder.filePath(QStringLiteral("metadata"));
        // An empty script name gives a component with no Script value, and no folder of its own is
        // made under metadata.
        if (!script.isEmpty()) {
            QDir().mkpath(metadata + QLatin1Char('/') + name);
            QFile::copy(fixture(script), QStringLiteral("%1/%2/%3").arg(metadata, name, script));
            component->setValue(QStringLiteral("Script"), script);
        }
        // For name kit and globals.qs, the script lands at metadata/kit/globals.qs under the test
        // folder, and metadata becomes the local temp path.
        component->setLocalTempPath(metadata);
        return component;
    }

    // Loads and reports a Pakmor::Error as its message, so a failing load fails the test with it.
    static QString load(Component *component)
    {
        try {
            component->loadComponentScript();
        } catch (const Pakmor::Error &error) {
            return error.message();
        }
        // An empty string means success, so tests compare against QString() and see the message
        // when a load fails.
        return QString();
    }

    static QScriptValue eval(Component *component, const QString &expression)
    {
        // The expression goes as the only argument to the script's globals hook, and the tests
        // read the hook's return value as the expression's result; the loaded fixture must define
        // that hook.
        return component->callScriptMethod(QStringLiteral("globals"), { QScriptValue(expression) });
    }

private Q_SLOTS:
    void init()
    {
        // renew is verified, so a folder that cannot be renewed fails the function at once.
        QVERIFY(m_folder.renew());
        // The engine's target lies inside the folder, where autoDependOnInstalled writes its
        // installed record.
        m_core = KwTest::EngineFixture::engine(KwTest::EngineFixture::InstallerMarker,
                                               m_folder.filePath(QStringLiteral("target")));
    }

    void cleanup() { m_core.reset(); }

    void globals()
    {
        auto c = scripted(QStringLiteral("kit"), QStringLiteral("globals.qs"));
        // The spy must exist before loading to see the loaded signal.
        QSignalSpy loaded(c.get(), &Component::loaded);
        QCOMPARE(load(c.get()), QString());
        // Exactly one emission for one successful load.
        QCOMPARE(loaded.count(), 1);

        // Values the fixture stores on the component; each must read true for its check in the
        // script to have held.
        const QStringList truths { "introductionLoose", "unfinished", "home", "ok", "constructed" };
        for (const QString &key : truths)
            QVERIFY2(c->value(key) == QLatin1String("true"), qPrintable(key));
        // The page and status values are variants: == works, === does not.
        QCOMPARE(c->value(QStringLiteral("introductionStrict")), QStringLiteral("false"));
        QCOMPARE(c->value(QStringLiteral("lookup")), QStringLiteral("function"));
        QCOMPARE(c->value(QStringLiteral("dialog")), QStringLiteral("function"));
        QCOMPARE(c->value(QStringLiteral("translate")), QStringLiteral("text"));
        // The script saw no components registered with this fresh core.
        QCOMPARE(c->value(QStringLiteral("components")), QStringLiteral("0"));
        // Loading ends with the language hook.
        QCOMPARE(c->value(QStringLiteral("retranslated")), QStringLiteral("yes"));
        // Hooks run with the constructor as "this", not the object it built.
        QCOMPARE(c->callScriptMethod(QStringLiteral("whoIsThis")).toBool(), true);
    }

    void noScript()
    {
        auto c = scripted(QStringLiteral("plain"), QString());
        QCOMPARE(load(c.get()), QString());
        // Without a script, a hook call returns an invalid value instead of throwing.
        QVERIFY(!c->callScriptMethod(QStringLiteral("anything")).isValid());
        c->beginInstallation(); // no hook: nothing happens
        // With neither a script nor a validator, the page is valid.
        QVERIFY(c->validatePage());
    }

    void loadErrors_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("contains");

        // Each names the package; a syntax error, which has no backtrace, its file and line.
        const QString exception
            = QStringLiteral("Exception while loading the component script of broken: ");
        // start ends in a slash because the message goes on with the script's absolute path, and
        // the syntax error's location ends in :3.
        QTest::newRow("syntax error") << "syntaxerror.qs" << exception + "/"
                                      << "/metadata/broken/syntaxerror.qs:3\n\nSyntaxError";
        QTest::newRow("constructor throws") << "throwingconstructor.qs" << exception + "/"
                                            << "constructor refused";
        // A script without the expected constructor fails on the lookup with a ReferenceError.
        QTest::newRow("no constructor") << "noconstructor.qs" << exception + "/"
                                        << "ReferenceError";
    }

    void loadErrors()
    {
        QFETCH(QString, script);
        QFETCH(QString, start);
        QFETCH(QString, contains);

        auto c = scripted(QStringLiteral("broken"), script);
        const QString message = load(c.get());
        QVERIFY2(message.startsWith(start), qPrintable(message));
        QVERIFY2(message.contains(contains), qPrintable(message));
        // Every row's start ends in a slash, so the path check runs for all of them.
        if (start.endsWith(QLatin1Char('/'))) {
            // The script is named by its absolute path.
            QVERIFY2(message.contains(m_folder.filePath("metadata/broken/" + script)),
                     qPrintable(message));
        }
        // The failure is reported once: the engine carries no exception into later calls.
        QVERIFY(!c->callScriptMethod(QStringLiteral("none")).isValid());
    }

    void missingScriptFile()
    {
        Component c(m_core.get());
        const QString path = m_folder.filePath(QStringLiteral("absent.qs"));
        try {
            // The overload taking an explicit path, here one that does not exist.
            c.loadComponentScript(path);
            // Reached only if nothing was thrown; QFAIL ends the function.
            QFAIL("no error");
        } catch (const Pakmor::Error &error) {
            QVERIFY2(
                error.message().startsWith(
                    QStringLiteral("Could not open the requested script file at %1: ").arg(path)),
                qPrintable(error.message()));
            // The middle of the message is the system's reason, which varies, so only its start
            // and final full stop are fixed.
            QVERIFY(error.message().endsWith(QLatin1Char('.')));
        }
    }

    void zeroByteEndsScript()
    {
        auto c = scripted(QStringLiteral("zero"), QStringLiteral("zerobyte.qs"));
        QCOMPARE(load(c.get()), QString());
        // The load succeeds, and the value the script sets before the zero byte is there.
        QCOMPARE(c->value(QStringLiteral("beforeZero")), QStringLiteral("read"));
    }

    void hookCalls()
    {
        auto c = scripted(QStringLiteral("hooks"), QStringLiteral("hooks.qs"));
        QCOMPARE(load(c.get()), QString());

        // works adds its two arguments, so 2 and 3 give 5; the arguments reach the hook as script
        // values.
        QCOMPARE(c->callScriptMethod(QStringLiteral("works"), { QScriptValue(2), QScriptValue(3) })
                     .toInt32(),
                 5);
        // Functions the constructor puts on the built object are not hooks.
        QVERIFY(!c->callScriptMethod(QStringLiteral("onObject")).isValid());

        // A hook that asks for the component's own method gets the built-in behaviour, not a
        // second run of itself.
        c->beginInstallation();
        QCOMPARE(c->value(QStringLiteral("beginCalls")), QStringLiteral("1"));

        // A hook found missing is never looked up again.
        QVERIFY(!c->callScriptMethod(QStringLiteral("late")).isValid());
        // addLate defines late after the first failed lookup, yet the second call still finds
        // nothing.
        c->callScriptMethod(QStringLiteral("addLate"));
        QVERIFY(!c->callScriptMethod(QStringLiteral("late")).isValid());
    }

    void throwingHookLeavesEngineClean()
    {
        auto c = scripted(QStringLiteral("hooks"), QStringLiteral("hooks.qs"));
        QCOMPARE(load(c.get()), QString());
        // Two rounds: the second throw must be reported just like the first.
        for (int round = 0; round < 2; ++round) {
            try {
                c->callScriptMethod(QStringLiteral("fails"));
                QFAIL("no error");
            } catch (const Pakmor::Error &error) {
                // The message starts with the script's error after a blank line, and a backtrace
                // follows.
                QVERIFY2(error.message().startsWith(QStringLiteral("\n\nError: hook failed")),
                         qPrintable(error.message()));
                QVERIFY(error.message().contains(QStringLiteral("\n\nBacktrace:\n\t")));
            }
            // The next hook runs on a clean engine, not into the old exception.
            QCOMPARE(
                c->callScriptMethod(QStringLiteral("works"), { QScriptValue(1), QScriptValue(1) })
                    .toInt32(),
                2);
        }
    }

    void isDefault_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("scriptAnswer");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QString>("logged");

        // Default is matched in any letter case, so SCRIPT hands the decision to the hook; going
        // by the rows, the hook answers from the scriptDefault value the test sets.
        QTest::newRow("SCRIPT asks the hook") << "globals.qs"
                                              << "SCRIPT"
                                              << "yes" << true << QString();
        QTest::newRow("hook says no") << "globals.qs"
                                      << "script"
                                      << "no" << false << QString();
        // In hooks.qs the isDefault hook throws; the answer is false, and a critical message box
        // with the script's error is logged.
        QTest::newRow("hook throws")
            << "hooks.qs"
            << "script" << QString() << false
            << "created critical message box isDefaultError: 'Can't resolve isDefault in kit', "
               "\n\nError: cannot decide";
        // zerobyte.qs gives no usable isDefault answer, so the logged reason is an invalid value.
        QTest::newRow("no hook") << "zerobyte.qs"
                                 << "script" << QString() << false
                                 << "value from script is not valid";
        // Without a script, only true in any letter case counts: True is default, yes is not.
        QTest::newRow("True") << QString() << "True" << QString() << true << QString();
        QTest::newRow("yes") << QString() << "yes" << QString() << false << QString();
        QTest::newRow("empty") << QString() << QString() << QString() << false << QString();
    }

    void isDefault()
    {
        QFETCH(QString, script);
        QFETCH(QString, value);
        QFETCH(QString, scriptAnswer);
        QFETCH(bool, expected);
        QFETCH(QString, logged);

        auto c = scripted(QStringLiteral("kit"), script);
        load(c.get()); // the constructor that throws leaves a component without hooks
        c->setValue(QStringLiteral("Default"), value);
        c->setValue(QStringLiteral("scriptDefault"), scriptAnswer);
        // The capture must exist before isDefault runs to record what it logs.
        KwTest::MessageCapture capture;
        QCOMPARE(c->isDefault(), expected);
        // The default property reports the same answer as isDefault.
        QCOMPARE(c->property("default").toBool(), expected);
        if (!logged.isEmpty())
            QVERIFY2(capture.text().contains(logged), qPrintable(capture.text()));
    }

    void autoDependOnHook_data()
    {
        QTest::addColumn<QString>("autoDependOn");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("expected");

        // Script as the first entry is matched in any letter case.
        QTest::newRow("script alone") << "script"
                                      << "yes" << true;
        QTest::newRow("Script first, then names") << "Script, a"
                                                  << "yes" << true;
        QTest::newRow("script answers no") << "script"
                                           << "no" << false;
        // Only the first entry can hand the decision to the script.
        QTest::newRow("name first") << "a, script"
                                    << "yes" << true;
        QTest::newRow("name missing") << "b, script"
                                      << "yes" << false;
        // An empty list makes the component depend on nothing.
        QTest::newRow("none") << ""
                              << "yes" << false;
    }

    void autoDependOnHook()
    {
        QFETCH(QString, autoDependOn);
        QFETCH(QString, answer);
        QFETCH(bool, expected);

        auto c = scripted(QStringLiteral("hooks"), QStringLiteral("hooks.qs"));
        QCOMPARE(load(c.get()), QString());
        c->setValue(QStringLiteral("AutoDependOn"), autoDependOn);
        c->setValue(QStringLiteral("autoAnswer"), answer);
        // a is the only component named as about to be installed.
        QCOMPARE(c->isAutoDependOn({ QStringLiteral("a") }), expected);
    }

    void autoDependOnInstalled_data()
    {
        QTest::addColumn<QString>("autoDependOn");
        QTest::addColumn<bool>("expected");

        // "a" is to be installed, "b" is installed, "c" neither.
        QTest::newRow("one of each") << "a, b" << true;
        QTest::newRow("installed alone") << "b" << true;
        QTest::newRow("one missing") << "a, c" << false;
    }

    void autoDependOnInstalled()
    {
        QFETCH(QString, autoDependOn);
        QFETCH(bool, expected);

        // Package-manager mode, with b recorded as installed in the target's components.xml.
        m_core->setPackageManager();
        QVERIFY(KwTest::EngineFixture::writeInstalledRecord(
            m_core.get(), m_folder.filePath(QStringLiteral("target/components.xml")),
            { QStringLiteral("b") }));
        auto c = scripted(QStringLiteral("auto"), QString());
        c->setValue(QStringLiteral("AutoDependOn"), autoDependOn);
        // Every listed name must be installed or about to be; one that is neither, like c, makes
        // the answer false.
        QCOMPARE(c->isAutoDependOn({ QStringLiteral("a") }), expected);
    }

    void validatePage()
    {
        auto c = scripted(QStringLiteral("hooks"), QStringLiteral("hooks.qs"));
        QCOMPARE(load(c.get()), QString());
        // No validator callback is set, so the page is valid.
        QVERIFY(c->validatePage());
        c->setValidatorCallbackName(QStringLiteral("validate"));
        // validate answers from pageValid, which is unset here, so the page is refused.
        QVERIFY(!c->validatePage());
        c->setValue(QStringLiteral("pageValid"), QStringLiteral("yes"));
        QVERIFY(c->validatePage());
        // A callback that names no function keeps the page.
        c->setValidatorCallbackName(QStringLiteral("noSuchCallback"));
        // With pageValid still yes, the refusal comes from the missing function, not from an
        // answer.
        QVERIFY(!c->validatePage());
    }

    void argumentCounts_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("message");

        // Each call has a wrong argument count; the message gives the count received and the count
        // or range accepted.
        QTest::newRow("getExistingDirectory, 3")
            << "QFileDialog.getExistingDirectory('a', 'b', 'c')"
            << "Error: Invalid arguments: 3 arguments given, 0 to 2 expected.";
        QTest::newRow("openUrl, 0") << "QDesktopServices.openUrl()"
                                    << "Error: Invalid arguments: 0 arguments given, 1 expected.";
        QTest::newRow("storageLocation, 2")
            << "QDesktopServices.storageLocation(1, 2)"
            << "Error: Invalid arguments: 2 arguments given, 1 expected.";
        QTest::newRow("displayName, 0")
            << "QDesktopServices.displayName()"
            << "Error: Invalid arguments: 0 arguments given, 1 expected.";
        QTest::newRow("componentByName, 2")
            << "installer.componentByName('a', 'b')"
            << "Error: Invalid arguments: 2 arguments given, 1 expected.";
    }

    void argumentCounts()
    {
        QFETCH(QString, call);
        QFETCH(QString, message);

        auto c = scripted(QStringLiteral("hooks"), QStringLiteral("hooks.qs"));
        QCOMPARE(load(c.get()), QString());
        // A plain script Error, which the script itself can catch.
        const QString caught = QStringLiteral("(function() { try { %1; return 'none'; } "
                                              "catch (e) { return (e instanceof Error) + ' ' + "
                                              "e; } })()")
                                   .arg(call);
        // true confirms that e is an Error instance; the rest is its string form.
        QCOMPARE(eval(c.get(), caught).toString(), QStringLiteral("true ") + message);
    }

    void desktopServices()
    {
        auto c = scripted(QStringLiteral("hooks"), QStringLiteral("hooks.qs"));
        QCOMPARE(load(c.get()), QString());
        // storageLocation maps the HomeLocation value to the same path QStandardPaths gives.
        QCOMPARE(eval(c.get(), "QDesktopServices.storageLocation(QDesktopServices.HomeLocation)")
                     .toString(),
                 QStandardPaths::writableLocation(QStandardPaths::HomeLocation));

        UrlCatcher catcher;
        // File URLs are sent to the catcher's open slot instead of being opened.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
        // Backslashes, also doubled ones, are read as path separators.
        QVERIFY(eval(c.get(), QStringLiteral("QDesktopServices.openUrl('/opt\\\\\\\\kit\\\\docs')"))
                    .toBool());
        // The script received /opt\\kit\docs: the C++ literal's eight and four backslashes become
        // four and two in the string, and the script literal halves them again, yet the catcher
        // got /opt/kit/docs. The handler is removed before catcher goes out of scope.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(catcher.urls,
                 QList<QUrl> { QUrl::fromLocalFile(QStringLiteral("/opt/kit/docs")) });
    }

    void componentByName()
    {
        auto c = scripted(QStringLiteral("hooks"), QStringLiteral("hooks.qs"));
        QCOMPARE(load(c.get()), QString());
        // An unknown name gives null, not undefined or an error.
        QVERIFY(eval(c.get(), QStringLiteral("installer.componentByName('nope')")).isNull());
    }

    // What a component script reaches belongs to the program; no wrapper lets the script
    // delete it.
    void scriptDeletesNothing_data()
    {
        QTest::addColumn<QString>("object");
        QTest::newRow("component") << "component";
        QTest::newRow("installer") << "installer";
        // other is registered with the core in the test, so componentByName and
        // installer.components both reach a real component.
        QTest::newRow("component by name") << "installer.componentByName('other')";
        QTest::newRow("installer.components") << "installer.components[0]";
    }

    void scriptDeletesNothing()
    {
        QFETCH(QString, object);
        // Handed to the core by appendRootComponent and not deleted in this function.
        auto *const other = new Component(m_core.get());
        other->setValue(QStringLiteral("Name"), QStringLiteral("other"));
        m_core->appendRootComponent(other);
        auto c = scripted(QStringLiteral("hooks"), QStringLiteral("hooks.qs"));
        QCOMPARE(load(c.get()), QString());
        // The script returns missing if the object is not found, scheduled if deleteLater is
        // accepted, and refused if it throws.
        const QString attempt = QStringLiteral("(function() { var target = %1; if (!target) "
                                               "return 'missing'; try { target.deleteLater(); "
                                               "return 'scheduled'; } catch (e) { return "
                                               "'refused'; } })()")
                                    .arg(object);
        // Checked before the deferred deletions run, so that a failure here ends the test
        // without deleting the fixture's objects under it.
        QCOMPARE(eval(c.get(), attempt).toString(), QStringLiteral("refused"));
        QPointer<Component> script(c.get());
        QPointer<Component> named(other);
        QPointer<PackageManagerCore> core(m_core.get());
        // Runs any deletions deleteLater did schedule, so the QPointers show whether any object
        // went.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(script && named && core);
    }

    // The run signals are the engine's: a package's script that raises one is refused, once,
    // and the signal is not emitted; connecting to it still works.
    void runSignalsRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("signal");
        QTest::addColumn<int>("refusals");
        // One row per run signal, each expected to be refused with one warning.
        for (const char *name :
             { "installationStarted", "installationFinished", "uninstallationStarted",
               "uninstallationFinished", "installationInterrupted" }) {
            QTest::newRow(name) << QString::fromLatin1(name) << QByteArray(name) << 1;
        }
        // Said already, under the same name, by the row above.
        QTest::newRow("signature")
            << "installationInterrupted()" << QByteArray("installationInterrupted") << 0;
    }

    void runSignalsRefused()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, signal);
        QFETCH(int, refusals);
        auto c = scripted(QStringLiteral("runsignals"), QStringLiteral("runsignals.qs"));
        QCOMPARE(load(c.get()), QString());
        // The signal is found by its normalized signature, the name followed by ().
        const QMetaMethod method = m_core->metaObject()->method(
            m_core->metaObject()->indexOfSignal(signal + QByteArrayLiteral("()")));
        QVERIFY(method.isValid());
        QSignalSpy spy(m_core.get(), method);
        // Only warnings are captured; the refusal is reported as one.
        KwTest::MessageCapture capture(QtWarningMsg);
        // Raised twice, yet the rows expect at most one refusal warning per name, and none for the
        // signature row, whose name was refused already.
        for (int i = 0; i < 2; ++i)
            c->callScriptMethod(QStringLiteral("raise"), { QScriptValue(name) });
        // Neither raise reaches the core's signal.
        QCOMPARE(spy.count(), 0);
        QCOMPARE(capture.lines.filter(QStringLiteral("refused")).size(), refusals);

        // listen connects a script handler to the signal, and emitting it from C++ then sets heard
        // to the row's name.
        c->callScriptMethod(QStringLiteral("listen"), { QScriptValue(name) });
        // Invoking the signal's meta method emits it directly on the core.
        QVERIFY(method.invoke(m_core.get(), Qt::DirectConnection));
        QCOMPARE(c->value(QStringLiteral("heard")), name);
    }

    void messageBoxSurvivesDeleteLater()
    {
        auto c = scripted(QStringLiteral("hooks"), QStringLiteral("hooks.qs"));
        QCOMPARE(load(c.get()), QString());
        Pakmor::MessageBoxHandler *handler = Pakmor::MessageBoxHandler::instance();
        KwTest::MessageCapture capture;
        // Going by the checks below, dropHandler schedules the handler's deletion and then asks a
        // box named afterDelete, whose numeric answer it returns.
        const QScriptValue answer = c->callScriptMethod(QStringLiteral("dropHandler"));
        // Processing the deferred deletion logs that it is ignored, and instance() still gives the
        // same handler.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(capture.text().contains(QStringLiteral("Ignoring deleteLater()")));
        QCOMPARE(Pakmor::MessageBoxHandler::instance(), handler);
        // The box asked after the call still went through the same handler.
        QVERIFY(answer.isNumber());
        QVERIFY(capture.text().contains(QStringLiteral("message box afterDelete")));
        // A later box asked by the script still answers with a number.
        QCOMPARE(
            eval(c.get(), QStringLiteral("QMessageBox.information('again', 't', 'x')")).isNumber(),
            true);
    }
};

// Runs under a QCoreApplication, without a graphical application.
QTEST_GUILESS_MAIN(tst_ComponentScript)
#include "tst_componentscript.moc"
