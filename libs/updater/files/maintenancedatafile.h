// What makes a file the record of an installation: the maintenance tool's data file
// ("<name>.dat" beside its tool) ends with a trailer whose last two values are the run-mode
// marker of a maintenance tool and the data file's own cookie, and whose sizes fit the file.
// A file that merely has the name (a package's "run.dat" beside its "run", a user's notes) is no
// installation's record: whoever decides that a folder holds an installation of its own (a
// removal leaving it in place, a tool refusing a record that is another's, an installer refusing
// a folder) asks this. The payload reader (installer/payload/binarycontent.h) reads the same
// trailer with these values.
#ifndef KW_UPDATER_FILES_MAINTENANCEDATAFILE_H
#define KW_UPDATER_FILES_MAINTENANCEDATAFILE_H

#include <QString>
#include <QtGlobal>

namespace MaintenanceDataFile {

// The last eight bytes of the data file, little-endian.
constexpr quint64 Cookie = 0xc2630a1c99d668f9ull;
// The run-mode markers of a maintenance tool: removal, updater, package manager.
constexpr qint64 UninstallerMarker = 0x12023234;
constexpr qint64 UpdaterMarker = 0x12023235;
constexpr qint64 PackageManagerMarker = 0x12023236;

// Whether the regular file at path (never through a link) ends with such a trailer.
bool readsAsOne(const QString &path);

} // namespace MaintenanceDataFile

#endif // KW_UPDATER_FILES_MAINTENANCEDATAFILE_H
