// The window system's part of the display check, one file per platform.
#ifndef KW_SETUPHOST_DISPLAY_P_H
#define KW_SETUPHOST_DISPLAY_P_H

namespace Pakmor {
namespace Internal {

// Whether the window system that Qt uses by default announces a display to this process.
bool windowSystemDisplayAnnounced();

} // namespace Internal
} // namespace Pakmor

#endif // KW_SETUPHOST_DISPLAY_P_H
