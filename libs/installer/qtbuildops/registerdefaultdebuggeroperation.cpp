/*
 * Makes the debugger given in the second argument the default of the ABI given in the first,
 * inside the IDE's tool chain settings. Both perform and undo go through
 * Lumidesk::changeToolChains, which opens the settings, runs the callback and handles the write.
 * Undo is keyed by the ABI alone.
 */
#include "installer/qtbuildops/registerdefaultdebuggeroperation.h"

#include "installer/qtbuildops/lumideskpersistentsettings.h"
#include "installer/qtbuildops/lumideskutils.h"

namespace Pakmor {

RegisterDefaultDebuggerOperation::RegisterDefaultDebuggerOperation()
{
    setName(QStringLiteral("RegisterDefaultDebugger"));
}

void RegisterDefaultDebuggerOperation::backup() { }

bool RegisterDefaultDebuggerOperation::performOperation()
{
    if (!Lumidesk::checkArgumentCount(this, 2, true))
        return false;
    QString debugger = arguments().at(1);
    // Backslashes are turned into forward slashes on every platform, so "C:\gdb\gdb.exe" is stored
    // as "C:/gdb/gdb.exe".
    debugger.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return Lumidesk::changeToolChains(this, Lumidesk::Perform,
                                      [this, debugger](LumideskPersistentSettings *settings) {
                                          // The debugger is captured by value, while the ABI is
                                          // read again from arguments() when the callback runs.
                                          settings->addDefaultDebugger(arguments().at(0), debugger);
                                          return true;
                                      });
}

bool RegisterDefaultDebuggerOperation::undoOperation()
{
    if (!Lumidesk::checkArgumentCount(this, 2, true))
        return false;
    return Lumidesk::changeToolChains(this, Lumidesk::Undo,
                                      [this](LumideskPersistentSettings *settings) {
                                          // Only the ABI is used, so the default is removed
                                          // whatever debugger path it holds by then.
                                          settings->removeDefaultDebugger(arguments().at(0));
                                          return true;
                                      });
}

bool RegisterDefaultDebuggerOperation::testOperation()
{
    return true;
}

VexoUpdater::UpdateOperation *RegisterDefaultDebuggerOperation::clone() const
{
    return new RegisterDefaultDebuggerOperation();
}

} // namespace Pakmor
