/*
 * Checks the installer's Component as a standalone item: its default flags and check state, its
 * key-value store with variable expansion, the install, update and uninstall requests derived from
 * CurrentState, check state and update availability, dependency parsing, child ordering and
 * ownership, its script interface, loading from repository and installed package records, its
 * model roles and its size sums. initTestCase builds two engines once, one in installer mode and
 * one in updater mode, both on the same temporary target directory, and core() picks between them
 * per data row. The forced-installation and virtual-visibility switches are static and shared by
 * the whole process, so cleanup() resets both after every test function.
 */
#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"
#include "updater/discovery/update.h"
#include "updater/records/packageinfo.h"
#include "common/enginefixture.h"

#include <QScriptEngine>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Pakmor::Component;
using Pakmor::PackageManagerCore;

namespace {

// Item data roles under which the tests read the installed version, the new version and the
// human-readable size back from Component::data.
const int scInstalledVersionRole = Qt::UserRole + 1;
const int scNewVersionRole = Qt::UserRole + 2;
const int scSizeRole = Qt::UserRole + 3;

// Builds a repository package record with no parent and empty payload fields. Its metadata URL
// points at a local path that does not exist, and loadRepositoryPackage expects that same path
// back from localTempPath(). The two sizes end up in CompressedSize and UncompressedSize.
std::unique_ptr<VexoUpdater::Update> repositoryPackage(const QHash<QString, QVariant> &data,
                                                       quint64 compressed = 0,
                                                       quint64 uncompressed = 0)
{
    VexoUpdater::UpdateSourceInfo source;
    source.url = QUrl::fromLocalFile(QStringLiteral("/nonexistent/metadata"));
    return std::make_unique<VexoUpdater::Update>(nullptr, source, VexoUpdater::PackageUpdate,
                                                 QUrl(), data, compressed, uncompressed,
                                                 QByteArray());
}

// Collects the names in list order, so comparing the result against a literal list checks the
// order as well as membership.
QStringList names(const QList<Component *> &components)
{
    QStringList result;
    for (const Component *component : components)
        result.append(component->name());
    return result;
}

} // namespace

class tst_Component : public QObject
{
    Q_OBJECT

private:
    // Temporary directory that both engines use as their target directory; @TargetDir@ expands to
    // its path.
    QTemporaryDir m_dir;
    std::unique_ptr<PackageManagerCore> m_installer;
    std::unique_ptr<PackageManagerCore> m_updater;

    // Returns the updater engine when the flag is set, otherwise the installer engine; data-driven
    // tests pass their "updater" column through here.
    PackageManagerCore *core(bool updater) const
    {
        return updater ? m_updater.get() : m_installer.get();
    }

    // A component with a name and, when given, a sorting priority and the virtual flag.
    std::unique_ptr<Component> component(const QString &name, const QString &priority = QString(),
                                         bool isVirtual = false) const
    {
        // Every helper component is built against the installer engine, whatever the test compares
        // it with.
        auto result = std::make_unique<Component>(m_installer.get());
        result->setValue(QStringLiteral("Name"), name);
        // An empty priority is passed on as it is; setValue stores nothing for an empty value, so
        // such a component has no SortingPriority key at all.
        result->setValue(QStringLiteral("SortingPriority"), priority);
        if (isVirtual)
            result->setValue(QStringLiteral("Virtual"), QStringLiteral("true"));
        return result;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The directory must exist before its path is handed to the engines as their target
        // directory.
        QVERIFY(m_dir.isValid());
        m_installer
            = KwTest::EngineFixture::engine(KwTest::EngineFixture::InstallerMarker, m_dir.path());
        m_updater
            = KwTest::EngineFixture::engine(KwTest::EngineFixture::UpdaterMarker, m_dir.path());
        // Both engines come from the same fixture call, and only the marker sets updater mode;
        // these checks make sure the data rows of requests() and modelRoles() really run against
        // different modes.
        QVERIFY(m_updater->isUpdater());
        QVERIFY(!m_installer->isUpdater());
    }

    void cleanup()
    {
        // Both switches are process-wide statics. Tests that set them would otherwise leave them
        // on for every later test, and that changes how forced components load and how many
        // children childCount() reports.
        PackageManagerCore::setNoForceInstallation(false);
        PackageManagerCore::setVirtualComponentsVisible(false);
    }

    void newComponent()
    {
        Component c(m_installer.get());
        // A new component reports flag value 0x31; after setEnabled(false) and setTristate(true)
        // below it reports 0x51.
        QCOMPARE(int(c.flags()), 0x31);
        QCOMPARE(c.checkState(), Qt::Unchecked);
        QVERIFY(!c.isTristate());
        QVERIFY(!c.isSelected());
        QVERIFY(c.name().isEmpty());
        QVERIFY(!c.forcedInstallation());
        QVERIFY(!c.isVirtual());
        QVERIFY(c.autoCreateOperations());
        QVERIFY(c.removeBeforeUpdate());
        QVERIFY(c.operationsCreatedSuccessfully());
        QCOMPARE(c.childCount(), 0);
        // Out-of-range child indexes, negative ones included, give a null pointer rather than
        // failing, and a component without a parent reports index 0.
        QCOMPARE(c.childAt(-1), nullptr);
        QCOMPARE(c.childAt(0), nullptr);
        QCOMPARE(c.indexInParent(), 0);

        // The edit role is the display role; the flag bits are independent of each other.
        c.setData(QStringLiteral("shown"), Qt::EditRole);
        QCOMPARE(c.data(Qt::DisplayRole).toString(), QStringLiteral("shown"));
        c.setEnabled(false);
        c.setTristate(true);
        QCOMPARE(int(c.flags()), 0x51);
        // The check state can still be set while the item is not checkable, and it survives making
        // the item checkable again.
        c.setCheckable(false);
        c.setCheckState(Qt::PartiallyChecked);
        c.setCheckable(true);
        QCOMPARE(c.checkState(), Qt::PartiallyChecked);
        // A partially checked component counts as selected, not only a fully checked one.
        QVERIFY(c.isSelected());
    }

    void setValue()
    {
        Component c(m_installer.get());
        QSignalSpy spy(&c, &Component::valueChanged);

        // An empty value is not stored and emits no valueChanged, so value() falls back to the
        // default given by the caller.
        c.setValue(QStringLiteral("Key"), QString());
        QVERIFY(!c.variables().contains(QStringLiteral("Key")));
        QCOMPARE(c.value(QStringLiteral("Key"), QStringLiteral("fallback")),
                 QStringLiteral("fallback"));
        QCOMPARE(spy.count(), 0);

        // Keys are case-sensitive: "name" is a separate key from "Name", so only the second call
        // changes name(). Both calls store a value, which is why the spy counts 2.
        c.setValue(QStringLiteral("name"), QStringLiteral("lower"));
        QVERIFY(c.name().isEmpty());
        c.setValue(QStringLiteral("Name"), QStringLiteral("org.kit"));
        QCOMPARE(c.name(), QStringLiteral("org.kit"));
        QCOMPARE(spy.count(), 2);

        // @TargetDir@ expands to the engine's target directory, and an unknown variable expands to
        // nothing. "@TargetDir@/bin@NoSuchVariable@" therefore becomes "<dir>/bin", and the signal
        // carries the expanded text.
        c.setValue(QStringLiteral("Path"), QStringLiteral("@TargetDir@/bin@NoSuchVariable@"));
        const QString expanded = m_dir.path() + QStringLiteral("/bin");
        QCOMPARE(c.value(QStringLiteral("Path")), expanded);
        QCOMPARE(spy.last().at(1).toString(), expanded);
        // The same text after expansion is no change.
        c.setValue(QStringLiteral("Path"), expanded);
        // Still 3: one signal for the Path set above and none for writing the same expanded text
        // again.
        QCOMPARE(spy.count(), 3);
        c.setValue(QStringLiteral("DisplayName"), QStringLiteral("Kit"));
        QCOMPARE(c.displayName(), QStringLiteral("Kit"));
        // DisplayName feeds both displayName() and the model's display role.
        QCOMPARE(c.data(Qt::DisplayRole).toString(), QStringLiteral("Kit"));
    }

    // Each row gives the engine mode, CurrentState text, check state and update flag, followed by
    // the expected results of the five predicates.
    void requests_data()
    {
        QTest::addColumn<bool>("updater");
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("check");
        QTest::addColumn<bool>("updateAvailable");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("uninstalled");
        QTest::addColumn<bool>("install");
        QTest::addColumn<bool>("update");
        QTest::addColumn<bool>("uninstall");

        QTest::newRow("new, checked")
            << false << "" << int(Qt::Checked) << false << false << false << true << false << false;
        // A component whose state is Uninstalled asks to be installed once it is partially
        // checked, not only when it is fully checked.
        QTest::newRow("uninstalled, partially checked")
            << false << "Uninstalled" << int(Qt::PartiallyChecked) << false << false << true << true
            << false << false;
        QTest::newRow("uninstalled, unchecked")
            << false << "Uninstalled" << int(Qt::Unchecked) << false << false << true << false
            << false << false;
        QTest::newRow("installed, checked") << false << "Installed" << int(Qt::Checked) << false
                                            << true << false << false << false << false;
        // In installer mode, an installed component that is unchecked asks to be uninstalled.
        QTest::newRow("installed, unchecked") << false << "Installed" << int(Qt::Unchecked) << false
                                              << true << false << false << false << true;
        // The state text is compared case-sensitively, so "installed" counts as neither installed
        // nor uninstalled and requests nothing.
        QTest::newRow("lower-case state") << false << "installed" << int(Qt::Unchecked) << false
                                          << false << false << false << false << false;
        // With an update available, a checked installed component asks for an update; unchecked,
        // it asks for uninstallation instead.
        QTest::newRow("update, checked") << false << "Installed" << int(Qt::Checked) << true << true
                                         << false << false << true << false;
        QTest::newRow("update, unchecked") << false << "Installed" << int(Qt::Unchecked) << true
                                           << true << false << false << false << true;
        // In updater mode, unchecking an installed component requests nothing, unlike the same row
        // in installer mode.
        QTest::newRow("updater, installed, unchecked")
            << true << "Installed" << int(Qt::Unchecked) << false << true << false << false << false
            << false;
        QTest::newRow("updater, update, checked") << true << "Installed" << int(Qt::Checked) << true
                                                  << true << false << false << true << false;
    }

    void requests()
    {
        QFETCH(bool, updater);
        QFETCH(QString, state);
        QFETCH(int, check);
        QFETCH(bool, updateAvailable);

        Component c(core(updater));
        c.setValue(QStringLiteral("CurrentState"), state);
        c.setCheckState(Qt::CheckState(check));
        c.setUpdateAvailable(updateAvailable);

        QTEST(c.isInstalled(), "installed");
        QTEST(c.isUninstalled(), "uninstalled");
        QTEST(c.installationRequested(), "install");
        QTEST(c.updateRequested(), "update");
        QTEST(c.uninstallationRequested(), "uninstall");
        QFETCH(bool, install);
        QFETCH(bool, update);
        QFETCH(bool, uninstall);
        // componentChangeRequested() must be true exactly when at least one of the three requests
        // is.
        QCOMPARE(c.componentChangeRequested(), install || update || uninstall);

        // The debug stream of a component prints a tab-separated line for installationRequested;
        // the test checks that this line agrees with the predicate.
        QString dump;
        QDebug(&dump) << &c;
        QVERIFY2(dump.contains(QStringLiteral("\tinstallationRequested: \t %1 \n")
                                   .arg(install ? "true" : "false")),
                 qPrintable(dump));

        // setInstalled and setUninstalled override whatever CurrentState the row started with.
        c.setInstalled();
        QVERIFY(c.isInstalled());
        c.setUninstalled();
        QVERIFY(c.isUninstalled());
    }

    // Each row gives a key, the raw text stored under it and the entries expected back.
    void dependencies_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("entries");

        const QString deps = QStringLiteral("Dependencies");
        const QString autoDeps = QStringLiteral("AutoDependOn");
        // A comma splits entries only when it sits directly after a name and is followed by at
        // most one blank. "a ,b", "a,,b" and "a,  b" each stay a single entry.
        QTest::newRow("comma") << deps << "a,b" << QStringList { "a", "b" };
        QTest::newRow("comma blank") << deps << "a, b" << QStringList { "a", "b" };
        QTest::newRow("blank comma") << deps << "a ,b" << QStringList { "a ,b" };
        QTest::newRow("two commas") << deps << "a,,b" << QStringList { "a,,b" };
        QTest::newRow("comma two blanks") << deps << "a,  b" << QStringList { "a,  b" };
        // Version constraints stay attached to their names, since only the comma separator splits.
        QTest::newRow("versions") << deps << "a->=1.0, b-2" << QStringList { "a->=1.0", "b-2" };
        QTest::newRow("dotted names")
            << deps << "org.kit.a, org.kit.b" << QStringList { "org.kit.a", "org.kit.b" };
        QTest::newRow("none") << deps << "" << QStringList();
        // For AutoDependOn the exact lower-case word "script" is dropped from the list, wherever
        // it appears; "Script" is kept as an ordinary name.
        QTest::newRow("script") << autoDeps << "script" << QStringList();
        QTest::newRow("script among names")
            << autoDeps << "a, script,b" << QStringList { "a", "b" };
        QTest::newRow("Script") << autoDeps << "Script" << QStringList { "Script" };
    }

    void dependencies()
    {
        QFETCH(QString, key);
        QFETCH(QString, text);
        Component c(m_installer.get());
        c.setValue(key, text);
        // The key decides which accessor is read, so one data table covers both Dependencies and
        // AutoDependOn.
        QTEST(key == QLatin1String("Dependencies") ? c.dependencies() : c.autoDependencies(),
              "entries");
    }

    void addDependency()
    {
        Component c(m_installer.get());
        // addDependency appends to the stored text with ", " between entries and keeps duplicates,
        // so "b" twice yields "a, b, b".
        c.addDependency(QStringLiteral("a"));
        QCOMPARE(c.value(QStringLiteral("Dependencies")), QStringLiteral("a"));
        c.addDependency(QStringLiteral("b"));
        c.addDependency(QStringLiteral("b"));
        QCOMPARE(c.value(QStringLiteral("Dependencies")), QStringLiteral("a, b, b"));
        QCOMPARE(c.dependencies(), (QStringList { "a", "b", "b" }));
    }

    void lists()
    {
        Component c(m_installer.get());
        // Adding a name appends it even if it is already present, and setting a name to true
        // appends another copy. That is why "kit" appears twice.
        c.addStopProcessForUpdateRequest(QStringLiteral("kit"));
        c.setStopProcessForUpdateRequest(QStringLiteral("kit"), true);
        c.addStopProcessForUpdateRequest(QStringLiteral("tool"));
        QCOMPARE(c.stopProcessForUpdateRequests(), (QStringList { "kit", "kit", "tool" }));
        // Setting false removes every copy of the name, not only one.
        c.setStopProcessForUpdateRequest(QStringLiteral("kit"), false);
        QCOMPARE(c.stopProcessForUpdateRequests(), QStringList { "tool" });
        c.removeStopProcessForUpdateRequest(QStringLiteral("tool"));
        QVERIFY(c.stopProcessForUpdateRequests().isEmpty());

        // Registered paths are kept in order with their flag, and repeated registrations are not
        // merged.
        c.registerPathForUninstallation(QStringLiteral("/a"));
        c.registerPathForUninstallation(QStringLiteral("/a"), true);
        c.registerPathForUninstallation(QStringLiteral("/a"), true);
        const QList<QPair<QString, bool>> expected { { "/a", false },
                                                     { "/a", true },
                                                     { "/a", true } };
        QCOMPARE(c.pathesForUninstallation(), expected);

        c.setValue(QStringLiteral("Version"), QStringLiteral("1.0-1"));
        // The stored archive name has the current Version value in front of it: with Version
        // "1.0-1", "data.7z" is kept as "1.0-1data.7z". Removal matches only that stored form.
        c.addDownloadableArchive(QStringLiteral("data.7z"));
        QCOMPARE(c.downloadableArchives(), QStringList { "1.0-1data.7z" });
        c.removeDownloadableArchive(QStringLiteral("data.7z"));
        QCOMPARE(c.downloadableArchives(), QStringList { "1.0-1data.7z" });
        c.removeDownloadableArchive(QStringLiteral("1.0-1data.7z"));
        QVERIFY(c.downloadableArchives().isEmpty());

        // Whether a component counts as online follows from the repository URL set on it; a local
        // component has none.
        QVERIFY(!c.isFromOnlineRepository());
        c.setRepositoryUrl(QUrl(QStringLiteral("http://127.0.0.1/repo")));
        QVERIFY(c.isFromOnlineRepository());
    }

    void childrenOrder()
    {
        // The root owns every appended child, so deleting the unique_ptr frees the whole tree.
        auto root = component(QStringLiteral("root"));
        // Owned by root from the append on.
        root->appendComponent(
            component(QStringLiteral("v1"), QStringLiteral("-9"), true).release());
        QVERIFY(!root->isTristate()); // virtual children alone make no parent
        // Structured bindings unpack each pair into a child name and its sorting priority.
        for (const auto &[name, priority] : QList<QPair<QString, QString>> {
                 { "p5", "5" }, { "none", "" }, { "m1", "-1" }, { "p2", "2" }, { "text", "x" } }) {
            root->appendComponent(component(name, priority).release());
        }
        root->appendComponent(component(QStringLiteral("v2"), QString(), true).release());
        QVERIFY(root->isTristate());

        // Non-virtual children sort by ascending priority, with the empty and the non-numeric
        // priority ranked as 0 and kept in append order: -1, 0, 0, 2, 5. Virtual children follow,
        // so v1 comes last-but-one despite its -9.
        const QStringList all { "m1", "none", "text", "p2", "p5", "v1", "v2" };
        QCOMPARE(names(root->childComponents(false, Pakmor::AllComponentsMode)), all);
        // No child here has an update available, so the updates-only mode returns nothing, whether
        // recursive or not.
        QVERIFY(root->childComponents(false, Pakmor::UpdatesOnlyMode).isEmpty());
        QVERIFY(root->childComponents(true, Pakmor::UpdatesOnlyMode).isEmpty());

        // Virtual children are seen by the model only while they are visible.
        QCOMPARE(root->childCount(), 5);
        // With virtual children hidden, model index 4 is the last non-virtual child and index 5 is
        // out of range.
        QCOMPARE(root->childAt(4)->name(), QStringLiteral("p5"));
        QCOMPARE(root->childAt(5), nullptr);
        PackageManagerCore::setVirtualComponentsVisible(true);
        QCOMPARE(root->childCount(), 7);
        // Once virtual children are visible, they take the last two model rows in sorted order,
        // and indexInParent agrees with the row.
        QCOMPARE(root->childAt(6)->name(), QStringLiteral("v2"));
        QCOMPARE(root->childAt(6)->indexInParent(), 6);
        QCOMPARE(root->childAt(-1), nullptr);
    }

    void tree()
    {
        // a and b stay owned by their unique_ptrs; the raw children are owned by whichever parent
        // they were last appended to.
        auto a = component(QStringLiteral("a"));
        auto b = component(QStringLiteral("b"));
        Component *a1 = component(QStringLiteral("a1"), QStringLiteral("1")).release();
        Component *a2 = component(QStringLiteral("a2"), QStringLiteral("2")).release();
        Component *a1x = component(QStringLiteral("a1x")).release();
        // a2 is appended before a1, yet a1 is listed first because its priority 1 is lower than 2.
        a->appendComponent(a2);
        a->appendComponent(a1);
        a1->appendComponent(a1x);
        // The recursive listing is depth-first: each child is followed by its own subtree before
        // the next sibling, giving a1, a1x, a2.
        QCOMPARE(names(a->childComponents(true, Pakmor::AllComponentsMode)),
                 (QStringList { "a1", "a1x", "a2" }));
        QCOMPARE(names(a->childs()), (QStringList { "a1", "a1x", "a2" }));
        // a2 sits at index 1 because sorting puts a1 ahead of it.
        QCOMPARE(a2->indexInParent(), 1);

        // Appending moves a child away from its old parent.
        b->appendComponent(a1);
        QCOMPARE(a1->parentComponent(), b.get());
        QCOMPARE(names(a->childComponents(true, Pakmor::AllComponentsMode)), QStringList { "a2" });
        QVERIFY(a->isTristate()); // the flag stays as the last append left it

        // Appending a child to its own parent again keeps it there, once.
        b->appendComponent(a1);
        QCOMPARE(names(b->childComponents(false, Pakmor::AllComponentsMode)), QStringList { "a1" });
        QCOMPARE(a1->parentComponent(), b.get());

        // Removing what is not a child does nothing.
        a->removeComponent(a1);
        QCOMPARE(a1->parentComponent(), b.get());

        // A deleted child leaves its parent, and a deleted parent takes its subtree.
        QPointer<Component> watchA1x(a1x);
        // Deleting a child directly removes it from its parent's list, so a is left with no
        // children.
        delete a2;
        QVERIFY(a->childComponents(false, Pakmor::AllComponentsMode).isEmpty());
        // Destroying b deletes a1 and through it a1x; the guarded pointer becomes null to confirm
        // it.
        b.reset();
        QVERIFY(watchA1x.isNull());
    }

    void onlyVirtualChildrenHidden()
    {
        // A parent whose only child is virtual behaves like a leaf for the model: no rows, no
        // visible children and no tristate.
        auto root = component(QStringLiteral("root"));
        root->appendComponent(component(QStringLiteral("v"), QString(), true).release());
        QCOMPARE(root->childCount(), 0);
        QVERIFY(root->childs().isEmpty());
        QVERIFY(!root->isTristate());
    }

    void scriptInterface()
    {
        Component c(m_installer.get());
        c.setValue(QStringLiteral("Name"), QStringLiteral("org.kit"));
        // The component is exposed to a script engine as a QObject, so only its properties and
        // invokable methods are reachable from the script.
        QScriptEngine engine;
        engine.globalObject().setProperty(QStringLiteral("component"), engine.newQObject(&c));
        // Evaluates a snippet, logs it with the error text if it threw, and returns the result
        // either way, so a failing line shows up in the log rather than silently.
        const auto eval = [&engine](const QString &program) {
            const QScriptValue result = engine.evaluate(program);
            if (engine.hasUncaughtException())
                qWarning() << program << result.toString();
            return result;
        };

        QCOMPARE(eval("component.name").toString(), QStringLiteral("org.kit"));
        QCOMPARE(eval("component.value('Missing', 'fallback')").toString(),
                 QStringLiteral("fallback"));
        // A missing key without a default still returns a string to the script, not undefined or
        // null.
        QVERIFY(eval("component.value('Missing')").isString());
        eval("component.addDependency('a'); component.addDependency('b')");
        // dependencies is a property on the script side, so it is read without parentheses.
        QCOMPARE(eval("component.dependencies.length").toInt32(), 2);
        eval("component.registerPathForUninstallation('/x')");
        QVERIFY(!eval("component.pathesForUninstallation()").isUndefined());
        // The script's one-argument call registers the path with a false flag.
        QCOMPARE(c.pathesForUninstallation().value(0), qMakePair(QStringLiteral("/x"), false));
        eval("component.enabled = false");
        QVERIFY(!c.isEnabled());
        QCOMPARE(eval("component.enabled").toBool(), false);
        // Assigning selected from the script leaves the check state unchanged.
        eval("component.selected = true");
        QCOMPARE(c.checkState(), Qt::Unchecked);
        QVERIFY(eval("component.userInterface('none')").isNull());
        // updateModelData is not visible to scripts.
        QCOMPARE(eval("typeof component.updateModelData").toString(), QStringLiteral("undefined"));
    }

    // Each row gives the raw ForcedInstallation value, or none, the no-force switch and the text
    // expected to be stored.
    void loadRepositoryPackage_data()
    {
        QTest::addColumn<QVariant>("forced");
        QTest::addColumn<bool>("noForce");
        QTest::addColumn<QString>("stored");

        QTest::newRow("missing") << QVariant() << false << "false";
        // The value is read case-insensitively and stored normalized, so "TRUE" is stored as
        // "true".
        QTest::newRow("TRUE") << QVariant("TRUE") << false << "true";
        QTest::newRow("false") << QVariant("false") << false << "false";
        // With the no-force switch on, a forced package is stored as not forced.
        QTest::newRow("forcing off") << QVariant("true") << true << "false";
    }

    void loadRepositoryPackage()
    {
        QFETCH(QVariant, forced);
        QFETCH(bool, noForce);
        QFETCH(QString, stored);
        PackageManagerCore::setNoForceInstallation(noForce);

        QHash<QString, QVariant> data { { "Name", "org.kit" },
                                        { "DisplayName", "Kit" },
                                        { "Description", "The kit" },
                                        { "Version", "1.0-1" },
                                        { "Virtual", "True" },
                                        { "Dependencies", "a, b" },
                                        { "Script", "@TargetDir@/installscript.qs" } };
        // The missing row leaves the key out entirely, so the load has to supply "false" itself.
        if (forced.isValid())
            data.insert(QStringLiteral("ForcedInstallation"), forced);
        const auto update = repositoryPackage(data, 10, 2048);

        Component c(m_installer.get());
        c.loadDataFromPackage(*update);
        QCOMPARE(c.value(QStringLiteral("ForcedInstallation")), stored);
        // A forced component is checked, disabled and not checkable; an unforced one is unchecked,
        // enabled and checkable.
        const bool isForced = stored == QLatin1String("true");
        QCOMPARE(c.forcedInstallation(), isForced);
        QCOMPARE(c.isEnabled(), !isForced);
        QCOMPARE(c.isCheckable(), !isForced);
        QCOMPARE(c.checkState(), isForced ? Qt::Checked : Qt::Unchecked);

        QCOMPARE(c.name(), QStringLiteral("org.kit"));
        QCOMPARE(c.value(QStringLiteral("CompressedSize")), QStringLiteral("10"));
        QCOMPARE(c.value(QStringLiteral("UncompressedSize")), QStringLiteral("2048"));
        // The Script path is expanded on load, with @TargetDir@ replaced by the engine's target
        // directory.
        QCOMPARE(c.value(QStringLiteral("Script")), m_dir.path() + "/installscript.qs");
        QCOMPARE(c.dependencies(), (QStringList { "a", "b" }));
        // A repository load sets neither SortingPriority nor CurrentState when the package data
        // has none.
        QVERIFY(!c.variables().contains(QStringLiteral("SortingPriority")));
        QVERIFY(!c.variables().contains(QStringLiteral("CurrentState")));
        QCOMPARE(c.localTempPath(), QStringLiteral("/nonexistent/metadata"));
        QCOMPARE(c.data(Qt::DisplayRole).toString(), QStringLiteral("Kit"));
        // "True" in the package data marks the component virtual, and the font role then reports
        // the engine's virtual-components font.
        QCOMPARE(c.data(Qt::FontRole).value<QFont>(), PackageManagerCore::virtualComponentsFont());
        // The description is wrapped in an HTML body for the tooltip.
        QCOMPARE(c.data(Qt::ToolTipRole).toString(),
                 QStringLiteral("<html><body>The kit</body></html>"));
        // No sum has been computed yet.
        QCOMPARE(c.data(scSizeRole).toString(), QStringLiteral("0.00 bytes"));
        QVERIFY(c.licenses().isEmpty());
    }

    void loadInstalledPackage_data()
    {
        QTest::addColumn<bool>("noForce");
        QTest::newRow("forcing on") << false;
        QTest::newRow("forcing off") << true;
    }

    void loadInstalledPackage()
    {
        QFETCH(bool, noForce);
        PackageManagerCore::setNoForceInstallation(noForce);

        VexoUpdater::PackageInfo package;
        package.name = QStringLiteral("org.kit");
        package.title = QStringLiteral("Kit");
        package.version = QStringLiteral("2.0");
        package.dependencies = QStringList { "a", "b" };
        package.installDate = QDate(2020, 5, 17);
        package.forcedInstallation = true;
        package.uncompressedSize = 4096;

        Component c(m_installer.get());
        c.loadDataFromPackage(package);
        // An installed record's dependency list is stored joined by bare commas, which still
        // splits back into two entries.
        QCOMPARE(c.value(QStringLiteral("Dependencies")), QStringLiteral("a,b"));
        QCOMPARE(c.dependencies(), (QStringList { "a", "b" }));
        QCOMPARE(c.value(QStringLiteral("InstalledVersion")), QStringLiteral("2.0"));
        // The install date is stored in Qt's text date format.
        QCOMPARE(c.value(QStringLiteral("InstallDate")), QDate(2020, 5, 17).toString(Qt::TextDate));
        QVERIFY(!c.variables().contains(QStringLiteral("LastUpdateDate")));
        QVERIFY(!c.variables().contains(QStringLiteral("Description")));
        // An installed record without a virtual flag is stored as "false", and a component loaded
        // this way counts as installed with no local temp path.
        QCOMPARE(c.value(QStringLiteral("Virtual")), QStringLiteral("false"));
        QVERIFY(c.isInstalled());
        QVERIFY(c.localTempPath().isEmpty());
        // The recorded flag is kept as it is; only the item follows the switch.
        QCOMPARE(c.value(QStringLiteral("ForcedInstallation")), QStringLiteral("true"));
        // With forcing on, the item is locked: checked, not checkable and disabled. With the
        // switch off it stays free and unchecked.
        QCOMPARE(c.isCheckable(), noForce);
        QCOMPARE(c.isEnabled(), noForce);
        QCOMPARE(c.checkState(), noForce ? Qt::Unchecked : Qt::Checked);
    }

    void modelRoles_data()
    {
        QTest::addColumn<bool>("updater");
        QTest::addColumn<QString>("updateText");
        QTest::addColumn<QString>("toolTip");

        // Only an updater with non-empty update text builds the tooltip from the description, two
        // breaks and "Update Info:" plus the text. Every other case gives the HTML-wrapped
        // description.
        QTest::newRow("installer") << false << "Fixes"
                                   << "<html><body>Kit</body></html>";
        QTest::newRow("updater") << true << "Fixes"
                                 << "Kit<br><br>Update Info: Fixes";
        QTest::newRow("updater, no text") << true << ""
                                          << "<html><body>Kit</body></html>";
    }

    void modelRoles()
    {
        QFETCH(bool, updater);
        QFETCH(QString, updateText);

        Component c(core(updater));
        c.setValue(QStringLiteral("UpdateText"), updateText);
        c.setValue(QStringLiteral("Description"), QStringLiteral("Kit"));
        QTEST(c.data(Qt::ToolTipRole).toString(), "toolTip");

        c.setValue(QStringLiteral("DisplayVersion"), QStringLiteral("1.0"));
        c.setValue(QStringLiteral("RemoteDisplayVersion"), QStringLiteral("2.0"));
        // DisplayVersion feeds the installed-version role and RemoteDisplayVersion the new-version
        // role.
        QCOMPARE(c.data(scInstalledVersionRole).toString(), QStringLiteral("1.0"));
        QCOMPARE(c.data(scNewVersionRole).toString(), QStringLiteral("2.0"));
        c.setValue(QStringLiteral("Virtual"), QStringLiteral("false"));
        // A non-virtual component returns no font, so views fall back to their default.
        QVERIFY(!c.data(Qt::FontRole).isValid());
    }

    void uncompressedSize()
    {
        // parent is 4096 bytes and unchecked; its checked child is 1024 and its unchecked child
        // 2048.
        auto parent = component(QStringLiteral("parent"));
        parent->setValue(QStringLiteral("UncompressedSize"), QStringLiteral("4096"));
        Component *checked = component(QStringLiteral("checked")).release();
        Component *unchecked = component(QStringLiteral("unchecked")).release();
        checked->setValue(QStringLiteral("UncompressedSize"), QStringLiteral("1024"));
        checked->setCheckState(Qt::Checked);
        unchecked->setValue(QStringLiteral("UncompressedSize"), QStringLiteral("2048"));
        parent->appendComponent(checked);
        parent->appendComponent(unchecked);

        // An unchecked component adds nothing of its own but includes checked children: 0 + 1024 +
        // 0 = 1024. Each component's sum is stored under UncompressedSizeSum, and the unchecked
        // child's sum is 0.
        QCOMPARE(parent->updateUncompressedSize(), quint64(1024));
        QCOMPARE(parent->value(QStringLiteral("UncompressedSizeSum")), QStringLiteral("1024"));
        QCOMPARE(checked->value(QStringLiteral("UncompressedSizeSum")), QStringLiteral("1024"));
        QCOMPARE(unchecked->value(QStringLiteral("UncompressedSizeSum")), QStringLiteral("0"));
        // The size role formats the stored sum: 1024 bytes shows as "1.00 KiB".
        QCOMPARE(parent->data(scSizeRole).toString(), QStringLiteral("1.00 KiB"));

        // A partially checked component counts its own size; a new single size shows the sum.
        parent->setCheckState(Qt::PartiallyChecked);
        // Partially checked, the parent adds its own size: 4096 + 1024 = 5120.
        QCOMPARE(parent->updateUncompressedSize(), quint64(5120));
        checked->setValue(QStringLiteral("UncompressedSize"), QStringLiteral("not a number"));
        // The size role shows the stored sum from the last update rather than the new text.
        QCOMPARE(checked->data(scSizeRole).toString(), QStringLiteral("1.00 KiB"));
        // A non-numeric size counts as 0, so the sum drops to 4096 + 0 = 4096.
        QCOMPARE(parent->updateUncompressedSize(), quint64(4096));
    }
};

QTEST_MAIN(tst_Component)
#include "tst_component.moc"
