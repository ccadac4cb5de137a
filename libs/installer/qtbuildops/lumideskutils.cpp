#include "installer/qtbuildops/lumideskutils.h"

#include "installer/core/packagemanagercore.h"
#include "installer/qtbuildops/lumideskpersistentsettings.h"
#include "updater/files/fileaccess.h"
#include "updater/operations/updateoperation.h"

#include <QDebug>

namespace Pakmor {
namespace Lumidesk {

const char SettingsFileKey[] = "LumideskInstallerSettingsFile";
const char ToolChainsFileKey[] = "LumideskInstallerToolchainsFile";
const char QtVersionFileKey[] = "LumideskInstallerQtVersionFile";

bool checkArgumentCount(VexoUpdater::UpdateOperation *op, int expected, bool exact)
{
    const int count = op->arguments().count();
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
    return QStringLiteral("%1/Lumidesk.app/Contents/Resources/Vantrel/%2")
        .arg(core->value(QStringLiteral("TargetDir")), fileName);
}

bool keepDamagedFile(const QString &fileName, QString *errorString)
{
    if (!FileAccess::exists(fileName))
        return true;
    const QString backup = fileName + QLatin1String(".bak");
    QString reason;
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
    if (!initToolChains(op, &settings, fileName) || !change(&settings))
        return false;
    if (settings.save())
        return true;
    op->setError(VexoUpdater::UpdateOperation::UserDefinedError,
                 VexoUpdater::UpdateOperation::tr("Could not write the tool chains file %1: %2")
                     .arg(fileName, settings.errorString()));
    return false;
}

} // namespace Lumidesk
} // namespace Pakmor
