// The two ways the single-path operations rewrite one compiled-in path of a Qt build: in the
// QtCore library, with the old value read from the library itself, or in qmake, with the old
// value from its query output and the key in qt.conf beside it. Not part of the interface.
#ifndef KW_INSTALLER_QTBUILDOPS_SINGLEPATHPATCH_P_H
#define KW_INSTALLER_QTBUILDOPS_SINGLEPATHPATCH_P_H

#include <QByteArray>
#include <QString>

namespace VexoUpdater {
class UpdateOperation;
}

namespace Pakmor {
namespace SinglePathPatch {

// The operation's own log texts for the library: the note when it cannot be read (%1 = the
// file) and the warning when the patch fails (followed by the file).
struct LibraryTexts
{
    const char *readFailure;
    const char *patchWarning;
};

// The library pattern on the operation's first (directory) and last (new value) arguments,
// whose count the caller has checked, with markerName (without its "=").
bool patchQtCoreLibrary(VexoUpdater::UpdateOperation *operation, const QByteArray &markerName,
                        const LibraryTexts &texts);

struct QmakeTexts
{
    const char *marker; // with its "="
    const char *queryKey;
    const char *qtConfKey; // in group "Paths"
    const char *tooLong; // translated, context "UpdateOperation"; %1 = the new path
    const char *patchWarning;
};

// The qmake pattern on the operation's two arguments (Qt directory, new path).
bool patchQmake(VexoUpdater::UpdateOperation *operation, const QmakeTexts &texts);

// Error 1 with the operations' text unless there are exactly expected arguments.
bool checkArgumentCount(VexoUpdater::UpdateOperation *operation, int expected);

} // namespace SinglePathPatch
} // namespace Pakmor

#endif // KW_INSTALLER_QTBUILDOPS_SINGLEPATHPATCH_P_H
