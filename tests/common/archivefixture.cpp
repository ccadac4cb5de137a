/*
 * Writes test archives in memory with libarchive and offers helpers for the tests around them.
 * makeArchive() picks the format and filters, then streams each item's header and data into a
 * QByteArray through appendToArray. It switches the thread to the C locale only while items with
 * stored raw names are written. deepFiles() produces item lists for makeArchive(),
 * makeSampleTree() writes a tree on disk, and runProgram() runs an outside program and reports its
 * exit.
 */
#include "common/archivefixture.h"

#include "common/testutils.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <algorithm>

#include <archive.h>
#include <archive_entry.h>

#include <locale.h>

namespace KwTest {

namespace {

// Write callback for archive_write_open(): client is the QByteArray handed in there, and reporting
// the whole length as written tells libarchive that no write was short.
la_ssize_t appendToArray(archive *, void *client, const void *buffer, size_t length)
{
    static_cast<QByteArray *>(client)->append(static_cast<const char *>(buffer), int(length));
    return la_ssize_t(length);
}

// libarchive reads names given by archive_entry_copy_pathname() in the thread's locale; in the C
// locale it writes their bytes unconverted and flags no zip name as UTF-8, as legacy archivers do.
class CLocaleScope
{
    Q_DISABLE_COPY(CLocaleScope)

public:
    // With active false, nothing changes. Otherwise a fresh C locale is created and installed for
    // this thread only, and the previous locale is kept for the destructor; if newlocale fails,
    // m_locale is null and the thread keeps its locale.
    explicit CLocaleScope(bool active)
        : m_locale(active ? newlocale(LC_ALL_MASK, "C", locale_t(0)) : locale_t(0))
        , m_previous(m_locale ? uselocale(m_locale) : locale_t(0))
    { }
    // The previous locale is put back before the C locale is freed, because a locale still in use
    // by the thread must not be freed.
    ~CLocaleScope()
    {
        if (!m_locale)
            return;
        uselocale(m_previous);
        freelocale(m_locale);
    }

private:
    locale_t m_locale;
    locale_t m_previous;
};

} // namespace

QVector<ArchiveItem> deepFiles(const QString &prefix, int files, int depth)
{
    QVector<ArchiveItem> items;
    for (int i = 0; i < files; ++i) {
        // For depth 3 and i 0 the path is prefix + "d0/a/f": d0 and a are two folder levels and f
        // is the third. repeated() gives an empty string for a count below 1, so a depth of 1 or 2
        // both give "d<i>/f".
        items.append(ArchiveItem::file(prefix + QStringLiteral("d%1/").arg(i)
                                           + QStringLiteral("a/").repeated(depth - 2)
                                           + QLatin1Char('f'),
                                       QByteArray()));
    }
    return items;
}

QByteArray makeArchive(const QString &format, const QVector<ArchiveItem> &items)
{
    // The C locale is needed only when some item carries raw bytes, so archives with plain UTF-8
    // names are written in the test's own locale.
    const bool storedNames = std::any_of(items.begin(), items.end(), [](const ArchiveItem &item) {
        return !item.storedPath.isEmpty() || !item.storedLinkTarget.isEmpty();
    });
    CLocaleScope cLocale(storedNames);
    archive *a = archive_write_new();
    bool ok = true;
    if (format == QLatin1String("7z")) {
        ok = archive_write_set_format_7zip(a) == ARCHIVE_OK;
    } else if (format == QLatin1String("zip")) {
        ok = archive_write_set_format_zip(a) == ARCHIVE_OK;
    } else if (format == QLatin1String("ustar")) {
        ok = archive_write_set_format_ustar(a) == ARCHIVE_OK;
    } else if (format == QLatin1String("gnutar")) {
        ok = archive_write_set_format_gnutar(a) == ARCHIVE_OK;
    } else if (format == QLatin1String("gz")) {
        ok = archive_write_set_format_raw(a) == ARCHIVE_OK
            && archive_write_add_filter_gzip(a) == ARCHIVE_OK;
    } else {
        // Any other name, plain "tar" included, gives pax. The tar.* names add their compression
        // filter on top, and an unknown name gives an uncompressed pax archive.
        ok = archive_write_set_format_pax_restricted(a) == ARCHIVE_OK;
        if (format == QLatin1String("tar.gz"))
            ok = ok && archive_write_add_filter_gzip(a) == ARCHIVE_OK;
        else if (format == QLatin1String("tar.bz2"))
            ok = ok && archive_write_add_filter_bzip2(a) == ARCHIVE_OK;
        else if (format == QLatin1String("tar.xz"))
            ok = ok && archive_write_add_filter_xz(a) == ARCHIVE_OK;
    }
    // With zero bytes per block, the output is not padded to a block size, so the array holds only
    // the archive's own bytes.
    archive_write_set_bytes_per_block(a, 0);
    QByteArray result;
    // result must outlive the writer, since the callback appends to it; from here on, each step
    // runs only while ok still holds.
    ok = ok && archive_write_open(a, &result, nullptr, appendToArray, nullptr) == ARCHIVE_OK;

    archive_entry *entry = archive_entry_new();
    for (const ArchiveItem &item : items) {
        if (!ok)
            break;
        // One entry object is reused for every item; clearing it drops the previous item's fields,
        // such as its size or link target.
        archive_entry_clear(entry);
        if (item.storedPath.isEmpty())
            archive_entry_set_pathname_utf8(entry, item.path.toUtf8().constData());
        else
            archive_entry_copy_pathname(entry, item.storedPath.constData());
        archive_entry_set_perm(entry, item.mode);
        // A fixed modification time makes the same items give the same archive bytes on every run.
        archive_entry_set_mtime(entry, 1700000000, 0);
        switch (item.type) {
        case ArchiveItem::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, item.data.size());
            break;
        case ArchiveItem::Directory:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case ArchiveItem::SymLink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            if (item.storedLinkTarget.isEmpty())
                archive_entry_set_symlink_utf8(entry, item.linkTarget.toUtf8().constData());
            else
                archive_entry_copy_symlink(entry, item.storedLinkTarget.constData());
            break;
        case ArchiveItem::HardLink:
            // A hard link is typed as a regular file whose entry names the target it links to.
            archive_entry_set_filetype(entry, AE_IFREG);
            if (item.storedLinkTarget.isEmpty())
                archive_entry_set_hardlink_utf8(entry, item.linkTarget.toUtf8().constData());
            else
                archive_entry_copy_hardlink(entry, item.storedLinkTarget.constData());
            break;
        }
        ok = archive_write_header(a, entry) == ARCHIVE_OK;
        // Directories, links and empty files write no data. A short write counts as a failure.
        if (ok && !item.data.isEmpty())
            ok = archive_write_data(a, item.data.constData(), size_t(item.data.size()))
                == la_ssize_t(item.data.size());
    }
    archive_entry_free(entry);
    // The writer is closed even after a failure. Its result is combined with ok, so a failing
    // close also turns the result into an empty array.
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok ? result : QByteArray();
}

bool makeSampleTree(const QString &root)
{
    QByteArray binary;
    // A fixed pattern of 70000 bytes, the same on every run, so that round trips can compare the
    // file byte for byte.
    for (int i = 0; i < 70000; ++i)
        binary.append(char((i * 7919) >> 3));
    // The steps run in order and stop at the first failure. The link target is relative, so it
    // still points at run.sh once the tree is copied or extracted elsewhere.
    return writeFile(root + "/tree/run.sh", "#!/bin/sh\necho hi\n")
        && QFile::setPermissions(root + "/tree/run.sh",
                                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                     | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                     | QFile::ExeOther)
        && writeFile(root + "/tree/empty.txt", QByteArray())
        && writeFile(root + "/tree/.hidden", "hidden")
        && writeFile(root + "/tree/sub/data.bin", binary) && QDir().mkpath(root + "/tree/emptydir")
        && QFile::link("run.sh", root + "/tree/link");
}

bool runProgram(const QString &program, const QStringList &arguments,
                const QString &workingDirectory, QByteArray *output)
{
    QProcess process;
    // Merged channels put the program's error messages into output as well.
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    // A program that fails to start or runs past 60000 ms gives false, and output is left
    // untouched.
    if (!process.waitForFinished(60000))
        return false;
    const QByteArray out = process.readAll();
    if (output)
        *output = out;
    // A crash counts as a failure even when its exit code reads 0.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace KwTest
