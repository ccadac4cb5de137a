/*
 * Adds a value under a key of a settings array in the Lumidesk settings file, and removes it again
 * on undo. performOperation takes exactly four arguments (group, array, key, value) and reads the
 * array's current values. When the value is already there it returns without writing. Otherwise it
 * rewrites the array with the value appended, syncs, and records a marker. undoOperation acts only
 * when that marker exists, and rewrites the array without any element equal to the value.
 */
#include "installer/qtbuildops/addlumideskarrayvalueoperation.h"

#include "installer/core/packagemanagercore.h"
#include "installer/qtbuildops/lumideskutils.h"
#include "installer/privileged/confinedsettings.h"

#include <QSettings>

namespace Pakmor {

namespace {

// Set only after the added value was written and synced.
const QLatin1String scArrayValueSet("ArrayValueSet");

// Rewrites the key of the array's elements 0 to values.count() - 1; the array's size becomes
// that count. Other keys of the elements stay where they are.
void writeArray(QSettings *settings, const QString &array, const QString &key,
                const QStringList &values)
{
    // No size is passed, so QSettings derives the array's size from the indexes written.
    settings->beginWriteArray(array);
    for (int i = 0; i < values.count(); ++i) {
        settings->setArrayIndex(i);
        settings->setValue(key, values.at(i));
    }
    settings->endArray();
}

} // namespace

AddLumideskArrayValueOperation::AddLumideskArrayValueOperation()
{
    setName(QStringLiteral("AddLumideskArrayValue"));
}

void AddLumideskArrayValueOperation::backup() { }

bool AddLumideskArrayValueOperation::performOperation()
{
    const QStringList args = arguments();
    if (args.count() != 4) {
        setError(InvalidArguments,
                 tr("Invalid arguments in %0: %1 arguments given, exactly 4 expected (group, "
                    "arrayname, key, value).")
                     .arg(name())
                     .arg(args.count()));
        return false;
    }
    // Without a core the operation fails.
    PackageManagerCore *const core = Lumidesk::core(this, false);
    if (!core)
        return false;
    const QString fileName = Lumidesk::requiredValue(this, core, Lumidesk::SettingsFileKey);
    // Without a settings file name there is nothing to change, and the operation fails.
    if (fileName.isEmpty())
        return false;

    const QString &array = args.at(1);
    const QString &key = args.at(2);
    const QString &value = args.at(3);
    const auto file = Lumidesk::openSettings(fileName);
    QSettings &settings = file->settings();
    Lumidesk::enterGroup(&settings, args.at(0));

    QStringList values;
    // Collects the existing values in index order, so the rewrite keeps their order.
    const int size = settings.beginReadArray(array);
    for (int i = 0; i < size; ++i) {
        settings.setArrayIndex(i);
        const QString current = settings.value(key).toString();
        // With [a, b] and value b, nothing is written and no marker is set.
        if (current == value) {
            // Already there: nothing to add, and so nothing for the undo to take away.
            settings.endArray();
            return true;
        }
        values.append(current);
    }
    settings.endArray();

    // With [a, b] and value c, the array becomes [a, b, c] with size 3.
    writeArray(&settings, array, key, values << value);
    // A failed sync leaves no marker, so undo then does nothing.
    if (!Lumidesk::syncSettings(this, file.get()))
        return false;
    setValue(scArrayValueSet, true);
    return true;
}

bool AddLumideskArrayValueOperation::undoOperation()
{
    // Nothing was added by this operation, so nothing is taken away.
    if (!hasValue(scArrayValueSet))
        return true;
    PackageManagerCore *const core = Lumidesk::core(this, false);
    if (!core)
        return false;
    // Unlike performOperation, a missing settings file value falls back to the bundle's
    // Lumidesk.ini.
    const QString fileName = Lumidesk::valueOrBundleFile(core, Lumidesk::SettingsFileKey,
                                                         QStringLiteral("Lumidesk.ini"));

    const QStringList args = arguments();
    // value() yields an empty string for a missing argument instead of indexing out of range.
    const QString array = args.value(1);
    const QString key = args.value(2);
    const QString value = args.value(3);
    const auto file = Lumidesk::openSettings(fileName);
    QSettings &settings = file->settings();
    Lumidesk::enterGroup(&settings, args.value(0));

    QStringList values;
    const int size = settings.beginReadArray(array);
    for (int i = 0; i < size; ++i) {
        settings.setArrayIndex(i);
        const QString current = settings.value(key).toString();
        // Drops every equal element, duplicates included: [a, c, b, c] with value c becomes [a,
        // b].
        if (current != value)
            values.append(current);
    }
    settings.endArray();

    writeArray(&settings, array, key, values);
    // The undo succeeds or fails with the sync.
    return Lumidesk::syncSettings(this, file.get());
}

bool AddLumideskArrayValueOperation::testOperation()
{
    return true;
}

VexoUpdater::UpdateOperation *AddLumideskArrayValueOperation::clone() const
{
    return new AddLumideskArrayValueOperation();
}

} // namespace Pakmor
