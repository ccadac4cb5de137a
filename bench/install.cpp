// An unattended installation of a generated SDK-sized repository (20 components, 10,000 files,
// 320 MB unpacked, incompressible) over HTTP from a local server in its own thread into an
// empty folder, against a lower bound measured in the same round: curl fetching every archive
// and its .sha1, sha1sum -c, then bsdtar -xf of each archive into one folder, one program after
// the other. Then the removal of that installation through the maintenance tool it wrote,
// against rm -rf of the bound's folder, and the time from starting the tool to the first file
// it removes (watched with inotify). The same on a tenth of the repository shows how peak
// memory grows with its size. Wall and CPU time (user and system, of the program and the
// children it waited for) of each, every round; the summary takes the median of the rounds.
// Goals: installation at most 1.2x the bound's wall time; removal at most 1.5x rm -rf's wall
// time and 2x its CPU time; the maintenance tool's first removal at most 100 ms after its
// start; peak memory of the whole repository within 1.2x of that of the tenth. Every round
// prints the machine's load average beside its figures.
//
// usage: kw-bench-install [--runs N]   (N measured rounds of the full size; 5 by default)
#include "common/benchfigures.h"
#include "common/httptestserver.h"
#include "common/serverthread.h"
#include "common/payloadbuilder.h"
#include "common/repobuilder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <QDirIterator>

#include <cstdio>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

using KwTest::HttpTestServer;
using KwTest::ratio;
using KwTest::RepoBuilder;

namespace {

const int Components = 20;
const int FilesPerComponent = 500;
const qint64 FileSize = 32 * 1024;

struct Run
{
    qint64 ms = -1;
    long peakKiB = 0;
    // User and system time of the program and the children it waited for.
    qint64 cpuMs = 0;
};

// Runs the program and waits; the figures are its wall time and its own peak resident size.
// With watched set (an inotify descriptor watching folders), firstEventMs receives the time
// from the start to the first event there, or stays -1.
Run spawn(const QStringList &command, int watched = -1, qint64 *firstEventMs = nullptr)
{
    std::vector<QByteArray> storage;
    for (const QString &argument : command)
        storage.push_back(QFile::encodeName(argument));
    std::vector<char *> argv;
    for (QByteArray &argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return {};
    int status = 0;
    struct rusage usage = {};
    bool reaped = false;
    if (watched >= 0 && firstEventMs) {
        struct pollfd events = { watched, POLLIN, 0 };
        while (*firstEventMs < 0) {
            const pid_t done = wait4(pid, &status, WNOHANG, &usage);
            if (done != 0) {
                reaped = done == pid;
                break;
            }
            if (poll(&events, 1, 2) > 0)
                *firstEventMs = timer.elapsed();
        }
    }
    if (!reaped && wait4(pid, &status, 0, &usage) != pid) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(command.join(QLatin1Char(' '))));
        return {};
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(command.join(QLatin1Char(' '))));
        return {};
    }
    const qint64 cpuUs = qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000
        + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    return { timer.elapsed(), usage.ru_maxrss, cpuUs / 1000 };
}

struct Repository
{
    QString dir;
    QStringList archives; // relative paths of the data archives
};

// Written by a child process (this program with --write-repository): a process's peak
// memory counts for the programs it starts, so the bench itself must never hold the generated
// data.
bool writeRepository(const QString &dir, int filesPerComponent, Repository *repository)
{
    if (spawn({ QCoreApplication::applicationFilePath(), QStringLiteral("--write-repository"), dir,
                QString::number(filesPerComponent) })
            .ms
        < 0) {
        return false;
    }
    repository->dir = dir;
    for (int p = 0; p < Components; ++p)
        repository->archives.append(QStringLiteral("sdk.p%1/1.0.0data0.7z").arg(p));
    return true;
}

int writeRepositoryProcess(const QString &dir, int filesPerComponent)
{
    RepoBuilder repo;
    repo.setChecksum(true);
    repo.addGeneratedPackages(QStringLiteral("sdk"), Components, 1, filesPerComponent, FileSize);
    return repo.write(dir) ? 0 : 1;
}

// The bound's wall time; its programs' CPU time goes to cpuMs.
qint64 runBound(const QUrl &url, const Repository &repository, const QString &scratch,
                const QString &target, qint64 *cpuMs)
{
    *cpuMs = 0;
    const auto counted = [cpuMs](const Run &run) {
        *cpuMs += run.cpuMs;
        return run.ms;
    };
    const QString downloads = scratch + QStringLiteral("/downloads");
    QDir().mkpath(downloads);
    QDir().mkpath(target);
    QFile curlConfig(scratch + QStringLiteral("/curl.cfg"));
    QFile checks(downloads + QStringLiteral("/checks.sha1"));
    if (!curlConfig.open(QIODevice::WriteOnly) || !checks.open(QIODevice::WriteOnly))
        return -1;
    for (int i = 0; i < repository.archives.size(); ++i) {
        for (const QString &suffix : { QString(), QStringLiteral(".sha1") }) {
            const QString file = QStringLiteral("a%1.7z%2").arg(i).arg(suffix);
            curlConfig.write("url = \"" + url.toEncoded() + '/' + repository.archives.at(i).toUtf8()
                             + suffix.toUtf8() + "\"\n");
            curlConfig.write("output = \"" + QFile::encodeName(downloads + '/' + file) + "\"\n");
        }
    }
    curlConfig.close();

    QElapsedTimer timer;
    timer.start();
    if (counted(spawn({ QStringLiteral("curl"), QStringLiteral("-sS"), QStringLiteral("--fail"),
                        QStringLiteral("-K"), curlConfig.fileName() }))
        < 0) {
        return -1;
    }
    for (int i = 0; i < repository.archives.size(); ++i) {
        QFile sha1(downloads + QStringLiteral("/a%1.7z.sha1").arg(i));
        if (!sha1.open(QIODevice::ReadOnly))
            return -1;
        checks.write(sha1.readAll().trimmed() + "  " + QFile::encodeName(downloads) + "/a"
                     + QByteArray::number(i) + ".7z\n");
    }
    checks.close();
    if (counted(spawn({ QStringLiteral("sha1sum"), QStringLiteral("-c"), QStringLiteral("--quiet"),
                        checks.fileName() }))
        < 0) {
        return -1;
    }
    for (int i = 0; i < repository.archives.size(); ++i) {
        if (counted(spawn({ QStringLiteral("bsdtar"), QStringLiteral("-xf"),
                            downloads + QStringLiteral("/a%1.7z").arg(i), QStringLiteral("-C"),
                            target }))
            < 0) {
            return -1;
        }
    }
    return timer.elapsed();
}

struct Figures
{
    Run install;
    qint64 bound = -1;
    qint64 boundCpuMs = 0;
    Run removal;
    qint64 firstRemoval = -1;
    Run rmrf;
};

// An inotify descriptor watching every folder of the installation for removed entries, so
// that the first file the maintenance tool removes shows wherever it is; -1 when it fails.
int watchInstallation(const QString &target)
{
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return -1;
    if (inotify_add_watch(fd, QFile::encodeName(target).constData(), IN_DELETE) < 0) {
        close(fd);
        return -1;
    }
    QDirIterator folders(target, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                         QDirIterator::Subdirectories);
    while (folders.hasNext())
        inotify_add_watch(fd, QFile::encodeName(folders.next()).constData(), IN_DELETE);
    return fd;
}

Figures measure(HttpTestServer *server, const QString &root, const QString &name,
                const Repository &repository)
{
    Figures figures;
    const QString urlPath = QLatin1Char('/') + name;
    server->serveFolder(urlPath, repository.dir);
    const QUrl url = server->url(urlPath);
    const QString work = root + QLatin1Char('/') + name + QStringLiteral("-run");
    QDir(work).removeRecursively();
    const QString installer = KwTest::createRunnerBundle(work, QStringLiteral("Bench Kit"), url,
                                                         QStringLiteral(KW_UNATTENDED));
    if (installer.isEmpty())
        return figures;

    const QString target = work + QStringLiteral("/installed");
    figures.install
        = spawn({ installer, QStringLiteral("--all"), QStringLiteral("TargetDir=") + target });
    const QString scratch = work + QStringLiteral("/bound");
    const QString boundTarget = scratch + QStringLiteral("/x");
    figures.bound = runBound(url, repository, scratch, boundTarget, &figures.boundCpuMs);
    if (figures.install.ms < 0 || figures.bound < 0)
        return figures;

    const QString tool = target + QStringLiteral("/maintain.app/Contents/MacOS/maintain");
    const int watched = watchInstallation(target);
    figures.removal = spawn({ tool }, watched, &figures.firstRemoval);
    if (watched >= 0)
        close(watched);
    if (QFileInfo::exists(target)) {
        std::fprintf(stderr, "the maintenance tool left %s behind\n", qPrintable(target));
        figures.removal = Run();
    }
    figures.rmrf = spawn({ QStringLiteral("rm"), QStringLiteral("-rf"), boundTarget });
    QDir(work).removeRecursively();
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.value(1) == QStringLiteral("--write-repository"))
        return writeRepositoryProcess(arguments.value(2), arguments.value(3).toInt());
    const int runsAt = arguments.indexOf(QStringLiteral("--runs"));
    const int runs = runsAt > 0 ? qMax(1, arguments.value(runsAt + 1).toInt()) : 5;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    // The installer's downloads and its home go below the bench's own folder.
    qputenv("TMPDIR", QFile::encodeName(dir.path()));
    qputenv("HOME", QFile::encodeName(dir.path()));

    std::printf("writing the repositories (%d components, %d and %d files of %lld KiB)...\n",
                Components, Components * FilesPerComponent / 10, Components * FilesPerComponent,
                FileSize / 1024);
    std::fflush(stdout);
    Repository tenth;
    Repository full;
    if (!writeRepository(dir.path() + QStringLiteral("/tenth"), FilesPerComponent / 10, &tenth)
        || !writeRepository(dir.path() + QStringLiteral("/full"), FilesPerComponent, &full)) {
        return 1;
    }

    KwTest::ServerThread serverThread;
    HttpTestServer *const server = serverThread.server();
    if (!serverThread.start())
        return 1;

    int result = 0;
    const Figures small = measure(server, dir.path(), QStringLiteral("tenth"), tenth);
    if (small.install.ms >= 0) {
        std::printf("tenth: installation %lld ms, bound %lld ms; removal %lld ms (first file "
                    "removed after %lld ms), rm -rf %lld ms; peak %ld KiB; load %s\n",
                    small.install.ms, small.bound, small.removal.ms, small.firstRemoval,
                    small.rmrf.ms, small.install.peakKiB, KwTest::loadAverage().constData());
        std::fflush(stdout);
    }
    // Each round's ratios: the bound and rm -rf ran under the same load as the installer.
    QVector<Figures> rounds;
    for (int run = 1; run <= runs; ++run) {
        const QByteArray loadBefore = KwTest::loadAverage();
        const Figures figures = measure(server, dir.path(), QStringLiteral("full"), full);
        if (figures.install.ms < 0 || figures.bound < 0 || figures.removal.ms < 0
            || figures.rmrf.ms < 0) {
            result = 1;
            break;
        }
        std::printf("round %d: installation %lld ms, bound %lld ms (ratio %.2f); CPU %lld ms "
                    "against %lld ms (ratio %.2f); removal %lld ms (first file removed after %lld "
                    "ms), rm -rf %lld ms (ratio %.2f); CPU %lld ms against %lld ms (ratio %.2f); "
                    "peak %ld KiB; load %s-%s\n",
                    run, figures.install.ms, figures.bound,
                    ratio(figures.install.ms, figures.bound), figures.install.cpuMs,
                    figures.boundCpuMs, ratio(figures.install.cpuMs, figures.boundCpuMs),
                    figures.removal.ms, figures.firstRemoval, figures.rmrf.ms,
                    ratio(figures.removal.ms, figures.rmrf.ms), figures.removal.cpuMs,
                    figures.rmrf.cpuMs, ratio(figures.removal.cpuMs, figures.rmrf.cpuMs),
                    figures.install.peakKiB, loadBefore.constData(),
                    KwTest::loadAverage().constData());
        std::fflush(stdout);
        rounds.append(figures);
    }
    // The median of one figure, or of one ratio, over the rounds.
    const auto of = [&rounds](auto figure) {
        return KwTest::medianOf(rounds, figure);
    };
    long peakKiB = 0;
    for (const Figures &round : qAsConst(rounds))
        peakKiB = qMax(peakKiB, round.install.peakKiB);
    if (small.install.ms < 0)
        result = 1;
    if (result == 0) {
        std::printf("medians of %d rounds:\n", runs);
        std::printf(
            "installation against curl, sha1sum -c and bsdtar -xf one after the other: wall time "
            "%.0f ms against %.0f ms, ratio %.2f (goal at most 1.20); CPU %.0f ms against %.0f "
            "ms, ratio %.2f\n",
            of([](const Figures &f) { return double(f.install.ms); }),
            of([](const Figures &f) { return double(f.bound); }),
            of([](const Figures &f) { return ratio(f.install.ms, f.bound); }),
            of([](const Figures &f) { return double(f.install.cpuMs); }),
            of([](const Figures &f) { return double(f.boundCpuMs); }),
            of([](const Figures &f) { return ratio(f.install.cpuMs, f.boundCpuMs); }));
        std::printf(
            "removal through the maintenance tool against rm -rf: wall time %.0f ms against "
            "%.0f ms, ratio %.2f (goal at most 1.50); CPU %.0f ms against %.0f ms, ratio %.2f "
            "(goal at most 2.00)\n",
            of([](const Figures &f) { return double(f.removal.ms); }),
            of([](const Figures &f) { return double(f.rmrf.ms); }),
            of([](const Figures &f) { return ratio(f.removal.ms, f.rmrf.ms); }),
            of([](const Figures &f) { return double(f.removal.cpuMs); }),
            of([](const Figures &f) { return double(f.rmrf.cpuMs); }),
            of([](const Figures &f) { return ratio(f.removal.cpuMs, f.rmrf.cpuMs); }));
        std::printf("maintenance tool: first file removed %.0f ms after its start (goal at most "
                    "100 ms)\n",
                    of([](const Figures &f) { return double(f.firstRemoval); }));
        std::printf("peak memory of the installer: %ld KiB for the tenth, %ld KiB for the whole "
                    "repository (the largest of the rounds), ratio %.2f (goal at most 1.20)\n",
                    small.install.peakKiB, peakKiB,
                    double(peakKiB) / double(qMax(1L, small.install.peakKiB)));
        std::printf("load now %s\n", KwTest::loadAverage().constData());
    }

    QMetaObject::invokeMethod(server, "deleteLater");
    return result;
}
