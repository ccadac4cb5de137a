/*
 * Records a Qt version in "NewQtVersions" of the installer settings file. Perform and undo both
 * derive the qmake path from the second argument in the same way and go through rewrite().
 * rewrite() drops stale entries and entries with the same qmake or name, then writes newEntry,
 * which perform fills and undo leaves empty. Perform fails without the engine value; undo falls
 * back to a bundled Lumidesk.ini.
 */
#include "installer/qtbuildops/registerqtinlumideskv2operation.h"

#include "installer/core/packagemanagercore.h"
#include "installer/qtbuildops/lumideskutils.h"
#include "installer/privileged/confinedsettings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace Pakmor {

namespace {

// The qmake of a Qt directory, or the argument itself when it already names qmake.
QString qmakePath(const QString &argument)
{
    // For example, on Windows "C:/Qt/4.8" becomes "C:/Qt/4.8/bin/qmake" and is returned as
    // "C:\Qt\4.8\bin\qmake". An argument already ending in qmake or qmake.exe is only made
    // absolute and native.
    QString path = QDir(QDir::toNativeSeparators(argument)).absolutePath();
    if (!path.endsWith(QLatin1String("qmake")) && !path.endsWith(QLatin1String("qmake.exe")))
        path.append(QLatin1String("/bin/qmake"));
    return QDir::toNativeSeparators(path);
}

// Rewrites "NewQtVersions" without the entries of this Qt version (same qmake or same name)
// and without entries whose qmake is gone, then appends newEntry.
bool rewrite(VexoUpdater::UpdateOperation *op, const QString &fileName, const QString &name,
             const QString &qmake, const QString &newEntry)
{
    const auto file = Lumidesk::openSettings(fileName);
    QSettings &settings = file->settings();
    QStringList kept;
    const QStringList entries = Lumidesk::entriesNamingExistingQmake(settings);
    for (const QString &entry : entries) {
        const QStringList fields = entry.split(QLatin1Char('='));
        // QFileInfo equality compares file locations rather than raw strings, so a differently
        // spelled path to the same qmake still matches and is dropped.
        if (QFileInfo(fields.at(1)) == QFileInfo(qmake) || fields.at(0) == name)
            continue;
        kept.append(entry);
    }
    // The kept entries are written together with newEntry. Undo passes an empty string here.
    Lumidesk::setQtVersionEntries(&settings, kept, newEntry);
    return Lumidesk::syncSettings(op, file.get());
}

} // namespace

RegisterQtInLumideskV2Operation::RegisterQtInLumideskV2Operation()
{
    setName(QStringLiteral("RegisterQtInLumideskV2"));
}

void RegisterQtInLumideskV2Operation::backup() { }

bool RegisterQtInLumideskV2Operation::performOperation()
{
    // At least two arguments are needed for args.at(0) and args.at(1).
    if (!Lumidesk::checkArgumentCount(this, 2, false))
        return false;
    PackageManagerCore *const core = Lumidesk::core(this);
    if (!core)
        return false;

    const QStringList args = arguments();
    const QString name = args.at(0);
    const QString qmake = qmakePath(args.at(1));
    // For example, name "Qt 4.8" with no further arguments gives "Qt 4.8=C:\Qt\4.8\bin\qmake==".
    // The two empty fields keep four fields in every entry.
    const QString entry = QStringList { name, qmake, QDir::toNativeSeparators(args.value(2)),
                                        QDir::toNativeSeparators(args.value(3)) }
                              .join(QLatin1Char('='));

    const QString fileName = Lumidesk::requiredValue(this, core, Lumidesk::SettingsFileKey);
    if (fileName.isEmpty())
        return false;
    return rewrite(this, fileName, name, qmake, entry);
}

bool RegisterQtInLumideskV2Operation::undoOperation()
{
    if (!Lumidesk::checkArgumentCount(this, 2, false))
        return false;
    PackageManagerCore *const core = Lumidesk::core(this);
    if (!core)
        return false;
    const QString fileName = Lumidesk::valueOrBundleFile(core, Lumidesk::SettingsFileKey,
                                                         QStringLiteral("Lumidesk.ini"));
    // The qmake path is rebuilt exactly as in perform, so the entry perform wrote matches and is
    // removed, along with any entry of the same name.
    return rewrite(this, fileName, arguments().at(0), qmakePath(arguments().at(1)), QString());
}

bool RegisterQtInLumideskV2Operation::testOperation()
{
    return true;
}

VexoUpdater::UpdateOperation *RegisterQtInLumideskV2Operation::clone() const
{
    return new RegisterQtInLumideskV2Operation();
}

} // namespace Pakmor
