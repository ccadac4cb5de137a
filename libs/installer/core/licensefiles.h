// The licence texts an installation holds as accepted. The License operation writes the texts of
// each component it installs into the folder "Licenses", for the user to read, and its step in
// the installation's record keeps them: the package manager and the updater ask for a licence
// only when the record does not hold its text as accepted. Each component's texts lie in a folder
// of the component's name ("Licenses/demokit.base/license.txt"): two components whose licence
// files share a name keep both texts, and adding, updating or removing one never changes,
// replaces or removes the other's. Installations made before kept the texts directly in
// "Licenses" ("Licenses/license.txt"), recorded in License steps without a component; those
// texts still count as accepted. What a package's files put into "Licenses" never does.
#ifndef KW_INSTALLER_CORE_LICENSEFILES_H
#define KW_INSTALLER_CORE_LICENSEFILES_H

#include <QByteArray>
#include <QList>
#include <QString>

namespace VexoUpdater {
class UpdateOperation;
}

namespace Pakmor {

// "<installation>/Licenses".
QString licenseFolder(const QString &installation);

// The folder below licenseFolder() that holds component's licence files; empty when the name
// cannot be one folder's name (empty, ".", "..", or with a separator).
QString componentLicenseFolder(const QString &installation, const QString &component);

// The bytes of a licence file with text, as a text stream writes it (the locale's encoding).
QByteArray licenseFileData(const QString &text);

// Whether record, the steps of an installation's installed components, holds text as accepted
// for component's licence file fileName: a License step recorded for component holds the text
// (under any file name: a licence whose file was renamed is still the same licence), or a License
// step of an installation made before, recorded without a component, holds it under fileName.
bool holdsAcceptedLicense(const QList<VexoUpdater::UpdateOperation *> &record,
                          const QString &component, const QString &fileName, const QString &text);

// Whether a License step of record other than except, recorded without a component, names the
// licence file fileName: the file of that name directly in "Licenses" is then also its.
bool namesSharedLicenseFile(const QList<VexoUpdater::UpdateOperation *> &record,
                            const VexoUpdater::UpdateOperation *except, const QString &fileName);

} // namespace Pakmor

#endif // KW_INSTALLER_CORE_LICENSEFILES_H
