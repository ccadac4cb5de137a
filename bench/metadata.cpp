// Time of the metadata fetch over all repositories for a generated repository of N components
// (each a metadata archive with a small script and a licence) served over HTTP by a local
// server in its own thread, against a lower bound measured in the same run: one curl process
// fetching the same files in parallel, then bsdtar unpacking each metadata archive (one process
// per archive, as many at once as there are cores). The job's own figure for the downloads alone
// is curl's: the bound is dominated by starting processes, which the job never does.
// Goals: at most 2x the bound at N = 1000, and at most 12x growth from N = 100 to 1000.
//
// Beside it, the whole remote fetch of the engine on the same repositories (the job, the update
// finder and the component tree, fetched afresh each run): at most 1.5x the job alone at
// N = 1000, and at most 12x growth from N = 100 to 1000.
#include "installer/config/settings.h"
#include "installer/core/getrepositoriesmetainfojob.h"
#include "installer/core/messageboxhandler.h"
#include "installer/core/packagemanagercore.h"
#include "installer/core/packagemanagercore_p.h"
#include "common/enginefixture.h"
#include "common/httptestserver.h"
#include "common/repobuilder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <memory>
#include <vector>

using KwTest::HttpTestServer;
using KwTest::RepoBuilder;
using KwTest::RepoPackage;

namespace {

const int Runs = 3;

struct Figures
{
    qint64 job = -1;
    qint64 tree = -1;
    qint64 curl = -1;
    qint64 bsdtar = -1;
    qint64 bound() const { return curl + bsdtar; }
};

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

// Fetches Updates.xml and every metadata archive with one curl process, in parallel.
qint64 runCurl(const QUrl &base, const QStringList &files, const QString &target)
{
    QDir().mkpath(target);
    QFile config(target + QStringLiteral("/curl.config"));
    if (!config.open(QIODevice::WriteOnly))
        return -1;
    for (int i = 0; i < files.size(); ++i) {
        config.write("url = \"" + base.toString().toUtf8() + '/' + files.at(i).toUtf8() + "\"\n");
        config.write("output = \"" + target.toUtf8() + "/f" + QByteArray::number(i) + "\"\n");
    }
    config.close();

    QElapsedTimer timer;
    timer.start();
    if (QProcess::execute(QStringLiteral("curl"),
                          { QStringLiteral("-s"), QStringLiteral("--no-progress-meter"),
                            QStringLiteral("-f"), QStringLiteral("--noproxy"), QStringLiteral("*"),
                            QStringLiteral("--parallel"), QStringLiteral("-K"), config.fileName() })
        != 0) {
        return -1;
    }
    return timer.elapsed();
}

// Unpacks every fetched metadata archive (all files but the first, Updates.xml), one bsdtar
// process per archive with as many running at once as the machine has cores: the job unpacks on
// a pool of that size too.
qint64 runBsdtar(const QString &downloads, int count, const QString &target)
{
    QDir().mkpath(target);
    const int width = qMax(1, QThread::idealThreadCount());
    QElapsedTimer timer;
    timer.start();
    for (int first = 1; first <= count; first += width) {
        std::vector<std::unique_ptr<QProcess>> batch;
        for (int i = first; i < first + width && i <= count; ++i) {
            batch.emplace_back(new QProcess);
            batch.back()->start(QStringLiteral("bsdtar"),
                                { QStringLiteral("-xf"),
                                  downloads + QStringLiteral("/f") + QString::number(i),
                                  QStringLiteral("-C"), target });
        }
        for (const auto &process : batch) {
            if (!process->waitForFinished(-1) || process->exitStatus() != QProcess::NormalExit
                || process->exitCode() != 0) {
                return -1;
            }
        }
    }
    return timer.elapsed();
}

Figures measure(HttpTestServer *server, const QString &root, int count)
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

    for (int run = 1; run <= Runs; ++run) {
        const qint64 job = runJob(core.get());
        const qint64 tree = runTreeFetch(core.get(), count);
        const QString scratch = root + QStringLiteral("/scratch");
        const qint64 curl = runCurl(url, files, scratch + QStringLiteral("/downloads"));
        const qint64 bsdtar = runBsdtar(scratch + QStringLiteral("/downloads"), count,
                                        scratch + QStringLiteral("/x"));
        QDir(scratch).removeRecursively();
        if (job < 0 || tree < 0 || curl < 0 || bsdtar < 0) {
            std::printf("N = %d, run %d failed (job %lld, tree %lld, curl %lld, bsdtar %lld)\n",
                        count, run, job, tree, curl, bsdtar);
            return Figures();
        }
        std::printf("N = %4d, run %d: job %5lld ms; curl --parallel %5lld ms + bsdtar %5lld ms "
                    "= bound %5lld ms; remote tree fetch %5lld ms\n",
                    count, run, job, curl, bsdtar, curl + bsdtar, tree);
        if (best.job < 0 || job < best.job)
            best.job = job;
        if (best.tree < 0 || tree < best.tree)
            best.tree = tree;
        if (best.curl < 0 || curl + bsdtar < best.bound()) {
            best.curl = curl;
            best.bsdtar = bsdtar;
        }
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Nothing may wait for an answer.
    Pakmor::MessageBoxHandler::instance()->setDefaultAction(Pakmor::MessageBoxHandler::AutoReject);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    // The job's folders and downloads go below the bench's own folder.
    qputenv("TMPDIR", QFile::encodeName(dir.path()));

    QThread serverThread;
    auto server = new HttpTestServer;
    server->moveToThread(&serverThread);
    serverThread.start();
    bool listening = false;
    QMetaObject::invokeMethod(server, "start", Qt::BlockingQueuedConnection,
                              Q_RETURN_ARG(bool, listening));
    if (!listening)
        return 1;

    const Figures small = measure(server, dir.path(), 100);
    const Figures large = measure(server, dir.path(), 1000);
    int result = 0;
    if (small.job < 0 || large.job < 0) {
        result = 1;
    } else {
        const double ratio = double(large.job) / double(qMax<qint64>(1, large.bound()));
        const double growth = double(large.job) / double(qMax<qint64>(1, small.job));
        std::printf("best N =  100: job %lld ms, bound %lld ms, ratio %.2f\n", small.job,
                    small.bound(), double(small.job) / double(qMax<qint64>(1, small.bound())));
        std::printf("best N = 1000: job %lld ms, bound %lld ms, ratio %.2f (goal at most 2.00)\n",
                    large.job, large.bound(), ratio);
        std::printf("growth 100 -> 1000: %.2fx (goal at most 12x)\n", growth);
        const double treeRatio = double(large.tree) / double(qMax<qint64>(1, large.job));
        const double treeGrowth = double(large.tree) / double(qMax<qint64>(1, small.tree));
        std::printf("remote tree fetch N =  100: %lld ms, %.2fx the job\n", small.tree,
                    double(small.tree) / double(qMax<qint64>(1, small.job)));
        std::printf("remote tree fetch N = 1000: %lld ms, %.2fx the job (goal at most 1.50)\n",
                    large.tree, treeRatio);
        std::printf("remote tree fetch growth 100 -> 1000: %.2fx (goal at most 12x)\n", treeGrowth);
    }

    QMetaObject::invokeMethod(server, "deleteLater");
    serverThread.quit();
    serverThread.wait();
    return result;
}
