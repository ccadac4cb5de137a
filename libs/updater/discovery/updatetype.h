// Kinds of updates: the type of an entry of Updates.xml and what the update finder is asked
// to look for.
#ifndef KW_UPDATER_DISCOVERY_UPDATETYPE_H
#define KW_UPDATER_DISCOVERY_UPDATETYPE_H

#include <QFlags>

namespace VexoUpdater {

enum UpdateType {
    PackageUpdate = 0x1,
    CompatUpdate = 0x2,
    NewPackage = 0x4 // only ever asked for, never the type of an entry
};
Q_DECLARE_FLAGS(UpdateTypes, UpdateType)

} // namespace VexoUpdater

Q_DECLARE_OPERATORS_FOR_FLAGS(VexoUpdater::UpdateTypes)

#endif // KW_UPDATER_DISCOVERY_UPDATETYPE_H
