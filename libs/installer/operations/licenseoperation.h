// Pakmor::LicenseOperation ("License") writes a component's licence texts as files into the
// folder "Licenses" of the installation and deletes them on undo. The texts come in the value
// "licenses" (file name to text), the installation folder from the engine in "installer".
// Perform replaces the arguments by the licence folder, so that undo, also in a later run
// from the stored operation, knows where the files are. File names that are absolute or step
// out with ".." are refused: they come from repository metadata. The licence files are the
// installation's own (installer/payload/ownfiles.h): a link at their names or in the place of
// "Licenses" is replaced, so a licence never overwrites what a link leads to.
//
// What "Licenses" holds is what the installation's user accepted: the package manager and the
// updater ask holds() whether a licence of a component they install is there already, as this
// operation wrote it, and ask only for the others.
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

    // Whether the licence folder of the installation holds the file fileName with text, byte
    // for byte as perform writes it. The file is read as found inside the installation: a link
    // on the way or at its name, a file name that leaves the folder or a file that cannot be
    // read holds nothing.
    static bool holds(const QString &installation, const QString &fileName, const QString &text);
};

} // namespace Pakmor

#endif // KW_INSTALLER_OPERATIONS_LICENSEOPERATION_H
