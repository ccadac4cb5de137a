// The licence page is shown only when the coming run installs something that carries a
// licence; both of the shell's wizards ask this from their nextId().
#ifndef KW_SETUPHOST_LICENSEPAGESKIP_H
#define KW_SETUPHOST_LICENSEPAGESKIP_H

class QWizard;

namespace Pakmor {
class PackageManagerCore;
}

// next is the id the wizard's own nextId() gave. When it is the licence page and the page has
// nothing to show, the id of the page that follows it in the wizard (or -1); else next.
// The installer shows the page only in installer mode and for any component it installs;
// the maintenance tool only in the package-manager and updater modes, and only for components
// that are not installed yet (their licences were accepted when they were).
int nextIdSkippingLicensePage(const QWizard *wizard, Pakmor::PackageManagerCore *core, int next,
                              bool maintenanceTool);

#endif // KW_SETUPHOST_LICENSEPAGESKIP_H
