// Menu folders on Linux: the XDG applications folders. There is one menu, so a group is a
// sub-folder of the applications folder; the desktop is the user's XDG desktop folder.
#include "installer/wizard/wizardplatform.h"

#include <QStandardPaths>
#include <QStringList>

namespace Pakmor {

StartMenuFolders userStartMenuFolders()
{
    return { QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation),
             QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) };
}

StartMenuFolders allUsersStartMenuFolders()
{
    // The first of the system's data folders ($XDG_DATA_DIRS); the user's own comes first in
    // the list of locations.
    const QString own = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    QString programs = QStringLiteral("/usr/share/applications");
    const QStringList locations
        = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
    for (const QString &location : locations) {
        if (location != own) {
            programs = location;
            break;
        }
    }
    return { programs, QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) };
}

} // namespace Pakmor
