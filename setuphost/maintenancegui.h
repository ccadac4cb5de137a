// MaintenanceGui: the maintenance tool's wizard, for the package manager, the updater and the
// uninstaller. Its pages are those of the installer without the installation folder, plus the
// restart page after the finished page, which starts the wizard over for the next task; the
// uninstaller ends with the finished page, so the restart page is taken out while the engine
// is in that mode. The licence page comes only when a component to install or update has a
// licence the installation has not accepted (a new one, or another text under a known name).
#ifndef KW_SETUPHOST_MAINTENANCEGUI_H
#define KW_SETUPHOST_MAINTENANCEGUI_H

#include "installer/wizard/packagemanagergui.h"

class MaintenanceGui : public Pakmor::PackageManagerGui
{
    Q_OBJECT
    Q_DISABLE_COPY(MaintenanceGui)

public:
    explicit MaintenanceGui(Pakmor::PackageManagerCore *core);
    ~MaintenanceGui() override;

    // Nothing to prepare before the introduction page's callbacks.
    void init() override;
    int nextId() const override;

private Q_SLOTS:
    // The restart page for the package manager and the updater, none for the uninstaller.
    void updateRestartPage();
};

#endif // KW_SETUPHOST_MAINTENANCEGUI_H
