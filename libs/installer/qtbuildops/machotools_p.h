// The platform layer of MachOTools: the program names under which a platform offers a tool.
#ifndef KW_INSTALLER_QTBUILDOPS_MACHOTOOLS_P_H
#define KW_INSTALLER_QTBUILDOPS_MACHOTOOLS_P_H

#include <QStringList>

namespace Pakmor {
namespace MachOTools {

// The names to look for on the search path, best first.
QStringList platformCandidates(const QString &tool);

} // namespace MachOTools
} // namespace Pakmor

#endif // KW_INSTALLER_QTBUILDOPS_MACHOTOOLS_P_H
