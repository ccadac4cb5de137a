// What a start of setuphost costs in the modes that never use the network, against another build
// of setuphost: the instructions that callgrind counts (the same on every run, however loaded the
// machine) and the median wall time of plain runs.
//
//   kw-bench-start OTHER_SETUPHOST [RUNS]
//
// OTHER_SETUPHOST is the program to compare with, for instance a build of the commit before the
// TLS library was set up at start (94664e8): `git archive 94664e8 | tar -x -C /tmp/before`,
// then `cmake -S /tmp/before -B /tmp/before/build -G Ninja` and
// `ninja -C /tmp/before/build setuphost`. RUNS (default 20) is the number of timed runs of each
// program per mode; valgrind must be on PATH. Each mode runs in a fresh temporary folder.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Mode
{
    const char *label;
    QStringList arguments;
};

const int scStartTimeout = 300000;

// The instructions of one run under callgrind, or -1.
qint64 instructions(const QString &program, const QStringList &arguments, const QString &folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QStringLiteral("valgrind"),
                  QStringList { QStringLiteral("--tool=callgrind"),
                                QStringLiteral("--callgrind-out-file=/dev/null"), program }
                      + arguments);
    if (!process.waitForFinished(scStartTimeout))
        return -1;
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    const QRegularExpressionMatch match
        = QRegularExpression(QStringLiteral("Collected : (\\d+)")).match(err);
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// Milliseconds of one plain run, or -1.
double milliseconds(const QString &program, const QStringList &arguments, const QString &folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForFinished(scStartTimeout))
        return -1;
    return double(timer.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() || values.front() < 0 ? -1 : values.at(values.size() / 2);
}

double percent(double now, double other)
{
    return other > 0 ? 100.0 * (now - other) / other : 0.0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2 || !QFileInfo(args.at(1)).isExecutable()) {
        std::fprintf(stderr, "usage: kw-bench-start OTHER_SETUPHOST [RUNS]\n");
        return 2;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("valgrind")).isEmpty()) {
        std::fprintf(stderr, "valgrind is not on PATH\n");
        return 2;
    }
    const QString now = QStringLiteral(KW_SETUPHOST);
    const QString other = QFileInfo(args.at(1)).absoluteFilePath();
    const int runs = args.size() > 2 ? qMax(1, args.at(2).toInt()) : 20;

    // A port nobody asked for: the helper refuses it at once, after the start that counts here.
    const std::vector<Mode> modes = {
        { "--version", { QStringLiteral("--version") } },
        { "--runoperation MinimumProgress",
          { QStringLiteral("--runoperation"), QStringLiteral("MinimumProgress") } },
        { "--startserver 0 (refused)", { QStringLiteral("--startserver"), QStringLiteral("0") } },
    };

    std::printf("this build: %s\nother:      %s\n\n", qPrintable(now), qPrintable(other));
    std::printf("%-32s %14s %14s %8s %10s %10s %8s\n", "mode", "instr. this", "instr. other",
                "diff", "ms this", "ms other", "diff");
    int failures = 0;
    for (const Mode &mode : modes) {
        QTemporaryDir folder;
        const qint64 nowInstructions = instructions(now, mode.arguments, folder.path());
        const qint64 otherInstructions = instructions(other, mode.arguments, folder.path());
        // The two programs take turns, so that a machine that gets busier slows both alike.
        std::vector<double> nowTimes;
        std::vector<double> otherTimes;
        for (int i = 0; i < runs; ++i) {
            nowTimes.push_back(milliseconds(now, mode.arguments, folder.path()));
            otherTimes.push_back(milliseconds(other, mode.arguments, folder.path()));
        }
        const double nowTime = median(nowTimes);
        const double otherTime = median(otherTimes);
        if (nowInstructions < 0 || otherInstructions < 0 || nowTime < 0 || otherTime < 0)
            ++failures;
        std::printf("%-32s %14lld %14lld %+7.2f%% %10.2f %10.2f %+7.1f%%\n", mode.label,
                    nowInstructions, otherInstructions,
                    percent(double(nowInstructions), double(otherInstructions)), nowTime, otherTime,
                    percent(nowTime, otherTime));
    }
    if (failures)
        std::fprintf(stderr, "%d mode(s) could not be measured\n", failures);
    return failures ? 1 : 0;
}
