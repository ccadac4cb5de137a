// What the operations that register Qt versions, tool chains, debuggers and settings in the
// IDE Lumidesk have in common: finding the engine in the operation's value "installer", the
// engine values that name the IDE's files and where those files lie inside the installed IDE,
// and keeping a damaged IDE file before it would be replaced.
#ifndef KW_INSTALLER_QTBUILDOPS_LUMIDESKUTILS_H
#define KW_INSTALLER_QTBUILDOPS_LUMIDESKUTILS_H

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QSettings;

namespace VexoUpdater {
class UpdateOperation;
}

namespace Pakmor {

class ConfinedSettings;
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

// The IDE's ini file fileName, for reading and changing through its settings(): inside the
// installation it is read and written there, never through a link (ConfinedSettings).
std::unique_ptr<ConfinedSettings> openSettings(const QString &fileName);

// Writes what settings holds to its file; false after setting error 128 on op when the file
// could not be written (QSettings would otherwise keep the change in memory only).
bool syncSettings(VexoUpdater::UpdateOperation *op, ConfinedSettings *settings);

// Enters group in settings, except for the top level ("General", where Qt keeps the ini file's
// top-level keys, or empty); true when a group was begun and has to be ended.
bool enterGroup(QSettings *settings, const QString &group);

// The first argument of "SetLumideskValue" and "RegisterQtInLumidesk" once named the
// installation root; scripts still pass it, so it is only logged when not empty.
void warnAboutIgnoredFirstArgument(const VexoUpdater::UpdateOperation *op);

// Performs sub at once as a step of op, with op's engine and args: sub is neither recorded
// nor undone by itself. When sub fails, its error code and text become op's.
bool performInPlace(VexoUpdater::UpdateOperation *op, VexoUpdater::UpdateOperation *sub,
                    PackageManagerCore *core, const QStringList &args);

// The ABIs of the tool chains that Qt versions for Windows (MinGW) and Orbeline devices (GCCE)
// bring, and the "RegisterToolChain" arguments of those tool chains for a compiler folder.
extern const char MingwAbi[];
extern const char GcceAbi[];
QStringList mingwToolChainArguments(const QString &directory, const QString &debugger);
QStringList gcceToolChainArguments(const QString &directory, const QString &debugger);

// The entries of the ini key "NewQtVersions" (split at ";", empty ones kept); an entry is its
// fields joined by "=". Whether an entry's second field names a qmake that exists, and the
// entries that do so.
QStringList qtVersionEntries(const QSettings &settings);
bool namesExistingQmake(const QString &entry);
QStringList entriesNamingExistingQmake(const QSettings &settings);
// Writes kept, each followed by ";", then newEntry (with nothing after it) to "NewQtVersions".
void setQtVersionEntries(QSettings *settings, const QStringList &kept,
                         const QString &newEntry = QString());

} // namespace Lumidesk
} // namespace Pakmor

#endif // KW_INSTALLER_QTBUILDOPS_LUMIDESKUTILS_H
