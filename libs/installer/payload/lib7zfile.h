// Lib7z::File: one item of an archive as listArchive() reports it, and the handle with which
// a single item is extracted again (it remembers the item's position in its archive).
#ifndef KW_INSTALLER_PAYLOAD_LIB7ZFILE_H
#define KW_INSTALLER_PAYLOAD_LIB7ZFILE_H

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QVector>

namespace Lib7z {

class File
{
public:
    QVector<File> subtreeInPreorder() const;

    // Permissions of -1 (all bits set) match any permissions; the indices are not compared.
    bool operator==(const File &other) const;
    bool operator!=(const File &other) const { return !(*this == other); }
    bool operator<(const File &other) const;

    QFile::Permissions permissions = {};
    QString path;
    QDateTime mtime;
    quint64 uncompressedSize = 0;
    quint64 compressedSize = 0;
    bool isDirectory = false;
    QVector<File> children;
    int itemIndex = 0; // position of the item within its archive layer
    int layerIndex = 0; // the layer holding the item; a compressed tarball is one layer
};

} // namespace Lib7z

#endif // KW_INSTALLER_PAYLOAD_LIB7ZFILE_H
