// MachOTools: which program runs a Mach-O tool that the install-name relocation names by its
// macOS name ("otool", "install_name_tool"). A program set here wins; otherwise the platform
// layer looks for the tool under the names it knows (on Linux the macOS name first, then the
// LLVM tools that read and write Mach-O files). When nothing is found, the macOS name itself
// is returned, so starting it fails the way a missing tool should.
#ifndef KW_INSTALLER_QTBUILDOPS_MACHOTOOLS_H
#define KW_INSTALLER_QTBUILDOPS_MACHOTOOLS_H

#include <QString>

namespace Pakmor {
namespace MachOTools {

QString program(const QString &tool);

// Makes tool run program from now on, for the whole process; an empty program returns the
// choice to the platform layer.
void setProgram(const QString &tool, const QString &program);

} // namespace MachOTools
} // namespace Pakmor

#endif // KW_INSTALLER_QTBUILDOPS_MACHOTOOLS_H
