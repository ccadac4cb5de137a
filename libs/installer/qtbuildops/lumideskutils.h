// What the operations that register Qt versions, tool chains, debuggers and settings in the
// IDE Lumidesk have in common: finding the engine in the operation's value "installer", the
// engine values that name the IDE's files and where those files lie inside the installed IDE,
// and keeping a damaged IDE file before it would be replaced.
#ifndef KW_INSTALLER_QTBUILDOPS_LUMIDESKUTILS_H
#define KW_INSTALLER_QTBUILDOPS_LUMIDESKUTILS_H

#include <QString>

#include <functional>

namespace VexoUpdater {
class UpdateOperation;
}

namespace Pakmor {

class LumideskPersistentSettings;
class PackageManagerCore;

namespace Lumidesk {

// Engine values that name the IDE's files.
extern const char SettingsFileKey[]; // "LumideskInstallerSettingsFile", the ini file
extern const char ToolChainsFileKey[]; // "LumideskInstallerToolchainsFile", toolChains.xml
extern const char QtVersionFileKey[]; // "LumideskInstallerQtVersionFile", qtversion.xml

// False after setting error 1 with "Invalid arguments in <name>: <n> arguments given, minimum
// <expected> expected." (or "<expected> expected." when exact) on op.
bool checkArgumentCount(VexoUpdater::UpdateOperation *op, int expected, bool exact);

// The engine in op's value "installer". Null after setting error 128 with "Needed installer
// object in "<name>" operation is empty." on op; quoted false leaves out the quotation marks,
// as some operations have always said it.
PackageManagerCore *core(VexoUpdater::UpdateOperation *op, bool quoted = true);

// The engine value key, or an empty string after setting error 128 with "There is no value set
// for <key> on the installer object." on op.
QString requiredValue(VexoUpdater::UpdateOperation *op, PackageManagerCore *core, const char *key);

// The engine value key, or, when it is empty, the file fileName inside the IDE bundle in the
// target directory. Undo needs it: the script that set the value may not have run.
QString valueOrBundleFile(PackageManagerCore *core, const char *key, const QString &fileName);

// A file at fileName that could not be read as a settings file is about to be replaced: it is
// renamed to "<fileName>.bak" (replacing an earlier one), so that what the user had is still
// there, and the log says so. False when the file could not be kept; errorString then says why
// and the file must not be replaced.
bool keepDamagedFile(const QString &fileName, QString *errorString);

// init() of the tool-chain model on fileName; on failure error 128 with "Can't read from tool
// chains xml file(<fileName>) correctly." on op.
bool initToolChains(VexoUpdater::UpdateOperation *op, LumideskPersistentSettings *settings,
                    const QString &fileName);
// One change of toolChains.xml by op: the engine, the file (perform needs the engine value;
// undo falls back to the file in the IDE bundle), the model read from it, change, and the
// model saved. change returns false after setting op's error; the file is then not touched.
enum Phase { Perform, Undo };
bool changeToolChains(VexoUpdater::UpdateOperation *op, Phase phase,
                      const std::function<bool(LumideskPersistentSettings *)> &change);

} // namespace Lumidesk
} // namespace Pakmor

#endif // KW_INSTALLER_QTBUILDOPS_LUMIDESKUTILS_H
