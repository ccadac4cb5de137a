/*
 * Registers an installed Qt build with the IDE along one of two paths, chosen when the operation
 * runs. If the IDE is 2.2 or the tool chain file exists, RegisterToolChainOperation registers the
 * MinGW and GCCE tool chains and RegisterQtInLumideskV2Operation registers the Qt version, each
 * run in place through Lumidesk::performInPlace on behalf of this operation. Otherwise an
 * eight-field "NewQtVersions" entry is written straight into the settings file. Both paths need
 * the engine core and take their file names from engine values. Undo only rewrites the settings
 * file with the entries whose qmake still exists.
 */
#include "installer/qtbuildops/registerqtinlumideskoperation.h"

#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"
#include "installer/qtbuildops/lumideskpersistentsettings.h"
#include "installer/qtbuildops/lumideskutils.h"
#include "installer/privileged/confinedsettings.h"
#include "installer/qtbuildops/registerqtinlumideskv2operation.h"
#include "installer/qtbuildops/registertoolchainoperation.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace Pakmor {

namespace {

// Whether the installed IDE is version 2.2, the first that keeps its tool chains in
// toolChains.xml: the component "com.vantrel.zup.tools.lumidesk.application" with the
// "InstalledVersion" 2.2.
bool ideIs22(PackageManagerCore *core)
{
    // A component that is not found gives a null pointer, which makes the answer false, so the
    // caller falls back to checking whether the file exists.
    const Component *ide
        = core->componentByName(QStringLiteral("com.vantrel.zup.tools.lumidesk.application"));
    return ide
        && PackageManagerCore::versionMatches(ide->value(QStringLiteral("InstalledVersion")),
                                              QStringLiteral("2.2"));
}

} // namespace

RegisterQtInLumideskOperation::RegisterQtInLumideskOperation()
{
    setName(QStringLiteral("RegisterQtInLumidesk"));
}

void RegisterQtInLumideskOperation::backup() { }

bool RegisterQtInLumideskOperation::performOperation()
{
    // The count check runs first because args.at(1) and args.at(2) below need at least three
    // arguments.
    if (!Lumidesk::checkArgumentCount(this, 3, false))
        return false;
    const QStringList args = arguments();
    Lumidesk::warnAboutIgnoredFirstArgument(this);
    PackageManagerCore *const core = Lumidesk::core(this);
    if (!core)
        return false;
    // An empty result means the value was missing and the operation fails. The legacy branch needs
    // this file name too, since the existence test decides between the branches.
    const QString toolChainsFile = Lumidesk::requiredValue(this, core, Lumidesk::ToolChainsFileKey);
    if (toolChainsFile.isEmpty())
        return false;

    const QString name = args.at(1);
    const QString qtDir = args.at(2);
    // QStringList::value returns an empty string past the end, so a missing MinGW or GCCE
    // directory simply skips that tool chain. For example, with four arguments only MinGW is
    // registered.
    const QString mingwDir = args.value(3);
    const QString gcceDir = args.value(5);

    if (ideIs22(core) || QFileInfo::exists(toolChainsFile)) {
        LumideskPersistentSettings toolChains;
        // A tool chain file that cannot be loaded stops the operation before anything is
        // registered.
        if (!Lumidesk::initToolChains(this, &toolChains, toolChainsFile))
            return false;
        // A missing ABI yields an empty debugger string, which is then passed on as the debugger
        // argument.
        const QHash<QString, QString> debuggers = toolChains.abiToDebuggerHash();
        if (!mingwDir.isEmpty()) {
            RegisterToolChainOperation mingw;
            const QStringList toolChainArgs = Lumidesk::mingwToolChainArguments(
                mingwDir, debuggers.value(QLatin1String(Lumidesk::MingwAbi)));
            // A failure returns at once. Tool chains registered by earlier steps are not undone
            // here.
            if (!Lumidesk::performInPlace(this, &mingw, core, toolChainArgs))
                return false;
        }
        if (!gcceDir.isEmpty()) {
            RegisterToolChainOperation gcce;
            const QStringList toolChainArgs = Lumidesk::gcceToolChainArguments(
                gcceDir, debuggers.value(QLatin1String(Lumidesk::GcceAbi)));
            if (!Lumidesk::performInPlace(this, &gcce, core, toolChainArgs))
                return false;
        }
        RegisterQtInLumideskV2Operation qtVersion;
        // Only arguments 4 and 8 go on as the third and fourth fields; arguments 5 to 7 are not
        // used on this path.
        return Lumidesk::performInPlace(this, &qtVersion, core,
                                        { name, qtDir, args.value(4), args.value(8) });
    }

    const QString settingsFile = Lumidesk::requiredValue(this, core, Lumidesk::SettingsFileKey);
    if (settingsFile.isEmpty())
        return false;

    // For example, with only three arguments the entry becomes "name=<qtDir>/bin/qmake======":
    // eight fields joined by seven '='. The qmake path keeps forward slashes, while arguments 3 to
    // 8 get backslashes.
    QStringList fields { name, QDir(qtDir).absoluteFilePath(QStringLiteral("bin/qmake")) };
    // value() returns a copy, so replace() changes that copy and leaves the const args untouched.
    for (int i = 3; i < 9; ++i)
        fields.append(args.value(i).replace(QLatin1Char('/'), QLatin1Char('\\')));

    const auto file = Lumidesk::openSettings(settingsFile);
    QSettings &settings = file->settings();
    // Unlike RegisterQtInLumideskV2, no existing entry with the same name or qmake is removed
    // here; only entries naming a missing qmake are dropped.
    const QStringList kept = Lumidesk::entriesNamingExistingQmake(settings);
    Lumidesk::setQtVersionEntries(&settings, kept, fields.join(QLatin1Char('=')));
    return Lumidesk::syncSettings(this, file.get());
}

bool RegisterQtInLumideskOperation::undoOperation()
{
    PackageManagerCore *const core = Lumidesk::core(this);
    if (!core)
        return false;
    // Undo does not fail when the engine value is missing; it falls back to a bundled
    // "Lumidesk.ini".
    const QString settingsFile = Lumidesk::valueOrBundleFile(core, Lumidesk::SettingsFileKey,
                                                             QStringLiteral("Lumidesk.ini"));

    const auto file = Lumidesk::openSettings(settingsFile);
    QSettings &settings = file->settings();
    const QStringList kept = Lumidesk::entriesNamingExistingQmake(settings);
    // No new entry is passed, so only the kept entries are written back.
    Lumidesk::setQtVersionEntries(&settings, kept);
    return Lumidesk::syncSettings(this, file.get());
}

bool RegisterQtInLumideskOperation::testOperation()
{
    return true;
}

VexoUpdater::UpdateOperation *RegisterQtInLumideskOperation::clone() const
{
    return new RegisterQtInLumideskOperation();
}

} // namespace Pakmor
