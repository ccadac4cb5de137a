#include "setuphost/setuphost.h"

#include "setuphost/myapplicationconsole.h"

#include "installer/payload/binarycontent.h"
#include "installer/payload/binaryencoding.h"
#include "installer/payload/errors.h"
#include "installer/payload/fileutils.h"
#include "installer/payload/lib7z.h"
#include "installer/payload/verbosewriter.h"
#include "updater/common/sizeformat.h"
#include "updater/common/urltext.h"
#include "updater/downloads/downloadlimits.h"
#include "updater/downloads/filedownloader.h"
#include "updater/downloads/filedownloaderfactory.h"
#include "updater/files/fileaccess.h"
#include "updater/files/vexosavefile.h"
#include "updater/system/childprocess.h"
#include "updater/system/sysinfo.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <iomanip>
#include <iostream>

namespace {

// The bytes after the base executable: an empty payload marked as a maintenance tool, whose
// operations and resources the payload reader then takes from the tool's data file.
const qint64 scTrailerDataBlockSize = 32;
// Six 64-bit values.
const qint64 scTrailerSize = 48;

// How long the new base may take to print its version: far more than any start takes, also on
// a loaded machine.
const int scStartCheckTimeout = 60000;

void printRow(const char *option, const char *description)
{
    std::cout << std::setw(55) << std::setiosflags(std::ios::left) << option << std::setw(40)
              << std::setiosflags(std::ios::left) << description << std::endl;
}

} // namespace

class SetupHost::Private
{
public:
    std::unique_ptr<VexoUpdater::FileDownloader> downloader;
    bool downloadFinished = false;
    bool canceled = false;
};

SetupHost::SetupHost(QObject *parent)
    : QObject(parent)
    , d(new Private)
{ }

SetupHost::~SetupHost() = default;

void SetupHost::showUsage()
{
    MyApplicationConsole console;
    std::cout << "Usage: Kitwarden [OPTIONS]" << std::endl << std::endl;
    std::cout << "User:" << std::endl;
    printRow("  --help", "Show commandline usage");
    printRow("  --version", "Show current version");
    printRow("  --checkupdates",
             "Check for updates and return an XML file of the available updates");
    printRow("  --proxy", "Set system proxy on Win and Mac. This option has no effect on Linux.");
    printRow("  --verbose", "Show debug output on the console");

    std::cout << "\nDeveloper:" << std::endl;
    printRow("  --runoperation [operationName] [arguments...]",
             "Perform an operation with a list of arguments");
    printRow("  --undooperation [operationName] [arguments...]",
             "Undo an operation with a list of arguments");
    printRow("  --script [scriptName]", "Execute a script");
    printRow("  --no-force-installations", "Enable deselection of forced components");
    printRow("  --addRepository [URI]",
             "Add a local or remote repo to the list of user defined repos.");
    printRow("  --addTempRepository [URI]",
             "Add a local or remote repo to the list of temporary available repos.");
    printRow("  --setTempRepository [URI]",
             "Set a local or remote repo as tmp repo, it is the only one used during fetch.");
    printRow(" ",
             "Note: URI must be prefixed with the protocol, i.e. file:/// , http:// or ftp://");
    printRow("  --show-virtual-components",
             "Show virtual components in package manager and updater");
    printRow("  --update-setuphost [path/to/new/setuphost]",
             "Patch a full installer with a new installer base");
}

void SetupHost::showVersion(const QString &version)
{
    MyApplicationConsole console;
    std::cout << version.toLocal8Bit().constData() << std::endl;
}

namespace {

// Ends the replacement as failed. Its reason is a log line, which -v shows; without -v it goes
// to standard error, so that a replacement that failed says why either way.
// What replaceMaintenanceToolBinary() gives when cancel() came before the replacement.
const int scReplacementCanceled = 3;

int failReplacement(const QString &text)
{
    qDebug().noquote() << text;
    if (!Pakmor::isVerbose())
        std::cerr << VexoUpdater::withoutPasswords(text).toLocal8Bit().constData() << std::endl;
    return 1;
}

// Whether output is the version text of this program ("--version"): the line of the base's
// version and build, after the line of the installer's creation time when it has one.
bool isVersionText(const QString &output)
{
    static const QRegularExpression creationTime(QStringLiteral(
        "\\AInstaller creation time: \\d{4}-\\d\\d-\\d\\d - \\d\\d:\\d\\d:\\d\\d\\z"));
    static const QRegularExpression version(
        QStringLiteral("\\ABrix Version: \"[^\"]*\", Installer base SHA1: \"[^\"]*\", Build date: "
                       "\"[^\"]*\"\\.\\z"));
    QStringList lines = output.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (lines.size() == 2 && creationTime.match(lines.first()).hasMatch())
        lines.removeFirst();
    return lines.size() == 1 && version.match(lines.first()).hasMatch();
}

// The folder that holds program: the folder of its bundle where it runs from one
// ("Name.app/Contents/MacOS/Name"), else its own.
QString programFolder(const QString &program)
{
    QDir folder = QFileInfo(program).dir();
    QDir bundle = folder;
    if (folder.dirName() == QLatin1String("MacOS") && bundle.cdUp()
        && bundle.dirName() == QLatin1String("Contents") && bundle.cdUp()
        && bundle.dirName().endsWith(QLatin1String(".app")) && bundle.cdUp()) {
        return bundle.absolutePath();
    }
    return folder.absolutePath();
}

// Why program, started with "--version" as the replaced program will be, is not this program;
// empty when it started, printed this program's version text and ended with exit code 0. Any
// program that ends with 0 would pass for one that starts: a foreign one in the program's
// place would leave a maintenance tool that does nothing, and a removal that "succeeds" while
// it removes nothing. Whatever it prints goes to the log.
QString identityProblem(const QString &program)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments({ QStringLiteral("--version") });
    process.setStandardInputFile(QProcess::nullDevice());
    qDebug().noquote() << QStringLiteral("Starting the new base: %1 --version").arg(program);
    VexoUpdater::startProcess(&process);
    if (!process.waitForStarted(scStartCheckTimeout))
        return QStringLiteral("it does not start: %1").arg(process.errorString());
    if (!process.waitForFinished(scStartCheckTimeout)) {
        process.kill();
        process.waitForFinished(scStartCheckTimeout);
        return QStringLiteral("started with --version, it did not end within %1 seconds")
            .arg(scStartCheckTimeout / 1000);
    }
    const QString output = QString::fromLocal8Bit(process.readAllStandardOutput());
    qDebug().noquote()
        << (output + QString::fromLocal8Bit(process.readAllStandardError())).trimmed();
    if (process.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("started with --version, it crashed");
    if (process.exitCode() != 0) {
        return QStringLiteral("started with --version, it ended with exit code %1")
            .arg(process.exitCode());
    }
    if (!isVersionText(output)) {
        // Its first line is enough to tell what it is.
        return QStringLiteral("started with --version, it does not print the version of this "
                              "program but \"%1\"")
            .arg(output.trimmed().section(QLatin1Char('\n'), 0, 0).left(200));
    }
    return QString();
}

// Why the folder of destination cannot take size bytes more; empty when it can, or when its
// volume's free space cannot be told.
QString spaceProblem(const QString &destination, qint64 size)
{
    const QString folder = QFileInfo(destination).absolutePath();
    const VexoUpdater::VolumeInfo volume = VexoUpdater::VolumeInfo::fromPath(folder);
    if (volume.size() == 0 || volume.availableSize() >= quint64(size))
        return QString();
    return QStringLiteral("the new base needs %1, and %2 has %3 free")
        .arg(VexoUpdater::humanReadableSize(size), folder,
             VexoUpdater::humanReadableSize(qint64(volume.availableSize())));
}

} // namespace

int SetupHost::replaceMaintenanceToolBinary(QStringList arguments)
{
    Pakmor::setVerbose(arguments.contains(QLatin1String("--verbose"))
                       || arguments.contains(QLatin1String("-v")));
    arguments.removeAll(QLatin1String("--verbose"));
    arguments.removeAll(QLatin1String("-v"));
    arguments.removeAll(QLatin1String("--update-setuphost"));

    // The argument list names the program as it was started, a bare name when it came from
    // PATH; the file to replace is the one that runs.
    const QString destination
        = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    // The program's place is reached from its folder, opened once and judged to hold this very
    // program: a folder of the bundle exchanged for a link meanwhile (by whoever else may write
    // there, in a group's installation) leads no write, rename or removal elsewhere.
    const QString folder = programFolder(destination);
    FileAccess::setInstallationFolder(folder);
    QString held;
    if (!FileAccess::Confined::holdsThisProgram(folder, QDir(folder).relativeFilePath(destination),
                                                &held)) {
        return failReplacement(QString::fromLatin1("Not replacing %1: %2").arg(destination, held));
    }

    const QString source = arguments.value(1);
    QUrl url(source);
    const QString scheme = url.scheme();
    const bool sourceExists = !source.isEmpty() && QFileInfo(source).exists();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("ftp")
        && scheme != QLatin1String("file") && sourceExists) {
        url = QUrl::fromLocalFile(QFileInfo(source).absoluteFilePath());
    }

    const VexoUpdater::FileDownloaderFactory &factory
        = VexoUpdater::FileDownloaderFactory::instance();
    d->downloader.reset(factory.create(url.scheme(), nullptr));
    // A path without a URL's "scheme://" that names nothing: the file is missing, or the URL
    // was meant.
    if (!d->downloader && !source.isEmpty() && !sourceExists
        && (scheme.isEmpty() || !source.contains(QLatin1String("://")))) {
        return failReplacement(QString::fromLatin1("The new base %1 does not exist (no file %2). "
                                                   "A URL begins with its scheme: file://, "
                                                   "http://, https:// or ftp://.")
                                   .arg(source, QFileInfo(source).absoluteFilePath()));
    }
    if (!d->downloader) {
        return failReplacement(
            factory.withUnsupportedReason(QString::fromLatin1("Scheme not supported: %1 (%2)")
                                              .arg(url.scheme(), VexoUpdater::urlText(url)),
                                          url.scheme()));
    }

    // The shared temporary directory is writable by everyone: a fixed name there could be
    // prepared by another user to make us install their file. This folder is new and only
    // ours (mode 0700), and goes with everything in it when the replacement ends.
    QTemporaryDir workDir(QDir::tempPath() + QLatin1String("/setuphost-XXXXXX"));
    if (!workDir.isValid()) {
        return failReplacement(QString::fromLatin1("Could not create a temporary folder: %1.")
                                   .arg(workDir.errorString()));
    }

    QString fileName = QFileInfo(url.path()).fileName();
    if (fileName.isEmpty())
        fileName = QLatin1String("setuphost-base");
    d->downloader->setUrl(url);
    d->downloader->setAutoRemoveDownloadedFile(true);
    d->downloader->setDownloadedFileName(workDir.filePath(fileName));
    // A server that keeps sending would fill the temporary folder.
    d->downloader->setMaximumSize(VexoUpdater::MaxBaseSize);

    connect(d->downloader.get(), &VexoUpdater::FileDownloader::downloadStarted, this,
            &SetupHost::downloadStarted);
    connect(d->downloader.get(), &VexoUpdater::FileDownloader::downloadCanceled, this,
            &SetupHost::downloadFinished);
    connect(d->downloader.get(), &VexoUpdater::FileDownloader::downloadCompleted, this,
            &SetupHost::downloadFinished);
    connect(d->downloader.get(), &VexoUpdater::FileDownloader::downloadAborted, this,
            &SetupHost::downloadAborted);

    if (d->canceled)
        return scReplacementCanceled;
    d->downloadFinished = false;
    d->downloader->download();
    // Sleeps until the next event instead of polling.
    QEventLoop loop;
    while (!d->downloadFinished)
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    // A request to end that came with the download's end is taken before anything is replaced.
    loop.processEvents();
    // The temporary folder goes with what the download left in it.
    if (d->canceled)
        return scReplacementCanceled;

    if (!d->downloader->isDownloaded()) {
        return failReplacement(QString::fromLatin1("Could not download file %1: . Error: %2.")
                                   .arg(VexoUpdater::urlText(url), d->downloader->errorString()));
    }

    const QString target = d->downloader->downloadedFileName();
    QString newBase = target;
    if (Lib7z::isSupportedArchive(target)) {
        QFile archive(target);
        // outside every installation: the new base just downloaded into a temporary folder
        if (!archive.open(QIODevice::ReadOnly)) {
            return failReplacement(QString::fromLatin1("Could not open %1 for reading: %2.")
                                       .arg(target, archive.errorString()));
        }
        const QString extractDir = workDir.filePath(QLatin1String("extracted"));
        // An archive may unpack to far more than it is.
        Lib7z::ExtractCallback callback;
        callback.setLimits(quint64(VexoUpdater::MaxBaseSize),
                           quint64(VexoUpdater::MaxBaseArchiveItems));
        try {
            QDir().mkdir(extractDir); // outside every installation: in the run's temporary folder
            Lib7z::extractArchive(&archive, extractDir, &callback);
        } catch (const Lib7z::SevenZipException &e) {
            return failReplacement(
                QString::fromLatin1("Error while extracting %1: %2.").arg(target, e.message()));
        } catch (...) {
            return failReplacement(
                QString::fromLatin1("Unknown exception caught while extracting %1.").arg(target));
        }
        archive.close();
        // outside every installation: the download, unpacked now
        if (!archive.remove()) {
            qDebug().noquote() << QString::fromLatin1("Could not delete file %1: %2.")
                                      .arg(target, archive.errorString());
        }
        newBase = extractDir + QLatin1String("/.tempKitwarden");
    }

    const QString replacement = destination + QLatin1String(".new");
    try {
        QFile base(newBase);
        // outside every installation: the new base downloaded into the run's temporary folder
        Pakmor::openForRead(&base, newBase);
        // Written beside the program, where a full disk would leave a cut-off file.
        const QString space = spaceProblem(destination, base.size() + scTrailerSize);
        if (!space.isEmpty()) {
            return failReplacement(
                QString::fromLatin1("Not replacing %1: %2.").arg(destination, space));
        }
        writeMaintenanceBinary(destination, &base, base.size());
    } catch (const Pakmor::Error &error) {
        return failReplacement(error.message());
    }

    // Put in place, a file that is not this program (a text, an empty or cut-off download, a
    // program of another platform, or another program altogether) would leave a maintenance
    // tool that no longer does its work, with nothing to mend it: it is started first, beside
    // the program it is to replace, and must show what it is.
    const QString problem = identityProblem(replacement);
    if (!problem.isEmpty()) {
        FileAccess::deleteEntry(replacement);
        return failReplacement(QString::fromLatin1("Not replacing %1: the new base %2 is not "
                                                   "this program: %3.")
                                   .arg(destination, VexoUpdater::addressText(source), problem));
    }

    // Up to here the program is as it was: a cancel that came meanwhile leaves it so.
    if (d->canceled) {
        FileAccess::deleteEntry(replacement);
        return scReplacementCanceled;
    }
    QString error;
    if (!deferredRename(replacement, destination, &error)) {
        FileAccess::deleteEntry(replacement);
        return failReplacement(error);
    }
    return 0;
}

void SetupHost::writeMaintenanceBinary(const QString &destination, QFile *base, qint64 size)
{
    VexoSaveFile out(destination + QLatin1String(".new"));
    Pakmor::openForWrite(&out, out.fileName());

    if (!base->seek(0)) {
        throw Pakmor::Error(QObject::tr("Failed to seek in file %1. Reason: %2.")
                                .arg(base->fileName(), base->errorString()));
    }
    Pakmor::appendData(&out, base, size);
    Pakmor::appendInt64(&out, 0); // operations start
    Pakmor::appendInt64(&out, 0); // operations length
    Pakmor::appendInt64(&out, 0); // resource count
    Pakmor::appendInt64(&out, scTrailerDataBlockSize);
    Pakmor::appendInt64(&out, Pakmor::BinaryContent::MagicUninstallerMarker);
    Pakmor::appendInt64(&out, qint64(Pakmor::BinaryContent::MagicCookie));

    out.setPermissions(out.permissions() | QFile::WriteUser | QFile::ExeUser | QFile::ReadGroup
                       | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);

    if (!out.commit(VexoSaveFile::RemoveBackup)) {
        throw Pakmor::Error(
            QString::fromLatin1("Could not write new maintenance-tool to %1. Reason: %2.")
                .arg(out.fileName(), out.errorString()));
    }
}

bool SetupHost::deferredRename(const QString &source, const QString &destination, QString *error)
{
    // The program that is replaced stays as "<program>.bak", for the user to go back to: a
    // second name for it, made under a name of its own and then put in the place of an older
    // backup in one step. The program itself is never missing: the new one takes its place in
    // one rename, and the running process keeps the old file until it ends.
    const QString backup = destination + QLatin1String(".bak");
    const QString madeBackup = backup + QLatin1String(".new");
    QString reason;
    FileAccess::deleteEntry(madeBackup);
    const bool kept = (FileAccess::createHardLink(destination, madeBackup, &reason)
                       || FileAccess::copy(destination, madeBackup, &reason))
        && FileAccess::renameOverwrite(madeBackup, backup, &reason);
    if (!kept) {
        FileAccess::deleteEntry(madeBackup);
        if (error) {
            *error = QString::fromLatin1("Could not keep %1 as %2: %3")
                         .arg(destination, backup, reason);
        }
        return false;
    }
    if (!FileAccess::renameOverwrite(source, destination, &reason)) {
        if (error) {
            *error = QString::fromLatin1("Could not move %1 to %2: %3")
                         .arg(source, destination, reason);
        }
        return false;
    }
    return true;
}

void SetupHost::downloadStarted()
{
    d->downloadFinished = false;
    qDebug().noquote() << QString::fromLatin1("Download started! Source: %1, Target: %2")
                              .arg(VexoUpdater::urlText(d->downloader->url()),
                                   d->downloader->downloadedFileName());
}

void SetupHost::cancel()
{
    d->canceled = true;
    if (d->downloader && !d->downloadFinished) {
        d->downloader->cancelDownload();
        d->downloadFinished = true;
    }
}

void SetupHost::downloadFinished()
{
    d->downloadFinished = true;
    qDebug().noquote() << QString::fromLatin1("Download finished! Source: %1, Target: %2")
                              .arg(VexoUpdater::urlText(d->downloader->url()),
                                   d->downloader->downloadedFileName());
}

void SetupHost::downloadAborted(const QString &error)
{
    d->downloadFinished = true;
    qDebug().noquote() << QString::fromLatin1("Download aborted! Source: %1, Target: %2, Error: %3")
                              .arg(VexoUpdater::urlText(d->downloader->url()),
                                   d->downloader->downloadedFileName(), error);
}
