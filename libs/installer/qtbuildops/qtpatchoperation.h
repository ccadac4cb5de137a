// "QtPatch" (type, new Qt directory): makes an installed Qt build work in the directory it was
// unpacked to. It asks the build's qmake where the build believes it lives, overwrites the
// path markers ("qt_prfxpath=..." and the like) in the binaries of the type's patch list,
// replaces the old prefix in the list's text files and finally rewrites the Mach-O install
// names (Relocator). Needs the value "installer" (the engine, for its "TargetDir"). The
// patch lists are the resource patch_file_lists (":/files-to-patch-<platform>"). Undo leaves
// the build patched.
#ifndef KW_INSTALLER_QTBUILDOPS_QTPATCHOPERATION_H
#define KW_INSTALLER_QTBUILDOPS_QTPATCHOPERATION_H

#include "updater/operations/updateoperation.h"

#include <QByteArray>
#include <QHash>
#include <QStringList>

// Register and unregister the patch lists; both return 1. The library initialisation calls the
// first; loading the program registers them too.
int qInitResources_patch_file_lists();
int qCleanupResources_patch_file_lists();

namespace Pakmor {

// The 18 marker pairs (old marker string as qmake reports its value, new marker string with
// newQtPath and the key's subdirectory) for a build moved to newQtPath. A key qmake did not
// report still gets a pair, whose old string is the bare marker.
QHash<QByteArray, QByteArray> generatePatchValueHash(const QByteArray &newQtPath,
                                                     const QHash<QString, QByteArray> &qmakeValues);

class QtPatchOperation : public VexoUpdater::UpdateOperation
{
public:
    QtPatchOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    UpdateOperation *clone() const override;

    // Absolute paths of the files below directory whose names match one of nameFilters;
    // symbolic links are neither listed nor followed.
    static QStringList getDirContent(const QString &directory, QStringList nameFilters);
};

} // namespace Pakmor

#endif // KW_INSTALLER_QTBUILDOPS_QTPATCHOPERATION_H
