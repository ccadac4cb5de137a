// The page base and the introduction page: the hooks a page gets as the user moves through the
// wizard, the page texts config.xml gives per page and run mode, the introduction page's own
// texts and extra widget, and Next taking the focus from Cancel.
#include "installer/core/packagemanagercore.h"
#include "installer/wizard/introductionpage.h"
#include "common/testfolder.h"
#include "common/testutils.h"
#include "common/wizardfixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QtTest>

#include <memory>

using KwTest::RecordingPage;
using KwTest::TestWizard;
using KwTest::WizardEngine;
using Pakmor::IntroductionPage;
using Pakmor::PackageManagerCore;

namespace {

// Wraps a fragment of page entries in the Pages element, so each data row writes only its Page
// elements; the rows then hand the result to KwTest::wizardConfig.
QByteArray pages(const QByteArray &inside)
{
    return "<Pages>" + inside + "</Pages>";
}

// One text for each of the four run modes.
QStringList four(const QString &text)
{
    return QStringList({ text, text, text, text });
}

// Looks the label up by object name among the page's descendants. A missing label yields a marker
// string instead of a null dereference, so a failed comparison prints a readable value.
QString labelText(const QWidget *page, const char *name)
{
    const auto *label = page->findChild<QLabel *>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<no label>");
}

} // namespace

class tst_PackageManagerPage : public QObject
{
    Q_OBJECT

private:
    // init renews the folder before every test function, and each engine puts its target directory
    // inside it.
    KwTest::TestFolder m_folder;

    // Builds an engine for one run mode, given by marker, with its target under the test folder
    // and the default wizard config unless a row supplies its own. Tests declare the fixture
    // before the wizard, so the wizard and its pages are destroyed first while the core still
    // exists.
    std::unique_ptr<WizardEngine> engine(qint64 marker,
                                         const QByteArray &config = KwTest::wizardConfig()) const
    {
        return std::make_unique<WizardEngine>(marker, m_folder.filePath(QStringLiteral("target")),
                                              config);
    }

private Q_SLOTS:
    // If the folder cannot be renewed, the test function fails here instead of running on stale
    // files.
    void init() { QVERIFY(m_folder.renew()); }

    // The wizard's hide of a page it takes is no leaving; every show and hide after it is.
    void hooks()
    {
        const auto fixture = engine(WizardEngine::InstallerMarker);
        TestWizard wizard(fixture->core());
        auto *first = new RecordingPage(fixture->core(), QStringLiteral("First"));
        auto *second = new RecordingPage(fixture->core(), QStringLiteral("Second"));
        // QWizard takes ownership of pages added with setPage, so these heap pages are not deleted
        // by the test.
        wizard.setPage(PackageManagerCore::Introduction, first);
        wizard.setPage(PackageManagerCore::ComponentSelection, second);
        // Adding pages alone calls no hook; only showing and navigating do.
        QCOMPARE(first->hooks, QStringList());
        QCOMPARE(second->hooks, QStringList());

        // Showing the wizard enters only the start page, and the second page records nothing yet.
        wizard.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard));
        QCOMPARE(first->hooks, QStringList({ "entering" }));
        // Next leaves the first page and enters the second, in that order of effect on the two
        // lists.
        wizard.next();
        QCOMPARE(first->hooks, QStringList({ "entering", "leaving" }));
        QCOMPARE(second->hooks, QStringList({ "entering" }));
        // Back enters the first page again and leaves the second, so each list grows by exactly
        // one entry.
        wizard.back();
        QCOMPARE(first->hooks, QStringList({ "entering", "leaving", "entering" }));
        QCOMPARE(second->hooks, QStringList({ "entering", "leaving" }));
    }

    // Each list holds one expected text per run mode, indexed in the same order as the markers
    // array in texts.
    void texts_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QStringList>("titles"); // installer, uninstaller, updater, manager
        QTest::addColumn<QStringList>("subTitles");

        const QStringList builtIn = four(QStringLiteral("built-in"));
        // With no page entries, titleForPage returns the fallback it is passed ("built-in") and
        // the subtitle is empty in all four modes.
        QTest::newRow("nothing configured") << QByteArray() << builtIn << four(QString());
        // Default applies to every mode, and a mode element such as Updater overrides it only for
        // that mode, at index 2.
        QTest::newRow("default and updater")
            << pages("<Page name=\"TestPage\"><Title><Default>Everywhere</Default>"
                     "<Updater>Updating</Updater></Title>"
                     "<SubTitle><Default>Sub</Default></SubTitle></Page>")
            << QStringList({ "Everywhere", "Everywhere", "Updating", "Everywhere" })
            << four(QStringLiteral("Sub"));
        // With no Default, the modes lacking their own entry fall back to the built-in title and
        // to an empty subtitle; only the package manager gets "Managing".
        QTest::newRow("installer only")
            << pages("<Page name=\"TestPage\"><Title><Installer>Installing</Installer></Title>"
                     "<SubTitle><PackageManager>Managing</PackageManager></SubTitle></Page>")
            << QStringList({ "Installing", "built-in", "built-in", "built-in" })
            << QStringList({ QString(), QString(), QString(), QStringLiteral("Managing") });
        // An empty mode element still counts as configured, so the uninstaller's title is empty
        // instead of Default.
        QTest::newRow("no title for the uninstaller")
            << pages("<Page name=\"TestPage\"><Title><Default>Everywhere</Default>"
                     "<Uninstaller></Uninstaller></Title></Page>")
            << QStringList({ "Everywhere", "", "Everywhere", "Everywhere" }) << four(QString());
        // Entries for a page of another name are ignored, giving the same results as no config.
        QTest::newRow("another page's texts")
            << pages("<Page name=\"OtherPage\"><Title><Default>Other</Default></Title></Page>")
            << builtIn << four(QString());
    }

    void texts()
    {
        QFETCH(QByteArray, config);
        QFETCH(QStringList, titles);
        QFETCH(QStringList, subTitles);
        // This order must match the columns: installer, uninstaller, updater, package manager.
        const qint64 markers[]
            = { WizardEngine::InstallerMarker, WizardEngine::UninstallerMarker,
                WizardEngine::UpdaterMarker, WizardEngine::PackageManagerMarker };
        // A fresh engine per mode, because the marker passed to the engine decides the run mode.
        for (int i = 0; i < 4; ++i) {
            const auto fixture = engine(markers[i], KwTest::wizardConfig(config));
            QVERIFY(fixture->isValid());
            // The page is named TestPage to match the Page element, and the lookups pass that name
            // explicitly along with the built-in fallback.
            RecordingPage page(fixture->core(), QStringLiteral("TestPage"));
            QCOMPARE(page.titleForPage(QStringLiteral("TestPage"), QStringLiteral("built-in")),
                     titles.at(i));
            QCOMPARE(page.subTitleForPage(QStringLiteral("TestPage")), subTitles.at(i));
        }
    }

    void introductionPage_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subTitle");
        QTest::addColumn<QString>("message");

        const qint64 installer = WizardEngine::InstallerMarker;
        // The default config's product name fills the built-in title and message, giving "Kit".
        QTest::newRow("built-in") << installer << QByteArray() << "Setup - Kit" << QString()
                                  << "Welcome to the Kit Setup Wizard.";
        // %1 is replaced by the product name in the title and message, but the subtitle keeps "%1"
        // literally.
        QTest::newRow("configured, with the product name")
            << installer
            << pages("<Page name=\"IntroductionPage\"><Title><Default>Hello %1</Default></Title>"
                     "<SubTitle><Default>Sub %1</Default></SubTitle>"
                     "<MessageLabel>This installs %1 for you.</MessageLabel></Page>")
            << "Hello Kit"
            << "Sub %1"
            << "This installs Kit for you.";
        // Texts without %1 are used as they are and must not trigger a QString::arg warning.
        QTest::newRow("configured, plain texts")
            << installer
            << pages("<Page name=\"IntroductionPage\"><Title><Default>Hello</Default></Title>"
                     "<MessageLabel>Nothing to fill in.</MessageLabel></Page>")
            << "Hello" << QString() << "Nothing to fill in.";
        // In package manager mode the PackageManager title wins over Installer; with no
        // MessageLabel entry, the message stays built-in.
        QTest::newRow("maintenance, its own title")
            << qint64(WizardEngine::PackageManagerMarker)
            << pages("<Page name=\"IntroductionPage\"><Title><Installer>Install %1</Installer>"
                     "<PackageManager>Manage %1</PackageManager></Title></Page>")
            << "Manage Kit" << QString() << "Welcome to the Kit Setup Wizard.";
    }

    void introductionPage()
    {
        QFETCH(qint64, marker);
        QFETCH(QByteArray, config);
        QFETCH(QString, title);
        QFETCH(QString, subTitle);
        QFETCH(QString, message);
        const auto fixture = engine(marker, KwTest::wizardConfig(config));
        QVERIFY(fixture->isValid());
        // The capture starts before the wizard and page exist, so warnings raised while texts are
        // built or shown are recorded.
        KwTest::MessageCapture warnings(QtWarningMsg);
        TestWizard wizard(fixture->core());
        auto *page = new IntroductionPage(fixture->core());
        wizard.setPage(PackageManagerCore::Introduction, page);
        wizard.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard));
        // The page's object name is what config.xml entries must use to reach it.
        QCOMPARE(page->objectName(), QStringLiteral("IntroductionPage"));
        QCOMPARE(page->title(), title);
        // Shown, an empty subtitle is a blank, so the header stays as on the other pages.
        QCOMPARE(page->subTitle(), subTitle.isEmpty() ? QStringLiteral(" ") : subTitle);
        QCOMPARE(labelText(page, "MessageLabel"), message);
        // A configured text without %1 is not a mistake to warn about.
        QCOMPARE(warnings.lines.filter(QStringLiteral("QString::arg")), QStringList());

        // setText stores the text verbatim, with no product name substitution.
        page->setText(QStringLiteral("Set by the shell %1"));
        QCOMPARE(labelText(page, "MessageLabel"), QStringLiteral("Set by the shell %1"));
    }

    // The page owns the widget it is given, below the message; the next one replaces it.
    void introductionWidget()
    {
        const auto fixture = engine(WizardEngine::InstallerMarker);
        // A page on the stack without a wizard is enough to inspect its layout.
        IntroductionPage page(fixture->core());
        auto *layout = qobject_cast<QBoxLayout *>(page.layout());
        QVERIFY(layout);
        // The widget count before insertion lets the checks stay independent of how many widgets
        // the page builds itself.
        const int before = layout->count();

        // QPointer becomes null once the widget is destroyed, which is how the test observes
        // replacement deleting the old widget.
        QPointer<QWidget> first = new QLabel(QStringLiteral("first"));
        page.setWidget(first);
        QCOMPARE(first->parentWidget(), &page);
        QCOMPARE(layout->count(), before + 1);
        QCOMPARE(layout->indexOf(first), before);
        // The given widget is appended with stretch 1, so it takes the page's spare height below
        // the message.
        QCOMPARE(layout->stretch(before), 1);
        QVERIFY(layout->indexOf(page.findWidget(QStringLiteral("MessageLabel"))) < before);

        QPointer<QWidget> second = new QLabel(QStringLiteral("second"));
        page.setWidget(second);
        // Replacing deletes the previous widget right away, not later through the event loop, or
        // the pointer would still be set.
        QVERIFY(!first);
        QCOMPARE(layout->count(), before + 1);
        QCOMPARE(layout->indexOf(second), before);

        // Passing null deletes the current widget and brings the layout back to its original
        // count.
        page.setWidget(nullptr);
        QVERIFY(!second);
        QCOMPARE(layout->count(), before);
    }

    void insertAndFindWidget()
    {
        const auto fixture = engine(WizardEngine::InstallerMarker);
        IntroductionPage page(fixture->core());
        auto *layout = qobject_cast<QBoxLayout *>(page.layout());
        QWidget *const message = page.findWidget(QStringLiteral("MessageLabel"));
        QVERIFY(message);
        // findWidget returns null for a name no child widget carries.
        QCOMPARE(page.findWidget(QStringLiteral("NoSuchWidget")), static_cast<QWidget *>(nullptr));

        auto *below = new QLabel(QStringLiteral("below"));
        // An offset of 1 places the widget right after the named one in the layout.
        page.insertWidget(below, QStringLiteral("MessageLabel"), 1);
        QCOMPARE(layout->indexOf(below), layout->indexOf(message) + 1);
        auto *above = new QLabel(QStringLiteral("above"));
        // An offset of 0 inserts at the named widget's index, pushing the message label down by
        // one.
        page.insertWidget(above, QStringLiteral("MessageLabel"), 0);
        QCOMPARE(layout->indexOf(above) + 1, layout->indexOf(message));

        QLabel nowhere;
        // With an unknown anchor name nothing is inserted, so the widget keeps no parent and its
        // stack lifetime stays the test's.
        page.insertWidget(&nowhere, QStringLiteral("NoSuchWidget"), 1);
        QCOMPARE(nowhere.parentWidget(), static_cast<QWidget *>(nullptr));
    }

    // A page whose state changes while Cancel has the focus hands the focus to Next, so that
    // Return does not cancel by accident.
    void completeMovesFocus()
    {
        const auto fixture = engine(WizardEngine::InstallerMarker);
        TestWizard wizard(fixture->core());
        auto *first = new RecordingPage(fixture->core(), QStringLiteral("First"));
        wizard.setPage(PackageManagerCore::Introduction, first);
        wizard.setPage(PackageManagerCore::ComponentSelection,
                       new RecordingPage(fixture->core(), QStringLiteral("Second")));
        wizard.show();
        // The wizard must be the active window, or focus calls have no visible effect and hasFocus
        // stays false.
        QApplication::setActiveWindow(&wizard);
        QVERIFY(QTest::qWaitForWindowActive(&wizard));
        QAbstractButton *const cancel = wizard.button(QWizard::CancelButton);
        QAbstractButton *const next = wizard.button(QWizard::NextButton);

        first->setComplete(false);
        QVERIFY(!first->isComplete());
        // An incomplete current page disables Next.
        QVERIFY(!next->isEnabled());
        cancel->setFocus();
        // The focus change can arrive through the event loop, so this waits for it to take effect.
        QTRY_VERIFY(cancel->hasFocus());
        first->setComplete(true);
        QVERIFY(next->isEnabled());
        // Becoming complete enables Next and moves the focus to it at once, checked without
        // waiting.
        QVERIFY(next->hasFocus());
        // Without a validating component a page always lets the user go on.
        QVERIFY(first->validatePage());
    }
};

// QTEST_MAIN creates the application and runs every private slot, with init before each one; the
// moc include is needed because the Q_OBJECT class lives in this .cpp file.
QTEST_MAIN(tst_PackageManagerPage)
#include "tst_packagemanagerpage.moc"
