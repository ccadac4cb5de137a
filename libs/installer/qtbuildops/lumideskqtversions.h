// The IDE's Qt-version file (qtversion.xml, the engine value "LumideskInstallerQtVersionFile"),
// shared by "RegisterQtInLumideskV23" and "RegisterQtInLumideskQNX", which differ only in the
// keys of the entry they write. The file holds "QtVersion.0" up to "QtVersion.<Count - 1>",
// each a map with at least "QMakePath", plus "QtVersion.Count" and "Version".
//
// Registering appends an entry after the counted ones (a second registration of the same
// qmake adds a second entry); unregistering drops every entry of that qmake, whoever wrote it,
// and numbers the rest from 0 in their old order. Both read and write the whole file; keys
// outside the counted entries are not carried over.
#ifndef KW_INSTALLER_QTBUILDOPS_LUMIDESKQTVERSIONS_H
#define KW_INSTALLER_QTBUILDOPS_LUMIDESKQTVERSIONS_H

#include <QString>
#include <QVariantMap>

namespace VexoUpdater {
class UpdateOperation;
}

namespace Pakmor {
namespace LumideskQtVersions {

// Every backslash becomes a forward slash, on every platform.
QString fromNativeSeparatorsAllOS(const QString &path);

// The absolute path of the qmake of a Qt directory, or of a path that already names qmake
// ("qmake" or "qmake.exe" at its end, case-sensitive), with forward slashes.
QString absoluteQmakePath(const QString &path);

// Perform of both operations: checks the arguments (display name, Qt directory or qmake,
// type-specific value, source suffix, optional system root and TRBv2 directory) and the
// engine, then appends an entry made of the common keys and typeKeys. On failure op holds the
// error.
bool registerQtVersion(VexoUpdater::UpdateOperation *op, const QVariantMap &typeKeys);

// Undo of both operations: removes every entry whose qmake is that of argument 2. A file that
// cannot be read is left alone.
bool unregisterQtVersion(VexoUpdater::UpdateOperation *op);

} // namespace LumideskQtVersions
} // namespace Pakmor

#endif // KW_INSTALLER_QTBUILDOPS_LUMIDESKQTVERSIONS_H
