// Time of the metadata fetch over all repositories for a generated repository of N components
// (each a metadata archive with a small script and a licence) served over HTTP by a local
// server in its own thread, against a lower bound measured in the same run: one curl process
// fetching the same files in parallel, then one 7z process unpacking every metadata archive.
// Goals: the job at most 1.5x the bound at N = 1,000.
//
// Beside it, the whole remote fetch of the engine on the same repositories (the job, the update
// finder and the component tree with every script loaded, fetched afresh each run): at most 1.5x
// the job alone at N = 1,000. Job and tree may grow at most 12x from one size to the next ten
// times as large: 100 -> 1,000, and 1,000 -> 10,000 when the larger size takes under a minute.
//
// The tree cannot be built faster than one script engine per component with a script is made:
// each run also times making that many bare engines, each evaluating a script like the
// components' own, and prints it beside the tree.
//
// Every run prints the machine's load average beside its figures: the machine is shared, and
// the figures of one run are only compared with the bound measured in the same run.
//
// usage: kw-bench-metadata [--runs N] [--sizes 100,1000,...]
#include "installer/config/settings.h"
#include "installer/core/getrepositoriesmetainfojob.h"
#include "installer/core/messageboxhandler.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/packagemanagercore_p.h"
#include "common/enginefixture.h"
#include "common/httptestserver.h"
#include "common/serverthread.h"
#include "common/repobuilder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScriptEngine>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <vector>

using KwTest::HttpTestServer;
using KwTest::RepoBuilder;
using KwTest::RepoPackage;

namespace {

// A larger size is measured when this size's runs project to less than this.
const qint64 LargerSizeBudgetMs = 60 * 1000;

// Processor time of this process so far, all threads, in milliseconds: beside the wall time
// it tells whether a step computes or waits.
qint64 cpuMs()
{
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return (qint64(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

struct Figures
{
    qint64 job = -1;
    qint64 tree = -1;
    qint64 curl = -1;
    qint64 unpack = -1;
    qint64 engines = -1;
    qint64 bound() const { return curl + unpack; }
};

// The one-minute load average, printed beside every run.
QByteArray load()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return "?";
    return file.readAll().split(' ').value(0);
}

bool writeRepository(const QString &dir, int count)
{
    RepoBuilder repo;
    for (int i = 0; i < count; ++i) {
        RepoPackage package;
        package.name = QStringLiteral("sdk.component%1").arg(i);
        package.scriptName = QStringLiteral("installscript.qs");
        package.script
            = "function Component() {\n    // component " + QByteArray::number(i) + "\n}\n";
        package.licenses.insert(
            QStringLiteral("License"),
            { QStringLiteral("license.txt"),
              QByteArray("Permission is granted to use this component.\n").repeated(20) });
        repo.addPackage(package);
    }
    return repo.write(dir);
}

// Milliseconds from the start of the job to its end, or -1 when it failed.
qint64 runJob(Pakmor::PackageManagerCore *core)
{
    Pakmor::GetRepositoriesMetaInfoJob *job
        = Pakmor::PackageManagerCorePrivate::get(core)->m_repoMetaInfoJob;
    job->reset();
    QElapsedTimer timer;
    timer.start();
    job->start();
    job->waitForFinished();
    const qint64 elapsed = timer.elapsed();
    if (job->error() != 0) {
        std::fprintf(stderr, "job failed: %s\n", qPrintable(job->errorString()));
        return -1;
    }
    if (job->temporaryDirectories().size() != 1)
        return -1;
    return elapsed;
}

// Milliseconds of a whole remote fetch that asks the repository again, or -1 when it failed or
// did not make one root component per package.
qint64 runTreeFetch(Pakmor::PackageManagerCore *core, int count)
{
    // Drops what the last fetch kept.
    core->networkSettingsChanged();
    QElapsedTimer timer;
    timer.start();
    const bool fetched = core->fetchRemotePackagesTree();
    const qint64 elapsed = timer.elapsed();
    if (!fetched || core->rootComponentCount() != count) {
        std::fprintf(stderr, "tree fetch failed: %s\n", qPrintable(core->error()));
        return -1;
    }
    return elapsed;
}

// Milliseconds to make count script engines, each evaluating a small script that defines and
// constructs a Component, and to delete them again: what the tree spends on engines alone.
qint64 runEngines(int count)
{
    QElapsedTimer timer;
    timer.start();
    std::vector<std::unique_ptr<QScriptEngine>> engines;
    engines.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        engines.push_back(std::make_unique<QScriptEngine>());
        engines.back()->evaluate(QStringLiteral("function Component() {\n    // component %1\n}\n"
                                                "new Component();\n")
                                     .arg(i));
    }
    engines.clear();
    return timer.elapsed();
}

bool runProcess(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed\n", qPrintable(program));
        return false;
    }
    return true;
}

// Fetches Updates.xml and every metadata archive with one curl process, in parallel; the
// archives land as m<i>.7z, listed in archives.txt for the unpacking.
qint64 runCurl(const QUrl &base, const QStringList &files, const QString &target)
{
    QDir().mkpath(target);
    QFile config(target + QStringLiteral("/curl.config"));
    QFile list(target + QStringLiteral("/archives.txt"));
    if (!config.open(QIODevice::WriteOnly) || !list.open(QIODevice::WriteOnly))
        return -1;
    for (int i = 0; i < files.size(); ++i) {
        const QByteArray output = i == 0 ? target.toUtf8() + "/Updates.xml"
                                         : target.toUtf8() + "/m" + QByteArray::number(i) + ".7z";
        config.write("url = \"" + base.toString().toUtf8() + '/' + files.at(i).toUtf8() + "\"\n");
        config.write("output = \"" + output + "\"\n");
        if (i > 0)
            list.write(output + '\n');
    }
    config.close();
    list.close();

    QElapsedTimer timer;
    timer.start();
    if (!runProcess(QStringLiteral("curl"),
                    { QStringLiteral("-s"), QStringLiteral("--no-progress-meter"),
                      QStringLiteral("-f"), QStringLiteral("--noproxy"), QStringLiteral("*"),
                      QStringLiteral("--parallel"), QStringLiteral("-K"), config.fileName() })) {
        return -1;
    }
    return timer.elapsed();
}

// Unpacks every fetched metadata archive with one 7z process.
qint64 runUnpack(const QString &downloads, const QString &target)
{
    QDir().mkpath(target);
    QElapsedTimer timer;
    timer.start();
    if (!runProcess(QStringLiteral("7z"),
                    { QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-bd"),
                      QStringLiteral("-an"),
                      QStringLiteral("-ai@") + downloads + QStringLiteral("/archives.txt"),
                      QStringLiteral("-o") + target })) {
        return -1;
    }
    return timer.elapsed();
}

Figures measure(HttpTestServer *server, const QString &root, int count, int runs)
{
    Figures best;
    const QString repoDir = root + QStringLiteral("/repo%1").arg(count);
    if (!writeRepository(repoDir, count))
        return best;
    const QString urlPath = QStringLiteral("/repo%1").arg(count);
    server->serveFolder(urlPath, repoDir);
    const QUrl url = server->url(urlPath);

    QStringList files = { QStringLiteral("Updates.xml") };
    for (int i = 0; i < count; ++i)
        files.append(QStringLiteral("sdk.component%1/1.0.0meta.7z").arg(i));

    auto core = KwTest::EngineFixture::engine(KwTest::EngineFixture::InstallerMarker,
                                              root + QStringLiteral("/target"));
    core->settings().setDefaultRepositories({ Pakmor::Repository(url, true) });

    for (int run = 1; run <= runs; ++run) {
        const QByteArray loadBefore = load();
        const qint64 cpuBefore = cpuMs();
        const qint64 job = runJob(core.get());
        const qint64 jobCpu = cpuMs() - cpuBefore;
        const qint64 tree = runTreeFetch(core.get(), count);
        const qint64 treeCpu = cpuMs() - cpuBefore - jobCpu;
        const qint64 engines = runEngines(count);
        const QString scratch = root + QStringLiteral("/scratch");
        const qint64 curl = runCurl(url, files, scratch + QStringLiteral("/downloads"));
        const qint64 unpack = curl < 0
            ? -1
            : runUnpack(scratch + QStringLiteral("/downloads"), scratch + QStringLiteral("/x"));
        QDir(scratch).removeRecursively();
        if (job < 0 || tree < 0 || curl < 0 || unpack < 0) {
            std::printf("N = %d, run %d failed (job %lld, tree %lld, curl %lld, 7z %lld)\n", count,
                        run, job, tree, curl, unpack);
            return Figures();
        }
        std::printf("N = %5d, run %d: job %6lld ms (cpu %lld ms); curl --parallel %5lld ms + 7z x "
                    "%5lld ms = bound %6lld ms (job %.2fx); remote tree %6lld ms (cpu %lld ms, "
                    "%.2fx the job; %d bare script engines alone %lld ms); load %s-%s\n",
                    count, run, job, jobCpu, curl, unpack, curl + unpack,
                    double(job) / double(qMax<qint64>(1, curl + unpack)), tree, treeCpu,
                    double(tree) / double(qMax<qint64>(1, job)), count, engines,
                    loadBefore.constData(), load().constData());
        std::fflush(stdout);
        if (best.job < 0 || job < best.job)
            best.job = job;
        if (best.tree < 0 || tree < best.tree)
            best.tree = tree;
        if (best.engines < 0 || engines < best.engines)
            best.engines = engines;
        if (best.curl < 0 || curl + unpack < best.bound()) {
            best.curl = curl;
            best.unpack = unpack;
        }
    }
    return best;
}

double ratio(qint64 a, qint64 b)
{
    return double(a) / double(qMax<qint64>(1, b));
}

// The bench's own figures are all it prints: the job's and the engine's debug lines would
// bury them.
void quietHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quietHandler);
    const QStringList arguments = QCoreApplication::arguments();
    const int runsAt = arguments.indexOf(QStringLiteral("--runs"));
    const int runs = runsAt > 0 ? qMax(1, arguments.value(runsAt + 1).toInt()) : 3;
    QList<int> sizes = { 100, 1000 };
    bool growing = true;
    const int sizesAt = arguments.indexOf(QStringLiteral("--sizes"));
    if (sizesAt > 0) {
        sizes.clear();
        growing = false;
        for (const QString &size : arguments.value(sizesAt + 1).split(QLatin1Char(',')))
            sizes.append(qMax(1, size.toInt()));
    }

    // Nothing may wait for an answer.
    Pakmor::MessageBoxHandler::instance()->setDefaultAction(Pakmor::MessageBoxHandler::AutoReject);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    // The job's folders and downloads go below the bench's own folder.
    qputenv("TMPDIR", QFile::encodeName(dir.path()));

    KwTest::ServerThread serverThread;
    HttpTestServer *const server = serverThread.server();
    if (!serverThread.start())
        return 1;

    int result = 0;
    QList<QPair<int, Figures>> measured;
    for (int i = 0; i < sizes.size(); ++i) {
        const int count = sizes.at(i);
        // The largest size is measured once: it is there for the growth.
        const Figures figures = measure(server, dir.path(), count, i == 2 && growing ? 1 : runs);
        if (figures.job < 0) {
            result = 1;
            break;
        }
        measured.append({ count, figures });
        // Ten times as many components, measured once, should take under a minute.
        if (growing && i == sizes.size() - 1 && sizes.size() == 2
            && 10 * (figures.job + figures.tree + figures.bound()) < LargerSizeBudgetMs) {
            sizes.append(count * 10);
        }
    }

    if (result == 0) {
        std::printf("best of each size (load %s now):\n", load().constData());
        for (int i = 0; i < measured.size(); ++i) {
            const int count = measured.at(i).first;
            const Figures &f = measured.at(i).second;
            std::printf(
                "N = %5d: job %6lld ms, bound %6lld ms, ratio %.2f%s; remote tree %6lld ms, "
                "%.2fx the job%s; script engines alone %lld ms, %.2fx the job\n",
                count, f.job, f.bound(), ratio(f.job, f.bound()),
                count == 1000 ? " (goal at most 1.50)" : "", f.tree, ratio(f.tree, f.job),
                count == 1000 ? " (goal at most 1.50)" : "", f.engines, ratio(f.engines, f.job));
            if (i > 0) {
                const Figures &previous = measured.at(i - 1).second;
                std::printf("growth %d -> %d: job %.2fx, remote tree %.2fx, bound %.2fx (goal "
                            "for job and tree at most 12x for ten times as many)\n",
                            measured.at(i - 1).first, count, ratio(f.job, previous.job),
                            ratio(f.tree, previous.tree), ratio(f.bound(), previous.bound()));
            }
        }
    }

    QMetaObject::invokeMethod(server, "deleteLater");
    return result;
}
