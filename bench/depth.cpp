// The cost of one file at the bottom of a deep folder: an unattended installation of one
// component of 5,000 small files that all lie in one folder, once at depth 1 and once 60
// folders deep, and the removal of each installation through the maintenance tool it wrote,
// against tar -xf of the same files and rm -rf of what it made, run in the same program. The
// installation and removal act below the installation's folder without following any link, a
// folder at a time; what they cost per file must not grow with the depth more than the plain
// tools' does. Printed: CPU time (user and system, of the programs started) and wall time per
// file for each depth, and how much more the deep tree costs than the flat one.
// Goal: install plus removal at depth 60 within 1.5x the CPU at depth 1.
//
// usage: kw-bench-depth [--runs N] [--files N]   (the best of N runs counts; 3 by default)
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

// The better of two runs by the CPU time of the installation and removal.
DepthCosts better(const DepthCosts &a, const DepthCosts &b)
{
    if (!a.install.valid() || !a.removal.valid())
        return b;
    if (!b.install.valid() || !b.removal.valid())
        return a;
    DepthCosts best = (a.install + a.removal).cpuUs <= (b.install + b.removal).cpuUs ? a : b;
    const DepthCosts &other = &best == &a ? b : a;
    // The plain tools' best on their own.
    if ((other.tar + other.rm).cpuUs < (best.tar + best.rm).cpuUs) {
        best.tar = other.tar;
        best.rm = other.rm;
    }
    return best;
}

double perFile(qint64 us, int files)
{
    return double(us) / double(qMax(1, files));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const int runsAt = arguments.indexOf(QStringLiteral("--runs"));
    const int runs = runsAt > 0 ? qMax(1, arguments.value(runsAt + 1).toInt()) : 3;
    const int filesAt = arguments.indexOf(QStringLiteral("--files"));
    const int files = filesAt > 0 ? qMax(1, arguments.value(filesAt + 1).toInt()) : 5000;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    qputenv("TMPDIR", QFile::encodeName(dir.path()));
    qputenv("HOME", QFile::encodeName(dir.path()));

    QList<DepthCosts> results;
    for (const int depth : scDepths) {
        const QString folder = dir.path() + QStringLiteral("/depth%1").arg(depth);
        std::printf("depth %d: writing the kit (%d files of %lld bytes)...\n", depth, files,
                    scDepthFileSize);
        std::fflush(stdout);
        const QString installer = writeRepository(folder, depth, files)
            ? KwTest::createRunnerBundle(
                folder, QStringLiteral("Deep Kit"),
                KwTest::RepoBuilder::url(folder + QStringLiteral("/repository")),
                QStringLiteral(KW_UNATTENDED))
            : QString();
        if (installer.isEmpty())
            return 1;
        DepthCosts best;
        for (int run = 0; run < runs; ++run)
            best = better(best, measure(folder, installer));
        if (!best.install.valid() || !best.removal.valid() || !best.tar.valid()
            || !best.rm.valid()) {
            return 1;
        }
        const Cost ours = best.install + best.removal;
        const Cost plain = best.tar + best.rm;
        std::printf("depth %d, per file: installation %.1f us CPU (%.1f us wall), removal %.1f "
                    "us CPU (%.1f us wall); tar -xf %.1f us CPU, rm -rf %.1f us CPU; both %.1f "
                    "against %.1f us CPU (ratio %.2f)\n",
                    depth, perFile(best.install.cpuUs, files), perFile(best.install.wallUs, files),
                    perFile(best.removal.cpuUs, files), perFile(best.removal.wallUs, files),
                    perFile(best.tar.cpuUs, files), perFile(best.rm.cpuUs, files),
                    perFile(ours.cpuUs, files), perFile(plain.cpuUs, files),
                    double(ours.cpuUs) / double(qMax<qint64>(1, plain.cpuUs)));
        std::fflush(stdout);
        results.append(best);
    }
    const Cost shallow = results.first().install + results.first().removal;
    const Cost deep = results.last().install + results.last().removal;
    const Cost shallowPlain = results.first().tar + results.first().rm;
    const Cost deepPlain = results.last().tar + results.last().rm;
    std::printf("depth %d against depth %d: installation plus removal %.2f times the CPU (goal "
                "at most 1.50), %.2f times the wall time; tar -xf plus rm -rf %.2f times the "
                "CPU\n",
                scDepths[1], scDepths[0],
                double(deep.cpuUs) / double(qMax<qint64>(1, shallow.cpuUs)),
                double(deep.wallUs) / double(qMax<qint64>(1, shallow.wallUs)),
                double(deepPlain.cpuUs) / double(qMax<qint64>(1, shallowPlain.cpuUs)));
    return 0;
}
