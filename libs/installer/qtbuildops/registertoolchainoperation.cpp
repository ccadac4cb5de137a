/*
 * Adds or removes one tool chain by calling Lumidesk::changeToolChains with a Perform or Undo mode
 * and a callback that edits the loaded LumideskPersistentSettings. The tool chain is rebuilt from
 * the arguments on each call, so undo finds its target only when given the same arguments as
 * perform. Backup and test do nothing.
 */
#include "installer/qtbuildops/registertoolchainoperation.h"

#include "installer/qtbuildops/lumideskpersistentsettings.h"
#include "installer/qtbuildops/lumideskutils.h"

#include <QDir>

namespace Pakmor {

namespace {

// Maps arguments to fields by position; missing optional arguments become empty strings. Only the
// compiler and debugger paths are converted to native separators.
LumideskToolChain toolChainFromArguments(const QStringList &args)
{
    LumideskToolChain toolChain;
    toolChain.key = args.value(0);
    toolChain.type = args.value(1);
    toolChain.displayName = args.value(2);
    toolChain.abiString = args.value(3);
    toolChain.compilerPath = QDir::toNativeSeparators(args.value(4));
    toolChain.debuggerPath = QDir::toNativeSeparators(args.value(5));
    toolChain.extra1 = args.value(6);
    toolChain.extra2 = args.value(7);
    return toolChain;
}

} // namespace

RegisterToolChainOperation::RegisterToolChainOperation()
{
    setName(QStringLiteral("RegisterToolChain"));
}

void RegisterToolChainOperation::backup() { }

bool RegisterToolChainOperation::performOperation()
{
    // Four arguments are the least that fills key, type, display name and ABI.
    if (!Lumidesk::checkArgumentCount(this, 4, false))
        return false;
    return Lumidesk::changeToolChains(
        this, Lumidesk::Perform, [this](LumideskPersistentSettings *settings) {
            // When addToolChain rejects the tool chain, the callback sets InvalidArguments and
            // returns false, which is handed back to changeToolChains.
            if (settings->addToolChain(toolChainFromArguments(arguments())))
                return true;
            setError(InvalidArguments,
                     tr("Some arguments are not right in %1 operation.").arg(name()));
            return false;
        });
}

bool RegisterToolChainOperation::undoOperation()
{
    if (!Lumidesk::checkArgumentCount(this, 4, false))
        return false;
    // The Undo mode lets the shared helper treat the file differently from Perform.
    return Lumidesk::changeToolChains(
        this, Lumidesk::Undo, [this](LumideskPersistentSettings *settings) {
            // Nothing to remove is no error.
            return settings->removeToolChain(toolChainFromArguments(arguments()));
        });
}

bool RegisterToolChainOperation::testOperation()
{
    return true;
}

VexoUpdater::UpdateOperation *RegisterToolChainOperation::clone() const
{
    return new RegisterToolChainOperation();
}

} // namespace Pakmor
