// The licence page is shown only when the coming run installs something whose licence is still
// to be accepted; both of the shell's wizards ask this from their nextId().
#ifndef KW_SETUPHOST_LICENSEPAGESKIP_H
#define KW_SETUPHOST_LICENSEPAGESKIP_H

class QWizard;

namespace Pakmor {
class PackageManagerCore;
}

// next is the id the wizard's own nextId() gave. When it is the licence page and the page has
// nothing to show, the id of the page that follows it in the wizard (or -1); else next.
// The installer shows the page only in installer mode, the maintenance tool only in the
// package-manager and updater modes; each only when the page has a licence to ask for
// (Pakmor::PackageManagerCore::licensesToAccept(): in the maintenance tool those the
// installation has not accepted, of new components and of updates alike). A page skipped so
// asks for nothing; the engine refuses a run whose licences were not accepted on the page.
int nextIdSkippingLicensePage(const QWizard *wizard, Pakmor::PackageManagerCore *core, int next,
                              bool maintenanceTool);

#endif // KW_SETUPHOST_LICENSEPAGESKIP_H
