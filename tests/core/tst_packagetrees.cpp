/*
 * Exercises how the engine builds component trees and updater lists from repository packages and
 * from an installed-packages record. Each test slot makes a fresh engine through engine(), where
 * the marker selects installer, package-manager or updater mode. It may then write a
 * components.xml record with writeInstalled() and build repository packages with remote(). Finally
 * it calls one fetch method and checks roots, parents, check states, emitted signals, status and
 * error text. The private part, reached through d(), is used to read and set internal lists and
 * flags directly. cleanup() destroys the engine before the Update objects it was given.
 */
#include "installer/components/component.h"
#include "installer/components/componentmodel.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/packagemanagercore_p.h"
#include "installer/payload/binarycontent.h"
#include "updater/discovery/update.h"
#include "updater/records/packageinfo.h"
#include "updater/records/packagesinfo.h"
#include "common/componentnames.h"
#include "common/enginefixture.h"
#include "common/testutils.h"

#include <QDate>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

using Pakmor::BinaryContent;
using Pakmor::Component;
using Pakmor::PackageManagerCore;
using Pakmor::PackageManagerCorePrivate;

namespace {

// One package entry of the installed record; empty optional strings leave their XML element or
// attribute out.
struct Installed
{
    QString name;
    QString version;
    QString lastUpdateDate; // yyyy-MM-dd, empty for never updated
    // When non-empty, written as an inheritVersionFrom attribute on the Version element.
    QString inheritVersionFrom;
};

} // namespace

// The package trees and the updater lists the engine builds from packages and installed records.
class tst_PackageTrees : public QObject
{
    Q_OBJECT

private:
    // Lives for the whole test object, so files written by one slot remain for later slots; passed
    // to the fixture as the engine's directory.
    QTemporaryDir m_dir;
    // Replaced by each call to engine() and reset in cleanup().
    std::unique_ptr<PackageManagerCore> m_core;
    // Owns every Update made by remote(); unique_ptr elements keep their addresses when the vector
    // grows, so returned raw pointers stay valid until cleanup().
    std::vector<std::unique_ptr<VexoUpdater::Update>> m_updates;

    // Destroys any previous engine by reassigning m_core, so d() and every Component pointer from
    // the old engine become invalid.
    PackageManagerCore *engine(qint64 marker)
    {
        m_core = KwTest::EngineFixture::engine(marker, m_dir.path());
        return m_core.get();
    }

    // Only valid after engine() has created m_core.
    PackageManagerCorePrivate *d() const { return PackageManagerCorePrivate::get(m_core.get()); }

    // Writes components.xml into the target directory and points the engine's record at it.
    void writeInstalled(const QList<Installed> &packages)
    {
        // Values are inserted without escaping, so names and versions must contain no markup
        // characters. For example, {"x","3.0","","a"} becomes <Package><Name>x</Name><Version
        // inheritVersionFrom="a">3.0</Version><InstallDate>2011-01-01</InstallDate></Package>.
        QByteArray xml = "<Packages><ApplicationName>Kit</ApplicationName>"
                         "<ApplicationVersion>1.0</ApplicationVersion>";
        for (const Installed &package : packages) {
            xml += "<Package><Name>" + package.name.toUtf8() + "</Name><Version";
            if (!package.inheritVersionFrom.isEmpty())
                xml += " inheritVersionFrom=\"" + package.inheritVersionFrom.toUtf8() + "\"";
            xml += ">" + package.version.toUtf8() + "</Version>";
            if (!package.lastUpdateDate.isEmpty())
                xml += "<LastUpdateDate>" + package.lastUpdateDate.toUtf8() + "</LastUpdateDate>";
            xml += "<InstallDate>2011-01-01</InstallDate></Package>";
        }
        xml += "</Packages>";
        const QString path = m_dir.filePath(QStringLiteral("components.xml"));
        // QVERIFY returns only from this helper on failure; the caller keeps running and the
        // failure is still recorded.
        QVERIFY(KwTest::writeFile(path, xml));
        // Needs an existing engine; the record's file name is set only after the file is written.
        VexoUpdater::PackagesInfo *info = d()->m_updaterApplication.packagesInfo();
        info->setFileName(path);
    }

    // A package as a repository offers it; the test keeps it alive.
    VexoUpdater::Update *remote(const QString &name, const QString &version,
                                QHash<QString, QVariant> data = {})
    {
        // Inserted after the caller's data, so Name and Version always override keys of the same
        // name in data.
        data.insert(QStringLiteral("Name"), name);
        data.insert(QStringLiteral("Version"), version);
        VexoUpdater::UpdateSourceInfo source;
        // Every Update shares one local source URL under the temporary directory.
        source.url = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("metadata")));
        m_updates.push_back(std::make_unique<VexoUpdater::Update>(
            nullptr, source, VexoUpdater::PackageUpdate, QUrl(), data, 0, 0, QByteArray()));
        // The pointer stays owned by m_updates; callers must not delete it.
        return m_updates.back().get();
    }

    // Reads the record set by writeInstalled(); passed as the installed-packages argument of the
    // fetch methods.
    QHash<QString, VexoUpdater::PackageInfo> installed()
    {
        return m_core->localInstalledPackages();
    }

private Q_SLOTS:
    // Lets QSignalSpy store the QList<Component *> argument of setRootComponents, which the tests
    // read back with value<QList<Component *>>().
    void initTestCase() { qRegisterMetaType<QList<Component *>>(); }

    void cleanup()
    {
        // The engine goes first so that it is destroyed while the Updates it was given still
        // exist.
        m_core.reset();
        m_updates.clear();
    }

    void localTree()
    {
        // The local tree needs package-manager mode; localTreeFailures shows installer mode
        // failing.
        engine(BinaryContent::MagicPackageManagerMarker);
        // "a.b.c" is recorded without "a.b", and "x" inherits its display version from "a".
        writeInstalled(
            { { "a", "1.0", "", "" }, { "a.b.c", "2.0", "", "" }, { "x", "3.0", "", "a" } });
        // The model is created before the build so that its reset, triggered by the build, can
        // update parent check states.
        m_core->defaultComponentModel();
        // The spies are attached after the model exists, so each count covers only the fetch
        // below.
        QSignalSpy start(m_core.get(), &PackageManagerCore::startAllComponentsReset);
        QSignalSpy finish(m_core.get(), &PackageManagerCore::finishAllComponentsReset);
        QSignalSpy roots(m_core.get(), &PackageManagerCore::setRootComponents);

        QVERIFY(m_core->fetchLocalPackagesTree());
        QCOMPARE(m_core->status(), int(PackageManagerCore::Success));
        QCOMPARE(start.count(), 1);
        QCOMPARE(finish.count(), 1);
        QCOMPARE(roots.count(), 1);
        // "a.b.c" is nested under "a", leaving two roots.
        QCOMPARE(KwTest::sortedComponentNames(m_core->rootComponents()), QStringList({ "a", "x" }));

        // "a.b" is missing: "a.b.c" hangs directly under "a".
        Component *abc = m_core->componentByName(QStringLiteral("a.b.c"));
        QVERIFY(abc);
        QCOMPARE(abc->parentComponent()->name(), QStringLiteral("a"));
        // The build checks the installed leaves; the model's reset makes the parents follow.
        for (Component *component : m_core->availableComponents()) {
            QVERIFY(component->isInstalled());
            QCOMPARE(component->checkState(), Qt::Checked);
        }
        QVERIFY(m_core->defaultComponentModel()->defaultCheckState());
        Component *x = m_core->componentByName(QStringLiteral("x"));
        // The display version comes from "a" (1.0), not from x's own version 3.0.
        QCOMPARE(x->value(QStringLiteral("DisplayVersion")), QStringLiteral("1.0"));
    }

    void localTreeFailures_data()
    {
        // Each row pairs an engine mode, and whether a record is written, with the expected error
        // text.
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<bool>("writeRecord");
        QTest::addColumn<QString>("error");

        QTest::newRow("installer") << qint64(BinaryContent::MagicInstallerMarker) << true
                                   << "Application not running in Package Manager mode!";
        QTest::newRow("no components.xml") << qint64(BinaryContent::MagicPackageManagerMarker)
                                           << false << "Failure to read packages from: %1.";
        QTest::newRow("no package") << qint64(BinaryContent::MagicPackageManagerMarker) << true
                                    << "No installed packages found.";
    }

    void localTreeFailures()
    {
        QFETCH(qint64, marker);
        QFETCH(bool, writeRecord);
        QFETCH(QString, error);
        engine(marker);
        if (writeRecord)
            writeInstalled({});
        QVERIFY(!m_core->fetchLocalPackagesTree());
        QCOMPARE(m_core->status(), int(PackageManagerCore::Failure));
        // Only rows containing a placeholder get the path substituted; the other messages are
        // compared as they are.
        if (error.contains(QLatin1String("%1")))
            error = error.arg(d()->componentsXmlPath());
        QCOMPARE(m_core->error(), error);
    }

    void allComponentsTree()
    {
        engine(BinaryContent::MagicInstallerMarker);
        // Marks a package as default, which the build turns into a checked state.
        const QHash<QString, QVariant> isDefault { { QStringLiteral("Default"),
                                                     QStringLiteral("true") } };
        // "x" is offered twice; the first copy (1.0) is kept and the second is reported as a
        // duplicate.
        const QList<VexoUpdater::Update *> updates {
            remote(QStringLiteral("a"), QStringLiteral("1.0")),
            remote(QStringLiteral("a.b.c"), QStringLiteral("1.0"), isDefault),
            remote(QStringLiteral("x"), QStringLiteral("1.0"), isDefault),
            remote(QStringLiteral("x"), QStringLiteral("2.0")),
        };
        QSignalSpy roots(m_core.get(), &PackageManagerCore::setRootComponents);
        // Captures critical messages only during the fetch; the duplicate "x" must produce exactly
        // one line.
        KwTest::MessageCapture critical(QtCriticalMsg);
        // The installed map is empty because an installer has no record.
        QVERIFY(m_core->fetchAllPackages(updates, {}));
        QCOMPARE(critical.lines,
                 QStringList("Could not register component! Component with identifier x "
                             "already registered."));
        QCOMPARE(roots.count(), 1);
        QCOMPARE(KwTest::sortedComponentNames(roots.at(0).at(0).value<QList<Component *>>()),
                 QStringList({ "a", "x" }));

        Component *x = m_core->componentByName(QStringLiteral("x"));
        // Version 1.0 confirms the first registration of "x" won over 2.0.
        QCOMPARE(x->value(QStringLiteral("Version")), QStringLiteral("1.0"));
        // Checked because its data carries Default=true; "a" has no such key and its state is not
        // asserted.
        QCOMPARE(x->checkState(), Qt::Checked);
        QCOMPARE(m_core->componentByName(QStringLiteral("a.b.c"))->parentComponent()->name(),
                 QStringLiteral("a"));
        QCOMPARE(m_core->componentByName(QStringLiteral("a.b.c"))->checkState(), Qt::Checked);
        // An installer reads no record: nothing is installed.
        for (Component *component : m_core->availableComponents())
            QVERIFY(component->isUninstalled());
    }

    void packageManagerTree()
    {
        engine(BinaryContent::MagicPackageManagerMarker);
        // "kept" is installed but no repository offers it.
        writeInstalled({ { "a", "1.0", "", "" }, { "kept", "0.5", "", "" } });
        // "b" declares that it replaces "a"; the repository also offers "a" 1.5.
        const QList<VexoUpdater::Update *> updates {
            remote(QStringLiteral("b"), QStringLiteral("2.0"),
                   { { QStringLiteral("Replaces"), QStringLiteral("a") } }),
            remote(QStringLiteral("a"), QStringLiteral("1.5")),
        };
        QVERIFY(m_core->fetchAllPackages(updates, installed()));

        // "b" replaces the installed "a": it counts as installed in its place.
        Component *b = m_core->componentByName(QStringLiteral("b"));
        QVERIFY(b->isInstalled());
        // The installed version is taken from the record entry of the replaced "a".
        QCOMPARE(b->value(QStringLiteral("InstalledVersion")), QStringLiteral("1.0"));
        QVERIFY(!m_core->componentByName(QStringLiteral("a")));
        QCOMPARE(
            KwTest::componentNames(d()->replacementDependencyComponents(Pakmor::AllComponentsMode)),
            QStringList("a"));
        // componentsToReplace maps a replaced name to a pair: the replacing component first, the
        // replaced repository component second.
        const auto replacement
            = d()->componentsToReplace(Pakmor::AllComponentsMode).value(QStringLiteral("a"));
        QCOMPARE(replacement.first, b);
        QCOMPARE(replacement.second->value(QStringLiteral("Version")), QStringLiteral("1.5"));

        // Installed, offered by no repository: still in the tree, installed and checked.
        Component *kept = m_core->componentByName(QStringLiteral("kept"));
        QVERIFY(kept);
        QVERIFY(kept->isInstalled());
        QCOMPARE(kept->checkState(), Qt::Checked);
        // "a" is gone from the tree, so only "b" and the record-only "kept" are roots.
        QCOMPARE(KwTest::sortedComponentNames(m_core->rootComponents()),
                 QStringList({ "b", "kept" }));
    }

    void displayVersions()
    {
        // Installer mode, so display versions come only from repository data.
        engine(BinaryContent::MagicInstallerMarker);
        // Builds a package's data with only the inheritVersionFrom key set to the given name.
        auto inherit = [](const char *from) {
            return QHash<QString, QVariant> { { QStringLiteral("inheritVersionFrom"),
                                                QString::fromLatin1(from) } };
        };
        const QList<VexoUpdater::Update *> updates {
            remote(QStringLiteral("base"), QStringLiteral("4.2")),
            remote(QStringLiteral("follower"), QStringLiteral("1.0"), inherit("base")),
            remote(QStringLiteral("second"), QStringLiteral("1.0"), inherit("follower")),
            remote(QStringLiteral("loop1"), QStringLiteral("1.0"), inherit("loop2")),
            remote(QStringLiteral("loop2"), QStringLiteral("1.0"), inherit("loop1")),
            remote(QStringLiteral("dangling"), QStringLiteral("1.0"), inherit("nothing")),
        };
        QVERIFY(m_core->fetchAllPackages(updates, {}));
        // Writes each component's resolved display version into the RemoteDisplayVersion value.
        m_core->updateDisplayVersions(QStringLiteral("RemoteDisplayVersion"));

        // "second" → "follower" → "base" resolves through two steps to 4.2. The loop1/loop2 cycle
        // and the unknown target "nothing" both yield "invalid".
        const QHash<QString, QString> expected {
            { "base", "4.2" },      { "follower", "4.2" },  { "second", "4.2" },
            { "loop1", "invalid" }, { "loop2", "invalid" }, { "dangling", "invalid" }
        };
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            QCOMPARE(
                m_core->componentByName(it.key())->value(QStringLiteral("RemoteDisplayVersion")),
                it.value());
        }
    }

    // A package whose data cannot be loaded used to leave the fetch as an exception, with the
    // status Running and the components made so far in the lists.
    void aBrokenPackageFailsTheBuild_data()
    {
        // "tree" builds with fetchAllPackages in installer mode; "updater" builds with
        // fetchUpdaterPackages.
        QTest::addColumn<qint64>("marker");
        QTest::newRow("tree") << qint64(BinaryContent::MagicInstallerMarker);
        QTest::newRow("updater") << qint64(BinaryContent::MagicUpdaterMarker);
    }

    void aBrokenPackageFailsTheBuild()
    {
        QFETCH(qint64, marker);
        engine(marker);
        // The record is written in both rows, though the first installer-mode build ignores it by
        // passing an empty map.
        writeInstalled({ { "fine", "1.0", "", "" } });
        Pakmor::ComponentModel *model = m_core->defaultComponentModel();
        const bool updater = marker == BinaryContent::MagicUpdaterMarker;
        // A first build that the model shows.
        const QList<VexoUpdater::Update *> first { remote(QStringLiteral("fine"),
                                                          QStringLiteral("1.5")) };
        // A successful first build puts one row into the model, so the test can see the failed
        // build empty it.
        QVERIFY(updater ? m_core->fetchUpdaterPackages(first, installed())
                        : m_core->fetchAllPackages(first, {}));
        QCOMPARE(model->rowCount(), 1);

        // "broken" names a license file that does not exist under the metadata directory, so
        // loading its data fails.
        const QList<VexoUpdater::Update *> updates {
            remote(QStringLiteral("fine"), QStringLiteral("2.0")),
            remote(QStringLiteral("broken"), QStringLiteral("1.0"),
                   { { QStringLiteral("Licenses"),
                       QHash<QString, QVariant> {
                           { QStringLiteral("License"), QStringLiteral("missing.txt") } } } }),
        };
        // Spies on the finish signal matching the mode in use.
        QSignalSpy finished(m_core.get(),
                            updater ? &PackageManagerCore::finishUpdaterComponentsReset
                                    : &PackageManagerCore::finishAllComponentsReset);
        const bool built = updater ? m_core->fetchUpdaterPackages(updates, installed())
                                   : m_core->fetchAllPackages(updates, installed());
        QVERIFY(!built);
        // The finish signal is still emitted exactly once when the build fails.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(m_core->status(), int(PackageManagerCore::Failure));
        QVERIFY2(m_core->error().contains(QStringLiteral("missing.txt")),
                 qPrintable(m_core->error()));
        // After the failure neither the engine's list nor the model keeps components from either
        // build.
        QVERIFY(m_core->availableComponents().isEmpty());
        QCOMPARE(model->rowCount(), 0);
    }

    void releaseDateRule_data()
    {
        // Each row gives the installed last-update date, the offered version, its release date,
        // and whether it should be offered as an update.
        QTest::addColumn<QString>("lastUpdate");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("releaseDate");
        QTest::addColumn<bool>("isUpdate");

        // Released one day before the last update (2012-04-30 < 2012-05-01), so it is not an
        // update.
        QTest::newRow("released before the last update") << "2012-05-01"
                                                         << "1.1"
                                                         << "2012-04-30" << false;
        // A release date equal to the last update date still counts.
        QTest::newRow("released on the day") << "2012-05-01"
                                             << "1.1"
                                             << "2012-05-01" << true;
        // The version equals the installed 1.0, so the date does not matter.
        QTest::newRow("same version") << "2012-05-01"
                                      << "1.0"
                                      << "2013-01-01" << false;
        // With no last-update date the release date is not compared.
        QTest::newRow("never updated") << ""
                                       << "1.1"
                                       << "2000-01-01" << true;
        // A release date that cannot be parsed rules the update out.
        QTest::newRow("unreadable date") << "2012-05-01"
                                         << "1.1"
                                         << "soon" << false;
    }

    void releaseDateRule()
    {
        QFETCH(QString, lastUpdate);
        QFETCH(QString, version);
        QFETCH(QString, releaseDate);
        QFETCH(bool, isUpdate);
        engine(BinaryContent::MagicUpdaterMarker);
        writeInstalled({ { "a", "1.0", lastUpdate, "" } });
        QVERIFY(m_core->fetchUpdaterPackages(
            { remote(QStringLiteral("a"), version,
                     { { QStringLiteral("ReleaseDate"), releaseDate } }) },
            installed()));
        // One installed package and one offered package give either zero or one updater component.
        QCOMPARE(m_core->updaterComponentCount(), isUpdate ? 1 : 0);
        if (isUpdate) {
            // An accepted update is both requested and checked.
            QVERIFY(m_core->updaterComponent(0)->updateRequested());
            QCOMPARE(m_core->updaterComponent(0)->checkState(), Qt::Checked);
        }
    }

    void updateReplacingAnInstalledPackage()
    {
        engine(BinaryContent::MagicUpdaterMarker);
        // "a" has a last-update date, but the replacement "b" carries no release date.
        writeInstalled({ { "a", "1.0", "2012-05-01", "" } });
        // "other" is neither installed nor replacing anything installed.
        QVERIFY(m_core->fetchUpdaterPackages(
            { remote(QStringLiteral("b"), QStringLiteral("1.0"),
                     { { QStringLiteral("Replaces"), QStringLiteral("a") } }),
              remote(QStringLiteral("other"), QStringLiteral("1.0")) },
            installed()));
        // Only the replacement becomes an updater component; "a" and "other" end up in the
        // dependency list instead.
        QCOMPARE(KwTest::componentNames(m_core->updaterComponents()), QStringList("b"));
        QCOMPARE(KwTest::sortedComponentNames(d()->m_updaterComponentsDeps),
                 QStringList({ "a", "other" }));
        const auto replacement
            = d()->componentsToReplace(Pakmor::UpdatesOnlyMode).value(QStringLiteral("a"));
        QCOMPARE(replacement.first, m_core->updaterComponent(0));
        // The replaced "a" held in the pair is the same object as the one in the dependency list.
        QVERIFY(d()->m_updaterComponentsDeps.contains(replacement.second));
        // Not installed and replacing nothing installed: offered, never checked.
        QCOMPARE(m_core->componentByName(QStringLiteral("other"))->checkState(), Qt::Unchecked);

        // Clearing finds the replaced "a" already listed and warns exactly once.
        KwTest::MessageCapture warnings(QtWarningMsg);
        d()->clearUpdaterComponentLists();
        QCOMPARE(warnings.lines,
                 QStringList("a replacement was already in the list - is that correct?"));
    }

    void anEssentialUpdateHoldsTheOthersBack()
    {
        engine(BinaryContent::MagicUpdaterMarker);
        writeInstalled(
            { { "e", "1.0", "", "" }, { "o1", "1.0", "", "" }, { "o2", "1.0", "", "" } });
        // The essential package sits in the middle of the list, so the result does not depend on
        // order.
        QVERIFY(m_core->fetchUpdaterPackages(
            { remote(QStringLiteral("o1"), QStringLiteral("2.0")),
              remote(QStringLiteral("e"), QStringLiteral("2.0"),
                     { { QStringLiteral("Essential"), QStringLiteral("TRUE") } }),
              remote(QStringLiteral("o2"), QStringLiteral("2.0")) },
            installed()));
        // All three offer newer versions, so all three are listed.
        QCOMPARE(m_core->updaterComponentCount(), 3);
        for (Component *update : m_core->updaterComponents()) {
            // While an essential update is present, no update can be checked or selected. Only the
            // essential one is enabled, checked and requested.
            QVERIFY(!update->isCheckable());
            QVERIFY(!update->isSelectable());
            const bool essential = update->name() == QLatin1String("e");
            QCOMPARE(update->isEnabled(), essential);
            QCOMPARE(update->checkState(), essential ? Qt::Checked : Qt::Unchecked);
            QCOMPARE(update->updateRequested(), essential);
        }
    }

    void noUpdateIsAnEmptyListAndSuccess()
    {
        engine(BinaryContent::MagicUpdaterMarker);
        writeInstalled({ { "a", "1.0", "", "" } });
        QSignalSpy roots(m_core.get(), &PackageManagerCore::setRootComponents);
        // The offered version equals the installed one, so nothing qualifies.
        QVERIFY(m_core->fetchUpdaterPackages({ remote(QStringLiteral("a"), QStringLiteral("1.0")) },
                                             installed()));
        QCOMPARE(m_core->updaterComponentCount(), 0);
        // The roots signal is still emitted once, with an empty list, and the fetch reports
        // success.
        QCOMPARE(roots.count(), 1);
        QVERIFY(roots.at(0).at(0).value<QList<Component *>>().isEmpty());
        QVERIFY(m_core->availableComponents().isEmpty());
    }

    void theEnginesModels()
    {
        engine(BinaryContent::MagicInstallerMarker);
        Pakmor::ComponentModel *model = m_core->defaultComponentModel();
        // A repeated call returns the same model object rather than a new one.
        QCOMPARE(model, m_core->defaultComponentModel());
        QCOMPARE(model->objectName(), QStringLiteral("AllComponentsModel"));
        QCOMPARE(m_core->updaterComponentModel()->objectName(),
                 QStringLiteral("UpdaterComponentsModel"));
        QStringList headers;
        // Collects the horizontal headers of every column the model reports.
        for (int section = 0; section < model->columnCount(); ++section)
            headers.append(model->headerData(section, Qt::Horizontal).toString());
        QCOMPARE(headers,
                 QStringList({ "Component Name", "Installed Version", "New Version", "Size" }));
        // There are no vertical headers, and the section after the last column has no data.
        QVERIFY(!model->headerData(0, Qt::Vertical).isValid());
        QVERIFY(!model->headerData(4, Qt::Horizontal).isValid());

        // Both models follow every list of roots the engine publishes, and a check change in
        // the default model makes the install list stale.
        QVERIFY(m_core->fetchAllPackages({ remote(QStringLiteral("a"), QStringLiteral("1.0")),
                                           remote(QStringLiteral("b"), QStringLiteral("1.0")) },
                                         {}));
        // Both models show the two roots published by the same build.
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(m_core->updaterComponentModel()->rowCount(), 2);
        // Set by hand so the test can see setData clear it.
        d()->m_componentsToInstallCalculated = true;
        QVERIFY(model->setData(model->index(0, 0), Qt::Checked, Qt::CheckStateRole));
        QVERIFY(!d()->m_componentsToInstallCalculated);
    }
};

// Generates a main() that runs the test without a GUI application object.
QTEST_GUILESS_MAIN(tst_PackageTrees)

#include "tst_packagetrees.moc"
