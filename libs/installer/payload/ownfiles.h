// The installation's own files: its records (the maintenance tool's INI file, network.xml, the
// installed-packages file, the tool's data file), the maintenance tool's bundle, the licence
// files and the installation log. They are written inside the target and never through a link,
// wherever the link came from (an archive's item, an operation, the user): a link at one of
// their names, or in the place of a folder on the way to one, is replaced by the file or the
// folder the installer writes there. So nothing outside the installation is ever written in
// their name, and the link's target is left as it was. Each file is replaced whole: written
// beside its name, then renamed over it, so a write that fails leaves the file there before
// byte for byte.
#ifndef KW_INSTALLER_PAYLOAD_OWNFILES_H
#define KW_INSTALLER_PAYLOAD_OWNFILES_H

#include <QByteArray>
#include <QFile>
#include <QString>

namespace Pakmor {

// Whether name (a value such as "TargetConfigurationFile") names a file inside whatever folder
// it is taken in: relative, without a ".." element, and not that folder itself.
bool namesFileInside(const QString &name);

// Makes path, which must lie inside the folder target, reachable from target without a link:
// a link in the place of a folder on the way, or at path itself, is removed, so that the
// writer makes a real folder or file there. False, with the reason in *error, when path does
// not lie inside target (by its names), target is the installation folder of the run but no
// longer leads to the folder the run opened (FileAccess::isInstallationFolder()), a link cannot
// be removed, or path still leads out of target afterwards.
bool prepareOwnPath(const QString &target, const QString &path, QString *error = nullptr);

// Whether path lies inside target and is reached without leaving it: inside by its names (and
// target, where it is the run's installation folder, still the folder the run opened), no
// link on the way leads out of target and no link is at path itself. Changes nothing: for a
// writer that must not remove anything (the log of a run that may not have installed there).
bool ownPathIsInside(const QString &target, const QString &path, QString *error = nullptr);

// Writes data as the own file at path inside target (prepareOwnPath(); missing folders are
// made), replacing what was there whole; the file has permissions from the moment it exists.
// False, with the reason in *error, when it was not written; a file there before is then
// unchanged.
bool writeOwnFile(const QString &target, const QString &path, const QByteArray &data,
                  QFile::Permissions permissions, QString *error = nullptr);

} // namespace Pakmor

#endif // KW_INSTALLER_PAYLOAD_OWNFILES_H
