// Pakmor::FinishedPage: the last page of every run (id 0x8000, object name "FinishedPage"). It
// says whether the run succeeded, may offer to start the installed program ("RunProgram",
// with its variables replaced, started when the user finishes with the box checked), and
// arranges the wizard's buttons for the end: the installer and the uninstaller finish plainly;
// the updater and the package manager get a commit button "Restart" that leads to the restart
// page, while Cancel, relabelled with the Finish text, ends the program.
//
// The button that ends the wizard (Finish, or Cancel in the maintenance modes) is connected to
// handleFinishClicked() anew on each entering, exactly once.
#ifndef KW_INSTALLER_WIZARD_FINISHEDPAGE_H
#define KW_INSTALLER_WIZARD_FINISHEDPAGE_H

#include "installer/wizard/packagemanagerpage.h"

#include <memory>

namespace Pakmor {

class FinishedPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(FinishedPage)

public:
    explicit FinishedPage(PackageManagerCore *core);
    ~FinishedPage() override;

public Q_SLOTS:
    // Starts "RunProgram" detached when the box is checked; a program that cannot be started
    // is not reported.
    void handleFinishClicked();

protected:
    void entering() override;
    void leaving() override;

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Pakmor

#endif // KW_INSTALLER_WIZARD_FINISHEDPAGE_H
