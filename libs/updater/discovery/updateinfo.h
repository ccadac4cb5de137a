// One entry of a repository's Updates.xml (a PackageUpdate or a CompatUpdate) with the files it
// offers.
#ifndef KW_UPDATER_DISCOVERY_UPDATEINFO_H
#define KW_UPDATER_DISCOVERY_UPDATEINFO_H

#include "updater/discovery/updatetype.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

namespace VexoUpdater {

struct UpdateFileInfo
{
    QString arch;
    QString os;
    QString fileName;
    QByteArray sha1sum; // raw digest, empty when the file names none
    quint64 compressedSize = 0;
    quint64 uncompressedSize = 0;
};

struct UpdateInfo
{
    // 0 for the empty entry handed out for an index out of range.
    UpdateType type = UpdateType(0);
    QHash<QString, QVariant> data;
    QList<UpdateFileInfo> updateFiles;
};

} // namespace VexoUpdater

#endif // KW_UPDATER_DISCOVERY_UPDATEINFO_H
