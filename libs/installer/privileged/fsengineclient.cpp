#include "installer/privileged/fsengineclient.h"

#include "installer/privileged/fsengineclienthandler.h"
#include "installer/privileged/helperconnection.h"
#include "installer/privileged/helperprotocol.h"
#include "updater/files/fileaccess.h"

#include <QCoreApplication>
#include <QtEndian>

#include <atomic>

#include <QtCore/private/qfsfileengine_p.h>

namespace Pakmor {

namespace Command = HelperProtocol::Command;

namespace {

std::atomic<qint64> g_readReplyCap { HelperProtocol::MaxReadReply };

// Serves a directory listing that was fetched in one request when the iteration began.
class FSEngineClientIterator : public QAbstractFileEngineIterator
{
public:
    FSEngineClientIterator(QDir::Filters filters, const QStringList &nameFilters,
                           const QStringList &entries)
        : QAbstractFileEngineIterator(filters, nameFilters)
        , m_entries(entries)
    { }

    bool hasNext() const override { return m_index < m_entries.size() - 1; }

    QString next() override
    {
        if (!hasNext())
            return QString();
        ++m_index;
        return currentFilePath();
    }

    QString currentFileName() const override
    {
        return m_index >= 0 && m_index < m_entries.size() ? m_entries.at(m_index) : QString();
    }

private:
    QStringList m_entries;
    int m_index = -1;
};

// The permissions a NewOnly open of this thread creates its file with; -1: none asked for.
thread_local int t_creationPermissions = -1;
// Whether that file is the installation's own data, for the user to read.
thread_local bool t_creationForUser = false;
// Whether a flush of this thread's open engines syncs their files too.
thread_local bool t_syncingFlush = false;

} // namespace

FSEngineClient::CreationPermissions::CreationPermissions(QFile::Permissions permissions,
                                                         bool forUser)
    : m_previous(t_creationPermissions)
    , m_previousForUser(t_creationForUser)
{
    t_creationPermissions = int(permissions);
    t_creationForUser = forUser;
}

FSEngineClient::CreationPermissions::~CreationPermissions()
{
    t_creationPermissions = m_previous;
    t_creationForUser = m_previousForUser;
}

FSEngineClient::SyncingFlush::SyncingFlush()
    : m_previous(t_syncingFlush)
{
    t_syncingFlush = true;
}

FSEngineClient::SyncingFlush::~SyncingFlush()
{
    t_syncingFlush = m_previous;
}

class FSEngineClient::Private
{
public:
    // Holds a connection with the engine's name set on the helper's engine for as long as it
    // lives; without one (bool false) the call fails with failureReason().
    class Lease
    {
        Q_DISABLE_COPY(Lease)

    public:
        explicit Lease(Private *d)
            : m_d(d)
            , m_ok(d->acquire())
        { }
        ~Lease() { m_d->release(); }
        explicit operator bool() const { return m_ok; }

    private:
        Private *const m_d;
        const bool m_ok;
    };

    bool acquire();
    void release();
    void setBroken(const QString &reason);
    QString failureReason() const;

    // The connection of the call under way, or of the open file, whose engine in the helper
    // has it open: an engine keeps one only while it needs it. Between the calls of an engine
    // without an open file the connection serves other engines (of any thread), so that
    // thousands of names asked about cost no more than a few connections.
    std::unique_ptr<HelperConnection> connection;
    // The name that the helper's engine on connection has; null before it was named.
    QString remoteName;
    // The name as given: what the engine still answers for it when the helper cannot.
    QString fileName;
    bool fileOpen = false;
    int leases = 0;
    int replyTimeout = -1;
    // Once a connection failed, every later call fails at once with its reason.
    bool broken = false;
    QString brokenReason;
};

bool FSEngineClient::Private::acquire()
{
    ++leases;
    if (broken)
        return false;
    FSEngineClientHandler *const handler = FSEngineClientHandler::instance();
    if (!connection) {
        if (!handler->isServerRunning()) {
            // One that was given up says why.
            const QString loss = handler->lossReason();
            setBroken(loss.isEmpty() ? QCoreApplication::translate(
                          "FSEngineClient", "The privileged helper is not running.")
                                     : loss);
            return false;
        }
        // Named anew even with the same name: the helper makes a new file engine for every
        // name it is given, so this engine's calls never see what the one before learned.
        connection = handler->takeIdleConnection();
        remoteName.clear();
        if (connection) {
            connection->setTimeout(replyTimeout >= 0 ? replyTimeout : handler->replyTimeout());
        } else {
            connection = std::make_unique<HelperConnection>(replyTimeout);
            // The handshake once more, on the engine's own connection.
            if (!connection->open()
                || !connection->send(QString(Command::Authorize), handler->authorizationKey())) {
                setBroken(connection->errorString());
                return false;
            }
        }
    }
    // Sent ahead of the call: no wait of its own. The helper learns the installation the names
    // belong to before them, so that it keeps what it changes there inside it.
    const QString folder = FileAccess::installationFolder();
    if (connection->installationFolder() != folder) {
        if (!connection->sendAhead(Command::FileSetInstallationFolder, folder)) {
            setBroken(connection->errorString());
            return false;
        }
        connection->setInstallationFolder(folder);
    }
    if (remoteName != fileName || remoteName.isNull()) {
        if (!connection->sendAhead(Command::FileSetFileName, fileName)) {
            setBroken(connection->errorString());
            return false;
        }
        remoteName = fileName;
    }
    return true;
}

void FSEngineClient::Private::release()
{
    if (--leases > 0 || !connection)
        return;
    if (connection->isBroken()) {
        setBroken(connection->errorString());
        return;
    }
    // An open file lives in the helper's engine on this connection.
    if (fileOpen)
        return;
    FSEngineClientHandler::instance()->giveBackConnection(std::move(connection));
}

void FSEngineClient::Private::setBroken(const QString &reason)
{
    if (!broken) {
        broken = true;
        brokenReason = reason;
    }
    connection.reset();
    fileOpen = false;
}

QString FSEngineClient::Private::failureReason() const
{
    if (connection && connection->isBroken())
        return connection->errorString();
    return brokenReason;
}

FSEngineClient::FSEngineClient()
    : d(new Private)
{ }

FSEngineClient::~FSEngineClient()
{
    // Nothing is sent: with an open file, the engine's connection closes, and the helper's
    // connection thread ends, closing the file with its engine.
}

bool FSEngineClient::isBroken() const
{
    return d->broken || (d->connection && d->connection->isBroken());
}

void FSEngineClient::setReplyTimeout(int msecs)
{
    d->replyTimeout = msecs;
    if (d->connection)
        d->connection->setTimeout(msecs);
}

qint64 FSEngineClient::readReplyCap()
{
    return g_readReplyCap;
}

void FSEngineClient::setReadReplyCap(qint64 bytes)
{
    g_readReplyCap = qBound(qint64(1), bytes, HelperProtocol::MaxReadReply);
}

qint64 FSEngineClient::nextReadLength(qint64 maxlen, qint64 received, qint64 lastCount, qint64 cap)
{
    // A reply short of the cap is the end of the file (or of what a sequential file has now).
    if (lastCount >= 0 && (lastCount < cap || received >= maxlen))
        return -1;
    // The helper's read buffer has a 32-bit size; a shorter read than asked is allowed.
    return qBound(qint64(0), maxlen - received, HelperProtocol::MaxReadLength);
}

void FSEngineClient::takeConnectionError() const
{
    const_cast<FSEngineClient *>(this)->setError(QFile::UnspecifiedError, d->failureReason());
}

void FSEngineClient::takeError() const
{
    if (!d->connection) {
        takeConnectionError();
        return;
    }
    HelperConnection &connection = *d->connection;
    // Both questions at once: one round trip.
    QByteArray codeBlock;
    QByteArray textBlock;
    if (connection.send(QString(Command::FileError))
        && connection.send(QString(Command::FileErrorString)) && connection.readReply(&codeBlock)
        && connection.readReply(&textBlock)) {
        int code = QFile::UnspecifiedError;
        QString text;
        HelperConnection::decode(codeBlock, &code);
        HelperConnection::decode(textBlock, &text);
        // The call failed, whatever the helper's engine says about it.
        if (code == QFile::NoError)
            code = QFile::UnspecifiedError;
        // A failure without a reason (the system left none) still gets a text of its own.
        if (text.isEmpty()) {
            text = QCoreApplication::translate("FSEngineClient",
                                               "The privileged helper could not do this.");
        }
        const_cast<FSEngineClient *>(this)->setError(QFile::FileError(code), text);
        return;
    }
    takeConnectionError();
}

template<typename T, typename... Args>
T FSEngineClient::call(const T &defaultValue, const QString &command,
                       const Args &...arguments) const
{
    const Private::Lease lease(d.get());
    if (!lease) {
        takeConnectionError();
        return defaultValue;
    }
    const T result = d->connection->callFor(defaultValue, command, arguments...);
    if (d->connection->isBroken())
        takeConnectionError();
    return result;
}

template<typename... Args>
bool FSEngineClient::callChecked(const QString &command, const Args &...arguments)
{
    // One lease for the call and the questions about its failure.
    const Private::Lease lease(d.get());
    if (call(false, command, arguments...))
        return true;
    if (lease && !d->connection->isBroken())
        takeError();
    return false;
}

bool FSEngineClient::open(QIODevice::OpenMode mode)
{
    const Private::Lease lease(d.get());
    const bool opened = (mode & QIODevice::NewOnly) && t_creationPermissions >= 0
        ? callChecked(Command::FileOpenNew, int(mode), t_creationPermissions, t_creationForUser)
        : callChecked(Command::FileOpen, int(mode));
    // The connection stays with the engine while the file is open.
    d->fileOpen = opened && lease;
    return opened;
}

bool FSEngineClient::close()
{
    const Private::Lease lease(d.get());
    const bool closed = callChecked(Command::FileClose);
    d->fileOpen = false;
    return closed;
}

bool FSEngineClient::flush()
{
    // The helper's sync of an open file flushes it first.
    return callChecked(t_syncingFlush && d->fileOpen ? Command::FileSync : Command::FileFlush);
}

qint64 FSEngineClient::size() const
{
    return call(qint64(0), Command::FileSize);
}

qint64 FSEngineClient::pos() const
{
    return call(qint64(0), Command::FilePos);
}

bool FSEngineClient::seek(qint64 offset)
{
    return callChecked(Command::FileSeek, offset);
}

bool FSEngineClient::isSequential() const
{
    return call(false, Command::FileIsSequential);
}

bool FSEngineClient::remove()
{
    return callChecked(Command::FileRemove);
}

bool FSEngineClient::copy(const QString &newName)
{
    return callChecked(Command::FileCopy, newName);
}

bool FSEngineClient::rename(const QString &newName)
{
    return callChecked(Command::FileRename, newName);
}

bool FSEngineClient::renameOverwrite(const QString &newName)
{
    return callChecked(Command::FileRenameOverwrite, newName);
}

bool FSEngineClient::replaceRewritten(const QString &newName)
{
    return callChecked(Command::FileReplaceRewritten, newName);
}

bool FSEngineClient::createHardLink(const QString &newName)
{
    return callChecked(Command::FileCreateHardLink, newName);
}

bool FSEngineClient::copyToMove(const QString &newName)
{
    return callChecked(Command::FileCopyToMove, newName);
}

FileAccess::Removal FSEngineClient::removeOrMoveAside(bool foldersToo, QString *movedTo,
                                                      QString *link)
{
    using FileAccess::Removal;
    const Private::Lease lease(d.get());
    if (!lease) {
        takeConnectionError();
        return Removal::Failed;
    }
    QByteArray block;
    if (!d->connection->call(&block, QString(Command::FileRemoveOrMoveAside), foldersToo)) {
        takeConnectionError();
        return Removal::Failed;
    }
    QDataStream stream(block);
    stream.setVersion(HelperProtocol::StreamVersion);
    qint32 done = qint32(Removal::Failed);
    QString error;
    stream >> done >> *movedTo >> *link >> error;
    // A helper that does not know the request answers with nothing.
    if (stream.status() != QDataStream::Ok || done < qint32(Removal::Removed)
        || done > qint32(Removal::Failed)) {
        movedTo->clear();
        link->clear();
        setError(QFile::RemoveError,
                 QCoreApplication::translate("FSEngineClient",
                                             "The privileged helper sent a malformed reply."));
        return Removal::Failed;
    }
    const Removal removal = Removal(done);
    if (removal != Removal::Removed && removal != Removal::MovedAside) {
        setError(QFile::RemoveError,
                 error.isEmpty() ? QCoreApplication::translate(
                     "FSEngineClient", "The privileged helper could not do this.")
                                 : error);
    }
    return removal;
}

bool FSEngineClient::sync()
{
    return callChecked(Command::FileSync);
}

bool FSEngineClient::setFolderPermissions(uint perms)
{
    return callChecked(Command::FileSetFolderPermissions, int(perms));
}

bool FSEngineClient::link(const QString &newName)
{
    return callChecked(Command::FileLink, newName);
}

bool FSEngineClient::mkdir(const QString &dirName, bool createParentDirectories) const
{
    return call(false, Command::FileMkdir, dirName, createParentDirectories);
}

bool FSEngineClient::rmdir(const QString &dirName, bool recurseParentDirectories) const
{
    // QDir drops the reason of a failure; FileAccess asks for it (errorString()).
    const Private::Lease lease(d.get());
    if (call(false, Command::FileRmdir, dirName, recurseParentDirectories))
        return true;
    if (lease && !d->connection->isBroken())
        takeError();
    return false;
}

bool FSEngineClient::setSize(qint64 size)
{
    return callChecked(Command::FileSetSize, size);
}

bool FSEngineClient::caseSensitive() const
{
    return call(true, Command::FileCaseSensitive);
}

bool FSEngineClient::isRelativePath() const
{
    // Whether a name is relative needs no file system: a failed connection must not turn
    // every name into an absolute one.
    const bool relative = call(false, Command::FileIsRelativePath);
    return isBroken() ? QFSFileEngine(d->fileName).isRelativePath() : relative;
}

QStringList FSEngineClient::entryList(QDir::Filters filters, const QStringList &filterNames) const
{
    return call(QStringList(), Command::FileEntryList, int(filters), filterNames);
}

QAbstractFileEngine::FileFlags FSEngineClient::fileFlags(FileFlags type) const
{
    return FileFlags(call(0, Command::FileFileFlags, int(type)));
}

bool FSEngineClient::setPermissions(uint perms)
{
    return callChecked(Command::FileSetPermissions, int(perms));
}

QString FSEngineClient::fileName(FileName file) const
{
    const QString name = call(QString(), Command::FileFileName, int(file));
    return isBroken() ? QFSFileEngine(d->fileName).fileName(file) : name;
}

uint FSEngineClient::ownerId(FileOwner owner) const
{
    // Without an answer the owner is unknown (-2, as Qt reports it), not root (0).
    return call(uint(-2), Command::FileOwnerId, int(owner));
}

QString FSEngineClient::owner(FileOwner owner) const
{
    return call(QString(), Command::FileOwner, int(owner));
}

void FSEngineClient::setFileName(const QString &file)
{
    // Told to the helper with the next call.
    d->fileName = file;
}

int FSEngineClient::handle() const
{
    // Without an answer there is no handle (-1); 0 would be standard input.
    return call(-1, Command::FileHandle);
}

QAbstractFileEngine::Iterator *FSEngineClient::beginEntryList(QDir::Filters filters,
                                                              const QStringList &filterNames)
{
    QStringList entries = entryList(filters, filterNames);
    entries.removeAll(QString());
    return new FSEngineClientIterator(filters, filterNames, entries);
}

qint64 FSEngineClient::readData(const QString &command, char *data, qint64 maxlen)
{
    const Private::Lease lease(d.get());
    if (!lease) {
        takeConnectionError();
        return -1;
    }
    HelperConnection &connection = *d->connection;
    // The helper's read buffer has a 32-bit size; a shorter read than asked is allowed.
    const qint64 length = qBound(qint64(0), maxlen, HelperProtocol::MaxReadLength);
    qint32 replyLength = 0;
    if (!connection.send(command, length) || !connection.readReplyLength(&replyLength)) {
        takeConnectionError();
        return -1;
    }
    char countBytes[8];
    if (replyLength < qint32(sizeof(countBytes))
        || !connection.readExactly(countBytes, sizeof(countBytes))) {
        connection.setBroken(QCoreApplication::translate(
            "FSEngineClient", "The privileged helper sent a malformed reply."));
        takeConnectionError();
        return -1;
    }
    const qint64 count = qFromBigEndian<qint64>(countBytes);
    if (count < 0 && replyLength == qint32(sizeof(countBytes))) {
        takeError();
        return -1;
    }
    if (count < 0 || count > length || replyLength != qint64(sizeof(countBytes)) + count) {
        connection.setBroken(QCoreApplication::translate(
            "FSEngineClient", "The privileged helper sent a malformed reply."));
        takeConnectionError();
        return -1;
    }
    // The data goes straight into the caller's buffer, as it arrives.
    if (!connection.readExactly(data, count)) {
        takeConnectionError();
        return -1;
    }
    return count;
}

qint64 FSEngineClient::read(char *data, qint64 maxlen)
{
    const Private::Lease lease(d.get());
    // The helper answers one read with at most the reply cap. A full answer is not the end of
    // the file: ask again for the rest, or QFile takes the cap for the end and a large file
    // comes back cut short without an error.
    const qint64 cap = readReplyCap();
    qint64 total = 0;
    qint64 count = -1;
    for (;;) {
        const qint64 length = nextReadLength(maxlen, total, count, cap);
        if (length < 0)
            return total;
        count = readData(Command::FileRead, data + total, length);
        if (count < 0)
            return total > 0 ? total : -1;
        total += count;
    }
}

qint64 FSEngineClient::readLine(char *data, qint64 maxlen)
{
    return readData(Command::FileReadLine, data, maxlen);
}

qint64 FSEngineClient::write(const char *data, qint64 len)
{
    if (len < 0)
        return -1;
    const Private::Lease lease(d.get());
    if (!lease) {
        takeConnectionError();
        return -1;
    }
    HelperConnection &connection = *d->connection;
    QByteArray block;
    qint64 taken = -1;
    if (!connection.send(QString(Command::FileWrite), len) || !connection.writeRaw(data, len)
        || !connection.readReply(&block)) {
        takeConnectionError();
        return -1;
    }
    if (!HelperConnection::decode(block, &taken) || taken < 0) {
        takeError();
        return -1;
    }
    return taken;
}

bool FSEngineClient::extension(Extension extension, const ExtensionOption *option,
                               ExtensionReturn *output)
{
    Q_UNUSED(extension)
    Q_UNUSED(option)
    Q_UNUSED(output)
    return false;
}

bool FSEngineClient::supportsExtension(Extension extension) const
{
    return call(false, Command::FileSupportsExtension, int(extension));
}

} // namespace Pakmor
