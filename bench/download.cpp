// Throughput of an HTTP download with SHA-1 verification through HttpDownloader, against curl
// writing the same file followed by sha1sum. Both fetch a 256 MiB file from a local server that
// runs in its own thread.
#include "updater/downloads/httpdownloader.h"
#include "common/httptestserver.h"
#include "common/serverthread.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

using KwTest::HttpTestServer;
using VexoUpdater::HttpDownloader;

namespace {

// Writes 256 MiB of random data while hashing it, serves that file from a test server on its own
// thread, and then times HttpDownloader and curl plus sha1sum one after the other in each of the
// runs. Both are checked against the same expected SHA-1, and any failure ends the program with 1.
// The fastest time of each counts, and the result is printed as their throughput ratio.
const qint64 FileSize = 256 * 1024 * 1024;
const int Runs = 3;

double megabytesPerSecond(qint64 bytes, qint64 ms)
{
    // Counts MB in decimal, so 268,435,456 bytes in 2,000 ms gives 134.2 MB/s; a time of zero
    // gives 0 instead of a division by zero.
    return ms > 0 ? (double(bytes) / 1e6) / (double(ms) / 1000.0) : 0.0;
}

// Milliseconds for download and verification, or -1 on failure.
qint64 runDownloader(const QUrl &url, const QByteArray &sha1)
{
    HttpDownloader downloader;
    downloader.setUrl(url);
    downloader.setSha1Sum(sha1);
    QEventLoop loop;
    bool ok = false;
    // Only the completed signal sets ok. An abort just leaves the loop, so the function returns
    // -1. Both are connected before download() is called.
    QObject::connect(&downloader, &HttpDownloader::downloadCompleted, &loop, [&] {
        ok = true;
        loop.quit();
    });
    QObject::connect(&downloader, &HttpDownloader::downloadAborted, &loop,
                     [&](const QString &error) {
                         std::fprintf(stderr, "download failed: %s\n", qPrintable(error));
                         loop.quit();
                     });
    QElapsedTimer timer;
    timer.start();
    downloader.download();
    // Blocks until one of the two signals quits the loop, so the measured time covers both the
    // download and the downloader's SHA-1 check.
    loop.exec();
    const qint64 elapsed = timer.elapsed();
    return ok ? elapsed : -1;
}

qint64 runCurl(const QUrl &url, const QString &target, const QByteArray &sha1)
{
    QElapsedTimer timer;
    timer.start();
    // --noproxy * makes curl connect straight to the local server even when proxy variables are
    // set. Any nonzero exit returns -1 before sha1sum runs.
    if (QProcess::execute(QStringLiteral("curl"),
                          { QStringLiteral("-s"), QStringLiteral("--noproxy"), QStringLiteral("*"),
                            QStringLiteral("-o"), target, url.toString() })
        != 0) {
        return -1;
    }
    QProcess sum;
    sum.start(QStringLiteral("sha1sum"), { target });
    sum.waitForFinished(-1);
    // The time is read after sha1sum finishes but before the file is removed, so the deletion is
    // not part of the figure.
    const qint64 elapsed = timer.elapsed();
    QFile::remove(target);
    // sha1sum's output begins with the hex digest, so a prefix match against the expected hex is
    // enough to check it.
    if (!sum.readAllStandardOutput().startsWith(sha1.toHex()))
        return -1;
    return elapsed;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("payload.bin"));

    // Incompressible data, so no layer can take a shortcut.
    QCryptographicHash hash(QCryptographicHash::Sha1);
    {
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        // A 1 MiB block is filled as 262,144 random 32-bit words, 256 times over. Hashing each
        // block as it is written gives the expected sum without reading the file back.
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        for (qint64 written = 0; written < FileSize; written += block.size()) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()),
                                                  block.size() / 4);
            file.write(block);
            hash.addData(block);
        }
    }
    const QByteArray sha1 = hash.result();

    KwTest::ServerThread serverThread;
    HttpTestServer *const server = serverThread.server();
    HttpTestServer::Response response;
    response.bodyFile = source;
    server->setResponse(QStringLiteral("/payload.bin"), response);
    if (!serverThread.start())
        return 1;
    const QUrl url = server->url(QStringLiteral("/payload.bin"));

    std::printf("file: %lld MiB from %s\n", FileSize / (1024 * 1024), qPrintable(url.toString()));
    qint64 bestOurs = -1;
    qint64 bestCurl = -1;
    for (int run = 1; run <= Runs; ++run) {
        const qint64 ours = runDownloader(url, sha1);
        const qint64 curl = runCurl(url, dir.filePath(QStringLiteral("curl.bin")), sha1);
        if (ours < 0 || curl < 0) {
            std::printf("run %d failed\n", run);
            return 1;
        }
        std::printf("run %d: HttpDownloader+SHA-1 %lld ms (%.1f MB/s), curl+sha1sum %lld ms "
                    "(%.1f MB/s)\n",
                    run, ours, megabytesPerSecond(FileSize, ours), curl,
                    megabytesPerSecond(FileSize, curl));
        // -1 marks "no time yet", so the first run always becomes the best.
        if (bestOurs < 0 || ours < bestOurs)
            bestOurs = ours;
        if (bestCurl < 0 || curl < bestCurl)
            bestCurl = curl;
    }

    const double ours = megabytesPerSecond(FileSize, bestOurs);
    const double curl = megabytesPerSecond(FileSize, bestCurl);
    std::printf("best: HttpDownloader+SHA-1 %.1f MB/s, curl+sha1sum %.1f MB/s, ratio %.2f "
                "(goal at least 0.80)\n",
                ours, curl, curl > 0 ? ours / curl : 0.0);

    // invokeMethod with the default connection queues deleteLater when the server lives in another
    // thread.
    QMetaObject::invokeMethod(server, "deleteLater");
    return 0;
}
