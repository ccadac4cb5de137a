// Pakmor::TargetDirectoryPage: the wizard page (id 0x2000, object name "TargetDirectoryPage")
// on which the user chooses the installation folder. It proposes the engine's "TargetDir", or
// the product name without blanks in the home folder (under the root folder when the home
// folder's path has a blank), offers a folder dialog, checks the folder on Next and stores it
// in the engine's "TargetDir" whenever the page is left, forwards or backwards.
//
// The check refuses an empty folder name, and the root and the home folder (or a folder that
// holds it), and asks before installing into a folder that holds anything, hidden entries
// included (a file manager's own files aside), when the maintenance tool will delete the folder
// on removal ("RemoveTargetDir"): the rules of installer/core/targetfolder.h. Its questions go
// through the message-box handler under stable identifiers, so unattended runs answer them. The
// shell's own folder page derives from this one, adds its warning below the "MessageLabel" and
// checks the folder its own way.
#ifndef KW_INSTALLER_WIZARD_TARGETDIRECTORYPAGE_H
#define KW_INSTALLER_WIZARD_TARGETDIRECTORYPAGE_H

#include "installer/wizard/packagemanagerpage.h"

#include <QString>

#include <memory>

namespace Pakmor {

class TargetDirectoryPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(TargetDirectoryPage)

public:
    explicit TargetDirectoryPage(PackageManagerCore *core);
    ~TargetDirectoryPage() override;

    // The folder as the line edit holds it; it reaches the engine only when the page is left.
    QString targetDir() const;
    void setTargetDir(const QString &dirName);

    // Fills the line edit with the proposal, each time the wizard initialises the page.
    void initializePage() override;
    bool validatePage() override;

protected:
    void entering() override;
    void leaving() override;

private Q_SLOTS:
    void targetDirSelected();
    void dirRequested();

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Pakmor

#endif // KW_INSTALLER_WIZARD_TARGETDIRECTORYPAGE_H
