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
// package: the most a file at the limit makes the readers keep), elements of the package with
// as many attributes as an element may have (MaxXmlAttributes: the parser holds them while it
// reads the element, and no reader keeps them), distinct ones or one attribute repeated, with
// and without blanks between them, and many small packages (the parser alone: the fetch would
// ask for each package's metadata). Beside them, elements that repeat one attribute 800 times,
// with and without blanks: the reader refuses the file at the first, and the figures show what
// the refusal costs.
//
// Goal: the whole fetch under 250 MB for a file at the limit (the figure downloadlimits.h
// states) in every shape the reader accepts. A larger size (--size 16) shows the readers on a
// file the fetch refuses to download.
//
// Then the speed: a realistic Updates.xml of 75,000 packages (52 MB, over the limit: the
// readers' speed alone) walked as the package-list parser walks it, keeping every value, by the
// reader now and by Qt's stream reader as the reader was before it read with the DOM's parser,
// against Qt's DOM; and the package-list parser itself. Each reading is the best of five, on the
// clock and in processor time (the reader's parser runs on a thread of its own); what the
// readings read must be the same. --speed runs only that.
//
// usage: kw-bench-updatesxml [--size MiB] [--speed]
#include "installer/config/settings.h"
#include "installer/core/messageboxhandler.h"
#include "installer/core/packagemanagercore.h"
#include "updater/common/untrustedxmlreader.h"
#include "updater/discovery/updatesinfo.h"
#include "updater/downloads/downloadlimits.h"
#include "common/enginefixture.h"
#include "common/repobuilder.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <cstdio>
#include <functional>
#include <memory>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

using KwTest::RepoBuilder;
using KwTest::RepoPackage;

namespace {

const char scPackage[] = "kit.a";
// The peak of the whole fetch of a repository whose Updates.xml is at the limit, at most.
constexpr double scFetchGoalMb = 250;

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
// did not end (or, unless refusal is given, did not end with 0). refusal tells whether it ended
// with another exit code.
double peakOfRun(const QByteArray &program, const QList<QByteArray> &arguments,
                 bool *refusal = nullptr)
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
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status))
        return -1;
    if (refusal)
        *refusal = WEXITSTATUS(status) != 0;
    else if (WEXITSTATUS(status) != 0)
        return -1;
    return double(usage.ru_maxrss) / 1024.0; // kilobytes here
}

double childPeak(const QString &mode, const QString &path, bool *refusal = nullptr)
{
    return peakOfRun(QFile::encodeName(QCoreApplication::applicationFilePath()),
                     { "--child", mode.toUtf8(), QFile::encodeName(path) }, refusal);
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
    const bool attributes = shape.contains("attribute");
    const QByteArray anchor = shape == "package values" || attributes
        ? QByteArray("</PackageUpdate>")
        : QByteArray("</Updates>");
    const int at = updates.indexOf(anchor);
    // An element of the attribute shapes: MaxXmlAttributes distinct ones, or one repeated as
    // many or 800 times, with a blank before each or none.
    QByteArray element = "<x";
    const int repeats = shape.startsWith("800") ? 800 : VexoUpdater::MaxXmlAttributes;
    for (int i = 0; i < repeats && attributes; ++i) {
        element += i > 0 && shape.contains("no blanks") ? QByteArray() : QByteArray(" ");
        element += (shape == "distinct attributes" ? distinctName(i) : QByteArray("a")) + "=\"\"";
    }
    element += "/>";
    QByteArray filler;
    filler.reserve(int(size));
    for (*pieces = 0; updates.size() + filler.size() + element.size() < size - 64; ++*pieces) {
        const int i = *pieces;
        if (shape == "ignored elements")
            filler += "<x/>";
        else if (shape == "package values")
            filler += "<" + distinctName(i) + "/>";
        else if (attributes)
            filler += element;
        else
            filler += "<PackageUpdate><Name>p" + QByteArray::number(i)
                + "</Name><Version>1</Version><ReleaseDate>2026-01-01</ReleaseDate>"
                  "<UpdateFile>d.7z</UpdateFile></PackageUpdate>";
    }
    QByteArray result = updates;
    result.insert(at, filler);
    return result;
}

// The package-list reader as it was before it read with the DOM's parser: Qt's stream reader
// without namespace processing, walked as the package-list parser walks its reader. (It counted
// the entities first; a document without a document type went to the stream at once.)
class StreamReaderBefore
{
public:
    explicit StreamReaderBefore(const QByteArray &document)
        : m_reader(document)
    {
        m_reader.setNamespaceProcessing(false);
    }

    bool readNextStartElement() { return m_reader.readNextStartElement(); }
    void skipCurrentElement() { m_reader.skipCurrentElement(); }
    QString name() const { return m_reader.qualifiedName().toString(); }
    QString attribute(const QString &name) const
    {
        return m_reader.attributes().value(name).toString();
    }
    bool hasAttribute(const QString &name) const
    {
        return m_reader.attributes().hasAttribute(name);
    }
    qint64 lineNumber() const { return m_reader.lineNumber(); }
    QString readText()
    {
        QString text;
        int depth = 1;
        while (depth > 0 && !m_reader.atEnd()) {
            switch (m_reader.readNext()) {
            case QXmlStreamReader::StartElement:
                ++depth;
                break;
            case QXmlStreamReader::EndElement:
                --depth;
                break;
            case QXmlStreamReader::Characters:
                if (m_reader.isCDATA() || !m_reader.isWhitespace())
                    text += m_reader.text();
                break;
            default:
                break;
            }
        }
        return text;
    }
    bool readToEnd()
    {
        while (!m_reader.atEnd())
            m_reader.readNext();
        return !m_reader.hasError();
    }

private:
    QXmlStreamReader m_reader;
};

// What a reading keeps of a package: its values, the file's attributes among them.
using PackageValues = QVector<QVariantHash>;

// The walk of the package-list parser (updatesinfo.cpp) over a reader, keeping every package's
// values; the number of packages, or -1 when the document is not well-formed.
template<typename Reader> int walkPackages(const QByteArray &document, PackageValues *packages)
{
    Reader xml(document);
    if (xml.readNextStartElement()) {
        while (xml.readNextStartElement()) {
            if (xml.name() != QLatin1String("PackageUpdate")) {
                xml.skipCurrentElement();
                continue;
            }
            QVariantHash values;
            values.insert(QStringLiteral("line"), xml.lineNumber());
            while (xml.readNextStartElement()) {
                const QString tag = xml.name();
                if (tag == QLatin1String("UpdateFile")) {
                    for (const char *attribute : { "CompressedSize", "UncompressedSize", "OS" })
                        values.insert(QLatin1String(attribute),
                                      xml.attribute(QLatin1String(attribute)));
                } else if (tag == QLatin1String("Licenses")) {
                    while (xml.readNextStartElement()) {
                        values.insert(xml.attribute(QStringLiteral("name")),
                                      xml.attribute(QStringLiteral("file")));
                        xml.skipCurrentElement();
                    }
                    continue;
                }
                values.insert(tag, xml.readText());
            }
            packages->append(values);
        }
    }
    return xml.readToEnd() ? packages->size() : -1;
}

// The same values taken from Qt's DOM tree of the whole document.
int walkDomPackages(const QByteArray &document, PackageValues *packages)
{
    QDomDocument dom;
    if (!dom.setContent(document, false))
        return -1;
    for (QDomElement package
         = dom.documentElement().firstChildElement(QStringLiteral("PackageUpdate"));
         !package.isNull(); package = package.nextSiblingElement(QStringLiteral("PackageUpdate"))) {
        QVariantHash values;
        values.insert(QStringLiteral("line"), qint64(package.lineNumber()));
        for (QDomElement child = package.firstChildElement(); !child.isNull();
             child = child.nextSiblingElement()) {
            const QString tag = child.tagName();
            if (tag == QLatin1String("UpdateFile")) {
                for (const char *attribute : { "CompressedSize", "UncompressedSize", "OS" })
                    values.insert(QLatin1String(attribute),
                                  child.attribute(QLatin1String(attribute)));
            } else if (tag == QLatin1String("Licenses")) {
                for (QDomElement license = child.firstChildElement(); !license.isNull();
                     license = license.nextSiblingElement()) {
                    values.insert(license.attribute(QStringLiteral("name")),
                                  license.attribute(QStringLiteral("file")));
                }
                continue;
            }
            values.insert(tag, child.text());
        }
        packages->append(values);
    }
    return packages->size();
}

// An Updates.xml as a repository tool writes it, indented, with count packages of the values
// real packages have (about 700 bytes each); one in ten has licences.
QByteArray realisticUpdatesXml(int count)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Updates>\n"
                     " <ApplicationName>{AnyApplication}</ApplicationName>\n"
                     " <ApplicationVersion>1.0.0</ApplicationVersion>\n"
                     " <Checksum>true</Checksum>\n";
    for (int i = 0; i < count; ++i) {
        const QByteArray name = "kit.tools.component" + QByteArray::number(i);
        xml += " <PackageUpdate>\n  <Name>" + name + "</Name>\n  <DisplayName>Component "
            + QByteArray::number(i)
            + "</DisplayName>\n  <Description>Libraries, headers and "
              "tools of component "
            + QByteArray::number(i)
            + " for the kit &amp; its examples.</Description>\n"
              "  <Version>5.15."
            + QByteArray::number(i % 10) + "-0-2026010" + QByteArray::number(i % 9)
            + "</Version>\n  <ReleaseDate>2026-01-0" + QByteArray::number(1 + i % 9)
            + "</ReleaseDate>\n  <Default>" + (i % 3 ? "false" : "true")
            + "</Default>\n  <Virtual>false</Virtual>\n  <SortingPriority>"
            + QByteArray::number(i % 100)
            + "</SortingPriority>\n  <Dependencies>kit.tools.component" + QByteArray::number(i / 2)
            + ", kit.base</Dependencies>\n  <AutoDependOn/>\n"
              "  <Script>installscript.qs</Script>\n"
              "  <DownloadableArchives>content.7z,docs.7z</DownloadableArchives>\n"
              "  <SHA1>"
            + QByteArray::number(0xabcdef012345ULL * (i + 1), 16).leftJustified(40, '0')
            + "</SHA1>\n  <UpdateFile CompressedSize=\"" + QByteArray::number(1000 + i * 7)
            + "\" UncompressedSize=\"" + QByteArray::number(5000 + i * 13) + "\" OS=\"Any\"/>\n";
        if (i % 10 == 0)
            xml += "  <Licenses>\n   <License name=\"Kit License\" file=\"license.txt\"/>\n"
                   "  </Licenses>\n";
        xml += " </PackageUpdate>\n";
    }
    return xml + "</Updates>\n";
}

// The processor time of the whole process so far, in milliseconds (both threads of the reader).
double processorMs()
{
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// A reading's time: the best of five runs, in milliseconds, on the clock and of the processor.
struct RunTime
{
    double clock = -1;
    double processor = -1;
};

// Runs read five times; packages tells what the last run read. What a run keeps is freed before
// the next, outside the time.
template<typename Read>
RunTime fastestRun(Read read, PackageValues *packages, std::function<void()> free = {})
{
    RunTime best;
    for (int run = 0; run < 5; ++run) {
        packages->clear();
        if (free)
            free();
        const double processorStart = processorMs();
        QElapsedTimer timer;
        timer.start();
        const int count = read(packages);
        const double clock = double(timer.nsecsElapsed()) / 1e6;
        const double processor = processorMs() - processorStart;
        if (count < 0)
            return RunTime();
        best.clock = best.clock < 0 ? clock : std::min(best.clock, clock);
        best.processor = best.processor < 0 ? processor : std::min(best.processor, processor);
    }
    return best;
}

QString timeText(const RunTime &time, const RunTime &reference)
{
    if (time.clock < 0)
        return QStringLiteral("failed");
    QString text = QStringLiteral("%1 ms").arg(time.clock, 0, 'f', 0);
    if (&time != &reference)
        text += QStringLiteral(" (%1x)").arg(time.clock / reference.clock, 0, 'f', 2);
    text += QStringLiteral(", processor %1 ms").arg(time.processor, 0, 'f', 0);
    if (&time != &reference)
        text += QStringLiteral(" (%1x)").arg(time.processor / reference.processor, 0, 'f', 2);
    return text;
}

// The speed of the readers on a realistic Updates.xml of many packages; false when the new
// reader reads other values than the stream reader did.
bool compareSpeed(int count, const QString &dir)
{
    const QByteArray document = realisticUpdatesXml(count);
    const QString path = dir + QStringLiteral("/speed-Updates.xml");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(document) != document.size())
        return false;
    file.close();

    PackageValues before;
    PackageValues now;
    PackageValues dom;
    PackageValues unused;
    const RunTime beforeTime = fastestRun(
        [&](PackageValues *p) { return walkPackages<StreamReaderBefore>(document, p); }, &before);
    const RunTime nowTime = fastestRun(
        [&](PackageValues *p) {
            return walkPackages<VexoUpdater::UntrustedXmlReader>(document, p);
        },
        &now);
    const RunTime domTime
        = fastestRun([&](PackageValues *p) { return walkDomPackages(document, p); }, &dom);
    // What it read is kept past the run, as the values of the walks are.
    std::unique_ptr<VexoUpdater::UpdatesInfo> info;
    const RunTime parserTime = fastestRun(
        [&](PackageValues *) {
            info = std::make_unique<VexoUpdater::UpdatesInfo>();
            info->setFileName(path);
            return info->isValid() ? info->updateInfoCount(VexoUpdater::PackageUpdate) : -1;
        },
        &unused, [&info] { info.reset(); });
    std::printf(
        "Speed: %d packages in %.1f MiB, each reading the best of five (on the clock, and "
        "the processor time of all threads)\n"
        "       the stream reader before %s\n"
        "       the reader now           %s\n"
        "       Qt's DOM                 %s\n"
        "       the package-list parser with the reader now %s\n",
        count, double(document.size()) / 1024 / 1024, qPrintable(timeText(beforeTime, beforeTime)),
        qPrintable(timeText(nowTime, beforeTime)), qPrintable(timeText(domTime, beforeTime)),
        qPrintable(timeText(parserTime, beforeTime)));
    const bool same = before.size() == count && now == before && dom == before;
    std::printf("       what they read is %s\n", same ? "the same" : "NOT the same");
    std::fflush(stdout);
    return same;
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
    // Speed only; the memory figures come first otherwise: a child started by a process of
    // more memory starts with its peak (the speed's readings take some 1.5 GB).
    if (arguments.contains(QStringLiteral("--speed")))
        return compareSpeed(75000, dir.path()) ? 0 : 1;

    RepoPackage package;
    package.name = QString::fromLatin1(scPackage);
    package.scriptName = QStringLiteral("installscript.qs");
    package.script = "function Component() {}\n";
    RepoBuilder repo;
    repo.addPackage(package);

    std::printf("Updates.xml of %.2f MiB (the limit: %.2f MiB); peak resident set of each reading "
                "in a process of its own (goal: the whole fetch under %.0f MB)\n",
                double(size) / 1024 / 1024, double(VexoUpdater::MaxUpdatesXmlSize) / 1024 / 1024,
                scFetchGoalMb);
    int result = 0;
    for (const QByteArray &shape :
         { QByteArray("ignored elements"), QByteArray("package values"),
           QByteArray("distinct attributes"), QByteArray("one attribute repeated"),
           QByteArray("one attribute repeated, no blanks"), QByteArray("many packages"),
           QByteArray("800 repeats of one attribute"),
           QByteArray("800 repeats of one attribute, no blanks") }) {
        const bool refused = shape.startsWith("800");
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
        bool parserRefused = false;
        bool fetchRefused = false;
        const double parser = childPeak(QStringLiteral("parser"), updatesXml, &parserRefused);
        // A fetch of many packages would ask for the metadata of each.
        const char *notFetched = shape == "many packages" ? "not run"
            : size > VexoUpdater::MaxUpdatesXmlSize       ? "refused (over the limit)"
                                                          : nullptr;
        const double fetch
            = notFetched ? 0 : childPeak(QStringLiteral("fetch"), repoDir, &fetchRefused);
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
        const auto outcome = [](double mb, bool wasRefused) {
            return wasRefused ? QStringLiteral("refused, %1").arg(figure(mb)) : figure(mb);
        };
        std::printf("%-16s (%d) start and read %s, Qt's DOM %s, the parser %s, the whole fetch "
                    "%s; Python: tree %s, element by element %s\n",
                    shape.constData(), pieces, qPrintable(figure(start)), qPrintable(figure(dom)),
                    qPrintable(outcome(parser, parserRefused)),
                    notFetched ? notFetched : qPrintable(outcome(fetch, fetchRefused)),
                    qPrintable(figure(tree)), qPrintable(figure(stream)));
        std::fflush(stdout);
        // Each shape is read or refused as it should be, within the goal.
        if (parser < 0 || fetch < 0 || fetch >= scFetchGoalMb || parserRefused != refused
            || (!notFetched && fetchRefused != refused))
            result = 1;
    }
    if (!compareSpeed(75000, dir.path()))
        result = 1;
    return result;
}
