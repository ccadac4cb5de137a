/*
 * Runs the 2.1-to-2.2 migration of the IDE's installer settings. performOperation checks that no
 * arguments were given, then finds the engine and the two required file paths and opens the
 * settings file. It converts the debuggers of "GdbBinaries21" first, then the Qt version entries
 * and their compiler directories. Each registration is done by running another operation object in
 * place, with the engine set as its "installer" value, and their results are not checked. Backup,
 * undo and test do nothing.
 */
#include "installer/qtbuildops/updatelumidesksettingsfrom21to22operation.h"

#include "installer/core/packagemanagercore.h"
#include "installer/privileged/confinedsettings.h"
#include "installer/qtbuildops/lumideskpersistentsettings.h"
#include "installer/qtbuildops/lumideskutils.h"
#include "installer/qtbuildops/registerdefaultdebuggeroperation.h"
#include "installer/qtbuildops/registertoolchainoperation.h"

#include <QMap>
#include <QSettings>

namespace Pakmor {

namespace {

// The ABIs that the IDE 2.1 numbered.
QStringList abisOfNumber(const QString &number)
{
    if (number == QLatin1String("0")) {
        return { QStringLiteral("x86-linux-generic-elf-64bit"),
                 QStringLiteral("x86-linux-generic-elf-32bit") };
    }
    if (number == QLatin1String("2"))
        return { QLatin1String(Lumidesk::MingwAbi) };
    if (number == QLatin1String("6"))
        return { QLatin1String(Lumidesk::GcceAbi) };
    if (number == QLatin1String("9")) {
        return { QStringLiteral("arm-linux-quillet-elf-32bit"),
                 QStringLiteral("arm-linux-pelora-elf-32bit"),
                 QStringLiteral("arm-linux-zenthe-elf-32bit") };
    }
    // Any number other than 0, 2, 6 or 9 gives an empty list, so a debugger listed only under such
    // numbers registers nothing.
    return {};
}

// A tool chain for each compiler directory; one that cannot be registered does not stop the
// others.
void registerToolChains(PackageManagerCore *core, const QStringList &directories,
                        QStringList (*arguments)(const QString &, const QString &),
                        const QString &debugger)
{
    for (const QString &directory : directories) {
        if (directory.isEmpty())
            continue;
        // A fresh operation for each directory; the result of performOperation is ignored, so a
        // failed registration does not stop the loop.
        RegisterToolChainOperation registration;
        registration.setValue(QStringLiteral("installer"), QVariant::fromValue(core));
        registration.setArguments(arguments(directory, debugger));
        registration.performOperation();
    }
}

void convertDefaultGDBInstallerSettings(QSettings &settings, PackageManagerCore *core)
{
    settings.beginGroup(QStringLiteral("GdbBinaries21"));
    // Ordered, so that the debuggers are registered in the same order in every run.
    QMap<QString, QString> abiToDebugger;
    // Only string-list values count: the first item is the debugger path and every further item an
    // ABI number. For example, ["/usr/bin/gdb", "0", "9"] maps the two x86 and the three ARM ABIs
    // to /usr/bin/gdb.
    const QStringList keys = settings.allKeys();
    for (const QString &key : keys) {
        const QVariant value = settings.value(key);
        if (value.userType() != QMetaType::QStringList)
            continue;
        const QStringList list = value.toStringList();
        for (int i = 1; i < list.count(); ++i) {
            const QStringList abis = abisOfNumber(list.at(i));
            for (const QString &abi : abis)
                abiToDebugger.insert(abi, list.first());
        }
    }

    // One operation object is reused for every ABI, with new arguments set before each run.
    RegisterDefaultDebuggerOperation registration;
    registration.setValue(QStringLiteral("installer"), QVariant::fromValue(core));
    for (auto it = abiToDebugger.cbegin(); it != abiToDebugger.cend(); ++it) {
        registration.setArguments({ it.key(), it.value() });
        registration.performOperation();
    }
    settings.endGroup();
}

bool convertQtInstallerSettings(VexoUpdater::UpdateOperation *op, ConfinedSettings *file,
                                const QString &toolChainsFile, PackageManagerCore *core)
{
    QSettings &settings = file->settings();
    QStringList mingwDirs;
    QStringList gcceDirs;
    QString converted;
    const QStringList entries = Lumidesk::qtVersionEntries(settings);
    for (const QString &entry : entries) {
        const QStringList fields = entry.split(QLatin1Char('='));
        // An eight-field 2.1 entry keeps fields 0, 1, 3 and 7, while fields 2 and 4 are collected
        // as MinGW and GCCE directories. For example, "a=b=m=d=g=f=h=i" becomes "a=b=d=i", with m
        // and g collected.
        if (fields.count() == 8) {
            mingwDirs.append(fields.at(2));
            gcceDirs.append(fields.at(4));
            converted
                += QStringList { fields.at(0), fields.at(1), fields.at(3), fields.at(7) }.join(
                    QLatin1Char('='));
        } else {
            // An entry with any other field count is copied unchanged and yields no directories.
            converted += entry;
        }
        converted += QLatin1Char(';');
    }
    // Every entry is followed by ';', so a non-empty result always ends with one.
    settings.setValue(QStringLiteral("NewQtVersions"), converted);
    // The file is synced before the tool chains are read, so a failed write ends the migration
    // before any tool chain is registered.
    if (!Lumidesk::syncSettings(op, file))
        return false;

    LumideskPersistentSettings toolChains;
    if (!Lumidesk::initToolChains(op, &toolChains, toolChainsFile))
        return false;
    // This is read after the debugger conversion ran, so defaults it registered can go to the new
    // tool chains. An ABI with no debugger gives an empty string.
    const QHash<QString, QString> debuggers = toolChains.abiToDebuggerHash();

    // Each directory once, however many Qt versions name it.
    mingwDirs.removeDuplicates();
    gcceDirs.removeDuplicates();
    registerToolChains(core, mingwDirs, Lumidesk::mingwToolChainArguments,
                       debuggers.value(QLatin1String(Lumidesk::MingwAbi)));
    registerToolChains(core, gcceDirs, Lumidesk::gcceToolChainArguments,
                       debuggers.value(QLatin1String(Lumidesk::GcceAbi)));
    return true;
}

} // namespace

UpdateLumideskSettingsFrom21To22Operation::UpdateLumideskSettingsFrom21To22Operation()
{
    setName(QStringLiteral("UpdateLumideskSettingsFrom21To22"));
}

void UpdateLumideskSettingsFrom21To22Operation::backup() { }

bool UpdateLumideskSettingsFrom21To22Operation::performOperation()
{
    const int count = arguments().count();
    // Any argument at all is an error; one argument, for example, gives "1 arguments given,
    // exactly 0 expected."
    if (count != 0) {
        setError(InvalidArguments,
                 tr("Invalid arguments in %0: %1 arguments given, exactly 0 expected.")
                     .arg(name())
                     .arg(count));
        return false;
    }
    PackageManagerCore *const core = Lumidesk::core(this, false);
    if (!core)
        return false;
    const QString toolChainsFile = Lumidesk::requiredValue(this, core, Lumidesk::ToolChainsFileKey);
    // A missing engine or an empty path ends the operation before the settings file is opened.
    if (toolChainsFile.isEmpty())
        return false;
    const QString settingsFile = Lumidesk::requiredValue(this, core, Lumidesk::SettingsFileKey);
    if (settingsFile.isEmpty())
        return false;

    const auto file = Lumidesk::openSettings(settingsFile);
    // The debugger step has no result to check; only the Qt version conversion decides success.
    convertDefaultGDBInstallerSettings(file->settings(), core);
    return convertQtInstallerSettings(this, file.get(), toolChainsFile, core);
}

bool UpdateLumideskSettingsFrom21To22Operation::undoOperation()
{
    return true;
}

bool UpdateLumideskSettingsFrom21To22Operation::testOperation()
{
    return true;
}

VexoUpdater::UpdateOperation *UpdateLumideskSettingsFrom21To22Operation::clone() const
{
    return new UpdateLumideskSettingsFrom21To22Operation();
}

} // namespace Pakmor
