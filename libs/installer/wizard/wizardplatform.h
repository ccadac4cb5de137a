// What the wizard needs of the operating system: the folders in which a program's menu entries
// and desktop shortcuts go, for the user alone and for all users of the machine. One source
// file per platform implements it (wizardplatform_linux.cpp); the paths come back usable as
// they are, with nothing left to expand.
#ifndef KW_INSTALLER_WIZARD_WIZARDPLATFORM_H
#define KW_INSTALLER_WIZARD_WIZARDPLATFORM_H

#include <QString>

namespace Pakmor {

struct StartMenuFolders
{
    // The folder whose sub-folders group the programs' menu entries.
    QString programs;
    QString desktop;
};

// The folders of the user running the wizard.
StartMenuFolders userStartMenuFolders();
// The folders shared by every user; writing there needs administrator rights.
StartMenuFolders allUsersStartMenuFolders();

} // namespace Pakmor

#endif // KW_INSTALLER_WIZARD_WIZARDPLATFORM_H
