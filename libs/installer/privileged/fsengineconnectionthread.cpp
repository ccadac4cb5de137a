#include "installer/privileged/fsengineconnectionthread.h"

#include "installer/privileged/confinedsettings.h"
#include "installer/privileged/fsengineserver.h"
#include "installer/privileged/fsengineserver_p.h"
#include "installer/privileged/helperplatform.h"
#include "installer/privileged/helperprotocol.h"
#include "installer/privileged/qprocesssignalreceiver.h"
#include "updater/files/fileaccess.h"
#include "updater/system/childprocess.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QSharedPointer>
#include <QTcpSocket>
#include <QtCore/private/qfsfileengine_p.h>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace Pakmor {

using namespace HelperProtocol;

// Between requests the thread wakes this often to notice a closed connection or a stop.
static const int PollInterval = 250;
// File data is read from the file engine in pieces of this size, so that a large length
// costs memory only for what the file really holds.
static const qint64 ReadChunkSize = 1024 * 1024;

namespace {

// Compares in a time that does not depend on where the keys differ.
// A started program's output waits in a pipe of 64 KiB, which this thread reads only while it
// serves a request: a poll takes what the program goes on writing too, up to this much, and
// while more of it comes within this long. One pipe's worth a poll held a program that writes
// much to a fraction of its speed.
const qint64 scProcessDrainBytes = 4 * 1024 * 1024;
const int scProcessDrainWait = 20;

void drainProcessOutput(QProcess *process)
{
    while (process->state() == QProcess::Running && process->bytesAvailable() < scProcessDrainBytes
           && process->waitForReadyRead(scProcessDrainWait)) { }
}

bool keysEqual(const QString &offered, const QString &expected)
{
    const int length = qMax(offered.size(), expected.size());
    uint difference = uint(offered.size() ^ expected.size());
    for (int i = 0; i < length; ++i) {
        const ushort a = i < offered.size() ? offered.at(i).unicode() : 0;
        const ushort b = i < expected.size() ? expected.at(i).unicode() : 0;
        difference |= uint(a ^ b);
    }
    return difference == 0;
}

} // namespace

class FSEngineConnectionThread::Private
{
public:
    explicit Private(FSEngineConnectionThread *q)
        : q(q)
    { }

    void serve();
    bool writeReply(const QByteArray &block);

    bool handleFileEngineCommand(const QString &command, QDataStream &out);
    bool handleSettingsCommand(const QString &command, QDataStream &out);
    bool handleProcessCommand(const QString &command, QDataStream &out);

    void readFromEngine(bool line, QDataStream &out);
    void writeToEngine(QDataStream &out);
    bool open(QIODevice::OpenMode mode);
    bool close();
    bool openNew(QIODevice::OpenMode mode, QFile::Permissions permissions, bool forUser);
    bool sync();
    bool removeFolder(const QString &path, bool removeParents);
    // Whether what the helper changes at path is kept inside the installation folder
    // (FileAccess::Confined).
    bool confines(const QString &path) const
    {
        return FileAccess::Confined::applies(installationFolder, path);
    }
    // Answers the questions about the engine's name that an engine opened on a descriptor no
    // longer knows (see open()).
    QString nameOfEngine(QAbstractFileEngine::FileName kind) const;
    // Lets the user on the other end read a file of the installation's own data with
    // permissions that keep others out (shareWithUsersGroup()), when that user is not the
    // helper's own.
    void shareWithPeer(int descriptor, QFile::Permissions permissions, bool keepOnly);
    bool copy(const QString &newName, bool moving);
    bool rename(const QString &newName, bool replace);
    void removeOrMoveAside(bool foldersToo, QDataStream &out);

    // A failure of a command that the engine did not carry out itself: what "error" and
    // "errorString" report until the next command.
    bool setFailure(QFile::FileError code, const QString &text)
    {
        failureCode = code;
        failure = text;
        return false;
    }

    // Reads the arguments of the current request; a failure leaves the connection out of
    // step, so it is closed.
    template<typename... T> bool read(T &...values)
    {
        if (!readValues(socket, stream, shared->peerTimeout(), values...))
            failed = true;
        return !failed;
    }

    // A settings or process command needs its object; without one it is answered like an
    // unknown command, after its arguments were read.
    bool exists(const void *object, const QString &command) const
    {
        if (!object)
            qDebug() << "command before its create command:" << command;
        return object != nullptr;
    }

    void dropProcess();
    void releaseObjects();

    FSEngineConnectionThread *const q;
    qintptr socketDescriptor = -1;
    QSharedPointer<FSEngineServerShared> shared;
    // Made anew for every name: a file engine given a new name keeps what it learned about the
    // old file, and connections are taken up again for other files.
    std::unique_ptr<QFSFileEngine> engine = std::make_unique<QFSFileEngine>();
    // The engine's name as the client gave it; an engine opened on a descriptor forgets it.
    QString fileName;
    bool openedOnDescriptor = false;
    // Whether the engine's open file was made as the installation's own data for the user on
    // the other end (openNew()): permissions set on it later keep it theirs to read.
    bool madeForPeer = false;
    // What the client names as the installation its file names belong to.
    QString installationFolder;
    // The user on the other end, as the server identified them.
    uint peerUserId = 0;
    QTcpSocket *socket = nullptr;
    QDataStream stream;
    // The settings object and the file it stands for: below the installation folder it works
    // inside it (ConfinedSettings). settings is settingsFile's.
    std::unique_ptr<ConfinedSettings> settingsFile;
    QSettings *settings = nullptr;
    VexoUpdater::StepProcess *process = nullptr;
    QProcessSignalReceiver *signalReceiver = nullptr;
    // The folder the process starts in, held open until another process is made.
    FileAccess::WorkingFolder workingFolder;
    bool failed = false;
    QFile::FileError failureCode = QFile::NoError;
    QString failure;
};

FSEngineConnectionThread::FSEngineConnectionThread(qintptr socketDescriptor, QObject *parent)
    : QThread(parent)
    , d(new Private(this))
{
    d->socketDescriptor = socketDescriptor;
    if (auto *server = qobject_cast<FSEngineServer *>(parent))
        d->shared = server->sharedState();
    else
        d->shared = QSharedPointer<FSEngineServerShared>::create();
}

FSEngineConnectionThread::~FSEngineConnectionThread() = default;

void FSEngineConnectionThread::setPeerUserId(uint userId)
{
    d->peerUserId = userId;
}

void FSEngineConnectionThread::run()
{
    QTcpSocket socket;
    if (!socket.setSocketDescriptor(d->socketDescriptor, QAbstractSocket::ConnectedState,
                                    QIODevice::ReadWrite)) {
        return;
    }
    // Replies leave at once: a client that sends requests ahead gets two replies in a row,
    // and the second must not wait for the acknowledgement of the first.
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    d->socket = &socket;
    d->stream.setDevice(&socket);
    d->stream.setVersion(StreamVersion);

    d->serve();

    socket.close();
    d->stream.setDevice(nullptr);
    d->socket = nullptr;
    d->releaseObjects();
}

void FSEngineConnectionThread::Private::serve()
{
    const QString key = shared->authorizationKey();
    bool authorized = false;
    QElapsedTimer connected;
    connected.start();

    while (!shared->stopRequested.loadAcquire()) {
        // Input that arrived before the peer closed is still served.
        if (socket->bytesAvailable() == 0) {
            if (socket->state() != QAbstractSocket::ConnectedState)
                return;
            if (!socket->waitForReadyRead(PollInterval)) {
                if (!authorized && connected.elapsed() >= shared->peerTimeout())
                    return;
                continue;
            }
        }

        // Until the handshake succeeded only short strings are read, so a stranger cannot
        // make the helper hold more than a few KiB.
        QString command;
        const bool complete = authorized
            ? read(command)
            : readComplete(socket, stream, shared->peerTimeout(), [&command](QDataStream &s) {
                  readBoundedString(s, command, MaxHandshakeString);
              });
        if (!complete)
            return;

        if (command == Command::Authorize) {
            QString offered;
            if (!readComplete(socket, stream, shared->peerTimeout(), [&offered](QDataStream &s) {
                    readBoundedString(s, offered, MaxHandshakeString);
                })) {
                return;
            }
            if (!keysEqual(offered, key))
                return;
            authorized = true;
            continue;
        }
        if (!authorized)
            return;
        // A helper that was stopped for a while may find requests waiting that its installer
        // sent before it gave the helper up and rolled back without it: carrying them out now
        // would put back what the rollback took away.
        if (!shared->installerStillThere())
            return;
        if (command == Command::Shutdown) {
            socket->close();
            shared->requestShutdown();
            return;
        }
        if (command.isEmpty())
            continue;

        const QByteArray block = q->handleCommand(command);
        if (failed || !writeReply(block))
            return;
    }
}

bool FSEngineConnectionThread::Private::writeReply(const QByteArray &block)
{
    stream << qint32(block.size());
    stream.writeRawData(block.constData(), block.size());
    while (socket->bytesToWrite() > 0) {
        if (!socket->waitForBytesWritten(shared->peerTimeout()))
            return false;
    }
    return true;
}

QByteArray FSEngineConnectionThread::handleCommand(const QString &command)
{
    QByteArray block;
    QDataStream out(&block, QIODevice::WriteOnly);
    out.setVersion(StreamVersion);
    if (!d->handleSettingsCommand(command, out) && !d->handleProcessCommand(command, out)
        && !d->handleFileEngineCommand(command, out) && !command.isEmpty()) {
        qDebug() << "unknown command:" << command;
    }
    return block;
}

bool FSEngineConnectionThread::Private::handleFileEngineCommand(const QString &command,
                                                                QDataStream &out)
{
    if (command != Command::FileError && command != Command::FileErrorString)
        failure.clear();
    if (command == Command::FileSetFileName) {
        QString name;
        if (read(name)) {
            engine = std::make_unique<QFSFileEngine>(name);
            fileName = name;
            openedOnDescriptor = false;
            madeForPeer = false;
        }
    } else if (command == Command::FileSetInstallationFolder) {
        QString folder;
        if (read(folder)) {
            installationFolder = folder;
            // Opened once, when first named, and every act below it walks from that folder:
            // renamed away and replaced by a link later, its name no longer leads the acts.
            FileAccess::Confined::hold(folder);
        }
    } else if (command == Command::FileOpen) {
        qint32 mode = 0;
        if (read(mode))
            out << open(QIODevice::OpenMode(mode));
    } else if (command == Command::FileClose) {
        out << close();
    } else if (command == Command::FileFlush) {
        out << engine->flush();
    } else if (command == Command::FileSize) {
        out << qint64(engine->size());
    } else if (command == Command::FilePos) {
        out << qint64(engine->pos());
    } else if (command == Command::FileSeek) {
        qint64 offset = 0;
        if (read(offset))
            out << engine->seek(offset);
    } else if (command == Command::FileIsSequential) {
        out << engine->isSequential();
    } else if (command == Command::FileRemove) {
        QString error;
        out << (!confines(fileName)
                    // By the engine outside every installation: below its folder, Confined.
                    ? engine->remove()
                    : FileAccess::Confined::remove(installationFolder, fileName, &error)
                        || setFailure(QFile::RemoveError, error));
    } else if (command == Command::FileCopy || command == Command::FileCopyToMove) {
        QString newName;
        if (read(newName))
            out << copy(newName, command == Command::FileCopyToMove);
    } else if (command == Command::FileRename) {
        QString newName;
        if (read(newName))
            out << rename(newName, false);
    } else if (command == Command::FileRemoveOrMoveAside) {
        bool foldersToo = false;
        if (read(foldersToo))
            removeOrMoveAside(foldersToo, out);
    } else if (command == Command::FileLink) {
        QString linkName;
        QString error;
        if (read(linkName)) {
            // By the engine outside every installation: below its folder, Confined.
            out << (!confines(linkName) ? engine->link(linkName)
                                        : FileAccess::Confined::createSymLink(
                                              installationFolder, fileName, linkName, &error)
                            || setFailure(QFile::RenameError, error));
        }
    } else if (command == Command::FileMkdir) {
        QString dirName;
        bool createParents = false;
        if (read(dirName, createParents)) {
            // By the engine outside every installation: below its folder, Confined.
            out << (!confines(dirName) ? engine->mkdir(dirName, createParents)
                                       : FileAccess::Confined::makeDir(installationFolder, dirName,
                                                                       createParents));
        }
    } else if (command == Command::FileRmdir) {
        QString dirName;
        bool removeParents = false;
        if (read(dirName, removeParents))
            out << removeFolder(dirName, removeParents);
    } else if (command == Command::FileSetSize) {
        qint64 size = 0;
        QString error;
        if (read(size)) {
            out << (engine->handle() >= 0 || !confines(fileName)
                        // On the open file, or by name outside every installation: else Confined.
                        ? engine->setSize(size)
                        : FileAccess::Confined::resize(installationFolder, fileName, size, &error)
                            || setFailure(QFile::ResizeError, error));
        }
    } else if (command == Command::FileCaseSensitive) {
        out << engine->caseSensitive();
    } else if (command == Command::FileIsRelativePath) {
        out << (openedOnDescriptor ? QFSFileEngine(fileName).isRelativePath()
                                   : engine->isRelativePath());
    } else if (command == Command::FileEntryList) {
        qint32 filters = 0;
        QStringList nameFilters;
        if (read(filters, nameFilters))
            out << engine->entryList(QDir::Filters(filters), nameFilters);
    } else if (command == Command::FileFileFlags) {
        qint32 mask = 0;
        if (read(mask))
            out << qint32(engine->fileFlags(QAbstractFileEngine::FileFlags(mask)));
    } else if (command == Command::FileSetPermissions) {
        qint32 permissions = 0;
        if (read(permissions)) {
            QString error;
            const bool set = engine->handle() >= 0 || !confines(fileName)
                // On the open file, or by name outside every installation: else Confined.
                ? engine->setPermissions(uint(permissions))
                : FileAccess::Confined::setPermissions(installationFolder, fileName,
                                                       QFile::Permissions(permissions), &error)
                    || setFailure(QFile::PermissionsError, error);
            // A file made for the user keeps being theirs to read (openNew()).
            if (set && madeForPeer && engine->handle() >= 0)
                shareWithPeer(engine->handle(), QFile::Permissions(permissions), true);
            out << set;
        }
    } else if (command == Command::FileFileName) {
        qint32 kind = 0;
        if (read(kind))
            out << nameOfEngine(QAbstractFileEngine::FileName(kind));
    } else if (command == Command::FileOwner) {
        qint32 owner = 0;
        if (read(owner))
            out << engine->owner(QAbstractFileEngine::FileOwner(owner));
    } else if (command == Command::FileOwnerId) {
        qint32 owner = 0;
        if (read(owner))
            out << quint32(engine->ownerId(QAbstractFileEngine::FileOwner(owner)));
    } else if (command == Command::FileHandle) {
        out << qint32(engine->handle());
    } else if (command == Command::FileRenameOverwrite) {
        QString newName;
        if (read(newName))
            out << rename(newName, true);
    } else if (command == Command::FileOpenNew) {
        qint32 mode = 0;
        qint32 permissions = 0;
        bool forUser = false;
        if (read(mode, permissions, forUser))
            out << openNew(QIODevice::OpenMode(mode), QFile::Permissions(permissions), forUser);
    } else if (command == Command::FileCreateHardLink) {
        QString linkName;
        QString error;
        if (read(linkName)) {
            out << (FileAccess::Confined::createHardLink(installationFolder, fileName, linkName,
                                                         &error)
                    || setFailure(QFile::RenameError, error));
        }
    } else if (command == Command::FileSetFolderPermissions) {
        qint32 permissions = 0;
        QString error;
        if (read(permissions)) {
            out << (FileAccess::Confined::setFolderPermissions(
                        installationFolder, fileName, QFile::Permissions(permissions), &error)
                    || setFailure(QFile::PermissionsError, error));
        }
    } else if (command == Command::FileSync) {
        out << sync();
    } else if (command == Command::FileReplaceRewritten) {
        QString newName;
        QString error;
        if (read(newName)) {
            out << (FileAccess::Confined::replaceRewritten(installationFolder, fileName, newName,
                                                           &error)
                    || setFailure(QFile::RenameError, error));
        }
    } else if (command == Command::FileError) {
        out << qint32(failure.isEmpty() ? engine->error() : failureCode);
    } else if (command == Command::FileErrorString) {
        out << (failure.isEmpty() ? engine->errorString() : failure);
    } else if (command == Command::FileSupportsExtension) {
        qint32 extension = 0;
        if (read(extension))
            out << false;
    } else if (command == Command::FileRead) {
        readFromEngine(false, out);
    } else if (command == Command::FileReadLine) {
        readFromEngine(true, out);
    } else if (command == Command::FileWrite) {
        writeToEngine(out);
    } else {
        return false;
    }
    return true;
}

void FSEngineConnectionThread::Private::readFromEngine(bool line, QDataStream &out)
{
    qint64 maxlen = 0;
    if (!read(maxlen))
        return;
    // A length the protocol does not allow is refused rather than allocated.
    if (maxlen < 0 || maxlen > MaxReadLength) {
        out << qint64(-1);
        return;
    }

    const qint64 wanted = qMin(maxlen, MaxReadReply);
    QByteArray data;
    qint64 total = 0;
    while (total < wanted) {
        const qint64 chunk = qMin(wanted - total, ReadChunkSize);
        data.resize(int(total + chunk));
        char *target = data.data() + total;
        const qint64 count = line ? engine->readLine(target, chunk) : engine->read(target, chunk);
        if (count < 0) {
            if (total == 0) {
                out << count;
                return;
            }
            break;
        }
        total += count;
        // A short piece is the end of the file (or of what a sequential file has now); a
        // line ends with its line feed.
        if (count < chunk || (line && count > 0 && data.at(int(total - 1)) == '\n'))
            break;
    }
    out << total;
    out.writeRawData(data.constData(), int(total));
}

void FSEngineConnectionThread::Private::writeToEngine(QDataStream &out)
{
    qint64 count = 0;
    if (!read(count))
        return;
    if (count < 0) {
        out << qint64(-1);
        return;
    }

    // The announced bytes are always taken from the connection, also after the file refused
    // some, so that the next request is read from the right place.
    QByteArray buffer(WriteChunkSize, Qt::Uninitialized);
    qint64 taken = 0;
    bool writeFailed = false;
    while (taken < count) {
        if (socket->bytesAvailable() == 0 && !socket->waitForReadyRead(shared->peerTimeout())) {
            failed = true;
            return;
        }
        const qint64 got = socket->read(buffer.data(), qMin<qint64>(count - taken, WriteChunkSize));
        if (got < 0) {
            failed = true;
            return;
        }
        taken += got;
        qint64 written = 0;
        while (!writeFailed && written < got) {
            const qint64 result = engine->write(buffer.constData() + written, got - written);
            if (result <= 0)
                writeFailed = true;
            else
                written += result;
        }
    }
    out << (writeFailed ? qint64(-1) : taken);
}

// Below the installation folder a file is opened here, walking from that folder
// (FileAccess::Confined), and handed to the engine on its descriptor: opened by its name the
// system would follow a folder swapped for a link, or a link put at the file's own name. That
// holds for reading as for writing: whoever is lent a folder of the installation could otherwise
// have root read any file of the system for them, through a link where a step reads a file there
// (a Replace). A file is opened without waiting for the other end of a pipe, and must be a
// plain file, for reading as for writing: a pipe another user put there would otherwise hold the
// helper until it stops answering. Root writes no file with other names (hard links) in place.
bool FSEngineConnectionThread::Private::open(QIODevice::OpenMode mode)
{
    if (!confines(fileName)) {
        // By the engine (by name) outside every installation: no folder of one is on the way.
        return engine->open(mode);
    }
    QString error;
    const int descriptor
        = FileAccess::Confined::openFile(installationFolder, fileName, mode, &error);
    if (descriptor < 0)
        return setFailure(QFile::OpenError, error);
    if (!engine->open(mode, descriptor, QFile::AutoCloseHandle)) {
        ::close(descriptor);
        return setFailure(QFile::OpenError, engine->errorString());
    }
    openedOnDescriptor = true;
    return true;
}

bool FSEngineConnectionThread::Private::close()
{
    const bool closed = engine->close();
    if (!closed)
        setFailure(engine->error(), engine->errorString());
    madeForPeer = false;
    // The engine knows its name again for what the client asks next.
    if (openedOnDescriptor) {
        engine = std::make_unique<QFSFileEngine>(fileName);
        openedOnDescriptor = false;
    }
    return closed;
}

QString FSEngineConnectionThread::Private::nameOfEngine(QAbstractFileEngine::FileName kind) const
{
    return openedOnDescriptor ? QFSFileEngine(fileName).fileName(kind) : engine->fileName(kind);
}

// The engine's file is created here, with its permissions from the start; anything at the name
// before, a link included, makes it fail. Below the installation folder it is created walking
// from that folder and handed to the engine on its descriptor. Elsewhere it is opened again by
// name for the engine, for reading and writing, which neither creates nor truncates: should the
// name lead elsewhere by then, that is found before anything was written.
bool FSEngineConnectionThread::Private::openNew(QIODevice::OpenMode mode,
                                                QFile::Permissions permissions, bool forUser)
{
    const QString name = fileName;
    if (confines(name)) {
        QString error;
        const int descriptor
            = FileAccess::Confined::createNew(installationFolder, name, permissions, &error);
        if (descriptor < 0)
            return setFailure(QFile::OpenError, error);
        if (forUser)
            shareWithPeer(descriptor, permissions, false);
        if (!engine->open(QIODevice::ReadWrite | (mode & QIODevice::Unbuffered), descriptor,
                          QFile::AutoCloseHandle)) {
            ::close(descriptor);
            return setFailure(QFile::OpenError, engine->errorString());
        }
        openedOnDescriptor = true;
        madeForPeer = forUser;
        return true;
    }
    // outside every installation: made by its name, and opened again only as the same file.
    const int descriptor = FileAccess::Local::createNew(name, permissions);
    if (descriptor < 0)
        return setFailure(QFile::OpenError, QString::fromLocal8Bit(strerror(errno)));
    // What the helper makes for another user is root's; a file of the installation's own data
    // that others may not read (its records, with a repository's password) is still that
    // user's to read, or the maintenance tool of the installation they made could not start
    // for them.
    if (forUser)
        shareWithPeer(descriptor, permissions, false);
    // outside every installation: the file just made, or the open fails (isSameFile()).
    bool ok = engine->open(QIODevice::ReadWrite | QIODevice::ExistingOnly
                           | (mode & QIODevice::Unbuffered));
    if (!ok) {
        setFailure(QFile::OpenError, engine->errorString());
    } else if (!FileAccess::Local::isSameFile(descriptor, engine->handle())) {
        engine->close();
        ok = setFailure(QFile::OpenError,
                        QStringLiteral("%1 was replaced while it was being created.").arg(name));
    }
    ::close(descriptor);
    madeForPeer = ok && forUser;
    return ok;
}

// Waits until the engine's file is on the disk. An open file is synced on the descriptor it was
// written through: its name may lead elsewhere by now (a folder on the way swapped for a link
// by whoever was lent it). Only a file or folder the engine does not hold open is reached by its
// name, below the installation folder as the walk from there reaches it (Confined).
bool FSEngineConnectionThread::Private::sync()
{
    if (engine->handle() >= 0) {
        if (!engine->flush())
            return setFailure(engine->error(), engine->errorString());
        return ::fsync(engine->handle()) == 0
            || setFailure(QFile::WriteError, QString::fromLocal8Bit(std::strerror(errno)));
    }
    QString error;
    return FileAccess::Confined::sync(installationFolder, fileName, &error)
        || setFailure(QFile::WriteError, error);
}

void FSEngineConnectionThread::Private::shareWithPeer(int descriptor,
                                                      QFile::Permissions permissions, bool keepOnly)
{
    if (peerUserId == 0 || peerUserId == effectiveUserId() || (permissions & QFile::ReadOther))
        return;
    QString error;
    if (!shareWithUsersGroup(descriptor, peerUserId, keepOnly, &error)) {
        qWarning().noquote() << "Cannot let the group of user" << peerUserId << "read" << fileName
                             << "-" << error;
    }
}

// Copied here, not by QFile::copy(): that makes its temporary file without asking any engine
// handler, and left to the client it would be made with the user's rights. The copy is never
// readable more widely than its original: it keeps the original's permissions, and the group
// that reads it where the original is root's or the user's (a copy put back in the place of
// its original, the backup of an update's records, leaves the user able to read it as before).
// Below the installation folder it stays inside it (FileAccess::Confined). Files and folders of
// the user on the other end are that user's as they are root's: what another user may change
// is copied as root's alone (but beside their file in their own folder, a step's backup, the
// copy stays theirs), and a move does not take another user's file out of their folder.
bool FSEngineConnectionThread::Private::copy(const QString &newName, bool moving)
{
    QString error;
    return FileAccess::Confined::copy(installationFolder, fileName, newName, nullptr, &error,
                                      peerUserId, moving)
        || setFailure(QFile::CopyError, error);
}

// The engine's rename (renameOverwrite where replace), kept inside the installation folder where
// either name is below it.
bool FSEngineConnectionThread::Private::rename(const QString &newName, bool replace)
{
    if (!confines(fileName) && !confines(newName)) {
        // By the engine outside every installation: below its folder, Confined.
        return replace ? engine->renameOverwrite(newName) : engine->rename(newName);
    }
    QString error;
    return FileAccess::Confined::rename(installationFolder, fileName, newName, replace, &error)
        || setFailure(QFile::RenameError, error);
}

// The engine's file removed, or where that fails renamed aside, in one act: below the
// installation folder in the one folder the walk reached (never through a link, which is
// answered with ThroughLink and its path), elsewhere by name. Composed by the client of a
// removal, an exists and a rename, each would look the path up anew, and the rename could land
// elsewhere.
void FSEngineConnectionThread::Private::removeOrMoveAside(bool foldersToo, QDataStream &out)
{
    QString movedTo;
    QString link;
    QString error;
    FileAccess::Removal done = FileAccess::Removal::Failed;
    // No name yet: nothing to act on (an empty name would be the helper's working folder).
    if (fileName.isEmpty()) {
        error = QString::fromLocal8Bit(std::strerror(ENOENT));
    } else {
        done = FileAccess::Confined::removeOrMoveAside(installationFolder, fileName, foldersToo,
                                                       &movedTo, &link, &error);
    }
    if (done != FileAccess::Removal::Removed && done != FileAccess::Removal::MovedAside)
        setFailure(QFile::RemoveError, error);
    out << qint32(done) << movedTo << link << error;
}

bool FSEngineConnectionThread::Private::removeFolder(const QString &path, bool removeParents)
{
    if (!confines(path)) {
        errno = 0;
        // outside every installation: the engine's; below its folder, Confined.
        return engine->rmdir(path, removeParents)
            || setFailure(QFile::RemoveError,
                          QString::fromLocal8Bit(std::strerror(errno ? errno : EIO)));
    }
    QString error;
    if (!FileAccess::Confined::removeDir(installationFolder, path, &error))
        return setFailure(QFile::RemoveError, error);
    // Then the folders that held it while they are empty, as the engine removes them.
    QString folder = QDir::cleanPath(path);
    while (removeParents) {
        const int slash = folder.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            break;
        folder.truncate(slash);
        removeParents = confines(folder)
            ? FileAccess::Confined::removeDir(installationFolder, folder)
            // outside every installation: the engine's; below its folder, Confined.
            : QFSFileEngine().rmdir(folder, false);
    }
    return true;
}

bool FSEngineConnectionThread::Private::handleSettingsCommand(const QString &command,
                                                              QDataStream &out)
{
    if (command == Command::CreateSettings) {
        QString fileName;
        if (read(fileName)) {
            settings = nullptr;
            settingsFile.reset();
            settingsFile = std::make_unique<ConfinedSettings>(installationFolder, fileName,
                                                              QSettings::NativeFormat);
            settings = &settingsFile->settings();
        }
        return true;
    }
    if (command == Command::DestroySettings) {
        settings = nullptr;
        settingsFile.reset();
        return true;
    }
    if (!command.startsWith(QLatin1String("QSettings::")))
        return false;

    if (command == Command::SettingsValue) {
        QString key;
        QVariant defaultValue;
        if (read(key, defaultValue) && exists(settings, command))
            out << settings->value(key, defaultValue);
    } else if (command == Command::SettingsSetValue) {
        QString key;
        QVariant value;
        if (read(key, value) && exists(settings, command))
            settings->setValue(key, value);
    } else if (command == Command::SettingsContains) {
        QString key;
        if (read(key) && exists(settings, command))
            out << settings->contains(key);
    } else if (command == Command::SettingsRemove) {
        QString key;
        if (read(key) && exists(settings, command))
            settings->remove(key);
    } else if (command == Command::SettingsBeginGroup) {
        QString prefix;
        if (read(prefix) && exists(settings, command))
            settings->beginGroup(prefix);
    } else if (command == Command::SettingsEndGroup) {
        if (exists(settings, command))
            settings->endGroup();
    } else if (command == Command::SettingsGroup) {
        if (exists(settings, command))
            out << settings->group();
    } else if (command == Command::SettingsBeginReadArray) {
        QString prefix;
        if (read(prefix) && exists(settings, command))
            out << qint32(settings->beginReadArray(prefix));
    } else if (command == Command::SettingsBeginWriteArray) {
        QString prefix;
        qint32 size = 0;
        if (read(prefix, size) && exists(settings, command))
            settings->beginWriteArray(prefix, size);
    } else if (command == Command::SettingsSetArrayIndex) {
        qint32 index = 0;
        if (read(index) && exists(settings, command))
            settings->setArrayIndex(index);
    } else if (command == Command::SettingsEndArray) {
        if (exists(settings, command))
            settings->endArray();
    } else if (command == Command::SettingsAllKeys) {
        if (exists(settings, command))
            out << settings->allKeys();
    } else if (command == Command::SettingsChildGroups) {
        if (exists(settings, command))
            out << settings->childGroups();
    } else if (command == Command::SettingsChildKeys) {
        if (exists(settings, command))
            out << settings->childKeys();
    } else if (command == Command::SettingsClear) {
        if (exists(settings, command))
            settings->clear();
    } else if (command == Command::SettingsSync) {
        if (exists(settings, command))
            settingsFile->sync();
    } else if (command == Command::SettingsStatus) {
        if (exists(settings, command))
            out << qint32(settingsFile->status());
    } else if (command == Command::SettingsIsWritable) {
        if (exists(settings, command))
            out << settingsFile->isWritable();
    } else if (command == Command::SettingsErrorString) {
        if (exists(settings, command))
            out << settingsFile->errorString();
    } else if (command == Command::SettingsFileName) {
        if (exists(settings, command))
            out << settingsFile->fileName();
    } else if (command == Command::SettingsOrganizationName) {
        if (exists(settings, command))
            out << settings->organizationName();
    } else if (command == Command::SettingsApplicationName) {
        if (exists(settings, command))
            out << settings->applicationName();
    } else if (command == Command::SettingsFallbacksEnabled) {
        if (exists(settings, command))
            out << settings->fallbacksEnabled();
    } else if (command == Command::SettingsSetFallbacksEnabled) {
        bool enabled = false;
        if (read(enabled) && exists(settings, command))
            settings->setFallbacksEnabled(enabled);
    } else {
        return false;
    }
    return true;
}

bool FSEngineConnectionThread::Private::handleProcessCommand(const QString &command,
                                                             QDataStream &out)
{
    if (command == Command::CreateProcess) {
        dropProcess();
        process = new VexoUpdater::StepProcess;
        signalReceiver = new QProcessSignalReceiver(process);
        return true;
    }
    if (command == Command::DestroyProcess) {
        dropProcess();
        return true;
    }
    if (command == Command::GetProcessSignals) {
        if (exists(process, command)) {
            out << signalReceiver->takeReceivedSignals();
            // Lets output and state changes that arrived meanwhile be recorded for the next
            // poll; the process's notifiers live in this thread, which has no event loop.
            QCoreApplication::processEvents();
            drainProcessOutput(process);
        }
        return true;
    }
    if (command == Command::ProcessStartDetached) {
        QString program;
        QStringList arguments;
        QString workingDirectory;
        if (read(program, arguments, workingDirectory)) {
            qint64 pid = 0;
            const bool started
                = QProcess::startDetached(program, arguments, workingDirectory, &pid);
            out << started << pid;
        }
        return true;
    }
    if (!command.startsWith(QLatin1String("QProcess::")))
        return false;

    if (command == Command::ProcessStart) {
        QString program;
        QStringList arguments;
        qint32 mode = 0;
        if (read(program, arguments, mode) && exists(process, command))
            VexoUpdater::startProcess(process, program, arguments, QIODevice::OpenMode(mode));
    } else if (command == Command::ProcessSetWorkingDirectory) {
        QString directory;
        if (read(directory) && exists(process, command)) {
            // Started in the folder opened now, below the installation as every act there
            // reaches it, elsewhere through no link another user could have made: root never
            // starts a program in a folder a link planted or swapped in leads to.
            QString reason;
            if (!workingFolder.open(installationFolder, directory, &reason))
                qDebug().noquote() << "The program cannot start in" << directory << reason;
            process->setWorkingDirectory(workingFolder.startPath());
        }
    } else if (command == Command::ProcessWorkingDirectory) {
        if (exists(process, command))
            out << workingFolder.path();
    } else if (command == Command::ProcessSetEnvironment) {
        QStringList environment;
        if (read(environment) && exists(process, command))
            process->setEnvironment(environment);
    } else if (command == Command::ProcessState) {
        if (exists(process, command))
            out << qint32(process->state());
    } else if (command == Command::ProcessExitCode) {
        if (exists(process, command))
            out << qint32(process->exitCode());
    } else if (command == Command::ProcessExitStatus) {
        if (exists(process, command))
            out << qint32(process->exitStatus());
    } else if (command == Command::ProcessReadChannel) {
        if (exists(process, command))
            out << qint32(process->readChannel());
    } else if (command == Command::ProcessSetReadChannel) {
        qint32 channel = 0;
        // QProcess indexes its buffers with the channel: only its two channels are passed.
        if (read(channel) && exists(process, command)) {
            if (channel == QProcess::StandardOutput || channel == QProcess::StandardError)
                process->setReadChannel(QProcess::ProcessChannel(channel));
            else
                qDebug() << "ignored read channel:" << channel;
        }
    } else if (command == Command::ProcessProcessChannelMode) {
        if (exists(process, command))
            out << qint32(process->processChannelMode());
    } else if (command == Command::ProcessSetProcessChannelMode) {
        qint32 mode = 0;
        if (read(mode) && exists(process, command)) {
            if (mode >= QProcess::SeparateChannels && mode <= QProcess::ForwardedErrorChannel)
                process->setProcessChannelMode(QProcess::ProcessChannelMode(mode));
            else
                qDebug() << "ignored channel mode:" << mode;
        }
    } else if (command == Command::ProcessWaitForStarted) {
        qint32 msecs = 0;
        if (read(msecs) && exists(process, command))
            out << process->waitForStarted(msecs);
    } else if (command == Command::ProcessWaitForFinished) {
        qint32 msecs = 0;
        if (read(msecs) && exists(process, command))
            out << process->waitForFinished(msecs);
    } else if (command == Command::ProcessWrite) {
        QByteArray data;
        if (read(data) && exists(process, command))
            out << qint64(process->write(data));
    } else if (command == Command::ProcessReadAll) {
        if (exists(process, command))
            out << process->readAll();
    } else if (command == Command::ProcessReadAllStandardOutput) {
        if (exists(process, command))
            out << process->readAllStandardOutput();
    } else if (command == Command::ProcessCloseWriteChannel) {
        if (exists(process, command))
            process->closeWriteChannel();
    } else if (command == Command::ProcessKill) {
        if (exists(process, command))
            process->killGroup();
    } else if (command == Command::ProcessTerminate) {
        if (exists(process, command))
            process->terminateGroup();
    } else {
        return false;
    }
    return true;
}

void FSEngineConnectionThread::Private::dropProcess()
{
    if (process) {
        signalReceiver->clear();
        process->deleteLater();
    }
    process = nullptr;
    signalReceiver = nullptr;
    workingFolder.close();
}

void FSEngineConnectionThread::Private::releaseObjects()
{
    // What the client did not destroy goes with its connection: the settings are written,
    // a process still running is ended.
    settings = nullptr;
    settingsFile.reset();
    delete process;
    process = nullptr;
    signalReceiver = nullptr;
}

} // namespace Pakmor
