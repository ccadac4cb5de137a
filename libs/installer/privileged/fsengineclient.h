// FSEngineClient: a file engine whose every call runs in the privileged helper. While
// forwarding is on, FSEngineClientHandler gives one to every ordinary file name that Qt's
// file classes open, so QFile, QFileInfo, QDir and QDirIterator read, write, create and
// remove files with the helper's rights without knowing it. While its file is open, an engine
// has a connection of its own and, on it in the helper, a file engine of its own; otherwise it
// borrows an idle connection for each call (FSEngineClientHandler::takeIdleConnection()) and
// names its file to the helper's engine there. Any thread may use the engine, as any thread
// may use a QFile, one at a time. Qt owns the engine.
//
// After a failed call the engine carries the helper's error code and text, which is what
// QFile::error() and QFile::errorString() then show. When the connection fails (the helper
// is not running, closed the connection or did not answer in time) every call fails from
// then on, with the reason as the error text.
#ifndef KW_INSTALLER_PRIVILEGED_FSENGINECLIENT_H
#define KW_INSTALLER_PRIVILEGED_FSENGINECLIENT_H

#include "updater/files/fileaccess.h"

#include <QFile>

#include <QtCore/private/qabstractfileengine_p.h>

#include <memory>

namespace Pakmor {

class FSEngineClient : public QAbstractFileEngine
{
public:
    // Connects with the first call (and then repeats the handshake on the new connection).
    FSEngineClient();
    ~FSEngineClient() override;

    bool open(QIODevice::OpenMode mode) override;
    bool close() override;
    bool flush() override;
    qint64 size() const override;
    qint64 pos() const override;
    bool seek(qint64 offset) override;
    bool isSequential() const override;
    bool remove() override;
    bool copy(const QString &newName) override;
    bool rename(const QString &newName) override;
    bool renameOverwrite(const QString &newName) override;
    bool link(const QString &newName) override;
    bool mkdir(const QString &dirName, bool createParentDirectories) const override;
    bool rmdir(const QString &dirName, bool recurseParentDirectories) const override;
    bool setSize(qint64 size) override;
    bool caseSensitive() const override;
    bool isRelativePath() const override;
    QStringList entryList(QDir::Filters filters, const QStringList &filterNames) const override;
    FileFlags fileFlags(FileFlags type = FileInfoAll) const override;
    bool setPermissions(uint perms) override;
    QString fileName(FileName file = DefaultName) const override;
    uint ownerId(FileOwner owner) const override;
    QString owner(FileOwner owner) const override;
    void setFileName(const QString &file) override;
    int handle() const override;
    Iterator *beginEntryList(QDir::Filters filters, const QStringList &filterNames) override;
    qint64 read(char *data, qint64 maxlen) override;
    qint64 readLine(char *data, qint64 maxlen) override;
    qint64 write(const char *data, qint64 len) override;
    bool extension(Extension extension, const ExtensionOption *option = nullptr,
                   ExtensionReturn *output = nullptr) override;
    bool supportsExtension(Extension extension) const override;

    // Whether the engine's connection has failed for good.
    bool isBroken() const;
    // The longest wait for the helper on this engine's connection: the handler's reply
    // timeout when the engine was made, unless changed here.
    void setReplyTimeout(int msecs);

    // The most file data the client expects in one read reply of the helper,
    // HelperProtocol::MaxReadReply unless changed. A reply that full does not end a read:
    // the rest is asked for. Tests lower it, together with a stand-in helper that caps its
    // replies the same way, to read over several replies without moving a gibibyte. It is
    // kept within 1..MaxReadReply: a client expecting more than the helper sends would take
    // a full reply for the end of the file.
    static qint64 readReplyCap();
    static void setReadReplyCap(qint64 bytes);

    // What a read of maxlen bytes asks the helper for next, after received bytes have come
    // and the last reply carried lastCount bytes (-1 before the first request), from a
    // helper whose replies carry at most cap bytes: a length of at most
    // HelperProtocol::MaxReadLength, or -1 once the read is complete.
    static qint64 nextReadLength(qint64 maxlen, qint64 received, qint64 lastCount, qint64 cap);

    // What the helper does beyond a file engine (FileAccess's operations): a hard link of the
    // engine's file named newName, a copy named newName that a move makes (another user's file
    // is not taken out of their folder), waiting until its data is on the disk, and the
    // permissions of the folder the name leads to (nothing else there takes them).
    bool createHardLink(const QString &newName);
    bool copyToMove(const QString &newName);
    // The engine's file removed, or renamed aside in the folder the helper's walk reached
    // (FileAccess::Judged::removeOrMoveAside()), in one request; *movedTo and *link take the
    // name it went aside to and the link met on the way. Failed and FolderThere leave their
    // reason as the engine's error.
    FileAccess::Removal removeOrMoveAside(bool foldersToo, QString *movedTo, QString *link);
    // The engine's file renamed over newName, which must not be a file of another user where
    // the helper is root (FileAccess::replaceRewritten()).
    bool replaceRewritten(const QString &newName);
    // By the engine's name: on what the helper's walk opens below the installation folder.
    bool sync();
    bool setFolderPermissions(uint perms);

    // While an object of this class lives, an engine of this thread that opens its file with
    // QIODevice::NewOnly has the helper create it with these permissions (instead of the
    // default ones, to be changed later: meanwhile others could open the new file and read
    // what is written into it afterwards). The engine then has the file open for reading and
    // writing; a link at its name makes the open fail, as with NewOnly alone.
    // With forUser the file is the installation's own data, which the user on this end must
    // read (FileAccess::openNewForUser()): the helper gives it to that user's group.
    class CreationPermissions
    {
        Q_DISABLE_COPY(CreationPermissions)

    public:
        explicit CreationPermissions(QFile::Permissions permissions, bool forUser = false);
        ~CreationPermissions();

    private:
        int m_previous;
        bool m_previousForUser;
    };

    // While an object of this class lives, the flush of an engine of this thread that has its
    // file open also waits until the file's data is on the disk: the helper's engine syncs the
    // descriptor it wrote (FileAccess::sync() of an open file), never the file's name, which
    // may lead elsewhere by then.
    class SyncingFlush
    {
        Q_DISABLE_COPY(SyncingFlush)

    public:
        SyncingFlush();
        ~SyncingFlush();

    private:
        bool m_previous;
    };

private:
    template<typename T, typename... Args>
    T call(const T &defaultValue, const QString &command, const Args &...arguments) const;
    template<typename... Args> bool callChecked(const QString &command, const Args &...arguments);
    qint64 readData(const QString &command, char *data, qint64 maxlen);
    void takeError() const;
    void takeConnectionError() const;

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Pakmor

#endif // KW_INSTALLER_PRIVILEGED_FSENGINECLIENT_H
