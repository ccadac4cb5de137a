#include "setuphost/display.h"

#include "setuphost/display_p.h"

#include <QtGlobal>

namespace Pakmor {

bool displayAvailable(const QStringList &arguments)
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return true;
    // Qt reads its options with one dash or two.
    if (arguments.contains(QLatin1String("-platform"))
        || arguments.contains(QLatin1String("--platform"))) {
        return true;
    }
    return Internal::windowSystemDisplayAnnounced();
}

} // namespace Pakmor
