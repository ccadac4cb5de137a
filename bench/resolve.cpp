// Times component resolution on generated trees of 1,000 and 10,000 components: the install list
// of everything (dependency chains, version requirements, automatic dependencies) and the
// removal list of a base component that every installed component depends on, directly or
// through a chain. Resolution runs on the main thread while the user waits on the selection
// page, so 10,000 components must resolve unnoticed, and no step may grow quadratically.
//
// The goal is on the work done, not on the time: the instructions of each calculation, counted
// by callgrind in a run of this program under valgrind, may grow at most 12 times from 1,000 to
// 10,000 components. Wall-clock times are printed too, but 10,000 components no longer fit in
// the processor's caches, which makes the time grow faster than the work.
//
// usage: kw-bench-resolve [N...]   further component counts to time besides 1,000 and 10,000
#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"
#include "common/enginefixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using Pakmor::Component;
using Pakmor::PackageManagerCore;

namespace {

const int scChildrenPerRoot = 100;
const int scChainLength = 20;
const int scRuns = 7;

Component *makeComponent(PackageManagerCore *core, const QString &name, const QString &version)
{
    auto *component = new Component(core);
    component->setValue(QStringLiteral("Name"), name);
    component->setValue(QStringLiteral("Version"), version);
    return component;
}

// count components under count / 100 roots. Within a root, the children form chains of
// scChainLength: each depends on the one before it, every third time with a version
// requirement; every 25th child depends automatically on the two children before it. With
// installed set, every component is installed and the first child of every chain also depends
// on "base", so removing "base" takes everything with it.
void buildTree(PackageManagerCore *core, int count, bool installed)
{
    if (installed) {
        Component *base = makeComponent(core, QStringLiteral("base"), QStringLiteral("1.0"));
        base->setInstalled();
        core->appendRootComponent(base);
    }
    const int roots = std::max(1, count / scChildrenPerRoot);
    for (int r = 0; r < roots; ++r) {
        const QString rootName = QStringLiteral("r%1").arg(r);
        Component *root = makeComponent(core, rootName, QStringLiteral("1.0"));
        for (int c = 1; c < scChildrenPerRoot; ++c) {
            const QString name = QStringLiteral("%1.c%2").arg(rootName).arg(c);
            Component *child = makeComponent(core, name, QStringLiteral("1.%1").arg(c));
            const int inChain = c % scChainLength;
            if (inChain > 1) {
                const QString previous = QStringLiteral("%1.c%2").arg(rootName).arg(c - 1);
                child->setValue(QStringLiteral("Dependencies"),
                                c % 3 == 0 ? previous + QStringLiteral("->=1.0") : previous);
            } else if (installed) {
                child->setValue(QStringLiteral("Dependencies"), QStringLiteral("base"));
            }
            if (c % 25 == 0) {
                child->setValue(
                    QStringLiteral("AutoDependOn"),
                    QStringLiteral("%1.c%2, %1.c%3").arg(rootName).arg(c - 1).arg(c - 2));
            }
            if (installed)
                child->setInstalled();
            root->appendComponent(child);
        }
        if (installed)
            root->setInstalled();
        core->appendRootComponent(root);
    }
    // Everything is selected but the automatic dependencies, which resolution has to find.
    for (Component *component : core->availableComponents()) {
        const bool automatic = !component->value(QStringLiteral("AutoDependOn")).isEmpty();
        component->setCheckState(automatic && !installed ? Qt::Unchecked : Qt::Checked);
    }
}

// Evicts the components from the processor caches. 1,000 components fit into them, 10,000 do
// not: without this, every run after the first at 1,000 would time work on cached data only, and
// the growth would measure the cache rather than the resolution. Each run starts cold, as after
// the user spent time on the selection page.
volatile char s_sink = 0; // read so that the compiler keeps the writes

void evictCaches()
{
    static std::vector<char> buffer(64 * 1024 * 1024);
    for (size_t i = 0; i < buffer.size(); i += 64)
        buffer[i] = char(buffer[i] + 1);
    s_sink = buffer[buffer.size() / 2];
}

double median(QVector<double> times)
{
    std::sort(times.begin(), times.end());
    return times.at(times.size() / 2);
}

double fastest(const QVector<double> &times)
{
    return *std::min_element(times.begin(), times.end());
}

// A package manager with every component of the tree installed, as the maintenance tool's
// record says.
std::unique_ptr<PackageManagerCore> removalEngine(int count, const QString &dir)
{
    auto core = KwTest::EngineFixture::engine(KwTest::EngineFixture::InstallerMarker, dir);
    core->setPackageManager();
    buildTree(core.get(), count, true);
    QStringList installed;
    for (const Component *component : core->availableComponents())
        installed.append(component->name());
    if (!KwTest::EngineFixture::writeInstalledRecord(
            core.get(), dir + QStringLiteral("/components.xml"), installed)) {
        std::fprintf(stderr, "cannot write components.xml\n");
    }
    return core;
}

struct Figures
{
    double installMs = 0;
    double installFastestMs = 0;
    int installed = 0;
    double removalMs = 0;
    double removalFastestMs = 0;
    int removed = 0;
};

Figures measure(int count, const QString &dir)
{
    Figures figures;
    QVector<double> times;
    {
        auto core = KwTest::EngineFixture::engine(KwTest::EngineFixture::InstallerMarker, dir);
        buildTree(core.get(), count, false);
        for (int run = 0; run < scRuns; ++run) {
            core->resetComponentsToUserCheckedState();
            core->componentsToInstallNeedsRecalculation();
            evictCaches();
            QElapsedTimer timer;
            timer.start();
            if (!core->calculateComponentsToInstall())
                std::fprintf(stderr, "failed: %s\n", qPrintable(core->componentsToInstallError()));
            times.append(timer.nsecsElapsed() / 1e6);
        }
        figures.installMs = median(times);
        figures.installFastestMs = fastest(times);
        figures.installed = core->orderedComponentsToInstall().count();
    }

    times.clear();
    {
        const auto core = removalEngine(count, dir);
        Component *base = core->componentByName(QStringLiteral("base"));
        for (int run = 0; run < scRuns; ++run) {
            core->resetComponentsToUserCheckedState();
            base->setCheckState(Qt::Unchecked);
            evictCaches();
            QElapsedTimer timer;
            timer.start();
            core->calculateComponentsToUninstall();
            times.append(timer.nsecsElapsed() / 1e6);
        }
        figures.removalMs = median(times);
        figures.removalFastestMs = fastest(times);
        figures.removed = core->componentsToUninstall().count();
    }
    return figures;
}

// One calculation on a tree of count components, for callgrind to count (--count-one).
int countOne(int count, const QString &what, const QString &dir)
{
    if (what == QLatin1String("install")) {
        auto core = KwTest::EngineFixture::engine(KwTest::EngineFixture::InstallerMarker, dir);
        buildTree(core.get(), count, false);
        return core->calculateComponentsToInstall() ? 0 : 1;
    }
    const auto core = removalEngine(count, dir);
    core->componentByName(QStringLiteral("base"))->setCheckState(Qt::Unchecked);
    core->calculateComponentsToUninstall();
    return 0;
}

// The instructions callgrind counts inside the calculation of one run of this program, or -1
// when valgrind is missing or the run failed.
qint64 instructions(int count, const QString &what, const QString &dir)
{
    const QString valgrind = QStandardPaths::findExecutable(QStringLiteral("valgrind"));
    if (valgrind.isEmpty())
        return -1;
    const QString function = what == QLatin1String("install")
        ? QStringLiteral("Pakmor::PackageManagerCore::calculateComponentsToInstall() const")
        : QStringLiteral("Pakmor::PackageManagerCore::calculateComponentsToUninstall() const");
    const QString out = dir + QStringLiteral("/callgrind.%1.%2").arg(what).arg(count);
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(valgrind,
                  { QStringLiteral("--tool=callgrind"), QStringLiteral("--collect-atstart=no"),
                    QStringLiteral("--toggle-collect=") + function,
                    QStringLiteral("--callgrind-out-file=") + out, QStringLiteral("-q"),
                    QCoreApplication::applicationFilePath(), QStringLiteral("--count-one"),
                    QString::number(count), what });
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        return -1;
    }
    QFile file(out);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.startsWith("totals:") || line.startsWith("summary:"))
            return line.split(' ').value(1).toLongLong();
    }
    return -1;
}

void print(int count, const Figures &f)
{
    std::printf("%-8d %10.2f %10.2f %8d %10.2f %10.2f %8d\n", count, f.installFastestMs,
                f.installMs, f.installed, f.removalFastestMs, f.removalMs, f.removed);
}

} // namespace

// Arguments: further component counts to time besides 1,000 and 10,000.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.value(1) == QLatin1String("--count-one"))
        return countOne(arguments.value(2).toInt(), arguments.value(3), dir.path());

    std::printf("resolution, %d runs each: fastest and median in ms\n", scRuns);
    std::printf("%-8s %10s %10s %8s %10s %10s %8s\n", "N", "install", "(median)", "listed",
                "removal", "(median)", "removed");
    for (int i = 1; i < argc; ++i) {
        const int count = QString::fromLocal8Bit(argv[i]).toInt();
        print(count, measure(count, dir.path()));
    }
    const Figures small = measure(1000, dir.path());
    const Figures large = measure(10000, dir.path());
    print(1000, small);
    print(10000, large);

    // The fastest run is the one least disturbed by other work on the machine.
    const double installGrowth = large.installFastestMs / std::max(small.installFastestMs, 0.001);
    const double removalGrowth = large.removalFastestMs / std::max(small.removalFastestMs, 0.001);
    std::printf("wall-clock growth 1,000 -> 10,000: install %.1fx, removal %.1fx\n", installGrowth,
                removalGrowth);

    const qint64 installSmall = instructions(1000, QStringLiteral("install"), dir.path());
    const qint64 installLarge = instructions(10000, QStringLiteral("install"), dir.path());
    const qint64 removalSmall = instructions(1000, QStringLiteral("removal"), dir.path());
    const qint64 removalLarge = instructions(10000, QStringLiteral("removal"), dir.path());
    if (installSmall <= 0 || installLarge <= 0 || removalSmall <= 0 || removalLarge <= 0) {
        std::printf("instructions: not counted (valgrind missing or its run failed)\n");
        return 1;
    }
    const double installWork = double(installLarge) / double(installSmall);
    const double removalWork = double(removalLarge) / double(removalSmall);
    std::printf("instructions (callgrind): install %lld -> %lld, removal %lld -> %lld\n",
                installSmall, installLarge, removalSmall, removalLarge);
    std::printf("instruction growth 1,000 -> 10,000: install %.1fx, removal %.1fx (goal <= 12x)\n",
                installWork, removalWork);
    return installWork <= 12 && removalWork <= 12 ? 0 : 1;
}
