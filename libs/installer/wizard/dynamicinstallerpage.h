// DynamicInstallerPage: the wizard page that wraps a widget of a component's user-interface
// file when the component's script asks for a page of its own. The page is named "Dynamic"
// followed by the widget's object name, which keys its page texts and its control-script
// callback. The script steers the page only through the widget: its dynamic properties
// "complete" (Next enabled) and "final" (the page ends the wizard) and its window title (the
// page title).
//
// The page takes the widget as its child. The component may still delete the widget (it
// owns its forms); the page then stays empty and complete. It has no meta-object of its own:
// scripts see a PackageManagerPage, and code tells it apart with a run-time type test.
#ifndef KW_INSTALLER_WIZARD_DYNAMICINSTALLERPAGE_H
#define KW_INSTALLER_WIZARD_DYNAMICINSTALLERPAGE_H

#include "installer/wizard/packagemanagerpage.h"

#include <memory>

namespace Pakmor {

class DynamicInstallerPage : public PackageManagerPage
{
public:
    DynamicInstallerPage(QWidget *widget, PackageManagerCore *core);
    ~DynamicInstallerPage() override;

    // The wrapped widget; null once it was deleted.
    QWidget *widget() const;

    bool isComplete() const override;

protected:
    bool eventFilter(QObject *object, QEvent *event) override;

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Pakmor

#endif // KW_INSTALLER_WIZARD_DYNAMICINSTALLERPAGE_H
