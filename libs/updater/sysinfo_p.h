// Internals of the system information shared between its platform-neutral and platform parts.
#ifndef VEXOUPDATER_SYSINFO_P_H
#define VEXOUPDATER_SYSINFO_P_H

#include "sysinfo.h"

namespace VexoUpdater {
namespace Internal {

// The volume of volumes that holds path (see VolumeInfo::fromPath).
VolumeInfo volumeForPath(const QString &path, const QList<VolumeInfo> &volumes);

} // namespace Internal
} // namespace VexoUpdater

#endif // VEXOUPDATER_SYSINFO_P_H
