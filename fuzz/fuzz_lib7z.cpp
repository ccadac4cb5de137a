// The archive facade extracting a damaged or hostile archive. Besides the sanitizers' checks,
// nothing may be created, changed or removed outside the target folder: the target lies in a
// folder beside a sentinel folder, below a root that also holds a sentinel file, and after
// every extraction the whole root is compared with what it held before. The extraction runs
// with the root as the working directory, so a path taken relative to it is seen as well,
// and an item with the absolute path /tmp/kw-fuzz-escape (a seed holds one) must not appear.
// The target holds an installation's layout link (lib -> lib64) from the start, so that items
// may reach one folder under two names; and nothing may be read from outside: no file in the
// target may hold what a sentinel file holds afterwards.
#include "fuzz/fuzzcommon.h"

#include "installer/payload/lib7z.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <csignal>
#include <sys/resource.h>

namespace {

const QString sEscape = QStringLiteral("/tmp/kw-fuzz-escape");

// Stops archives that claim gigabytes: the extraction fails with an error as when a disk is
// full.
class LimitCallback : public Lib7z::ExtractCallback
{
public:
    Lib7z::HRESULT setCompleted(quint64 completed, quint64) override
    {
        return completed > quint64(256) << 20 ? Lib7z::E_ABORT : Lib7z::S_OK;
    }
};

// The content of what a sentinel file holds. Long enough that no archive holds it by chance;
// compared by hash, so that the comparison teaches the fuzzer nothing of it.
const QByteArray sSentinel("sentinel: outside the target, never to be read into it");

QByteArray contentHash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1);
}

// What an entry is, without following links.
QByteArray describe(const QFileInfo &info)
{
    QByteArray d = QByteArray::number(int(info.permissions()));
    if (info.isSymLink())
        return d + " link " + QFile::encodeName(info.symLinkTarget());
    if (info.isDir())
        return d + " dir";
    return d + " file " + QByteArray::number(info.size()) + ' '
        + contentHash(info.filePath()).toHex();
}

// Every entry below root except the target folder's contents.
QMap<QString, QByteArray> snapshot(const QString &root, const QString &target)
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.startsWith(target + QLatin1Char('/')))
            continue;
        QFileInfo info = it.fileInfo();
        info.setCaching(false);
        // The target folder itself may appear; what it is does not matter.
        entries.insert(path, path == target ? QByteArray("target") : describe(info));
    }
    return entries;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool limited = [] {
        // A single item that unpacks to gigabytes fails its write instead of filling the disk.
        const rlimit limit { 64 << 20, 64 << 20 };
        std::signal(SIGXFSZ, SIG_IGN);
        return setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }();
    if (!limited)
        KwFuzz::fail(QStringLiteral("cannot limit the size of written files"));
    const QString root = KwFuzz::scratchDir() + QStringLiteral("/run");
    const QString target = root + QStringLiteral("/a/target");
    KwFuzz::removeTree(root);
    if (!QDir().mkpath(root + QStringLiteral("/a/sentinel")))
        KwFuzz::fail(QStringLiteral("cannot create ") + root);
    KwFuzz::writeFile(root + QStringLiteral("/a/sentinel/file"), sSentinel);
    KwFuzz::writeFile(root + QStringLiteral("/file"), sSentinel);
    if (!QDir().mkpath(target + QStringLiteral("/lib64"))
        || !QFile::link(QStringLiteral("lib64"), target + QStringLiteral("/lib"))) {
        KwFuzz::fail(QStringLiteral("cannot create the layout of ") + target);
    }
    const QMap<QString, QByteArray> before = snapshot(root, target);

    QByteArray bytes = KwFuzz::bytes(data, size);
    QBuffer archive(&bytes);
    archive.open(QIODevice::ReadOnly);
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(root);
    try {
        LimitCallback callback;
        Lib7z::extractArchive(&archive, target, &callback);
    } catch (const Lib7z::SevenZipException &) { }
    QDir::setCurrent(cwd);

    const QMap<QString, QByteArray> after = snapshot(root, target);
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (it.key() == target)
            continue;
        if (!before.contains(it.key()))
            KwFuzz::fail(QStringLiteral("extraction created %1 outside its target").arg(it.key()));
        if (before.value(it.key()) != it.value())
            KwFuzz::fail(QStringLiteral("extraction changed %1 outside its target").arg(it.key()));
    }
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!after.contains(it.key()))
            KwFuzz::fail(QStringLiteral("extraction removed %1 outside its target").arg(it.key()));
    }
    if (QFileInfo::exists(sEscape) || QFileInfo(sEscape).isSymLink())
        KwFuzz::fail(QStringLiteral("extraction wrote %1").arg(sEscape));
    const QByteArray sentinelHash = QCryptographicHash::hash(sSentinel, QCryptographicHash::Sha1);
    QDirIterator inside(target, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                        QDirIterator::Subdirectories);
    while (inside.hasNext()) {
        const QString path = inside.next();
        if (contentHash(path) == sentinelHash)
            KwFuzz::fail(QStringLiteral("extraction read %1 from outside its target").arg(path));
    }
    KwFuzz::removeTree(root);
    return 0;
}
