// Pakmor::RestartPage: the page after the finished page in the maintenance tool (id 0x8001,
// object name "RestartPage"). Reaching it closes the wizard when the engine needs the program
// restarted (an essential component or a new base binary was installed); otherwise it emits
// restart() once the wizard has switched to it, and the shell starts the wizard over for the
// next maintenance task. It has no widgets of its own.
#ifndef KW_INSTALLER_WIZARD_RESTARTPAGE_H
#define KW_INSTALLER_WIZARD_RESTARTPAGE_H

#include "installer/wizard/packagemanagerpage.h"

namespace Pakmor {

class RestartPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(RestartPage)

public:
    explicit RestartPage(PackageManagerCore *core);
    ~RestartPage() override;

    // The introduction page.
    int nextId() const override;

Q_SIGNALS:
    void restart();

protected:
    void entering() override;
    void leaving() override;
};

} // namespace Pakmor

#endif // KW_INSTALLER_WIZARD_RESTARTPAGE_H
