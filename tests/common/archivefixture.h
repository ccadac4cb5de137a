// Builds small archives item by item, including ones no honest archiver writes (paths that
// leave the target, files behind links), so that tests can show how extraction treats them.
#ifndef KW_TESTS_COMMON_ARCHIVEFIXTURE_H
#define KW_TESTS_COMMON_ARCHIVEFIXTURE_H

#include <QByteArray>
#include <QString>
#include <QVector>

namespace KwTest {

struct ArchiveItem
{
    enum Type { File, Directory, SymLink, HardLink };

    static ArchiveItem file(const QString &path, const QByteArray &data, int mode = 0644)
    {
        return { File, path, data, QString(), mode, {}, {} };
    }
    static ArchiveItem directory(const QString &path, int mode = 0755)
    {
        return { Directory, path, QByteArray(), QString(), mode, {}, {} };
    }
    static ArchiveItem symLink(const QString &path, const QString &target)
    {
        return { SymLink, path, QByteArray(), target, 0777, {}, {} };
    }
    static ArchiveItem hardLink(const QString &path, const QString &target)
    {
        return { HardLink, path, QByteArray(), target, 0644, {}, {} };
    }
    // The item with its path (and link target, if given) stored as these bytes, as an archiver
    // of a system with a legacy code page writes them: unconverted, and not flagged UTF-8.
    static ArchiveItem stored(ArchiveItem item, const QByteArray &path,
                              const QByteArray &linkTarget = QByteArray())
    {
        item.storedPath = path;
        item.storedLinkTarget = linkTarget;
        return item;
    }

    Type type;
    QString path;
    QByteArray data;
    QString linkTarget;
    int mode;
    QByteArray storedPath;
    QByteArray storedLinkTarget;
};

// format: "7z", "zip", "tar" (pax), "ustar", "gnutar", "tar.gz", "tar.bz2", "tar.xz" or "gz" (a
// lone compressed stream of the first item's data). Returns an empty array when libarchive
// refuses the items.
QByteArray makeArchive(const QString &format, const QVector<ArchiveItem> &items);

// Empty files, each depth levels below prefix ("<prefix>d<i>/a/.../a/f", the file the last
// level), with no item for any folder: the paths alone make the folders, depth - 1 a file.
QVector<ArchiveItem> deepFiles(const QString &prefix, int files, int depth);

// Writes the sample tree of the archive round trips below root/tree: a 0755 script "run.sh",
// an empty file, a hidden file, a nested binary file "sub/data.bin" (70000 bytes), an empty
// folder and a symbolic link "link" to run.sh. False when anything failed.
bool makeSampleTree(const QString &root);

// Runs a program to its end (60 s at most); true when it exits with 0.
bool runProgram(const QString &program, const QStringList &arguments,
                const QString &workingDirectory = QString(), QByteArray *output = nullptr);

} // namespace KwTest

#endif // KW_TESTS_COMMON_ARCHIVEFIXTURE_H
