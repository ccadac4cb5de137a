// Component resolution: which components an installation needs and in which order, which
// installed components a removal takes along, the user's check states afterwards, and the
// disk space of a choice. Trees are built directly from components in the engine's lists.
#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"
#include "common/enginefixture.h"
#include "common/testfolder.h"

#include <QtTest>

#include <memory>

using Pakmor::Component;
using Pakmor::PackageManagerCore;

namespace {

// Keeps list order, which the install-order tests compare exactly.
QStringList names(const QList<Component *> &components)
{
    QStringList result;
    for (const Component *component : components)
        result.append(component->name());
    return result;
}

// Sorted for lists whose order the tests do not fix, such as the removal list.
QStringList sortedNames(const QList<Component *> &components)
{
    QStringList result = names(components);
    result.sort();
    return result;
}

} // namespace

class tst_ComponentResolution : public QObject
{
    Q_OBJECT

private:
    // Renewed in init(), so every row starts with an empty target folder and no installed record
    // left by an earlier row.
    KwTest::TestFolder m_folder;
    // Created in init() with the installer marker and reset in cleanup(); updaterRemovesNothing()
    // swaps in an updater engine.
    std::unique_ptr<PackageManagerCore> m_core;

    // Builds the tree from lines "name|version|dependencies|autoDependOn|flags", flags holding
    // 'i' for installed and 'c' for checked. A dotted name goes under the component named by
    // everything before its last dot, which must come earlier.
    void buildTree(const QStringList &lines)
    {
        QHash<QString, Component *> byName;
        for (const QString &line : lines) {
            // Missing fields come back empty from value(), so "C|1.0|||" has no dependencies, no
            // automatic dependencies and no flags, and is uninstalled and unchecked.
            const QStringList fields = line.split(QLatin1Char('|'));
            auto *component = new Component(m_core.get());
            component->setValue(QStringLiteral("Name"), fields.value(0));
            component->setValue(QStringLiteral("Version"), fields.value(1));
            component->setValue(QStringLiteral("Dependencies"), fields.value(2));
            component->setValue(QStringLiteral("AutoDependOn"), fields.value(3));
            const QString flags = fields.value(4);
            if (flags.contains(QLatin1Char('i')))
                component->setInstalled();
            else
                component->setUninstalled();
            component->setCheckState(flags.contains(QLatin1Char('c')) ? Qt::Checked
                                                                      : Qt::Unchecked);
            byName.insert(component->name(), component);
            // For "P.x" the parent is "P", for "P.y.z" it is "P.y"; a name without a dot, or one
            // whose only dot comes first, becomes a root.
            const int dot = component->name().lastIndexOf(QLatin1Char('.'));
            if (dot > 0)
                byName.value(component->name().left(dot))->appendComponent(component);
            else
                m_core->appendRootComponent(component);
        }
    }

    // Goes through the engine's own search, so any dash in the name splits off a requirement.
    Component *find(const QString &name) const { return m_core->componentByName(name); }

    // The installed-packages record of the maintenance tool, listing every installed component.
    void writeInstalledRecord()
    {
        QStringList installed;
        // Reads the installed flags set by buildTree(), so it must run after the tree is built.
        for (const Component *component : m_core->availableComponents()) {
            if (component->isInstalled())
                installed.append(component->name());
        }
        QVERIFY(KwTest::EngineFixture::writeInstalledRecord(
            m_core.get(), m_folder.filePath(QStringLiteral("target/components.xml")), installed));
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_folder.renew());
        m_core = KwTest::EngineFixture::engine(KwTest::EngineFixture::InstallerMarker,
                                               m_folder.filePath(QStringLiteral("target")));
    }

    void cleanup() { m_core.reset(); }

    void versionMatches_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("requirement");
        QTest::addColumn<bool>("matches");

        QTest::newRow(">=1.0 / 1.2") << "1.2"
                                     << ">=1.0" << true;
        QTest::newRow(">=1.0 / 1.0") << "1.0"
                                     << ">=1.0" << true;
        QTest::newRow(">=1.0 / 0.9") << "0.9"
                                     << ">=1.0" << false;
        // A plain version compares as text.
        QTest::newRow("1.0 / 1.0.0") << "1.0.0"
                                     << "1.0" << false;
        QTest::newRow(">=1.0 / 1.0.0") << "1.0.0"
                                       << ">=1.0" << true;
        // "<>" holds only for a different version.
        QTest::newRow("<>1.0 / 1.0") << "1.0"
                                     << "<>1.0" << false;
        QTest::newRow("<>1.0 / 1.1") << "1.1"
                                     << "<>1.0" << true;
        QTest::newRow("<1.0 / 0.9") << "0.9"
                                    << "<1.0" << true;
        // An empty requirement matches only an empty version, not any version.
        QTest::newRow("empty / 1.0") << "1.0"
                                     << "" << false;
        QTest::newRow("empty / empty") << ""
                                       << "" << true;
    }

    void versionMatches()
    {
        QFETCH(QString, version);
        QFETCH(QString, requirement);
        QFETCH(bool, matches);
        QCOMPARE(PackageManagerCore::versionMatches(version, requirement), matches);
    }

    void installList_data()
    {
        QTest::addColumn<QStringList>("tree");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("error");

        // The expected list is the install order, each dependency before what needs it: A needs B,
        // which needs C, so C, B, A.
        QTest::newRow("chain") << QStringList { "A|1.0|B||c", "B|1.0|C||", "C|1.0|||" }
                               << QStringList { "C", "B", "A" } << QString();
        // D, checked and without dependencies, comes before the resolved chain B, A.
        QTest::newRow("independent first") << QStringList { "A|1.0|B||c", "B|1.0|||", "D|1.0|||c" }
                                           << QStringList { "D", "B", "A" } << QString();
        QTest::newRow("version requirement met") << QStringList { "A|1.0|B->=1.0||c", "B|1.2|||" }
                                                 << QStringList { "B", "A" } << QString();
        // B's 1.2 fails ">=2.0"; the message quotes the dependency text as written and the
        // component that asked for it.
        QTest::newRow("version requirement failed")
            << QStringList { "A|1.0|B->=2.0||c", "B|1.2|||" } << QStringList()
            << "Can't find missing dependency (B->=2.0) for A.";
        QTest::newRow("missing") << QStringList { "A|1.0|nope||c" } << QStringList()
                                 << "Can't find missing dependency (nope) for A.";
        // Everything after the first "-" is a requirement: a dashed name cannot be named.
        QTest::newRow("dashed name")
            << QStringList { "A|1.0|my-comp||c", "my-comp|1.0|||" } << QStringList()
            << "Can't find missing dependency (my-comp) for A.";
        // A pulls in B, and B names A again; the error quotes the reason A already has.
        QTest::newRow("cycle") << QStringList { "A|1.0|B||c", "B|1.0|A||" } << QStringList()
                               << "Recursion detected component (A) already added with reason: "
                                  "\"Added as dependency for B.\"";
        // An installed component that stays pulls in what it lacks, and is not listed itself.
        QTest::newRow("installed with new dependency")
            << QStringList { "I|1.0|D||ic", "D|1.0|||" } << QStringList { "D" } << QString();
        // D is already installed, so only A itself is listed.
        QTest::newRow("installed dependency skipped")
            << QStringList { "A|1.0|D||c", "D|1.0|||i" } << QStringList { "A" } << QString();
        // Automatic dependencies: a child as soon as what it names is listed, never a root.
        QTest::newRow("automatic child") << QStringList { "A|1.0|||c", "P|1.0|||", "P.x|1.0||A|" }
                                         << QStringList { "A", "P.x" } << QString();
        QTest::newRow("automatic root never")
            << QStringList { "A|1.0|||c", "R|1.0||A|" } << QStringList { "A" } << QString();
        // P.x names A and B, and B is never listed, so P.x stays out.
        QTest::newRow("automatic needs all")
            << QStringList { "A|1.0|||c", "B|1.0|||", "P|1.0|||", "P.x|1.0||A,B|" }
            << QStringList { "A" } << QString();
        // P.y comes before P.x in the tree and depends on it, yet still follows P.x, so the
        // automatic check does not stop after one pass in tree order.
        QTest::newRow("automatic chain")
            << QStringList { "A|1.0|||c", "P|1.0|||", "P.y|1.0||P.x|", "P.x|1.0||A|" }
            << QStringList { "A", "P.x", "P.y" } << QString();
    }

    void installList()
    {
        QFETCH(QStringList, tree);
        QFETCH(QStringList, expected);
        QFETCH(QString, error);

        buildTree(tree);
        QSignalSpy about(m_core.get(), &PackageManagerCore::aboutCalculateComponentsToInstall);
        // The result is true exactly when no error is expected, and the signal comes once per
        // call.
        QCOMPARE(m_core->calculateComponentsToInstall(), error.isEmpty());
        QCOMPARE(about.count(), 1);
        QCOMPARE(m_core->componentsToInstallError(), error);
        if (!error.isEmpty())
            return;
        QCOMPARE(names(m_core->orderedComponentsToInstall()), expected);
        // Every listed component, dependency or automatic, ends up checked.
        for (Component *component : m_core->orderedComponentsToInstall())
            QCOMPARE(component->checkState(), Qt::Checked);

        // A current list is not calculated again, but the signal still comes.
        QVERIFY(m_core->calculateComponentsToInstall());
        QCOMPARE(about.count(), 2);
    }

    void installReasons()
    {
        // A resolved chain, the independent D and the automatic P.x, so each reason group appears
        // once.
        buildTree(
            { "A|1.0|B||c", "B|1.0|C||", "C|1.0|||", "D|1.0|||c", "P|1.0|||", "P.x|1.0||D|" });
        QVERIFY(m_core->calculateComponentsToInstall());
        QCOMPARE(m_core->installReason(find("A")),
                 QStringLiteral("Component(s) that have resolved Dependencies"));
        // A dependency's reason names the component that pulled it in.
        QCOMPARE(m_core->installReason(find("B")), QStringLiteral("Added as dependency for A."));
        QCOMPARE(m_core->installReason(find("C")), QStringLiteral("Added as dependency for B."));
        QCOMPARE(m_core->installReason(find("D")),
                 QStringLiteral("Selected Component(s) without Dependencies"));
        QCOMPARE(m_core->installReason(find("P.x")),
                 QStringLiteral("Component(s) added as automatic dependencies"));
    }

    void failedCalculationRepeats()
    {
        buildTree({ "A|1.0|B||c" });
        // A fails for want of B; a failed result is not kept, so the call after B is added
        // calculates again.
        QVERIFY(!m_core->calculateComponentsToInstall());
        // The missing component turns up (a later fetch): the next call calculates again.
        auto *b = new Component(m_core.get());
        b->setValue(QStringLiteral("Name"), QStringLiteral("B"));
        m_core->appendRootComponent(b);
        QVERIFY(m_core->calculateComponentsToInstall());
        QCOMPARE(names(m_core->orderedComponentsToInstall()), QStringList({ "B", "A" }));
        QVERIFY(m_core->componentsToInstallError().isEmpty());
    }

    void dependeesAndDependencies()
    {
        // dependees() lists B once for each of its texts that A meets, "A" and "A->=1.0"; C's
        // "A-2.0" fails as text against 1.0 and "nope" names nothing.
        buildTree({ "A|1.0|||i", "B|1.0|A,A->=1.0||i", "C|1.0|A-2.0,nope||i" });
        // B names A twice and is listed twice; C asks for a version A does not have.
        QCOMPARE(names(m_core->dependees(find("A"))), QStringList({ "B", "B" }));
        // A null component has no dependees.
        QVERIFY(m_core->dependees(nullptr).isEmpty());
        QStringList missing;
        QCOMPARE(names(m_core->dependencies(find("C"), missing)), QStringList());
        QCOMPARE(missing, QStringList({ "A-2.0", "nope" }));
    }

    void removalList_data()
    {
        QTest::addColumn<QStringList>("tree");
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QStringList>("expected");

        // Each row unchecks "removed"; B needs A, C needs B and D needs C, so all of them go
        // along, while E stays.
        QTest::newRow("chain of dependees")
            << QStringList { "A|1.0|||ic", "B|1.0|A||ic", "C|1.0|B||ic", "D|1.0|C||ic",
                             "E|1.0|||ic" }
            << "A" << QStringList { "A", "B", "C", "D" };
        // A's 1.0 does not meet ">=2.0", so B does not count as depending on A.
        QTest::newRow("version requirement not met stays")
            << QStringList { "A|1.0|||ic", "B|1.0|A->=2.0||ic" } << "A" << QStringList { "A" };
        // Dependees that are not installed are not removed, but what depends on them is.
        QTest::newRow("through an uninstalled one")
            << QStringList { "A|1.0|||ic", "U|1.0|A||", "V|1.0|U||ic" } << "A"
            << QStringList { "A", "V" };
        // What was installed as an automatic dependency goes with what it depended on, unless
        // a staying component still provides that or a script decides.
        QTest::newRow("automatic loser")
            << QStringList { "A|1.0|||ic", "B|1.0|||ic", "E|1.0||A,B|ic" } << "A"
            << QStringList { "A", "E" };
        // "Script" among the automatic dependency names leaves the choice to a script, so E stays.
        QTest::newRow("automatic, script decides")
            << QStringList { "A|1.0|||ic", "E|1.0||Script,A|ic" } << "A" << QStringList { "A" };
        QTest::newRow("automatic, replaced by a staying one")
            << QStringList { "A|1.0|||ic", "F|1.0|||ic", "E|1.0||A|ic" } << "A"
            << QStringList { "A" };
        // A cycle among components that are not installed ends.
        QTest::newRow("uninstalled cycle")
            << QStringList { "A|1.0|||ic", "U|1.0|A,W||", "W|1.0|U||", "X|1.0|W||ic" } << "A"
            << QStringList { "A", "X" };
    }

    void removalList()
    {
        QFETCH(QStringList, tree);
        QFETCH(QString, removed);
        QFETCH(QStringList, expected);

        // Package manager mode; updaterRemovesNothing() covers the updater.
        m_core->setPackageManager();
        buildTree(tree);
        // The tree format has no field for Replaces, so the "replaced" row's tag adds it to F.
        if (QByteArray(QTest::currentDataTag()).contains("replaced"))
            find(QStringLiteral("F"))->setValue(QStringLiteral("Replaces"), QStringLiteral("A"));
        writeInstalledRecord();
        // Unchecking an installed component is what marks it for removal.
        find(removed)->setCheckState(Qt::Unchecked);
        QVERIFY(m_core->calculateComponentsToUninstall());
        QCOMPARE(sortedNames(m_core->componentsToUninstall()), expected);
        for (Component *component : m_core->componentsToUninstall())
            QCOMPARE(component->checkState(), Qt::Unchecked);
    }

    void updaterRemovesNothing()
    {
        // An updater engine: even an installed, unchecked component is not removed, and its check
        // state is left alone.
        m_core = KwTest::EngineFixture::engine(KwTest::EngineFixture::UpdaterMarker,
                                               m_folder.filePath(QStringLiteral("target")));
        auto *a = new Component(m_core.get());
        a->setValue(QStringLiteral("Name"), QStringLiteral("A"));
        a->setInstalled();
        a->setCheckState(Qt::Unchecked);
        m_core->appendUpdaterComponent(a);
        QVERIFY(m_core->calculateComponentsToUninstall());
        QVERIFY(m_core->componentsToUninstall().isEmpty());
        QCOMPARE(a->checkState(), Qt::Unchecked);
    }

    void userCheckStatesRestored()
    {
        m_core->setPackageManager();
        buildTree({ "A|1.0|B||c", "B|1.0|||", "I|1.0|||i", "J|1.0|I||ic" });
        find("I")->setCheckState(Qt::Unchecked);
        QVERIFY(m_core->calculateComponentsToInstall());
        QVERIFY(m_core->calculateComponentsToUninstall());
        // B was checked by the install calculation, and J unchecked because it depends on I, which
        // the user unchecked.
        QCOMPARE(find("B")->checkState(), Qt::Checked);
        QCOMPARE(find("J")->checkState(), Qt::Unchecked);

        m_core->resetComponentsToUserCheckedState();
        QCOMPARE(find("A")->checkState(), Qt::Checked);
        QCOMPARE(find("B")->checkState(), Qt::Unchecked);
        QCOMPARE(find("I")->checkState(), Qt::Unchecked);
        QCOMPARE(find("J")->checkState(), Qt::Checked);
        // The list is stale now: the next call calculates and marks again.
        QVERIFY(m_core->calculateComponentsToInstall());
        QCOMPARE(find("B")->checkState(), Qt::Checked);
    }

    void diskSpace()
    {
        m_core->setPackageManager();
        buildTree(
            { "A|1.0|C||c", "C|1.0|||", "I|1.0|||ic", "N|1.0|||", "P|1.0|||c", "P.q|1.0|||c" });
        // Each pair is the compressed and uncompressed size as text; P's "x1" is not a number.
        const QHash<QString, QPair<QString, QString>> sizes {
            { "A", { "100", "1000" } }, { "C", { "7", "70" } }, { "I", { "50", "500" } },
            { "N", { "9", "90" } },     { "P", { "x1", "1" } }, { "P.q", { "3", "30" } },
        };
        for (auto it = sizes.cbegin(); it != sizes.cend(); ++it) {
            find(it.key())->setValue(QStringLiteral("CompressedSize"), it.value().first);
            find(it.key())->setValue(QStringLiteral("UncompressedSize"), it.value().second);
        }
        QVERIFY(m_core->calculateComponentsToInstall());
        // Downloads: the selected components that are not installed (C was checked by the
        // resolution; "x1" reads as 0).
        QCOMPARE(m_core->requiredTemporaryDiskSpace(), quint64(100 + 7 + 3));
        // The target volume: every component that is not unchecked, installed ones too.
        QCOMPARE(m_core->requiredDiskSpace(), quint64(1000 + 70 + 500 + 1 + 30));
    }
};

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(tst_ComponentResolution)
#include "tst_componentresolution.moc"
