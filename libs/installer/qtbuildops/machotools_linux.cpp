#include "installer/qtbuildops/machotools_p.h"

namespace Pakmor {
namespace MachOTools {

// LLVM's tools read and write Mach-O files with the arguments and the output of the macOS
// ones; the versioned names are what Debian installs.
QStringList platformCandidates(const QString &tool)
{
    QStringList names(tool);
    if (tool == QLatin1String("otool")) {
        names << QStringLiteral("llvm-otool-14") << QStringLiteral("llvm-otool");
    } else if (tool == QLatin1String("install_name_tool")) {
        names << QStringLiteral("llvm-install-name-tool-14")
              << QStringLiteral("llvm-install-name-tool");
    }
    return names;
}

} // namespace MachOTools
} // namespace Pakmor
