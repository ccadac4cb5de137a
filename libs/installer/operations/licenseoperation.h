// Pakmor::LicenseOperation ("License") writes a component's licence texts as files into the
// folder "Licenses" of the installation and deletes them on undo. The texts come in the value
// "licenses" (file name to text), the installation folder from the engine in "installer", the
// component in "component": its files go into a folder of its name below "Licenses"
// (installer/core/licensefiles.h), so that no other component's licence under the same file
// name replaces or removes them; without a component they go into "Licenses" itself.
// Perform replaces the arguments by the licence folder and the component's name, so that undo,
// also in a later run from the stored operation, knows where the files are; a record made
// before names the licence folder alone. Undo removes the files, then each folder this leaves
// empty, "Licenses" included; of a record made before, it leaves a file that another installed
// component's step still names (the engine's PackageManagerCore::installedSteps()). File names that
// are absolute or step out with ".." are refused: they come from repository metadata. The licence
// files are the installation's own (installer/payload/ownfiles.h): a link at their names or in the
// place of a folder on the way is replaced, so a licence never overwrites what a link leads to.
//
// The step in the installation's record keeps the texts the installation's user accepted: the
// engine asks holdsAcceptedLicense() whether the record holds a licence of a component the
// package manager or the updater installs already, and asks only for the others. What the files
// in "Licenses" hold never counts: a package's own files may lie there too.
#ifndef KW_INSTALLER_OPERATIONS_LICENSEOPERATION_H
#define KW_INSTALLER_OPERATIONS_LICENSEOPERATION_H

#include "installer/operations/operationhelpers.h"

namespace Pakmor {

class LicenseOperation : public Operation
{
public:
    LicenseOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;
};

} // namespace Pakmor

#endif // KW_INSTALLER_OPERATIONS_LICENSEOPERATION_H
