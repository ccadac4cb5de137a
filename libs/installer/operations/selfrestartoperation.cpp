/*
 * Perform sets VexoSelfRestarter's restart-on-quit flag after checking, in this order, for an
 * engine, for updater or package-manager mode, and for no arguments. Backup stores the flag's
 * earlier value so that undo can restore it.
 */
#include "installer/operations/selfrestartoperation.h"

#include "installer/core/packagemanagercore.h"
#include "installer/operations/operationhelpers.h"
#include "updater/files/vexoselfrestarter.h"

namespace Pakmor {

namespace {
const QString scPrevious = QStringLiteral("PreviousSelfRestart");
}

SelfRestartOperation::SelfRestartOperation()
{
    setName(QStringLiteral("SelfRestart"));
}

void SelfRestartOperation::backup()
{
    setValue(scPrevious, VexoSelfRestarter::restartOnQuit());
}

bool SelfRestartOperation::performOperation()
{
    PackageManagerCore *const core
        = requireEngine(this, tr("Needed installer object in \"%1\" operation is empty."));
    if (!core)
        return false;
    if (!core->isUpdater() && !core->isPackageManager()) {
        setError(UserDefinedError,
                 tr("Self Restart: Only valid within updater or packagemanager mode."));
        return false;
    }
    if (!arguments().isEmpty()) {
        setError(InvalidArguments, tr("Self Restart: Invalid arguments"));
        return false;
    }
    VexoSelfRestarter::setRestartOnQuit(true);
    // Reads the flag back instead of returning true, so perform fails when the setter did not take
    // effect.
    return VexoSelfRestarter::restartOnQuit();
}

bool SelfRestartOperation::undoOperation()
{
    // Without a backup the value is unset and reads as false, so undo then turns restarting off.
    VexoSelfRestarter::setRestartOnQuit(value(scPrevious).toBool());
    return true;
}

bool SelfRestartOperation::testOperation()
{
    return true;
}

VexoUpdater::UpdateOperation *SelfRestartOperation::clone() const
{
    return new SelfRestartOperation();
}

} // namespace Pakmor
