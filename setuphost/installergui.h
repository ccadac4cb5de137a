// InstallerGui: the installer's wizard. It places the pages of an installation: introduction,
// installation folder, component selection, licence, ready, perform and finished. The
// licence page comes only when something to install has a licence, and the engine's value
// "GuiStartPage" (a decimal page id, from the command line or the configuration) may start
// the wizard on a later page.
#ifndef KW_SETUPHOST_INSTALLERGUI_H
#define KW_SETUPHOST_INSTALLERGUI_H

#include "installer/wizard/packagemanagergui.h"

class InstallerGui : public Pakmor::PackageManagerGui
{
    Q_OBJECT
    Q_DISABLE_COPY(InstallerGui)

public:
    explicit InstallerGui(Pakmor::PackageManagerCore *core);
    ~InstallerGui() override;

    // Nothing to prepare before the introduction page's callbacks.
    void init() override;
    int nextId() const override;
};

#endif // KW_SETUPHOST_INSTALLERGUI_H
