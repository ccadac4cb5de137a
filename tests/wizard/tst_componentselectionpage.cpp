// The component selection page in each run mode: what it shows (columns, buttons, the
// description and size of the current component, all readable at the window's default size),
// when Next is allowed, its buttons and the selection calls a control script makes through the
// wizard.
#include "installer/components/component.h"
#include "installer/core/messageboxhandler.h"
#include "installer/core/packagemanagercore.h"
#include "installer/wizard/componentselectionpage.h"
#include "common/componenttree.h"
#include "common/itemviewtexts.h"
#include "common/repobuilder.h"
#include "common/testfolder.h"
#include "common/wizardfixture.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QTextDocument>
#include <QTreeView>
#include <QtTest>

#include <memory>

using KwTest::RecordingPage;
using KwTest::TestWizard;
using KwTest::WizardEngine;
using Pakmor::PackageManagerCore;

namespace {

const int scTarget = PackageManagerCore::TargetDirectory;
const int scSelection = PackageManagerCore::ComponentSelection;
const int scReady = PackageManagerCore::ReadyForInstallation;

const char scLongName[] = "kit.examples.with.a.rather.long.identifier.for.testing.the.view";

const QString scToolsSize = QStringLiteral("This component will occupy approximately 1.00 KiB "
                                           "on your hard disk drive.");

} // namespace

class tst_ComponentSelectionPage : public QObject
{
    Q_OBJECT

private:
    KwTest::TestFolder m_folder;
    std::unique_ptr<WizardEngine> m_engine;
    std::unique_ptr<TestWizard> m_wizard;

    PackageManagerCore *core() const { return m_engine->core(); }

    void show(qint64 marker, const QStringList &components)
    {
        m_engine
            = std::make_unique<WizardEngine>(marker, m_folder.filePath(QStringLiteral("target")));
        QVERIFY(m_engine->isValid());
        KwTest::addComponentTree(core(), components);
        m_wizard = std::make_unique<TestWizard>(core());
        m_wizard->setPage(scTarget, new RecordingPage(core(), QStringLiteral("Target")));
        m_wizard->setPage(scSelection, new Pakmor::ComponentSelectionPage(core()));
        m_wizard->setPage(scReady, new RecordingPage(core(), QStringLiteral("Ready")));
        QVERIFY(m_wizard->showAt(scTarget));
        m_wizard->next();
        QCOMPARE(m_wizard->currentId(), scSelection);
    }

    template<typename T> T *child(const char *name) const
    {
        T *const widget = m_wizard->currentPage()->findChild<T *>(QLatin1String(name));
        [&] {
            QVERIFY2(widget, name);
        }();
        return widget;
    }
    QAbstractButton *button(const char *name) const { return child<QAbstractButton>(name); }
    QTreeView *tree() const { return child<QTreeView>("ComponentsTreeView"); }
    // What the label shows: the description is rich text.
    QString text(const char *label) const
    {
        QTextDocument shown;
        shown.setHtml(child<QLabel>(label)->text());
        return shown.toPlainText();
    }
    bool nextEnabled() const { return m_wizard->button(QWizard::NextButton)->isEnabled(); }

    // The row of the component, as the user sees it in the tree.
    QModelIndex row(const QString &name) const
    {
        const QModelIndexList found
            = tree()->model()->match(tree()->model()->index(0, 0), Qt::DisplayRole, name, 1,
                                     Qt::MatchExactly | Qt::MatchRecursive);
        return found.value(0);
    }
    bool checked(const QString &name) const
    {
        return row(name).data(Qt::CheckStateRole).toInt() == Qt::Checked;
    }
    void clickRow(const QString &name)
    {
        tree()->scrollTo(row(name));
        QTest::mouseClick(tree()->viewport(), Qt::LeftButton, Qt::NoModifier,
                          tree()->visualRect(row(name)).center());
        QCOMPARE(tree()->currentIndex().row(), row(name).row());
    }
    // A control script calls the page through the wizard's page(0x3000).
    void script(const char *method, const QString &name = QString())
    {
        QObject *const page = m_wizard->page(scSelection);
        const bool called = name.isNull()
            ? QMetaObject::invokeMethod(page, method)
            : QMetaObject::invokeMethod(page, method, Q_ARG(QString, name));
        QVERIFY2(called, method);
    }

private Q_SLOTS:
    void init() { QVERIFY(m_folder.renew()); }

    void cleanup()
    {
        m_wizard.reset();
        m_engine.reset();
    }

    void installer()
    {
        show(WizardEngine::InstallerMarker,
             { "kit|c|0||The whole kit", "kit.tools|c|1024||<b>Tools</b> for the kit",
               "kit.docs||2048", "kit.base|f|10", "extras||0||Nothing to install" });
        QCOMPARE(m_wizard->currentPage()->subTitle(),
                 QStringLiteral("Please select the components you want to install."));
        QVERIFY(tree()->isHeaderHidden());
        for (int column = 1; column < 4; ++column)
            QVERIFY(tree()->isColumnHidden(column));
        QVERIFY(tree()->rootIsDecorated());
        QVERIFY(tree()->isExpanded(row(QStringLiteral("kit"))));
        QCOMPARE(text("ComponentDescriptionLabel"), QStringLiteral("The whole kit"));

        clickRow(QStringLiteral("kit.tools"));
        QCOMPARE(text("ComponentDescriptionLabel"), QStringLiteral("Tools for the kit"));
        QCOMPARE(text("ComponentSizeLabel"), scToolsSize);
        // Checking another row changes nothing here; a size sum of 0 shows no size.
        script("selectComponent", QStringLiteral("kit.docs"));
        QVERIFY(checked(QStringLiteral("kit.docs")));
        QCOMPARE(text("ComponentSizeLabel"), scToolsSize);
        clickRow(QStringLiteral("extras"));
        QCOMPARE(text("ComponentSizeLabel"), QString());

        QVERIFY(nextEnabled());
        QVERIFY(button("SelectDefaultComponentsButton")->isEnabled());
        QTest::mouseClick(button("DeselectAllComponentsButton"), Qt::LeftButton);
        QVERIFY(!checked(QStringLiteral("kit.tools")));
        // The forced component stays, and is still something to install.
        QVERIFY(checked(QStringLiteral("kit.base")));
        QVERIFY(nextEnabled());
        QVERIFY(!button("DeselectAllComponentsButton")->isEnabled());
        QVERIFY(button("SelectAllComponentsButton")->isEnabled());

        QTest::mouseClick(button("SelectDefaultComponentsButton"), Qt::LeftButton);
        QVERIFY(checked(QStringLiteral("kit.tools")));
        QVERIFY(!checked(QStringLiteral("kit.docs")));
        QVERIFY(!button("SelectDefaultComponentsButton")->isEnabled());
        QVERIFY(nextEnabled());

        // What a control script does.
        script("selectAll");
        QVERIFY(checked(QStringLiteral("kit.docs")) && checked(QStringLiteral("extras")));
        QVERIFY(!button("SelectAllComponentsButton")->isEnabled());
        script("deselectComponent", QStringLiteral("kit.docs"));
        QVERIFY(!checked(QStringLiteral("kit.docs")));
        script("selectComponent", QStringLiteral("kit.unknown"));
        script("selectDefault");
        QVERIFY(!checked(QStringLiteral("extras")));
        script("deselectAll");
        QVERIFY(checked(QStringLiteral("kit.base")));
    }

    // Next once the selection differs from what is installed; Reset goes back to it, and a
    // script's selectDefault() leaves it alone.
    void packageManager()
    {
        show(WizardEngine::PackageManagerMarker,
             { "kit|ci|0", "kit.tools|ci|1024", "kit.docs||2048" });
        QCOMPARE(m_wizard->currentPage()->subTitle(),
                 QStringLiteral("Select the components to install. Deselect installed "
                                "components to uninstall them."));
        QVERIFY(!tree()->isHeaderHidden());
        QVERIFY(!tree()->isColumnHidden(3));
        QAbstractButton *const reset = button("ResetComponentsButton");
        QVERIFY(reset->isVisible());
        QVERIFY(!reset->isEnabled());
        QVERIFY(!nextEnabled());

        script("deselectComponent", QStringLiteral("kit.tools"));
        QVERIFY(nextEnabled());
        QVERIFY(reset->isEnabled());
        script("selectDefault");
        QVERIFY(!checked(QStringLiteral("kit.tools")));
        QTest::mouseClick(reset, Qt::LeftButton);
        QVERIFY(checked(QStringLiteral("kit.tools")));
        QVERIFY(!nextEnabled());
    }

    // The updates only, without Reset; Next as soon as one update is checked.
    void updater()
    {
        show(WizardEngine::UpdaterMarker, { "kit.tools|u|1024", "kit.docs|u|2048" });
        QCOMPARE(m_wizard->currentPage()->subTitle(),
                 QStringLiteral("Please select the components you want to update."));
        QCOMPARE(tree()->model()->rowCount(), 2);
        QVERIFY(!button("ResetComponentsButton")->isVisible());
        QVERIFY(!tree()->rootIsDecorated());
        QVERIFY(!nextEnabled());
        script("selectComponent", QStringLiteral("kit.docs"));
        QVERIFY(nextEnabled());
    }

    // At the window's default size every text can be read: the versions and sizes fit, the
    // name takes the width left and a name too long for it is elided with the whole name in
    // its tool tip, and the size sentence under a long description is seen whole.
    void fitsTheWindow_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QStringList>("components");
        const QString description = QStringLiteral(
            "The compilers, debuggers and build tools of the kit for every supported target "
            "platform, with the libraries they link against and the documentation that goes "
            "with them, in the versions that were tested together.");
        QTest::newRow("installer")
            << qint64(WizardEngine::InstallerMarker)
            << QStringList { QStringLiteral("kit.tools|c|104857600||") + description,
                             QString(scLongName) + "||2048||Examples" };
        QTest::newRow("package manager")
            << qint64(WizardEngine::PackageManagerMarker)
            << QStringList { QStringLiteral("kit.tools|ci|104857600||") + description,
                             QString(scLongName) + "|i|2048||Examples" };
        QTest::newRow("updater") << qint64(WizardEngine::UpdaterMarker)
                                 << QStringList { QStringLiteral("kit.tools|cu|104857600||")
                                                      + description,
                                                  QString(scLongName) + "|u|2048||Examples" };
    }

    void fitsTheWindow()
    {
        QFETCH(qint64, marker);
        QFETCH(QStringList, components);
        show(marker, components);
        QTreeView *const view = tree();
        QVERIFY(!view->horizontalScrollBar()->isVisible());
        QCOMPARE(KwTest::cutItemTexts(view), QStringList());

        // The name column takes what the others leave.
        QHeaderView *const header = view->header();
        int others = 0;
        for (int column = 1; column < header->count(); ++column)
            others += header->isSectionHidden(column) ? 0 : header->sectionSize(column);
        QCOMPARE(header->sectionSize(0), view->viewport()->width() - others);

        // The long name does not fit: elided, its tool tip holds it whole (then the
        // description); a name shown whole keeps the description alone.
        const QRect longRow = view->visualRect(row(QLatin1String(scLongName)));
        QVERIFY(view->fontMetrics().horizontalAdvance(QLatin1String(scLongName)) > longRow.width());
        const QString longTip = KwTest::shownToolTip(view->viewport(), longRow.center());
        QVERIFY2(longTip.startsWith(QLatin1String(scLongName)), qPrintable(longTip));
        QVERIFY2(longTip.endsWith(QLatin1String("Examples")), qPrintable(longTip));
        const QRect toolsRow = view->visualRect(row(QStringLiteral("kit.tools")));
        QVERIFY(KwTest::shownToolTip(view->viewport(), toolsRow.center())
                    .startsWith(QLatin1String("The compilers")));

        // The size sentence is whole and nothing of it is hidden.
        auto *const size = child<QLabel>("ComponentSizeLabel");
        QCOMPARE(text("ComponentSizeLabel"),
                 QStringLiteral("This component will occupy approximately 100.00 MiB on your "
                                "hard disk drive."));
        QVERIFY(size->heightForWidth(size->width()) <= size->height());
        QCOMPARE(size->visibleRegion().boundingRect(), size->rect());
    }

    void uninstallerShowsNoSize()
    {
        show(WizardEngine::UninstallerMarker, { "kit.tools|ci|1024" });
        QCOMPARE(text("ComponentSizeLabel"), QString());
    }

    void emptyTree()
    {
        show(WizardEngine::InstallerMarker, {});
        QCOMPARE(text("ComponentDescriptionLabel"), QString());
        QVERIFY(!tree()->rootIsDecorated());
        QVERIFY(!nextEnabled());
    }

    // A component whose script does not load fails the fetch: the page then shows no
    // component, and Next stays disabled.
    void componentFailsToLoad()
    {
        m_engine = std::make_unique<WizardEngine>(WizardEngine::InstallerMarker,
                                                  m_folder.filePath(QStringLiteral("target")));
        QVERIFY(m_engine->isValid());
        QList<KwTest::RepoPackage> packages;
        for (const char *name : { "kit.base", "kit.tools" }) {
            KwTest::RepoPackage package;
            package.name = QLatin1String(name);
            package.displayName = package.name;
            package.isDefault = QStringLiteral("true");
            packages.append(package);
        }
        packages[1].scriptName = QStringLiteral("installscript.qs");
        packages[1].script = QByteArrayLiteral("function Component() { this.broken( }");
        // The wizard is there before the fetch, as in a run.
        m_wizard = std::make_unique<TestWizard>(core());
        m_wizard->setPage(scTarget, new RecordingPage(core(), QStringLiteral("Target")));
        m_wizard->setPage(scSelection, new Pakmor::ComponentSelectionPage(core()));
        m_wizard->setPage(scReady, new RecordingPage(core(), QStringLiteral("Ready")));
        QVERIFY(m_engine->useRepository(m_folder.filePath(QStringLiteral("repository")), packages));
        Pakmor::MessageBoxHandler::instance()->setDefaultAction(
            Pakmor::MessageBoxHandler::AutoReject);
        const bool fetched = core()->fetchRemotePackagesTree();
        Pakmor::MessageBoxHandler::instance()->setDefaultAction(Pakmor::MessageBoxHandler::AskUser);
        QVERIFY(!fetched);

        QVERIFY(m_wizard->showAt(scTarget));
        m_wizard->next();
        QCOMPARE(m_wizard->currentId(), scSelection);
        QCOMPARE(tree()->model()->rowCount(), 0);
        QCOMPARE(text("ComponentDescriptionLabel"), QString());
        QVERIFY(!nextEnabled());
    }

    // Back on the page, the user's own choice shows, not what the dependencies added.
    void choiceSurvivesResolution()
    {
        show(WizardEngine::InstallerMarker, { "kit.base||10", "kit.tools||10|kit.base" });
        // Nothing checked: nothing to install.
        QVERIFY(!nextEnabled());
        script("selectComponent", QStringLiteral("kit.tools"));
        m_wizard->next();
        QVERIFY(core()->calculateComponentsToInstall());
        QCOMPARE(core()->orderedComponentsToInstall().size(), 2);
        m_wizard->back();
        QVERIFY(checked(QStringLiteral("kit.tools")));
        QVERIFY(!checked(QStringLiteral("kit.base")));
    }
};

QTEST_MAIN(tst_ComponentSelectionPage)

#include "tst_componentselectionpage.moc"
