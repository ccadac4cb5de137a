// Peak memory (resident set) of reading a repository's Updates.xml at its size limit, made of
// small elements, each reading in a process of its own: the engine's whole remote fetch of a
// repository whose Updates.xml is that file (the metadata job, the engine's checksum read, the
// update finder and the component tree), and the package-list parser alone. Against, in the same
// run: a process that only starts and reads the file, Qt's DOM reading it whole into a tree
// (as every reader did before), and Python's ElementTree reading it into a tree and element by
// element (iterparse).
//
// Shapes of the file: small elements that no reader keeps (beside one real package), empty
// elements of distinct names inside the one package, as many as fit (each kept as a value of the
// package: the most a file at the limit makes the readers keep), one element of the package with
// as many attributes as fit (which the parser holds while it reads the element, and no reader
// keeps), and many small packages (the parser alone: the fetch would ask for each package's
// metadata).
//
// Goal: the whole fetch under 200 MB for a file at the limit. A larger size (--size 16) shows
// the readers on a file the fetch refuses to download.
//
// usage: kw-bench-updatesxml [--size MiB]
#include "installer/config/settings.h"
#include "installer/core/messageboxhandler.h"
#include "installer/core/packagemanagercore.h"
#include "updater/discovery/updatesinfo.h"
#include "updater/downloads/downloadlimits.h"
#include "common/enginefixture.h"
#include "common/repobuilder.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

using KwTest::RepoBuilder;
using KwTest::RepoPackage;

namespace {

const char scPackage[] = "kit.a";

// What one reading in a child process does; 0 when it did it.
int runChild(const QString &mode, const QString &path)
{
    QFile file(path);
    if (mode == QLatin1String("read")) {
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        return file.readAll().isEmpty() ? 1 : 0;
    }
    if (mode == QLatin1String("dom")) {
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        QDomDocument document;
        return document.setContent(file.readAll(), false) ? 0 : 1;
    }
    if (mode == QLatin1String("parser")) {
        VexoUpdater::UpdatesInfo info;
        info.setFileName(path);
        if (!info.isValid())
            std::fprintf(stderr, "%s\n", qPrintable(info.errorString()));
        return info.isValid() ? 0 : 1;
    }
    if (mode == QLatin1String("fetch")) {
        // path is the repository's folder; the job's folders go below it.
        qputenv("TMPDIR", QFile::encodeName(path + QStringLiteral("/tmp")));
        Pakmor::MessageBoxHandler::instance()->setDefaultAction(
            Pakmor::MessageBoxHandler::AutoReject);
        auto core = KwTest::EngineFixture::engine(KwTest::EngineFixture::InstallerMarker,
                                                  path + QStringLiteral("/target"));
        core->settings().setDefaultRepositories(
            { Pakmor::Repository(RepoBuilder::url(path), true) });
        if (!core->fetchRemotePackagesTree() || core->rootComponentCount() != 1) {
            std::fprintf(stderr, "fetch failed: %s\n", qPrintable(core->error()));
            return 1;
        }
        return 0;
    }
    return 2;
}

// Runs program with arguments to its end; the child's peak resident set in MB, or -1 when it
// did not end with 0.
double peakOfRun(const QByteArray &program, const QList<QByteArray> &arguments)
{
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.constData()));
    for (const QByteArray &argument : arguments)
        argv.push_back(const_cast<char *>(argument.constData()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, program.constData(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    struct rusage usage = {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return double(usage.ru_maxrss) / 1024.0; // kilobytes here
}

double childPeak(const QString &mode, const QString &path)
{
    return peakOfRun(QFile::encodeName(QCoreApplication::applicationFilePath()),
                     { "--child", mode.toUtf8(), QFile::encodeName(path) });
}

double pythonPeak(const char *script, const QString &path)
{
    return peakOfRun("python3", { "-c", script, QFile::encodeName(path) });
}

// The i-th of the shortest names, all of them distinct: a lower-case letter, then letters and
// digits (so no name of a package's real elements).
QByteArray distinctName(int i)
{
    static const char first[] = "abcdefghijklmnopqrstuvwxyz";
    static const char rest[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const int firsts = int(sizeof(first)) - 1;
    const int rests = int(sizeof(rest)) - 1;
    // The names of each length in turn: firsts * rests^(length - 1) of them.
    qint64 count = firsts;
    int length = 1;
    while (i >= count) {
        i -= int(count);
        count *= rests;
        ++length;
    }
    QByteArray name(length, ' ');
    for (int at = length - 1; at > 0; --at) {
        name[at] = rest[i % rests];
        i /= rests;
    }
    name[0] = first[i];
    return name;
}

// An Updates.xml of about size bytes: the one package of the repository, with filler placed
// as the shape says; pieces tells how many pieces of filler.
QByteArray fillUpdatesXml(const QByteArray &updates, const QByteArray &shape, qint64 size,
                          int *pieces)
{
    const QByteArray anchor = shape == "package values" || shape == "attributes"
        ? QByteArray("</PackageUpdate>")
        : QByteArray("</Updates>");
    const int at = updates.indexOf(anchor);
    QByteArray filler;
    filler.reserve(int(size));
    if (shape == "attributes")
        filler += "<x";
    for (*pieces = 0; updates.size() + filler.size() < size - 64; ++*pieces) {
        const int i = *pieces;
        if (shape == "ignored elements")
            filler += "<x/>";
        else if (shape == "package values")
            filler += "<" + distinctName(i) + "/>";
        else if (shape == "attributes")
            filler += " " + distinctName(i) + "=\"\"";
        else
            filler += "<PackageUpdate><Name>p" + QByteArray::number(i)
                + "</Name><Version>1</Version><ReleaseDate>2026-01-01</ReleaseDate>"
                  "<UpdateFile>d.7z</UpdateFile></PackageUpdate>";
    }
    if (shape == "attributes")
        filler += "/>";
    QByteArray result = updates;
    result.insert(at, filler);
    return result;
}

QString figure(double mb)
{
    return mb < 0 ? QStringLiteral("failed") : QStringLiteral("%1 MB").arg(mb, 0, 'f', 0);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--child") == 0) {
        QCoreApplication app(argc, argv);
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &m) {
            if (type != QtDebugMsg && type != QtInfoMsg)
                std::fprintf(stderr, "%s\n", qPrintable(m));
        });
        return runChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }

    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const int sizeAt = arguments.indexOf(QStringLiteral("--size"));
    const qint64 size = sizeAt > 0 ? qint64(arguments.value(sizeAt + 1).toDouble() * 1024 * 1024)
                                   : VexoUpdater::MaxUpdatesXmlSize;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;

    RepoPackage package;
    package.name = QString::fromLatin1(scPackage);
    package.scriptName = QStringLiteral("installscript.qs");
    package.script = "function Component() {}\n";
    RepoBuilder repo;
    repo.addPackage(package);

    std::printf("Updates.xml of %.2f MiB (the limit: %.2f MiB); peak resident set of each reading "
                "in a process of its own (goal: the whole fetch under 200 MB)\n",
                double(size) / 1024 / 1024, double(VexoUpdater::MaxUpdatesXmlSize) / 1024 / 1024);
    int result = 0;
    for (const QByteArray &shape : { QByteArray("ignored elements"), QByteArray("package values"),
                                     QByteArray("attributes"), QByteArray("many packages") }) {
        const QString repoDir = dir.filePath(QString::fromLatin1(shape).replace(' ', '-'));
        if (!repo.write(repoDir) || !QDir().mkpath(repoDir + QStringLiteral("/tmp")))
            return 1;
        const QString updatesXml = repoDir + QStringLiteral("/Updates.xml");
        QFile file(updatesXml);
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        int pieces = 0;
        const QByteArray filled = fillUpdatesXml(file.readAll(), shape, size, &pieces);
        file.close();
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(filled) < 0)
            return 1;
        file.close();

        const double start = childPeak(QStringLiteral("read"), updatesXml);
        const double dom = childPeak(QStringLiteral("dom"), updatesXml);
        const double parser = childPeak(QStringLiteral("parser"), updatesXml);
        // A fetch of many packages would ask for the metadata of each.
        const char *notFetched = shape == "many packages" ? "not run"
            : size > VexoUpdater::MaxUpdatesXmlSize       ? "refused (over the limit)"
                                                          : nullptr;
        const double fetch = notFetched ? 0 : childPeak(QStringLiteral("fetch"), repoDir);
        const double tree = pythonPeak(
            "import sys, xml.etree.ElementTree as E\nE.parse(sys.argv[1])", updatesXml);
        // Each element dropped from the tree once read, as a stream reader keeps nothing.
        const double stream = pythonPeak("import sys, xml.etree.ElementTree as E\n"
                                         "root = None\n"
                                         "for event, element in E.iterparse(sys.argv[1], "
                                         "('start', 'end')):\n"
                                         "    if root is None:\n"
                                         "        root = element\n"
                                         "    elif event == 'end':\n"
                                         "        root.clear()",
                                         updatesXml);
        std::printf("%-16s (%d) start and read %s, Qt's DOM %s, the parser %s, the whole fetch "
                    "%s; Python: tree %s, element by element %s\n",
                    shape.constData(), pieces, qPrintable(figure(start)), qPrintable(figure(dom)),
                    qPrintable(figure(parser)), notFetched ? notFetched : qPrintable(figure(fetch)),
                    qPrintable(figure(tree)), qPrintable(figure(stream)));
        std::fflush(stdout);
        if (parser < 0 || fetch < 0 || fetch >= 200)
            result = 1;
    }
    return result;
}
