// Pakmor::ComponentSelectionPage: the wizard page (id 0x3000, object name
// "ComponentSelectionPage") on which the user checks the components to install, keep or
// update. It shows one of the engine's component models in a tree with check boxes, the
// description and the disk size of the current component beside it (the installer) or below
// it (the modes that show versions and sizes too), and buttons to select all, deselect all and
// go back to the default (the installer) or the installed state (the maintenance tool). Every
// column but the name's fits its contents; the name takes the width left and is elided, with
// the whole name in its tool tip, when it is longer.
//
// The run mode decides what it shows and when Next is allowed: the installer shows names
// only and needs one checked component; the updater shows the updates and needs one checked;
// the package manager needs a selection that differs from what is installed. The mode is
// read again each time the page is shown. Coming back to the page shows the user's own
// choice, not the one the dependency resolution extended.
//
// The models belong to the engine (not owned); the selection operations are invokable, so a
// control script reaches them through the wizard's page(0x3000).
#ifndef KW_INSTALLER_WIZARD_COMPONENTSELECTIONPAGE_H
#define KW_INSTALLER_WIZARD_COMPONENTSELECTIONPAGE_H

#include "installer/wizard/packagemanagerpage.h"

#include <QString>

#include <memory>

namespace Pakmor {

class ComponentSelectionPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(ComponentSelectionPage)

public:
    explicit ComponentSelectionPage(PackageManagerCore *core);
    ~ComponentSelectionPage() override;

    bool isComplete() const override;

    // All act on the model shown.
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void deselectAll();
    // Back to the default selection; in the installer only, elsewhere nothing happens (the
    // Reset button does reset).
    Q_INVOKABLE void selectDefault();
    // Checks or unchecks the component of that name with its children and parents. A name
    // that no component of the model shown has changes nothing; it is a script's request that
    // the wizard refuses (PackageManagerGui::refuseRequest()), and the page gives it as the
    // reason why it does not go on. Where nobody sees the window, Next is then refused, so the
    // run ends before anything changes instead of doing less than it was asked.
    Q_INVOKABLE void selectComponent(const QString &id);
    Q_INVOKABLE void deselectComponent(const QString &id);

    QString refusalReason() const override;
    bool validatePage() override;

protected:
    void entering() override;
    void leaving() override;
    void showEvent(QShowEvent *event) override;

private Q_SLOTS:
    void setModified(bool modified);

private:
    QString notOffered(const QString &id) const;
    QString notListed(const QString &id) const;

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Pakmor

#endif // KW_INSTALLER_WIZARD_COMPONENTSELECTIONPAGE_H
