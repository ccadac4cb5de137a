#include "installer/operations/licenseoperation.h"

#include "installer/core/licensefiles.h"
#include "installer/core/packagemanagercore.h"
#include "installer/payload/fileutils.h"
#include "installer/payload/ownfiles.h"
#include "updater/files/fileaccess.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QVariantMap>

namespace Pakmor {

namespace {

const QLatin1String scLicenses("licenses");
const QLatin1String scLicenseComponent("component");

// Removes the licence file fileName below folder, then each folder on its way below folder that
// this leaves empty ("docs/" of "docs/terms.txt"): a file of another component there keeps
// them.
void removeLicenseFile(const QString &folder, const QString &fileName)
{
    FileAccess::remove(folder + QLatin1Char('/') + fileName);
    for (int slash = fileName.lastIndexOf(QLatin1Char('/')); slash > 0;
         slash = fileName.lastIndexOf(QLatin1Char('/'), slash - 1)) {
        if (!FileAccess::removeDir(folder + QLatin1Char('/') + fileName.left(slash)))
            break;
    }
}

} // namespace

LicenseOperation::LicenseOperation()
{
    setName(QStringLiteral("License"));
}

void LicenseOperation::backup() { }

bool LicenseOperation::performOperation()
{
    const QVariantMap licenses = value(scLicenses).toMap();
    if (licenses.isEmpty()) {
        setError(UserDefinedError, tr("No license files found to copy."));
        return false;
    }

    PackageManagerCore *const core
        = requireEngine(this, tr("Needed installer object in %1 operation is empty."));
    if (!core)
        return false;

    for (auto it = licenses.cbegin(); it != licenses.cend(); ++it) {
        if (leavesFolder(it.key())) {
            setError(UserDefinedError,
                     tr("Refusing the license file name %1: it must name a file in the license "
                        "folder.")
                         .arg(it.key()));
            return false;
        }
    }

    // A component's texts go into a folder of its own, so that another component's licence
    // under the same file name never replaces them (licensefiles.h). Without a component the
    // files go directly into the licence folder.
    const QString installation = core->value(QStringLiteral("TargetDir"));
    const QString component = value(scLicenseComponent).toString();
    QString targetDir = licenseFolder(installation);
    QStringList stored(targetDir);
    if (!component.isEmpty()) {
        targetDir = componentLicenseFolder(installation, component);
        if (targetDir.isEmpty()) {
            setError(UserDefinedError,
                     tr("Refusing the component name %1 as the name of its license folder.")
                         .arg(component));
            return false;
        }
        stored.append(component);
    }
    setArguments(stored);

    for (auto it = licenses.cbegin(); it != licenses.cend(); ++it) {
        const QByteArray text = licenseFileData(it.value().toString());
        // The licence files are the installation's own: a link at their names, or in the place
        // of the folder, is replaced by them, and nothing is written through it.
        const QString path = targetDir + QDir::separator() + it.key();
        QString reason;
        if (!writeOwnFile(installation, path, text,
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                              | QFile::ReadOther,
                          &reason)) {
            qDebug().noquote() << reason;
            setError(UserDefinedError, tr("Can not write license file: %1.").arg(path));
            return false;
        }
    }
    return true;
}

bool LicenseOperation::undoOperation()
{
    const QVariantMap licenses = value(scLicenses).toMap();
    if (licenses.isEmpty()) {
        setError(UserDefinedError, tr("No license files found to delete."));
        return false;
    }

    // Perform names the folder once it is about to write; without it (a perform that stopped
    // early, or a damaged record) nothing was written, and the bare names must not be taken
    // relative to the root folder. A second argument names the component's own folder in it;
    // records made before have none, their files lie in the licence folder itself.
    const QString licenseRoot = arguments().value(0);
    if (licenseRoot.isEmpty())
        return true;
    const QString component = arguments().value(1);
    if (!component.isEmpty() && !isPlainPathElement(component))
        return true;
    const QString targetDir
        = component.isEmpty() ? licenseRoot : licenseRoot + QLatin1Char('/') + component;

    // A record made before put every component's files directly into the licence folder: a file
    // that another installed component's step also names is that component's too, and stays.
    const PackageManagerCore *const core = component.isEmpty() ? engineOf(this) : nullptr;
    const QList<VexoUpdater::UpdateOperation *> installed
        = core ? core->installedSteps() : QList<VexoUpdater::UpdateOperation *>();
    for (auto it = licenses.cbegin(); it != licenses.cend(); ++it) {
        if (!leavesFolder(it.key()) && !namesSharedLicenseFile(installed, this, it.key()))
            removeLicenseFile(targetDir, it.key());
    }
    FileAccess::removeDir(targetDir);
    if (!component.isEmpty())
        FileAccess::removeDir(licenseRoot);
    return true;
}

bool LicenseOperation::testOperation()
{
    return true;
}

Operation *LicenseOperation::clone() const
{
    return new LicenseOperation();
}

} // namespace Pakmor
