// Times extracting one 7z archive through Lib7z::extractArchive (from a QFile) against
// "7z x -mmt=1" and "bsdtar -xf", and prints MB/s, the ratios and the peak memory of each. The
// "Extract" operation runs on the same archive too: its perform (the facade on a pool thread,
// with the list of written paths and the checks for files to move aside) against the facade
// alone, and its undo against "rm -rf" of the same tree.
//
//   kw-bench-extract [work-folder]
//
// The corpus (a few thousand files, about 150 MB of text and binary data) is built in the work
// folder and packed with "7z a -m0=lzma2 -mx=5"; the archives stay there for later runs (delete
// the folder to build them anew). A second archive of a tenth of the corpus shows whether peak
// memory depends on the archive's size. Each tool runs in a child process of its own, five
// times, the tools taking turns; the best time counts. On a loaded machine the CPU-time ratio
// of the operation is the steadier figure.
//
//   kw-bench-extract --cost [work-folder]
//
// Counts the work of extracting many small files instead, where the facade's checks of each
// item weigh most (its folder must stay inside the target as the file system resolves it, no
// file takes the place of a folder that holds anything): the instructions (callgrind) and the
// system calls (strace) of the facade, of bsdtar and of 7z extracting the same archive of
// 5,000 small text files in 2,000 folders (40 folders of 49 folders each), in total and per
// item. "Extraction itself" counts only the instructions inside Lib7z::extractArchive. The
// archive is made with the facade's own writer and kept in the work folder; a figure whose tool
// is missing (valgrind, strace, bsdtar, 7z) is left out. Timing alone hides these costs in the
// noise of the disk; the counts hardly vary from run to run.
#include "installer/operations/extractarchiveoperation.h"
#include "installer/payload/lib7z.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>

#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

struct Run
{
    double seconds = 0;
    double cpuSeconds = 0; // user and system time of all the child's threads
    long peakKiB = 0;
    bool ok = false;
};

Run runChild(const QStringList &command)
{
    std::vector<QByteArray> storage;
    std::vector<char *> argv;
    for (const QString &arg : command)
        storage.push_back(QFile::encodeName(arg));
    for (QByteArray &arg : storage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    Run run;
    QElapsedTimer timer;
    timer.start();
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return run;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage;
    wait4(pid, &status, 0, &usage);
    run.seconds = timer.nsecsElapsed() / 1e9;
    run.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.peakKiB = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// Deterministic data: word-like text that compresses well, and binary data that does not.
class Generator
{
public:
    quint32 next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }

    QByteArray text(int size)
    {
        static const char *words[]
            = { "install",     "component", "archive", "repository", "the",    "package",
                "version",     "update",    "of",      "and",        "target", "folder",
                "license",     "settings",  "a",       "kit",        "path",   "operation",
                "maintenance", "tool",      "value",   "to" };
        QByteArray data;
        data.reserve(size + 32);
        while (data.size() < size) {
            data += words[next() % (sizeof(words) / sizeof(*words))];
            data += (next() % 12 == 0) ? '\n' : ' ';
        }
        data.resize(size);
        return data;
    }

    QByteArray binary(int size)
    {
        QByteArray data(size, Qt::Uninitialized);
        for (int i = 0; i < size; i += 4) {
            const quint32 v = next();
            memcpy(data.data() + i, &v, qMin(4, size - i));
        }
        // A quarter of each binary file repeats a pattern, as object code and images do.
        for (int i = 0; i < size / 4; ++i)
            data[i] = char(i % 251);
        return data;
    }

private:
    quint32 m_state = 2463534242u;
};

qint64 buildCorpus(const QString &root, int files, qint64 *bytes)
{
    Generator generator;
    *bytes = 0;
    for (int i = 0; i < files; ++i) {
        const QString dir = QStringLiteral("%1/corpus/d%2/s%3").arg(root).arg(i % 40).arg(i % 7);
        QDir().mkpath(dir);
        const bool text = i % 3 != 0;
        const int size
            = text ? int(4000 + generator.next() % 60000) : int(10000 + generator.next() % 130000);
        QFile file(QStringLiteral("%1/f%2.%3").arg(dir).arg(i).arg(text ? "txt" : "bin"));
        if (!file.open(QIODevice::WriteOnly))
            return -1;
        file.write(text ? generator.text(size) : generator.binary(size));
        *bytes += size;
    }
    return files;
}

int extractWithFacade(const QString &archivePath, const QString &target)
{
    QFile file(archivePath);
    if (!file.open(QIODevice::ReadOnly))
        return 2;
    try {
        Lib7z::extractArchive(&file, target);
    } catch (const Lib7z::SevenZipException &e) {
        fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}

int extractWithOperation(const QString &archivePath, const QString &target)
{
    Pakmor::ExtractArchiveOperation op;
    op.setArguments({ archivePath, target });
    if (!op.performOperation()) {
        fprintf(stderr, "%s\n", qPrintable(op.errorString()));
        return 1;
    }
    return 0;
}

// Seconds the undo of the operation takes for a tree the operation extracted (best of five),
// and the same for "rm -rf" of a tree the facade extracted. Negative on failure.
QPair<double, double> measureUndo(const QString &archivePath, const QString &target)
{
    double undoBest = -1;
    double removeBest = -1;
    for (int round = 0; round < 5; ++round) {
        QDir(target).removeRecursively();
        QDir().mkpath(target);
        Pakmor::ExtractArchiveOperation op;
        op.setArguments({ archivePath, target });
        if (!op.performOperation())
            return qMakePair(-1.0, -1.0);
        sync();
        QElapsedTimer timer;
        timer.start();
        op.undoOperation();
        const double undo = timer.nsecsElapsed() / 1e9;
        if (QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size()
            != 0) {
            fprintf(stderr, "The undo left files behind in %s\n", qPrintable(target));
            return qMakePair(-1.0, -1.0);
        }
        if (undoBest < 0 || undo < undoBest)
            undoBest = undo;

        QDir(target).removeRecursively();
        QDir().mkpath(target);
        if (extractWithFacade(archivePath, target) != 0)
            return qMakePair(-1.0, -1.0);
        sync();
        const Run remove = runChild({ "rm", "-rf", target });
        if (!remove.ok)
            return qMakePair(-1.0, -1.0);
        if (removeBest < 0 || remove.seconds < removeBest)
            removeBest = remove.seconds;
    }
    QDir(target).removeRecursively();
    return qMakePair(undoBest, removeBest);
}

struct Result
{
    QString name;
    Run best;
};

struct Tool
{
    QString name;
    QStringList command;
};

// Five rounds, each running every tool once in turn, so that a change of the machine's load
// during the measurement weighs on all tools alike; the best time of each counts.
QVector<Result> measure(const QVector<Tool> &tools, const QString &target)
{
    QVector<Result> results;
    for (const Tool &tool : tools)
        results.append({ tool.name, Run() });
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < tools.size(); ++i) {
            QDir(target).removeRecursively();
            QDir().mkpath(target);
            sync();
            const Run run = runChild(tools.at(i).command);
            Run best = results.at(i).best;
            if (!run.ok) {
                fprintf(stderr, "%s failed\n", qPrintable(tools.at(i).name));
                results[i].best.ok = false;
                return results;
            }
            const long peak = qMax(best.peakKiB, run.peakKiB);
            if (!best.ok || run.seconds < best.seconds)
                best = run;
            best.peakKiB = peak;
            results[i].best = best;
        }
    }
    QDir(target).removeRecursively();
    return results;
}

// -- The cost of many small files

const int scCostTopFolders = 40;
const int scCostSubFolders = 49;
const int scCostFiles = 5000;

// Text files of 100 to 2,100 bytes, spread over the folders round robin.
bool buildSmallFilesArchive(const QString &work, const QString &archivePath)
{
    const QString corpus = work + QStringLiteral("/small-corpus");
    QDir(corpus).removeRecursively();
    Generator generator;
    QStringList folders;
    for (int top = 0; top < scCostTopFolders; ++top) {
        for (int sub = 0; sub < scCostSubFolders; ++sub) {
            folders.append(QStringLiteral("%1/tree/t%2/s%3").arg(corpus).arg(top).arg(sub));
            if (!QDir().mkpath(folders.last()))
                return false;
        }
    }
    for (int i = 0; i < scCostFiles; ++i) {
        QFile file(QStringLiteral("%1/f%2.txt").arg(folders.at(i % folders.size())).arg(i));
        const QByteArray data = generator.text(int(100 + generator.next() % 2000));
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
            return false;
    }
    QFile archive(archivePath);
    bool ok = archive.open(QIODevice::WriteOnly);
    try {
        if (ok)
            Lib7z::createArchive(&archive, { corpus + QStringLiteral("/tree") });
    } catch (const Lib7z::SevenZipException &e) {
        fprintf(stderr, "%s\n", qPrintable(e.message()));
        ok = false;
    }
    QDir(corpus).removeRecursively();
    return ok;
}

struct CallCounts
{
    bool ok = false;
    qint64 total = 0;
    QMap<QString, qint64> byCall;
};

// The system calls of command with all its threads and children, from strace's summary.
CallCounts countSystemCalls(const QStringList &command, const QString &work)
{
    CallCounts counts;
    const QString summary = work + QStringLiteral("/strace.txt");
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty()
        || !runChild(QStringList { QStringLiteral("strace"), QStringLiteral("-f"),
                                   QStringLiteral("-c"), QStringLiteral("-o"), summary }
                     + command)
                .ok) {
        return counts;
    }
    QFile file(summary);
    if (!file.open(QIODevice::ReadOnly))
        return counts;
    // "% time  seconds  usecs/call  calls  errors  syscall", errors left empty when none.
    const QRegularExpression row(QStringLiteral("^\\s*[\\d.]+\\s+[\\d.]+\\s+\\d+\\s+(\\d+)\\s+"
                                                "(?:\\d+\\s+)?(\\w+)\\s*$"));
    while (!file.atEnd()) {
        const QRegularExpressionMatch m = row.match(QString::fromLatin1(file.readLine()));
        if (m.hasMatch() && m.captured(2) == QLatin1String("total"))
            counts.total = m.captured(1).toLongLong();
        else if (m.hasMatch())
            counts.byCall.insert(m.captured(2), m.captured(1).toLongLong());
    }
    file.remove();
    counts.ok = counts.total > 0;
    return counts;
}

// The instructions of command and the programs it starts, under callgrind; with function,
// only those inside it. -1 when they cannot be counted.
qint64 countInstructions(const QStringList &command, const QString &work,
                         const QString &function = QString())
{
    const QString outFolder = work + QStringLiteral("/callgrind");
    QDir(outFolder).removeRecursively();
    if (QStandardPaths::findExecutable(QStringLiteral("valgrind")).isEmpty()
        || !QDir().mkpath(outFolder)) {
        return -1;
    }
    QStringList arguments { QStringLiteral("valgrind"), QStringLiteral("--tool=callgrind"),
                            QStringLiteral("-q"), QStringLiteral("--trace-children=yes"),
                            QStringLiteral("--callgrind-out-file=") + outFolder
                                + QStringLiteral("/out.%p") };
    if (!function.isEmpty()) {
        arguments << QStringLiteral("--collect-atstart=no")
                  << QStringLiteral("--toggle-collect=") + function;
    }
    if (!runChild(arguments + command).ok)
        return -1;
    qint64 instructions = 0;
    const QFileInfoList outs = QDir(outFolder).entryInfoList(QDir::Files);
    for (const QFileInfo &out : outs) {
        QFile file(out.filePath());
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        while (!file.atEnd()) {
            const QByteArray line = file.readLine().trimmed();
            if (line.startsWith("summary:") || line.startsWith("totals:")) {
                instructions += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
                break;
            }
        }
    }
    QDir(outFolder).removeRecursively();
    return outs.isEmpty() ? -1 : instructions;
}

void printInstructions(const char *label, qint64 instructions, int items)
{
    if (instructions < 0)
        printf("  %-32s (not counted)\n", label);
    else
        printf("  %-32s %9.1f M  %8.0f per item\n", label, instructions / 1e6,
               double(instructions) / items);
}

int measureCost(const QString &work)
{
    const QString archive = work + QStringLiteral("/small-files.7z");
    if (!QFileInfo::exists(archive) && !buildSmallFilesArchive(work, archive)) {
        fprintf(stderr, "Could not build the archive in %s\n", qPrintable(work));
        return 1;
    }
    const int folders = scCostTopFolders * (scCostSubFolders + 1);
    const int items = scCostFiles + folders;
    printf("%s: %d files in %d folders, %d items\n", qPrintable(archive), scCostFiles, folders,
           items);

    const QString target = work + QStringLiteral("/out");
    QVector<Tool> tools { { QStringLiteral("Lib7z"),
                            { QCoreApplication::applicationFilePath(), QStringLiteral("--facade"),
                              archive, target } } };
    if (!QStandardPaths::findExecutable(QStringLiteral("bsdtar")).isEmpty())
        tools.append({ QStringLiteral("bsdtar -xf"), { "bsdtar", "-xf", archive, "-C", target } });
    if (!QStandardPaths::findExecutable(QStringLiteral("7z")).isEmpty()) {
        tools.append({ QStringLiteral("7z x -mmt=1"),
                       { "7z", "x", "-mmt=1", "-bd", "-y", "-o" + target, archive } });
    }
    // The calls that look at names (the checks) and those that write, per item.
    const QStringList shown { "statx",  "newfstatat", "lstat", "stat",  "readlink",
                              "access", "openat",     "mkdir", "write", "close" };
    const auto emptyTarget = [&target] {
        QDir(target).removeRecursively();
        return QDir().mkpath(target);
    };
    QVector<CallCounts> calls;
    for (const Tool &tool : qAsConst(tools)) {
        printf("\n%s\n", qPrintable(tool.name));
        const CallCounts counts
            = emptyTarget() ? countSystemCalls(tool.command, work) : CallCounts();
        calls.append(counts);
        if (counts.ok) {
            printf("  %-32s %9lld    %8.2f per item\n", "system calls", counts.total,
                   double(counts.total) / items);
            QStringList perItem;
            for (const QString &call : shown) {
                if (counts.byCall.contains(call)) {
                    perItem << QStringLiteral("%1 %2").arg(call).arg(
                        double(counts.byCall.value(call)) / items, 0, 'f', 2);
                }
            }
            printf("  %s\n", qPrintable(perItem.join(QStringLiteral(", "))));
        } else {
            printf("  system calls: (not counted)\n");
        }
        printInstructions("instructions",
                          emptyTarget() ? countInstructions(tool.command, work) : -1, items);
        if (&tool == &tools.first()) {
            printInstructions("instructions, extraction itself",
                              emptyTarget() ? countInstructions(
                                  tool.command, work,
                                  QStringLiteral("Lib7z::extractArchive(QIODevice*, "
                                                 "QString const&, Lib7z::ExtractCallback*)"))
                                            : -1,
                              items);
        }
    }
    for (int i = 1; i < calls.size(); ++i) {
        if (calls.at(0).ok && calls.at(i).ok) {
            printf("\nLib7z / %s system calls: %.3f", qPrintable(tools.at(i).name),
                   double(calls.at(0).total) / calls.at(i).total);
        }
    }
    printf("\n");
    QDir(target).removeRecursively();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1) == QLatin1String("--facade"))
        return extractWithFacade(args.at(2), args.at(3));
    if (args.size() == 4 && args.at(1) == QLatin1String("--operation"))
        return extractWithOperation(args.at(2), args.at(3));

    if (args.size() >= 2 && args.at(1) == QLatin1String("--cost")) {
        const QString work
            = QDir(args.size() > 2 ? args.at(2) : QDir::tempPath() + "/kw-bench-extract-cost")
                  .absolutePath();
        QDir().mkpath(work);
        return measureCost(work);
    }

    const QString work = args.size() > 1 ? args.at(1) : QDir::tempPath() + "/kw-bench-extract";
    QDir().mkpath(work);
    struct Archive
    {
        QString label;
        int files;
        qint64 bytes;
        QString path;
    };
    QVector<Archive> archives
        = { { "full", 3000, 0, work + "/full.7z" }, { "tenth", 300, 0, work + "/tenth.7z" } };
    for (Archive &a : archives) {
        const QString root = work + "/" + a.label;
        QFile existing(a.path);
        if (existing.open(QIODevice::ReadOnly)) {
            for (const Lib7z::File &item : Lib7z::listArchive(&existing))
                a.bytes += qint64(item.uncompressedSize);
            printf("%s: %s (kept from an earlier run), %.1f MB, archive %.1f MB\n",
                   qPrintable(a.label), qPrintable(a.path), a.bytes / 1e6, existing.size() / 1e6);
            continue;
        }
        QDir(root).removeRecursively();
        if (buildCorpus(root, a.files, &a.bytes) < 0) {
            fprintf(stderr, "Could not build the corpus in %s\n", qPrintable(root));
            return 1;
        }
        const Run packed
            = runChild({ "7z", "a", "-bd", "-m0=lzma2", "-mx=5", a.path, root + "/corpus" });
        QDir(root).removeRecursively();
        if (!packed.ok) {
            fprintf(stderr, "7z a failed\n");
            return 1;
        }
        printf("%s: %d files, %.1f MB, archive %.1f MB\n", qPrintable(a.label), a.files,
               a.bytes / 1e6, QFileInfo(a.path).size() / 1e6);
    }

    const QString self = QCoreApplication::applicationFilePath();
    const QString target = work + "/out";
    for (const Archive &a : archives) {
        const QVector<Result> results = measure(
            { { "Lib7z", { self, "--facade", a.path, target } },
              { "7z x -mmt=1", { "7z", "x", "-mmt=1", "-bd", "-y", "-o" + target, a.path } },
              { "bsdtar -xf", { "bsdtar", "-xf", a.path, "-C", target } },
              { "Extract op", { self, "--operation", a.path, target } } },
            target);
        printf("\n%s archive (%.1f MB unpacked):\n", qPrintable(a.label), a.bytes / 1e6);
        for (const Result &r : results) {
            if (!r.best.ok)
                return 1;
            printf("  %-12s %8.1f MB/s  %6.2f s  peak %6.1f MiB\n", qPrintable(r.name),
                   a.bytes / 1e6 / r.best.seconds, r.best.seconds, r.best.peakKiB / 1024.0);
        }
        printf("  Lib7z / bsdtar: %.3f   Lib7z / 7z x: %.3f  (speed ratios)\n",
               results[2].best.seconds / results[0].best.seconds,
               results[1].best.seconds / results[0].best.seconds);
        printf("  Extract operation / Lib7z: %.3f, CPU time %.3f  (time ratios, at most 1.1)\n",
               results[3].best.seconds / results[0].best.seconds,
               results[3].best.cpuSeconds / results[0].best.cpuSeconds);
    }

    // Last: the undo runs in this process, and a child's peak memory starts at the size of the
    // process that started it.
    printf("\n");
    for (const Archive &a : archives) {
        const QPair<double, double> undo = measureUndo(a.path, target);
        if (undo.first < 0)
            return 1;
        printf("%s archive: Extract undo %.3f s, rm -rf %.3f s: %.3f  (time ratio, at most 2)\n",
               qPrintable(a.label), undo.first, undo.second, undo.first / undo.second);
    }
    return 0;
}
