// Times opening a payload (reading its layout, operations and component index and registering
// its resources) for a payload with 1 MiB of embedded archive data and one with 1 GiB. The
// archives are only described by the index, so both should open in about the same time and
// read about the same number of bytes.
#include "installer/payload/binarycontent.h"
#include "installer/payload/payloadarchive.h"
#include "common/payloadbuilder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QVector>

#include <algorithm>
#include <cstdio>

namespace {

// Characters read by this process so far (/proc/self/io "rchar").
qint64 bytesReadSoFar()
{
    // Reads the Linux per-process I/O counters. rchar counts every byte passed to read-like calls,
    // whether it came from disk or from the page cache. Returns -1 when the file cannot be opened
    // or has no rchar line.
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        // A line looks like "rchar: 12345": mid(6) drops the six-character key and trimmed() drops
        // the space before the number.
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

// Holds one payload's figures. build() fills payload, writeSeconds and fileSize. Every openOnce()
// appends one time in milliseconds. summarize() derives firstMs, minMs and medianMs from times
// once all rounds are done.
struct Result
{
    QString payload;
    double writeSeconds = 0;
    double firstMs = 0;
    double medianMs = 0;
    double minMs = 0;
    qint64 bytesPerOpen = 0;
    qint64 fileSize = 0;
    QVector<double> times;
};

Result build(const QString &dir, const QString &label, qint64 archiveBytes)
{
    Result result;
    const QString source = dir + QStringLiteral("/") + label + QStringLiteral(".7z");
    {
        QFile sparse(source);
        // resize() extends the empty file to archiveBytes zero bytes without this process writing
        // them.
        sparse.open(QIODevice::WriteOnly | QIODevice::Truncate);
        sparse.resize(archiveBytes);
    }

    KwTest::PayloadBuilder builder;
    builder.setPrefix(QByteArray(256 * 1024, 'x'));
    builder.addResource(KwTest::PayloadBuilder::resourceImage(
        { { QStringLiteral("config.xml"), QByteArray("<Installer><Name>Bench</Name></Installer>") },
          { QStringLiteral("comp/package.xml"), QByteArray(4096, 'p') } }));
    // 200 operations, the count named in the printed header.
    for (int i = 0; i < 200; ++i) {
        builder.addOperation(QStringLiteral("Copy"),
                             QStringLiteral("<operation><arguments><argument>/a/%1</argument>"
                                            "<argument>/b/%1</argument></arguments></operation>")
                                 .arg(i));
    }
    // Adds two archives under "comp", the large one from the file and a 1000-byte one in memory.
    // openOnce() checks for exactly these two.
    builder.addArchive("comp", QSharedPointer<Pakforge::Archive>(new Pakforge::Archive(source)));
    builder.addArchive("comp", "small.7z", QByteArray(1000, 's'));
    result.payload = dir + QStringLiteral("/") + label + QStringLiteral(".bin");
    QElapsedTimer timer;
    timer.start();
    builder.writeFile(result.payload);
    result.writeSeconds = timer.nsecsElapsed() / 1e9;
    QFile::remove(source);
    result.fileSize = QFileInfo(result.payload).size();
    return result;
}

// The inner scope makes the BinaryContent destructor run inside the timed span. Only the first
// open's byte count is kept in bytesPerOpen.
void openOnce(Result *result)
{
    const qint64 readBefore = bytesReadSoFar();
    QElapsedTimer timer;
    timer.start();
    {
        Pakmor::BinaryContent content
            = Pakmor::BinaryContent::readAndRegisterFromBinary(result->payload);
        // qFatal aborts the whole bench when the index does not list both archives added in
        // build().
        if (content.componentIndex().componentByName("comp").archives().count() != 2)
            qFatal("the payload did not read back");
        // The restored operations are deleted here; the content does not delete them when it goes
        // out of scope.
        qDeleteAll(content.performedOperations());
    }
    result->times.append(timer.nsecsElapsed() / 1e6);
    if (result->times.count() == 1)
        result->bytesPerOpen = bytesReadSoFar() - readBefore;
}

void summarize(Result *result)
{
    QVector<double> times = result->times;
    // firstMs is taken before the sort, while times is still in open order.
    result->firstMs = times.first();
    std::sort(times.begin(), times.end());
    result->minMs = times.first();
    // With 200 times, index 100 is the upper of the two middle values.
    result->medianMs = times.at(times.size() / 2);
}

// Drops only debug messages, so warnings and qFatal output still reach stderr.
void dropDebug(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(dropDebug);
    QTemporaryDir dir;
    const int rounds = 200;

    // 1 << 20 is 1,048,576 bytes (1 MiB) and 1 << 30 is 1,073,741,824 bytes (1 GiB).
    Result small = build(dir.path(), QStringLiteral("small"), qint64(1) << 20);
    Result large = build(dir.path(), QStringLiteral("large"), qint64(1) << 30);
    // Alternating opens, so that load from other programs hits both alike.
    for (int i = 0; i < rounds; ++i) {
        openOnce(&small);
        openOnce(&large);
    }
    summarize(&small);
    summarize(&large);

    std::printf("payload-open: %d opens each (read layout, 200 operations, index; register "
                "resources; restore operations)\n",
                rounds);
    std::printf("%-22s %14s %10s %10s %10s %10s %14s\n", "archive data", "file bytes", "write s",
                "first ms", "median ms", "min ms", "bytes read/open");
    for (const auto &row :
         { qMakePair(QStringLiteral("1 MiB"), small), qMakePair(QStringLiteral("1 GiB"), large) }) {
        std::printf("%-22s %14lld %10.2f %10.3f %10.3f %10.3f %14lld\n", qPrintable(row.first),
                    row.second.fileSize, row.second.writeSeconds, row.second.firstMs,
                    row.second.medianMs, row.second.minMs, row.second.bytesPerOpen);
    }
    // A ratio near 1.00 means open time does not depend on the size of the archive data.
    std::printf("median ratio 1 GiB / 1 MiB: %.2f\n", large.medianMs / small.medianMs);
    return 0;
}
