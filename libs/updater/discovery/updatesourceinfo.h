// One update source: a place where updates are looked for. "Updates.xml" is fetched below its
// URL; sources with a higher priority are scanned first.
#ifndef KW_UPDATER_DISCOVERY_UPDATESOURCEINFO_H
#define KW_UPDATER_DISCOVERY_UPDATESOURCEINFO_H

#include <QMetaType>
#include <QString>
#include <QUrl>

namespace VexoUpdater {

struct UpdateSourceInfo
{
    QString name;
    QString title;
    QString description; // free text, may hold markup
    QUrl url;
    int priority = -1;
};

// The priority does not take part: one place stays one source whatever its rank.
bool operator==(const UpdateSourceInfo &lhs, const UpdateSourceInfo &rhs);
inline bool operator!=(const UpdateSourceInfo &lhs, const UpdateSourceInfo &rhs)
{
    return !(lhs == rhs);
}

} // namespace VexoUpdater

Q_DECLARE_METATYPE(VexoUpdater::UpdateSourceInfo)

#endif // KW_UPDATER_DISCOVERY_UPDATESOURCEINFO_H
