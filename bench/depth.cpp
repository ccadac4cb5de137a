// The cost of one file at the bottom of a deep folder: an unattended installation of one
// component of 5,000 small files that all lie in one folder, once at depth 1 and once 60
// folders deep, and the removal of each installation through the maintenance tool it wrote,
// against tar -xf of the same files and rm -rf of what it made, run in the same program. The
// installation and removal act below the installation's folder without following any link, a
// folder at a time; what they cost per file must not grow with the depth more than the plain
// tools' does. Each round runs both depths one after the other, so that both meet the same
// load; printed per round: CPU time (user and system, of the programs started) and wall time
// per file for each depth, and how much more the deep tree costs than the flat one; then the
// medians of the rounds.
// Goal: install plus removal at depth 60 within 1.5x the CPU at depth 1.
//
// usage: kw-bench-depth [--runs N] [--files N]   (N rounds; 5 by default)
#include "common/benchfigures.h"
#include "common/payloadbuilder.h"
#include "common/repobuilder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <QElapsedTimer>
#include <QProcess>

#include <cstdio>
#include <sys/resource.h>

using KwTest::ratio;

namespace {

const int scDepths[] = { 1, 60 };
const qint64 scDepthFileSize = 64;

struct Cost
{
    qint64 wallUs = -1;
    qint64 cpuUs = -1;

    bool valid() const { return wallUs >= 0 && cpuUs >= 0; }
    Cost operator+(const Cost &other) const
    {
        return { wallUs + other.wallUs, cpuUs + other.cpuUs };
    }
};

qint64 microseconds(const timeval &time)
{
    return qint64(time.tv_sec) * 1000000 + time.tv_usec;
}

// Runs the program in folder and waits: its wall time and the CPU time it and its children
// used (this process's children's, before and after).
Cost spawnIn(const QStringList &command, const QString &folder = QString())
{
    struct rusage before = {};
    getrusage(RUSAGE_CHILDREN, &before);
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(command.first(), command.mid(1));
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(command.join(QLatin1Char(' '))));
        return {};
    }
    const qint64 wall = timer.nsecsElapsed() / 1000;
    struct rusage after = {};
    getrusage(RUSAGE_CHILDREN, &after);
    return { wall,
             microseconds(after.ru_utime) + microseconds(after.ru_stime)
                 - microseconds(before.ru_utime) - microseconds(before.ru_stime) };
}

// The folder the files lie in, depth folders below the installation, each named "d": what the
// depth costs, not the length of the names.
QString deepFolder(int depth)
{
    QStringList names;
    for (int level = 0; level < depth; ++level)
        names.append(QStringLiteral("d"));
    return names.join(QLatin1Char('/'));
}

// The repository of one component whose archive holds files files in deepFolder(depth), and a
// tar archive of the same files for the plain tools.
bool writeRepository(const QString &dir, int depth, int files)
{
    KwTest::RepoPackage package;
    package.name = QStringLiteral("deep.files");
    package.isDefault = QStringLiteral("true");
    QMap<QString, QByteArray> content;
    const QString folder = deepFolder(depth);
    for (int f = 0; f < files; ++f) {
        content.insert(folder + QStringLiteral("/file%1.bin").arg(f),
                       QByteArray(int(scDepthFileSize), char('a' + f % 26)));
    }
    package.archives.insert(QStringLiteral("data.7z"), content);
    KwTest::RepoBuilder repo;
    repo.addPackage(package);
    if (!repo.write(dir + QStringLiteral("/repository")))
        return false;
    // The same tree on disk, packed by tar for the plain tools.
    const QString tree = dir + QStringLiteral("/tree");
    for (auto it = content.cbegin(); it != content.cend(); ++it) {
        const QString path = tree + QLatin1Char('/') + it.key();
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(it.value()) != it.value().size())
            return false;
    }
    const bool packed = spawnIn({ QStringLiteral("tar"), QStringLiteral("-cf"),
                                  dir + QStringLiteral("/files.tar"), QStringLiteral("d") },
                                tree)
                            .valid();
    return QDir(tree).removeRecursively() && packed;
}

struct DepthCosts
{
    Cost install;
    Cost removal;
    Cost tar;
    Cost rm;
};

// One run at one depth: the installation and its removal, then tar -xf and rm -rf.
DepthCosts measure(const QString &dir, const QString &installer)
{
    DepthCosts costs;
    const QString target = dir + QStringLiteral("/installed");
    QDir(target).removeRecursively();
    costs.install
        = spawnIn({ installer, QStringLiteral("--all"), QStringLiteral("TargetDir=") + target });
    if (!costs.install.valid())
        return costs;
    costs.removal = spawnIn({ target + QStringLiteral("/maintain.app/Contents/MacOS/maintain") });
    if (QFileInfo::exists(target)) {
        std::fprintf(stderr, "the maintenance tool left %s behind\n", qPrintable(target));
        costs.removal = Cost();
    }
    const QString plain = dir + QStringLiteral("/plain");
    QDir().mkpath(plain);
    costs.tar = spawnIn({ QStringLiteral("tar"), QStringLiteral("-xf"),
                          dir + QStringLiteral("/files.tar"), QStringLiteral("-C"), plain });
    costs.rm = spawnIn({ QStringLiteral("rm"), QStringLiteral("-rf"), plain });
    return costs;
}

double perFile(qint64 us, int files)
{
    return double(us) / double(qMax(1, files));
}

// One round: both depths, each measured once.
struct Round
{
    DepthCosts depths[2];

    Cost ours(int depth) const { return depths[depth].install + depths[depth].removal; }
    Cost plain(int depth) const { return depths[depth].tar + depths[depth].rm; }
    double cpuRatio() const { return ratio(ours(1).cpuUs, ours(0).cpuUs); }
    double wallRatio() const { return ratio(ours(1).wallUs, ours(0).wallUs); }
    double plainRatio() const { return ratio(plain(1).cpuUs, plain(0).cpuUs); }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const int runsAt = arguments.indexOf(QStringLiteral("--runs"));
    const int runs = runsAt > 0 ? qMax(1, arguments.value(runsAt + 1).toInt()) : 5;
    const int filesAt = arguments.indexOf(QStringLiteral("--files"));
    const int files = filesAt > 0 ? qMax(1, arguments.value(filesAt + 1).toInt()) : 5000;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    qputenv("TMPDIR", QFile::encodeName(dir.path()));
    qputenv("HOME", QFile::encodeName(dir.path()));

    QString folders[2];
    QString installers[2];
    for (int i = 0; i < 2; ++i) {
        folders[i] = dir.path() + QStringLiteral("/depth%1").arg(scDepths[i]);
        std::printf("depth %d: writing the kit (%d files of %lld bytes)...\n", scDepths[i], files,
                    scDepthFileSize);
        std::fflush(stdout);
        installers[i] = writeRepository(folders[i], scDepths[i], files)
            ? KwTest::createRunnerBundle(
                folders[i], QStringLiteral("Deep Kit"),
                KwTest::RepoBuilder::url(folders[i] + QStringLiteral("/repository")),
                QStringLiteral(KW_UNATTENDED))
            : QString();
        if (installers[i].isEmpty())
            return 1;
    }

    QVector<Round> rounds;
    for (int run = 1; run <= runs; ++run) {
        const QByteArray loadBefore = KwTest::loadAverage();
        Round round;
        for (int i = 0; i < 2; ++i) {
            const DepthCosts costs = measure(folders[i], installers[i]);
            if (!costs.install.valid() || !costs.removal.valid() || !costs.tar.valid()
                || !costs.rm.valid()) {
                return 1;
            }
            const Cost ours = costs.install + costs.removal;
            const Cost plain = costs.tar + costs.rm;
            std::printf("round %d, depth %d, per file: installation %.1f us CPU (%.1f us wall), "
                        "removal %.1f us CPU (%.1f us wall); tar -xf %.1f us CPU, rm -rf %.1f "
                        "us CPU; both %.1f against %.1f us CPU (ratio %.2f)\n",
                        run, scDepths[i], perFile(costs.install.cpuUs, files),
                        perFile(costs.install.wallUs, files), perFile(costs.removal.cpuUs, files),
                        perFile(costs.removal.wallUs, files), perFile(costs.tar.cpuUs, files),
                        perFile(costs.rm.cpuUs, files), perFile(ours.cpuUs, files),
                        perFile(plain.cpuUs, files), ratio(ours.cpuUs, plain.cpuUs));
            round.depths[i] = costs;
        }
        std::printf("round %d: depth %d against depth %d: installation plus removal %.2f times "
                    "the CPU, %.2f times the wall time; tar -xf plus rm -rf %.2f times the CPU; "
                    "load %s-%s\n",
                    run, scDepths[1], scDepths[0], round.cpuRatio(), round.wallRatio(),
                    round.plainRatio(), loadBefore.constData(), KwTest::loadAverage().constData());
        std::fflush(stdout);
        rounds.append(round);
    }

    // The median of one figure, or of one ratio, over the rounds.
    const auto of = [&rounds](auto figure) {
        return KwTest::medianOf(rounds, figure);
    };
    std::printf("medians of %d rounds:\n", runs);
    for (int i = 0; i < 2; ++i) {
        std::printf("depth %d, per file: installation plus removal %.1f us CPU, tar -xf plus rm "
                    "-rf %.1f us CPU\n",
                    scDepths[i],
                    of([i, files](const Round &r) { return perFile(r.ours(i).cpuUs, files); }),
                    of([i, files](const Round &r) { return perFile(r.plain(i).cpuUs, files); }));
    }
    std::printf("depth %d against depth %d: installation plus removal %.2f times the CPU (goal "
                "at most 1.50), %.2f times the wall time; tar -xf plus rm -rf %.2f times the "
                "CPU; load now %s\n",
                scDepths[1], scDepths[0], of([](const Round &r) { return r.cpuRatio(); }),
                of([](const Round &r) { return r.wallRatio(); }),
                of([](const Round &r) { return r.plainRatio(); }),
                KwTest::loadAverage().constData());
    return 0;
}
