// Pages and widgets that component scripts add to the wizard through the engine: where a page
// goes, replacing, removing, hiding and showing pages, the widget's "complete" and "final"
// properties and window title, a validator of the component's script, widgets inside default
// pages, and a component that goes away with its forms.
#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"
#include "common/testfolder.h"
#include "common/testutils.h"
#include "common/wizardfixture.h"

#include <QAbstractButton>
#include <QDir>
#include <QPointer>
#include <QtTest>

#include <memory>

using KwTest::RecordingPage;
using KwTest::TestWizard;
using KwTest::WizardEngine;
using Pakmor::Component;
using Pakmor::PackageManagerCore;

namespace {

const int scTarget = PackageManagerCore::TargetDirectory;
const int scSelection = PackageManagerCore::ComponentSelection;
const int scReady = PackageManagerCore::ReadyForInstallation;

} // namespace

class tst_ComponentPages : public QObject
{
    Q_OBJECT

private:
    KwTest::TestFolder m_folder;
    std::unique_ptr<WizardEngine> m_engine;
    std::unique_ptr<TestWizard> m_wizard;
    // Not one of the engine's components: the test decides when it goes.
    std::unique_ptr<Component> m_component;

    PackageManagerCore *core() const { return m_engine->core(); }
    QWidget *form(const char *name) const
    {
        return m_component->userInterface(QLatin1String(name));
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_folder.renew());
        m_engine = std::make_unique<WizardEngine>(WizardEngine::InstallerMarker,
                                                  m_folder.filePath(QStringLiteral("target")));
        QVERIFY(m_engine->isValid());
        m_wizard = std::make_unique<TestWizard>(core());
        for (int id : { scTarget, scSelection, scReady })
            m_wizard->setPage(id, new RecordingPage(core(), QString::number(id, 16)));

        const QString forms = m_folder.filePath(QStringLiteral("forms"));
        for (const char *name : { "First", "Second", "Item" }) {
            QVERIFY(KwTest::writeFile(
                forms + QLatin1Char('/') + QLatin1String(name) + QLatin1String(".ui"),
                KwTest::formXml(QLatin1String(name),
                                QLatin1String(name) + QLatin1String(" page"))));
        }
        const QString script = m_folder.filePath(QStringLiteral("installscript.qs"));
        QVERIFY(KwTest::writeFile(script,
                                  "function Component() {}\n"
                                  "Component.prototype.mayLeave = function() {\n"
                                  "    return installer.value('leave') == 'yes';\n"
                                  "}\n"
                                  "Component.prototype.broken = function() {\n"
                                  "    throw new Error('the validator fails');\n"
                                  "}\n"));
        m_component = std::make_unique<Component>(core());
        m_component->setValue(QStringLiteral("Name"), QStringLiteral("kit.forms"));
        m_component->loadUserInterfaces(QDir(forms), { QStringLiteral("*.ui") });
        m_component->loadComponentScript(script);
        QVERIFY(form("First") && form("Second") && form("Item"));
    }

    void cleanup()
    {
        m_wizard.reset();
        m_component.reset();
        m_engine.reset();
    }

    // Each page goes just before the page it was asked for; a later one before an earlier
    // one. Asking again for the same form replaces its page.
    void insertion()
    {
        QVERIFY(core()->addWizardPage(m_component.get(), QStringLiteral("First"), scSelection));
        QVERIFY(core()->addWizardPage(m_component.get(), QStringLiteral("Second"), scSelection));
        QVERIFY(!core()->addWizardPage(m_component.get(), QStringLiteral("None"), scSelection));
        QCOMPARE(m_wizard->pageIds(),
                 QList<int>({ scTarget, scSelection - 2, scSelection - 1, scSelection, scReady }));
        QPointer<QWizardPage> first = m_wizard->QWizard::page(scSelection - 1);
        QCOMPARE(first->objectName(), QStringLiteral("DynamicFirst"));
        QCOMPARE(first->title(), QStringLiteral("First page"));
        QCOMPARE(m_wizard->page(scSelection - 2)->objectName(), QStringLiteral("DynamicSecond"));
        QCOMPARE(m_wizard->pageWidgetByObjectName(QStringLiteral("DynamicFirst")), form("First"));
        QCOMPARE(form("First")->parentWidget(), first.data());

        // What the user walks through.
        QVERIFY(m_wizard->showAt(scTarget));
        QStringList titles;
        for (int i = 0; i < 3; ++i) {
            m_wizard->next();
            titles << m_wizard->currentPage()->title();
        }
        QCOMPARE(titles,
                 QStringList({ "Second page", "First page", QString::number(scSelection, 16) }));

        QVERIFY(core()->addWizardPage(m_component.get(), QStringLiteral("First"), scSelection));
        QCOMPARE(m_wizard->pageIds(),
                 QList<int>({ scTarget, scSelection - 2, scSelection - 1, scSelection, scReady }));
        QVERIFY(m_wizard->QWizard::page(scSelection - 1) != first);
        QCOMPARE(form("First")->parentWidget(), m_wizard->QWizard::page(scSelection - 1));
        // The old wrapper stays with the window and no longer follows the form.
        QVERIFY(first);
        const QString firstTitle = first->title();
        form("First")->setWindowTitle(QStringLiteral("Renamed"));
        QCOMPARE(first->title(), firstTitle);
        QCOMPARE(m_wizard->QWizard::page(scSelection - 1)->title(), QStringLiteral("Renamed"));
    }

    void removal()
    {
        QVERIFY(core()->addWizardPage(m_component.get(), QStringLiteral("First"), scSelection));
        QVERIFY(core()->removeWizardPage(m_component.get(), QStringLiteral("First")));
        QCOMPARE(m_wizard->pageIds(), QList<int>({ scTarget, scSelection, scReady }));
        QTest::ignoreMessage(QtDebugMsg, "No page found for object name \"DynamicFirst\"");
        QCOMPARE(m_wizard->pageWidgetByObjectName(QStringLiteral("DynamicFirst")),
                 static_cast<QWidget *>(nullptr));
    }

    // A hidden default page leaves the walk and comes back as the same page under its id.
    void hideAndShow()
    {
        QPointer<QWizardPage> selection = m_wizard->QWizard::page(scSelection);
        QVERIFY(core()->setDefaultPageVisible(scSelection, false));
        // Queued: nothing changes inside the script's call.
        QVERIFY(m_wizard->pageIds().contains(scSelection));
        QTRY_VERIFY(!m_wizard->pageIds().contains(scSelection));
        QVERIFY(selection);
        QVERIFY(m_wizard->showAt(scTarget));
        m_wizard->next();
        QCOMPARE(m_wizard->currentId(), scReady);

        // Hiding what is hidden and showing what is there change nothing.
        core()->setDefaultPageVisible(scSelection, false);
        core()->setDefaultPageVisible(scReady, true);
        core()->setDefaultPageVisible(0x7123, true);
        core()->setDefaultPageVisible(scSelection, true);
        QTRY_VERIFY(m_wizard->pageIds().contains(scSelection));
        QCOMPARE(m_wizard->QWizard::page(scSelection), selection.data());
        QCOMPARE(m_wizard->pageIds(), QList<int>({ scTarget, scSelection, scReady }));
    }

    // The script steers its page through the form: "complete" enables Next at once, "final"
    // makes the page end the wizard, the window title is the page title.
    void formProperties()
    {
        QVERIFY(core()->addWizardPage(m_component.get(), QStringLiteral("First"), scSelection));
        QVERIFY(m_wizard->showAt(scSelection - 1));
        QWidget *const widget = form("First");
        QAbstractButton *const next = m_wizard->button(QWizard::NextButton);
        QAbstractButton *const finish = m_wizard->button(QWizard::FinishButton);
        QVERIFY(widget->isVisible());
        QVERIFY(next->isEnabled());
        QVERIFY(!finish->isVisible());

        widget->setProperty("complete", false);
        QVERIFY(!next->isEnabled());
        widget->setProperty("complete", true);
        QVERIFY(next->isEnabled());

        widget->setProperty("final", true);
        QVERIFY(m_wizard->currentPage()->isFinalPage());
        QTRY_VERIFY(finish->isVisible());
        widget->setProperty("final", false);
        QTRY_VERIFY(!finish->isVisible());

        widget->setWindowTitle(QStringLiteral("Options"));
        QCOMPARE(m_wizard->currentPage()->title(), QStringLiteral("Options"));
    }

    void validator_data()
    {
        QTest::addColumn<QString>("callback");
        QTest::addColumn<bool>("leaves");
        QTest::addColumn<QString>("critical");
        QTest::newRow("refuses") << "mayLeave" << false << QString();
        QTest::newRow("accepts") << "mayLeave" << true << QString();
        QTest::newRow("throws") << "broken" << false << "Error: the validator fails";
    }

    // Next asks the component's script; one that throws keeps the user on the page.
    void validator()
    {
        QFETCH(QString, callback);
        QFETCH(bool, leaves);
        QFETCH(QString, critical);
        QVERIFY(core()->addWizardPage(m_component.get(), QStringLiteral("First"), scSelection));
        core()->setValidatorForCustomPage(m_component.get(), QStringLiteral("First"), callback);
        core()->setValue(QStringLiteral("leave"), leaves ? QStringLiteral("yes") : QString());
        QVERIFY(m_wizard->showAt(scSelection - 1));

        KwTest::MessageCapture log(QtCriticalMsg);
        m_wizard->button(QWizard::NextButton)->click();
        QCOMPARE(m_wizard->currentId(), leaves ? scSelection : scSelection - 1);
        if (critical.isEmpty()) {
            QCOMPARE(log.lines, QStringList());
        } else {
            QCOMPARE(log.lines.size(), 1);
            QVERIFY2(log.lines.first().contains(critical), qPrintable(log.lines.first()));
        }
    }

    void pageItems()
    {
        QWidget *const item = form("Item");
        QVERIFY(core()->addWizardPageItem(m_component.get(), QStringLiteral("Item"), scTarget));
        QCOMPARE(item->parentWidget(), m_wizard->QWizard::page(scTarget));
        QVERIFY(m_wizard->showAt(scTarget));
        QVERIFY(item->isVisible());

        QVERIFY(core()->removeWizardPageItem(m_component.get(), QStringLiteral("Item")));
        QCOMPARE(item->parentWidget(), static_cast<QWidget *>(nullptr));
        QVERIFY(!item->isVisible());

        // Into a page that is not there: nothing.
        QVERIFY(core()->addWizardPageItem(m_component.get(), QStringLiteral("Item"), 0x5000));
        QCOMPARE(item->parentWidget(), static_cast<QWidget *>(nullptr));

        // Back in, after it was out once.
        QVERIFY(core()->addWizardPageItem(m_component.get(), QStringLiteral("Item"), scTarget));
        QTRY_VERIFY(item->isVisible());
    }

    // A component deletes its forms when it goes; its pages leave the wizard first, so no
    // page is left holding a deleted form.
    void componentGoes()
    {
        QVERIFY(core()->addWizardPage(m_component.get(), QStringLiteral("First"), scSelection));
        QVERIFY(core()->addWizardPageItem(m_component.get(), QStringLiteral("Item"), scTarget));
        QPointer<QWidget> item = form("Item");
        QVERIFY(m_wizard->showAt(scTarget));
        m_component.reset();
        QVERIFY(!item);
        QCOMPARE(m_wizard->pageIds(), QList<int>({ scTarget, scSelection, scReady }));
        m_wizard->next();
        QCOMPARE(m_wizard->currentId(), scSelection);
    }
};

QTEST_MAIN(tst_ComponentPages)
#include "tst_componentpages.moc"
