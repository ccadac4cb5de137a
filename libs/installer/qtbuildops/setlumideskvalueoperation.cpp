/*
 * Sets or removes one key in the IDE's installer settings file, optionally within a group, from
 * exactly four arguments whose first is ignored. A value containing commas is stored as a list.
 * Setting a key in the group "GdbBinaries21" then runs the 2.1-to-2.2 settings migration in place,
 * and a failed migration fails the whole operation. Undo removes the key; when the engine value is
 * missing it falls back to a bundled Lumidesk.ini.
 */
#include "installer/qtbuildops/setlumideskvalueoperation.h"

#include "installer/core/packagemanagercore.h"
#include "installer/qtbuildops/lumideskutils.h"
#include "installer/privileged/confinedsettings.h"
#include "installer/qtbuildops/updatelumidesksettingsfrom21to22operation.h"

#include <QRegularExpression>
#include <QSettings>

namespace Pakmor {

namespace {

// Exactly four arguments, no more and no fewer. arg() fills the lowest-numbered placeholder first,
// so %0 gets the operation name and %1 the count, giving for example "3 arguments given".
bool checkArguments(VexoUpdater::UpdateOperation *op)
{
    const int count = op->arguments().count();
    if (count == 4)
        return true;
    op->setError(VexoUpdater::UpdateOperation::InvalidArguments,
                 VexoUpdater::UpdateOperation::tr(
                     "Invalid arguments in %0: %1 arguments given, exactly 4 expected "
                     "(rootInstallPath, group, key, value).")
                     .arg(op->name())
                     .arg(count));
    return false;
}

} // namespace

SetLumideskValueOperation::SetLumideskValueOperation()
{
    setName(QStringLiteral("SetLumideskValue"));
}

void SetLumideskValueOperation::backup() { }

bool SetLumideskValueOperation::performOperation()
{
    if (!checkArguments(this))
        return false;
    PackageManagerCore *const core = Lumidesk::core(this);
    if (!core)
        return false;
    Lumidesk::warnAboutIgnoredFirstArgument(this);
    const QString fileName = Lumidesk::requiredValue(this, core, Lumidesk::SettingsFileKey);
    if (fileName.isEmpty())
        return false;

    const QStringList args = arguments();
    const QString &group = args.at(1);
    const QString &key = args.at(2);
    const QString &value = args.at(3);
    {
        const auto file = Lumidesk::openSettings(fileName);
        QSettings &settings = file->settings();
        // endGroup is called only when a group was actually entered, which keeps beginGroup and
        // endGroup balanced.
        const bool inGroup = Lumidesk::enterGroup(&settings, group);
        // For example, "a, b ,,c" splits into "a", "b", "" and "c", and SkipEmptyParts removes the
        // empty string, leaving ["a","b","c"]. A value without a comma is stored as a plain
        // string, so a one-item list cannot be written.
        if (value.contains(QLatin1Char(','))) {
            settings.setValue(
                key,
                value.split(QRegularExpression(QStringLiteral("\\s*,\\s*")), Qt::SkipEmptyParts));
        } else {
            settings.setValue(key, value);
        }
        if (inGroup)
            settings.endGroup();
        if (!Lumidesk::syncSettings(this, file.get()))
            return false;
    }

    // Only this group triggers the migration, and the migration's result becomes the result of
    // this operation.
    if (group == QLatin1String("GdbBinaries21")) {
        UpdateLumideskSettingsFrom21To22Operation migration;
        return Lumidesk::performInPlace(this, &migration, core, QStringList());
    }
    return true;
}

bool SetLumideskValueOperation::undoOperation()
{
    if (!checkArguments(this))
        return false;
    Lumidesk::warnAboutIgnoredFirstArgument(this);
    PackageManagerCore *const core = Lumidesk::core(this);
    if (!core)
        return false;
    const QString fileName = Lumidesk::valueOrBundleFile(core, Lumidesk::SettingsFileKey,
                                                         QStringLiteral("Lumidesk.ini"));

    const auto file = Lumidesk::openSettings(fileName);
    QSettings &settings = file->settings();
    const bool inGroup = Lumidesk::enterGroup(&settings, arguments().at(1));
    // The key is removed outright rather than restored, since backup keeps no earlier value.
    settings.remove(arguments().at(2));
    if (inGroup)
        settings.endGroup();
    return Lumidesk::syncSettings(this, file.get());
}

bool SetLumideskValueOperation::testOperation()
{
    return true;
}

VexoUpdater::UpdateOperation *SetLumideskValueOperation::clone() const
{
    return new SetLumideskValueOperation();
}

} // namespace Pakmor
