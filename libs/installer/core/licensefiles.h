// The licence texts an installation holds as accepted, in its folder "Licenses": the License
// operation writes the texts of each component it installs there, and the package manager and
// the updater ask for a licence only when its text is not held so. Each component's texts lie
// in a folder of the component's name ("Licenses/demokit.base/license.txt"): two components
// whose licence files share a name keep both texts, and adding, updating or removing one never
// changes, replaces or removes the other's. Installations made before kept the texts directly
// in "Licenses" ("Licenses/license.txt"); such a file still counts as accepted.
#ifndef KW_INSTALLER_CORE_LICENSEFILES_H
#define KW_INSTALLER_CORE_LICENSEFILES_H

#include <QByteArray>
#include <QString>

namespace Pakmor {

// "<installation>/Licenses".
QString licenseFolder(const QString &installation);

// The folder below licenseFolder() that holds component's licence files; empty when the name
// cannot be one folder's name (empty, ".", "..", or with a separator).
QString componentLicenseFolder(const QString &installation, const QString &component);

// The bytes of a licence file with text, as a text stream writes it (the locale's encoding).
QByteArray licenseFileData(const QString &text);

// Whether the installation holds text, byte for byte as the License operation writes it, as
// component's licence file fileName (or, from an installation made before, as the file of that
// name directly in "Licenses"). A file is read as found inside the installation: a link on the
// way or at its name, a file name that leaves the folder or a file that cannot be read holds
// nothing.
bool holdsAcceptedLicense(const QString &installation, const QString &component,
                          const QString &fileName, const QString &text);

} // namespace Pakmor

#endif // KW_INSTALLER_CORE_LICENSEFILES_H
