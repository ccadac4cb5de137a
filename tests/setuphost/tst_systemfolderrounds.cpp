// Runs into a folder that only root may write (the fixture: setuphost/systemfolderfixture.h),
// again and again: an installation, an Add and a removal, round after round and several side by
// side, each end with exit code 0 and leave no root process behind.
// Skipped where there is no root, setpriv or sudo.
#include "setuphost/setuphostrun.h"
#include "setuphost/systemfolderfixture.h"

#include "common/testutils.h"

#include <QElapsedTimer>
#include <QtTest>

#include <thread>
#include <vector>

using namespace KwTest;

namespace {

const uint scUser = scSystemFolderUser;
// Rounds of an installation, an Add and a removal, on lanes of their own side by side: a bundle,
// a target and a working folder each, so that four installers and their helpers run at once.
const int scLanes = 4;
const int scRoundsPerLane = 5;

} // namespace

class tst_SystemFolderRounds : public QObject, public SystemFolderFixture
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { initSystemFolder(scLanes); }
    void cleanupTestCase() { tearDownSystemFolder(); }
    void cleanup() { cleanUpSystemFolder(); }

    void installAddRemove();

private:
    // Installs, adds and removes on the lane, rounds times; what went wrong, or empty.
    QString roundTrips(int lane, int rounds) const;
};

QString tst_SystemFolderRounds::roundTrips(int lane, int rounds) const
{
    const auto failed
        = [lane](const QString &step, int round, const InstallerRun &run, const QString &what) {
              return QStringLiteral("lane %1, round %2, %3: %4\n%5")
                  .arg(lane)
                  .arg(round)
                  .arg(step, what, describeRun(run));
          };
    const auto componentsAre = [this, lane](const QStringList &names) {
        return installedComponents(target(lane)).keys() == names;
    };
    for (int round = 0; round < rounds; ++round) {
        const InstallerRun installed = install(lane);
        if (installed.exitCode != 0)
            return failed(QStringLiteral("install"), round, installed, QStringLiteral("failed"));
        if (!helpersLeftAfter(installer(lane), 10000).isEmpty())
            return failed(QStringLiteral("install"), round, installed, QStringLiteral("root left"));
        if (!componentsAre({ "demokit.base", "demokit.extra.p0" }))
            return failed(QStringLiteral("install"), round, installed, QStringLiteral("record"));

        const InstallerRun added = maintain(
            { QStringLiteral("--manage-packages"), QStringLiteral("Add=demokit.extra.p1") }, scUser,
            lane);
        if (added.exitCode != 0)
            return failed(QStringLiteral("Add"), round, added, QStringLiteral("failed"));
        if (!helpersLeftAfter(tool(lane), 10000).isEmpty())
            return failed(QStringLiteral("Add"), round, added, QStringLiteral("root left"));
        if (!componentsAre({ "demokit.base", "demokit.extra.p0", "demokit.extra.p1" }))
            return failed(QStringLiteral("Add"), round, added, QStringLiteral("record"));
        // The update's backup went with the run.
        if (QFileInfo::exists(target(lane) + QStringLiteral("/.DemoKitMaintenanceTool.backup")))
            return failed(QStringLiteral("Add"), round, added, QStringLiteral("backup left"));

        const InstallerRun removed = maintain({}, scUser, lane);
        if (removed.exitCode != 0)
            return failed(QStringLiteral("removal"), round, removed, QStringLiteral("failed"));
        if (!helpersLeftAfter(tool(lane), 10000).isEmpty())
            return failed(QStringLiteral("removal"), round, removed, QStringLiteral("root left"));
        if (QFileInfo::exists(target(lane)))
            return failed(QStringLiteral("removal"), round, removed, QStringLiteral("target left"));
    }
    return QString();
}

// Round after round, as the user would, on several lanes at once: each run ends with exit code
// 0 and its changes, and nothing of root's stays behind.
void tst_SystemFolderRounds::installAddRemove()
{
    QElapsedTimer timer;
    timer.start();
    QVector<QString> failures(scLanes);
    std::vector<std::thread> lanes;
    for (int lane = 0; lane < scLanes; ++lane) {
        lanes.emplace_back(
            [this, lane, &failures] { failures[lane] = roundTrips(lane, scRoundsPerLane); });
    }
    for (std::thread &lane : lanes)
        lane.join();
    for (const QString &failure : qAsConst(failures))
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    qDebug("%d rounds of an installation, an Add and a removal took %lld ms.",
           scLanes * scRoundsPerLane, timer.elapsed());
}

QTEST_GUILESS_MAIN(tst_SystemFolderRounds)
#include "tst_systemfolderrounds.moc"
