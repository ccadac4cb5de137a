// kw-demo: an unattended installation from a demo repository, end to end through the libraries.
//
// It builds a small repository (Updates.xml, 7z data archives and their .sha1 files), serves it
// over HTTP on 127.0.0.1, fetches and parses Updates.xml, downloads each archive with its SHA-1
// checked, installs it into a target directory through undoable operations, records the
// packages in components.xml, stores the performed operations as XML, shows that a tampered
// archive is refused, and finally uninstalls by undoing every operation in reverse order.
//
// usage: kw-demo [target directory]   (default: a new temporary directory; kept when given)

#include "updater/records/application.h"
#include "updater/records/configurationinterface.h"
#include "installer/payload/errors.h"
#include "updater/downloads/filedownloader.h"
#include "updater/downloads/filedownloaderfactory.h"
#include "installer/payload/fileutils.h"
#include "installer/payload/lib7z.h"
#include "updater/records/packagesinfo.h"
#include "updater/discovery/updateinfo.h"
#include "updater/operations/updateoperation.h"
#include "updater/operations/updateoperationfactory.h"
#include "updater/discovery/updatesinfo.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDate>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QVariantMap>

#include <iostream>
#include <memory>

using namespace VexoUpdater;

namespace {

// One package to put into the demo repository: files maps a relative path to its bytes, links maps
// a relative path to a symlink target, and executables lists the file paths that buildPackage
// marks executable. name becomes the package's folder in the repository and its Name element in
// Updates.xml.
struct DemoPackage
{
    QString name;
    QString displayName;
    QString version;
    QMap<QString, QByteArray> files; // relative path -> content
    QMap<QString, QString> links; // relative path -> link target
    QStringList executables;
};

// Configuration kept only in a QVariantMap, so the values last only as long as this object and
// nothing reaches disk; run hands one to Application.
class MemoryConfig : public ConfigurationInterface
{
public:
    QVariant value(const QString &key) const override { return m_values.value(key); }
    void setValue(const QString &key, const QVariant &value) override
    {
        m_values.insert(key, value);
    }

private:
    QVariantMap m_values;
};

void say(const QString &text)
{
    std::cout << text.toLocal8Bit().constData() << std::endl;
}

// The throw unwinds through run, so the QTemporaryDir and RepositoryServer destructors still clean
// up before main catches the error.
[[noreturn]] void fail(const QString &text)
{
    std::cerr << "kw-demo: " << text.toLocal8Bit().constData() << std::endl;
    throw Pakmor::Error(text);
}

// Creates missing parent folders first. A short write fails the same way as a failed open; empty
// data writes 0 of 0 bytes and yields an empty file, which is how share/doc/kit/.keep is made.
void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        fail(QString::fromLatin1("Cannot write %1: %2").arg(path, f.errorString()));
}

// Returns two packages, the SDK first and the documentation second; run later relies on that
// order, since packages.first() is the SDK. The SDK brings a shell script, a header, a 64 KiB
// binary and a relative symlink, and the docs bring a page and an empty file.
QList<DemoPackage> demoPackages()
{
    DemoPackage sdk;
    sdk.name = QStringLiteral("org.kitwarden.sdk");
    sdk.displayName = QStringLiteral("Kitwarden SDK");
    sdk.version = QStringLiteral("1.0.0");
    sdk.files.insert(QStringLiteral("bin/kwtool"), "#!/bin/sh\necho \"kwtool 1.0.0\"\n");
    sdk.executables << QStringLiteral("bin/kwtool");
    sdk.files.insert(QStringLiteral("include/kit.h"), "#pragma once\nint kit_version();\n");
    QByteArray library;
    // 65536 bytes computed from the loop index alone, so the library's content is the same on
    // every run.
    for (int i = 0; i < 65536; ++i)
        library.append(char((i * 7919) >> 3));
    sdk.files.insert(QStringLiteral("lib/libkit.so.1"), library);
    // The link target is relative, so lib/libkit.so resolves to the file beside it wherever the
    // tree is placed.
    sdk.links.insert(QStringLiteral("lib/libkit.so"), QStringLiteral("libkit.so.1"));

    DemoPackage docs;
    docs.name = QStringLiteral("org.kitwarden.docs");
    docs.displayName = QStringLiteral("Kitwarden SDK documentation");
    docs.version = QStringLiteral("1.0.0");
    docs.files.insert(QStringLiteral("share/doc/kit/index.html"),
                      "<html><body><h1>Kitwarden SDK</h1></body></html>\n");
    docs.files.insert(QStringLiteral("share/doc/kit/.keep"), QByteArray());
    return { sdk, docs };
}

// Lays out one package's data archive as "<name>/<version>content.7z" with its ".sha1" file
// and returns the Updates.xml element that announces it.
QString buildPackage(const QString &repository, const DemoPackage &package)
{
    // Staging tree that is removed when the function returns, after the archive has been written
    // from it.
    QTemporaryDir staging;
    const QString root = staging.filePath(QStringLiteral("content"));
    for (auto it = package.files.cbegin(); it != package.files.cend(); ++it)
        writeFile(root + QLatin1Char('/') + it.key(), it.value());
    // Sets mode 0755 after the file is written, so that the staged bin/kwtool is executable.
    for (const QString &exe : package.executables) {
        QFile(root + QLatin1Char('/') + exe)
            .setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                            | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                            | QFile::ExeOther);
    }
    // QFile::link(target, linkName): the key is where the link is created and the value is what it
    // points to.
    for (auto it = package.links.cbegin(); it != package.links.cend(); ++it)
        QFile::link(it.value(), root + QLatin1Char('/') + it.key());

    const QString dir = repository + QLatin1Char('/') + package.name;
    QDir().mkpath(dir);
    // No separator sits between version and file name, for example
    // "<repository>/org.kitwarden.sdk/1.0.0content.7z"; run builds the same remote path when it
    // downloads.
    const QString archivePath
        = dir + QLatin1Char('/') + package.version + QLatin1String("content.7z");
    QFile archive(archivePath);
    Pakmor::openForWrite(&archive, archivePath);
    QStringList sources;
    // Only the entries inside content (bin, include, lib, share) are handed to createArchive, not
    // the content folder itself.
    for (const QString &entry : QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        sources << root + QLatin1Char('/') + entry;
    Lib7z::createArchive(&archive, sources);
    archive.close();

    // Reopened after close() so the hash covers every byte that was written; archive.size() below
    // is read from this same file for CompressedSize.
    Pakmor::openForRead(&archive, archivePath);
    const QByteArray sha1 = QCryptographicHash::hash(archive.readAll(), QCryptographicHash::Sha1);
    // The .sha1 file holds 40 hex digits and no newline; run trims it and turns it back into raw
    // bytes.
    writeFile(archivePath + QLatin1String(".sha1"), sha1.toHex());

    // The returned fragment is appended inside <Updates> by run. ReleaseDate is today in ISO form,
    // CompressedSize is the archive's byte count, and sha1sum repeats the hex digest from the
    // .sha1 file.
    return QString::fromLatin1("  <PackageUpdate>\n"
                               "    <Name>%1</Name>\n"
                               "    <DisplayName>%2</DisplayName>\n"
                               "    <Version>%3</Version>\n"
                               "    <ReleaseDate>%4</ReleaseDate>\n"
                               "    <DownloadableArchives>content.7z</DownloadableArchives>\n"
                               "    <UpdateFile CompressedSize=\"%5\" OS=\"Any\" "
                               "sha1sum=\"%6\">content.7z</UpdateFile>\n"
                               "  </PackageUpdate>\n")
        .arg(package.name, package.displayName, package.version,
             QDate::currentDate().toString(Qt::ISODate), QString::number(archive.size()),
             QString::fromLatin1(sha1.toHex()));
}

// A static file server on 127.0.0.1 (Python's, from the Debian package the build needs anyway).
class RepositoryServer
{
public:
    // Starts python3's http.server on port 0, so the system picks a free port, bound to loopback
    // only. -u keeps the startup line from waiting in a buffer, and the constructor reads the real
    // port from that line on standard output.
    explicit RepositoryServer(const QString &directory)
    {
        m_process.setProgram(QStringLiteral("python3"));
        m_process.setArguments({ QStringLiteral("-u"), QStringLiteral("-m"),
                                 QStringLiteral("http.server"), QStringLiteral("0"),
                                 QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                                 QStringLiteral("--directory"), directory });
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start();
        if (!m_process.waitForStarted(30000))
            fail(QString::fromLatin1("Cannot start python3: %1").arg(m_process.errorString()));
        const QRegularExpression portLine(QStringLiteral("port (\\d+)"));
        QByteArray output;
        // Generous: on a busy machine the interpreter can take many seconds to come up.
        const QDeadlineTimer deadline(60000);
        // The wait uses what is left of the deadline, clamped to at least 1 ms. Output is
        // accumulated because the line can arrive in several reads; the loop ends when no more
        // data comes, for instance when python3 exits.
        while (m_process.waitForReadyRead(int(qMax(qint64(1), deadline.remainingTime())))) {
            output += m_process.readAllStandardOutput();
            const QRegularExpressionMatch match = portLine.match(QString::fromLatin1(output));
            if (match.hasMatch()) {
                m_port = match.captured(1).toInt();
                return;
            }
            if (deadline.hasExpired())
                break;
        }
        // The constructor does not complete: the destructor will not stop the server.
        m_process.kill();
        m_process.waitForFinished(5000);
        fail(QString::fromLatin1("The repository server did not start: %1")
                 .arg(QString::fromLocal8Bit(m_process.readAllStandardError()).trimmed()));
    }
    // Asks the server to stop, and kills it when it has not finished within 5 seconds.
    ~RepositoryServer()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    QUrl url() const { return QUrl(QString::fromLatin1("http://127.0.0.1:%1/").arg(m_port)); }

private:
    QProcess m_process;
    int m_port = 0;
};

// Downloads url to fileName through the downloader of its scheme; with sha1 set, the file is
// verified before it counts as downloaded. Returns the error text, empty on success.
QString download(const QUrl &url, const QString &fileName, const QByteArray &sha1 = QByteArray())
{
    // The factory yields no object for a scheme it does not know, and the unique_ptr deletes the
    // downloader on every return path.
    std::unique_ptr<FileDownloader> downloader(
        FileDownloaderFactory::instance().create(url.scheme()));
    if (!downloader)
        return QString::fromLatin1("No downloader for %1").arg(url.scheme());
    downloader->setUrl(url);
    downloader->setDownloadedFileName(fileName);
    downloader->setAutoRemoveDownloadedFile(false);
    if (!sha1.isEmpty())
        downloader->setSha1Sum(sha1);

    // Stays empty only when downloadCompleted ends the loop; cancel, abort and the timeout each
    // leave a message.
    QString error;
    QEventLoop loop;
    QObject::connect(downloader.get(), &FileDownloader::downloadCompleted, &loop,
                     &QEventLoop::quit);
    QObject::connect(downloader.get(), &FileDownloader::downloadCanceled, &loop, [&]() {
        error = QStringLiteral("canceled");
        loop.quit();
    });
    // Queued, so the abort handler runs from loop.exec() after the emitting call has returned.
    QObject::connect(
        downloader.get(), &FileDownloader::downloadAborted, &loop,
        [&](const QString &message) {
            error = message;
            loop.quit();
        },
        Qt::QueuedConnection);
    // The 60-second cap uses loop as its context, so the lambda and its references are dropped
    // with loop if the download ends first.
    QTimer::singleShot(60000, &loop, [&]() {
        error = QStringLiteral("timed out");
        loop.quit();
    });
    downloader->download();
    loop.exec();
    return error;
}

// Creates the named operation, backs it up, then performs it. A failed operation is deleted and
// ends the run. A successful one goes into done, which owns it until run undoes every entry in
// reverse and deletes them. The printed line joins arguments as quoted strings with newlines shown
// as \n, for example AppendFile ".../INSTALLED.txt" "org.kitwarden.sdk 1.0.0\n".
UpdateOperation *performed(QList<UpdateOperation *> &done, const QString &name,
                           const QStringList &arguments)
{
    UpdateOperation *op = UpdateOperationFactory::instance().create(name);
    if (!op)
        fail(QString::fromLatin1("Unknown operation %1").arg(name));
    op->setArguments(arguments);
    op->backup();
    if (!op->performOperation()) {
        const QString text = op->errorString();
        delete op;
        fail(QString::fromLatin1("%1 failed: %2").arg(name, text));
    }
    done.append(op);
    QString shown = arguments.join(QLatin1String("\" \""));
    shown.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    say(QString::fromLatin1("     %1 \"%2\"").arg(name, shown));
    return op;
}

// Counts files recursively; Hidden takes in files such as .keep, and folders themselves are not
// counted.
int countFiles(const QString &dir)
{
    int count = 0;
    QDirIterator it(dir, QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

int run(const QString &requestedTarget)
{
    // Everything under work, including the default target, is removed when run returns or throws;
    // a target named on the command line lies outside it and is kept.
    QTemporaryDir work;
    const QString repository = work.filePath(QStringLiteral("repository"));
    const QString downloads = work.filePath(QStringLiteral("downloads"));
    QDir().mkpath(downloads);
    const QString target = requestedTarget.isEmpty()
        ? work.filePath(QStringLiteral("Kitwarden SDK"))
        : QFileInfo(requestedTarget).absoluteFilePath();
    // The Mkdir operation below has to create the target itself, because undoing it with
    // forceremoval deletes the whole folder; an existing target is therefore refused.
    if (QFileInfo::exists(target))
        fail(QString::fromLatin1("The target %1 exists already.").arg(target));

    say(QStringLiteral("Kitwarden demo: an unattended installation from a demo repository"));

    // 1. The repository.
    QString updates
        = QStringLiteral("<Updates>\n  <ApplicationName>Kitwarden SDK</ApplicationName>\n"
                         "  <ApplicationVersion>1.0.0</ApplicationVersion>\n");
    const QList<DemoPackage> packages = demoPackages();
    for (const DemoPackage &package : packages)
        updates += buildPackage(repository, package);
    updates += QLatin1String("</Updates>\n");
    writeFile(repository + QLatin1String("/Updates.xml"), updates.toUtf8());
    say(QString::fromLatin1("1. Built a repository with %1 packages (7z archives, .sha1 files, "
                            "Updates.xml) in %2")
            .arg(packages.size())
            .arg(repository));

    // 2. Served over HTTP.
    RepositoryServer server(repository);
    say(QString::fromLatin1("2. Serving it at %1").arg(server.url().toString()));

    // 3. Updates.xml.
    const QString updatesFile = downloads + QLatin1String("/Updates.xml");
    // error is reused for every later download; each result is checked before the next call
    // overwrites it.
    QString error
        = download(server.url().resolved(QUrl(QStringLiteral("Updates.xml"))), updatesFile);
    if (!error.isEmpty())
        fail(QString::fromLatin1("Updates.xml: %1").arg(error));
    UpdatesInfo info;
    info.setFileName(updatesFile);
    if (!info.isValid())
        fail(info.errorString());
    // One entry per PackageUpdate element, in file order; the same list drives the downloads and
    // the installation.
    const QList<UpdateInfo> entries = info.updatesInfo(PackageUpdate);
    QStringList names;
    for (const UpdateInfo &entry : entries) {
        names << entry.data.value(QStringLiteral("Name")).toString() + QLatin1Char(' ')
                + entry.data.value(QStringLiteral("Version")).toString();
    }
    say(QString::fromLatin1("3. Fetched Updates.xml of \"%1\": %2")
            .arg(info.applicationName(), names.join(QLatin1String(", "))));

    // 4. Archives, each verified against its .sha1 file.
    say(QStringLiteral("4. Downloading the archives with SHA-1 verification"));
    QMap<QString, QString> archives;
    for (const UpdateInfo &entry : entries) {
        const QString name = entry.data.value(QStringLiteral("Name")).toString();
        const QString version = entry.data.value(QStringLiteral("Version")).toString();
        const QString remote = name + QLatin1Char('/') + version + QLatin1String("content.7z");
        // Local copies are named "<downloads>/<name>.7z", so archives.value(name) finds them again
        // during installation.
        const QString local = downloads + QLatin1Char('/') + name + QLatin1String(".7z");
        error = download(server.url().resolved(QUrl(remote + QLatin1String(".sha1"))),
                         local + QLatin1String(".sha1"));
        if (!error.isEmpty())
            fail(QString::fromLatin1("%1.sha1: %2").arg(remote, error));
        QFile sha1File(local + QLatin1String(".sha1"));
        Pakmor::openForRead(&sha1File, sha1File.fileName());
        // trimmed() tolerates a trailing newline, and fromHex gives the 20 raw bytes that
        // setSha1Sum is given, the same form QCryptographicHash::hash returns.
        const QByteArray sha1 = QByteArray::fromHex(sha1File.readAll().trimmed());
        error = download(server.url().resolved(QUrl(remote)), local, sha1);
        if (!error.isEmpty())
            fail(QString::fromLatin1("%1: %2").arg(remote, error));
        archives.insert(name, local);
        say(QString::fromLatin1("   %1: %2, SHA-1 %3 verified")
                .arg(remote, Pakmor::humanReadableSize(QFileInfo(local).size()),
                     QString::fromLatin1(sha1.toHex())));
    }

    // A tampered archive never counts as downloaded.
    {
        // Fetches the genuine SDK archive but expects the SHA-1 of the word "tampered". The
        // non-empty error is the expected result, so it is printed and not passed to fail.
        const QString remote = packages.first().name + QLatin1Char('/') + packages.first().version
            + QLatin1String("content.7z");
        const QString message
            = download(server.url().resolved(QUrl(remote)), downloads + QLatin1String("/bad.7z"),
                       QCryptographicHash::hash("tampered", QCryptographicHash::Sha1));
        say(QString::fromLatin1("   The same archive against a wrong SHA-1 is refused: \"%1\"")
                .arg(message));
    }

    // 5. Installation through undoable operations.
    say(QString::fromLatin1("5. Installing into %1").arg(target));
    Application application(new MemoryConfig);
    application.setApplicationDirectory(target);
    application.setPackagesXMLFileName(target + QLatin1String("/components.xml"));
    PackagesInfo *installed = application.packagesInfo();
    installed->setApplicationName(info.applicationName());
    installed->setApplicationVersion(info.applicationVersion());

    QList<UpdateOperation *> done;
    // Performed first so it is undone last, after the AppendFile undos that need the target to
    // exist.
    performed(done, QStringLiteral("Mkdir"), { target });
    QStringList extracted;
    for (const UpdateInfo &entry : entries) {
        const QString name = entry.data.value(QStringLiteral("Name")).toString();
        QFile archive(archives.value(name));
        Pakmor::openForRead(&archive, archive.fileName());
        // Regular files are listed before extraction so that uninstallation can remove exactly
        // them; folders are left to the Mkdir undo.
        for (const Lib7z::File &item : Lib7z::listArchive(&archive)) {
            if (!item.isDirectory)
                extracted << target + QLatin1Char('/') + item.path;
        }
        // Listing has read from the device, so it is rewound before extraction reads it again.
        archive.seek(0);
        Lib7z::extractArchive(&archive, target);
        say(QString::fromLatin1("     extracted %1").arg(QFileInfo(archive.fileName()).fileName()));
        // One AppendFile per package, so INSTALLED.txt ends with one line per package, for example
        // "org.kitwarden.sdk 1.0.0".
        performed(done, QStringLiteral("AppendFile"),
                  { target + QLatin1String("/INSTALLED.txt"),
                    name + QLatin1Char(' ') + entry.data.value(QStringLiteral("Version")).toString()
                        + QLatin1Char('\n') });
        // Each package is recorded in memory here, and components.xml is written once after the
        // loop.
        installed->installPackage(name, entry.data.value(QStringLiteral("Version")).toString(),
                                  entry.data.value(QStringLiteral("DisplayName")).toString(),
                                  QString(), QStringList(), false, false, 0, QString());
    }
    if (!installed->writeToDisk())
        fail(installed->errorString());

    // Running the tool shows that the executable bit and the content survived the archive; if it
    // cannot start, its output is simply empty.
    QProcess tool;
    tool.start(target + QLatin1String("/bin/kwtool"), QStringList());
    tool.waitForFinished(10000);
    say(QString::fromLatin1("   %1 files installed; bin/kwtool runs and says \"%2\"; "
                            "lib/libkit.so -> %3")
            .arg(countFiles(target))
            .arg(QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed(),
                 QFileInfo(target + QLatin1String("/lib/libkit.so")).symLinkTarget()));

    // 6. The records a maintenance tool keeps.
    say(QStringLiteral("6. components.xml:"));
    QFile components(target + QLatin1String("/components.xml"));
    Pakmor::openForRead(&components, components.fileName());
    say(QString::fromUtf8(components.readAll()).trimmed());
    say(QStringLiteral("   The performed operations as stored:"));
    // toString(-1) serializes with no indentation or line breaks between elements; newlines left
    // inside text, such as AppendFile's argument, become &#10; so that each operation prints on
    // one line.
    for (const UpdateOperation *op : qAsConst(done)) {
        say(QString::fromLatin1("   %1: %2")
                .arg(op->name(),
                     op->toXml().toString(-1).trimmed().replace(QLatin1Char('\n'),
                                                                QLatin1String("&#10;"))));
    }

    // 7. Uninstallation: the installed files, then every operation undone in reverse.
    say(QStringLiteral("7. Uninstalling: removing the installed files and undoing the "
                       "operations in reverse order"));
    // Only the extracted files go here; INSTALLED.txt is left to the AppendFile undos, and
    // components.xml is removed directly because no operation created it.
    for (const QString &file : qAsConst(extracted))
        QFile::remove(file);
    QFile::remove(components.fileName());
    // Reverse order: the docs' AppendFile, then the SDK's, then Mkdir.
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
        UpdateOperation *op = *it;
        if (op->name() == QLatin1String("Mkdir")) {
            // Folders the archives brought are removed along with the target.
            op->setValue(QStringLiteral("forceremoval"), true);
        }
        if (!op->undoOperation())
            fail(QString::fromLatin1("Undo of %1 failed: %2").arg(op->name(), op->errorString()));
        say(QString::fromLatin1("     undone %1").arg(op->name()));
    }
    qDeleteAll(done);
    say(QString::fromLatin1("   The target %1 %2.")
            .arg(target,
                 QFileInfo::exists(target) ? QStringLiteral("still exists")
                                           : QStringLiteral("is gone")));
    say(QStringLiteral("Done."));
    // Exit code 1 when the target survived uninstallation.
    return QFileInfo::exists(target) ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    // The application object is needed before any QProcess, event loop or timer in run.
    QCoreApplication app(argc, argv);
    qSetMessagePattern(QStringLiteral("%{if-warning}warning: %{message}%{endif}"
                                      "%{if-critical}critical: %{message}%{endif}"));
    try {
        // value(1) is an empty string when no argument is given, which makes run use a temporary
        // target.
        return run(app.arguments().value(1));
    } catch (const Pakmor::Error &e) {
        std::cerr << "kw-demo: " << e.what() << std::endl;
    } catch (const Lib7z::SevenZipException &e) {
        std::cerr << "kw-demo: " << e.what() << std::endl;
    }
    return 1;
}
