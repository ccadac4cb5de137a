#include "setuphost/display_p.h"

#include <QtGlobal>

namespace Pakmor {
namespace Internal {

bool windowSystemDisplayAnnounced()
{
    // Qt picks X11 by default and Wayland in some Wayland sessions; either needs its variable.
    return !qEnvironmentVariableIsEmpty("DISPLAY")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace Internal
} // namespace Pakmor
