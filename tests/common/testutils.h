// Small helpers shared by the tests: writing fixture files and reading them back.
#ifndef KW_TESTS_COMMON_TESTUTILS_H
#define KW_TESTS_COMMON_TESTUTILS_H

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>
#include <QtGlobal>

namespace KwTest {

// Writes data to path, creating missing parent folders; fails the calling test on error.
bool writeFile(const QString &path, const QByteArray &data);
QByteArray readFile(const QString &path);
// The bytes the symbolic link at path holds, as written (nothing resolved); empty when path is
// no link.
QByteArray linkText(const QString &path);
// Every entry below dir: relative path -> permissions (octal), then "dir", "link " and the
// link's target, or the file's content in hex. Equal for two trees that hold the same bytes,
// permissions and links.
QMap<QString, QString> entriesBelow(const QString &dir);
// entriesBelow(dir) without the entries below its subfolder except (the subfolder itself
// stays): what a run that writes only into except must leave as it was.
QMap<QString, QString> entriesBelowExcept(const QString &dir, const QString &except);
// A folder on another file system than the one that holds path (/dev/shm, a tmpfs), where a
// rename from path cannot reach; empty where there is none.
QString otherVolumeThan(const QString &path);

// Every entry below dir, hidden ones too: relative path -> content ("<dir>" for a folder,
// "<link> " and the target for a symbolic link). Two equal snapshots are the same tree byte for
// byte.
QMap<QString, QByteArray> folderSnapshot(const QString &dir);

// Table rows for the record writers: columns "text" (QString) and "stored" (QString, what the
// text reads back as). Each row holds characters XML 1.0 cannot hold, which a writer stores as
// U+FFFD, except the last, "writable", whose text (non-ASCII, a surrogate pair, controls XML
// allows) is stored as it is.
void addUnwritableXmlTextRows();
// Expects count warnings of a record writer that replaced such characters (one per field).
void ignoreUnwritableXmlWarnings(int count);

// Absolute path of a built helper program of the tests (bin dir of the build tree).
QString buildPath(const QString &relative);

// A tree of levels folders below the existing folder, one in the other, each named with 250
// characters, and the file "bottom.txt" holding data in the deepest, which gets mode: from 17
// levels on, its paths are longer than the system takes a whole path (PATH_MAX), and only a walk
// from folder to folder reaches them. The deepest folder's path, or empty on failure.
QString makeDeepTree(const QString &folder, int levels, const QByteArray &data, uint mode = 0755);
// Removes the folder at path with everything in it, walking from folder to folder (a tree of
// makeDeepTree() too), after giving each folder the modes that let it go; whether it went.
bool removeDeepTree(const QString &path);

// Whether process pid still runs a program: one that has ended and waits to be collected (which
// no parent may ever do, where the system's first process does not) counts as ended.
bool processRuns(qint64 pid);
// Waits up to msecs until process pid has ended (processRuns()); whether it did.
bool processEndsWithin(qint64 pid, int msecs);

// While it lives, no file this process writes may grow beyond bytes (the resource limit of file
// sizes, with its signal ignored): a write across the limit is cut short and the next one fails
// with "File too large", the way writes fail on a disk that fills up. isActive() is false when the
// limit could not be set.
class FileSizeLimit
{
    Q_DISABLE_COPY(FileSizeLimit)

public:
    explicit FileSizeLimit(qint64 bytes);
    ~FileSizeLimit();

    bool isActive() const { return m_active; }

private:
    bool m_active = false;
    quint64 m_previousLimit = 0;
    void (*m_previousHandler)(int) = nullptr;
};

// Collects the messages logged while it lives: every message, or only those of one type, in
// which case the others go on to the handler that was installed before. One at a time.
class MessageCapture
{
    Q_DISABLE_COPY(MessageCapture)

public:
    MessageCapture();
    explicit MessageCapture(QtMsgType onlyType);
    ~MessageCapture();

    QString text() const { return lines.join(QLatin1Char('\n')); }

    QStringList lines;

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message);

    bool m_filtered = false;
    QtMsgType m_type = QtDebugMsg;
    QtMessageHandler m_previous = nullptr;
};

// What the process writes to standard error while it lives (its C stream and the descriptor
// alike), in place of the terminal.
class StandardErrorCapture
{
    Q_DISABLE_COPY(StandardErrorCapture)

public:
    StandardErrorCapture();
    ~StandardErrorCapture();

    QByteArray text();

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};

} // namespace KwTest

#endif // KW_TESTS_COMMON_TESTUTILS_H
