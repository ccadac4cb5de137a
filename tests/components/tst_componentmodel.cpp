/*
 * Checks the check-state rule of ComponentModel and its bookkeeping over small component trees
 * built by hand, and the row order for packages loaded from a generated repository. init() gives
 * every test a fresh installer engine and a four-column model. add() creates components against
 * that engine, records roots in m_roots and every component by name in m_components, and
 * buildTree() lays out the standard tree. setCheck() goes through the model's setData, so the
 * propagation rule runs, while state() reads the component directly. cleanup() destroys the model,
 * then the root components with their subtrees, then the engine, and resets virtual visibility.
 */
#include "installer/components/component.h"
#include "installer/components/componentmodel.h"
#include "installer/core/packagemanagercore.h"
#include "installer/config/repository.h"
#include "installer/config/settings.h"
#include "common/componentnames.h"
#include "common/enginefixture.h"
#include "common/repobuilder.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Pakmor::Component;
using Pakmor::ComponentModel;
using Pakmor::PackageManagerCore;

class tst_ComponentModel : public QObject
{
    Q_OBJECT

private:
    // Shared target directory; the equal-priorities test also writes its repository and installed
    // record below it.
    QTemporaryDir m_dir;
    std::unique_ptr<PackageManagerCore> m_core;
    std::unique_ptr<ComponentModel> m_model;
    // Top-level components, owned by the test and deleted in cleanup; their children are deleted
    // through them.
    QList<Component *> m_roots;
    // Every component added by add(), looked up by name. Entries are non-owning.
    QHash<QString, Component *> m_components;

    // The display name is the upper-cased name, which is why row data reads "S" for "s". A parent
    // has to be added before its children, since it is looked up by name here.
    Component *add(const QString &name, const QString &parent = QString(), bool isVirtual = false)
    {
        auto *component = new Component(m_core.get());
        component->setValue(QStringLiteral("Name"), name);
        component->setValue(QStringLiteral("DisplayName"), name.toUpper());
        if (isVirtual)
            component->setValue(QStringLiteral("Virtual"), QStringLiteral("true"));
        if (parent.isEmpty())
            m_roots.append(component);
        else
            m_components.value(parent)->appendComponent(component);
        m_components.insert(name, component);
        return component;
    }

    // "r" holds the leaves "r.a" and "r.b" and the parent "r.c" with the leaves "r.c.x" and
    // "r.c.y"; "s" and "t" are top-level leaves.
    void buildTree()
    {
        add(QStringLiteral("r"));
        add(QStringLiteral("r.a"), QStringLiteral("r"));
        add(QStringLiteral("r.b"), QStringLiteral("r"));
        add(QStringLiteral("r.c"), QStringLiteral("r"));
        add(QStringLiteral("r.c.x"), QStringLiteral("r.c"));
        add(QStringLiteral("r.c.y"), QStringLiteral("r.c"));
        add(QStringLiteral("s"));
        add(QStringLiteral("t"));
    }

    // Reads the component itself, so it sees what the rule left behind, not what a view was told.
    Qt::CheckState state(const QString &name) const
    {
        return m_components.value(name)->checkState();
    }

    // Uses the model's setData with the check-state role, so the same propagation runs as for a
    // user click; returns whether the model accepted it.
    bool setCheck(const QString &name, Qt::CheckState checkState)
    {
        return m_model->setData(m_model->indexFromComponentName(name), checkState,
                                Qt::CheckStateRole);
    }

private Q_SLOTS:
    void init()
    {
        m_core
            = KwTest::EngineFixture::engine(KwTest::EngineFixture::InstallerMarker, m_dir.path());
        // Four columns: name, installed version, new version and one more that columnsAndRoles
        // only counts.
        m_model = std::make_unique<ComponentModel>(4, m_core.get());
    }

    void cleanup()
    {
        // The model is destroyed before the components it refers to, and those before the engine
        // they were created against.
        m_model.reset();
        qDeleteAll(m_roots);
        m_roots.clear();
        m_components.clear();
        m_core.reset();
        PackageManagerCore::setVirtualComponentsVisible(false);
    }

    void checkingTheLastLeafChecksTheParents()
    {
        buildTree();
        m_model->setRootComponents(m_roots);
        QVERIFY(setCheck(QStringLiteral("r.a"), Qt::Checked));
        QVERIFY(setCheck(QStringLiteral("r.b"), Qt::Checked));
        // Checking r.c.x alone makes r.c partial, which in turn makes r partial even though r.a
        // and r.b are fully checked.
        QVERIFY(setCheck(QStringLiteral("r.c.x"), Qt::Checked));
        QCOMPARE(state(QStringLiteral("r.c")), Qt::PartiallyChecked);
        QCOMPARE(state(QStringLiteral("r")), Qt::PartiallyChecked);

        // Checking the last unchecked leaf of r.c completes it, and completing r.c completes r.
        QVERIFY(setCheck(QStringLiteral("r.c.y"), Qt::Checked));
        QCOMPARE(state(QStringLiteral("r.c")), Qt::Checked);
        QCOMPARE(state(QStringLiteral("r")), Qt::Checked);
        // Parents never enter the set of checked components.
        QCOMPARE(KwTest::sortedComponentNames(m_model->checkedComponents()),
                 QStringList({ "r.a", "r.b", "r.c.x", "r.c.y" }));

        // Unchecking one leaf makes only its own ancestors partial; the sibling subtree r.c stays
        // checked.
        QVERIFY(setCheck(QStringLiteral("r.a"), Qt::Unchecked));
        QCOMPARE(state(QStringLiteral("r")), Qt::PartiallyChecked);
        QCOMPARE(state(QStringLiteral("r.c")), Qt::Checked);
    }

    void checkingAParentChecksItsSubtree()
    {
        buildTree();
        m_model->setRootComponents(m_roots);
        // Checking a parent checks every descendant, intermediate parents included.
        QVERIFY(setCheck(QStringLiteral("r"), Qt::Checked));
        for (const char *name : { "r.a", "r.b", "r.c", "r.c.x", "r.c.y" })
            QCOMPARE(state(QLatin1String(name)), Qt::Checked);
        // Unchecking an inner parent clears its subtree and leaves the root partial, since r.a and
        // r.b are still checked.
        QVERIFY(setCheck(QStringLiteral("r.c"), Qt::Unchecked));
        QCOMPARE(state(QStringLiteral("r.c.x")), Qt::Unchecked);
        QCOMPARE(state(QStringLiteral("r")), Qt::PartiallyChecked);
    }

    void aCheckedChildThatCannotChangeKeepsItsParentPartial_data()
    {
        QTest::addColumn<bool>("onlyChild");
        QTest::addColumn<int>("parentState");
        // With a free sibling, unchecking p clears the sibling but not the locked child, so p
        // stays partial. With the locked child alone, p comes back fully checked.
        QTest::newRow("with siblings") << false << int(Qt::PartiallyChecked);
        QTest::newRow("only child") << true << int(Qt::Checked);
    }

    void aCheckedChildThatCannotChangeKeepsItsParentPartial()
    {
        QFETCH(bool, onlyChild);
        QFETCH(int, parentState);
        add(QStringLiteral("p"));
        Component *forced = add(QStringLiteral("p.forced"), QStringLiteral("p"));
        if (!onlyChild)
            add(QStringLiteral("p.free"), QStringLiteral("p"));
        // The child is checked before it is made uncheckable, so it starts locked in the checked
        // state.
        forced->setCheckState(Qt::Checked);
        forced->setCheckable(false);
        m_model->setRootComponents(m_roots);

        // Check then uncheck the parent, so the rule runs in both directions over the locked
        // child.
        QVERIFY(setCheck(QStringLiteral("p"), Qt::Checked));
        QVERIFY(setCheck(QStringLiteral("p"), Qt::Unchecked));
        QCOMPARE(int(state(QStringLiteral("p"))), parentState);
        QCOMPARE(state(QStringLiteral("p.forced")), Qt::Checked);
        QVERIFY(KwTest::sortedComponentNames(m_model->checkedComponents())
                    .contains(QStringLiteral("p.forced")));
        if (!onlyChild)
            QCOMPARE(state(QStringLiteral("p.free")), Qt::Unchecked);
    }

    // The boxes the user may change are taken as a choice and put back in one change after a
    // new selection: the parents follow, a box that cannot change and a name not shown are left
    // as they are.
    void choiceTakenAndPutBack()
    {
        // Adds a locked, checked child under r alongside the standard tree.
        buildTree();
        Component *forced = add(QStringLiteral("r.forced"), QStringLiteral("r"));
        forced->setCheckState(Qt::Checked);
        forced->setCheckable(false);
        m_model->setRootComponents(m_roots);
        QVERIFY(setCheck(QStringLiteral("r.a"), Qt::Checked));
        QVERIFY(setCheck(QStringLiteral("r.c.x"), Qt::Checked));
        QHash<QString, Qt::CheckState> choice = m_model->userCheckStates();
        // Six entries: the leaves r.a, r.b, r.c.x, r.c.y, s and t. Parents and the locked child
        // are not part of the choice.
        QCOMPARE(choice.size(), 6);
        QCOMPARE(choice.value(QStringLiteral("r.a")), Qt::Checked);
        QCOMPARE(choice.value(QStringLiteral("r.c.x")), Qt::Checked);
        QCOMPARE(choice.value(QStringLiteral("s")), Qt::Unchecked);
        QVERIFY(!choice.contains(QStringLiteral("r")));
        QVERIFY(!choice.contains(QStringLiteral("r.forced")));

        // selectAll changes every box first, so putting the choice back has to undo it.
        m_model->selectAll();
        choice.insert(QStringLiteral("gone"), Qt::Checked);
        choice.insert(QStringLiteral("r.forced"), Qt::Unchecked);
        QSignalSpy defaultChanged(m_model.get(), &ComponentModel::defaultCheckStateChanged);
        // The unknown name and the entry for the locked child are ignored, and restoring the whole
        // choice emits the default-state signal once.
        m_model->setUserCheckStates(choice);
        QCOMPARE(KwTest::sortedComponentNames(m_model->checkedComponents()),
                 QStringList({ "r.a", "r.c.x", "r.forced" }));
        QCOMPARE(state(QStringLiteral("r.c")), Qt::PartiallyChecked);
        QCOMPARE(state(QStringLiteral("r")), Qt::PartiallyChecked);
        QCOMPARE(defaultChanged.count(), 1);
    }

    void sameStateAgainRunsTheRuleAgain()
    {
        buildTree();
        m_model->setRootComponents(m_roots);
        QSignalSpy dataChanged(m_model.get(), &ComponentModel::dataChanged);
        QSignalSpy checkChanged(m_model.get(), &ComponentModel::checkStateChanged);
        // s is already unchecked; setting the same state still counts as a change, with one
        // dataChanged and one checkStateChanged.
        QVERIFY(setCheck(QStringLiteral("s"), Qt::Unchecked));
        QCOMPARE(dataChanged.count(), 1);
        QCOMPARE(checkChanged.count(), 1);
    }

    // One click can run the rule for a whole subtree: the views are told about every box it
    // changed, observers hear of each box once, and the default state comes once, at the end.
    void oneChangeNoticesEachBoxOnce()
    {
        buildTree();
        m_model->setRootComponents(m_roots);
        QSignalSpy dataChanged(m_model.get(), &ComponentModel::dataChanged);
        QSignalSpy checkChanged(m_model.get(), &ComponentModel::checkStateChanged);
        QSignalSpy defaultChanged(m_model.get(), &ComponentModel::defaultCheckStateChanged);
        QVERIFY(setCheck(QStringLiteral("r"), Qt::Checked));

        // The rule touches r and all five boxes beneath it, so each must be reported.
        const QStringList subtree { "r", "r.a", "r.b", "r.c", "r.c.x", "r.c.y" };
        QStringList noticed;
        // Every checkStateChanged carries the changed index; mapping them back to names and
        // sorting must give the subtree exactly once each.
        for (const QList<QVariant> &arguments : qAsConst(checkChanged))
            noticed << m_model->componentFromIndex(arguments.at(0).toModelIndex())->name();
        noticed.sort();
        QCOMPARE(noticed, subtree);
        // A name counts as covered when some dataChanged range shares its parent and spans both
        // its row and column.
        for (const QString &name : subtree) {
            const QModelIndex index = m_model->indexFromComponentName(name);
            bool covered = false;
            for (const QList<QVariant> &arguments : qAsConst(dataChanged)) {
                const QModelIndex first = arguments.at(0).toModelIndex();
                const QModelIndex last = arguments.at(1).toModelIndex();
                covered = covered
                    || (first.parent() == index.parent() && first.row() <= index.row()
                        && index.row() <= last.row() && first.column() <= index.column()
                        && index.column() <= last.column());
            }
            QVERIFY2(covered, qPrintable(name));
        }
        QCOMPARE(defaultChanged.count(), 1);
        // The signal carries true here while defaultCheckState() turns false, as in
        // defaultCheckState() below: the argument is the opposite of defaultCheckState().
        QCOMPARE(defaultChanged.at(0).at(0).toBool(), true);

        defaultChanged.clear();
        // Deselecting everything brings the original all-unchecked state back, so the signal now
        // carries false.
        m_model->deselectAll();
        QCOMPARE(defaultChanged.count(), 1);
        QCOMPARE(defaultChanged.at(0).at(0).toBool(), false);
    }

    // The engine's two models share their components: a new list gives both the same
    // selection, and the check rule leaves the parents as after one reset.
    void bothEngineModelsTakeANewList_data()
    {
        // Each row gives the engine marker, the names expected checked in both models and the
        // state expected for r.
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QStringList>("checked");
        QTest::addColumn<int>("parentState");
        // An updater looks at the top level only.
        QTest::newRow("installer") << qint64(KwTest::EngineFixture::InstallerMarker)
                                   << QStringList({ "r.b", "s" }) << int(Qt::PartiallyChecked);
        // In updater mode only top-level components take part, so r.b is not counted and r stays
        // unchecked.
        QTest::newRow("updater") << qint64(KwTest::EngineFixture::UpdaterMarker)
                                 << QStringList({ "s" }) << int(Qt::Unchecked);
    }

    void bothEngineModelsTakeANewList()
    {
        QFETCH(qint64, marker);
        QFETCH(QStringList, checked);
        QFETCH(int, parentState);
        // The model is released first because it was created as a child of the engine that is
        // about to be replaced.
        m_model.reset(); // a child of the engine replaced here
        m_core = KwTest::EngineFixture::engine(marker, m_dir.path());
        buildTree();
        // Default checks are set on the components before the engine publishes the list.
        m_components.value(QStringLiteral("r.b"))->setCheckState(Qt::Checked);
        m_components.value(QStringLiteral("s"))->setCheckState(Qt::Checked);
        // The engine's default and updater models are both handed the same component list below.
        const QList<ComponentModel *> models { m_core->defaultComponentModel(),
                                               m_core->updaterComponentModel() };
        QSignalSpy defaultChanged(models.at(0), &ComponentModel::defaultCheckStateChanged);
        QSignalSpy updaterChanged(models.at(1), &ComponentModel::defaultCheckStateChanged);

        // setRootComponents is a signal of the engine; emitting it is how both models receive the
        // new list.
        Q_EMIT m_core->setRootComponents(m_roots);
        QCOMPARE(int(state(QStringLiteral("r"))), parentState);
        QCOMPARE(state(QStringLiteral("r.a")), Qt::Unchecked);
        for (ComponentModel *model : models) {
            QCOMPARE(KwTest::sortedComponentNames(model->checkedComponents()), checked);
            QVERIFY(model->defaultCheckState());
            // Three rows: r, s and t.
            QCOMPARE(model->rowCount(), 3);
        }
        for (QSignalSpy *spy : { &defaultChanged, &updaterChanged }) {
            QCOMPARE(spy->count(), 1);
            // One default-state signal per model, carrying false because the state after the reset
            // is the default.
            QCOMPARE(spy->at(0).at(0).toBool(), false);
        }
    }

    void defaultCheckState()
    {
        buildTree();
        // r.b is checked before the reset, so that state becomes the default.
        m_components.value(QStringLiteral("r.b"))->setCheckState(Qt::Checked);
        m_model->setRootComponents(m_roots);
        QVERIFY(m_model->defaultCheckState());
        QVERIFY(m_model->hasCheckedComponents());
        // The reset made the parent follow its default child.
        QCOMPARE(state(QStringLiteral("r")), Qt::PartiallyChecked);

        QSignalSpy changed(m_model.get(), &ComponentModel::defaultCheckStateChanged);
        // Leaving the default turns defaultCheckState() false; returning to it turns it true
        // again.
        QVERIFY(setCheck(QStringLiteral("r.b"), Qt::Unchecked));
        QVERIFY(!m_model->defaultCheckState());
        QCOMPARE(changed.last().at(0).toBool(), true);
        QVERIFY(setCheck(QStringLiteral("r.b"), Qt::Checked));
        QVERIFY(m_model->defaultCheckState());
        QCOMPARE(changed.last().at(0).toBool(), false);
    }

    // A default top-level leaf used to lose its check in the reset that published it.
    void aDefaultTopLevelComponentKeepsItsCheckThroughAReset()
    {
        buildTree();
        // A checked top-level leaf and a checked deep leaf go through the same reset; both must
        // stay checked and r.c must turn partial.
        m_components.value(QStringLiteral("s"))->setCheckState(Qt::Checked);
        m_components.value(QStringLiteral("r.c.x"))->setCheckState(Qt::Checked);
        m_model->setRootComponents(m_roots);
        QCOMPARE(state(QStringLiteral("s")), Qt::Checked);
        QCOMPARE(state(QStringLiteral("r.c.x")), Qt::Checked);
        QCOMPARE(state(QStringLiteral("r.c")), Qt::PartiallyChecked);
        QVERIFY(m_model->defaultCheckState());
        QCOMPARE(KwTest::sortedComponentNames(m_model->checkedComponents()),
                 QStringList({ "r.c.x", "s" }));
    }

    void selections()
    {
        buildTree();
        Component *forced = m_components.value(QStringLiteral("t"));
        // t is locked checked, and r.a is checked by default before the reset.
        forced->setCheckState(Qt::Checked);
        forced->setCheckable(false);
        m_components.value(QStringLiteral("r.a"))->setCheckState(Qt::Checked);
        m_model->setRootComponents(m_roots);

        // selectAll checks every checkable box, and the result is no longer the default state.
        m_model->selectAll();
        QCOMPARE(KwTest::sortedComponentNames(m_model->checkedComponents()),
                 QStringList({ "r.a", "r.b", "r.c.x", "r.c.y", "s", "t" }));
        QCOMPARE(state(QStringLiteral("r")), Qt::Checked);
        QVERIFY(!m_model->defaultCheckState());

        // deselectAll clears every box it can change and leaves the locked t checked.
        m_model->deselectAll();
        QCOMPARE(KwTest::sortedComponentNames(m_model->checkedComponents()), QStringList({ "t" }));
        QCOMPARE(state(QStringLiteral("t")), Qt::Checked);
        QCOMPARE(state(QStringLiteral("r")), Qt::Unchecked);

        m_model->selectAll();
        // selectDefault brings back the states present at the reset: r.a and t, with r partial
        // again.
        m_model->selectDefault();
        QCOMPARE(KwTest::sortedComponentNames(m_model->checkedComponents()),
                 QStringList({ "r.a", "t" }));
        QCOMPARE(state(QStringLiteral("r.b")), Qt::Unchecked);
        QCOMPARE(state(QStringLiteral("r")), Qt::PartiallyChecked);
        QVERIFY(m_model->defaultCheckState());
    }

    void columnsAndRoles()
    {
        buildTree();
        Component *s = m_components.value(QStringLiteral("s"));
        s->setValue(QStringLiteral("DisplayVersion"), QStringLiteral("1.0"));
        s->setValue(QStringLiteral("RemoteDisplayVersion"), QStringLiteral("2.0"));
        m_model->setRootComponents(m_roots);

        const QModelIndex name = m_model->indexFromComponentName(QStringLiteral("s"));
        // Roots keep their append order, r, s, t, so s is row 1.
        QCOMPARE(name.row(), 1);
        QCOMPARE(m_model->data(name).toString(), QStringLiteral("S"));
        QCOMPARE(m_model->data(name, Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        // Column 1 shows the installed version and carries no check state; only column 0 is
        // checkable.
        const QModelIndex installed = m_model->index(1, 1);
        QCOMPARE(m_model->data(installed).toString(), QStringLiteral("1.0"));
        QVERIFY(!m_model->data(installed, Qt::CheckStateRole).isValid());
        const QModelIndex fresh = m_model->index(1, 2);
        QCOMPARE(m_model->data(fresh).toString(), QStringLiteral("2.0"));
        // The new-version column also returns its version as the tooltip.
        QCOMPARE(m_model->data(fresh, Qt::ToolTipRole).toString(), QStringLiteral("2.0"));

        QCOMPARE(m_model->rowCount(), 3);
        QCOMPARE(m_model->columnCount(), 4);
        // Rows past the three roots give an invalid index, and an invalid index has no item flags.
        QVERIFY(!m_model->index(5, 0).isValid());
        QCOMPARE(m_model->flags(QModelIndex()), Qt::NoItemFlags);
        QCOMPARE(m_model->flags(name),
                 Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);

        const QModelIndex cx = m_model->indexFromComponentName(QStringLiteral("r.c.x"));
        QCOMPARE(m_model->componentFromIndex(cx), m_components.value(QStringLiteral("r.c.x")));
        // The parent of r.c.x is r.c at row 2 under r, and r sits at row 0 of the root.
        QCOMPARE(m_model->parent(cx), m_model->indexFromComponentName(QStringLiteral("r.c")));
        QCOMPARE(m_model->parent(cx).row(), 2);
        QCOMPARE(m_model->parent(m_model->parent(cx)), m_model->index(0, 0));
        QVERIFY(!m_model->parent(m_model->index(0, 0)).isValid());
        QVERIFY(!m_model->indexFromComponentName(QStringLiteral("nothing")).isValid());
        // setData on an invalid index is refused.
        QVERIFY(!m_model->setData(QModelIndex(), Qt::Checked, Qt::CheckStateRole));
    }

    void hiddenVirtualComponents()
    {
        add(QStringLiteral("v"));
        // The virtual child gets no index while virtual components are hidden, so v reports a
        // single row.
        add(QStringLiteral("v.hidden"), QStringLiteral("v"), true);
        add(QStringLiteral("v.shown"), QStringLiteral("v"));
        m_model->setRootComponents(m_roots);
        QVERIFY(!m_model->indexFromComponentName(QStringLiteral("v.hidden")).isValid());
        QCOMPARE(m_model->rowCount(m_model->index(0, 0)), 1);
    }

    // Components of equal priority, the roots among them, come in one order at every start: the
    // order of the names the user reads, in the installer's tree and in the updater's list. Each
    // load is a start of its own, with its own seed for the program's tables; the first one's
    // seed is fixed, so that an order left to the tables shows every time.
    void equalPrioritiesComeInOneOrder_data()
    {
        // Each row gives the engine marker and the order expected: bare names for rows and
        // "parent/child" for children.
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QStringList>("expected"); // "parent/child" below a root
        // The display names sort the other way round from the names, one under another case.
        QTest::newRow("installer")
            << qint64(KwTest::EngineFixture::InstallerMarker)
            << QStringList({ "s.5", "s.4", "s.3", "s.2", "s.1", "s.0", "s.0/s.0.7", "s.0/s.0.6",
                             "s.0/s.0.5", "s.0/s.0.4", "s.0/s.0.3", "s.0/s.0.2", "s.0/s.0.1",
                             "s.0/s.0.0" });
        // The updater lists all fourteen at top level, sorted by display name: the "Part" names
        // before the "Tool" ones.
        QTest::newRow("updater") << qint64(KwTest::EngineFixture::UpdaterMarker)
                                 << QStringList({ "s.0.7", "s.0.6", "s.0.5", "s.0.4", "s.0.3",
                                                  "s.0.2", "s.0.1", "s.0.0", "s.5", "s.4", "s.3",
                                                  "s.2", "s.1", "s.0" });
    }

    void equalPrioritiesComeInOneOrder()
    {
        QFETCH(qint64, marker);
        QFETCH(QStringList, expected);
        m_model.reset(); // a child of the engine replaced below

        KwTest::RepoBuilder builder;
        builder.setApplication(QStringLiteral("Kit"), QStringLiteral("1.0"));
        QStringList names;
        // Each package is published at version 2.0 with its display name, and every name is
        // remembered for the installed record.
        const auto addPackage = [&](const QString &name, const QString &shown) {
            KwTest::RepoPackage package;
            package.name = name;
            package.version = QStringLiteral("2.0");
            package.displayName = shown;
            builder.addPackage(package);
            names.append(name);
        };
        for (int i = 0; i < 6; ++i)
            addPackage(QStringLiteral("s.%1").arg(i),
                       QStringLiteral("Tool %1").arg(QChar('F' - i)));
        for (int i = 0; i < 8; ++i) {
            addPackage(
                QStringLiteral("s.0.%1").arg(i),
                QStringLiteral("%1art %2").arg(QChar(i % 2 ? 'P' : 'p')).arg(QChar('H' - i)));
        }
        const QString repository = m_dir.filePath(QStringLiteral("ordered"));
        QVERIFY(builder.write(repository));

        // Lists root names in row order, each followed by its children as "root/child". The root
        // is taken from the part before '/' of the last entry, so after "s.0/s.0.7" the next child
        // becomes "s.0/s.0.6".
        const auto shownOrder = [](ComponentModel *model) {
            QStringList order;
            for (int row = 0; row < model->rowCount(); ++row) {
                const QModelIndex root = model->index(row, 0);
                order.append(model->componentFromIndex(root)->name());
                for (int child = 0; child < model->rowCount(root); ++child) {
                    order.append(order.last().section(QLatin1Char('/'), 0, 0) + QLatin1Char('/')
                                 + model->componentFromIndex(model->index(child, 0, root))->name());
                }
            }
            return order;
        };
        // Seed 0 fixes the hash seed so an order that depends on hash tables would show up the
        // same way each run; -1 returns to random seeding for the second load.
        for (const int seed : { 0, -1 }) {
            qSetGlobalQHashSeed(seed);
            // A fresh engine per seed, with the repository as its only default repository.
            m_core = KwTest::EngineFixture::engine(marker, m_dir.filePath(QStringLiteral("kit")));
            m_core->settings().setDefaultRepositories(
                { Pakmor::Repository(KwTest::RepoBuilder::url(repository), true) });
            // The updater lists only what is recorded as installed, so every package name is
            // written to the installed record first.
            if (marker == KwTest::EngineFixture::UpdaterMarker) {
                QVERIFY(KwTest::EngineFixture::writeInstalledRecord(
                    m_core.get(), m_dir.filePath(QStringLiteral("kit/components.xml")), names));
            }
            // The models take the lists of the fetches after they are made, as the wizard's.
            ComponentModel *const model = marker == KwTest::EngineFixture::UpdaterMarker
                ? m_core->updaterComponentModel()
                : m_core->defaultComponentModel();
            QVERIFY2(m_core->fetchRemotePackagesTree(), qPrintable(m_core->error()));
            QCOMPARE(shownOrder(model), expected);
            m_core.reset();
        }
        // Restores random hash seeding for any test that runs afterwards.
        qSetGlobalQHashSeed(-1);
    }

    void verifyPartiallyChecked()
    {
        Component *leaf = add(QStringLiteral("leaf"));
        // A component without children reports Checked.
        QCOMPARE(Pakmor::verifyPartiallyChecked(leaf), Qt::Checked);

        // Virtual children are made visible, so the virtual child p.v counts as one of the
        // parent's children here.
        PackageManagerCore::setVirtualComponentsVisible(true);
        add(QStringLiteral("p"));
        add(QStringLiteral("p.v"), QStringLiteral("p"), true);
        Component *plain = add(QStringLiteral("p.plain"), QStringLiteral("p"));
        Component *parent = m_components.value(QStringLiteral("p"));
        // Every child is unchecked, so the parent reports Unchecked.
        QCOMPARE(Pakmor::verifyPartiallyChecked(parent), Qt::Unchecked);
        plain->setCheckState(Qt::Checked);
        // With p.plain checked and the virtual p.v still unchecked, the parent reports Checked.
        QCOMPARE(Pakmor::verifyPartiallyChecked(parent), Qt::Checked);
    }
};

QTEST_MAIN(tst_ComponentModel)

#include "tst_componentmodel.moc"
