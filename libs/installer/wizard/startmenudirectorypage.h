// Pakmor::StartMenuDirectoryPage: the wizard page (id 0x5000, object name
// "StartMenuDirectoryPage") on which the user names the menu folder for the program's
// shortcuts: a new name, or one of the folders that exist already. Leaving the page stores the
// full path in the engine's "StartMenuDir"; building it stores the desktop folder in
// "DesktopDir". With the engine's "AllUsers" set to "true", the folders shared by every user
// are used. The folders come from the platform (wizardplatform.h).
//
// The page is part of the library for installers that want it; the shell's wizards do not
// place it. The engine is not owned.
#ifndef KW_INSTALLER_WIZARD_STARTMENUDIRECTORYPAGE_H
#define KW_INSTALLER_WIZARD_STARTMENUDIRECTORYPAGE_H

#include "installer/wizard/packagemanagerpage.h"

#include <QString>

#include <memory>

class QListWidgetItem;

namespace Pakmor {

class StartMenuDirectoryPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(StartMenuDirectoryPage)

public:
    explicit StartMenuDirectoryPage(PackageManagerCore *core);
    ~StartMenuDirectoryPage() override;

    // The folder name as the line edit holds it, relative to the menu folder.
    QString startMenuDir() const;
    void setStartMenuDir(const QString &startMenuDir);

protected:
    void leaving() override;

private Q_SLOTS:
    // An existing folder chosen: the program's folder goes inside it.
    void currentItemChanged(QListWidgetItem *current);

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Pakmor

#endif // KW_INSTALLER_WIZARD_STARTMENUDIRECTORYPAGE_H
