// The maintenance tool: its bundle, executable and data file in the target directory.
//
// The tool's executable and its data file are first written under their name + ".new" and
// then renamed over the old ones in one step each. A rename that fails leaves the old file in
// place and fails the write: the data file is the only record of what is installed, so it is
// never deleted before its successor is in place.
#include "installer/core/packagemanagercore.h"

#include "installer/config/constants.h"
#include "installer/core/messageboxhandler.h"
#include "installer/core/packagemanagercore_p.h"
#include "installer/core/targetfolder.h"
#include "installer/core/targetfolder_p.h"
#include "installer/core/workerwait.h"
#include "installer/payload/binarycontent.h"
#include "installer/payload/binaryencoding.h"
#include "installer/payload/errors.h"
#include "installer/payload/fileutils.h"
#include "installer/payload/ownfiles.h"
#include "updater/files/fileaccess.h"
#include "updater/files/vexosavefile.h"
#include "updater/files/vexoselfrestarter.h"
#include "updater/operations/updateoperation.h"
#include "updater/records/packagesinfo.h"
#include "updater/system/sysinfo.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <algorithm>
#include <exception>
#include <memory>

namespace Pakmor {

namespace {

// Whether the running program is the executable of an application bundle
// ("<Name>.app/Contents/MacOS/<Name>").
bool runningFromBundle()
{
    return isBundle(
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1String("/../..")));
}

// The payload file of the bundle whose executable is binary: "../Resources/installer.dat".
QString bundlePayloadOf(const QString &binary)
{
    return QDir::cleanPath(QFileInfo(binary).absolutePath()
                           + QLatin1String("/../Resources/installer.dat"));
}

// Opens the file at path for reading as FileAccess does (the installation's own maintenance tool
// is read so too), or throws.
void openOwnFile(QFile *file, const QString &path, QIODevice::OpenMode mode)
{
    file->setFileName(path);
    QString reason;
    if (!FileAccess::open(file, mode, &reason)) {
        throw Error(((mode & QIODevice::WriteOnly)
                         ? trObject("Cannot open file %1 for writing: %2")
                         : trObject("Cannot open file %1 for reading: %2"))
                        .arg(path, reason));
    }
}

// Opens the payload at path and reads the layout that the cookie closes.
BinaryLayout openPayload(QFile *file, const QString &path, quint64 cookie)
{
    openOwnFile(file, path, QIODevice::ReadOnly);
    return BinaryContent::readBinaryLayout(file, findMagicCookie(file, cookie));
}

// The tool's bundle payload: nothing but the trailer, as the tool's record lives in the data
// file beside its bundle.
QByteArray emptyToolPayload()
{
    QByteArray payload;
    QBuffer buffer(&payload);
    buffer.open(QIODevice::WriteOnly);
    for (const qint64 value :
         { qint64(0), qint64(0), qint64(0), qint64(32), BinaryContent::MagicUninstallerMarker,
           qint64(BinaryContent::MagicCookie) }) {
        appendInt64(&buffer, value);
    }
    return payload;
}

// The file at path, opened for reading and held, unless a link is there.
PackageManagerCorePrivate::HeldToolFile holdToolFile(const QString &path)
{
    PackageManagerCorePrivate::HeldToolFile held;
    if (QFileInfo(path).isSymLink())
        return held;
    QSharedPointer<QFile> file(new QFile(path));
    if (FileAccess::open(file.data(), QIODevice::ReadOnly)
        && Internal::fileIdentity(path, &held.identity))
        held.file = file;
    return held;
}

// Whether the held file is still the one at path, not a link or anything put there since. The
// held file keeps its entry in the file system, so no other file can have its identity.
bool isHeldAt(const PackageManagerCorePrivate::HeldToolFile &held, const QString &path)
{
    Internal::FileIdentity now;
    return held.file && !QFileInfo(path).isSymLink() && Internal::fileIdentity(path, &now)
        && now == held.identity;
}

// Whether the bundle payload of the tool at toolPath is the empty payload that points at the
// data file; true outside a bundle.
bool toolPayloadIsEmptyPayload(const QString &toolPath)
{
    if (!runningFromBundle())
        return true;
    const QString path = bundlePayloadOf(toolPath);
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile())
        return false;
    QFile payload(path);
    const QByteArray expected = emptyToolPayload();
    return FileAccess::open(&payload, QIODevice::ReadOnly) && payload.size() == expected.size()
        && payload.readAll() == expected;
}

// The new file keeps the group of the one it replaces, and reads it as before (writeOwnFile()).
void replaceFile(const QString &from, const QString &to, const QString &failureText)
{
    FileAccess::FileGroup group;
    const bool replaces = FileAccess::groupOf(to, &group);
    QString reason;
    if (!FileAccess::renameOverwrite(from, to, &reason))
        throw Error(failureText.arg(to, reason));
    if (replaces && !FileAccess::giveGroup(to, group, &reason))
        qDebug().noquote() << "Could not keep the group of" << to << reason;
}

// The tool's Info.plist is the installer's with the installer's executable name replaced by
// the tool's. Both are UTF-8 whatever the locale says: a property list is UTF-8, and a round
// trip through another codec would mangle every other character.
void rewriteInfoPlist(const QString &source, const QString &target, const QString &from,
                      const QString &to)
{
    QFile in(source);
    QFile out(target);
    QString reason;
    if (!FileAccess::open(&in, QIODevice::ReadOnly, &reason)) {
        qDebug().noquote() << "Could not read" << source << reason;
        return;
    }
    if (!FileAccess::open(&out, QIODevice::WriteOnly | QIODevice::Truncate, &reason)) {
        qDebug().noquote() << "Could not write" << target << reason;
        return;
    }
    QTextStream reader(&in);
    QTextStream writer(&out);
    reader.setCodec("UTF-8");
    writer.setCodec("UTF-8");
    const QString oldValue = QLatin1String("<string>") + from + QLatin1String("</string>");
    const QString newValue = QLatin1String("<string>") + to + QLatin1String("</string>");
    while (!reader.atEnd())
        writer << reader.readLine().replace(oldValue, newValue) << QLatin1Char('\n');
}

// The paths of a list that do not exist yet, to be removed again, whatever they have become.
class NewPaths
{
public:
    explicit NewPaths(const QStringList &paths)
    {
        for (const QString &path : paths) {
            const QFileInfo info(path);
            if (!info.exists() && !info.isSymLink())
                m_paths.append(path);
        }
    }

    void remove() const
    {
        for (const QString &path : m_paths) {
            const FileAccess::Entry entry = FileAccess::entryAt(path);
            if (entry == FileAccess::Entry::Folder)
                FileAccess::deleteTree(path);
            else if (entry == FileAccess::Entry::File || entry == FileAccess::Entry::Link)
                FileAccess::deleteEntry(path);
        }
    }

private:
    QStringList m_paths;
};

} // namespace

void PackageManagerCorePrivate::holdToolFiles()
{
    if (isInstaller())
        return;
    m_heldProgram = holdToolFile(uninstallerName());
    m_heldRecord = holdToolFile(maintenanceDataFile());
}

void PackageManagerCorePrivate::putBackToolFiles()
{
    if (isInstaller())
        return;
    const auto putBack
        = [this](HeldToolFile *held, const QString &path, QFile::Permissions permissions) {
              if (!held->file || isHeldAt(*held, path))
                  return;
              QString reason;
              const QByteArray data = held->file->seek(0) ? held->file->readAll() : QByteArray();
              if (data.size() != held->file->size())
                  reason = held->file->errorString();
              else if (writeOwnFile(targetDir(), path, data, permissions, &reason))
                  *held = holdToolFile(path);
              if (!reason.isEmpty())
                  qWarning().noquote() << "Could not put back" << path << reason;
          };
    const QFile::Permissions owner
        = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
    putBack(&m_heldRecord, maintenanceDataFile(), owner);
    const QString toolPath = uninstallerName();
    putBack(&m_heldProgram, toolPath,
            owner | QFile::ExeOwner | QFile::ExeUser | QFile::ReadGroup | QFile::ExeGroup
                | QFile::ReadOther | QFile::ExeOther);
    if (m_heldProgram.file && !toolPayloadIsEmptyPayload(toolPath)) {
        QString reason;
        if (!writeOwnFile(targetDir(), bundlePayloadOf(toolPath), emptyToolPayload(),
                          owner | QFile::ReadGroup | QFile::ReadOther, &reason)) {
            qWarning().noquote() << "Could not put back" << bundlePayloadOf(toolPath) << reason;
        }
    }
}

QString PackageManagerCorePrivate::uninstallerName() const
{
    QString name = m_settings.uninstallerName();
    if (runningFromBundle())
        name += QLatin1String(".app/Contents/MacOS/") + m_settings.uninstallerName();
    return QString::fromLatin1("%1/%2").arg(targetDir(), name);
}

void PackageManagerCorePrivate::writeUninstaller(QList<VexoUpdater::UpdateOperation *> operations)
{
    // Only rights gained here are given up here: a run that holds them already (an installation
    // through the privileged helper) needs them for its rollback when this write fails.
    bool gainedAdminRights = false;
    if (!m_FSEngineClientHandler->isActive() && !createsFilesIn(targetDir())) {
        m_core->gainAdminRights();
        gainedAdminRights = true;
    }

    const QString toolPath = uninstallerName();
    const QString toolDir = QFileInfo(toolPath).absolutePath();
    const QString dataFile
        = maintenanceDataFilePath(targetDir() + QLatin1Char('/') + m_settings.uninstallerName());

    // The tool, its bundle and its data file are the installation's own: written inside the
    // target and never through a link, whatever put one at their names (an archive's item, an
    // operation). Such a link is replaced by the tool's own file or folder.
    QStringList ownPaths { toolPath, toolPath + QLatin1String(".new"), dataFile,
                           dataFile + QLatin1String(".new") };
    if (runningFromBundle()) {
        ownPaths.append(toolDir + QLatin1String("/../Resources/installer.dat"));
        if (isInstaller()) {
            const QString icon
                = QFileInfo(installerBinaryPath()).baseName() + QLatin1String(".icns");
            for (const QString &name :
                 { QStringLiteral("PkgInfo"), QStringLiteral("Info.plist"),
                   QStringLiteral("Resources/qt_menu.nib"), QStringLiteral("Resources/") + icon,
                   QStringLiteral("Frameworks"), QStringLiteral("plugins") }) {
                ownPaths.append(toolDir + QLatin1String("/../") + name);
            }
        }
    }
    for (const QString &path : qAsConst(ownPaths)) {
        QString reason;
        if (!prepareOwnPath(targetDir(), path, &reason))
            throw Error(tr("Could not write uninstaller to %1: %2").arg(path, reason));
    }

    // What this write adds to the target that no recorded operation undoes: the tool (its whole
    // bundle), its data file and configuration files. Those that were not there before go again
    // when the write fails: parts of a tool that cannot run would stay for good, with nothing to
    // remove them.
    const QString tool
        = runningFromBundle() ? QDir::cleanPath(toolDir + QLatin1String("/../..")) : toolPath;
    const NewPaths added(QStringList { tool, toolPath + QLatin1String(".new"), dataFile,
                                       dataFile + QLatin1String(".new") }
                         + maintenanceConfigFilePaths());

    if (!QDir(toolDir).exists()) {
        // Recorded, so that a later removal undoes it.
        VexoUpdater::UpdateOperation *mkdir = createOwnedOperation(QLatin1String("Mkdir"));
        mkdir->setArguments(QStringList(toolDir));
        performOperationThreaded(mkdir, OperationType::Backup);
        performOperationThreaded(mkdir);
        takeOwnedOperation(mkdir);
        operations.append(mkdir);
        // This run performed it; the engine owns it from here on.
        m_performedOperationsCurrentSession.append(mkdir);
    }

    try {
        // Both files are synced to disk, which may take a while.
        runOnWorkerAndWait([this]() { writeMaintenanceConfigFiles(); });
    } catch (const Error &) {
        added.remove();
        throw;
    }

    if (isInstaller() && runningFromBundle()) {
        // The bundle copies stay owned and unrecorded: the tool's bundle goes as a whole.
        const QString source = QCoreApplication::applicationDirPath();
        const QString icon = QFileInfo(installerBinaryPath()).baseName() + QLatin1String(".icns");
        auto run = [this](const QString &type, const QStringList &arguments, bool backup) {
            VexoUpdater::UpdateOperation *operation = createOwnedOperation(type);
            if (!operation) {
                qDebug() << "Unknown operation" << type << "for the maintenance tool's bundle.";
                return;
            }
            operation->setArguments(arguments);
            if (backup)
                performOperationThreaded(operation, OperationType::Backup);
            performOperationThreaded(operation);
        };
        run(QLatin1String("Copy"),
            { source + QLatin1String("/../PkgInfo"), toolDir + QLatin1String("/../PkgInfo") },
            true);
        run(QLatin1String("Copy"),
            { source + QLatin1String("/../Info.plist"), toolDir + QLatin1String("/../Info.plist") },
            true);
        rewriteInfoPlist(
            source + QLatin1String("/../Info.plist"), toolDir + QLatin1String("/../Info.plist"),
            QFileInfo(installerBinaryPath()).fileName(), QFileInfo(toolPath).baseName());

        const QString menuNib = toolDir + QLatin1String("/../Resources/qt_menu.nib");
        if (VexoUpdater::UpdateOperation *mkdir = createOwnedOperation(QLatin1String("Mkdir"))) {
            mkdir->setArguments(QStringList(menuNib));
            if (!mkdir->performOperation())
                qDebug() << "ERROR in Mkdir operation:" << mkdir->errorString();
        }
        run(QLatin1String("CopyDirectory"),
            { source + QLatin1String("/../Resources/qt_menu.nib"), menuNib }, false);
        run(QLatin1String("Mkdir"), { QFileInfo(toolDir).path() + QLatin1String("/Resources") },
            true);
        run(QLatin1String("Copy"),
            { source + QLatin1String("/../Resources/") + icon,
              toolDir + QLatin1String("/../Resources/") + icon },
            true);
        run(QLatin1String("CopyDirectory"),
            { source + QLatin1String("/../Frameworks"), toolDir + QLatin1String("/../Frameworks") },
            false);
        run(QLatin1String("CopyDirectory"),
            { source + QLatin1String("/../plugins"), toolDir + QLatin1String("/../plugins") },
            false);
    }

    // Copying the executable and writing the record take long: the files are written on a
    // worker while the window keeps painting, and the engine's own state changes here, on its
    // thread, after each part.
    try {
        bool replacementWritten = false;
        const QString replacement = replaceVariables(m_setupHostBinary);
        if (!replacement.isEmpty() && FileAccess::exists(replacement)) {
            qDebug() << "Got a replacement installer base binary:" << replacement;
            // A script names it: read as every path handed in is, and removed afterwards only
            // where a step of this run made it (an archive's item), never a file of the user's.
            const bool madeByTheRun = isMadeByThisRun(replacement);
            runOnWorkerAndWait([&]() {
                QFile base(replacement);
                QString reason;
                try {
                    if (!FileAccess::openHandedIn(&base, &reason))
                        throw Error(tr("it cannot be read: %1").arg(reason));
                    // Any file a script names would otherwise become the program the tool's
                    // next start runs: only a program this machine can load is taken.
                    if (!VexoUpdater::isProgramHeader(
                            base.peek(VexoUpdater::programHeaderSize()))) {
                        throw Error(tr("it is not a program this machine can run"));
                    }
                    writeToolExecutable(toolPath, &base, base.size(), true);
                    replacementWritten = true;
                } catch (const Error &error) {
                    // The tool is then written from the program that runs, as without a new one:
                    // whoever named the new one learns that it was not taken, and why.
                    const QString refused
                        = tr("The new maintenance tool %1 is not used: %2. The maintenance tool "
                             "stays the program that runs now.")
                              .arg(replacement, error.message());
                    qWarning().noquote() << refused;
                    MessageBoxHandler::instance()->reportUnseen(refused);
                }
                base.close();
                if (madeByTheRun && !FileAccess::deleteEntry(replacement, &reason)) {
                    qDebug().noquote()
                        << QString::fromLatin1("Could not remove installer base binary (%1) "
                                               "after updating the uninstaller: %2")
                               .arg(replacement, reason);
                }
            });
            if (replacementWritten)
                m_needsRestart = true;
            m_setupHostBinary.clear();
        }

        const bool installer = isInstaller();
        // The installer reads its own bundle's payload; the tool, its record as the run found
        // it at its start (what is at the record's name now may be an archive's item), or its
        // bundle's (empty) payload when that record cannot be read.
        const QString binary = installer ? installerBinaryPath() : toolPath;
        // The tool's program as the run found it, which the tool is written from: the file at
        // its name may be an archive's item by now, or gone with an undo.
        QFile *const heldProgram = installer ? nullptr : m_heldProgram.file.data();
        QFile *const heldRecord = installer ? nullptr : m_heldRecord.file.data();
        const bool programThere = installer || !heldProgram
            || (isHeldAt(m_heldProgram, toolPath) && toolPayloadIsEmptyPayload(toolPath));
        bool newBinaryWritten = false;
        bool dataReplaced = false;
        bool binaryReplaced = false;
        QString dataError;
        std::exception_ptr failure;
        try {
            runOnWorkerAndWait([&]() {
                QFile input;
                QFile *source = &input;
                BinaryLayout layout;
                try {
                    if (installer) {
                        throw Error(tr("Found a binary data file, but we are the installer and "
                                       "we should read the binary resource from our very own "
                                       "binary!"));
                    }
                    if (heldRecord) {
                        layout = BinaryContent::readBinaryLayout(
                            heldRecord, findMagicCookie(heldRecord, BinaryContent::MagicCookieDat));
                        source = heldRecord;
                    } else {
                        layout = openPayload(&input, dataFile, BinaryContent::MagicCookieDat);
                    }
                    newBinaryWritten = replacementWritten;
                } catch (const Error &error) {
                    qDebug().noquote() << error.message();
                    input.close();
                    source = &input;
                    layout
                        = openPayload(&input, bundlePayloadOf(binary), BinaryContent::MagicCookie);
                    if (!replacementWritten) {
                        if (heldProgram) {
                            writeToolExecutable(toolPath, heldProgram, heldProgram->size(), true);
                        } else {
                            QFile self;
                            openOwnFile(&self, binary, QIODevice::ReadOnly);
                            writeToolExecutable(toolPath, &self, self.size(), true);
                        }
                    }
                    newBinaryWritten = true;
                }
                if (!newBinaryWritten && !programThere) {
                    qDebug().noquote() << "The maintenance tool's program or bundle payload was "
                                          "replaced during the run; writing it again:"
                                       << toolPath;
                    writeToolExecutable(toolPath, heldProgram, heldProgram->size(),
                                        runningFromBundle());
                    newBinaryWritten = true;
                }

                try {
                    VexoSaveFile out(dataFile + QLatin1String(".new"));
                    try {
                        openForWrite(&out, out.fileName());
                        writeUninstallerBinaryData(&out, source, operations, layout);
                        appendInt64(&out, qint64(BinaryContent::MagicCookieDat));
                    } catch (const Error &error) {
                        // Which file could not be written, and why (a full disk says so).
                        throw Error(tr("Could not write uninstaller binary data to %1: %2")
                                        .arg(out.fileName(), error.message()));
                    }
                    // It carries the installer's configuration, a repository's address with
                    // its password among it: for the owner alone, as the INI file beside it,
                    // without which the tool does not start anyway.
                    out.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser
                                       | QFile::WriteUser);
                    if (!out.commit(VexoSaveFile::RemoveBackup)) {
                        throw Error(tr("Could not write uninstaller binary data to %1: %2")
                                        .arg(out.fileName(), out.errorString()));
                    }
                } catch (const Error &error) {
                    // The write has failed, and the old data file stays as it is. The record of
                    // this write still goes into the new executable, so that it is not lost
                    // altogether.
                    dataError = error.message();
                    qDebug().noquote() << dataError;
                    try {
                        if (!newBinaryWritten) {
                            QFile self;
                            QFile *program = heldProgram ? heldProgram : &self;
                            const BinaryLayout own = heldProgram
                                ? BinaryContent::readBinaryLayout(
                                    heldProgram,
                                    findMagicCookie(heldProgram, BinaryContent::MagicCookie))
                                : openPayload(&self, binary, BinaryContent::MagicCookie);
                            writeToolExecutable(toolPath, program,
                                                own.endOfData - own.dataBlockSize, false);
                            newBinaryWritten = true;
                        }
                        QFile out;
                        openOwnFile(&out, toolPath + QLatin1String(".new"),
                                    QIODevice::ReadWrite | QIODevice::Append);
                        out.seek(out.size());
                        writeUninstallerBinaryData(&out, source, operations, layout);
                        appendInt64(&out, qint64(BinaryContent::MagicCookie));
                    } catch (const Error &fallback) {
                        // Why the record could not be written is what the user must hear; that
                        // the executable could not take it either goes to the log.
                        qDebug().noquote() << fallback.message();
                        throw Error(dataError);
                    }
                }
                input.close();

                // The data file last: it is the record, and a later start goes by it (a
                // changed one tells that the run it records was written).
                if (newBinaryWritten) {
                    replaceFile(toolPath + QLatin1String(".new"), toolPath,
                                tr("Could not write uninstaller to %1: %2"));
                    binaryReplaced = true;
                }
                if (dataError.isEmpty()) {
                    replaceFile(dataFile + QLatin1String(".new"), dataFile,
                                tr("Could not write uninstaller binary data to %1: %2"));
                    dataReplaced = true;
                }
            });
        } catch (...) {
            failure = std::current_exception();
        }

        // What was written is the tool now, for a later write of this process and a rollback.
        if (dataReplaced && !installer)
            m_heldRecord = holdToolFile(dataFile);
        if (binaryReplaced && !installer)
            m_heldProgram = holdToolFile(toolPath);
        if (dataReplaced)
            VexoSelfRestarter::setRestartOnQuit(false);
        if (binaryReplaced) {
            const bool restart = replacementWritten && dataError.isEmpty() && isUpdater()
                && !statusCanceledOrFailed();
            VexoSelfRestarter::setRestartOnQuit(restart);
            qDebug() << "Maintenance tool restart:" << (restart ? "true." : "false.");
        }
        if (failure)
            std::rethrow_exception(failure);
        if (!dataError.isEmpty())
            throw Error(dataError);
    } catch (const Error &error) {
        added.remove();
        setStatus(PackageManagerCore::Failure, error.message());
        if (gainedAdminRights)
            m_core->dropAdminRights();
        m_needToWriteUninstaller = false;
        throw;
    }

    if (gainedAdminRights)
        m_core->dropAdminRights();
    m_performedOperationsOld.append(m_performedOperationsCurrentSession);
    m_performedOperationsCurrentSession.clear();
    m_needToWriteUninstaller = false;
}

void PackageManagerCorePrivate::writeUninstallerBinary(QFile *const source, qint64 size,
                                                       bool withEmptyPayload)
{
    writeToolExecutable(uninstallerName(), source, size, withEmptyPayload);
}

void PackageManagerCorePrivate::writeToolExecutable(const QString &toolPath, QFile *const source,
                                                    qint64 size, bool withEmptyPayload)
{
    const QString path = toolPath + QLatin1String(".new");
    qDebug() << "Writing uninstaller:" << path;

    VexoSaveFile out(path);
    openForWrite(&out, path);
    if (!source->seek(0)) {
        throw Error(QCoreApplication::translate("QObject", "Failed to seek in file %1: %2")
                        .arg(source->fileName(), source->errorString()));
    }
    try {
        appendData(&out, source, size);
    } catch (const Error &error) {
        // Which file could not be written, and why (a full disk says so).
        throw Error(tr("Could not write uninstaller to %1: %2").arg(path, error.message()));
    }

    if (withEmptyPayload) {
        QDir resources = QFileInfo(out.fileName()).absoluteDir();
        if (!resources.path().endsWith(QLatin1String("Contents/MacOS")))
            throw Error(tr("Uninstaller is not a bundle"));
        resources.cdUp();
        VexoSaveFile payload(resources.filePath(QLatin1String("Resources/installer.dat")));
        openForWrite(&payload, payload.fileName());
        const QByteArray empty = emptyToolPayload();
        if (payload.write(empty) != empty.size()) {
            throw Error(tr("Could not write uninstaller data to %1: %2")
                            .arg(payload.fileName(), payload.errorString()));
        }
        payload.setPermissions(payload.permissions() | QFile::WriteUser | QFile::ReadGroup
                               | QFile::ReadOther);
        if (!payload.commit(VexoSaveFile::RemoveBackup)) {
            throw Error(tr("Could not write uninstaller data to %1: %2")
                            .arg(payload.fileName(), payload.errorString()));
        }
    }

    out.setPermissions(out.permissions() | QFile::WriteUser | QFile::ExeUser | QFile::ReadGroup
                       | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    if (!out.commit(VexoSaveFile::RemoveBackup)) {
        throw Error(
            tr("Could not write uninstaller to %1: %2").arg(out.fileName(), out.errorString()));
    }
}

bool PackageManagerCorePrivate::isMadeByThisRun(const QString &path) const
{
    // By their text: the paths are the run's own, absolute as it recorded them.
    const auto clean = [](const QString &name) {
        return QDir::cleanPath(QDir::current().absoluteFilePath(QDir::fromNativeSeparators(name)));
    };
    const QString wanted = clean(path);
    const auto names = [&](const QString &made) {
        return !made.isEmpty() && clean(made) == wanted;
    };
    for (const VexoUpdater::UpdateOperation *operation :
         m_unrecordedRun.performed + m_performedOperationsCurrentSession) {
        const QString name = operation->name();
        const QStringList arguments = operation->arguments();
        QStringList made;
        if (name == QLatin1String("Extract") || name == QLatin1String("CopyDirectory"))
            made = operation->value(QStringLiteral("files")).toStringList();
        else if (name == QLatin1String("Copy") || name == QLatin1String("Move")
                 || name == QLatin1String("SimpleMoveFile"))
            made = arguments.mid(arguments.size() - 1);
        if (std::any_of(made.cbegin(), made.cend(), names))
            return true;
    }
    return false;
}

void PackageManagerCorePrivate::deleteUninstaller()
{
    const QString executable = QCoreApplication::applicationFilePath();
    FileAccess::deleteEntry(executable);

    const QString bundle = QDir::cleanPath(executable + QLatin1String("/../../.."));
    const QString configuration
        = m_core->value(scTargetConfigurationFile, scDefaultConfigurationFile);
    if (isBundle(bundle)) {
        QString error;
        bool removed = false;
        runOnWorkerAndWait([&]() { removed = FileAccess::deleteTree(bundle, &error); });
        if (!removed)
            throw Error(tr("Could not remove folder %1: %2").arg(bundle, error));
        FileAccess::deleteEntry(QFileInfo(bundle).absolutePath() + QLatin1Char('/')
                                + configuration);
    } else {
        FileAccess::deleteEntry(QFileInfo(executable).absolutePath() + QLatin1Char('/')
                                + configuration);
    }
}

QString PackageManagerCore::uninstallerName() const
{
    return d->uninstallerName();
}

QString PackageManagerCore::replacedFilesFolder() const
{
    const QString target = d->targetDir();
    if (target.isEmpty())
        return QString();
    return QDir::cleanPath(target) + QLatin1String("/.") + d->m_settings.uninstallerName()
        + QLatin1String(".replaced");
}

void PackageManagerCore::writeUninstaller()
{
    if (!d->m_needToWriteUninstaller)
        return;

    try {
        // The installed-packages record first: the data file, written last, is the record a
        // later start goes by, and until it is replaced the run can still be taken back.
        bool gainedAdminRights = false;
        if (!createsFilesIn(d->targetDir())) {
            gainAdminRights();
            gainedAdminRights = true;
        }
        // A record that cannot be written is an error like any other of the write.
        QString reason;
        const bool written = d->writePackagesRecord(&reason);
        if (gainedAdminRights)
            dropAdminRights();
        if (!written) {
            throw Error(tr("Could not write the installed packages to %1: %2")
                            .arg(d->m_updaterApplication.packagesInfo()->fileName(), reason));
        }

        d->writeUninstaller(d->m_performedOperationsOld + d->m_performedOperationsCurrentSession);
        d->m_needToWriteUninstaller = false;
        d->m_unrecordedRun = PackageManagerCorePrivate::UnrecordedRun();
        // The update's changes are recorded now: what they replaced may go.
        d->discardRemovalBackup();
    } catch (const Error &error) {
        d->m_needToWriteUninstaller = false;
        d->m_uninstallerWriteFailed = true;
        d->setStatus(Failure, error.message());
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                                    QLatin1String("WriteError"), tr("Error writing Uninstaller"),
                                    error.message(), QMessageBox::Ok, QMessageBox::Ok);
        // The installation must stay the one its records describe: the run goes back out, and
        // the tool that can maintain it stays.
        d->rollBackUnrecordedRun();
        d->putBackToolFiles();
    }
}

} // namespace Pakmor
