// What travels between the installer and its privileged helper: the transport constants, the
// command names, the request and reply framing and the readers of values that come from the
// other side. The helper server and every client of it (remote file engine, settings and
// process facades, keep-alive and stop requests) share this header so that both ends always
// speak the same bytes.
//
// Framing: a request is the command as a QString followed by its arguments, with no length
// field; a reply is a 4-byte signed length N and a block of N bytes. Everything is written
// with a QDataStream at version 8 (Qt 4.2), big-endian.
//
// The helper serves only root and the user of its installer, which it learns from the
// kernel's table of connections when it accepts one. A client whose socket is already
// closed by then cannot be identified and is refused, so a client keeps its connection
// open until it has its reply, and a stop request ("shutdown") waits for the helper to
// close the connection instead of closing it first.
#ifndef KW_INSTALLER_PRIVILEGED_HELPERPROTOCOL_H
#define KW_INSTALLER_PRIVILEGED_HELPERPROTOCOL_H

#include <QByteArray>
#include <QDataStream>
#include <QLatin1String>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

class QAbstractSocket;

namespace Pakmor {
namespace HelperProtocol {

constexpr QDataStream::Version StreamVersion = QDataStream::Qt_4_2;

// The helper's ports: the installer names one from FirstPort to FirstPort + PortCount - 1 to a
// person who starts the helper by hand, and a helper that picks its own port takes one of them
// while one is free (another one the system picks otherwise).
constexpr quint16 FirstPort = 30000;
constexpr int PortCount = 1000;

// The helper quits this long after the last new connection (keep-alive ticks come every
// second).
constexpr int IdleInterval = 30000;
// A peer that stops sending in the middle of a request, or an unauthorized connection that
// sends nothing, is given up after this long.
constexpr int PeerTimeout = 30000;
// After "shutdown" the helper waits this long for its other connections to end.
constexpr int ShutdownTimeout = 30000;
// How long the helper waits for its key on standard input.
constexpr int KeyReadTimeout = 10000;
// The helper's exit code when another program holds its port: the installer then starts it on
// another one. Neither sudo (1) nor pkexec (126, 127) ends with it on its own account.
constexpr int PortTakenExitCode = 98;

// Bytes of file data taken from the connection at once by "QFSFileEngine::write".
constexpr int WriteChunkSize = 65536;
// The largest length one "QFSFileEngine::read" or "QFSFileEngine::readLine" may ask for.
constexpr qint64 MaxReadLength = 0x7fffffff;
// The most file data one read reply carries; a larger request gets a short read, as a
// file engine may give.
constexpr qint64 MaxReadReply = qint64(1) << 30;
// The longest string (in bytes) accepted from a connection that is not authorized yet.
constexpr int MaxHandshakeString = 4096;
// How deep lists and maps inside one QVariant argument may nest.
constexpr int MaxVariantDepth = 32;

// The key argument that makes the helper read its key from standard input.
static const QLatin1String scKeyFromStandardInput("-");
// The port argument that makes the helper listen on a free port that it picks itself, and tell
// it on its standard output (listeningLine()): nobody learns the port before the helper listens
// there, so nobody can take it first.
static const QLatin1String scPortChosenByHelper("-");
// The line the helper writes on its standard output once it listens on a port it chose, and
// its reader: true for such a line with a port from 1 to 65535.
QByteArray listeningLine(quint16 port);
bool parseListeningLine(const QByteArray &line, quint16 *port);
static const QLatin1String scStartServerArgument("--startserver");

// The key both sides use in test mode; the environment variable overrides the default.
QString testAuthorizationKey();
static const char scTestKeyVariable[] = "KITWARDEN_HELPER_TEST_KEY";

// The user whose installer the helper serves, as text: the installer names it on the helper's
// command line, the launcher that gave the helper its rights leaves it in the environment
// (PKEXEC_UID, SUDO_UID). A decimal number; false for anything else.
bool parseUserId(const QString &text, uint *userId);

namespace Command {
static const QLatin1String Authorize("authorize");
static const QLatin1String Shutdown("shutdown");

static const QLatin1String FileSetFileName("QFSFileEngine::setFileName");
static const QLatin1String FileOpen("QFSFileEngine::open");
static const QLatin1String FileClose("QFSFileEngine::close");
static const QLatin1String FileFlush("QFSFileEngine::flush");
static const QLatin1String FileSize("QFSFileEngine::size");
static const QLatin1String FilePos("QFSFileEngine::pos");
static const QLatin1String FileSeek("QFSFileEngine::seek");
static const QLatin1String FileIsSequential("QFSFileEngine::isSequential");
static const QLatin1String FileRemove("QFSFileEngine::remove");
static const QLatin1String FileCopy("QFSFileEngine::copy");
static const QLatin1String FileRename("QFSFileEngine::rename");
static const QLatin1String FileLink("QFSFileEngine::link");
static const QLatin1String FileMkdir("QFSFileEngine::mkdir");
static const QLatin1String FileRmdir("QFSFileEngine::rmdir");
static const QLatin1String FileSetSize("QFSFileEngine::setSize");
static const QLatin1String FileCaseSensitive("QFSFileEngine::caseSensitive");
static const QLatin1String FileIsRelativePath("QFSFileEngine::isRelativePath");
static const QLatin1String FileEntryList("QFSFileEngine::entryList");
static const QLatin1String FileFileFlags("QFSFileEngine::fileFlags");
static const QLatin1String FileSetPermissions("QFSFileEngine::setPermissions");
static const QLatin1String FileFileName("QFSFileEngine::fileName");
static const QLatin1String FileOwner("QFSFileEngine::owner");
static const QLatin1String FileOwnerId("QFSFileEngine::ownerId");
static const QLatin1String FileHandle("QFSFileEngine::handle");
static const QLatin1String FileError("QFSFileEngine::error");
static const QLatin1String FileErrorString("QFSFileEngine::errorString");
static const QLatin1String FileSupportsExtension("QFSFileEngine::supportsExtension");
static const QLatin1String FileRead("QFSFileEngine::read");
static const QLatin1String FileReadLine("QFSFileEngine::readLine");
static const QLatin1String FileWrite("QFSFileEngine::write");
static const QLatin1String FileRenameOverwrite("QFSFileEngine::renameOverwrite");
// What writing into an installation needs beyond the file engine (see updater/files/
// fileaccess.h), on the connection's file name. "FileAccess::openNew" takes the open mode, the
// permissions of the file it creates and whether the file is the installation's own data, which
// the user on the other end must read (bool); "FileAccess::createHardLink" the new name;
// "FileAccess::replaceRewritten" the name the file takes the place of (never another user's
// file, where the helper is root); "FileAccess::sync" syncs the engine's open file on its
// descriptor, or else what the name leads to below the installation folder;
// "FileAccess::setFolderPermissions" the permissions of the folder the name must lead to;
// "FileAccess::copyToMove" the name of the copy that a move makes;
// "FileAccess::removeOrMoveAside" whether a folder there goes aside too (bool), and replies
// with how it ended (qint32, a FileAccess::Removal), the name it went aside to, the link met on
// the way and the reason of a failure (three QStrings).
static const QLatin1String FileOpenNew("FileAccess::openNew");
static const QLatin1String FileCopyToMove("FileAccess::copyToMove");
static const QLatin1String FileRemoveOrMoveAside("FileAccess::removeOrMoveAside");
static const QLatin1String FileCreateHardLink("FileAccess::createHardLink");
static const QLatin1String FileSync("FileAccess::sync");
static const QLatin1String FileReplaceRewritten("FileAccess::replaceRewritten");
static const QLatin1String FileSetFolderPermissions("FileAccess::setFolderPermissions");
// The installation the file names of the connection belong to: everything the helper changes
// below it (removals, moves, writes, new files and links, permissions) stays inside it, however
// its folders change meanwhile (FileAccess::Confined). Sent ahead of the names; empty: none.
static const QLatin1String FileSetInstallationFolder("FileAccess::setInstallationFolder");

// A settings object on the file named (in the native format); below the connection's
// installation folder it is read and written inside it (ConfinedSettings).
static const QLatin1String CreateSettings("createQSettings");
static const QLatin1String DestroySettings("destroyQSettings");
static const QLatin1String SettingsValue("QSettings::value");
static const QLatin1String SettingsSetValue("QSettings::setValue");
static const QLatin1String SettingsContains("QSettings::contains");
static const QLatin1String SettingsRemove("QSettings::remove");
static const QLatin1String SettingsBeginGroup("QSettings::beginGroup");
static const QLatin1String SettingsEndGroup("QSettings::endGroup");
static const QLatin1String SettingsGroup("QSettings::group");
static const QLatin1String SettingsBeginReadArray("QSettings::beginReadArray");
static const QLatin1String SettingsBeginWriteArray("QSettings::beginWriteArray");
static const QLatin1String SettingsSetArrayIndex("QSettings::setArrayIndex");
static const QLatin1String SettingsEndArray("QSettings::endArray");
static const QLatin1String SettingsAllKeys("QSettings::allKeys");
static const QLatin1String SettingsChildGroups("QSettings::childGroups");
static const QLatin1String SettingsChildKeys("QSettings::childKeys");
static const QLatin1String SettingsClear("QSettings::clear");
static const QLatin1String SettingsSync("QSettings::sync");
static const QLatin1String SettingsStatus("QSettings::status");
static const QLatin1String SettingsIsWritable("QSettings::isWritable");
static const QLatin1String SettingsFileName("QSettings::fileName");
// Why the helper's settings are refused or were not written (ConfinedSettings::errorString()).
static const QLatin1String SettingsErrorString("QSettings::errorString");
static const QLatin1String SettingsOrganizationName("QSettings::organizationName");
static const QLatin1String SettingsApplicationName("QSettings::applicationName");
static const QLatin1String SettingsFallbacksEnabled("QSettings::fallbacksEnabled");
static const QLatin1String SettingsSetFallbacksEnabled("QSettings::setFallbacksEnabled");

static const QLatin1String CreateProcess("createQProcess");
static const QLatin1String DestroyProcess("destroyQProcess");
static const QLatin1String GetProcessSignals("getQProcessSignals");
static const QLatin1String ProcessStart("QProcess::start");
static const QLatin1String ProcessStartDetached("QProcess::startDetached");
static const QLatin1String ProcessSetWorkingDirectory("QProcess::setWorkingDirectory");
static const QLatin1String ProcessWorkingDirectory("QProcess::workingDirectory");
static const QLatin1String ProcessSetEnvironment("QProcess::setEnvironment");
static const QLatin1String ProcessState("QProcess::state");
static const QLatin1String ProcessExitCode("QProcess::exitCode");
static const QLatin1String ProcessExitStatus("QProcess::exitStatus");
static const QLatin1String ProcessReadChannel("QProcess::readChannel");
static const QLatin1String ProcessSetReadChannel("QProcess::setReadChannel");
static const QLatin1String ProcessProcessChannelMode("QProcess::processChannelMode");
static const QLatin1String ProcessSetProcessChannelMode("QProcess::setProcessChannelMode");
static const QLatin1String ProcessWaitForStarted("QProcess::waitForStarted");
static const QLatin1String ProcessWaitForFinished("QProcess::waitForFinished");
static const QLatin1String ProcessWrite("QProcess::write");
static const QLatin1String ProcessReadAll("QProcess::readAll");
static const QLatin1String ProcessReadAllStandardOutput("QProcess::readAllStandardOutput");
static const QLatin1String ProcessCloseWriteChannel("QProcess::closeWriteChannel");
static const QLatin1String ProcessKill("QProcess::kill");
static const QLatin1String ProcessTerminate("QProcess::terminate");
} // namespace Command

// Names of the records in the reply to "getQProcessSignals"; each name is followed by its
// arguments as int values: "stateChanged" the new state, "finished" the exit code and the
// exit status, "error" the process error.
namespace Signal {
static const QLatin1String Started("started");
static const QLatin1String ReadyRead("readyRead");
static const QLatin1String StateChanged("stateChanged");
static const QLatin1String Finished("finished");
static const QLatin1String Error("error");
} // namespace Signal

// Readers for values whose counts and types come from the other side. Qt's own operators
// reserve whatever element count the stream announces and create any type a QVariant names,
// so these read lists element by element and accept in a QVariant only plain value types
// (numbers, strings, byte arrays, dates, URLs, geometry) and lists and maps of them, nested
// at most MaxVariantDepth deep. A refused type sets the stream to ReadCorruptData.
void readValue(QDataStream &stream, QStringList &list);
void readValue(QDataStream &stream, QVariant &value);
void readValue(QDataStream &stream, QVariantList &list);
template<typename T> void readValue(QDataStream &stream, T &value)
{
    stream >> value;
}

// Reads a string only when its announced length is at most maxBytes; otherwise sets the
// stream to ReadCorruptData without reading it.
void readBoundedString(QDataStream &stream, QString &string, int maxBytes);

// Runs read on the stream as one transaction until it completes, waiting on the socket for
// more input whenever the data ends too early. Each wait may last msecs (-1: no limit).
// Returns false when the stream turned out corrupt, the connection closed or the peer sent
// nothing for msecs; then nothing has been consumed from a corrupt stream's point of view
// and the connection has to be given up.
bool readComplete(QAbstractSocket *socket, QDataStream &stream, int msecs,
                  const std::function<void(QDataStream &)> &read);

template<typename... T>
bool readValues(QAbstractSocket *socket, QDataStream &stream, int msecs, T &...values)
{
    return readComplete(socket, stream, msecs,
                        [&values...](QDataStream &s) { (readValue(s, values), ...); });
}

// One request: the command and its arguments, encoded as they go on the wire.
template<typename... Args> QByteArray request(const QString &command, const Args &...arguments)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(StreamVersion);
    stream << command;
    ((stream << arguments), ...);
    return bytes;
}

// One reply frame: the length of the block, then the block.
QByteArray reply(const QByteArray &block);

} // namespace HelperProtocol
} // namespace Pakmor

#endif // KW_INSTALLER_PRIVILEGED_HELPERPROTOCOL_H
