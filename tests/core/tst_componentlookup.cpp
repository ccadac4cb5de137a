/*
 * Tests PackageManagerCore's component lists: versionMatches() on requirement texts, the
 * name-and-requirement search of componentByName() and subComponentByName(), availableComponents()
 * over the installer tree and the updater's flat lists, and deletion when the lists are cleared.
 * init() gives every test function, and every data row, a fresh engine from the fixture in one
 * temporary directory, and cleanup() drops it. buildTree() fills the root list and, through the
 * private class, the replacement tables, so every test that calls it sees the same fixed tree.
 * Deletion is observed through QPointer, since the components belong to the engine's lists.
 */
#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/packagemanagercore_p.h"
#include "common/componentnames.h"
#include "common/enginefixture.h"
#include "common/testutils.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Pakmor::Component;
using Pakmor::PackageManagerCore;
using Pakmor::PackageManagerCorePrivate;

namespace {

// Only Name and Version are set; the component is in no list until a caller appends it to a parent
// or to the engine.
Component *makeComponent(PackageManagerCore *core, const QString &name,
                         const QString &version = QStringLiteral("1.0"))
{
    auto *component = new Component(core);
    component->setValue(QStringLiteral("Name"), name);
    component->setValue(QStringLiteral("Version"), version);
    return component;
}

} // namespace

// The engine's component lists and the two lookups every other part of the engine uses on them.
class tst_ComponentLookup : public QObject
{
    Q_OBJECT

private:
    // The engine's target directory, shared by all tests.
    QTemporaryDir m_dir;
    // Recreated in init() and reset in cleanup(), so no component or table entry carries over from
    // one test or row to the next.
    std::unique_ptr<PackageManagerCore> m_core;

    // Roots "a" (1.0) and "x" (2.0); "a" holds "a.b" (1.2), which holds "a.b.c" (0.9), and the
    // virtual "a.v"; "my" has the version text "comp". "old" has been replaced by "x".
    void buildTree()
    {
        PackageManagerCore *core = m_core.get();
        Component *a = makeComponent(core, QStringLiteral("a"));
        Component *ab = makeComponent(core, QStringLiteral("a.b"), QStringLiteral("1.2"));
        Component *abc = makeComponent(core, QStringLiteral("a.b.c"), QStringLiteral("0.9"));
        Component *av = makeComponent(core, QStringLiteral("a.v"));
        av->setValue(QStringLiteral("Virtual"), QStringLiteral("true"));
        // a.v is appended before a.b, yet the pre-order walk in
        // searchIsDepthFirstFromTheFirstRoot() expects a.b first, so that walk does not follow
        // append order.
        ab->appendComponent(abc);
        a->appendComponent(av);
        a->appendComponent(ab);
        // Only these three appends emit componentAdded, as rootList() counts; appending children
        // does not.
        core->appendRootComponent(a);
        core->appendRootComponent(makeComponent(core, QStringLiteral("x"), QStringLiteral("2.0")));
        core->appendRootComponent(
            makeComponent(core, QStringLiteral("my"), QStringLiteral("comp")));

        // "old" goes into the root dependency replacements and the all-mode replacement map as
        // replaced by root 1 ("x"), so availableComponents() lists it but componentByName() never
        // returns it.
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core);
        Component *old = makeComponent(core, QStringLiteral("old"));
        d->m_rootDependencyReplacements.append(old);
        d->m_componentsToReplaceAllMode.insert(QStringLiteral("old"),
                                               qMakePair(core->rootComponent(1), old));
    }

private Q_SLOTS:
    void init()
    {
        m_core
            = KwTest::EngineFixture::engine(KwTest::EngineFixture::InstallerMarker, m_dir.path());
    }

    void cleanup() { m_core.reset(); }

    void versionMatches_data()
    {
        // A requirement is an optional operator and a version: without an operator or with "=" the
        // match is exact text, while >, >=, <, <= and <> compare as versions, so "1.0.0" meets
        // ">=1.0" but not "1.0" or "=1.0.0".
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("requirement");
        QTest::addColumn<bool>("matches");

        QTest::newRow("plain is exact text") << "1.0"
                                             << "1.0" << true;
        QTest::newRow("plain is not a version comparison") << "1.0.0"
                                                           << "1.0" << false;
        QTest::newRow("= exact") << "1.0"
                                 << "=1.0" << true;
        QTest::newRow("= is text only") << "1.0"
                                        << "=1.0.0" << false;
        QTest::newRow(">= higher") << "1.2"
                                   << ">=1.0" << true;
        QTest::newRow(">= equal version, other text") << "1.0.0"
                                                      << ">=1.0" << true;
        QTest::newRow(">= lower") << "0.9"
                                  << ">=1.0" << false;
        QTest::newRow("> equal") << "1.0"
                                 << ">1.0" << false;
        QTest::newRow("< lower") << "0.9"
                                 << "<1.0" << true;
        QTest::newRow("<= equal") << "1.0"
                                  << "<=1.0" << true;
        QTest::newRow("<> different") << "1.1"
                                      << "<>1.0" << true;
        QTest::newRow("<> same") << "1.0"
                                 << "<>1.0" << false;
        // An empty requirement does not mean any version: it matches only an empty version.
        QTest::newRow("empty requirement, empty version") << ""
                                                          << "" << true;
        QTest::newRow("empty requirement, some version") << "1.0"
                                                         << "" << false;
    }

    void versionMatches()
    {
        QFETCH(QString, version);
        QFETCH(QString, requirement);
        QFETCH(bool, matches);
        QCOMPARE(PackageManagerCore::versionMatches(version, requirement), matches);
    }

    void componentByName_data()
    {
        QTest::addColumn<QString>("text");
        // "<null>" is the name the componentNames helper is expected to give a null pointer, so
        // rows without a match expect it.
        QTest::addColumn<QString>("found");

        QTest::newRow("root") << "x"
                              << "x";
        QTest::newRow("grandchild") << "a.b.c"
                                    << "a.b.c";
        QTest::newRow("virtual child") << "a.v"
                                       << "a.v";
        // The text after the first dash is a requirement: "a.b->=1.0" is a.b with ">=1.0", met by
        // 1.2, while a.b.c's 0.9 fails and gives null rather than the component unchecked.
        QTest::newRow("requirement met") << "a.b->=1.0"
                                         << "a.b";
        QTest::newRow("requirement not met") << "a.b.c->=1.0"
                                             << "<null>";
        QTest::newRow("exact version text") << "x-2.0"
                                            << "x";
        // "=2.0.0" is compared as text against "2.0", so there is no match.
        QTest::newRow("exact text only") << "x-=2.0.0"
                                         << "<null>";
        // The split is at the first "-": the name is "my", the requirement "comp".
        QTest::newRow("dash splits the name") << "my-comp"
                                              << "my";
        QTest::newRow("empty text") << ""
                                    << "<null>";
        QTest::newRow("unknown") << "nothing"
                                 << "<null>";
        // "old" is only in the replacement tables, never in the tree that is searched.
        QTest::newRow("replaced components are never found") << "old"
                                                             << "<null>";
    }

    void componentByName()
    {
        QFETCH(QString, text);
        QFETCH(QString, found);
        buildTree();
        // Wrapping the result in a one-element list lets a null pointer compare as "<null>".
        QCOMPARE(KwTest::componentNames({ m_core->componentByName(text) }), QStringList(found));
    }

    void searchIsDepthFirstFromTheFirstRoot()
    {
        buildTree();
        // A second "a.b.c" under the second root: the one inside the first root's subtree wins.
        Component *second = makeComponent(m_core.get(), QStringLiteral("a.b.c"));
        // Appended under root 1 ("x"), whose subtree is searched after all of root 0's.
        m_core->rootComponent(1)->appendComponent(second);
        // Pre-order below "a": a.b, a.b.c, a.v.
        Component *first
            = m_core->rootComponent(0)->childComponents(true, Pakmor::AllComponentsMode).value(1);
        QCOMPARE(m_core->componentByName(QStringLiteral("a.b.c")), first);
        // Given a start component and an empty requirement, subComponentByName() searches only
        // below x and finds the second copy.
        QCOMPARE(PackageManagerCore::subComponentByName(m_core.get(), QStringLiteral("a.b.c"),
                                                        QString(), m_core->rootComponent(1)),
                 second);
    }

    void availableComponentsOfTheTree()
    {
        buildTree();
        // Roots first in list order, then the descendants of "a" in pre-order, then the
        // replacement "old".
        QCOMPARE(KwTest::componentNames(m_core->availableComponents()),
                 QStringList({ "a", "x", "my", "a.b", "a.b.c", "a.v", "old" }));
    }

    void rootList()
    {
        QSignalSpy added(m_core.get(), &PackageManagerCore::componentAdded);
        buildTree();
        QCOMPARE(added.count(), 3);
        QCOMPARE(m_core->rootComponentCount(), 3);
        QCOMPARE(KwTest::componentNames(m_core->rootComponents()), QStringList({ "a", "x", "my" }));
        // Both a negative index and one equal to the count give null.
        QVERIFY(!m_core->rootComponent(-1));
        QVERIFY(!m_core->rootComponent(3));
    }

    void updaterLists()
    {
        // In updater mode the lookups below use the updater lists; the root tree stays empty in
        // this test.
        m_core->setUpdater();
        PackageManagerCore *core = m_core.get();
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core);

        QSignalSpy added(core, &PackageManagerCore::componentAdded);
        Component *update = makeComponent(core, QStringLiteral("u"), QStringLiteral("2.0"));
        // Checked before it is appended; the test expects updateRequested() to report it
        // afterwards.
        update->setCheckState(Qt::Checked);
        core->appendUpdaterComponent(update);
        QCOMPARE(added.count(), 1);
        QVERIFY(update->updateRequested());
        QCOMPARE(core->updaterComponentCount(), 1);
        QCOMPARE(core->updaterComponent(0), update);
        QVERIFY(!core->updaterComponent(1));

        // An installed package that no repository offers is a dependency component and, as
        // the one "u" replaces, also in the replacement table.
        Component *installed = makeComponent(core, QStringLiteral("inst"));
        Component *child = makeComponent(core, QStringLiteral("u.child"));
        d->m_updaterComponentsDeps.append(installed);
        d->m_updaterComponentsDeps.append(child);
        // "inst" is both a dependency component and a replacement, so availableComponents() lists
        // it twice.
        d->m_updaterDependencyReplacements.append(installed);
        d->m_componentsToReplaceUpdaterMode.insert(QStringLiteral("inst"),
                                                   qMakePair(update, installed));

        // Updater components, then dependency components, then replacements.
        QCOMPARE(KwTest::componentNames(core->availableComponents()),
                 QStringList({ "u", "inst", "u.child", "inst" }));
        // Flat, in list order; the updater does not walk the tree.
        QCOMPARE(core->componentByName(QStringLiteral("u.child")), child);
        // "u" has 2.0, which meets ">1.0" but not "<1.0".
        QCOMPARE(core->componentByName(QStringLiteral("u->1.0")), update);
        QVERIFY(!core->componentByName(QStringLiteral("u-<1.0")));

        QPointer<Component> watchUpdate(update), watchInstalled(installed);
        {
            KwTest::MessageCapture warnings(QtWarningMsg);
            // The second "inst" in the replacement list causes a single warning, and the QPointer
            // checks show "u" and "inst" both deleted, so a component in two lists is deleted
            // once.
            d->clearUpdaterComponentLists();
            QCOMPARE(warnings.lines,
                     QStringList("a replacement was already in the list - is that correct?"));
        }
        QVERIFY(watchUpdate.isNull());
        QVERIFY(watchInstalled.isNull());
        QVERIFY(core->availableComponents().isEmpty());
    }

    void clearingTheTreeDeletesEachComponentOnce()
    {
        buildTree();
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(m_core.get());
        QPointer<Component> root(m_core->rootComponent(0));
        QPointer<Component> grandchild(m_core->componentByName(QStringLiteral("a.b.c")));
        QPointer<Component> old(d->m_rootDependencyReplacements.value(0));
        // Set by hand to check that clearing also marks the install list as needing a new
        // calculation.
        d->m_componentsToInstallCalculated = true;

        // Deletes the root subtrees with their children and the replacement "old", and empties the
        // replacement map.
        d->clearAllComponentLists();
        QVERIFY(root.isNull());
        QVERIFY(grandchild.isNull());
        QVERIFY(old.isNull());
        QVERIFY(m_core->availableComponents().isEmpty());
        QVERIFY(d->m_componentsToReplaceAllMode.isEmpty());
        QVERIFY(!d->m_componentsToInstallCalculated);
    }
};

QTEST_GUILESS_MAIN(tst_ComponentLookup)

#include "tst_componentlookup.moc"
