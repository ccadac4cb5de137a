/*
 * Walks each search directory and rewrites the install names of the Mach-O binaries it finds so
 * that they point below a new root. performOperation() hands every search argument to apply(),
 * which sends framework folders to relocateFramework() and dylibs and other executables to
 * relocateBinary(). Both end in relocateCopy(), where the load commands parsed by
 * extractExecutableInfo() decide which install_name_tool calls execCommand() runs. The tools only
 * see a copy in a temporary folder of this process. A failure is recorded with setError() and the
 * walk goes on; apply() then reports whether the operation's error is still NoError.
 */
#include "installer/qtbuildops/macreplaceinstallnamesoperation.h"

#include "installer/operations/filerewrite.h"
#include "installer/privileged/qprocesswrapper.h"
#include "installer/qtbuildops/machotools.h"

#include "updater/files/fileaccess.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace Pakmor {

namespace {

// Thirty seconds in milliseconds, used both for a tool to start and for it to finish.
const int ToolTimeout = 30000;

const QRegularExpression &frameworkPattern()
{
    // Finds where a Qt framework folder begins in an install name: in
    // /build/lib/QtCore.framework/Versions/5/QtCore the match starts at QtCore.framework/, and
    // relocateCopy keeps the name from that point on.
    static const QRegularExpression pattern(QStringLiteral("Qt[0-9a-zA-Z_]*\\.framework/"));
    return pattern;
}

const QRegularExpression &libraryPattern()
{
    // Greedy, so in /build/lib/libQt5Core.5.dylib the match runs from libQt5Core to the last
    // .dylib; only its start position is used.
    static const QRegularExpression pattern(QStringLiteral("libQt.*\\.dylib"));
    return pattern;
}

// "name <install name> (offset 24)" without the word and the offset.
QString installName(const QString &line)
{
    // Drops the five characters of "name " that the caller has checked for: "name
    // /a/libQt5Core.5.dylib (offset 24)" becomes "/a/libQt5Core.5.dylib" after the truncation and
    // the trim.
    QString name = line.mid(5);
    const int offset = name.indexOf(QLatin1String("(offset"));
    if (offset > 0)
        name.truncate(offset);
    return name.trimmed();
}

} // namespace

MacReplaceInstallNamesOperation::MacReplaceInstallNamesOperation()
{
    setName(QStringLiteral("ReplaceInstallNames"));
}

void MacReplaceInstallNamesOperation::backup() { }

bool MacReplaceInstallNamesOperation::performOperation()
{
    const QStringList args = arguments();
    // Needs the indicator, the installation directory and at least one search directory; every
    // argument from the third on is a search directory.
    if (args.count() < 3) {
        setError(InvalidArguments,
                 tr("Invalid arguments in %0: %1 arguments given, 3 expected.")
                     .arg(name())
                     .arg(args.count()));
        return false;
    }
    // Stops at the first search directory whose walk ends with an error set; the later ones are
    // not walked.
    for (int i = 2; i < args.count(); ++i) {
        if (!apply(args.at(0), args.at(1), args.at(i)))
            return false;
    }
    return true;
}

bool MacReplaceInstallNamesOperation::undoOperation()
{
    return true;
}

bool MacReplaceInstallNamesOperation::testOperation()
{
    return true;
}

// Returns a fresh instance, so a component root path set on this one does not carry over.
VexoUpdater::UpdateOperation *MacReplaceInstallNamesOperation::clone() const
{
    return new MacReplaceInstallNamesOperation();
}

void MacReplaceInstallNamesOperation::setComponentRootPath(const QString &path)
{
    m_componentRootPath = path;
}

bool MacReplaceInstallNamesOperation::apply(const QString &indicator,
                                            const QString &installationDir,
                                            const QString &searchDirectory)
{
    // Kept in members because extractExecutableInfo and relocateCopy read them for every binary of
    // this walk.
    m_indicator = indicator;
    m_installationDir = installationDir;
    m_searchRoot = searchDirectory;

    // Holds the framework folders relocated so far. Entries inside one of them are skipped,
    // because relocateFramework has already handled its binaries through Versions/Current.
    QStringList handledFrameworks;
    // A link is walked neither into nor through: what it leads to is not the installation's, or
    // is reached at its own name.
    QDirIterator it(searchDirectory,
                    QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Uses the last ".framework" in the path: /q/lib/QtCore.framework/Versions/5/QtCore gives
        // /q/lib/QtCore.framework, which is then looked up in the handled list.
        const int framework = path.lastIndexOf(QLatin1String(".framework"));
        if (framework >= 0) {
            const QString frameworkPath = path.left(framework + int(qstrlen(".framework")));
            if (handledFrameworks.contains(frameworkPath))
                continue;
        }
        const QFileInfo info = it.fileInfo();
        // Links are dropped before any type test, so neither a linked folder nor a linked binary
        // is relocated under the link's name.
        if (info.isSymLink())
            continue;
        if (info.isDir()) {
            // A plain folder is only walked into; only a .framework folder is relocated as a
            // whole.
            if (path.endsWith(QLatin1String(".framework"))) {
                relocateFramework(path);
                handledFrameworks.append(path);
            }
        } else if (path.endsWith(QLatin1String(".dylib"))) {
            relocateBinary(path);
        } else if (info.isExecutable() && !path.endsWith(QLatin1String(".h"))
                   && !path.endsWith(QLatin1String(".cpp")) && !path.endsWith(QLatin1String(".pro"))
                   && !path.endsWith(QLatin1String(".pri"))) {
            relocateBinary(path);
        }
    }
    // True only when no error is set on the operation, whether it was set by this walk or before
    // it.
    return error() == NoError;
}

void MacReplaceInstallNamesOperation::relocateFramework(const QString &directoryPath)
{
    const QFileInfo framework(directoryPath);
    // baseName() stops at the first dot, so QtCore.framework gives QtCore, the library's name
    // inside the version folder.
    const QString frameworkName = framework.baseName();

    // The framework's links lead to its current version, and are followed only where they stay
    // inside the installation.
    QString reason;
    const QString versionDir
        = FileAccess::linkedFileInside(directoryPath + QLatin1String("/Versions/Current"), &reason);
    if (versionDir.isEmpty()) {
        setError(UserDefinedError, reason);
        return;
    }
    const QString library = versionDir + QLatin1Char('/') + frameworkName;
    // The release library and its debug twin, for example Versions/5/QtCore and
    // Versions/5/QtCore_debug; one that does not exist is skipped.
    for (const QString &fileName : { library, library + QLatin1String("_debug") }) {
        if (FileAccess::entryAt(fileName) == FileAccess::Entry::Nothing)
            continue;
        // Each library may itself be a link; it is relocated at the place the link leads to inside
        // the installation.
        const QString place = FileAccess::linkedFileInside(fileName, &reason);
        if (place.isEmpty())
            setError(UserDefinedError, reason);
        else
            relocateBinary(place);
    }
}

void MacReplaceInstallNamesOperation::relocateBinary(const QString &fileName)
{
    // The tools read and write files by their names: they get a copy of the binary in a folder
    // of this process's own, read through the door, and the rewritten copy takes the binary's
    // place through it again. A link swapped in on the way meanwhile leads them nowhere.
    QString reason;
    // rewriteFileData hands the binary's bytes to the lambda, which replaces them with the bytes
    // of the copy the tools rewrote.
    const RewriteFailure failure = rewriteFileData(
        fileName,
        [this, &fileName](QByteArray *data, QString *error) {
            // One temporary folder serves every binary of this operation. It is made on first use
            // and lives as long as the operation does.
            if (!m_copies) {
                m_copies.reset(
                    new QTemporaryDir(QDir::tempPath() + QLatin1String("/kw-installnames-XXXXXX")));
            }
            // The copy keeps the binary's file name, so binaries with the same name reuse one copy
            // file, which is truncated when opened.
            const QString copy = m_copies->filePath(QFileInfo(fileName).fileName());
            if (!m_copies->isValid()) {
                *error = m_copies->errorString();
                return false;
            }
            QFile file(copy);
            // outside every installation: a copy in this process's own temporary folder
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
                || file.write(*data) != data->size() || !file.flush()) {
                *error = file.errorString();
                return false;
            }
            file.close();
            // Set only while the tools run, so that execCommand can name the binary rather than
            // the copy in its error message; cleared right after.
            m_copyNames = qMakePair(copy, fileName);
            const bool relocated = relocateCopy(fileName, copy);
            m_copyNames = QPair<QString, QString>();
            if (!relocated)
                return false;
            // outside every installation: the copy the tools rewrote
            if (!file.open(QIODevice::ReadOnly)) {
                *error = file.errorString();
                return false;
            }
            *data = file.readAll();
            // A read error fails the rewrite even though data already holds whatever was read.
            return file.error() == QFileDevice::NoError;
        },
        &reason);
    // The tools' failure is the operation's error already.
    if (failure != RewriteFailure::None && !reason.isEmpty())
        setError(UserDefinedError, tr("Can't relocate %1: %2").arg(fileName, reason));
}

bool MacReplaceInstallNamesOperation::relocateCopy(const QString &fileName, const QString &copy)
{
    QString frameworkId;
    QStringList frameworks;
    QString originalBuildDir;
    if (!extractExecutableInfo(copy, frameworkId, frameworks, originalBuildDir))
        return false;

    qDebug().noquote() << QString::fromLatin1("Got the following information(fileName: %1, "
                                              "frameworkId: %2, frameworks: %3,orginalBuildDir: "
                                              "%4)")
                              .arg(fileName, frameworkId, frameworks.join(QLatin1Char('|')),
                                   originalBuildDir);

    // Only a binary whose own id names a Qt framework gets a new id. The id is the binary's real
    // path, such as /inst/lib/QtCore.framework/Versions/5/QtCore, not the copy's path.
    if (frameworkPattern().match(frameworkId).hasMatch()) {
        if (!execCommand(QStringLiteral("install_name_tool"),
                         QStringList() << QStringLiteral("-id") << fileName << copy)) {
            return false;
        }
    }

    // The component root wins; without one, the current search directory is the root, so the new
    // names point into its lib folder.
    const QString root = m_componentRootPath.isEmpty() ? m_searchRoot : m_componentRootPath;
    const QString newRoot = root + QLatin1String("/lib/");
    for (const QString &loaded : qAsConst(frameworks)) {
        // Framework names are tried first; a name that matches neither pattern, such as a system
        // library, is left as it is.
        QRegularExpressionMatch match = frameworkPattern().match(loaded);
        if (!match.hasMatch())
            match = libraryPattern().match(loaded);
        if (!match.hasMatch())
            continue;
        // Keeps the name from the match onward and puts the new root in front of it: with root
        // /inst, /build/lib/libQt5Core.5.dylib becomes /inst/lib/libQt5Core.5.dylib.
        const QString newName = newRoot + loaded.mid(match.capturedStart());
        if (!execCommand(QStringLiteral("install_name_tool"),
                         QStringList() << QStringLiteral("-change") << loaded << newName << copy)) {
            // One failed change stops the remaining changes for this binary.
            return false;
        }
    }
    return true;
}

bool MacReplaceInstallNamesOperation::extractExecutableInfo(const QString &fileName,
                                                            QString &frameworkId,
                                                            QStringList &frameworks,
                                                            QString &originalBuildDir)
{
    qDebug() << "Relocator calling otool -l for" << fileName;

    QProcessWrapper otool;
    otool.start(MachOTools::program(QStringLiteral("otool")),
                QStringList() << QStringLiteral("-l") << fileName);
    if (!otool.waitForStarted(ToolTimeout)) {
        setError(UserDefinedError, tr("Can't invoke otool. Is Xcode installed?"));
        return false;
    }
    otool.waitForFinished(ToolTimeout);

    // The latest "cmd" line decides what the next "name" line means: a loaded library, the
    // binary's own id, or nothing.
    enum State { NoCommand, LoadedLibrary, OwnId };
    State state = NoCommand;
    const QStringList lines
        = QString::fromLocal8Bit(otool.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString &rawLine : lines) {
        const QString line = rawLine.trimmed();
        if (line.startsWith(QLatin1String("cmd "))) {
            const QString command = line.mid(4).trimmed();
            if (command == QLatin1String("LC_LOAD_DYLIB"))
                state = LoadedLibrary;
            else if (command == QLatin1String("LC_ID_DYLIB"))
                state = OwnId;
            else
                state = NoCommand;
        } else if (line.startsWith(QLatin1String("name "))) {
            if (state == LoadedLibrary) {
                // Every LC_LOAD_DYLIB name is collected, whether it is a Qt library or not;
                // relocateCopy filters them.
                frameworks.append(installName(line));
            } else if (state == OwnId) {
                frameworkId = installName(line);
                // originalBuildDir is the part of the id before the indicator: indicator "lib/"
                // and id /home/b/qt/lib/libQt5Core.5.dylib give /home/b/qt/, and the slash is then
                // chopped. An empty indicator or no match gives an empty string.
                const int at = m_indicator.isEmpty() ? -1 : frameworkId.indexOf(m_indicator);
                originalBuildDir = at < 0 ? QString() : frameworkId.left(at);
                if (originalBuildDir.endsWith(QLatin1Char('/')))
                    originalBuildDir.chop(1);
                qDebug() << "originalBuildDir is:" << originalBuildDir;
            }
        }
    }
    qDebug() << "END - Relocator calling otool -l for" << fileName;
    return true;
}

bool MacReplaceInstallNamesOperation::execCommand(const QString &program,
                                                  const QStringList &arguments)
{
    qDebug().noquote() << Q_FUNC_INFO
                       << program + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));

    QProcessWrapper process;
    // The tool name goes through MachOTools::program(), so a configured or LLVM substitute can
    // run, while the messages keep the macOS name.
    process.start(MachOTools::program(program), arguments, QIODevice::ReadWrite);
    if (!process.waitForStarted(ToolTimeout)) {
        setError(UserDefinedError, tr("Can't start process %0.").arg(program));
        return false;
    }
    // A tool that hangs or crashes has not rewritten the file: both count as failures, and one
    // still running is ended here.
    const bool finished = process.waitForFinished(ToolTimeout);
    if (!finished)
        process.kill();
    // Success needs all three conditions: the tool finished in time, it did not crash, and its
    // exit code was 0.
    if (finished && process.exitStatus() == QProcessWrapper::NormalExit
        && process.exitCode() == 0) {
        return true;
    }
    // The copy is named as the binary it stands for.
    QStringList named = arguments;
    // Every occurrence of the copy's path in the arguments is replaced by the binary's path.
    if (!m_copyNames.first.isEmpty())
        named.replaceInStrings(m_copyNames.first, m_copyNames.second);
    setError(UserDefinedError,
             QString::fromLatin1("Command %1 failed.\nArguments: %2\nOutput: %3\n")
                 .arg(program, named.join(QLatin1Char(' ')),
                      QString::fromLocal8Bit(process.readAllStandardOutput())));
    return false;
}

} // namespace Pakmor
