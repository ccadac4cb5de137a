/*
 * Helpers for tests that work with files, processes and logs: reading and writing files,
 * comparable maps of a folder tree, trees too deep for whole paths, and guards that change process
 * state for a scope and restore it in their destructors (file size limit, message handler,
 * standard error). The tree maps key each entry by its path relative to the folder, so trees in
 * different places compare equal as QMaps. The deep-tree functions walk with descriptors and *at()
 * calls, so no whole path ever reaches the system.
 */
#include "common/testutils.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <cstdio>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KwTest {

bool writeFile(const QString &path, const QByteArray &data)
{
    // The parent folders are made first, so a path deep inside a fresh folder can be written in
    // one call; a short write counts as failure.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(data) == data.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

QByteArray linkText(const QString &path)
{
    QByteArray text(4096, '\0');
    // readlink() returns the byte count without a terminating NUL, so the buffer is cut to that
    // length; a path that is no link makes it fail, giving an empty result.
    const ssize_t length
        = ::readlink(QFile::encodeName(path).constData(), text.data(), size_t(text.size()));
    return length < 0 ? QByteArray() : text.left(int(length));
}

FileSizeLimit::FileSizeLimit(qint64 bytes)
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return;
    m_previousLimit = limit.rlim_cur;
    // Only the soft limit changes, the old one kept for the destructor; SIGXFSZ is ignored so a
    // write across the limit fails with EFBIG instead of ending the process.
    m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = rlim_t(bytes);
    // m_active stays false when the limit cannot be read or set, and the destructor then leaves
    // the limit alone.
    m_active = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    rlimit limit {};
    if (m_active && ::getrlimit(RLIMIT_FSIZE, &limit) == 0) {
        limit.rlim_cur = rlim_t(m_previousLimit);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // A null previous handler, as when the constructor returned before touching the signal,
    // restores the default action.
    std::signal(SIGXFSZ, m_previousHandler ? m_previousHandler : SIG_DFL);
}

QMap<QString, QByteArray> folderSnapshot(const QString &dir)
{
    QMap<QString, QByteArray> entries;
    // Subdirectories makes the walk recursive; Hidden and System take in dot files and special
    // files.
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo &info = it.fileInfo();
        QByteArray content;
        // The link test comes first because QFileInfo follows links: a link to a folder would
        // otherwise read as "<dir>" and one to a file as that file's bytes.
        if (info.isSymLink())
            content = "<link> " + info.symLinkTarget().toUtf8();
        else if (info.isDir())
            content = "<dir>";
        else
            content = readFile(path);
        entries.insert(QDir(dir).relativeFilePath(path), content);
    }
    return entries;
}

QMap<QString, QString> entriesBelow(const QString &dir)
{
    QMap<QString, QString> entries;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // The number is the octal form of Qt's permission flags, not the Unix mode, so it only
        // serves to compare two maps.
        QString entry = QString::number(int(info.permissions()), 8) + QLatin1Char(' ');
        if (info.isSymLink())
            entry += QLatin1String("link ") + info.symLinkTarget();
        else if (info.isDir())
            entry += QLatin1String("dir");
        else
            entry += QString::fromLatin1(readFile(path).toHex());
        entries.insert(QDir(dir).relativeFilePath(path), entry);
    }
    return entries;
}

QString otherVolumeThan(const QString &path)
{
    const QString candidate = QStringLiteral("/dev/shm");
    struct stat here;
    struct stat there;
    // Only /dev/shm is tried; it is returned when both paths can be inspected, it is a writable
    // folder and its device differs from that of path, so a rename between them crosses file
    // systems.
    if (::stat(QFile::encodeName(path).constData(), &here) != 0
        || ::stat(QFile::encodeName(candidate).constData(), &there) != 0 || !S_ISDIR(there.st_mode)
        || ::access(QFile::encodeName(candidate).constData(), W_OK) != 0
        || here.st_dev == there.st_dev) {
        return QString();
    }
    return candidate;
}

QMap<QString, QString> entriesBelowExcept(const QString &dir, const QString &except)
{
    QMap<QString, QString> entries = entriesBelow(dir);
    // The trailing '/' keeps the subfolder's own entry and its siblings: except "dir/out" gives
    // "out/", so "out/a" goes while "out" and "outer/a" stay.
    const QString inside = QDir(dir).relativeFilePath(except) + QLatin1Char('/');
    for (auto it = entries.begin(); it != entries.end();)
        it = it.key().startsWith(inside) ? entries.erase(it) : std::next(it);
    return entries;
}

void addUnwritableXmlTextRows()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stored");
    // U+FFFD is what a writer stores for each unit XML cannot hold.
    const ushort r = 0xfffd;
    // Builds strings from single UTF-16 units, so lone and reversed surrogates can be made.
    const auto text = [](std::initializer_list<ushort> units) {
        QString s;
        for (ushort u : units)
            s.append(QChar(u));
        return s;
    };
    QTest::newRow("U+FFFE") << text({ 'a', 0xfffe, 'b' }) << text({ 'a', r, 'b' });
    QTest::newRow("U+FFFF") << text({ 'a', 0xffff }) << text({ 'a', r });
    QTest::newRow("NUL") << text({ 'a', 0, 'b' }) << text({ 'a', r, 'b' });
    QTest::newRow("control characters")
        << text({ 0x1, 'a', 0xb, 0xc, 0x1f }) << text({ r, 'a', r, r, r });
    QTest::newRow("lone high surrogate") << text({ 'a', 0xd800, 'b' }) << text({ 'a', r, 'b' });
    QTest::newRow("lone low surrogate") << text({ 'a', 0xdc00, 'b' }) << text({ 'a', r, 'b' });
    QTest::newRow("high surrogate at the end") << text({ 'a', 0xd83d }) << text({ 'a', r });
    // Each unit of the reversed pair is a lone surrogate, so both become U+FFFD.
    QTest::newRow("pair reversed") << text({ 0xde00, 0xd83d, 'a' }) << text({ r, r, 'a' });
    // Tab, line feed, DEL, NEL, a proper pair, a private-use unit, U+FDD0 and U+FFFD itself all
    // lie in the character ranges XML 1.0 allows, so this row must come back unchanged.
    const QString writable
        = text({ 'a', 0x9, 'b', 0xa, 0xe9, 0x7f, 0x85, 0xd83d, 0xde00, 0xe000, 0xfdd0, 0xfffd });
    QTest::newRow("writable") << writable << writable;
}

void ignoreUnwritableXmlWarnings(int count)
{
    // Any prefix and any field after "in" match, so one pattern covers every writer and field;
    // each ignoreMessage() call absorbs one warning.
    const QRegularExpression warning(QStringLiteral(
        "^.+: \\d+ character\\(s\\) that XML cannot hold replaced by U\\+FFFD in .+$"));
    for (int i = 0; i < count; ++i)
        QTest::ignoreMessage(QtWarningMsg, warning);
}

QString buildPath(const QString &relative)
{
    // KW_BINARY_DIR is fixed when this file is compiled, so the result points into the build tree
    // that built the tests.
    return QStringLiteral(KW_BINARY_DIR) + QLatin1Char('/') + relative;
}

namespace {
// The installed handler is a plain function and reaches the live capture only through this
// pointer; with two captures alive it names the newest.
MessageCapture *s_capture = nullptr;
}

MessageCapture::MessageCapture()
{
    s_capture = this;
    // The previous handler is kept to restore it later and to forward filtered-out messages.
    m_previous = qInstallMessageHandler(handle);
}

MessageCapture::MessageCapture(QtMsgType onlyType)
    : m_filtered(true)
    , m_type(onlyType)
{
    s_capture = this;
    m_previous = qInstallMessageHandler(handle);
}

MessageCapture::~MessageCapture()
{
    qInstallMessageHandler(m_previous);
    s_capture = nullptr;
}

void MessageCapture::handle(QtMsgType type, const QMessageLogContext &context,
                            const QString &message)
{
    if (!s_capture)
        return;
    // An unfiltered capture keeps every message; a filtered one keeps only its type and hands the
    // rest to the previous handler when that is not null.
    if (!s_capture->m_filtered || type == s_capture->m_type)
        s_capture->lines.append(message);
    else if (s_capture->m_previous)
        s_capture->m_previous(type, context, message);
}

StandardErrorCapture::StandardErrorCapture()
{
    m_file.open();
    // Text buffered before the swap is flushed to the old target so it stays out of the capture.
    std::fflush(stderr);
    // The original descriptor is duplicated for the destructor, then descriptor 2 is pointed at
    // the temporary file, catching stdio and direct writes alike.
    m_saved = ::dup(STDERR_FILENO);
    ::dup2(m_file.handle(), STDERR_FILENO);
}

StandardErrorCapture::~StandardErrorCapture()
{
    std::fflush(stderr);
    ::dup2(m_saved, STDERR_FILENO);
    ::close(m_saved);
}

QByteArray StandardErrorCapture::text()
{
    // Flushes first, then opens the file anew by name, so reading does not move the offset
    // descriptor 2 shares with m_file.
    std::fflush(stderr);
    QFile written(m_file.fileName());
    return written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray();
}

QString makeDeepTree(const QString &folder, int levels, const QByteArray &data, uint mode)
{
    // Each level is reached through the descriptor of the one above; the path string grows by 251
    // characters a level, so 17 levels make at least 4267, past PATH_MAX.
    int current = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QString path = folder;
    for (int level = 0; current >= 0 && level < levels; ++level) {
        // Two digits of the level and 248 'd's make 250 bytes, under the 255-byte name limit of
        // common Linux file systems: level 3 gives "03" followed by the 'd's.
        const QByteArray name
            = QByteArray::number(level).rightJustified(2, '0') + QByteArray(248, 'd');
        // A failed mkdirat() or openat() yields -1, which ends the loop and the function returns
        // empty; the descriptor above is closed either way.
        const int next = ::mkdirat(current, name.constData(), 0755) == 0
            ? ::openat(current, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
            : -1;
        ::close(current);
        current = next;
        path += QLatin1Char('/') + QFile::decodeName(name);
    }
    if (current < 0)
        return QString();
    // O_EXCL makes an existing bottom.txt a failure instead of overwriting it.
    const int file = ::openat(current, "bottom.txt", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // The mode goes on the deepest folder only after the file is written, so a mode without write
    // permission still leaves the file there.
    const bool ok = file >= 0 && ::write(file, data.constData(), size_t(data.size())) == data.size()
        && ::close(file) == 0 && ::fchmod(current, mode_t(mode)) == 0;
    ::close(current);
    return ok ? path : QString();
}

namespace {

// Removes what the folder open at descriptor holds, each folder in it given the modes that let
// it go first.
bool emptyDeepFolder(int descriptor)
{
    // fdopendir() takes over the descriptor, which closedir() later closes; on failure it is
    // closed here.
    DIR *const listing = ::fdopendir(descriptor);
    if (!listing) {
        ::close(descriptor);
        return false;
    }
    bool ok = true;
    while (const dirent *entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat status;
        // AT_SYMLINK_NOFOLLOW makes a link to a folder count as a file, so it is unlinked and its
        // target never entered.
        if (::fstatat(::dirfd(listing), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            ::fchmodat(::dirfd(listing), entry->d_name, 0700, 0);
            const int inner = ::openat(::dirfd(listing), entry->d_name,
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // A failure marks ok false but the walk goes on, so everything removable still goes.
            ok = inner >= 0 && emptyDeepFolder(inner)
                && ::unlinkat(::dirfd(listing), entry->d_name, AT_REMOVEDIR) == 0 && ok;
        } else {
            ok = ::unlinkat(::dirfd(listing), entry->d_name, 0) == 0 && ok;
        }
    }
    ::closedir(listing);
    return ok;
}

} // namespace

bool removeDeepTree(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    ::chmod(name.constData(), 0700);
    const int folder = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return folder >= 0 && emptyDeepFolder(folder) && ::rmdir(name.constData()) == 0;
}

bool processRuns(qint64 pid)
{
    // A zombie process (ended, not yet collected) has an empty cmdline and a missing pid cannot be
    // opened, so both count as not running.
    QFile arguments(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return pid > 0 && arguments.open(QIODevice::ReadOnly) && !arguments.read(1).isEmpty();
}

bool processEndsWithin(qint64 pid, int msecs)
{
    // qWaitFor() processes events between checks and returns true once the predicate holds.
    return QTest::qWaitFor([pid] { return !processRuns(pid); }, msecs);
}

} // namespace KwTest
