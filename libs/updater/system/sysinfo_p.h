// Internals of the system information shared between its platform-neutral and platform parts.
#ifndef KW_UPDATER_SYSTEM_SYSINFO_P_H
#define KW_UPDATER_SYSTEM_SYSINFO_P_H

#include "updater/system/sysinfo.h"

namespace VexoUpdater {
namespace Internal {

// The volume of volumes that holds path (see VolumeInfo::fromPath).
VolumeInfo volumeForPath(const QString &path, const QList<VolumeInfo> &volumes);

} // namespace Internal
} // namespace VexoUpdater

#endif // KW_UPDATER_SYSTEM_SYSINFO_P_H
