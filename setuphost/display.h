// Whether the graphical run can open its window. Qt's window-system plugin ends the process
// with an abort when it finds no display, so the shell asks before it makes the application
// object of the graphical run, and without a display it only does what needs none.
#ifndef KW_SETUPHOST_DISPLAY_H
#define KW_SETUPHOST_DISPLAY_H

#include <QStringList>

namespace Pakmor {

// True when a platform plugin was chosen explicitly (QT_QPA_PLATFORM, or "-platform" or
// "--platform" among arguments): that choice is Qt's to honour, offscreen included. Otherwise
// true when the window system announces a display to this process.
bool displayAvailable(const QStringList &arguments);

} // namespace Pakmor

#endif // KW_SETUPHOST_DISPLAY_H
