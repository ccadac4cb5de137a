/*
 * Helpers shared by the IDE operations. Most take the operation and, on failure, set its error and
 * return false, null or an empty string, so a caller can return at once. changeToolChains()
 * strings the steps together for toolChains.xml: engine, file name, init() of the model, the
 * caller's change and save(). The ini-file helpers work through ConfinedSettings and report a
 * failed sync on the operation; the "NewQtVersions" helpers split and join that key's
 * ";"-separated entries.
 */
#include "installer/qtbuildops/lumideskutils.h"

#include "installer/core/packagemanagercore.h"
#include "installer/privileged/confinedsettings.h"
#include "installer/qtbuildops/lumideskpersistentsettings.h"
#include "updater/files/fileaccess.h"
#include "updater/operations/updateoperation.h"

#include <QDebug>
#include <QFile>
#include <QSettings>

#include <algorithm>

namespace Pakmor {
namespace Lumidesk {

const char SettingsFileKey[] = "LumideskInstallerSettingsFile";
const char ToolChainsFileKey[] = "LumideskInstallerToolchainsFile";
const char QtVersionFileKey[] = "LumideskInstallerQtVersionFile";

bool checkArgumentCount(VexoUpdater::UpdateOperation *op, int expected, bool exact)
{
    const int count = op->arguments().count();
    // exact asks for exactly expected arguments, otherwise at least that many.
    if (exact ? count == expected : count >= expected)
        return true;
    const QString text = exact
        ? VexoUpdater::UpdateOperation::tr(
            "Invalid arguments in %0: %1 arguments given, %2 expected.")
        : VexoUpdater::UpdateOperation::tr(
            "Invalid arguments in %0: %1 arguments given, minimum %2 expected.");
    op->setError(VexoUpdater::UpdateOperation::InvalidArguments,
                 text.arg(op->name()).arg(count).arg(expected));
    return false;
}

PackageManagerCore *core(VexoUpdater::UpdateOperation *op, bool quoted)
{
    PackageManagerCore *const engine
        = op->value(QStringLiteral("installer")).value<PackageManagerCore *>();
    if (!engine) {
        op->setError(VexoUpdater::UpdateOperation::UserDefinedError,
                     quoted ? VexoUpdater::UpdateOperation::tr(
                                  "Needed installer object in \"%1\" operation is empty.")
                                  .arg(op->name())
                            : VexoUpdater::UpdateOperation::tr(
                                  "Needed installer object in %1 operation is empty.")
                                  .arg(op->name()));
    }
    return engine;
}

QString requiredValue(VexoUpdater::UpdateOperation *op, PackageManagerCore *core, const char *key)
{
    const QString name = QLatin1String(key);
    const QString value = core->value(name);
    // An engine value that is empty counts as missing; callers test the returned string.
    if (value.isEmpty()) {
        op->setError(VexoUpdater::UpdateOperation::UserDefinedError,
                     VexoUpdater::UpdateOperation::tr(
                         "There is no value set for %1 on the installer object.")
                         .arg(name));
    }
    return value;
}

QString valueOrBundleFile(PackageManagerCore *core, const char *key, const QString &fileName)
{
    const QString value = core->value(QLatin1String(key));
    if (!value.isEmpty())
        return value;
    // With "TargetDir" "/Applications/Kit" and "toolChains.xml" this is
    // "/Applications/Kit/Lumidesk.app/Contents/Resources/Vantrel/toolChains.xml"; no error is set
    // here.
    return QStringLiteral("%1/Lumidesk.app/Contents/Resources/Vantrel/%2")
        .arg(core->value(QStringLiteral("TargetDir")), fileName);
}

bool keepDamagedFile(const QString &fileName, QString *errorString)
{
    // Nothing to keep when there is no file.
    if (!FileAccess::exists(fileName))
        return true;
    const QString backup = fileName + QLatin1String(".bak");
    QString reason;
    // Renames over an existing ".bak", so only the latest damaged file is kept.
    if (!FileAccess::renameOverwrite(fileName, backup, &reason)) {
        *errorString
            = VexoUpdater::UpdateOperation::tr("Could not keep the unreadable file %1 as %2: %3")
                  .arg(fileName, backup, reason);
        return false;
    }
    qWarning().noquote() << "The file" << fileName
                         << "could not be read as IDE settings; it is kept as" << backup
                         << "and written anew.";
    return true;
}

bool initToolChains(VexoUpdater::UpdateOperation *op, LumideskPersistentSettings *settings,
                    const QString &fileName)
{
    if (settings->init(fileName))
        return true;
    op->setError(
        VexoUpdater::UpdateOperation::UserDefinedError,
        VexoUpdater::UpdateOperation::tr("Can't read from tool chains xml file(%1) correctly.")
            .arg(fileName));
    return false;
}

bool changeToolChains(VexoUpdater::UpdateOperation *op, Phase phase,
                      const std::function<bool(LumideskPersistentSettings *)> &change)
{
    PackageManagerCore *const engine = core(op);
    if (!engine)
        return false;
    const QString fileName = phase == Perform
        ? requiredValue(op, engine, ToolChainsFileKey)
        : valueOrBundleFile(engine, ToolChainsFileKey, QStringLiteral("toolChains.xml"));
    if (fileName.isEmpty())
        return false;

    LumideskPersistentSettings settings;
    // The change runs only on a model that loaded, and save() runs only after the change
    // succeeded, so either failure leaves the file as it was.
    if (!initToolChains(op, &settings, fileName) || !change(&settings))
        return false;
    if (settings.save())
        return true;
    op->setError(VexoUpdater::UpdateOperation::UserDefinedError,
                 VexoUpdater::UpdateOperation::tr("Could not write the tool chains file %1: %2")
                     .arg(fileName, settings.errorString()));
    return false;
}

std::unique_ptr<ConfinedSettings> openSettings(const QString &fileName)
{
    return std::make_unique<ConfinedSettings>(FileAccess::installationFolder(), fileName,
                                              QSettings::IniFormat);
}

bool syncSettings(VexoUpdater::UpdateOperation *op, ConfinedSettings *settings)
{
    // sync() writes pending changes and rereads the file; status() tells whether that worked.
    settings->sync();
    if (settings->status() == QSettings::NoError)
        return true;
    const QString text = VexoUpdater::UpdateOperation::tr("Could not write the settings file %1.")
                             .arg(settings->fileName());
    const QString reason = settings->errorString();
    op->setError(VexoUpdater::UpdateOperation::UserDefinedError,
                 reason.isEmpty() ? text : text + QLatin1Char(' ') + reason);
    return false;
}

bool enterGroup(QSettings *settings, const QString &group)
{
    // E.g. "Plugins" is entered while "General" and "" are not; the caller ends the group only
    // when this returns true.
    if (group.isEmpty() || group == QLatin1String("General"))
        return false;
    settings->beginGroup(group);
    return true;
}

void warnAboutIgnoredFirstArgument(const VexoUpdater::UpdateOperation *op)
{
    const QString first = op->arguments().value(0);
    // No first argument, or an empty one, passes silently.
    if (first.isEmpty())
        return;
    qWarning().noquote() << QStringLiteral("Because of internal changes the first "
                                           "argument(\"%1\") on %2 operation is just ignored, "
                                           "please be aware of that")
                                .arg(first, op->name());
}

bool performInPlace(VexoUpdater::UpdateOperation *op, VexoUpdater::UpdateOperation *sub,
                    PackageManagerCore *core, const QStringList &args)
{
    // Stored under the key core() reads, so sub finds the same engine.
    sub->setValue(QStringLiteral("installer"), QVariant::fromValue(core));
    sub->setArguments(args);
    if (sub->performOperation())
        return true;
    // sub's code and text replace whatever error op had.
    op->setError(sub->error(), sub->errorString());
    return false;
}

const char MingwAbi[] = "x86-windows-msys-pe-32bit";
const char GcceAbi[] = "arm-orbeline-device-elf-32bit";

QStringList mingwToolChainArguments(const QString &directory, const QString &debugger)
{
    // In the field order of LumideskToolChain: key, type, display name, ABI, compiler path,
    // debugger.
    return { QStringLiteral("GccToolChain"),
             QStringLiteral("ProjectExplorer.ToolChain.Mingw"),
             QStringLiteral("Mingw as a GCC for Windows targets"),
             QLatin1String(MingwAbi),
             directory + QLatin1String("\\bin\\g++.exe"),
             debugger };
}

QStringList gcceToolChainArguments(const QString &directory, const QString &debugger)
{
    // Directory "C:\gcce" gives the compiler "C:\gcce\bin\arm-none-orbelineelf-g++.exe"; the
    // backslashes are fixed, as in the MinGW list.
    return { QStringLiteral("GccToolChain"),
             QStringLiteral("Qt4ProjectManager.ToolChain.GCCE"),
             QStringLiteral("GCCE 4 for Orbeline targets"),
             QLatin1String(GcceAbi),
             directory + QLatin1String("\\bin\\arm-none-orbelineelf-g++.exe"),
             debugger };
}

QStringList qtVersionEntries(const QSettings &settings)
{
    // A missing key splits to one empty entry, and a trailing ";" gives an empty last entry.
    return settings.value(QStringLiteral("NewQtVersions")).toString().split(QLatin1Char(';'));
}

bool namesExistingQmake(const QString &entry)
{
    const QStringList fields = entry.split(QLatin1Char('='));
    // "Qt 5=C:/Qt/bin/qmake.exe" passes when that file exists; "qmake" may stand anywhere in the
    // field and in any case.
    return fields.count() >= 2 && fields.at(1).contains(QLatin1String("qmake"), Qt::CaseInsensitive)
        && QFile::exists(fields.at(1));
}

QStringList entriesNamingExistingQmake(const QSettings &settings)
{
    QStringList entries = qtVersionEntries(settings);
    // Drops empty entries too, since they have no second field.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const QString &entry) { return !namesExistingQmake(entry); }),
                  entries.end());
    return entries;
}

void setQtVersionEntries(QSettings *settings, const QStringList &kept, const QString &newEntry)
{
    QString value;
    for (const QString &entry : kept)
        value += entry + QLatin1Char(';');
    // Kept ["a=x", "b=y"] with newEntry "c=z" gives "a=x;b=y;c=z"; with no newEntry it gives
    // "a=x;b=y;", whose trailing ";" reads back as an empty entry.
    settings->setValue(QStringLiteral("NewQtVersions"), value + newEntry);
}

} // namespace Lumidesk
} // namespace Pakmor
